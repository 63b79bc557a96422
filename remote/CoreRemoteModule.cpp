#include "remote/CoreRemoteModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/SerialRemote.h"

namespace kes {

std::string TCoreRemoteModule::GetDescription() {
  return Tr("Core Remote Mechanisms");
}

void TCoreRemoteModule::Initialize() {
  TBaseModule::Initialize();
  // TODO(#66): the local and system-wide hotkey remotes register before the serial remote.
  RequireFactory()->RegisterClass(IRemote::IID, TSerialRemote::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
