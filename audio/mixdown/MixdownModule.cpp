/*
 * Registers the mixdown engine's class with the factory during initialisation, so that callers can
 * create it by interface alone.
 */
#include "audio/mixdown/MixdownModule.h"

#include "audio/mixdown/BassMixdownEngine.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"

namespace kes {

std::string TMixdownModule::GetDescription() {
  return Tr("Mixdown");
}

void TMixdownModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IMixdownEngine::IID, TBassMixDownEngine::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
