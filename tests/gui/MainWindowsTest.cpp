// The small windows of the main window: the password prompt loop, the progress strip.
#include <gtest/gtest.h>

#include <QApplication>
#include <deque>
#include <fstream>

#include "core/config/IniFileConfiguration.h"
#include "core/tools/FileTools.h"
#include "gui/main/PasswordCheck.h"
#include "gui/main/ProgressPanel.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/playout/cart/CartTestSupport.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/TempFolder.h"

namespace kes::test {
namespace {

TEST(PasswordCheck, ThePromptLoop) {
  struct Case {
    const char* name;
    std::string stored;
    std::vector<std::optional<std::string>> entries;
    bool granted;
    std::size_t prompts, messages;
  };
  const std::vector<Case> cases = {
      {"empty stored password: no prompt", "", {}, true, 0, 0},
      {"right at once", "Secret", {"Secret"}, true, 1, 0},
      {"wrong then right", "Secret", {"nope", "Secret"}, true, 2, 1},
      {"cancel at once: no message", "Secret", {std::nullopt}, false, 1, 0},
      {"wrong then cancel", "Secret", {"x", std::nullopt}, false, 2, 1},
      {"letter case counts", "Secret", {"secret", "SECRET", std::nullopt}, false, 3, 2},
      {"a longer entry with the same start", "Secret", {"Secret1", std::nullopt}, false, 2, 1},
  };
  for (const Case& c : cases) {
    ScriptedPrompter prompter;
    std::deque<std::optional<std::string>> entries(c.entries.begin(), c.entries.end());
    std::size_t prompts = 0;
    const bool granted = gui::CheckPassword(c.stored, [&]() -> std::optional<std::string> {
      ++prompts;
      if (entries.empty()) return std::nullopt;
      std::optional<std::string> e = entries.front();
      entries.pop_front();
      return e;
    });
    EXPECT_EQ(granted, c.granted) << c.name;
    EXPECT_EQ(prompts, c.prompts) << c.name;
    ASSERT_EQ(prompter.asked.size(), c.messages) << c.name;
    for (const gui::MessageRequest& m : prompter.asked)
      EXPECT_EQ(m.message, "Invalid password. Try again.") << c.name;
  }
}

TEST(PasswordCheck, ALegacyPlainValueIsAcceptedAndAfterwardsStoredProtected) {
  TempFolder temp;
  const std::filesystem::path folder = temp.Path() / "config";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "passwords.ini") << "[Passwords]\nShutdown=Plain Old\n";
  IniConfigurationOptions options;
  options.secretKeyFile = temp.Path() / "keys" / "secret.key";
  {
    auto config = Make<TIniFileConfiguration>(folder.string(), options);
    const std::string stored = gui::ReadStoredPassword(*config, "Shutdown");
    EXPECT_TRUE(gui::PasswordsMatch("Plain Old", stored));
    EXPECT_FALSE(gui::PasswordsMatch("plain old", stored));
    EXPECT_TRUE(config->Flush());
  }
  const std::string text = ReadWholeFile(folder / "passwords.ini");
  EXPECT_EQ(text.find("Plain Old"), std::string::npos) << text;
  EXPECT_NE(text.find("Shutdown=kxenc1:"), std::string::npos) << text;
  auto again = Make<TIniFileConfiguration>(folder.string(), options);
  EXPECT_TRUE(gui::PasswordsMatch("Plain Old", gui::ReadStoredPassword(*again, "Shutdown")));
}

TEST(PasswordCheck, TheFormMasksItsEntry) {
  gui::TPasswordCheckForm form;
  EXPECT_EQ(form.Entry().echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.windowTitle().toStdString(), "Enter Password");
}

TEST(ProgressStrip, ChoosesTheFirstPlayerSkippingCartSlotsWhenAsked) {
  const gui::TProgressBarOptions plain{gui::pboEnabled};
  const gui::TProgressBarOptions ignore{gui::pboEnabled, gui::pboIgnoreCartwall};
  struct Case {
    std::vector<bool> carts;
    gui::TProgressBarOptions options;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{{}, plain, -1},
                                         {{}, ignore, -1},
                                         {{true, false}, plain, 0},
                                         {{true, false}, ignore, 1},
                                         {{true, true}, ignore, -1},
                                         {{false, true}, ignore, 0}})
    EXPECT_EQ(gui::ChooseProgressPlayer(c.carts, c.options), c.expected);
}

/// The strip over a real cart wall's slots, reported active by a fake engine.
class ProgressPanelTest : public CartTestBase {
 protected:
  ~ProgressPanelTest() override { panel_.reset(); }
  void Make() {
    panel_ = std::make_unique<gui::TProgressPanel>(nullptr, data_, Ref<IEngine>(engine_.get()));
    panel_->resize(400, 32);
    panel_->show();
  }
  gui::QtGuiEventLoop loop_;
  Ref<FakeEngine> engine_ = kes::Make<FakeEngine>(data_, 1);
  std::unique_ptr<gui::TProgressPanel> panel_;
};

TEST_F(ProgressPanelTest, AutoHideIdleBarAndCartSlotsIgnored) {
  MakeWall();
  instance_->Config().WriteString("gui", "ProgressBar", "AutoHide", "on");
  instance_->Config().WriteInteger("gui", "ProgressBar", "UpdateInterval", 0);
  Make();
  EXPECT_EQ(panel_->UpdateInterval(), 1);
  EXPECT_TRUE(panel_->Options().Contains(gui::pboIgnoreCartwall)) << "the strip's default";
  panel_->Refresh();
  EXPECT_FALSE(panel_->isVisible()) << "auto-hide without an active player";

  instance_->Config().WriteString("gui", "ProgressBar", "AutoHide", "off");
  Make();
  panel_->Refresh();
  EXPECT_TRUE(panel_->isVisible());
  EXPECT_EQ(panel_->ShownPlayer(), nullptr) << "the idle bar";

  // Only cart slots play: ignored, the idle bar; without the option the slot's bar.
  Fill(0, {FileItem("a.mp3")});
  Slot(0).ExecutePlayerCommand(pcStart);
  ASSERT_TRUE(StateBecomes(0, psPlaying));
  engine_->SetActivePlayers({Ref<IPlayerControl>(wall_->GetPlayer(0).get())});
  panel_->Refresh();
  EXPECT_EQ(panel_->ShownPlayer(), nullptr);
  panel_->repaint();
  instance_->Config().WriteString("gui", "ProgressBar", "IgnoreCartwall", "off");
  Make();
  panel_->Refresh();
  EXPECT_EQ(panel_->ShownPlayer().get(), static_cast<IPlayerControl*>(wall_->GetPlayer(0).get()));
  panel_->repaint();
  engine_->SetActivePlayers({});
}

}  // namespace
}  // namespace kes::test
