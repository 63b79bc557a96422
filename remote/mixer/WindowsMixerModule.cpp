/*
 * Makes the mixer features available through the factory. Both actions are registered under the
 * same interface, IAction, and are told apart by their class factories; the mixer script plug-in
 * goes under IScriptPlugin. The base module is initialised before the factory is fetched.
 */
#include "remote/mixer/WindowsMixerModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IActionList.h"
#include "core/interfaces/IFactory.h"
#include "remote/mixer/MixerAction.h"
#include "remote/script/DeviceScriptPlugins.h"
#include "scripting/ScriptInterface.h"

namespace kes {

std::string TWindowsMixerModule::GetDescription() {
  return Tr("Windows Mixer Interface");
}

void TWindowsMixerModule::Initialize() {
  TBaseModule::Initialize();
  // The actions' dialog will register between the actions and the script plug-in.
  const auto factory = RequireFactory();
  factory->RegisterClass(IAction::IID, TMuteMixerAction::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IAction::IID, TUnmuteMixerAction::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IScriptPlugin::IID, TMixerScriptPlugin::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
