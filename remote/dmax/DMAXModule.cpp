#include "remote/dmax/DMAXModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/dmax/DMAXRemote.h"

namespace kes {

std::string TDMAXModule::GetDescription() {
  return Tr("Barth D.MAX Protocol");
}

void TDMAXModule::Initialize() {
  TBaseModule::Initialize();
  // The remote's dialog and its script plug-in will register after the remote.
  RequireFactory()->RegisterClass(IRemote::IID, TDMAXRemote::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
