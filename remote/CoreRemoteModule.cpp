/*
 * Makes the core remotes available through the factory by registering their factory classes under
 * the IRemote interface.
 */
#include "remote/CoreRemoteModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/SerialRemote.h"
#include "remote/hotkeys/HotkeyRemote.h"
#include "remote/hotkeys/SystemHotkeyRemote.h"

namespace kes {

std::string TCoreRemoteModule::GetDescription() {
  return Tr("Core Remote Mechanisms");
}

void TCoreRemoteModule::Initialize() {
  TBaseModule::Initialize();
  // What is registered is the factory class taken from the class descriptor; no remote object is
  // made here.
  RequireFactory()->RegisterClass(IRemote::IID, THotkeyRemote::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IRemote::IID, TSystemHotkeyRemote::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IRemote::IID, TSerialRemote::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
