/*
 * Tests how a deck loads, refuses, replaces and unloads playlist items, at once in the caller's
 * thread or in the background. The probe items note which thread built their source and whether
 * the deck's lock was held, and a gate can hold a build so that a test can act on the deck
 * meanwhile. Scripts on the fake devices decide by file name whether a build succeeds. A gated
 * test waits until the build has arrived, changes the deck, opens the gate and then looks at the
 * state, item, source, messages and released sources. Checks that a late result changed nothing
 * come after DispatchBarrier, so that work already queued has had its turn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/playout/deck/DeckTestSupport.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

/// Holds a source build until the test opens it. Any thread.
class Gate {
 public:
  void Open() {
    {
      // The flag changes under the mutex: otherwise a builder that has just found it false, but is
      // not asleep yet, could miss the notification and wait forever.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  /// Called by the build: announces that it arrived, then waits for the gate.
  void Pass() {
    // Arrival is recorded under the same mutex that WaitEntered uses, so a test that starts
    // waiting later still sees it.
    std::unique_lock lock(mutex_);
    entered_ = true;
    // The builder and the test sleep on the same condition variable with different conditions, so
    // all waiters are woken; waking just one could pick the wrong one.
    changed_.notify_all();
    // The predicate covers spurious wake-ups and a gate opened beforehand. Nothing sets open_ back
    // to false, so a build that arrives after Open() passes straight through.
    changed_.wait(lock, [&] { return open_; });
  }
  // Returns false if no build arrived within kPatience, so that a test fails instead of hanging.
  // Use it with ASSERT_TRUE: the steps that follow rely on the build being held.
  bool WaitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kPatience, [&] { return entered_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool entered_ = false;
};

/// Runs `body` in a thread of its own; on leaving the scope it opens `gate` and waits for the
/// thread, also after a failed assertion. Owned by the test's thread.
class OtherThread {
 public:
  // The thread starts right here, so whatever `body` refers to must exist already and must outlive
  // this object. `gate` must be the one that holds the body's build.
  OtherThread(std::shared_ptr<Gate> gate, std::function<void()> body)
      : gate_(std::move(gate)), thread_(std::move(body)) {}
  ~OtherThread() { Join(); }
  // Opens the gate first, since joining a thread that is still held there would block forever. A
  // second call is harmless: after the first join the thread is no longer joinable, so the
  // destructor can follow an explicit Join().
  void Join() {
    gate_->Open();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<Gate> gate_;
  std::thread thread_;
};

/// A device item that can hold its build at a gate and records in which thread it was built and
/// in which thread its duration was set (the deck does that when it attaches the source), and
/// whether the deck's lock was held while it built. Any thread.
class TProbeItem : public TFakeDeviceItem {
  KES_CLASS(TProbeItem, TFakeDeviceItem)
 public:
  using TFakeDeviceItem::TFakeDeviceItem;

  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regions) override {
    // Waits before probeMutex_ is taken, so the getters below still answer while a build is held.
    if (gate) gate->Pass();
    // Has to be asked in this thread, during the build, because the probe speaks of the current
    // thread's hold on the lock.
    const bool held = lockProbe ? lockProbe() : false;
    Ref<IAudioSource> source = TFakeDeviceItem::BuildSource(device, regions);
    // Taken after the base class has built. The three results are stored together, so a test that
    // sees a non-zero BuiltSource() can also rely on the thread and the lock flag.
    std::lock_guard lock(probeMutex_);
    buildThread_ = std::this_thread::get_id();
    lockHeldWhileBuilding_ = held;
    // Keeps the ID rather than a reference, since a reference held by the item would keep the
    // source alive and the tests could not see it released. 0 stands for no source, whether none
    // was built yet or the build returned nothing.
    builtSource_ = source ? AsFakeSource(source)->GetObjectID() : 0;
    return source;
  }
  void SetDuration(TTimeValue value) override {
    {
      // The inner scope frees probeMutex_ before the base class runs, so nothing the base call
      // sets off can meet the mutex still locked. A later call overwrites the thread noted by an
      // earlier one.
      std::lock_guard lock(probeMutex_);
      durationThread_ = std::this_thread::get_id();
    }
    TFakeDeviceItem::SetDuration(value);
  }

  // A default-constructed ID, equal to that of no running thread, until a build has finished.
  std::thread::id BuildThread() {
    std::lock_guard lock(probeMutex_);
    return buildThread_;
  }
  std::thread::id DurationThread() {
    std::lock_guard lock(probeMutex_);
    return durationThread_;
  }
  bool LockHeldWhileBuilding() {
    std::lock_guard lock(probeMutex_);
    return lockHeldWhileBuilding_;
  }
  TObjectID BuiltSource() {
    std::lock_guard lock(probeMutex_);
    return builtSource_;
  }

  /// Set before the load starts; read by the building thread.
  std::shared_ptr<Gate> gate;
  // Left empty, the build counts as made without the lock.
  std::function<bool()> lockProbe;

 private:
  // Guards the four results below, which the building and attaching threads write and the test's
  // thread reads. The public members above are outside it, which is why they must be set before
  // the load.
  std::mutex probeMutex_;
  std::thread::id buildThread_;
  std::thread::id durationThread_;
  bool lockHeldWhileBuilding_ = false;
  TObjectID builtSource_ = 0;
};
KES_DEFINE_CLASS(TProbeItem)

class DeckLoadTest : public DeckStateTestBase {
 protected:
  // Both devices know a.mp3 as a good file of 180 s. On the playback device bad.mp3 and x.mp3 fail
  // with the same text, but x.mp3 opens on the pre-listen device, which gives a deck in psError
  // that can still pre-listen.
  DeckLoadTest() : DeckStateTestBase(2) {
    deck_ = MakeDeck();
    FakeSourceScript good;
    good.duration = Seconds(180);
    device_->SetScript("a.mp3", good);
    device_->SetScript("b.mp3", good);
    pflDevice_->SetScript("a.mp3", good);
    pflDevice_->SetScript("x.mp3", good);
    FakeSourceScript bad;
    bad.failure = "Cannot open bad.mp3: damaged frame";
    device_->SetScript("bad.mp3", bad);
    device_->SetScript("x.mp3", bad);
    deck_->SetPlaybackControlIndex(1);
  }
  // Loader threads end before the deck goes.
  ~DeckLoadTest() override {
    // A loader still held at a gate would never end. This body runs before the base class is
    // destroyed, so the gates are open by the time the deck goes; opening one that is open already
    // changes nothing.
    for (const std::shared_ptr<Gate>& gate : gates_)
      gate->Open();
  }

  // Makes an item whose lock probe is tied to the present deck. A gated item shares its gate with
  // gates_, so the fixture can open it even if the test returns early on a failed assertion.
  Ref<TProbeItem> NewItem(const std::string& fileName, bool gated = false) {
    Ref<TProbeItem> item = Make<TProbeItem>(data_);
    item->SetFilename(fileName);
    if (gated) {
      item->gate = std::make_shared<Gate>();
      gates_.push_back(item->gate);
    }
    // Captures a plain pointer, not ownership: the deck must still exist whenever this item is
    // built.
    item->lockProbe = [deck = deck_.get()] { return deck->CurrentMutex()->HeldByCurrentThread(); };
    return item;
  }
  // Goes through the IPlaylistItem base explicitly, so that the reference handed to the deck has
  // the same pointer value that IsItem compares with.
  static Ref<IPlaylistItem> AsItem(const Ref<TProbeItem>& item) {
    return Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get()));
  }
  // Compares interface pointers, because the address of a base part can differ from that of the
  // whole object. An empty `actual` does not match an existing item.
  static bool IsItem(const Ref<IPlaylistItem>& actual, const Ref<TProbeItem>& expected) {
    return actual.get() == static_cast<IPlaylistItem*>(expected.get());
  }
  // False for an empty reference and for a source that is not a fake one, so a deck without a
  // source fails the expectation instead of crashing the test.
  static bool IsSource(const Ref<IAudioSource>& actual, TObjectID expected) {
    return actual && AsFakeSource(actual) && AsFakeSource(actual)->GetObjectID() == expected;
  }
  // Counts builds on the playback device alone; those on the pre-listen device are not included.
  // The list is kept in a local so that begin() and end() belong to the same vector.
  std::size_t BuildsOf(const std::string& fileName) {
    const std::vector<FakeBuildCall> builds = device_->Builds();
    return static_cast<std::size_t>(std::count_if(
        builds.begin(), builds.end(), [&](const FakeBuildCall& b) { return b.argument == fileName; }));
  }
  // Looks at the playback device alone, like BuildsOf. A source that is still referenced
  // somewhere, for example by a local in the test, is not expected in this list.
  bool Released(TObjectID source) {
    const std::vector<TObjectID> released = device_->ReleasedSources();
    return std::find(released.begin(), released.end(), source) != released.end();
  }
  void LoadPlayable() override {
    deck_->LoadItem(AsItem(NewItem("a.mp3")), false);
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_EQ(deck_->GetState(), psLoaded);
  }
  // Nobody but the fixture's destructor opens this gate, as the item is not handed out. The deck
  // therefore stays in psLoading for the rest of the test.
  void LoadHeld() override { deck_->LoadItem(AsItem(NewItem("a.mp3", true)), true); }
  // Loads at once, so the error has been reached when the call returns.
  void LoadFailing() override { deck_->LoadItem(AsItem(NewItem("bad.mp3")), false); }

  // Shared with the items, because a build may still be waiting at a gate after the test has let
  // go of its item.
  std::vector<std::shared_ptr<Gate>> gates_;
};

TEST_F(DeckLoadTest, LoadAtOnceBuildsOutsideTheLockAndSetsTheSourceUp) {
  Ref<TProbeItem> item = NewItem("a.mp3");
  deck_->LoadItem(AsItem(item), false);

  ASSERT_EQ(deck_->GetState(), psLoaded);
  EXPECT_TRUE(IsItem(deck_->GetItem(), item));
  EXPECT_TRUE(IsSource(deck_->GetSource(), item->BuiltSource()));
  EXPECT_EQ(item->BuildThread(), std::this_thread::get_id());
  EXPECT_FALSE(item->LockHeldWhileBuilding());
  EXPECT_EQ(device_->Builds().size(), 1u);
  EXPECT_EQ(deck_->DeviceRequests(true), 0);
  // The item learns the source's length; the source logs, runs the item's actions and has the
  // EOF warning 10 s before the end.
  EXPECT_EQ(item->GetDuration(), Seconds(180));
  Ref<FakeSource> source = Source();
  EXPECT_EQ(source->GetOptions(), (TAudioSourceOptions{asoLogging, asoWorkActionLists}));
  EXPECT_EQ(deck_->GetEOFWarningPosition(), Seconds(170));
  const std::vector<FakeCuePoint> cues = source->CueData();
  EXPECT_TRUE(std::any_of(cues.begin(), cues.end(),
                          [](const FakeCuePoint& p) { return p.eofWarning && p.position == Seconds(170); }));
  // Loading prepares the source but must not start it.
  EXPECT_EQ(source->CallCount("Start"), 0u);

  EXPECT_TRUE(NamesAre({kStateChange, kChange, kDeckChange}));
  const RecordedMessage change = DeckMessages(kStateChange).at(0);
  ASSERT_EQ(change.params.size(), 5u);
  EXPECT_EQ(change.params[0].AsInteger(), static_cast<int>(ptOrdinaryPlayer));
  // 1 and 2 match the playback control index and the number given to the base class in the
  // fixture's constructor. As they differ, a swap of the two parameters would show.
  EXPECT_EQ(change.params[1].AsInteger(), 1);
  EXPECT_EQ(change.params[2].AsInteger(), 2);
  // A load at once goes straight from psEmpty to psLoaded; psLoading appears in background loads.
  EXPECT_EQ(StateChanges(), (std::vector<std::pair<TPlayerState, TPlayerState>>{{psEmpty, psLoaded}}));
  const RecordedMessage deckChange = DeckMessages(kDeckChange).at(0);
  ASSERT_EQ(deckChange.params.size(), 3u);
  EXPECT_EQ(deckChange.params[1].AsInteger(), 1);
  EXPECT_EQ(deckChange.params[2].AsInteger(), 2);
  EXPECT_NE(DeckMessages(kChange).at(0).params.at(0).AsInteger(), 0);
}

TEST_F(DeckLoadTest, LoadAtOnceByAnOwnerHoldingTheLockBuildsInPlace) {
  Ref<TProbeItem> item = NewItem("a.mp3");
  // Holds the deck's lock in this thread until EndUpdate. The load cannot give up a lock its
  // caller owns, so the build has to run inside it.
  deck_->BeginUpdate();
  deck_->LoadItem(AsItem(item), false);
  EXPECT_EQ(deck_->GetState(), psLoaded);
  // The change messages are held back by the open update; the full set of three is checked after
  // EndUpdate.
  EXPECT_LE(recorder_.Names(DeckID()).size(), 1u);  // at most the state change so far
  deck_->EndUpdate();

  EXPECT_TRUE(item->LockHeldWhileBuilding());
  EXPECT_TRUE(IsSource(deck_->GetSource(), item->BuiltSource()));
  EXPECT_TRUE(NamesAre({kStateChange, kChange, kDeckChange}));
}

TEST_F(DeckLoadTest, BackgroundLoadBuildsInALoaderThreadAndAttachesInTheDispatchThread) {
  Ref<TProbeItem> item = NewItem("a.mp3", true);
  deck_->LoadItem(AsItem(item), true);
  EXPECT_EQ(deck_->GetState(), psLoading);
  EXPECT_TRUE(IsItem(deck_->GetItem(), item));
  EXPECT_FALSE(deck_->GetSource());
  // Makes sure that the loader is really inside the build. The state check after it then shows
  // that a running build leaves the deck in psLoading.
  ASSERT_TRUE(item->gate->WaitEntered());
  EXPECT_EQ(deck_->GetState(), psLoading);

  item->gate->Open();
  ASSERT_TRUE(StateBecomes(psLoaded));
  // Besides letting queued work finish, the barrier tells the dispatch thread's ID, needed to tell
  // it from the loader's.
  const std::thread::id dispatchThread = DispatchBarrier();
  EXPECT_NE(item->BuildThread(), std::this_thread::get_id());
  EXPECT_NE(item->BuildThread(), dispatchThread);
  // The duration is set when the source is attached, so this thread is the one that did the
  // attaching.
  EXPECT_EQ(item->DurationThread(), dispatchThread);
  EXPECT_TRUE(IsSource(deck_->GetSource(), item->BuiltSource()));
  EXPECT_EQ(item->GetDuration(), Seconds(180));
  // The cue data follows the attachment.
  const std::vector<std::string> calls = Source()->CallTexts();
  // The second search starts from this position, not from the beginning: it succeeds only if
  // SetCueData comes after SetOptions.
  const auto options = std::find(calls.begin(), calls.end(), "SetOptions(Logging,WorkActionLists)");
  ASSERT_NE(options, calls.end());
  EXPECT_NE(std::find(options, calls.end(), "SetCueData"), calls.end());
  EXPECT_EQ(StateChanges(), (std::vector<std::pair<TPlayerState, TPlayerState>>{{psEmpty, psLoading},
                                                                                {psLoading, psLoaded}}));
  EXPECT_TRUE(recorder_.ExpectSequence({kStateChange, kDeckChange, kStateChange, kDeckChange}, DeckID()));
}

TEST_F(DeckLoadTest, ABuildOvertakenByAnUnloadAndANewLoadIsNeverAttached) {
  Ref<TProbeItem> first = NewItem("a.mp3", true);
  deck_->LoadItem(AsItem(first), true);
  ASSERT_TRUE(first->gate->WaitEntered());
  // The first build is still held at its gate, so from here on its result belongs to a load the
  // deck has given up.
  deck_->Unload();
  EXPECT_EQ(deck_->GetState(), psEmpty);
  EXPECT_FALSE(deck_->GetItem());

  Ref<TProbeItem> second = NewItem("b.mp3");
  deck_->LoadItem(AsItem(second), true);
  // The second item has no gate and must get through while the first build is still waiting: one
  // stuck build may not block later loads.
  ASSERT_TRUE(StateBecomes(psLoaded));
  const TObjectID secondSource = second->BuiltSource();
  EXPECT_TRUE(IsSource(deck_->GetSource(), secondSource));

  first->gate->Open();
  // The ID is tested first because it stays 0 until the late build has finished, and looking up 0
  // would say nothing about that source.
  ASSERT_TRUE(WaitUntil([&] { return first->BuiltSource() != 0 && Released(first->BuiltSource()); }));
  DispatchBarrier();
  EXPECT_EQ(deck_->GetState(), psLoaded);
  EXPECT_TRUE(IsItem(deck_->GetItem(), second));
  EXPECT_TRUE(IsSource(deck_->GetSource(), secondSource));
  // One source is left, the second. Had the overtaken one been kept anywhere, the count would be
  // 2.
  EXPECT_EQ(device_->LiveSources(), 1);
  EXPECT_EQ(StateChanges(),
            (std::vector<std::pair<TPlayerState, TPlayerState>>{
                {psEmpty, psLoading}, {psLoading, psEmpty}, {psEmpty, psLoading}, {psLoading, psLoaded}}));
}

TEST_F(DeckLoadTest, ALateBuildReadyDuringANewerLoadIsNotTakenForIt) {
  Ref<TProbeItem> first = NewItem("a.mp3", true);
  deck_->LoadItem(AsItem(first), true);
  ASSERT_TRUE(first->gate->WaitEntered());
  deck_->Unload();
  // This one is gated as well, so the deck is in psLoading again when the first result arrives.
  // The state alone cannot tell the two loads apart; the deck must know which load a result
  // belongs to.
  Ref<TProbeItem> second = NewItem("b.mp3", true);
  deck_->LoadItem(AsItem(second), true);
  ASSERT_TRUE(second->gate->WaitEntered());

  // The first build finishes while the deck waits for the second one.
  first->gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return first->BuiltSource() != 0 && Released(first->BuiltSource()); }));
  DispatchBarrier();
  // Still waiting for the second build: the first result neither ended the load nor replaced the
  // item.
  EXPECT_EQ(deck_->GetState(), psLoading);
  EXPECT_FALSE(deck_->GetSource());
  EXPECT_TRUE(IsItem(deck_->GetItem(), second));

  second->gate->Open();
  ASSERT_TRUE(StateBecomes(psLoaded));
  EXPECT_TRUE(IsSource(deck_->GetSource(), second->BuiltSource()));
  EXPECT_TRUE(IsItem(deck_->GetItem(), second));
  EXPECT_EQ(device_->LiveSources(), 1);
}

TEST_F(DeckLoadTest, AnUnloadDuringABackgroundBuildReleasesItsSource) {
  Ref<TProbeItem> item = NewItem("a.mp3", true);
  deck_->LoadItem(AsItem(item), true);
  ASSERT_TRUE(item->gate->WaitEntered());
  deck_->Unload();
  item->gate->Open();
  // Waits for the release itself, as the loader goes on in its own thread after the gate has
  // opened.
  ASSERT_TRUE(WaitUntil([&] { return item->BuiltSource() != 0 && Released(item->BuiltSource()); }));
  DispatchBarrier();
  EXPECT_EQ(deck_->GetState(), psEmpty);
  EXPECT_FALSE(deck_->GetSource());
  // With no later load, nothing may hold a source any more.
  EXPECT_EQ(device_->LiveSources(), 0);
}

// The parameter is true for a load in the background, false for one at once.
class DeckLoadFailingBuildTest : public DeckLoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeckLoadFailingBuildTest, AFailingBuildLeavesTheErrorAndANewLoadIsAccepted) {
  const bool background = GetParam();
  Ref<TProbeItem> bad = NewItem("bad.mp3");
  deck_->LoadItem(AsItem(bad), background);
  // Serves both variants: after a load at once the state is already there, after a background load
  // it is still to come.
  ASSERT_TRUE(StateBecomes(psError));
  EXPECT_EQ(deck_->GetErrorMessage(), "Cannot open bad.mp3: damaged frame");
  // The failed item stays on the deck together with its error text.
  EXPECT_TRUE(IsItem(deck_->GetItem(), bad));
  EXPECT_FALSE(deck_->GetSource());
  using Changes = std::vector<std::pair<TPlayerState, TPlayerState>>;
  // The background variant passes through psLoading and so reports two changes, the other one a
  // single change.
  const Changes expected =
      background ? Changes{{psEmpty, psLoading}, {psLoading, psError}} : Changes{{psEmpty, psError}};
  EXPECT_EQ(StateChanges(), expected);

  // The deck is not unloaded in between: psError accepts a new load directly.
  Ref<TProbeItem> good = NewItem("a.mp3");
  deck_->LoadItem(AsItem(good), background);
  ASSERT_TRUE(StateBecomes(psLoaded));
  EXPECT_TRUE(IsItem(deck_->GetItem(), good));
  EXPECT_TRUE(IsSource(deck_->GetSource(), good->BuiltSource()));
}

INSTANTIATE_TEST_SUITE_P(AtOnceAndInTheBackground, DeckLoadFailingBuildTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Background") : std::string("AtOnce");
                         });

// The parameter is the state the deck is brought to before both kinds of load are tried.
class DeckLoadRefusedTest : public DeckLoadTest, public ::testing::WithParamInterface<TPlayerState> {};

TEST_P(DeckLoadRefusedTest, LoadItemChangesNothing) {
  Bring(GetParam());
  // Taken after Bring, so the comparisons below concern the refused loads and not the way into the
  // state.
  const Ref<IPlaylistItem> item = deck_->GetItem();
  const Ref<IAudioSource> source = deck_->GetSource();
  const std::size_t changes = StateChanges().size();

  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "in the background" : "at once");
    // The item is playable and has no gate, so a load accepted by mistake would go through and
    // show up as a build.
    deck_->LoadItem(AsItem(NewItem("b.mp3")), background);
    EXPECT_EQ(deck_->GetState(), GetParam());
    EXPECT_EQ(deck_->GetItem(), item);
    EXPECT_EQ(deck_->GetSource(), source);
  }
  // A background load started by mistake could show its effect later; the state and the counts are
  // therefore checked again after the barrier.
  DispatchBarrier();
  EXPECT_EQ(deck_->GetState(), GetParam());
  // The fixture's own loads use a.mp3 and bad.mp3, so a build of b.mp3 could come only from the
  // loop above.
  EXPECT_EQ(BuildsOf("b.mp3"), 0u);
  EXPECT_EQ(StateChanges().size(), changes);
}

INSTANTIATE_TEST_SUITE_P(EveryStateButEmptyAndError, DeckLoadRefusedTest,
                         ::testing::Values(psLoading, psLoaded, psPlaying, psFading, psEOF, psPaused,
                                           psStopped),
                         [](const ::testing::TestParamInfo<TPlayerState>& p) { return StoredName(p.param); });

TEST_F(DeckLoadTest, LoadItemIsRefusedWhilePFLIsOn) {
  // An item that fails on the playback device but pre-listens: the deck is in psError, where a
  // load would otherwise be accepted, and with poIndependentPFL it can pre-listen there.
  deck_->SetOptions(Union(deck_->GetOptions(), {poIndependentPFL}));
  Ref<TProbeItem> item = NewItem("x.mp3");
  deck_->LoadItem(AsItem(item), false);
  ASSERT_EQ(deck_->GetState(), psError);
  deck_->SwitchPFL(true);
  ASSERT_TRUE(deck_->GetPFL());

  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "in the background" : "at once");
    // a.mp3 would load without trouble on the playback device, so the active pre-listen is what
    // keeps it out.
    deck_->LoadItem(AsItem(NewItem("a.mp3")), background);
    EXPECT_EQ(deck_->GetState(), psError);
    EXPECT_TRUE(IsItem(deck_->GetItem(), item));
  }
  DispatchBarrier();
  EXPECT_EQ(deck_->GetState(), psError);
  EXPECT_EQ(BuildsOf("a.mp3"), 0u);
}

TEST_F(DeckLoadTest, PrepareSourceBuildsWithoutTouchingTheDeckAndLoadPreparedAttachesIt) {
  Ref<TProbeItem> item = NewItem("a.mp3");
  TPreparedSource prepared = deck_->PrepareSource(AsItem(item));
  ASSERT_TRUE(prepared.success);
  ASSERT_TRUE(prepared.source);
  EXPECT_TRUE(prepared.error.empty());
  EXPECT_FALSE(item->LockHeldWhileBuilding());
  EXPECT_EQ(deck_->GetState(), psEmpty);
  EXPECT_FALSE(deck_->GetItem());
  EXPECT_TRUE(DeckNames().empty());
  EXPECT_EQ(deck_->DeviceRequests(false), 1);
  // A second reference, since `prepared` is moved into the deck below and must not be read
  // afterwards.
  const Ref<IAudioSource> built = prepared.source;

  // The expensive build is already done, so the load under the lock merely attaches. The build
  // count of 1 below confirms that it makes no build of its own.
  deck_->BeginUpdate();
  deck_->LoadPrepared(AsItem(item), std::move(prepared));
  deck_->EndUpdate();
  ASSERT_EQ(deck_->GetState(), psLoaded);
  EXPECT_EQ(deck_->GetSource(), built);
  EXPECT_TRUE(IsItem(deck_->GetItem(), item));
  EXPECT_EQ(device_->Builds().size(), 1u);
  EXPECT_TRUE(NamesAre({kStateChange, kChange, kDeckChange}));
}

TEST_F(DeckLoadTest, AFailedPreparationLoadsAsAnError) {
  Ref<TProbeItem> bad = NewItem("bad.mp3");
  TPreparedSource prepared;
  // A failing build is reported in the result, with success false and the text in error, and not
  // by an exception.
  EXPECT_NO_THROW(prepared = deck_->PrepareSource(AsItem(bad)));
  EXPECT_FALSE(prepared.success);
  EXPECT_FALSE(prepared.source);
  EXPECT_EQ(prepared.error, "Cannot open bad.mp3: damaged frame");

  // Loading the failed result gives the deck the same state, message and item as a direct load of
  // the bad file.
  deck_->LoadPrepared(AsItem(bad), std::move(prepared));
  EXPECT_EQ(deck_->GetState(), psError);
  EXPECT_EQ(deck_->GetErrorMessage(), "Cannot open bad.mp3: damaged frame");
  EXPECT_TRUE(IsItem(deck_->GetItem(), bad));
}

TEST_F(DeckLoadTest, APreparedSourceTheDeckCannotTakeIsDropped) {
  Bring(psLoaded);
  const Ref<IAudioSource> loaded = deck_->GetSource();
  Ref<TProbeItem> other = NewItem("b.mp3");
  TPreparedSource prepared = deck_->PrepareSource(AsItem(other));
  ASSERT_TRUE(prepared.source);
  // Read before the move; afterwards the ID is all the test has to follow the source by.
  const TObjectID preparedID = AsFakeSource(prepared.source)->GetObjectID();

  // Moved in, so that the test keeps no reference. Once the deck refuses it, nothing holds the
  // source and it can be released.
  deck_->LoadPrepared(AsItem(other), std::move(prepared));
  EXPECT_EQ(deck_->GetState(), psLoaded);
  EXPECT_EQ(deck_->GetSource(), loaded);
  EXPECT_FALSE(IsItem(deck_->GetItem(), other));
  EXPECT_TRUE(Released(preparedID));
}

TEST_F(DeckLoadTest, UnloadEmptiesTheDeckWithoutStoppingTheSource) {
  Play();
  deck_->DoPause();
  Ref<FakeSource> source = Source();
  // Clears the calls made by play and pause, so that a Stop counted below can come only from the
  // unload.
  source->ClearJournal();
  const TObjectID sourceID = source->GetObjectID();
  recorder_.Clear();

  deck_->Unload();
  EXPECT_EQ(deck_->GetState(), psEmpty);
  EXPECT_FALSE(deck_->GetItem());
  EXPECT_FALSE(deck_->GetSource());
  EXPECT_EQ(deck_->GetEOFWarningPosition(), 0);
  EXPECT_EQ(deck_->GetPlaybackDuration(), 0);
  EXPECT_EQ(source->CallCount("Stop"), 0u);
  EXPECT_EQ(DeckMessages(kStop).size(), 0u);  // the pause has sent it
  EXPECT_EQ(StateChanges(), (std::vector<std::pair<TPlayerState, TPlayerState>>{{psPaused, psEmpty}}));
  // The test's own reference has to go first: the source is released with its last reference.
  source = nullptr;
  EXPECT_TRUE(Released(sourceID));
}

// `set` is added to the options before the load; `cleared` names what must be gone after the
// unload.
struct ResetOptionsCase {
  const char* name;
  TPlayerControlOptions set;
  TPlayerControlOptions cleared;
};

class DeckLoadUnloadOptionsTest : public DeckLoadTest,
                                  public ::testing::WithParamInterface<ResetOptionsCase> {};

TEST_P(DeckLoadUnloadOptionsTest, UnloadClearsTheLoopAndHookOptionsItIsToldToReset) {
  const ResetOptionsCase& c = GetParam();
  // Loop and hook mode are switched on in every case, so that an option left alone can be told
  // from one that was never set.
  deck_->SetOptions(Union(Union(deck_->GetOptions(), {poLoopAudio, poHookMode}), c.set));
  Bring(psLoaded);
  deck_->Unload();
  const TPlayerControlOptions options = deck_->GetOptions();
  for (TPlayerControlOption option : {poLoopAudio, poHookMode}) {
    SCOPED_TRACE(static_cast<int>(option));
    // Checks both directions. With poResetLoop alone, poLoopAudio must be gone while poHookMode
    // must still be there.
    EXPECT_EQ(options.Contains(option), !c.cleared.Contains(option));
  }
  // The reset options themselves survive the unload, so they apply to the next one as well.
  EXPECT_EQ(options.Contains(poResetLoop), c.set.Contains(poResetLoop));
  EXPECT_EQ(options.Contains(poResetHook), c.set.Contains(poResetHook));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeckLoadUnloadOptionsTest,
    ::testing::Values(ResetOptionsCase{"Neither", {}, {}},
                      ResetOptionsCase{"ResetLoop", {poResetLoop}, {poLoopAudio}},
                      ResetOptionsCase{"ResetHook", {poResetHook}, {poHookMode}},
                      ResetOptionsCase{"Both", {poResetLoop, poResetHook}, {poLoopAudio, poHookMode}}),
    [](const ::testing::TestParamInfo<ResetOptionsCase>& p) { return std::string(p.param.name); });

// One state from which a playing deck is unloaded and loaded again.
struct ReloadCase {
  const char* name;
  TPlayerState state;
  /// STOP messages sent by the unload itself.
  std::size_t unloadStops;
};

class DeckLoadReloadTest : public DeckLoadTest, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(DeckLoadReloadTest, AReloadSendsOneStopPerPlay) {
  const ReloadCase& c = GetParam();
  Ref<TProbeItem> first = NewItem("a.mp3");
  deck_->LoadItem(AsItem(first), false);
  deck_->DoStart();
  Ref<FakeSource> source = Source();
  source->Tick();
  // 12'000 ms on the manual clock, picked up by the next Tick, become the Seconds(12) expected in
  // the STOP message.
  clock_.Advance(12'000);
  source->Tick();
  if (c.state == psFading) deck_->DoFadeOut(true);
  if (c.state == psPaused) deck_->DoPause();
  if (c.state == psStopped) deck_->DoStop();
  ASSERT_EQ(deck_->GetState(), c.state);
  // STOP messages sent by the pause or the stop itself, remembered before the recorder is cleared.
  const std::size_t before = DeckMessages(kStop).size();
  recorder_.Clear();

  deck_->Unload();
  deck_->LoadItem(AsItem(NewItem("b.mp3")), false);
  ASSERT_EQ(deck_->GetState(), psLoaded);
  const std::vector<RecordedMessage> stops = DeckMessages(kStop);
  ASSERT_EQ(stops.size(), c.unloadStops);
  // Counts both sides of the unload. Playing and fading give 0 + 1, paused and stopped give 1 + 0.
  EXPECT_EQ(before + stops.size(), 1u);
  if (!stops.empty()) {
    ASSERT_EQ(stops[0].params.size(), 5u);
    EXPECT_EQ(stops[0].params[3].AsInt64(), Seconds(12));
    EXPECT_EQ(stops[0].params[3].VarType(), Variant::Type::Int64);
    EXPECT_EQ(stops[0].params[4].AsInterfaceOf<IPlaylistItem>().get(),
              static_cast<IPlaylistItem*>(first.get()));
    // The stop of the old play comes before the deck is emptied.
    EXPECT_TRUE(recorder_.ExpectSequence({kStop, kStateChange}, DeckID()));
    EXPECT_EQ(DeckMessages(kStateChange).at(0).params.at(4).AsInteger(), static_cast<int>(psEmpty));
  }
  // Unloading does not call Stop on the source, not even while it plays; the single call in the
  // stopped case comes from DoStop.
  EXPECT_EQ(source->CallCount("Stop"), c.state == psStopped ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeckLoadReloadTest,
    ::testing::Values(ReloadCase{"Playing", psPlaying, 1}, ReloadCase{"Fading", psFading, 1},
                      ReloadCase{"Paused", psPaused, 0}, ReloadCase{"Stopped", psStopped, 0}),
    [](const ::testing::TestParamInfo<ReloadCase>& p) { return std::string(p.param.name); });

class DeckLoadUncueableSourceTest : public DeckLoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeckLoadUncueableSourceTest, ACueableItemWhoseSourceIsNotCueableEndsInError) {
  FakeSourceScript plain;
  plain.cueable = false;
  device_->SetScript("plain.mp3", plain);
  Ref<TProbeItem> item = NewItem("plain.mp3");
  // The case needs a cueable item: the error arises from the mismatch between it and its source.
  ASSERT_TRUE(item->IsCueable());
  deck_->LoadItem(AsItem(item), GetParam());
  ASSERT_TRUE(StateBecomes(psError));
  EXPECT_FALSE(deck_->GetErrorMessage().empty());
  EXPECT_TRUE(IsItem(deck_->GetItem(), item));
  // The source was taken over before the cue data failed: it stays until the next load.
  EXPECT_TRUE(IsSource(deck_->GetSource(), item->BuiltSource()));

  Ref<TProbeItem> good = NewItem("a.mp3");
  deck_->LoadItem(AsItem(good), GetParam());
  ASSERT_TRUE(StateBecomes(psLoaded));
  EXPECT_TRUE(IsSource(deck_->GetSource(), good->BuiltSource()));
  // The failed load's source goes when the new one takes its place.
  EXPECT_TRUE(Released(item->BuiltSource()));
}

INSTANTIATE_TEST_SUITE_P(AtOnceAndInTheBackground, DeckLoadUncueableSourceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Background") : std::string("AtOnce");
                         });

TEST_F(DeckLoadTest, ReleaseItemDropsTheItemAndLeavesTheState) {
  Ref<TProbeItem> item = NewItem("a.mp3");
  deck_->LoadItem(AsItem(item), false);
  deck_->ReleaseItem();
  EXPECT_FALSE(deck_->GetItem());
  EXPECT_EQ(deck_->GetState(), psLoaded);
  EXPECT_TRUE(deck_->GetSource());
  // Lets messages still on their way from the load arrive before the recorder is cleared, so that
  // they are not counted against the title change.
  DispatchBarrier();
  recorder_.Clear();
  // The deck no longer follows the item.
  item->SetTitle("Changed");
  DispatchBarrier();
  EXPECT_TRUE(DeckNames().empty());
}

TEST_F(DeckLoadTest, FreeingAPlayingDeckSendsItsStop) {
  Play();
  clock_.Advance(9'000);
  Source()->Tick();
  // Read while the deck still exists; afterwards its messages can be picked out only by this ID.
  const TObjectID id = DeckID();
  deck_.reset();
  std::vector<RecordedMessage> stops;
  for (const RecordedMessage& message : recorder_.Messages())
    if (message.sender == id && message.name == kStop) stops.push_back(message);
  ASSERT_EQ(stops.size(), 1u);
  // 9'000 ms of play, as the position at which freeing the deck ended it.
  EXPECT_EQ(stops[0].params.at(3).AsInt64(), Seconds(9));
  EXPECT_EQ(device_->LiveSources(), 0);
}

TEST_F(DeckLoadTest, AnAtOnceLoadOvertakenWhileItBuildsIsDropped) {
  Ref<TProbeItem> first = NewItem("a.mp3", true);
  // Declared after `first`, so it is destroyed before it: the thread has ended by the time the
  // item it refers to goes away.
  OtherThread loader(first->gate, [&] { deck_->LoadItem(AsItem(first), false); });
  ASSERT_TRUE(first->gate->WaitEntered());
  EXPECT_FALSE(first->LockHeldWhileBuilding());

  Ref<TProbeItem> second = NewItem("b.mp3");
  // Does not block, because the held build of the other thread runs without the deck's lock.
  deck_->LoadItem(AsItem(second), false);
  ASSERT_EQ(deck_->GetState(), psLoaded);
  first->gate->Open();
  // After the join the first LoadItem has returned, so its source can be checked without waiting.
  loader.Join();

  EXPECT_EQ(deck_->GetState(), psLoaded);
  EXPECT_TRUE(IsItem(deck_->GetItem(), second));
  EXPECT_TRUE(IsSource(deck_->GetSource(), second->BuiltSource()));
  EXPECT_TRUE(Released(first->BuiltSource()));
}

TEST_F(DeckLoadTest, AnAtOnceLoadOvertakenByALoadAndAnUnloadLeavesTheDeckEmpty) {
  Ref<TProbeItem> first = NewItem("a.mp3", true);
  OtherThread loader(first->gate, [&] { deck_->LoadItem(AsItem(first), false); });
  ASSERT_TRUE(first->gate->WaitEntered());

  deck_->LoadItem(AsItem(NewItem("b.mp3")), false);
  ASSERT_EQ(deck_->GetState(), psLoaded);
  // The deck is back in psEmpty, the very state in which the first load began. A check of the
  // state alone would let the late result in.
  deck_->Unload();
  ASSERT_EQ(deck_->GetState(), psEmpty);
  first->gate->Open();
  loader.Join();

  // The deck moved on while the first build ran: its late result is not attached after the
  // unload that followed it.
  EXPECT_EQ(deck_->GetState(), psEmpty);
  EXPECT_FALSE(deck_->GetItem());
  EXPECT_FALSE(deck_->GetSource());
  EXPECT_TRUE(Released(first->BuiltSource()));
}

}  // namespace
}  // namespace kes::test
