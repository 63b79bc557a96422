/*
 * Makes the window-message remote and its script plug-in known to the factory; no remote is
 * created or opened here.
 */
#include "remote/wmclient/WMClientModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/script/DeviceScriptPlugins.h"
#include "remote/wmclient/WMClientRemote.h"
#include "scripting/ScriptInterface.h"

namespace kes {

std::string TWMClientModule::GetDescription() {
  return Tr("Windows Message Client Remote");
}

void TWMClientModule::Initialize() {
  TBaseModule::Initialize();
  // The remote's dialog will register between the remote and the script plug-in.
  const auto factory = RequireFactory();
  // Each class is registered under the interface it implements: the remote under IRemote, the
  // plug-in under IScriptPlugin on the next line.
  factory->RegisterClass(IRemote::IID, TWMClientRemote::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IScriptPlugin::IID, TWMClientScriptPlugin::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
