/*
 * Enters the console classes in the factory, each under the ID of the interface it is registered
 * for: remotes, script plug-ins and actions. Initialize does it all in one pass, after the
 * inherited start.
 */
#include "remote/sas/SASModule.h"

#include "core/interfaces/IActions.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/sas/IPSASRemote.h"
#include "remote/sas/SASActions.h"
#include "remote/sas/SerialSASRemote.h"
#include "remote/script/SASScriptPlugins.h"

namespace kes {

std::string TSASModule::GetDescription() {
  return "Lawo SAS Protocol";
}

void TSASModule::Initialize() {
  TBaseModule::Initialize();
  // Both remotes go under IRemote, not under ISerialSASRemote or IIPSASRemote, so they are
  // registered as remotes like other kinds.
  RequireFactory()->RegisterClass(IRemote::IID, TSerialSASRemote::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IRemote::IID, TIPSASRemote::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IScriptPlugin::IID, TSASScriptPlugin::ClassRef().GetFactoryClass(), 0);
  // The notification plug-in has an interface ID of its own, apart from the IScriptPlugin entry
  // above.
  RequireFactory()->RegisterClass(INotificationScriptPlugin::IID,
                                  TSASNotificationScriptPlugin::ClassRef().GetFactoryClass(), 0);
  // The dialogs (after the actions) register from their own layer.
  for (const Ref<IFactoryClass>& cls :
       {TSASSetFaderLevelAction::ClassRef().GetFactoryClass(),
        TSASSetFaderInputGainAction::ClassRef().GetFactoryClass(),
        TSASSetPFLOnAction::ClassRef().GetFactoryClass(), TSASSetPFLOffAction::ClassRef().GetFactoryClass(),
        TSASSetFaderStartOnAction::ClassRef().GetFactoryClass(),
        TSASSetFaderStartOffAction::ClassRef().GetFactoryClass(),
        TSASSetGPIOnAction::ClassRef().GetFactoryClass(), TSASSetGPIOffAction::ClassRef().GetFactoryClass()})
    RequireFactory()->RegisterClass(IAction::IID, cls, 0);
}

}  // namespace kes
