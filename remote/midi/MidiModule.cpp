#include "remote/midi/MidiModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/midi/MidiRemote.h"

namespace kes {

std::string TWindowsMidiModule::GetDescription() {
  return Tr("Windows MIDI Interface");
}

void TWindowsMidiModule::Initialize() {
  TBaseModule::Initialize();
  // The MIDI remote's dialog and the MIDI script plug-ins will register after the remote.
  RequireFactory()->RegisterClass(IRemote::IID, TMidiRemote::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
