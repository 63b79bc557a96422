/*
 * Registers the I/O board remote and then its script plug-in with the factory, each under the
 * interface it serves, after the base module has initialised; it also supplies the module's
 * translated description.
 */
#include "remote/iowarrior/IOWarriorModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/iowarrior/IOWarriorRemote.h"
#include "remote/script/DeviceScriptPlugins.h"
#include "scripting/ScriptInterface.h"

namespace kes {

std::string TIOWarriorModule::GetDescription() {
  return Tr("IOWarrior Interface");
}

void TIOWarriorModule::Initialize() {
  TBaseModule::Initialize();
  // The dialog will register after the script plug-in.
  const auto factory = RequireFactory();
  factory->RegisterClass(IRemote::IID, TIOWarriorRemote::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IScriptPlugin::IID, TIOWarriorScriptPlugin::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
