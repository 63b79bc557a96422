#pragma once

#include <memory>

#include "core/module/BaseModule.h"
#include "gui/main/PlayoutMainWindowClass.h"

namespace kes::gui {

/// The run mode "layout": the layout main window with the designer off. Main (GUI) thread;
/// held by the factory.
class TLayoutMainWindowClass : public TBasePlayoutMainWindowClass {
 public:
  std::string GetClassID() override { return "layout"; }

 protected:
  std::unique_ptr<TMainForm> NewMainForm(GuiRuntime& runtime, const Ref<IInstanceData>& instance) override;
};

/// The run mode "designer": the layout main window with its layout designer. Main (GUI) thread;
/// held by the factory.
class TDesignerMainWindowClass final : public TLayoutMainWindowClass {
 public:
  std::string GetClassID() override { return "designer"; }

 protected:
  std::unique_ptr<TMainForm> NewMainForm(GuiRuntime& runtime, const Ref<IInstanceData>& instance) override;
};

/// The module "LayoutSkin" ("Layout and Skin Support"): registers the "layout" and then the
/// "designer" run mode in the main-window category. Main thread only.
class TLayoutSkinModule final : public TBaseModule {
  KES_CLASS(TLayoutSkinModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TLayoutSkinModule)

}  // namespace kes::gui
