#include "remote/dmax/DMAXModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/dmax/DMAXRemote.h"
#include "remote/script/DeviceScriptPlugins.h"
#include "scripting/ScriptInterface.h"

namespace kes {

std::string TDMAXModule::GetDescription() {
  return Tr("Barth D.MAX Protocol");
}

void TDMAXModule::Initialize() {
  TBaseModule::Initialize();
  // The remote's dialog will register between the remote and the script plug-in.
  const auto factory = RequireFactory();
  factory->RegisterClass(IRemote::IID, TDMAXRemote::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IScriptPlugin::IID, TDMAXScriptPlugin::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
