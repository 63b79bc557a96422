#include "remote/mixer/WindowsMixerModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IActionList.h"
#include "core/interfaces/IFactory.h"
#include "remote/mixer/MixerAction.h"

namespace kes {

std::string TWindowsMixerModule::GetDescription() {
  return Tr("Windows Mixer Interface");
}

void TWindowsMixerModule::Initialize() {
  TBaseModule::Initialize();
  // The actions' dialog and the script plug-in will register after the actions.
  RequireFactory()->RegisterClass(IAction::IID, TMuteMixerAction::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IAction::IID, TUnmuteMixerAction::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
