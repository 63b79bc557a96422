// The "layout" and "designer" run modes end to end in this process, offscreen: the module puts
// both into the factory, and each Run opens the layout window (with the designer in design
// mode) and returns once a timer has closed it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "core/interfaces/IFactory.h"
#include "core/interfaces/IMainWindowClass.h"
#include "gui/main/LayoutDesignerForm.h"
#include "gui/main/LayoutMainForm.h"
#include "gui/main/LayoutSkinModule.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/playout/engine/EngineTestSupport.h"

namespace kes::test {
namespace {

class LayoutRunTest : public EngineTestBase {
 protected:
  LayoutRunTest() {
    Set("General", "PlaylistCount", "1");
    Set("Cartwall", "Enabled", "off");
  }
  /// The class the module registered for `mode`, null when none.
  Ref<IMainWindowClass> ModeClass(const std::string& mode) {
    for (const Ref<IFactoryClass>& cls : factory_.GetClasses(IMainWindowClass::IID))
      if (cls->GetClassID() == mode) return Query<IMainWindowClass>(cls);
    return nullptr;
  }
  struct Seen {
    bool window = false;
    bool designerMode = false;
    bool designerShown = false;
  };
  /// Runs `mode` and closes its window from a timer once its first show is done.
  Seen RunAndClose(const std::string& mode) {
    Seen seen;
    const Ref<IMainWindowClass> cls = ModeClass(mode);
    EXPECT_TRUE(cls) << mode;
    if (!cls) return seen;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<gui::TLayoutMainForm*>(w);
        if (!form || !form->isVisible() || form->MainToolbar()->parentWidget() != form->Canvas()) continue;
        seen.window = true;
        seen.designerMode = form->DesignerMode();
        if (const gui::TLayoutDesignerForm* designer = form->Designer())
          seen.designerShown = designer->isVisible();
        poll.stop();
        form->close();
      }
    });
    poll.start();
    // Should the window never come, the loop still ends.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
    cls->Run(data_);
    return seen;
  }
};

TEST_F(LayoutRunTest, TheLayoutAndDesignerModesRunTheLayoutWindowUntilItCloses) {
  const Ref<IModule> module = As<IModule>(gui::TLayoutSkinModule::ClassRef().Create(data_));
  EXPECT_EQ(module->GetID(), "LayoutSkin");
  EXPECT_EQ(module->GetDescription(), "Layout and Skin Support");
  module->Initialize();
  std::vector<std::string> modes;
  for (const Ref<IFactoryClass>& cls : factory_.GetClasses(IMainWindowClass::IID))
    modes.push_back(cls->GetClassID());
  EXPECT_EQ(modes, (std::vector<std::string>{"layout", "designer"}));
  EXPECT_EQ(ModeClass("designer")->GetClassDescription(), "");

  const Seen layout = RunAndClose("layout");
  EXPECT_TRUE(layout.window);
  EXPECT_FALSE(layout.designerMode);
  EXPECT_FALSE(layout.designerShown);
  const Seen designer = RunAndClose("designer");
  EXPECT_TRUE(designer.window);
  EXPECT_TRUE(designer.designerMode);
  EXPECT_TRUE(designer.designerShown);
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<gui::TLayoutMainForm*>(w)) << "the run freed its window";
}

}  // namespace
}  // namespace kes::test
