#include "remote/iowarrior/IOWarriorModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/iowarrior/IOWarriorRemote.h"

namespace kes {

std::string TIOWarriorModule::GetDescription() {
  return Tr("IOWarrior Interface");
}

void TIOWarriorModule::Initialize() {
  TBaseModule::Initialize();
  // The script plug-in and then the dialog will register after the remote.
  RequireFactory()->RegisterClass(IRemote::IID, TIOWarriorRemote::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
