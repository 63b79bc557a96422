/*
 * Makes the automatic on-air mode available by registering its main window class with the factory
 * after the base module's own initialisation.
 */
#include "gui/main/PlayoutModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "gui/main/MainWindowClasses.h"

namespace kes::gui {

std::string TPlayoutModule::GetDescription() {
  return Tr("Playout");
}

void TPlayoutModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IMainWindowClass::IID, Make<TPlayoutMainWindowClass>(), 0);
}

}  // namespace kes::gui
