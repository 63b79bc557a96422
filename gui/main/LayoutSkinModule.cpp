/*
 * Registers two main window classes with the factory, one for the plain layout window and one for
 * its design mode. Both make the same form and differ only in the designer flag they set on the
 * runtime beforehand.
 */
#include "gui/main/LayoutSkinModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IMainWindowClass.h"
#include "gui/main/LayoutMainForm.h"
#include "gui/runtime/GuiRuntime.h"

namespace kes::gui {

std::unique_ptr<TMainForm> TLayoutMainWindowClass::NewMainForm(GuiRuntime& runtime,
                                                               const Ref<IInstanceData>& instance) {
  // The flag is read when the window is made, so it is set first.
  runtime.SetDesigner(false);
  return std::make_unique<TLayoutMainForm>(instance);
}

std::unique_ptr<TMainForm> TDesignerMainWindowClass::NewMainForm(GuiRuntime& runtime,
                                                                 const Ref<IInstanceData>& instance) {
  // The form's constructor reads the flag through GuiRuntime::Current(), so it takes effect only
  // when `runtime` is the current one.
  runtime.SetDesigner(true);
  return std::make_unique<TLayoutMainForm>(instance);
}

std::string TLayoutSkinModule::GetDescription() {
  return Tr("Layout and Skin Support");
}

void TLayoutSkinModule::Initialize() {
  TBaseModule::Initialize();
  const Ref<IFactory> factory = RequireFactory();
  factory->RegisterClass(IMainWindowClass::IID, Make<TLayoutMainWindowClass>(), 0);
  factory->RegisterClass(IMainWindowClass::IID, Make<TDesignerMainWindowClass>(), 0);
}

}  // namespace kes::gui
