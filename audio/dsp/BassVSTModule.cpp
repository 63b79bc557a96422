/*
 * Registers the LV2 effect class under IBassDSPPlugin, the interface by which TBassDSPPluginList
 * looks up the types it loads.
 */
#include "audio/dsp/BassVSTModule.h"

#include "audio/dsp/BassVSTPlugin.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"

namespace kes {

std::string TBassVSTModule::GetDescription() {
  return Tr("LV2 effect plug-in support");
}

void TBassVSTModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IBassDSPPlugin::IID, TBassVSTPlugin::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
