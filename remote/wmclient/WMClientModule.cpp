#include "remote/wmclient/WMClientModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/wmclient/WMClientRemote.h"

namespace kes {

std::string TWMClientModule::GetDescription() {
  return Tr("Windows Message Client Remote");
}

void TWMClientModule::Initialize() {
  TBaseModule::Initialize();
  // The remote's dialog and its script plug-in will register after the remote.
  RequireFactory()->RegisterClass(IRemote::IID, TWMClientRemote::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
