/*
 * Hands the factory one class object for each creatable class, filed under the interface it
 * serves: one remote, one script plug-in and four actions.
 */
#include "remote/dhd/DHDModule.h"

#include "core/interfaces/IActions.h"
#include "core/interfaces/IFactory.h"
#include "remote/dhd/DHDActions.h"
#include "remote/dhd/RM4200DRemote.h"
#include "remote/script/DHDScriptPlugin.h"

namespace kes {

void TDHDModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IRemote::IID, TRM4200DRemote::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IScriptPlugin::IID, TDHDScriptPlugin::ClassRef().GetFactoryClass(), 0);
  // All four share IAction::IID, so a further action needs just one more entry in this list.
  for (const Ref<IFactoryClass>& cls : {TRM4200DSetPFLAction::ClassRef().GetFactoryClass(),
                                        TRM4200DSetAllPFLOffAction::ClassRef().GetFactoryClass(),
                                        TRM4200DSetFaderOnAction::ClassRef().GetFactoryClass(),
                                        TRM4200DSetLogicAction::ClassRef().GetFactoryClass()})
    RequireFactory()->RegisterClass(IAction::IID, cls, 0);
}

}  // namespace kes
