#include "remote/sas/SASModule.h"

#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/sas/IPSASRemote.h"
#include "remote/sas/SerialSASRemote.h"

namespace kes {

std::string TSASModule::GetDescription() {
  return "Lawo SAS Protocol";
}

void TSASModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IRemote::IID, TSerialSASRemote::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IRemote::IID, TIPSASRemote::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
