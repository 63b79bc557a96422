/*
 * Runs a playback control on a fake audio device and a clock moved by hand, and checks deck
 * states, history flags, start times, log entries and messages. The usual item lasts 10 s and lets
 * its successor start at 8 s, so neighbours overlap by 2 s on two decks. A test makes a control,
 * fills and starts it, then steps the clock; since the control also works in its own thread,
 * results of a step are mostly waited for. Action lists report to one process-wide probe that
 * holds plain pointers to controls, so controls have to be gone before it is reset.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/interfaces/IRemoteController.h"
#include "core/messaging/SimpleThread.h"
#include "core/remote/RemoteController.h"
#include "playout/actions/BaseAction.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "playout/deck/SourceLiquidator.h"
#include "playout/items/SimpleItems.h"
#include "tests/playout/control/ControlTestSupport.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::Seconds;
using test::WaitUntil;

/// What the "ran empty" action saw each time it ran, and the controls it acts on. Any thread.
class EmptyProbe {
 public:
  // One run of the action list: the playlist index it was called with, and whether the running
  // thread held the lock of that playlist's control at that moment.
  struct Run {
    std::int32_t playlist = -1;
    bool ownLockHeld = false;
  };

  // Actions are created from the XML list by class name, so a test cannot hand them an object.
  // Test and action meet in this one static instance instead.
  static EmptyProbe& Get() {
    static EmptyProbe probe;
    return probe;
  }
  // Also drops the control pointers, which the probe does not own; they must not outlive the
  // controls of the test that set them.
  void Reset() {
    std::lock_guard lock(mutex_);
    runs_.clear();
    controls_ = {};
    entered_ = 0;
    rendezvous_ = false;
  }
  /// With `rendezvous`, each run waits (5 s at most) until every registered control's run has
  /// begun, then calls into the next control: both runs overlap.
  void SetControls(std::vector<TPlaybackControl*> controls, bool rendezvous) {
    // The entered_ count is not restarted here but runs on from the last Reset, so the rendezvous
    // only brings together the first round of runs after it.
    std::lock_guard lock(mutex_);
    controls_ = std::move(controls);
    rendezvous_ = rendezvous;
  }
  void Execute(std::int32_t playlist) {
    TPlaybackControl* own = nullptr;
    TPlaybackControl* other = nullptr;
    bool ownHeld = false;
    {
      // This lock covers the bookkeeping only. The block closes before the call into the other
      // control, so a second run can record itself while the first one is busy there.
      std::unique_lock lock(mutex_);
      const auto count = static_cast<std::int32_t>(controls_.size());
      // An index without a registered control leaves both pointers null: the run is still
      // recorded, with the lock flag false, and calls nobody.
      if (playlist >= 0 && playlist < count) {
        own = controls_[static_cast<std::size_t>(playlist)];
        // The next control in a ring: with two registered, playlist 0 calls control 1 and playlist
        // 1 calls control 0. With one there is no other to call.
        if (count > 1) other = controls_[static_cast<std::size_t>((playlist + 1) % count)];
      }
      // The question is about the calling thread, so it has to be asked here, in the thread that
      // runs the action list, and not later by the test.
      ownHeld = own && own->CurrentMutex()->HeldByCurrentThread();
      runs_.push_back({playlist, ownHeld});
      ++entered_;
      changed_.notify_all();
      // Waiting releases mutex_, which lets the other run in. With two controls the first run
      // waits at entered_ 1; the second raises it to 2, wakes the first and passes without
      // waiting. A timeout is not reported: the run just goes on.
      if (rendezvous_) changed_.wait_for(lock, test::kPatience, [&] { return entered_ >= count; });
    }
    // Inside its own update this call could wait for a thread that waits for us; the test fails
    // on the recorded flag instead of hanging.
    if (other && !ownHeld) other->AutomationPlay();
  }
  // Returns a copy made under the lock, so a test can walk through it while control threads add
  // further runs.
  std::vector<Run> Runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Run> runs_;
  std::vector<TPlaybackControl*> controls_;
  std::int32_t entered_ = 0;
  bool rendezvous_ = false;
};

/// The action of the "ran empty" list in these tests: reports to EmptyProbe.
class TEmptyProbeAction : public TBaseAction {
  KES_CLASS(TEmptyProbeAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t) override { EmptyProbe::Get().Execute(playlist); }
};
KES_DEFINE_CLASS(TEmptyProbeAction)

class AutomationTest : public test::ControlTestBase, public ::testing::Test {
 protected:
  AutomationTest() {
    instance_->SetRootFolder(root_.File(""));
    // An output file stream does not create folders, so the one for the action list has to exist
    // before WriteEmptyActionList runs.
    std::filesystem::create_directories(root_ / "config");
    // Makes the class known to the factory, so that the list file can name it; the file calls it
    // "EmptyProbe", without the T and the Action.
    factory_.RegisterClass(IAction::IID, TEmptyProbeAction::ClassRef().GetFactoryClass(), 0);
    EmptyProbe::Get().Reset();
  }
  ~AutomationTest() override {
    // Order matters: first the controls are released, then their threads are waited for, and only
    // then is the probe reset, when no action can run any more.
    control_ = nullptr;
    second_ = nullptr;
    EXPECT_TRUE(test::PlaybackControlThreadsGone());
    EmptyProbe::Get().Reset();
  }

  // Takes the reference itself, so the caller's handle is cleared too. Loops call this at the end
  // of each pass, so that the old control's threads are gone before a new control with the same
  // index is made.
  static bool Dispose(Ref<TPlaybackControl>& control) {
    control = nullptr;
    return test::PlaybackControlThreadsGone();
  }

  /// A control whose history stays (the clean-up would delete what these tests look at).
  Ref<TPlaybackControl> NewControl(std::int32_t index = 0) {
    Ref<TPlaybackControl> control = Make<TPlaybackControl>(data_, index);
    TPlaybackControlOptions options = control->GetOptions();
    control->SetOptions(options.Exclude(plcoCleanUpHistory));
    return control;
  }
  /// A 10 s item with its start-next point at 8 s.
  Ref<IPlaylistItem> Song(const std::string& name) { return Ref<IPlaylistItem>(FileItem(name, 10, 8)); }
  /// A file item whose source cannot be built.
  Ref<IPlaylistItem> Broken(const std::string& name) {
    // The failure is tied to the file name and must be scripted before the item enters a playlist,
    // because pre-loading may build the source straight away.
    Ref<IPlaylistItem> item(FileItem(name, 10, 8));
    test::FakeSourceScript script;
    script.failure = "unreadable file";
    device_->SetScript(name, script);
    return item;
  }
  Ref<IPlaylistItem> Command(const std::string& command) {
    Ref<TCommandPlaylistItem> item = Make<TCommandPlaylistItem>(data_);
    item->SetCommand(command);
    return Ref<IPlaylistItem>(item);
  }
  // Only tests that call this have an action list to run; it belongs before the moment the
  // playlist runs empty.
  void WriteEmptyActionList() {
    std::ofstream(root_ / "config" / "PlaylistEmptyActions.kxa")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ActionList><Action "
           "Class=\"EmptyProbe\"/></ActionList>\n";
  }
  std::size_t LogCount(const std::string& text) {
    std::size_t count = 0;
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.text == text) ++count;
    return count;
  }
  std::vector<std::string> Warnings() {
    std::vector<std::string> texts;
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.category == lcWarning) texts.push_back(entry.text);
    return texts;
  }

  test::TempFolder root_{"kes-automation"};
  // Records from the start of the test, so its counts are totals for the whole test and not for a
  // single step.
  test::MessageRecorder recorder_{data_};
  Ref<TPlaybackControl> second_ = nullptr;
};

TEST_F(AutomationTest, ThreeItemsOnTwoDecksPlayThemselves) {
  control_ = NewControl();
  const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3"), c = Song("c.mp3");
  control_->SetAutomation(true);
  AddAll({a, b, c});
  EXPECT_TRUE(Holds(0, a, psLoaded));
  EXPECT_TRUE(Holds(1, b, psLoaded));
  EXPECT_FALSE(control_->GetAutomationPlaying()) << "automation switched on with nothing playing is halted";

  control_->AutomationPlay();
  EXPECT_TRUE(Holds(0, a, psPlaying));
  // A step of zero arms the source that has just started; without it the following step would not
  // count from the start of the item.
  Advance(0);

  // With A starting at 0 s, B is due at 8 s and C at 16 s, and they end at 10, 18 and 26 s. The
  // steps of 8, 2, 6, 2 and 8 s stop at each of these points except the start.
  Advance(8000);
  ASSERT_TRUE(Reaches(1, b, psPlaying));
  EXPECT_EQ(b->GetStartTime(sttReal).Value, data_->FakeNow().Value) << "B starts at A's start-next point";
  EXPECT_TRUE(Holds(0, a, psPlaying)) << "A plays on to its end";
  EXPECT_EQ(control_->GetHistoryCount(), 0);
  Advance(0);

  Advance(2000);
  ASSERT_TRUE(Reaches(0, c, psLoaded)) << "the ended deck is closed and pre-loaded with C";
  EXPECT_TRUE(a->GetHistoryFlag());
  EXPECT_EQ(control_->GetHistoryCount(), 1);

  // B has already played 2 s beside the end of A, so 6 s more bring it to its own start-next point
  // at 8 s.
  Advance(6000);
  ASSERT_TRUE(Reaches(0, c, psPlaying));
  EXPECT_EQ(c->GetStartTime(sttReal).Value, data_->FakeNow().Value);
  Advance(0);
  Advance(2000);
  ASSERT_TRUE(Reaches(1, nullptr, psEmpty));
  EXPECT_EQ(control_->GetHistoryCount(), 2);
  Advance(8000);
  ASSERT_TRUE(Reaches(0, nullptr, psEmpty));
  EXPECT_EQ(control_->GetHistoryCount(), 3);
  EXPECT_EQ(device_->Builds().size(), 3u) << "each item was loaded once";
}

TEST_F(AutomationTest, SingleAutomationPlayerHandsTheSoundToTheLiquidator) {
  control_ = NewControl();
  TPlaybackControlOptions options = control_->GetOptions();
  control_->SetOptions(options.Include(plcoAutomationSinglePlayer));
  const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3");
  StartAutomation({a, b});
  ASSERT_TRUE(Holds(0, a, psPlaying));
  EXPECT_TRUE(Holds(1, nullptr, psEmpty)) << "only the single automation deck is pre-loaded";
  // Fetched while A is still in the deck: afterwards the deck hands out the source of B, and A's
  // could no longer be compared with the one in the liquidator.
  const Ref<IAudioSource> soundOfA = Deck(0).GetSource();

  Advance(8000);
  ASSERT_TRUE(Reaches(0, b, psPlaying));
  EXPECT_EQ(b->GetStartTime(sttReal).Value, data_->FakeNow().Value) << "B starts at A's start-next point";
  EXPECT_TRUE(a->GetHistoryFlag());
  const std::vector<Ref<IAudioSource>> kept = control_->Liquidator().Sources();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], soundOfA);
  EXPECT_TRUE(soundOfA->GetIsPlaying()) << "A's sound goes on in the liquidator";
  EXPECT_TRUE(Holds(1, nullptr, psEmpty));

  // Arms B before the clock moves on by the 2 s that A has left.
  Advance(0);
  Advance(2000);
  EXPECT_TRUE(WaitUntil([&] { return control_->Liquidator().Sources().empty(); }))
      << "the liquidator lets A go at its end";
  EXPECT_TRUE(Holds(0, b, psPlaying));
}

TEST_F(AutomationTest, BreakHaltsAutomationAndPlayResumesAfterIt) {
  control_ = NewControl();
  const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3");
  const Ref<IPlaylistItem> pause(Make<TBreakPlaylistItem>(data_));
  StartAutomation({a, pause, b});
  // Pre-loading looks past the break, which needs no deck, and takes the item behind it.
  ASSERT_TRUE(Holds(1, b, psLoaded));

  Advance(8000);
  // The break takes effect at A's start-next point, not at its end: it goes to the history and
  // halts the automation while A still has 2 s to play.
  ASSERT_TRUE(WaitUntil([&] { return pause->GetHistoryFlag(); }));
  EXPECT_TRUE(control_->GetAutomation());
  EXPECT_FALSE(control_->GetAutomationPlaying());
  Advance(2000);
  ASSERT_TRUE(Reaches(0, nullptr, psEmpty));
  EXPECT_TRUE(Holds(1, b, psLoaded)) << "nothing follows the break";

  control_->AutomationPlay();
  EXPECT_TRUE(Holds(1, b, psPlaying));
  EXPECT_TRUE(control_->GetAutomationPlaying());
}

TEST_F(AutomationTest, StopBreakAndNextDecideWhatFollowsThePlayingItem) {
  enum class Switch { Stop, Break, Next };
  for (const Switch which : {Switch::Stop, Switch::Break, Switch::Next}) {
    SCOPED_TRACE(static_cast<int>(which));
    control_ = NewControl();
    const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3");
    StartAutomation({a, b});
    ASSERT_TRUE(Holds(1, b, psLoaded));
    switch (which) {
      case Switch::Stop:
        control_->AutomationStop();
        EXPECT_TRUE(Holds(0, a, psFading));
        EXPECT_FALSE(control_->GetAutomationPlaying());
        Advance(5000);  // the end of the fade
        break;
      case Switch::Break:
        control_->AutomationBreak();
        EXPECT_TRUE(Holds(0, a, psPlaying)) << "the current item plays on";
        EXPECT_FALSE(control_->GetAutomationPlaying());
        // Two steps, so that the clock stops at the start-next point, where B would normally
        // start, before it reaches the end of A.
        Advance(8000);
        Advance(2000);
        break;
      case Switch::Next:
        control_->AutomationNext();
        EXPECT_TRUE(Holds(0, a, psFading));
        EXPECT_TRUE(Holds(1, b, psPlaying)) << "the next item starts at once";
        EXPECT_TRUE(control_->GetAutomationPlaying());
        // This case leaves early because the checks below expect B to be still waiting in deck 1,
        // while here it is already playing. The control is disposed of here for the same reason as
        // at the end of the loop.
        ASSERT_TRUE(Dispose(control_));
        continue;
    }
    ASSERT_TRUE(Reaches(0, nullptr, psEmpty));
    EXPECT_TRUE(a->GetHistoryFlag());
    EXPECT_TRUE(Holds(1, b, psLoaded)) << "nothing follows";
    // An item that never started still has the "no date" value as its real start time.
    EXPECT_EQ(b->GetStartTime(sttReal).Value, kNoDateTime.Value);
    ASSERT_TRUE(Dispose(control_));
  }
}

TEST_F(AutomationTest, AnItemThatFadesOutAllFadesTheOthersWhenItStarts) {
  control_ = NewControl();
  const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3");
  TPlaylistItemOptions options = b->GetOptions();
  // Without this option A would play on unfaded for its last 2 s, as in the test with three items.
  b->SetOptions(options.Include(pioFadeOutAll));
  StartAutomation({a, b});
  Advance(8000);
  ASSERT_TRUE(Reaches(1, b, psPlaying));
  EXPECT_TRUE(Holds(0, a, psFading)) << "A is faded when B starts";
}

TEST_F(AutomationTest, CommandItemRunsItsCommandAndGoesToTheHistoryWithoutAPause) {
  instance_->SetRemoteController(Make<TRemoteController>(data_));
  control_ = NewControl();
  const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3");
  // One item with two commands: the semicolon separates them, and each is expected as an execute
  // message of its own, without the blank after the semicolon and in the order written.
  const Ref<IPlaylistItem> command = Command("CARTWALL 1 START; PLAYER 9-9 STOP");
  StartAutomation({a, command, b});

  Advance(8000);
  ASSERT_TRUE(Reaches(1, b, psPlaying));
  EXPECT_EQ(b->GetStartTime(sttReal).Value, data_->FakeNow().Value) << "no pause for the command";
  EXPECT_TRUE(command->GetHistoryFlag());
  std::vector<std::string> executed;
  for (const test::RecordedMessage& message : recorder_.Messages())
    if (message.name == kExecuteMessage && !message.params.empty())
      executed.push_back(message.params[0].AsString());
  EXPECT_EQ(executed, (std::vector<std::string>{"CARTWALL 1 START", "PLAYER 9-9 STOP"}));
  // The remote controller holds the instance: it leaves the instance once the control and its
  // decks, which ask the instance for it while they go, are gone.
  ASSERT_TRUE(Dispose(control_));
  instance_->SetRemoteController(nullptr);
}

TEST_F(AutomationTest, ItemsSkippedInAutomationGoToTheHistoryWithoutPlaying) {
  // Covers both ways to meet a skipped item: passed over when the next one is searched for, and
  // already sitting in the deck that should play next.
  for (const bool preloaded : {false, true}) {
    SCOPED_TRACE(preloaded ? "pre-loaded in deck 1" : "in no deck");
    control_ = NewControl();
    const Ref<IPlaylistItem> a = Song("a.mp3"), skipped = Song("s.mp3"), b = Song("b.mp3");
    TPlaylistItemOptions options = skipped->GetOptions();
    skipped->SetOptions(options.Include(pioSkipInAutomation));
    StartAutomation({a, skipped, b});
    ASSERT_TRUE(Holds(1, b, psLoaded)) << "pre-loading passes over the skipped item";
    if (preloaded) {
      // Unloading and loading form one update, so the control's own pre-loading cannot put B back
      // into the empty deck between the two calls.
      Updating(*control_, [&] {
        Deck(1).Unload();
        Deck(1).LoadItem(skipped, false);
      });
      ASSERT_TRUE(Holds(1, skipped, psLoaded));
    }

    Advance(8000);
    ASSERT_TRUE(Reaches(1, b, psPlaying));
    EXPECT_TRUE(skipped->GetHistoryFlag());
    EXPECT_EQ(skipped->GetStartTime(sttReal).Value, kNoDateTime.Value) << "the skipped item never started";
    ASSERT_TRUE(Dispose(control_));
  }
}

TEST_F(AutomationTest, BrokenFileIsLoggedOnceAndSkipped) {
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "single automation player" : "two decks");
    // Both passes share the logger of the instance. Without clearing it the second pass would find
    // two warnings instead of one.
    instance_->Logger().Clear();
    control_ = NewControl();
    if (single) {
      TPlaybackControlOptions options = control_->GetOptions();
      control_->SetOptions(options.Include(plcoAutomationSinglePlayer));
    }
    const Ref<IPlaylistItem> a = Song("a.mp3"), broken = Broken("x.mp3"), b = Song("b.mp3");
    StartAutomation({a, broken, b});

    Advance(8000);
    // With a single automation deck B follows A in deck 0; with two decks it takes deck 1 while A
    // finishes in deck 0.
    const std::int32_t deck = single ? 0 : 1;
    ASSERT_TRUE(Reaches(deck, b, psPlaying));
    EXPECT_EQ(b->GetStartTime(sttReal).Value, data_->FakeNow().Value);
    EXPECT_TRUE(broken->GetHistoryFlag());
    const std::vector<std::string> warnings = Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    // A result of 0 from rfind with start position 0 means that the text begins with this prefix.
    // The reason from the device follows somewhere after it.
    EXPECT_EQ(warnings[0].rfind("Skipping erroneous item \"x.mp3\": ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("unreadable file"), std::string::npos) << warnings[0];
    ASSERT_TRUE(Dispose(control_));
  }
}

TEST_F(AutomationTest, RanEmptyIsAnnouncedOnceAndAnInsertionStartsAtOnce) {
  WriteEmptyActionList();
  control_ = NewControl();
  EmptyProbe::Get().SetControls({control_.get()}, false);
  const Ref<IPlaylistItem> a = Song("a.mp3");
  StartAutomation({a});

  // The playlist counts as empty once A reaches its start-next point and nothing can follow, so
  // the announcement comes 2 s before the sound ends.
  Advance(8000);
  ASSERT_TRUE(WaitUntil([&] { return EmptyProbe::Get().Runs().size() == 1; }));
  Advance(2000);
  ASSERT_TRUE(Reaches(0, nullptr, psEmpty));
  control_->ForceUpdate();  // one more pass of the hook in this thread: nothing new is announced

  EXPECT_EQ(LogCount("Playlist 0 ran empty."), 1u);
  EXPECT_EQ(recorder_.Count(std::string(kPlaybackControlPlaylistEmptyMessage)), 1u);
  const std::vector<EmptyProbe::Run> runs = EmptyProbe::Get().Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].playlist, 0);
  EXPECT_FALSE(runs[0].ownLockHeld) << "the action list ran inside the control's update";
  for (const test::RecordedMessage& message : recorder_.Messages()) {
    if (message.name == kPlaybackControlPlaylistEmptyMessage) {
      EXPECT_EQ(message.params.at(0).AsInteger(), 0);
    }
  }
  EXPECT_TRUE(control_->GetAutomationPlaying()) << "automation stays running";

  const Ref<IPlaylistItem> d = Song("d.mp3");
  control_->Add(Ref<IInterface>(d));
  EXPECT_TRUE(Holds(0, d, psPlaying)) << "an item inserted into the empty playlist starts at once";
  Advance(0);
  // D has nothing behind it either, so at its own 8 s point the playlist runs empty for the second
  // time.
  Advance(8000);
  ASSERT_TRUE(WaitUntil([&] { return EmptyProbe::Get().Runs().size() == 2; }))
      << "the insertion cleared the announcement";
  EXPECT_EQ(LogCount("Playlist 0 ran empty."), 2u);
}

TEST_F(AutomationTest, EmptyListNeverAnnouncesThatItRanEmpty) {
  WriteEmptyActionList();
  control_ = NewControl();
  EmptyProbe::Get().SetControls({control_.get()}, false);
  // Switches on, starts, updates, skips and ticks with nothing in the list: none of these may
  // announce, since no item has been played that could have run out.
  control_->SetAutomation(true);
  control_->AutomationPlay();
  control_->ForceUpdate();
  control_->AutomationNext();
  control_->Tick();

  EXPECT_TRUE(control_->GetAutomationPlaying());
  EXPECT_EQ(LogCount("Playlist 0 ran empty."), 0u);
  EXPECT_EQ(recorder_.Count(std::string(kPlaybackControlPlaylistEmptyMessage)), 0u);
  EXPECT_TRUE(EmptyProbe::Get().Runs().empty());
}

TEST_F(AutomationTest, SwitchingAutomationEmptiesLoadedDecks) {
  control_ = NewControl();
  for (std::int32_t i = 0; i < 2; ++i) {
    // Takes both decks out of automatic loading, so that they hold only what the test puts there
    // and an emptied deck is not filled again before it is checked.
    TPlayerControlOptions options = Deck(i).GetOptions();
    Deck(i).SetOptions(options.Exclude(poAutoLoad).Exclude(poUseInAutomation));
  }
  const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3");
  AddAll({a, b});
  // An ASSERT in a lambda only leaves the lambda, so after a failed load the test goes on with its
  // remaining checks.
  const auto loadBoth = [&] {
    Deck(0).LoadItem(a, false);
    Deck(1).LoadItem(b, false);
    ASSERT_TRUE(Holds(0, a, psLoaded));
    ASSERT_TRUE(Holds(1, b, psLoaded));
  };

  loadBoth();
  control_->SetAutomation(true);
  EXPECT_TRUE(control_->GetAutomation());
  EXPECT_FALSE(control_->GetAutomationPlaying());
  EXPECT_TRUE(Holds(0, nullptr, psEmpty));
  EXPECT_TRUE(Holds(1, nullptr, psEmpty));
  EXPECT_TRUE(Deck(0).GetAutoFadeOut());

  loadBoth();
  control_->SetAutomation(false);
  EXPECT_FALSE(control_->GetAutomation());
  EXPECT_TRUE(Holds(0, nullptr, psEmpty));
  EXPECT_TRUE(Holds(1, nullptr, psEmpty));
  EXPECT_FALSE(Deck(0).GetAutoFadeOut());
  // The items were unloaded without being played, so neither switch may turn them into history.
  EXPECT_FALSE(a->GetHistoryFlag());
  EXPECT_FALSE(b->GetHistoryFlag());
  EXPECT_TRUE(recorder_.ExpectSequence(
      {std::string(kPlaybackControlAutomationOnMessage), std::string(kPlaybackControlAutomationOffMessage)}));

  // With a deck playing, automation runs at once and the playing deck keeps playing.
  loadBoth();
  Deck(0).Start();
  ASSERT_TRUE(Holds(0, a, psPlaying));
  control_->SetAutomation(true);
  EXPECT_TRUE(control_->GetAutomationPlaying());
  EXPECT_TRUE(Holds(0, a, psPlaying));
  EXPECT_TRUE(Holds(1, nullptr, psEmpty));

  // Without plcoAllowAutomation nothing switches.
  control_->SetAutomation(false);
  // Automation is switched off first, so the last check shows that the request to switch it on was
  // ignored, without an exception.
  TPlaybackControlOptions options = control_->GetOptions();
  control_->SetOptions(options.Exclude(plcoAllowAutomation));
  control_->SetAutomation(true);
  EXPECT_FALSE(control_->GetAutomation());
}

TEST_F(AutomationTest, JumpsMakeTheItemsAboveHistory) {
  for (const bool soft : {true, false}) {
    SCOPED_TRACE(soft ? "AutomationJumpSoft" : "AutomationJump");
    control_ = NewControl();
    std::vector<Ref<IPlaylistItem>> items;
    for (int i = 1; i <= 6; ++i)
      items.push_back(Song("i" + std::to_string(i) + ".mp3"));
    StartAutomation(items);
    ASSERT_TRUE(Holds(0, items[0], psPlaying));
    ASSERT_TRUE(Holds(1, items[1], psLoaded));

    // A soft jump only changes what comes next and leaves A's successor to the start-next point;
    // the other one fades the playing item and starts the target at once.
    if (soft)
      control_->AutomationJumpSoft(items[4]);
    else
      control_->AutomationJump(items[4]);
    EXPECT_FALSE(items[0]->GetHistoryFlag()) << "the item in a busy deck stays";
    // Indexes 1 to 3 lie between the playing item and the target. Index 1 was pre-loaded in deck
    // 1, which has to give it up to make room for the target at index 4.
    for (int i = 1; i < 4; ++i)
      EXPECT_TRUE(items[static_cast<std::size_t>(i)]->GetHistoryFlag()) << i;
    EXPECT_FALSE(items[4]->GetHistoryFlag());
    if (soft) {
      EXPECT_TRUE(Holds(0, items[0], psPlaying));
      ASSERT_TRUE(Reaches(1, items[4], psLoaded)) << "the fifth item waits for the start-next point";
      Advance(8000);
      ASSERT_TRUE(Reaches(1, items[4], psPlaying));
    } else {
      EXPECT_TRUE(Holds(0, items[0], psFading));
      EXPECT_TRUE(Holds(1, items[4], psPlaying)) << "the fifth item starts at once";
    }
    // Holds for both kinds although the moments differ: 8 s into the first item for the soft jump,
    // straight after the start for the other.
    EXPECT_EQ(items[4]->GetStartTime(sttReal).Value, data_->FakeNow().Value);
    ASSERT_TRUE(Dispose(control_));
  }
}

TEST_F(AutomationTest, JumpToAnItemOfAnotherListIsRefused) {
  control_ = NewControl();
  const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3"), stranger = Song("z.mp3");
  StartAutomation({a, b});
  // Caught by hand rather than with EXPECT_THROW, because the message is checked too. The checks
  // after it show that the refused jump left decks and history as they were.
  try {
    control_->AutomationJump(stranger);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "AutomationJump: Invalid item");
  }
  EXPECT_TRUE(Holds(0, a, psPlaying));
  EXPECT_TRUE(Holds(1, b, psLoaded));
  EXPECT_FALSE(a->GetHistoryFlag());
}

TEST_F(AutomationTest, NoDeckForTheNextItemIsAFatalErrorOfTheUpdate) {
  control_ = NewControl();
  TPlayerControlOptions options = Deck(1).GetOptions();
  Deck(1).SetOptions(options.Exclude(poUseInAutomation));
  control_->SetAutomation(true);
  // Deck 0, the only automation deck, holds an item of no list.
  Deck(0).LoadItem(Song("z.mp3"), false);
  const Ref<IPlaylistItem> a = Song("a.mp3");
  control_->Add(Ref<IInterface>(a));
  try {
    control_->AutomationPlay();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Fatal error: Did not find a player!");
  }
  EXPECT_FALSE(control_->CurrentMutex()->HeldByCurrentThread()) << "the failed update let go of the lock";
  // Emptying the deck is the change that triggers a new update. A then starts without another
  // AutomationPlay, so the request to play has survived the failed one.
  Deck(0).Unload();
  EXPECT_TRUE(WaitUntil([&] { return Holds(0, a, psPlaying); })) << "the next change starts the item";
}

TEST_F(AutomationTest, AssistContinuesALinkedItemInItsOwnDeck) {
  control_ = NewControl();
  const Ref<IPlaylistItem> linked = Song("l.mp3"), next = Song("n.mp3"), last = Song("m.mp3");
  TPlaylistItemOptions options = linked->GetOptions();
  linked->SetOptions(options.Include(pioLinked));
  AddAll({linked, next, last});
  ASSERT_TRUE(Reaches(0, linked, psLoaded));
  // With automation off throughout this test, a linked item is followed in its own deck.
  // Pre-loading therefore gives deck 1 the third item, not the second.
  ASSERT_TRUE(Reaches(1, last, psLoaded)) << "pre-loading passes over the item the link leads to";
  EXPECT_TRUE(control_->GetStatusFlags(1).Contains(pisfInLinkChain));
  EXPECT_FALSE(control_->GetStatusFlags(2).Contains(pisfInLinkChain));
  // Puts the second item into deck 1 by hand, to show that the link still pulls it over to deck 0
  // when the first item reaches its start-next point.
  Updating(*control_, [&] {
    Deck(1).Unload();
    Deck(1).LoadItem(next, false);
  });
  ASSERT_TRUE(Holds(1, next, psLoaded));

  Deck(0).Start();
  ASSERT_TRUE(Holds(0, linked, psPlaying));
  const Ref<IAudioSource> soundOfLinked = Deck(0).GetSource();
  Advance(0);
  Advance(8000);
  ASSERT_TRUE(Reaches(0, next, psPlaying)) << "the next item continues in the same deck";
  EXPECT_EQ(next->GetStartTime(sttReal).Value, data_->FakeNow().Value);
  EXPECT_TRUE(linked->GetHistoryFlag());
  // The first item still has 2 s to sound after its deck has gone to the next one, so its source
  // is kept in the liquidator.
  const std::vector<Ref<IAudioSource>> kept = control_->Liquidator().Sources();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], soundOfLinked);
  ASSERT_TRUE(Reaches(1, last, psLoaded)) << "deck 1 gave up the next item and pre-loads again";
}

TEST_F(AutomationTest, TwoPlaylistsWhoseEmptyListsActOnEachOtherDoNotDeadlock) {
  WriteEmptyActionList();
  control_ = NewControl(0);
  second_ = NewControl(1);
  // The rendezvous makes each run wait for the other before it calls across, so the dangerous
  // overlap does not depend on thread timing.
  EmptyProbe::Get().SetControls({control_.get(), second_.get()}, true);
  const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3");
  for (const auto& [control, item] : {std::pair{control_, a}, std::pair{second_, b}}) {
    control->SetAutomation(true);
    control->Add(Ref<IInterface>(item));
    control->AutomationPlay();
  }
  Advance(0);
  // Both reach their start-next points in the same step: both run empty in their own threads,
  // and each list calls into the other control while the other's list runs.
  Advance(8000);
  // A run is recorded before it waits or calls across, so two runs here only mean that both lists
  // have begun; whether the controls still work is asked separately below.
  ASSERT_TRUE(WaitUntil([&] { return EmptyProbe::Get().Runs().size() == 2; }, std::chrono::seconds(10)));
  for (const EmptyProbe::Run& run : EmptyProbe::Get().Runs())
    EXPECT_FALSE(run.ownLockHeld) << "playlist " << run.playlist;
  // Both controls still answer.
  EXPECT_TRUE(WaitUntil([&] { return control_->GetAutomationPlaying() && second_->GetAutomationPlaying(); }));
  // Each control logs under its own index, so the two counts show that each ran empty once.
  EXPECT_EQ(LogCount("Playlist 0 ran empty."), 1u);
  EXPECT_EQ(LogCount("Playlist 1 ran empty."), 1u);
}

}  // namespace
}  // namespace kes
