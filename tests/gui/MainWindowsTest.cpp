// The small windows of the main window: the password prompt loop, the progress strip.
#include <gtest/gtest.h>

#include <QApplication>
#include <deque>
#include <fstream>

#include "core/config/IniFileConfiguration.h"
#include "core/log/Logger.h"
#include "core/tools/FileTools.h"
#include "gui/GuiServices.h"
#include "gui/lists/TextPlaylistTreeView.h"
#include "gui/main/PasswordCheck.h"
#include "gui/main/ProgressPanel.h"
#include "gui/main/SmallWindows.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/playout/PlayoutTestSupport.h"
#include "tests/playout/cart/CartTestSupport.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/TempFolder.h"

namespace kes::test {
namespace {

// Each case scripts the entries a user would type. A prompt is counted per entry asked for and a
// message per wrong entry, while a cancel adds a prompt but no message. In "letter case counts"
// two wrong entries and a cancel give 3 prompts and 2 messages.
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
    // CheckPassword is not handed this object, yet its messages are counted here, so it has to
    // exist before the call. A new one per case starts the count at zero.
    ScriptedPrompter prompter;
    std::deque<std::optional<std::string>> entries(c.entries.begin(), c.entries.end());
    std::size_t prompts = 0;
    const bool granted = gui::CheckPassword(c.stored, [&]() -> std::optional<std::string> {
      ++prompts;
      // A script that has run out answers as a cancel. If the loop asks more often than planned,
      // it still ends, and the surplus shows in the prompt count instead of reading the front of
      // an empty deque.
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
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the configuration opens it.
  std::ofstream(folder / "passwords.ini") << "[Passwords]\nShutdown=Plain Old\n";
  IniConfigurationOptions options;
  // Both configurations get these same options, so the second one uses the same key file as the
  // first. The key lies outside the config folder.
  options.secretKeyFile = temp.Path() / "keys" / "secret.key";
  {
    // The block drops the first configuration before the file is examined. Flush is checked inside
    // it because the text read below must already be on disk.
    auto config = Make<TIniFileConfiguration>(folder.string(), options);
    const std::string stored = gui::ReadStoredPassword(*config, "Shutdown");
    EXPECT_TRUE(gui::PasswordsMatch("Plain Old", stored));
    EXPECT_FALSE(gui::PasswordsMatch("plain old", stored));
    EXPECT_TRUE(config->Flush());
  }
  const std::string text = ReadWholeFile(folder / "passwords.ini");
  EXPECT_EQ(text.find("Plain Old"), std::string::npos) << text;
  EXPECT_NE(text.find("Shutdown=kxenc1:"), std::string::npos) << text;
  // A second configuration has to get the value from the file, which proves that the protected
  // form can be read back and not just that the plain text is gone.
  auto again = Make<TIniFileConfiguration>(folder.string(), options);
  EXPECT_TRUE(gui::PasswordsMatch("Plain Old", gui::ReadStoredPassword(*again, "Shutdown")));
}

TEST(PasswordCheck, TheFormMasksItsEntry) {
  gui::TPasswordCheckForm form;
  EXPECT_EQ(form.Entry().echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.windowTitle().toStdString(), "Enter Password");
}

// The result is an index into the list of cart flags, or -1 if no player qualifies. With {true,
// false} the plain options give 0, while ignoring the cart wall skips that slot and gives 1.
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
  // The panel was built on the engine and the instance data, so it goes first, while the engine,
  // the loop and the base class's wall still exist.
  ~ProgressPanelTest() override { panel_.reset(); }
  // Tests call this again after changing a setting, so that a new panel is built under the new
  // values. The new panel is constructed before the assignment destroys the old one.
  void Make() {
    panel_ = std::make_unique<gui::TProgressPanel>(nullptr, data_, Ref<IEngine>(engine_.get()));
    panel_->resize(400, 32);
    panel_->show();
  }
  gui::QtGuiEventLoop loop_;
  // The qualified name is needed because the member function Make hides the free template inside
  // this class.
  Ref<FakeEngine> engine_ = kes::Make<FakeEngine>(data_, 1);
  std::unique_ptr<gui::TProgressPanel> panel_;
};

TEST_F(ProgressPanelTest, AutoHideIdleBarAndCartSlotsIgnored) {
  MakeWall();
  instance_->Config().WriteString("gui", "ProgressBar", "AutoHide", "on");
  instance_->Config().WriteInteger("gui", "ProgressBar", "UpdateInterval", 0);
  Make();
  // The interval of 0 written above comes back as 1, the lower bound.
  EXPECT_EQ(panel_->UpdateInterval(), 1);
  EXPECT_TRUE(panel_->Options().Contains(gui::pboIgnoreCartwall)) << "the strip's default";
  // Make has already shown the panel, so it is this call that must hide it.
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
  // The fake engine reports what it is given, so the playing slot has to be named as active by
  // hand.
  engine_->SetActivePlayers({Ref<IPlayerControl>(wall_->GetPlayer(0).get())});
  panel_->Refresh();
  EXPECT_EQ(panel_->ShownPlayer(), nullptr);
  // repaint draws at once, without waiting for the event loop, so the idle bar's drawing code runs
  // here. The later repaint does the same for a bar with a player.
  panel_->repaint();
  instance_->Config().WriteString("gui", "ProgressBar", "IgnoreCartwall", "off");
  Make();
  panel_->Refresh();
  EXPECT_EQ(panel_->ShownPlayer().get(), static_cast<IPlayerControl*>(wall_->GetPlayer(0).get()));
  panel_->repaint();
  // Empties the engine's list, so that it no longer names the slot when the fixture is torn down.
  engine_->SetActivePlayers({});
}

/// A test instance with the real system log.
class SmallWindowsTest : public PlayoutTestBase, public ::testing::Test {
 protected:
  SmallWindowsTest() {
    logger_ = kes::Make<TLogger>(data_);
    instance_->SetLogger(Ref<ILogger>(static_cast<ILoggerEx*>(logger_.get())));
  }
  // The services are global, and a test may have stored hooks there that refer to its own locals.
  // Resetting them keeps those hooks from reaching the next test, and the logger is detached
  // before its member reference goes.
  ~SmallWindowsTest() override {
    gui::Services() = gui::GuiServices{};
    instance_->SetLogger(nullptr);
  }
  gui::QtGuiEventLoop loop_;
  Ref<TLogger> logger_;
};

TEST_F(SmallWindowsTest, TheSplashShowsTheNewestStatusLineAndClosesItself) {
  logger_->SystemLog(lcStatus, "Loading module one");
  logger_->SystemLog(lcInfo, "not a status line");
  gui::TSplashForm* splash = gui::ShowSplash(data_);
  // The splash frees itself after closing, so the raw pointer must not be used past that point.
  // The QPointer turns null on deletion and can be polled.
  QPointer<gui::TSplashForm> watch(splash);
  EXPECT_EQ(gui::TSplashForm::Current(), splash);
  EXPECT_TRUE(splash->windowFlags().testFlag(Qt::SplashScreen));
  EXPECT_TRUE(splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(splash->Status().toStdString(), "Loading module one");
  logger_->SystemLog(lcStatus, "Loading module two");
  ASSERT_TRUE(ProcessUntil([&] { return splash->Status().toStdString() == "Loading module two"; }))
      << splash->Status().toStdString();
  logger_->SystemLog(lcWarning, "a warning");
  // Gives a queued update the chance to arrive, since otherwise the next check could pass merely
  // because nothing had been delivered yet.
  QApplication::processEvents();
  EXPECT_EQ(splash->Status().toStdString(), "Loading module two");
  splash->CloseTimer();
  EXPECT_EQ(gui::TSplashForm::Current(), nullptr);
  gui::SetSplashStatus("nobody shows this");  // no splash: nothing happens
  ASSERT_TRUE(ProcessUntil([&] {
    // Qt does not deliver deferred deletions from a plain processEvents call at this loop level,
    // so they are sent explicitly. Without this the wait could time out.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return watch.isNull();
  })) << "the close step releases the window";
}

TEST_F(SmallWindowsTest, TheAboutBoxCreditsAndHomePage) {
  gui::TAboutForm about(nullptr, data_);
  EXPECT_EQ(about.windowTitle().toStdString(), "About Kestrova...");
  ASSERT_GT(about.Credits().count(), 3);
  EXPECT_EQ(gui::HomePageAddress(data_), "https://www.kestrova.org/");
  instance_->Config().WriteString("Kestrova", "Options", "HomePage", "https://radio.example/");
  // The same call now gives the configured address, so the setting is looked up per call and
  // overrides the default.
  EXPECT_EQ(gui::HomePageAddress(data_), "https://radio.example/");
  EXPECT_EQ(static_cast<std::size_t>(about.Localization().count()), gui::CatalogueHeaderLines().size());
}

TEST_F(SmallWindowsTest, TheTagWindowShowsItsHintAndEditsTheFirstDroppedItem) {
  {
    // This form is built before any hook is registered, which is the case where only the hint is
    // shown.
    gui::TTagFilesForm bare(data_);
    bare.show();
    EXPECT_TRUE(bare.Hint().isVisible()) << "no editor registered";
    EXPECT_EQ(bare.Hint().text().toStdString(), "Double click an audio file to start tagging.");
    EXPECT_EQ(bare.Browser(), nullptr);
  }
  std::vector<std::string> edited;
  int closed = 0;
  // The hooks capture the locals by reference. Those are declared before the form, so they outlive
  // it even if its destruction calls a hook.
  gui::Services().createTagEditor = [&](QWidget* owner, const Ref<IInstanceData>&,
                                        const Ref<IPlaylistItem>& item) {
    edited.push_back(item->GetTitle());
    return new QWidget(owner);
  };
  gui::Services().closeAllItemEditors = [&] { ++closed; };
  gui::TTagFilesForm form(data_);
  form.show();
  Ref<IPlaylist> list = factory_.CreatePlaylist();
  for (const char* title : {"first", "second", "third"}) {
    list->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(FileItem(title, 10).get())));
  }
  gui::TTextPlaylistTreeView text(nullptr, data_, list);
  text.show();
  // The tree fills through the event loop, and selecting before the three rows exist would leave
  // the drag without its items.
  ASSERT_TRUE(ProcessUntil([&] { return text.model()->rowCount() == 3; }));
  text.selectAll();
  // The mime data stays empty. The dragged items come from the tree, which the scoped source names
  // because events made by hand carry no drag source.
  QMimeData none;
  gui::ScopedDragSource named(&text);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &none, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&form.RightPanel(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &none, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&form.RightPanel(), &drop);
  // All three rows were selected, yet one editor was created, and the closing hook ran once for
  // the whole drop.
  EXPECT_EQ(edited, std::vector<std::string>{"first"}) << "only the first item";
  EXPECT_EQ(closed, 1);
  ASSERT_NE(form.Editor(), nullptr);
  EXPECT_FALSE(form.Hint().isVisible());
}

}  // namespace
}  // namespace kes::test
