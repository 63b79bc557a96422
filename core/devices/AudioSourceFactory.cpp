/*
 * Looks up the first class listed under IAudioSourceFactory and creates its object for the
 * instance; a null instance is treated like one without a factory, so both raise the same
 * exception.
 */
#include "core/devices/AudioSourceFactory.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/object/Exceptions.h"

namespace kes {

Ref<IAudioSourceFactory> RequireAudioSourceFactory(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw Exception(Tr("No factory attached to instance."));
  const std::vector<Ref<IFactoryClass>> classes = factory->GetClasses(IAudioSourceFactory::IID);
  if (classes.empty()) throw Exception(Tr("No audio source factory is registered."));
  return As<IAudioSourceFactory>(classes.front()->CreateInstance(instance));
}

}  // namespace kes
