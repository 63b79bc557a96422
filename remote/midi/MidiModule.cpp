/*
 * Registers three classes with the factory when the module starts: the MIDI remote under IRemote,
 * the MIDI script plug-in under IScriptPlugin and the notification plug-in under
 * INotificationScriptPlugin. The base module's Initialize runs first, and each registration passes
 * a class factory rather than a finished object.
 */
#include "remote/midi/MidiModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/midi/MidiRemote.h"
#include "remote/script/MidiScriptPlugin.h"
#include "scripting/ScriptInterface.h"

namespace kes {

std::string TWindowsMidiModule::GetDescription() {
  return Tr("Windows MIDI Interface");
}

void TWindowsMidiModule::Initialize() {
  TBaseModule::Initialize();
  // The MIDI remote's dialog will register between the remote and the script plug-ins.
  const auto factory = RequireFactory();
  factory->RegisterClass(IRemote::IID, TMidiRemote::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IScriptPlugin::IID, TMidiScriptPlugin::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(INotificationScriptPlugin::IID,
                         TMidiNotificationScriptPlugin::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
