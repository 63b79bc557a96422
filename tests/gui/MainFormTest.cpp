// The on-air main window on a real engine, offscreen: what it builds from the settings, the
// start desktop, the close question, the teardown, keyboard and focus, monitors and priority.
// The engine's decks play through the fake device of the playout tests (the test thread moves
// the clock).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <optional>

#include "DB/own/KestrovaDBLite.h"
#include "core/database/DatabaseList.h"
#include "core/log/Logger.h"
#include "core/object/InterfacedObject.h"
#include "core/tools/CmdLine.h"
#include "core/tools/FileTools.h"
#include "gui/GuiServices.h"
#include "gui/cartwall/CartWallForm.h"
#include "gui/images/PNGStore.h"
#include "gui/log/SystemLogViewer.h"
#include "gui/main/MainForm.h"
#include "gui/main/ProgressPanel.h"
#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"
#include "gui/playlist/PlaybackTreeView.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "platform/os/CrashReporter.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/MainFormTestSupport.h"
#include "tests/playout/engine/EngineTestSupport.h"

namespace kes::test {
namespace {

using TestMainForm = GridMainForm;

/// A tool-window class as the tool windows' library registers it: only its class ID matters.
class ToolWindowClass final : public TInterfacedObject, public virtual IFactoryClass {
 public:
  explicit ToolWindowClass(std::string id) : id_(std::move(id)) {}
  std::string GetClassID() override { return id_; }
  std::string GetClassDescription() override { return id_; }
  std::string GetClassCategory() override { return {}; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  // Nothing is created through the class itself: the test that registers it makes its widgets in
  // the createToolWindow hook.
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>&) override { return nullptr; }
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>&, const TVariantArray&) override {
    return nullptr;
  }

 private:
  std::string id_;
};

/// Sets the process's arguments for the test and restores none afterwards.
struct ScopedArguments {
  explicit ScopedArguments(std::vector<std::string> args) : values(std::move(args)) {
    // The first argument is the program's name, as in argv. The pointers are taken only after this
    // insertion, because it moves the strings and would leave earlier pointers dangling.
    values.insert(values.begin(), "gui_tests");
    for (const std::string& v : values)
      pointers.push_back(v.c_str());
    SetCommandLineArguments(static_cast<int>(pointers.size()), pointers.data());
  }
  // Leaves just the program name, so a "-o" from one case does not open a desktop in the next.
  ~ScopedArguments() {
    const char* name = "gui_tests";
    SetCommandLineArguments(1, &name);
  }
  std::vector<std::string> values;
  std::vector<const char*> pointers;
};

// The services are global and the tests fill them with lambdas that capture their own locals, so
// they go back to empty hooks when the fixture ends.
struct ServicesReset {
  ~ServicesReset() { gui::Services() = gui::GuiServices{}; }
};

// Holds one main window at a time on the engine fixture. The constructor sets a small base: one
// playlist, no cart wall and no progress bar. A test changes the settings first and then calls
// Open, because the window is built from the settings as they stand at that moment.
class MainFormTest : public EngineTestBase {
 protected:
  MainFormTest() {
    Set("General", "PlaylistCount", "1");
    Set("Cartwall", "Enabled", "off");
    instance_->Config().WriteOnOff("gui", "ProgressBar", "Enabled", false);
  }
  // CloseForm does nothing when the test has already dropped its window. The priority setter is
  // static and may hold a lambda that captures a test's locals, so it is cleared here.
  ~MainFormTest() override {
    CloseForm();
    gui::TMainForm::SetPrioritySetter(nullptr);
  }
  /// Builds the form with the settings as they stand; `show` also runs the first show.
  TestMainForm& Open(bool show = true) {
    // Call CloseForm before opening a second window: this assignment would destroy an earlier one
    // without its Teardown.
    form_ = std::make_unique<TestMainForm>(data_);
    form_->Build();
    if (show) {
      form_->resize(1000, 700);
      form_->show();
      // Two passes, so that work queued while the first show is handled gets its turn as well.
      QApplication::processEvents();
      QApplication::processEvents();
    }
    return *form_;
  }
  // Teardown comes before the destruction, and the threads are checked after both. An error in the
  // instance's log fails the test; the log is then cleared so that a later window in the same test
  // starts with an empty one.
  void CloseForm() {
    if (!form_) return;
    form_->Teardown();
    form_.reset();
    EXPECT_TRUE(PlaybackControlThreadsGone());
    for (const auto& entry : instance_->Logger().Entries())
      EXPECT_NE(entry.category, lcError) << entry.text;
    instance_->Logger().Clear();
  }
  // Works only while the engine exists, so between building the window and its Teardown. A control
  // of another type makes the cast throw std::bad_cast.
  TPlaybackControl& Control0() {
    return dynamic_cast<TPlaybackControl&>(*form_->Engine()->GetPlaybackControl(0));
  }
  static QStringList Texts(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) texts << a->text();
    return texts;
  }
  std::vector<std::string> Messages(const ScriptedPrompter& prompter) {
    std::vector<std::string> texts;
    for (const auto& r : prompter.asked)
      texts.push_back(r.message);
    return texts;
  }
  /// A file item whose fake source lasts `seconds`, appended to playlist 0.
  Ref<IPlaylistItem> AddItem(const std::string& name, std::int64_t seconds = 60) {
    Ref<IPlaylistItem> item(FileItem(name, seconds).get());
    TPlaybackControl& control = Control0();
    Updating(control, [&] { control.Add(Ref<IInterface>(static_cast<IInterface*>(item.get()))); });
    return item;
  }

  gui::QtGuiEventLoop loop_;
  ServicesReset services_;
  std::unique_ptr<TestMainForm> form_;
};

TEST_F(MainFormTest, BuildsEveryPlaylistWithItsDecksInOrderAndTearsDownWithoutObservers) {
  Set("General", "PlaylistCount", "3");
  Set("Cartwall", "Enabled", "on");
  instance_->Config().WriteInteger(ccMain, "Cartwall", "PlayerCountX", 2);
  instance_->Config().WriteInteger(ccMain, "Cartwall", "PlayerCountY", 1);
  instance_->Config().WriteOnOff("gui", "ProgressBar", "Enabled", true);
  TestMainForm& form = Open();
  // Each playlist is placed with its two decks right behind it, and the cart wall and the progress
  // panel follow after the last playlist.
  EXPECT_EQ(form.placed, (std::vector<std::string>{"playlist 0", "player 0-0", "player 0-1", "playlist 1",
                                                   "player 1-0", "player 1-1", "playlist 2", "player 2-0",
                                                   "player 2-1", "cartwall", "progress"}));
  // Three playlists with two decks each; the two cart wall players are not among them.
  EXPECT_EQ(form.DeckCount(), 6);
  EXPECT_EQ(Texts(form.OpenMenu()), (QStringList{"Open desktop", "Open playlist 1...", "Open playlist 2...",
                                                 "Open playlist 3...", "Run script"}));
  EXPECT_EQ(Texts(form.SaveMenu()),
            (QStringList{"Save desktop", "Save desktop as...", "Save desktop as default template",
                         "Save playlist 3...", "Save playlist 2...", "Save playlist 1..."}));
  ASSERT_NE(form.EventsMenu(), nullptr);
  EXPECT_EQ(Texts(form.EventsMenu()), (QStringList{"Playlist 1", "Playlist 2", "Playlist 3"}));
  // Embedded without "AlwaysShowButton", the cart wall has no button; no browser host, no
  // database, no scripting: their buttons stay hidden and the right pane empty.
  EXPECT_FALSE(form.acCartWall->isVisible());
  EXPECT_FALSE(form.acDatabase->isVisible());
  EXPECT_FALSE(form.acRunScript->isVisible());
  EXPECT_EQ(form.BrowserHost(), nullptr);
  EXPECT_EQ(form.RightPane()->layout()->count(), 0);
  EXPECT_EQ(form.windowTitle(), "Kestrova - (untitled)");

  // The panels hold the decks; the teardown lets every one go before the engine finalises,
  // so the controls' threads end and the engine's wait for them does not run out.
  form.Engine()->SetModified(false);
  // Teardown is called directly and not through CloseForm, so that the window object is still
  // there to show that its decks, engine and panels are gone.
  form.Teardown();
  EXPECT_EQ(form.DeckCount(), 0);
  EXPECT_EQ(form.Engine(), nullptr);
  EXPECT_EQ(form.Cartwall(), nullptr);
  EXPECT_EQ(form.LeftPane()->findChildren<gui::TPlayer*>().size(), 0);
  EXPECT_EQ(form.findChildren<gui::TPlaybackForm*>().size(), 0);
  for (const auto& entry : instance_->Logger().Entries())
    EXPECT_NE(entry.category, lcError) << entry.text;
  // Dropped by hand, so the fixture's CloseForm finds no window and does not tear it down a second
  // time.
  form_.reset();
}

TEST_F(MainFormTest, RunsThroughTheEventLoopAndClosesOnlyWhenTheQuestionAgrees) {
  Set("General", "PlaylistCount", "2");
  // The window is only constructed, not opened through Open: RunMainForm brings it up and runs the
  // loop, and the timer below does the rest from inside that loop.
  form_ = std::make_unique<TestMainForm>(data_);
  ScriptedPrompter prompter;
  prompter.answers = {1, 0, 1};  // No to the first close, Yes to the second, No to saving
  int step = 0;
  bool keptAfterNo = false;
  QTimer driver;
  // A small state machine with one tick every 20 ms. Step 0 adds an item, loads it and starts it,
  // returning until the deck reports that it plays, and then closes for the first time. Step 1
  // notes whether the window stayed and closes again. Each step is set before close is called, so
  // a later tick cannot repeat it.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (!form_->isVisible() || form_->windowTitle().isEmpty()) return;
    if (step == 0) {
      TPlaybackControl& control = Control0();
      if (control.GetCount() == 0) AddItem("song.mp3");
      if (control.Player(0).GetState() == psEmpty)
        Updating(control, [&] { control.Player(0).LoadItem(control.GetItem(0), false); });
      if (control.Player(0).GetState() == psLoaded) control.Player(0).Start();
      if (control.Player(0).GetState() != psPlaying) return;
      step = 1;
      form_->close();
    } else if (step == 1) {
      keptAfterNo = form_->isVisible();
      step = 2;
      form_->close();
    } else {
      QCoreApplication::quit();  // the second close did not end the loop: the test fails
    }
  });
  driver.start(20);
  EXPECT_EQ(gui::RunMainForm(*form_), 0);
  // The timer's lambda uses form_, so it has to stop before form_ is reset below.
  driver.stop();
  EXPECT_TRUE(keptAfterNo);
  EXPECT_EQ(step, 2);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(Messages(prompter).front(), "At least one player is playing. Exit anyway?");
  // The first close ends with the No. The second gets Yes and goes on to the desktop, which adding
  // the item has modified.
  EXPECT_EQ(prompter.asked.size(), 3u);  // playing (No), playing (Yes), then the modified desktop
  EXPECT_EQ(form_->Engine(), nullptr);   // torn down when the loop ended
  EXPECT_EQ(form_->DeckCount(), 0);
  EXPECT_TRUE(PlaybackControlThreadsGone());
  form_.reset();
}

TEST_F(MainFormTest, OnePlaylistHasPlainEntriesAndNoEventsDropDown) {
  TestMainForm& form = Open();
  EXPECT_EQ(Texts(form.OpenMenu()), (QStringList{"Open desktop", "Open playlist...", "Run script"}));
  EXPECT_TRUE(Texts(form.SaveMenu()).contains("Save playlist..."));
  EXPECT_EQ(form.EventsMenu(), nullptr);
  EXPECT_EQ(form.EventsButton()->menu(), nullptr);
  EXPECT_EQ(form.OpenMenu()->actions().size(), 5);  // open, separator, the entry, separator, script
}

TEST_F(MainFormTest, UnknownScreenObjectTypesAreReportedAndTheOthersStillAppear) {
  // Only "Clock" is registered under this category, which is what makes "NoSuchWindow" an invalid
  // class below.
  factory_.RegisterClass(Guid::Parse("{044C6005-9F54-4E4A-9B4C-9D1E35CD09AB}"),
                         Make<ToolWindowClass>("Clock"), 0);
  std::vector<std::string> made;
  // Takes the place of the real window creation and notes each call as class, section and number,
  // for example "Clock@ScreenObject2#2".
  gui::Services().createToolWindow = [&](QWidget* owner, const Ref<IInstanceData>&,
                                         const std::string& classID, const std::string& section,
                                         std::int32_t number, std::function<void(const Guid&)>) -> QWidget* {
    made.push_back(classID + "@" + section + "#" + std::to_string(number));
    auto* label = new QLabel(QString::fromStdString(section), owner);
    label->setObjectName(QString::fromStdString(section));
    return label;
  };
  for (const auto& [section, type] :
       std::vector<std::pair<std::string, std::string>>{{"ScreenObject0", "Clock"},
                                                        {"ScreenObject1", "NoSuchWindow"},
                                                        {"ScreenObject2", "Clock"},
                                                        {"ScreenObject3", ""},
                                                        {"ScreenObject4", "Clock"}})
    instance_->Config().WriteString("screenobjects", section, "Type", type);
  // Has to exist before Open, because the message about the unknown class comes while the window
  // is being built.
  ScriptedPrompter prompter;
  TestMainForm& form = Open(false);
  EXPECT_EQ(Messages(prompter), std::vector<std::string>{"Invalid Screen Object class: NoSuchWindow"});
  // From the last to the first, up to the empty type.
  EXPECT_EQ(made, (std::vector<std::string>{"Clock@ScreenObject2#2", "Clock@ScreenObject0#0"}));
  EXPECT_EQ(form.ScreenObjects().size(), 2u);
  // As the objects are made from the last to the first, ScreenObject0 is the last one placed.
  EXPECT_EQ(form.placed.back(), "screen object ScreenObject0");
}

TEST_F(MainFormTest, TheDesktopAfterTheLastDashOIsOpenedAndDashUpperOIsNot) {
  const std::string desktop = root_.File("show.kxd");
  {
    // A first window writes the desktop file that the cases open, holding one item; the item count
    // later tells whether it was loaded.
    TestMainForm& form = Open(false);
    AddItem("song.mp3");
    form.Engine()->SaveDesktopAs(desktop);
    CloseForm();
  }
  const std::string missing = root_.File("missing.kxd");
  struct Case {
    std::vector<std::string> args;
    std::string opened;  // the engine's desktop afterwards
    std::size_t items;
    std::size_t messages;
  };
  const std::vector<Case> cases = {
      {{"-o", missing, "-o", desktop}, desktop, 1, 0},
      {{"-o", desktop, "-o", missing}, "", 0, 1},  // the last one counts, and its error is shown
      {{"-O", desktop}, "", 0, 0},
      {{}, "", 0, 0},
  };
  for (const Case& c : cases) {
    // The arguments and the prompter come before Open, which reads the former and may already show
    // an error through the latter.
    ScopedArguments arguments(c.args);
    ScriptedPrompter prompter;
    TestMainForm& form = Open();
    // The playlist may fill a little later than Open returns, so the count is awaited. For the
    // cases with no items the condition can hold at once.
    ASSERT_TRUE(ProcessUntil([&] { return Control0().GetCount() == static_cast<std::int32_t>(c.items); }));
    EXPECT_EQ(form.Engine()->GetDesktopFilename(), c.opened) << arguments.values.size();
    ASSERT_EQ(prompter.asked.size(), c.messages);
    if (c.messages) {
      // A result of 0 from rfind with position 0 means that the message starts with this text. The
      // reason after the colon is left open.
      EXPECT_EQ(prompter.asked[0].message.rfind("Error opening " + missing + ": ", 0), 0u)
          << prompter.asked[0].message;
    }
    if (!c.opened.empty()) {
      EXPECT_EQ(form.windowTitle().toStdString(), "Kestrova - " + desktop);
    }
    // Closed inside the loop, while this case's arguments and prompter are still there and before
    // the next Open replaces the window.
    CloseForm();
  }
  // Without "-o" the template in the root folder itself is opened (not the one in config/).
  std::filesystem::copy_file(desktop, root_.File("config/standard.kxt"));
  {
    Open();
    // The template in config/ exists at this point and is still not opened; the copy in the root
    // folder made next is.
    EXPECT_EQ(Control0().GetCount(), 0);
    CloseForm();
  }
  std::filesystem::copy_file(desktop, root_.File("standard.kxt"));
  Open();
  EXPECT_TRUE(ProcessUntil([&] { return Control0().GetCount() == 1; }));
}

TEST_F(MainFormTest, StartUpErrorsAreCountedAndTheSystemLogIsShown) {
  auto logger = Make<TLogger>(data_);
  // The logger is set, and the error written to it, before Open, so that the start-up finds one
  // error to count.
  instance_->SetLogger(Ref<ILogger>(static_cast<ILoggerEx*>(logger.get())));
  logger->SystemLog(lcError, "Sound device 2 not found");
  ScriptedPrompter prompter;
  bool logShown = false;
  // The system log window runs modally: the timer sees it and closes it.
  QTimer closer;
  // A modal window keeps the code that opened it waiting in a nested event loop. Timers still fire
  // there, so this one can note which window it is and close it.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      logShown = modal->inherits("kes::gui::TSystemLogViewerForm");
      modal->close();
    }
  });
  closer.start(20);
  Open();
  ASSERT_TRUE(ProcessUntil([&] { return logShown; }));
  EXPECT_EQ(Messages(prompter), std::vector<std::string>{"1 error(s) occured during initialization."});
  // The window goes first and the logger after it, so the window is not left running with its
  // logger taken away.
  CloseForm();
  instance_->SetLogger(nullptr);
}

TEST_F(MainFormTest, TheCloseQuestionNeverLetsAPlayingItemGoUnasked) {
  Set("Cartwall", "Enabled", "on");
  instance_->Config().WriteInteger(ccMain, "Cartwall", "PlayerCountX", 2);
  instance_->Config().WriteInteger(ccMain, "Cartwall", "PlayerCountY", 1);
  // What each case prepares: a deck that is fading out, a cart slot that plays, a desktop marked
  // as modified, or a shutdown password.
  enum class Setup { FadingDeck, PlayingCart, ModifiedDesktop, Password };
  // The answers are button indexes in the order of the questions. A password without a value
  // stands for a cancelled prompt, and prompts is how often the password is asked for.
  struct Case {
    const char* name;
    Setup setup;
    std::vector<int> answers;
    std::vector<std::optional<std::string>> passwords;
    bool closes;
    std::vector<std::string> questions;
    int prompts;
  };
  const std::string playing = "At least one player is playing. Exit anyway?";
  const std::string modified = "Desktop has been modified. Save it?";
  const std::string retry = "Invalid password. Try again.";
  // In "fading deck, Yes, then the desktop" the 0 agrees to exit and the 1 declines to save the
  // playlist that the setup changed. In "wrong then right" the first password brings the retry
  // message and the second matches, so there are two prompts but one message.
  const std::vector<Case> cases = {
      {"fading deck, No", Setup::FadingDeck, {1}, {}, false, {playing}, 0},
      {"fading deck, Yes, then the desktop", Setup::FadingDeck, {0, 1}, {}, true, {playing, modified}, 0},
      {"playing cart slot, No", Setup::PlayingCart, {1}, {}, false, {playing}, 0},
      {"modified, Cancel", Setup::ModifiedDesktop, {2}, {}, false, {modified}, 0},
      {"modified, No", Setup::ModifiedDesktop, {1}, {}, true, {modified}, 0},
      {"no password", Setup::ModifiedDesktop, {1}, {"never asked"}, true, {modified}, 0},
      {"wrong then right", Setup::Password, {}, {"wrong", "on air"}, true, {retry}, 2},
      {"wrong then cancelled", Setup::Password, {}, {"wrong", std::nullopt}, false, {retry}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    instance_->Config().WriteString("passwords", "Passwords", "Shutdown",
                                    c.setup == Setup::Password ? "on air" : "");
    TestMainForm& form = Open();
    switch (c.setup) {
      case Setup::FadingDeck: {
        const Ref<IPlaylistItem> item = AddItem("song.mp3");
        Updating(Control0(), [&] { Control0().Player(0).LoadItem(item, false); });
        // The states change some time after the calls, so each one is awaited before the next
        // command: loaded before Start, playing before FadeOut.
        ASSERT_TRUE(WaitUntil([&] { return Control0().Player(0).GetState() == psLoaded; }));
        Control0().Player(0).Start();
        ASSERT_TRUE(WaitUntil([&] { return Control0().Player(0).GetState() == psPlaying; }));
        Control0().Player(0).FadeOut();
        ASSERT_TRUE(WaitUntil([&] { return Control0().Player(0).GetState() == psFading; }));
        break;
      }
      case Setup::PlayingCart: {
        const Ref<ICartPlayerControl> slot = form.Engine()->GetCartwallControl()->GetPlayer(1);
        const Ref<IPlaylist> stack = slot->GetStack();
        Ref<IPlaylistItem> item(FileItem("jingle.mp3", 30).get());
        Updating(*stack, [&] { stack->Add(Ref<IInterface>(static_cast<IInterface*>(item.get()))); });
        // Adding the item to the stack is enough to load the slot; no load call is made here.
        ASSERT_TRUE(WaitUntil([&] { return slot->GetState() == psLoaded; }));
        slot->Start();
        ASSERT_TRUE(WaitUntil([&] { return slot->GetState() == psPlaying; }));
        break;
      }
      case Setup::ModifiedDesktop:
        form.Engine()->SetModified(true);
        break;
      case Setup::Password:
        break;
    }
    Settle();  // the engine has taken the changes of the setup
    // Created after the setup, so it records the questions of CloseQuery alone.
    ScriptedPrompter prompter;
    prompter.answers.assign(c.answers.begin(), c.answers.end());
    prompter.passwords.assign(c.passwords.begin(), c.passwords.end());
    // CloseQuery is asked directly and the window is not closed by it, so the engine can still be
    // used for the clean-up below, whatever the answer was.
    EXPECT_EQ(form.CloseQuery(), c.closes);
    EXPECT_EQ(Messages(prompter), c.questions);
    EXPECT_EQ(prompter.passwordPrompts, c.prompts);
    if (c.setup == Setup::ModifiedDesktop) {
      ASSERT_EQ(prompter.asked.size(), 1u);
      // The order gives the answers of the table their meaning: 0 is Yes, 1 is No and 2 is Cancel.
      EXPECT_EQ(prompter.asked[0].buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
      EXPECT_EQ(prompter.asked[0].caption, "Confirmation");
    }
    if (c.setup == Setup::FadingDeck || c.setup == Setup::PlayingCart) {
      ASSERT_FALSE(prompter.asked.empty());
      EXPECT_EQ(prompter.asked[0].defaultIndex, 1);  // No is the default
    }
    // Stopping what plays leaves the decks to the teardown.
    for (std::int32_t p = 0; p < Control0().GetPlayerCount(); ++p)
      Control0().Player(p).Stop();
    {
      // The inner block releases this reference to the cart wall before CloseForm takes the engine
      // down.
      const Ref<ICartWallControl> wall = form.Engine()->GetCartwallControl();
      for (std::int32_t p = 0; p < wall->GetPlayerCount(); ++p)
        wall->GetPlayer(p)->Stop();
    }
    form.Engine()->SetModified(false);
    CloseForm();
  }
}

TEST_F(MainFormTest, AFailingSaveShowsItsErrorAndKeepsTheWindowOpen) {
  const std::filesystem::path folder = root_.File("desktops");
  std::filesystem::create_directories(folder);
  TestMainForm& form = Open();
  AddItem("song.mp3");
  form.Engine()->SaveDesktopAs((folder / "a.kxd").string());
  // The desktop now has a file name but its folder is gone, so saving to it again has to fail.
  std::filesystem::remove_all(folder);
  form.Engine()->SetModified(true);
  ScriptedPrompter prompter;
  prompter.answers = {0};  // Yes: save the changes
  EXPECT_FALSE(form.CloseQuery());
  // The question first, then the error. No second question follows the failed save; the close is
  // just refused.
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0].message, "Save changes to " + (folder / "a.kxd").string() + "?");
  EXPECT_EQ(prompter.asked[1].type, gui::TMsgDlgType::mtError);
  EXPECT_NE(prompter.asked[1].message.find("a.kxd"), std::string::npos) << prompter.asked[1].message;
  // Ctrl+S says so too.
  prompter.asked.clear();
  QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
  // The shortcut saves without asking, so the error is the one message this time.
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].type, gui::TMsgDlgType::mtError);
  form.Engine()->SetModified(false);
}

TEST_F(MainFormTest, BugReportWritesAReportAndALogLineWithoutAWindow) {
  const std::string report = root_.File("bugreport.txt");
  // Names the file that the report goes to; it is set before the window opens and long before the
  // command is sent.
  os::InstallCrashHandlers(report);
  TestMainForm& form = Open();
  ScriptedPrompter prompter;
  instance_->GetRemoteController()->ExecuteCommand("bugreport");  // not the exact word: nothing
  instance_->GetRemoteController()->ExecuteCommand("BUGREPORT");
  const std::string line = "Bug report written to " + report;
  // The report is awaited by its log line, since the command may be carried out later than the
  // call. Exactly one line also shows that the lower-case command did nothing.
  ASSERT_TRUE(ProcessUntil([&] { return LogCount(lcInfo, line) == 1; })) << form.windowTitle().toStdString();
  const std::string text = ReadWholeFile(report);
  EXPECT_NE(text.find("Bug report requested"), std::string::npos);
  // The first and the last place of the text are the same, so it occurs once.
  EXPECT_EQ(text.find("Bug report requested"), text.rfind("Bug report requested"));  // one report
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainFormTest, WithoutATrayTheWindowMinimisesNormally) {
  instance_->Config().WriteOnOff("gui", "MainWindow", "MinimizeToTray", true);
  TestMainForm& form = Open();
  ASSERT_TRUE(form.Options().Contains(gui::mfoMinimizeToTray));
  // Leaves the test body when the platform has a tray, as the checks below hold only without one.
  // The fixture still closes the window.
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this platform has a tray";
  EXPECT_EQ(form.TrayIcon(), nullptr);
  form.showMinimized();
  // A few rounds of events give a wrong hide the chance to show, since there is no change to wait
  // for.
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
  EXPECT_FALSE(form.isHidden());
}

TEST_F(MainFormTest, WindowShortcutsWorkFromADeckPanelAndInsertActionsFollowTheFocusedView) {
  Set("General", "PlaylistCount", "2");
  TestMainForm& form = Open();
  form.activateWindow();
  ScriptedPrompter prompter;
  // The first deck of the second playlist: a widget that is no playlist view, so the insert
  // actions have nowhere to put anything.
  gui::TOrdinaryPlayer* panel = form.Player(1, 0);
  panel->setFocus();
  ASSERT_TRUE(ProcessUntil([&] { return panel->hasFocus(); }));
  EXPECT_FALSE(form.acInsertFiles->isEnabled());
  EXPECT_FALSE(form.InsertButton()->defaultAction()->isEnabled());
  // The key goes to the panel, not to the window, so the file dialog's title shows that the
  // window's shortcut was reached from there.
  QTest::keyClick(panel, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(prompter.fileAsked.size(), 1u);
  EXPECT_EQ(prompter.fileAsked[0].title, "Open Desktop");

  gui::TPlaybackTreeView& first = form.PlaylistWindow(0)->View();
  gui::TPlaybackTreeView& second = form.PlaylistWindow(1)->View();
  first.setFocus();
  ASSERT_TRUE(ProcessUntil([&] { return first.hasFocus(); }));
  EXPECT_EQ(form.GetFocusedPlaylistView(), &first);
  EXPECT_TRUE(form.acInsertFiles->isEnabled());
  EXPECT_TRUE(form.acDeleteItem->isEnabled());
  // Separators are passed over, as they are entries of the menu but not commands.
  for (QAction* entry : form.InsertMenu()->actions())
    if (!entry->isSeparator()) {
      EXPECT_TRUE(entry->isEnabled()) << entry->text().toStdString();
    }
  second.setFocus();
  ASSERT_TRUE(ProcessUntil([&] { return second.hasFocus(); }));
  EXPECT_EQ(form.GetFocusedPlaylistView(), &second);
  // Files inserted by keyboard go to the focused view's playlist.
  prompter.fileAnswers.push_back(gui::FileAnswer{{root_.File("a.mp3")}, 1});
  std::ofstream(root_.File("a.mp3")) << "x";
  form.acInsertFiles->trigger();
  const Ref<IPlaybackControl> target = form.Engine()->GetPlaybackControl(1);
  EXPECT_TRUE(ProcessUntil([&] { return target->GetCount() == 1; }));
  // The other playlist stays empty: the files went by focus and not to the first playlist.
  EXPECT_EQ(Control0().GetCount(), 0);

  // A modal dialog opened from the view gives the focus back to it when it closes.
  QTimer::singleShot(50, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  // The timer is armed before this line because it has to fire while the dialog is open.
  form.acAbout->trigger();
  EXPECT_TRUE(ProcessUntil([&] { return second.hasFocus(); }));
  EXPECT_EQ(form.GetFocusedPlaylistView(), &second);
  // Away from every view, the insert actions go off again.
  panel->setFocus();
  ASSERT_TRUE(ProcessUntil([&] { return panel->hasFocus(); }));
  EXPECT_FALSE(form.acInsertFiles->isEnabled());
  EXPECT_EQ(form.GetFocusedPlaylistView(), nullptr);
}

TEST_F(MainFormTest, AMonitorBeyondTheScreensMaximisesOnTheLastOne) {
  // Two screens are needed, so that a configured 3 is really beyond the last one.
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  instance_->Config().WriteInteger("gui", "MainWindow", "Monitor", 3);
  TestMainForm& form = Open();
  ASSERT_TRUE(ProcessUntil([&] { return form.isMaximized(); }));
  // Monitor 3 is clamped to 2, the number of screens, and monitors count from one while this list
  // counts from zero, so the window belongs on entry 1.
  const QRect second = QGuiApplication::screens()[1]->geometry();
  EXPECT_TRUE(second.contains(form.geometry().center())) << form.geometry().x() << "," << form.geometry().y();
}

TEST_F(MainFormTest, ThePriorityClassGoesThroughTheSetterAndARefusalIsOneWarning) {
  const std::vector<std::pair<int, std::optional<int>>> cases = {
      {0, -10}, {2, -5}, {5, 19}, {9, std::nullopt}};
  for (const auto& [stored, nice] : cases) {
    std::vector<int> calls;
    // Notes each value it is given and accepts only those from 0 up, so the test changes no real
    // process priority.
    gui::TMainForm::SetPrioritySetter([&](int value) {
      calls.push_back(value);
      return value >= 0;  // as without CAP_SYS_NICE: raising is refused
    });
    instance_->Logger().Clear();
    instance_->Config().WriteInteger(ccMain, "Options", "PriorityClass", stored);
    Open(false);
    // Stored 9 has no nice value, so the setter must not be called at all. Stored 5 calls it once
    // with 19.
    EXPECT_EQ(calls, nice ? std::vector<int>{*nice} : std::vector<int>{}) << stored;
    // Stored 0 and 2 give -10 and -5, which the setter refuses, so each logs one warning; 19 is
    // accepted and logs none.
    EXPECT_EQ(instance_->Logger().Count(lcWarning), nice && *nice < 0 ? 1u : 0u) << stored;
    CloseForm();
  }
}

TEST_F(MainFormTest, TheStatusBarShowsTheClockAndChosenLogLines) {
  auto logger = Make<TLogger>(data_);
  instance_->SetLogger(Ref<ILogger>(static_cast<ILoggerEx*>(logger.get())));
  instance_->Config().WriteOnOff("gui", "LogStatusbar", "Warning", false);
  TestMainForm& form = Open();
  // The clock's text is empty or incomplete until it first runs. Eight characters with two colons
  // are the form of a time such as 12:34:56.
  ASSERT_TRUE(ProcessUntil([&] { return form.StatusPanel(1)->text().size() == 8; }));
  EXPECT_EQ(form.StatusPanel(1)->text().count(':'), 2);
  logger->SystemLog(lcInfo, "Encoder connected");
  // Only the end is compared, because other text stands before the message in the panel.
  ASSERT_TRUE(ProcessUntil([&] { return form.StatusPanel(0)->text().endsWith(": Encoder connected"); }));
  logger->SystemLog(lcWarning, "A warning not chosen");
  logger->SystemLog(lcError, "Disk full");
  ASSERT_TRUE(ProcessUntil([&] { return form.StatusPanel(0)->text().endsWith(": Disk full"); }));
  // A double click on panel 0 shows the system log window, another hides it.
  QTest::mouseDClick(form.StatusPanel(0), Qt::LeftButton);
  EXPECT_TRUE(form.SystemLogWindow()->isVisible());
  QTest::mouseDClick(form.StatusPanel(0), Qt::LeftButton);
  EXPECT_FALSE(form.SystemLogWindow()->isVisible());
  // The window is closed here and not left to the fixture, so that the logger can be taken from
  // the instance afterwards.
  CloseForm();
  instance_->SetLogger(nullptr);
}

TEST_F(MainFormTest, TheDatabaseButtonTogglesOneDatabaseAndDropsDownSeveral) {
  // The run's image store, which gives the database windows their icon.
  gui::GuiRuntime runtime("/nonexistent-program", "/nonexistent-root");
  auto list = Make<TDatabaseList>(data_);
  instance_->SetDatabases(Ref<IDatabaseList>(list.get()));
  std::vector<std::string> made;
  int alive = 0;
  // Makes a bare window for a database, noting its caption in made. The counter goes up here and
  // down when the window is destroyed, so alive tells which windows really were freed and not just
  // hidden.
  gui::Services().createDatabaseWindow = [&](QWidget* owner, const Ref<IDatabase>& database,
                                             const Ref<IInstanceData>&) -> QWidget* {
    made.push_back(database->GetCaption());
    auto* window = new QWidget(owner, Qt::Window);
    ++alive;
    QObject::connect(window, &QObject::destroyed, [&] { --alive; });
    return window;
  };
  auto database = [&](const std::string& caption) {
    auto db = Make<TKestrovaDBLite>(data_);
    db->SetCustomCaption(caption);
    db->SetEnabled(true);
    return db;
  };
  auto music = database("Music");
  auto jingles = database("Jingles");
  auto hidden = database("Archive");
  hidden->SetOptions({});  // without the option it gets no menu entry
  TestMainForm& form = Open();
  EXPECT_FALSE(form.acDatabase->isVisible());

  Updating(*list, [&] { list->Add(Ref<IInterface>(static_cast<IDatabase*>(music.get()))); });
  Updating(*list, [&] { list->Add(Ref<IInterface>(static_cast<IDatabase*>(hidden.get()))); });
  // The list holds two databases but the menu one: "Archive" had its options taken away above.
  ASSERT_TRUE(ProcessUntil([&] { return form.MenuDatabases().size() == 1 && list->GetCount() == 2; }));
  EXPECT_TRUE(form.acDatabase->isVisible());
  EXPECT_EQ(form.DatabaseButton()->menu(), nullptr);  // one database: a plain toggle button
  form.DatabaseButton()->click();
  // The window is made by the first click and not when the database joins the list.
  ASSERT_EQ(made, std::vector<std::string>{"Music"});
  QWidget* window = form.FindDatabaseWindow(Ref<IDatabase>(static_cast<IDatabase*>(music.get())));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  const QImage icon = runtime.Images().GetImage("mainicon_02");
  ASSERT_FALSE(icon.isNull()) << "the built-in database icon";
  // Both images are brought to the same pixel format first, since images in different formats do
  // not compare equal.
  EXPECT_EQ(
      window->windowIcon().pixmap(icon.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
      icon.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  // The check mark follows the window's visibility when the actions are updated, so the update is
  // called by hand before it is read.
  form.updateActions();
  EXPECT_TRUE(form.acDatabase->isChecked());
  form.DatabaseButton()->click();
  // The second click hides the window without destroying it, which is why it still counts in alive
  // below.
  EXPECT_FALSE(window->isVisible());
  form.updateActions();
  EXPECT_FALSE(form.acDatabase->isChecked());

  Updating(*list, [&] { list->Add(Ref<IInterface>(static_cast<IDatabase*>(jingles.get()))); });
  ASSERT_TRUE(ProcessUntil([&] { return form.MenuDatabases().size() == 2; }));
  EXPECT_EQ(form.DatabaseButton()->menu(), form.DatabaseMenu());
  EXPECT_EQ(Texts(form.DatabaseMenu()), (QStringList{"Music", "Jingles"}));
  EXPECT_FALSE(form.acDatabase->isChecked());
  // Entry 1 is "Jingles". The list made grows by that one caption, so the window for "Music" was
  // not made again.
  form.DatabaseMenu()->actions()[1]->trigger();
  EXPECT_EQ(made, (std::vector<std::string>{"Music", "Jingles"}));
  EXPECT_EQ(alive, 2);

  // Removing a database frees its window; the other stays.
  Updating(*list, [&] { list->Delete(0); });
  // Index 0 of the list is "Music". "Archive" is still in the list without an entry, so one menu
  // entry is left.
  ASSERT_TRUE(ProcessUntil([&] { return form.MenuDatabases().size() == 1; }));
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(form.FindDatabaseWindow(Ref<IDatabase>(static_cast<IDatabase*>(music.get()))), nullptr);
  EXPECT_NE(form.FindDatabaseWindow(Ref<IDatabase>(static_cast<IDatabase*>(jingles.get()))), nullptr);
  // Closed before the end of the test because the destroyed handlers count in the local alive; the
  // zero then shows that the remaining window went with the form.
  CloseForm();
  EXPECT_EQ(alive, 0);
  instance_->SetDatabases(nullptr);
}

TEST_F(MainFormTest, TheWindowClassIsTheProgramsNameWhateverTheApplicationWasCalled) {
  // Both names belong to the whole process, so they are kept here and put back at the end for the
  // tests that follow.
  const QString name = QGuiApplication::applicationName();
  const QString desktop = QGuiApplication::desktopFileName();
  QGuiApplication::setApplicationName(QStringLiteral("gui_tests"));
  QGuiApplication::setDesktopFileName(QString());
  Open(false);
  EXPECT_EQ(QGuiApplication::applicationName().toStdString(), "Kestrova");
  EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "kestrova");
  QGuiApplication::setApplicationName(name);
  QGuiApplication::setDesktopFileName(desktop);
}

TEST_F(MainFormTest, ARestoreOfTheMainWindowBringsBackTheOtherMinimisedWindows) {
  TestMainForm& form = Open();
  QWidget cartwall;  // a window of the program beside the main window, minimised with it
  cartwall.resize(300, 200);
  cartwall.show();
  cartwall.showMinimized();
  QWidget closed;  // a window that is not shown stays hidden
  closed.setWindowState(Qt::WindowMinimized);
  form.showMinimized();
  // Both windows must have reached the minimised state first, or the restore below would have
  // nothing to bring back.
  ASSERT_TRUE(ProcessUntil([&] { return form.isMinimized() && cartwall.isMinimized(); }));
  form.showNormal();
  EXPECT_TRUE(ProcessUntil([&] { return !cartwall.isMinimized(); }));
  EXPECT_FALSE(form.isMinimized());
  EXPECT_TRUE(cartwall.isVisible());
  EXPECT_FALSE(closed.isVisible());
  // Leaving another state (maximised to normal) is no restore.
  cartwall.showMinimized();
  form.showMaximized();
  ASSERT_TRUE(ProcessUntil([&] { return form.isMaximized(); }));
  form.showNormal();
  // Nothing is expected to change, so a few rounds of events stand in for a wait and give a wrong
  // restore time to happen.
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
  EXPECT_TRUE(cartwall.isMinimized());
}

TEST_F(MainFormTest, ADisplayChangeKeepsTheWindowOnTheScreenItIsOn) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  TestMainForm& form = Open();
  form.showNormal();
  ASSERT_TRUE(ProcessUntil([&] { return !form.isMaximized(); }));
  // Where a vanished display left it: beyond every screen.
  form.setGeometry(6000, 5000, 500, 400);
  ASSERT_TRUE(ProcessUntil([&] { return form.geometry().x() == 6000; }));
  // The screens themselves do not change: the signal is sent by hand, which is enough to run the
  // window's answer to a display change.
  emit qApp->primaryScreenChanged(QGuiApplication::primaryScreen());
  ASSERT_TRUE(ProcessUntil([&] { return form.Monitor() != nullptr; }));
  const QRect g = form.geometry();
  bool inside = false;
  // One screen has to contain the whole window; lying across two does not count. Together with the
  // size check this shows that the window was moved and not shrunk.
  for (QScreen* screen : QGuiApplication::screens())
    inside = inside || screen->availableGeometry().contains(g);
  EXPECT_TRUE(inside) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
  EXPECT_EQ(g.size(), QSize(500, 400));

  // A maximised window on the second screen fills that screen again after the change.
  QScreen* second = QGuiApplication::screens()[1];
  // The window's handle is given the screen and the window is moved to its corner, so that it is
  // on the second screen before it is maximised there.
  form.windowHandle()->setScreen(second);
  form.move(second->availableGeometry().topLeft());
  form.showMaximized();
  ASSERT_TRUE(ProcessUntil([&] { return form.isMaximized(); }));
  emit qApp->screenAdded(second);
  ASSERT_TRUE(ProcessUntil([&] { return form.Monitor() == second; }));
  EXPECT_TRUE(form.isMaximized());
  EXPECT_TRUE(second->geometry().contains(form.geometry().center()));
}

TEST_F(MainFormTest, WithoutAStartDesktopTheBrowserHostIsAskedForItsRecycleBin) {
  int asked = 0;
  QWidget* askedHost = nullptr;
  // The host is a plain widget and the desktop plug-in beside it is null, which is enough to see
  // which widget the recycle bin is asked of.
  gui::Services().createMainBrowserHost = [](QWidget* owner, const Ref<IInstanceData>&, auto) {
    auto* host = new QWidget(owner);
    host->setObjectName(QStringLiteral("browser"));
    return std::pair<QWidget*, Ref<IEngineDesktopPlugin>>(host, nullptr);
  };
  gui::Services().showRecycleBin = [&](QWidget* host) {
    ++asked;
    askedHost = host;
  };
  const std::string desktop = root_.File("show.kxd");
  {
    TestMainForm& form = Open(false);
    // Writes an empty desktop for the last case, which needs a file that opens without an error.
    form.Engine()->SaveDesktopAs(desktop);
    CloseForm();
  }
  struct Case {
    std::vector<std::string> args;
    std::optional<bool> alwaysShow;  // unset: the stored default
    int asked;
  };
  // The order matters: the case without a value has to come first, because the options saved by
  // the later ones stay in the configuration. The last case has the option on and is still not
  // asked, since "-o" gives it a desktop.
  const std::vector<Case> cases = {
      {{}, std::nullopt, 1}, {{}, true, 1}, {{}, false, 0}, {{"-o", desktop}, true, 0}};
  for (const Case& c : cases) {
    if (c.alwaysShow) {
      gui::TBrowserOptions options;
      if (*c.alwaysShow) options.Include(gui::boAlwaysShowRecycleBin);
      gui::SaveBrowserOptions(instance_->Config(), "gui", "Browser", options);
    }
    ScopedArguments arguments(c.args);
    asked = 0;
    askedHost = nullptr;
    TestMainForm& form = Open();
    EXPECT_EQ(asked, c.asked) << c.args.size() << " " << c.alwaysShow.value_or(true);
    if (c.asked) {
      // The request must carry the window's own browser host and not some other widget.
      EXPECT_EQ(askedHost, form.BrowserHost());
    }
    CloseForm();
  }
}

TEST_F(MainFormTest, ANarrowWindowKeepsTheControlBarWideEnoughForItsButtons) {
  TestMainForm& form = Open();
  // Set to normal first, so that the narrow size asked for next applies to the window whatever
  // state it opened in.
  form.showNormal();
  form.resize(200, 500);
  QApplication::processEvents();
  gui::TKestrovaControlBar& bar = form.PlaylistWindow(0)->ControlBar();
  ASSERT_TRUE(ProcessUntil([&] { return bar.isVisible(); }));
  const int minimum = bar.minimumSizeHint().width();
  // The AUTO, STOP, PLAY and NEXT buttons and the clock, count and events side by side need
  // more than the 200 pixels asked for; the window keeps them rather than overlapping them.
  EXPECT_GT(minimum, 200);
  EXPECT_GE(bar.width(), minimum);
}

}  // namespace
}  // namespace kes::test
