/*
 * Registers the port script plug-in under IScriptPlugin once the base module is initialised; the
 * module itself opens no port.
 */
#include "remote/portio/InpOut32Module.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "remote/script/DeviceScriptPlugins.h"
#include "scripting/ScriptInterface.h"

namespace kes {

std::string TInpOut32Module::GetDescription() {
  return Tr("inpout32.dll");
}

void TInpOut32Module::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IScriptPlugin::IID, TInpOut32ScriptPlugin::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
