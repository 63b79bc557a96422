/*
 * Drives a deck through loading, playing, fading, pausing, stopping and resetting, and checks its
 * state, the messages it broadcasts and the calls its source receives. A shared fixture scripts
 * two fake devices and a playable item; parameterized suites add tables for transitions, fade
 * lengths, resets, command resolution and clock correction. Time passes only when a test moves the
 * manual clock, so positions and durations are exact. Source events such as a marker or the end
 * reach the deck through the dispatch thread, so a test waits for their effect before it reads the
 * deck. Most tests clear the recorder or the source journal just before the step under test, so
 * that counts cover that step alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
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

namespace kes {

// Readable commands in failure messages.
static void PrintTo(TPlayerCommand command, std::ostream* os) {
  *os << "pc" << StoredName(command);
}

}  // namespace kes

namespace kes::test {
namespace {

// Time corrections are fractions of a day, so 30 s is written as 30 * kSecondInDays.
constexpr double kSecondInDays = 1.0 / 86'400.0;

// The set is passed by value and the result returned, so a caller has to hand the result back to
// SetOptions for it to take effect.
TPlayerControlOptions Without(TPlayerControlOptions set, TPlayerControlOption member) {
  return set.Exclude(member);
}

// Gives a std::string so that the suite name generators can append to it; each generated name has
// to be unique within its suite.
std::string StateName(TPlayerState state) {
  return StoredName(state);
}

/// A device item whose build waits until the test opens it, for a deck held in psLoading. Any
/// thread.
class THeldItem : public TFakeDeviceItem {
  KES_CLASS(THeldItem, TFakeDeviceItem)
 public:
  using TFakeDeviceItem::TFakeDeviceItem;
  // Blocks the loading thread until Open, then builds the source as the base class does. The inner
  // block releases the mutex before the build, so the lock is never held while the base class
  // works.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regions) override {
    {
      std::unique_lock lock(mutex_);
      // The predicate covers both orders: if Open ran first the wait returns at once, and a
      // spurious wakeup goes back to waiting.
      opened_.wait(lock, [&] { return open_; });
    }
    return TFakeDeviceItem::BuildSource(device, regions);
  }
  // Releases a waiting build and lets later ones pass straight through, since open_ never returns
  // to false. A second call changes nothing.
  void Open() {
    {
      // The flag changes under the mutex so that a builder between its check and its sleep cannot
      // miss the notification.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  // Guards open_, which the test thread writes and the building thread reads.
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};
KES_DEFINE_CLASS(THeldItem)

class DeckTransportTest : public DeckStateTestBase {
 protected:
  // Makes the deck here because the base fixture leaves deck_ empty. The deck index 2 and the
  // playlist index 1 differ on purpose of the checks: START carries them in separate parameters,
  // and equal values would hide a swap.
  DeckTransportTest() : DeckStateTestBase(2) {
    deck_ = MakeDeck();
    FakeSourceScript script;
    // 180 s is the length that the end-of-source and rest-of-item expectations count from. Both
    // devices get the same script because the deck may open the file on either one.
    script.duration = Seconds(180);
    device_->SetScript("a.mp3", script);
    pflDevice_->SetScript("a.mp3", script);
    FakeSourceScript bad;
    // A script with a failure text makes the build fail; LoadFailing reaches it by the file name.
    bad.failure = "Cannot open bad.mp3";
    device_->SetScript("bad.mp3", bad);
    item_->SetFilename("a.mp3");
    deck_->SetPlaybackControlIndex(1);
  }
  // Runs before the base destructor resets the deck. A build still waiting in a held item must be
  // released first, because nothing opens it afterwards.
  ~DeckTransportTest() override {
    if (held_) held_->Open();
  }

  Ref<IPlaylistItem> Item() { return Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item_.get())); }
  // Compares interface pointers, so it holds only for the very item of the fixture, not for
  // another one with the same content. Both sides are cast to IPlaylistItem to make the addresses
  // comparable.
  bool IsItem(const Variant& value) {
    return value.AsInterfaceOf<IPlaylistItem>().get() == static_cast<IPlaylistItem*>(item_.get());
  }
  // Loads in the calling thread, so the state can be checked at once. The barrier then lets the
  // dispatch thread finish what was posted, which keeps late messages out of a recorder the test
  // clears next.
  void Load() {
    deck_->LoadItem(Item(), false);
    ASSERT_EQ(deck_->GetState(), psLoaded);
    DispatchBarrier();
  }
  void LoadPlayable() override { Load(); }
  // Loads in the background; a load in the calling thread would block the test inside BuildSource,
  // with no one left to call Open.
  void LoadHeld() override {
    held_ = Make<THeldItem>(data_);
    held_->SetFilename("a.mp3");
    deck_->LoadItem(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(held_.get())), true);
  }
  // Changes the file name of the shared item, so item_ is no longer playable for the rest of the
  // test.
  void LoadFailing() override {
    item_->SetFilename("bad.mp3");
    deck_->LoadItem(Item(), false);
  }

  Ref<TFakeDeviceItem> item_ = Make<TFakeDeviceItem>(data_);
  // Null unless LoadHeld ran; kept so that the destructor can open it.
  Ref<THeldItem> held_;
};

// Follows one play from load to end. The clock moves 40 s, 20 s and 5 s after the start, and the
// recorder is cleared between steps so that each expected list holds the messages of one step.
TEST_F(DeckTransportTest, LoadStartStartNextFadeAndEndSendTheirMessagesInOrder) {
  Load();
  EXPECT_TRUE(NamesAre({kStateChange, kChange, kDeckChange}));
  recorder_.Clear();

  deck_->DoStart();
  Ref<FakeSource> source = Source();
  source->Tick();
  EXPECT_EQ(deck_->GetState(), psPlaying);
  EXPECT_TRUE(NamesAre({kStateChange, kStart, kChange, kDeckChange}));
  // The message is read before the recorder is cleared; its parameters are the player type, the
  // playlist index, the deck index and the item.
  const RecordedMessage start = DeckMessages(kStart).at(0);
  ASSERT_EQ(start.params.size(), 4u);
  EXPECT_EQ(start.params[0].AsInteger(), static_cast<int>(ptOrdinaryPlayer));
  EXPECT_EQ(start.params[1].AsInteger(), 1);
  EXPECT_EQ(start.params[2].AsInteger(), 2);
  EXPECT_TRUE(IsItem(start.params[3]));
  recorder_.Clear();

  Advance(40'000);
  // Passing time alone does not set the flag; the marker event from the source does.
  EXPECT_FALSE(deck_->IsAfterStartNext());
  source->EmitMarker(ptStartNext);
  // The marker is handled on the dispatch thread, so the flag may be read only after the
  // announcement has arrived.
  ASSERT_TRUE(recorder_.WaitFor(kDeckChange, DeckID()));
  EXPECT_TRUE(deck_->IsAfterStartNext());
  EXPECT_TRUE(NamesAre({kChange, kDeckChange}));
  recorder_.Clear();

  Advance(20'000);
  deck_->DoFadeOut(true);
  EXPECT_EQ(deck_->GetState(), psFading);
  // The item has no fade length of its own and 120 s are left, so the deck's default of 5 s
  // applies.
  EXPECT_EQ(source->CallTexts().back(), "FadeOut(" + std::to_string(Seconds(5)) + ")");
  EXPECT_TRUE(NamesAre({kStateChange, kChange, kDeckChange}));
  recorder_.Clear();

  Advance(5'000);  // the fade ends
  ASSERT_TRUE(StateBecomes(psEOF));
  ASSERT_TRUE(recorder_.WaitFor(kDeckChange, DeckID()));
  // STOP goes out before the state change, while at the start the state change precedes START.
  EXPECT_TRUE(NamesAre({kStop, kStateChange, kChange, kDeckChange}));
  const RecordedMessage stop = DeckMessages(kStop).at(0);
  ASSERT_EQ(stop.params.size(), 5u);
  EXPECT_EQ(stop.params[2].AsInteger(), 2);
  EXPECT_EQ(stop.params[3].VarType(), Variant::Type::Int64);
  // 40 s + 20 s + 5 s: the fade counts as played time.
  EXPECT_EQ(stop.params[3].AsInt64(), Seconds(65));
  EXPECT_TRUE(IsItem(stop.params[4]));
  // The deck goes from psFading straight to psEOF, with no psStopped between them.
  EXPECT_EQ(StateChanges(), (std::vector<std::pair<TPlayerState, TPlayerState>>{{psFading, psEOF}}));

  // Stopping the ended deck sends no second STOP.
  recorder_.Clear();
  // The play was already closed by the STOP sent at its end, so only the state changes here.
  deck_->DoStop();
  EXPECT_EQ(deck_->GetState(), psStopped);
  EXPECT_EQ(DeckMessages(kStop).size(), 0u);
}

// The 180 s are the whole scripted length, so the source reaches its end by the clock alone and
// the one STOP reports the full duration. The looping side is covered by the next test.
TEST_F(DeckTransportTest, TheEndOfTheSourceEndsThePlayUnlessItLoops) {
  Play();
  Advance(180'000);
  ASSERT_TRUE(StateBecomes(psEOF));
  ASSERT_TRUE(recorder_.WaitFor(kStop, DeckID()));
  EXPECT_EQ(StopDurations(), (std::vector<TTimeValue>{Seconds(180)}));
}

// At the end of the source a looping deck rewinds to the cue-in at 4 s and starts again, staying
// psPlaying and sending no STOP.
TEST_F(DeckTransportTest, ALoopingDeckPlaysOnFromTheCueStartAtTheEndOfItsSource) {
  item_->SetCuePosition(ptCueIn, Seconds(4));
  deck_->SetOptions(Union(deck_->GetOptions(), {poLoopAudio}));
  Play();
  Ref<FakeSource> source = Source();
  // Drops the calls of the first start, so that the SetPosition and Start found below belong to
  // the loop.
  source->ClearJournal();
  source->EmitEOF();
  ASSERT_TRUE(WaitUntil([&] { return source->GetIsPlaying(); }));
  DispatchBarrier();
  const std::vector<std::string> calls = source->CallTexts();
  const auto moved = std::find(calls.begin(), calls.end(), "SetPosition(" + std::to_string(Seconds(4)) + ")");
  ASSERT_NE(moved, calls.end());
  // The search begins at the SetPosition entry, so it succeeds only if Start comes after the
  // rewind.
  EXPECT_NE(std::find(moved, calls.end(), "Start"), calls.end());
  EXPECT_EQ(deck_->GetState(), psPlaying);
  EXPECT_EQ(DeckMessages(kStop).size(), 0u);
}

// Each stretch between a start and a pause or stop is a play of its own. The first runs from 0 to
// 30 s; the second starts at 30 s and ends at 50 s, so it reports 20 s and not 50 s.
TEST_F(DeckTransportTest, PauseAndResumeMeasureEachPlayFromItsOwnStart) {
  Play();
  Advance(30'000);
  deck_->DoPause();
  EXPECT_EQ(deck_->GetState(), psPaused);
  EXPECT_FALSE(Source()->GetIsPlaying());
  EXPECT_EQ(StopDurations(), (std::vector<TTimeValue>{Seconds(30)}));

  Advance(100'000);  // paused: the position stays
  deck_->DoStart();
  EXPECT_EQ(deck_->GetState(), psPlaying);
  EXPECT_EQ(deck_->GetPlaybackStartPos(), Seconds(30));
  // Lets the resumed source report its position before the clock moves on, as Play does after a
  // first start.
  Source()->Tick();
  Advance(20'000);
  EXPECT_EQ(deck_->GetPlaybackDuration(), Seconds(20));
  deck_->DoStop();
  EXPECT_EQ(deck_->GetState(), psStopped);
  // One call in total: the pause did not go through the source's Stop.
  EXPECT_EQ(Source()->CallCount("Stop"), 1u);

  EXPECT_EQ(DeckMessages(kStart).size(), 2u);
  EXPECT_EQ(StopDurations(), (std::vector<TTimeValue>{Seconds(30), Seconds(20)}));
  // STOP precedes its state change but START follows its own, so two state changes meet in the
  // middle: the one into psPaused and the one back into psPlaying.
  EXPECT_TRUE(recorder_.ExpectSequence(
      {kStart, kStop, kStateChange, kStateChange, kStart, kStop, kStateChange}, DeckID()));
}

// Pausing has already sent the STOP of this play, so a later stop changes the state only.
TEST_F(DeckTransportTest, StoppingAPausedDeckSendsNoSecondStop) {
  Play();
  Advance(10'000);
  deck_->DoPause();
  recorder_.Clear();
  deck_->DoStop();
  EXPECT_EQ(deck_->GetState(), psStopped);
  EXPECT_EQ(DeckMessages(kStop).size(), 0u);
  EXPECT_EQ(StateChanges(), (std::vector<std::pair<TPlayerState, TPlayerState>>{{psPaused, psStopped}}));
  EXPECT_EQ(Source()->CallCount("Stop"), 0u);  // it was not playing
}

// Checks what DoStart does and in which order: the deck's volume is set before Start, so the first
// sound already has it. The load has already placed the source at the cue-in, so no SetPosition
// follows.
TEST_F(DeckTransportTest, DoStartSetsThePlayUp) {
  item_->SetCuePosition(ptCueIn, Seconds(3));
  deck_->SetVolume(-4.0f);
  Load();
  Ref<FakeSource> source = Source();
  source->ClearJournal();
  // Set after the load, so the start times below can only match if they are taken in DoStart.
  clock_.SetNow(EncodeDateTime(2026, 12, 21, 14, 30, 0));
  deck_->DoStart();
  const std::vector<std::string> calls = source->CallTexts();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "SetVolume(-4)");
  EXPECT_EQ(calls[1], "Start");
  EXPECT_EQ(source->CallCount("SetPosition"), 0u);
  EXPECT_EQ(deck_->GetPlaybackStartPos(), Seconds(3));
  EXPECT_EQ(deck_->GetPlaybackStartTime(), instance_->FakeNow());
  EXPECT_EQ(item_->GetStartTime(sttReal), instance_->FakeNow());
  // The clock has not moved since the start.
  EXPECT_EQ(deck_->GetPlaybackDuration(), 0);
}

// While loaded, the hook mode follows the option; DoStart fixes it for the play. The option is
// switched on after the load and off after the start, and the play still counts from the hook-in
// at 20 s.
TEST_F(DeckTransportTest, TheHookModeOfAPlayIsTakenAtItsStart) {
  item_->SetCuePosition(ptHookIn, Seconds(20));
  Load();
  deck_->SetOptions(Union(deck_->GetOptions(), {poHookMode}));
  EXPECT_TRUE(deck_->GetHookMode());  // psLoaded: the option
  deck_->DoStart();
  deck_->SetOptions(Without(deck_->GetOptions(), poHookMode));
  EXPECT_TRUE(deck_->GetHookMode());  // playing: the choice of this play
  EXPECT_EQ(deck_->GetPlaybackStartPos(), Seconds(20));
}

// The expected state also decides the other checks: psPlaying means a running source and one
// START, anything else means neither.
struct PFLStartCase {
  const char* name;
  bool independent;
  TPlayerState expected;
};

class DeckTransportPFLStartTest : public DeckTransportTest,
                                  public ::testing::WithParamInterface<PFLStartCase> {};

// With PFL on, DoStart is refused and the deck stays psLoaded unless poIndependentPFL is set.
TEST_P(DeckTransportPFLStartTest, DoStartWhilePFLIsOnNeedsIndependentPFL) {
  if (GetParam().independent) deck_->SetOptions(Union(deck_->GetOptions(), {poIndependentPFL}));
  Load();
  deck_->SwitchPFL(true);
  ASSERT_TRUE(deck_->GetPFL());
  deck_->DoStart();
  EXPECT_EQ(deck_->GetState(), GetParam().expected);
  EXPECT_EQ(Source()->GetIsPlaying(), GetParam().expected == psPlaying);
  EXPECT_EQ(DeckMessages(kStart).size(), GetParam().expected == psPlaying ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeckTransportPFLStartTest,
                         ::testing::Values(PFLStartCase{"Dependent", false, psLoaded},
                                           PFLStartCase{"Independent", true, psPlaying}),
                         [](const ::testing::TestParamInfo<PFLStartCase>& p) {
                           return std::string(p.param.name);
                         });

// The values index the table in OperationName, so a new operation needs its name at the same place
// there.
enum class Operation { Start, Stop, Pause, Reset, FadeOut };

const char* OperationName(Operation operation) {
  static const char* const names[] = {"Start", "Stop", "Pause", "Reset", "FadeOut"};
  // Valid only while the names follow the order of the enum, from Start at 0 to FadeOut at 4.
  return names[static_cast<int>(operation)];
}

// One operation applied in one state, with the resulting state and the number of START and STOP
// messages that the operation itself sends.
struct TransitionCase {
  TPlayerState from;
  Operation operation;
  TPlayerState to;
  std::size_t starts;
  std::size_t stops;
};

// Builds the full table of nine states and five operations, 45 cases. An operation that does not
// apply in a state keeps `to` equal to `from` with both counts at 0.
std::vector<TransitionCase> TransitionCases() {
  const TPlayerState states[] = {psEmpty, psLoading, psLoaded, psPlaying, psFading,
                                 psEOF,   psError,   psPaused, psStopped};
  std::vector<TransitionCase> cases;
  for (TPlayerState s : states) {
    // The two states with a play in progress; only leaving one of these sends a STOP.
    const bool sounding = s == psPlaying || s == psFading;
    // Starts from psLoaded and psPaused only. A stopped or ended deck needs a reset to psLoaded
    // before it can play again.
    cases.push_back({s, Operation::Start, s == psLoaded || s == psPaused ? psPlaying : s,
                     s == psLoaded || s == psPaused ? 1u : 0u, 0u});
    // From psEOF and psPaused the deck still moves to psStopped, but without a STOP, since the
    // play has already reported its own.
    cases.push_back({s, Operation::Stop, sounding || s == psEOF || s == psPaused ? psStopped : s, 0u,
                     sounding ? 1u : 0u});
    cases.push_back({s, Operation::Pause, sounding ? psPaused : s, 0u, sounding ? 1u : 0u});
    // Rewinds only a play that is over or paused; a sounding deck ignores the reset.
    cases.push_back(
        {s, Operation::Reset, s == psEOF || s == psPaused || s == psStopped ? psLoaded : s, 0u, 0u});
    // A deck already fading stays as it is, so a second fade neither restarts nor shortens the
    // first.
    cases.push_back({s, Operation::FadeOut, s == psPlaying ? psFading : s, 0u, 0u});
  }
  return cases;
}

class DeckTransportTransitionTest : public DeckTransportTest,
                                    public ::testing::WithParamInterface<TransitionCase> {};

// Brings the deck into the state by its own operations, applies one more and compares state,
// counts and announcements with the table.
TEST_P(DeckTransportTransitionTest, EachOperationActsOnlyInItsStates) {
  const TransitionCase& c = GetParam();
  Bring(c.from);
  // Drops what Bring sent, which for psPaused already includes a START and a STOP.
  recorder_.Clear();
  switch (c.operation) {
    case Operation::Start:
      deck_->DoStart();
      break;
    case Operation::Stop:
      deck_->DoStop();
      break;
    case Operation::Pause:
      deck_->DoPause();
      break;
    case Operation::Reset:
      deck_->DoReset();
      break;
    case Operation::FadeOut:
      deck_->DoFadeOut(true);
      break;
  }
  EXPECT_EQ(deck_->GetState(), c.to);
  EXPECT_EQ(DeckMessages(kStart).size(), c.starts);
  EXPECT_EQ(DeckMessages(kStop).size(), c.stops);
  using Changes = std::vector<std::pair<TPlayerState, TPlayerState>>;
  const Changes expected = c.from == c.to ? Changes{} : Changes{{c.from, c.to}};
  EXPECT_EQ(StateChanges(), expected);
  // An operation without effect must be silent altogether, without even a CHANGE.
  if (c.from == c.to) {
    EXPECT_TRUE(DeckNames().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStateAndOperation, DeckTransportTransitionTest,
                         ::testing::ValuesIn(TransitionCases()),
                         [](const ::testing::TestParamInfo<TransitionCase>& p) {
                           return StateName(p.param.from) + OperationName(p.param.operation);
                         });

// The hook mode is switched on after the play has ended, so the expected position shows which
// option value the reset goes by.
struct ResetCase {
  const char* name;
  TPlayerState from;
  bool hookMode;
  TTimeValue expected;
};

class DeckTransportResetTest : public DeckTransportTest, public ::testing::WithParamInterface<ResetCase> {};

// The play starts at the cue-in of 5 s and runs 30 s, so the source stands at 35 s before the
// reset, away from both 5 s and 20 s. The marker is sent first so that clearing IsAfterStartNext
// can be seen.
TEST_P(DeckTransportResetTest, ResetRewindsToTheCueStart) {
  const ResetCase& c = GetParam();
  item_->SetCuePosition(ptCueIn, Seconds(5));
  item_->SetCuePosition(ptHookIn, Seconds(20));
  Play();
  Source()->EmitMarker(ptStartNext);
  ASSERT_TRUE(WaitUntil([&] { return deck_->IsAfterStartNext(); }));
  Advance(30'000);
  if (c.from == psPaused) deck_->DoPause();
  if (c.from == psStopped) deck_->DoStop();
  if (c.from == psEOF) {
    // The end is emitted by hand at 35 s, which keeps the position the same for all cases.
    Source()->EmitEOF();
    ASSERT_TRUE(StateBecomes(psEOF));
  }
  ASSERT_EQ(deck_->GetState(), c.from);
  ASSERT_EQ(Source()->GetPosition(), Seconds(35));
  // The play used the cue-in, yet the reset goes to the hook-in at 20 s: it follows the option as
  // it is now, not the choice made at the start.
  if (c.hookMode) deck_->SetOptions(Union(deck_->GetOptions(), {poHookMode}));
  deck_->DoReset();
  EXPECT_EQ(deck_->GetState(), psLoaded);
  EXPECT_EQ(Source()->GetPosition(), c.expected);
  EXPECT_FALSE(deck_->IsAfterStartNext());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeckTransportResetTest,
                         ::testing::Values(ResetCase{"EOFToCueIn", psEOF, false, Seconds(5)},
                                           ResetCase{"PausedToCueIn", psPaused, false, Seconds(5)},
                                           ResetCase{"StoppedToCueIn", psStopped, false, Seconds(5)},
                                           ResetCase{"StoppedToHookIn", psStopped, true, Seconds(20)}),
                         [](const ::testing::TestParamInfo<ResetCase>& p) {
                           return std::string(p.param.name);
                         });

// An itemFade of 0 leaves the length to the deck's default of 5 s. The cueOut matters only with
// fadeToCueOut set, for a fade that is neither manual nor on a looping deck.
struct FadeCase {
  const char* name;
  TTimeValue itemFade;
  TTimeValue position;
  bool loop;
  bool manual;
  bool fadeToCueOut;
  TTimeValue cueOut;
  TTimeValue expected;
};

class DeckTransportFadeTest : public DeckTransportTest, public ::testing::WithParamInterface<FadeCase> {};

// The options are set before the play and the source is then moved directly, so the fade begins at
// the exact position of the case.
TEST_P(DeckTransportFadeTest, TheFadeLength) {
  const FadeCase& c = GetParam();
  item_->SetFadeDuration(c.itemFade);
  item_->SetCuePosition(ptCueOut, c.cueOut);
  if (c.loop) deck_->SetOptions(Union(deck_->GetOptions(), {poLoopAudio}));
  if (c.fadeToCueOut) instance_->SetOptions(TGlobalOptions{goFadeOutToCueOut});
  Play();
  Source()->SetPosition(c.position);
  deck_->DoFadeOut(c.manual);
  EXPECT_EQ(deck_->GetState(), psFading);
  EXPECT_EQ(Source()->CallTexts().back(), "FadeOut(" + std::to_string(c.expected) + ")");
}

// A fade is cut to the rest of the 180 s item: at 178 s only 2 s remain, and an item length of 8 s
// at 175 s becomes 5 s. An automatic fade with the option runs to the cue-out at 100 s, which may
// lengthen it (10 s from 90 s) or shorten it (2 s from 98 s); past the cue-out the normal length
// returns. A looping deck has no rest to respect and keeps the full length.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeckTransportFadeTest,
    ::testing::Values(
        FadeCase{"DefaultLength", 0, Seconds(10), false, true, false, 0, Seconds(5)},
        FadeCase{"ItemLength", Seconds(8), Seconds(10), false, true, false, 0, Seconds(8)},
        FadeCase{"RestOfTheItemOnly", 0, Seconds(178), false, true, false, 0, Seconds(2)},
        FadeCase{"ItemLengthCutToTheRest", Seconds(8), Seconds(175), false, true, false, 0, Seconds(5)},
        FadeCase{"LoopingUsesTheFullLength", 0, Seconds(178), true, true, false, 0, Seconds(5)},
        FadeCase{"AutomaticToTheCueOut", 0, Seconds(90), false, false, true, Seconds(100), Seconds(10)},
        FadeCase{"AutomaticShortToTheCueOut", Seconds(8), Seconds(98), false, false, true, Seconds(100),
                 Seconds(2)},
        FadeCase{"AutomaticAfterTheCueOut", 0, Seconds(110), false, false, true, Seconds(100), Seconds(5)},
        FadeCase{"ManualIgnoresTheCueOut", 0, Seconds(90), false, true, true, Seconds(100), Seconds(5)},
        FadeCase{"AutomaticWithoutTheOption", 0, Seconds(90), false, false, false, Seconds(100), Seconds(5)},
        FadeCase{"AutomaticLoopingIgnoresTheCueOut", 0, Seconds(90), true, false, true, Seconds(100),
                 Seconds(5)}),
    [](const ::testing::TestParamInfo<FadeCase>& p) { return std::string(p.param.name); });

// Unlike the other interface commands, FadeOut acts on the deck directly and does not pass through
// the handler. From 90 s an automatic fade would last 10 s to the cue-out, so the 5 s show that it
// counts as manual.
TEST_F(DeckTransportTest, FadeOutOfTheInterfaceFadesAtOnceWithoutTheOwner) {
  std::vector<TPlayerCommand> commands;
  deck_->SetOnCommand([&](TPlayerControl&, TPlayerCommand command) { commands.push_back(command); });
  item_->SetCuePosition(ptCueOut, Seconds(100));
  instance_->SetOptions(TGlobalOptions{goFadeOutToCueOut});
  Play();
  Source()->SetPosition(Seconds(90));
  static_cast<IPlayerControl&>(*deck_).FadeOut();
  EXPECT_EQ(deck_->GetState(), psFading);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(Source()->CallTexts().back(), "FadeOut(" + std::to_string(Seconds(5)) + ")");  // manual
}

// Position and duration are 0 without a source, both before the first load and after an unload in
// the middle of a play.
TEST_F(DeckTransportTest, AnEmptyDeckHasPlayedNothing) {
  EXPECT_EQ(deck_->GetPlaybackDuration(), 0);
  EXPECT_EQ(deck_->GetPosition(), 0);
  EXPECT_FALSE(deck_->GetSource());
  Play();
  Advance(7'000);
  EXPECT_EQ(deck_->GetPlaybackDuration(), Seconds(7));
  deck_->Unload();
  EXPECT_EQ(deck_->GetPlaybackDuration(), 0);
  EXPECT_EQ(deck_->GetPosition(), 0);
}

// The command that each toggle has to turn into while the deck is in the given state.
struct ResolutionCase {
  TPlayerState state;
  TPlayerCommand startPause;
  TPlayerCommand pauseStop;
  TPlayerCommand startPauseStop;
  TPlayerCommand startStop;
  TPlayerCommand startFadeOut;
};

class DeckTransportCommandTest : public DeckTransportTest,
                                 public ::testing::WithParamInterface<ResolutionCase> {};

// Checks that the handler receives the resolved toggles in order, gets plain commands as they are,
// and is called with the deck's mutex held by the calling thread.
TEST_P(DeckTransportCommandTest, TogglesResolveByTheStateAndOtherCommandsPassUnchanged) {
  const ResolutionCase& c = GetParam();
  Bring(c.state);
  std::vector<TPlayerCommand> commands;
  std::vector<bool> locked;
  // Installed after Bring, so only the commands sent below are recorded. The lock state is
  // collected here and checked after all commands have run.
  deck_->SetOnCommand([&](TPlayerControl& sender, TPlayerCommand command) {
    EXPECT_EQ(&sender, deck_.get());
    commands.push_back(command);
    locked.push_back(sender.CurrentMutex()->HeldByCurrentThread());
  });
  for (TPlayerCommand command : {pcStartPause, pcPauseStop, pcStartPauseStop, pcStartStop, pcStartFadeOut})
    deck_->ExecutePlayerCommand(command);
  EXPECT_EQ(commands, (std::vector<TPlayerCommand>{c.startPause, c.pauseStop, c.startPauseStop, c.startStop,
                                                   c.startFadeOut}));

  commands.clear();
  const std::vector<TPlayerCommand> plain = {pcNone,   pcStart, pcPause, pcStop, pcFadeOut, pcPFLOn,
                                             pcPFLOff, pcReset, pcClose, pcNext, pcPrevious};
  for (TPlayerCommand command : plain)
    deck_->ExecutePlayerCommand(command);
  EXPECT_EQ(commands, plain);
  // PFL is off in this test, so the toggle resolves to switching it on.
  deck_->ExecutePlayerCommand(pcPFLOnOff);
  EXPECT_EQ(commands.back(), pcPFLOn);
  for (bool held : locked)
    EXPECT_TRUE(held);
  EXPECT_EQ(deck_->GetState(), c.state);  // the handler decides; this one does nothing
}

// Resolution does not ask whether the command will have an effect: at psEOF the start/pause toggle
// gives pcPause, although DoPause leaves an ended deck alone. The start/pause/stop toggle gives
// pcStart for an empty, loaded or paused deck, pcPause while playing and pcStop otherwise.
INSTANTIATE_TEST_SUITE_P(
    EveryState, DeckTransportCommandTest,
    ::testing::Values(ResolutionCase{psEmpty, pcStart, pcStop, pcStart, pcStart, pcStart},
                      ResolutionCase{psLoading, pcStart, pcStop, pcStop, pcStart, pcStart},
                      ResolutionCase{psLoaded, pcStart, pcStop, pcStart, pcStart, pcStart},
                      ResolutionCase{psPlaying, pcPause, pcPause, pcPause, pcStop, pcFadeOut},
                      ResolutionCase{psFading, pcStart, pcStop, pcStop, pcStart, pcStart},
                      ResolutionCase{psEOF, pcPause, pcStop, pcStop, pcStop, pcFadeOut},
                      ResolutionCase{psError, pcStart, pcStop, pcStop, pcStop, pcFadeOut},
                      ResolutionCase{psPaused, pcStart, pcStop, pcStart, pcStop, pcFadeOut},
                      ResolutionCase{psStopped, pcStart, pcStop, pcStop, pcStart, pcStart}),
    [](const ::testing::TestParamInfo<ResolutionCase>& p) { return StateName(p.param.state); });

// SwitchPFL changes the flag itself, while SetPFL only sends a command. The handler here does not
// act on it, so PFL stays on and both the toggle and SetPFL(false) give pcPFLOff.
TEST_F(DeckTransportTest, PFLOnOffResolvesByThePFLFlag) {
  Load();
  std::vector<TPlayerCommand> commands;
  deck_->SetOnCommand([&](TPlayerControl&, TPlayerCommand command) { commands.push_back(command); });
  deck_->SwitchPFL(true);
  ASSERT_TRUE(deck_->GetPFL());
  deck_->ExecutePlayerCommand(pcPFLOnOff);
  deck_->SetPFL(true);  // already on: nothing
  deck_->SetPFL(false);
  EXPECT_EQ(commands, (std::vector<TPlayerCommand>{pcPFLOff, pcPFLOff}));
}

// The interface methods only pass commands to the handler; since this one just records them, the
// deck stays psLoaded. SetPFL compares with the current flag first, so six commands arrive from
// seven calls.
TEST_F(DeckTransportTest, TheInterfaceCommandsGoToTheOwner) {
  Load();
  std::vector<TPlayerCommand> commands;
  deck_->SetOnCommand([&](TPlayerControl&, TPlayerCommand command) { commands.push_back(command); });
  IPlayerControl& control = *deck_;
  control.Start();
  control.Pause();
  control.Stop();
  control.Reset();
  control.Close();
  control.SetPFL(false);  // already off: nothing
  control.SetPFL(true);
  EXPECT_EQ(commands, (std::vector<TPlayerCommand>{pcStart, pcPause, pcStop, pcReset, pcClose, pcPFLOn}));
  EXPECT_EQ(deck_->GetState(), psLoaded);
}

// With no handler set, commands are dropped: the deck does not carry them out itself, so state,
// item, source and messages stay untouched.
TEST_F(DeckTransportTest, WithoutAnOwnerHandlerCommandsDoNothing) {
  Load();
  recorder_.Clear();
  for (TPlayerCommand command : {pcStart, pcStartPause, pcStop, pcPFLOn, pcClose})
    deck_->ExecutePlayerCommand(command);
  IPlayerControl& control = *deck_;
  control.Start();
  control.Close();
  EXPECT_EQ(deck_->GetState(), psLoaded);
  EXPECT_FALSE(deck_->GetPFL());
  EXPECT_TRUE(deck_->GetItem());
  EXPECT_EQ(Source()->CallCount("Start"), 0u);
  EXPECT_TRUE(DeckNames().empty());
}

// During a fade the deck stores the new volume but leaves the source alone, so the fade is not
// disturbed: the deck reads -9 while the source stays at -2.
TEST_F(DeckTransportTest, SetVolumeReachesTheSourceExceptDuringAFade) {
  Load();
  Ref<FakeSource> source = Source();
  recorder_.Clear();
  deck_->SetVolume(-6.0f);
  EXPECT_EQ(deck_->GetVolume(), -6.0f);
  EXPECT_EQ(source->GetVolume(), -6.0f);
  EXPECT_TRUE(NamesAre({kChange, kDeckChange}));

  recorder_.Clear();
  source->ClearJournal();
  deck_->SetVolume(-6.0f);  // the same value: nothing
  EXPECT_TRUE(DeckNames().empty());
  EXPECT_EQ(source->CallCount("SetVolume"), 0u);

  deck_->DoStart();
  deck_->SetVolume(-2.0f);
  EXPECT_EQ(source->GetVolume(), -2.0f);

  deck_->DoFadeOut(true);
  // The journal is cleared once the fade runs, so the count below covers only the change made
  // during it.
  source->ClearJournal();
  deck_->SetVolume(-9.0f);
  EXPECT_EQ(deck_->GetVolume(), -9.0f);
  EXPECT_EQ(source->CallCount("SetVolume"), 0u);
  EXPECT_EQ(source->GetVolume(), -2.0f);
}

// The volume belongs to the deck and not to a source, so it can be set before anything is loaded
// and is applied in the next play.
TEST_F(DeckTransportTest, SetVolumeOfAnEmptyDeckIsKeptForTheNextPlay) {
  deck_->SetVolume(-3.0f);
  EXPECT_EQ(deck_->GetVolume(), -3.0f);
  Play();
  EXPECT_EQ(Source()->GetVolume(), -3.0f);
}

// While loaded, switching the hook mode moves the source between the cue-in at 5 s and the hook-in
// at 20 s. Once playing it must not jump: 10 s after the start it stands at 5 + 10 = 15 s.
TEST_F(DeckTransportTest, SetOptionsMovesALoadedSourceWhenTheHookModeChanges) {
  item_->SetCuePosition(ptCueIn, Seconds(5));
  item_->SetCuePosition(ptHookIn, Seconds(20));
  Load();
  Ref<FakeSource> source = Source();
  EXPECT_EQ(source->GetPosition(), Seconds(5));

  deck_->SetOptions(Union(deck_->GetOptions(), {poHookMode}));
  EXPECT_EQ(source->GetPosition(), Seconds(20));
  deck_->SetOptions(Without(deck_->GetOptions(), poHookMode));
  EXPECT_EQ(source->GetPosition(), Seconds(5));

  source->ClearJournal();
  deck_->SetOptions(Union(deck_->GetOptions(), {poAutoFadeOut}));  // another option: no move
  EXPECT_EQ(source->CallCount("SetPosition"), 0u);

  deck_->DoStart();
  Advance(10'000);
  source->ClearJournal();
  deck_->SetOptions(Union(deck_->GetOptions(), {poHookMode}));  // playing: no move
  EXPECT_EQ(source->CallCount("SetPosition"), 0u);
  EXPECT_EQ(source->GetPosition(), Seconds(15));
}

// Ties poLogging of the deck to asoLogging of its source, both for a source already loaded and for
// one loaded later. The other source option has to survive the switching.
TEST_F(DeckTransportTest, SetOptionsTogglesTheSourceLogging) {
  Load();
  Ref<FakeSource> source = Source();
  ASSERT_EQ(source->GetOptions(), (TAudioSourceOptions{asoLogging, asoWorkActionLists}));
  recorder_.Clear();

  deck_->SetOptions(Without(deck_->GetOptions(), poLogging));
  EXPECT_FALSE(deck_->GetOptions().Contains(poLogging));
  EXPECT_EQ(source->GetOptions(), (TAudioSourceOptions{asoWorkActionLists}));
  EXPECT_TRUE(NamesAre({kChange, kDeckChange}));

  source->ClearJournal();
  deck_->SetOptions(Union(deck_->GetOptions(), {poAutoLoadSingle}));  // logging unchanged
  EXPECT_EQ(source->CallCount("SetOptions"), 0u);

  deck_->SetOptions(Union(deck_->GetOptions(), {poLogging}));
  EXPECT_EQ(source->GetOptions(), (TAudioSourceOptions{asoLogging, asoWorkActionLists}));

  // A source loaded without poLogging does not log.
  deck_->Unload();
  deck_->SetOptions(Without(deck_->GetOptions(), poLogging));
  Load();
  EXPECT_EQ(Source()->GetOptions(), (TAudioSourceOptions{asoWorkActionLists}));
}

// A clock reading, a fixed start and the correction that the start should leave behind. With
// adjust false the item lacks pioAdjustTime and the correction has to stay at `before`.
struct AdjustTimeCase {
  const char* name;
  TDateTime now;
  TDateTime fixedStart;
  /// The correction before the start, days.
  double before;
  bool adjust;
  /// The correction after the start, days.
  double expected;
};

class DeckTransportAdjustTimeTest : public DeckTransportTest,
                                    public ::testing::WithParamInterface<AdjustTimeCase> {};

// The correction is the fixed time of day minus the clock's, brought into the range above -0.5 and
// up to 0.5 day. At 00:00:01 with a fixed start of 23:59:59 the plain difference is +86398 s;
// taking off a day of 86400 s leaves -2 s.
TEST_P(DeckTransportAdjustTimeTest, AFixedStartCorrectsTheClockByLessThanHalfADay) {
  const AdjustTimeCase& c = GetParam();
  clock_.SetNow(c.now);
  instance_->SetTimeCorrection(TDateTime(c.before));
  item_->SetStartTime(sttFixed, c.fixedStart);
  if (c.adjust) item_->SetOptions(TPlaylistItemOptions{pioAdjustTime});
  Load();
  deck_->DoStart();
  ASSERT_EQ(deck_->GetState(), psPlaying);
  const double correction = instance_->GetTimeCorrection().Value;
  // The tolerance is one millisecond, because times held as fractions of a day in a double carry
  // rounding errors.
  EXPECT_NEAR(correction, c.expected, 1e-3 * kSecondInDays)
      << "correction " << correction / kSecondInDays << " s, expected " << c.expected / kSecondInDays << " s";
  // The bounds are uneven: exactly half a day counts as ahead, so 0.5 is allowed and -0.5 is not.
  EXPECT_GT(correction, -0.5);
  EXPECT_LE(correction, 0.5);
  // The manual clock stands still, so the time stamped during the start can be compared exactly
  // with one read afterwards.
  EXPECT_EQ(deck_->GetPlaybackStartTime(), instance_->FakeNow());
  EXPECT_EQ(item_->GetStartTime(sttReal), instance_->FakeNow());
}

// A time on the common test day; another day is passed only to show that the date of a fixed start
// is ignored.
TDateTime At(int hour, int minute, int second, int day = 21) {
  return EncodeDateTime(2026, 12, day, hour, minute, second);
}

// 06:00 against 18:00 gives +0.5 and stays, while 18:00 against 06:00 gives -0.5 and becomes +0.5.
// An earlier correction of 300 s is replaced rather than added to: the result is 30 s, neither 330
// s nor -270 s. Without the option or without a fixed start the earlier 7 s remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeckTransportAdjustTimeTest,
    ::testing::Values(AdjustTimeCase{"AheadWithinTheHour", At(10, 0, 0), At(10, 0, 30), 0, true,
                                     30 * kSecondInDays},
                      AdjustTimeCase{"Behind", At(10, 0, 0), At(9, 59, 0), 0, true, -60 * kSecondInDays},
                      AdjustTimeCase{"FixedBeforeMidnightSeenAfter", At(0, 0, 1), At(23, 59, 59), 0, true,
                                     -2 * kSecondInDays},
                      AdjustTimeCase{"FixedAfterMidnightSeenBefore", At(23, 59, 59), At(0, 0, 1), 0, true,
                                     2 * kSecondInDays},
                      AdjustTimeCase{"HalfADayAheadStays", At(6, 0, 0), At(18, 0, 0), 0, true, 0.5},
                      AdjustTimeCase{"HalfADayBehindBecomesAhead", At(18, 0, 0), At(6, 0, 0), 0, true, 0.5},
                      AdjustTimeCase{"OnlyTheTimeOfDayOfTheFixedStartCounts", At(10, 0, 0), At(10, 0, 30, 19),
                                     0, true, 30 * kSecondInDays},
                      AdjustTimeCase{"AnEarlierCorrectionIsReplaced", At(10, 0, 0), At(10, 0, 30),
                                     300 * kSecondInDays, true, 30 * kSecondInDays},
                      AdjustTimeCase{"WithoutTheOptionNothingChanges", At(10, 0, 0), At(10, 0, 30),
                                     7 * kSecondInDays, false, 7 * kSecondInDays},
                      AdjustTimeCase{"WithoutAFixedStartNothingChanges", At(10, 0, 0), kNoDateTime,
                                     7 * kSecondInDays, true, 7 * kSecondInDays}),
    [](const ::testing::TestParamInfo<AdjustTimeCase>& p) { return std::string(p.param.name); });

// Without a handler CanOpen leaves the caller's answer as it was, whether true or false. With
// handlers set, both calls go to the owner, and Open alone loads nothing: the deck is still
// psEmpty at the end.
TEST_F(DeckTransportTest, OpenAndCanOpenAskTheOwnerWhenItListens) {
  bool accept = true;
  deck_->CanOpen(Item(), accept);
  EXPECT_TRUE(accept);
  accept = false;
  deck_->CanOpen(Item(), accept);
  EXPECT_FALSE(accept);
  deck_->Open(Item());  // nobody listens: nothing

  std::vector<std::string> calls;
  deck_->SetOnCanOpen([&](TPlayerControl& sender, const Ref<IPlaylistItem>& item, bool& ok) {
    EXPECT_EQ(&sender, deck_.get());
    EXPECT_EQ(item, Item());
    calls.push_back(ok ? "CanOpen(true)" : "CanOpen(false)");
    // Reverses the answer, so the caller can tell that the handler's value came back through the
    // reference.
    ok = !ok;
  });
  deck_->SetOnOpen([&](TPlayerControl&, const Ref<IPlaylistItem>& item) {
    EXPECT_EQ(item, Item());
    calls.push_back("Open");
  });
  accept = true;
  deck_->CanOpen(Item(), accept);
  EXPECT_FALSE(accept);
  deck_->Open(Item());
  EXPECT_EQ(calls, (std::vector<std::string>{"CanOpen(true)", "Open"}));
  EXPECT_EQ(deck_->GetState(), psEmpty);
}

// Runs each setter twice with the same value: the first call announces one change, the second must
// be silent.
TEST_F(DeckTransportTest, PlainSettersAnnounceOnlyARealChange) {
  // Each value has to differ from the default of a new deck, or the first call would already be
  // silent; the fade length is 3 s because the default is 5 s.
  const std::vector<std::pair<const char*, std::function<void()>>> setters = {
      {"Caption", [&] { deck_->SetCaption("Deck A"); }},
      {"Color", [&] { deck_->SetColor(0x00FF00); }},
      {"IsNext", [&] { deck_->SetIsNext(true); }},
      {"AutoFadeOut", [&] { deck_->SetAutoFadeOut(true); }},
      {"EOFWarning", [&] { deck_->SetEOFWarning(Seconds(15)); }},
      {"EndMonDuration", [&] { deck_->SetEndMonDuration(Seconds(7)); }},
      {"DefaultFadeDuration", [&] { deck_->SetDefaultFadeDuration(Seconds(3)); }},
  };
  for (const auto& [name, set] : setters) {
    SCOPED_TRACE(name);
    recorder_.Clear();
    set();
    // Read without a barrier, so the announcement has to be recorded by the time the setter
    // returns.
    EXPECT_EQ(DeckNames(), (std::vector<std::string>{kChange, kDeckChange}));
    recorder_.Clear();
    set();
    EXPECT_TRUE(DeckNames().empty());
  }
  EXPECT_EQ(deck_->GetCaption(), "Deck A");
  EXPECT_EQ(deck_->GetColor(), 0x00FF00);
  EXPECT_TRUE(deck_->GetIsNext());
  EXPECT_TRUE(deck_->GetAutoFadeOut());
  EXPECT_EQ(deck_->GetEOFWarning(), Seconds(15));
  EXPECT_EQ(deck_->GetEndMonDuration(), Seconds(7));
  EXPECT_EQ(deck_->GetDefaultFadeDuration(), Seconds(3));
}

TEST_F(DeckTransportTest, TheDefaultsOfANewDeck) {
  EXPECT_EQ(deck_->GetState(), psEmpty);
  // The same defaults are checked as a number and by name, so a member that moves to another bit
  // is noticed even if the named set still matches.
  EXPECT_EQ(deck_->GetOptions(), TPlayerControlOptions::FromBits(153841));
  EXPECT_EQ(deck_->GetOptions(),
            (TPlayerControlOptions{poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF,
                                   poAutoReleasePause, poUseInAutomation, poHistoryOnClose, poLogging,
                                   poIndependentPFLEndMon}));
  EXPECT_EQ(deck_->GetColor(), 255);
  EXPECT_EQ(deck_->GetEOFWarning(), Seconds(10));
  EXPECT_EQ(deck_->GetEndMonDuration(), Seconds(10));
  EXPECT_EQ(deck_->GetDefaultFadeDuration(), Seconds(5));
  EXPECT_EQ(deck_->GetVolume(), 0.0f);
  EXPECT_FALSE(deck_->GetPFL());
  EXPECT_FALSE(deck_->GetIsNext());
  EXPECT_FALSE(deck_->GetAutoFadeOut());
  EXPECT_TRUE(deck_->GetErrorMessage().empty());
  EXPECT_EQ(deck_->GetIndex(), 2);
  // The deck is held by a single owner, not by counted references.
  EXPECT_FALSE(TPlayerControl::ClassRef().IsReferenceCounted());
}

// Events of a source the deck has released must not touch the play of its successor.
TEST_F(DeckTransportTest, TheEndOfASourceTheDeckLetGoDoesNotEndTheNextPlay) {
  Play();
  // The owner hands the sounding source on (to a liquidator) and loads the next item.
  Ref<FakeSource> old = Source();
  deck_->Unload();
  Load();
  deck_->DoStart();
  // Cleared after the second start, so a STOP counted below could only come from the old source's
  // end.
  recorder_.Clear();
  old->EmitEOF();
  Ref<FakeSource> current = Source();
  // Serves as a fence: once its effect shows, the earlier end event has been handled too, so the
  // missing STOP is a real result and not just a late message.
  current->EmitMarker(ptStartNext);  // handled after the old source's end
  ASSERT_TRUE(WaitUntil([&] { return deck_->IsAfterStartNext(); }));
  EXPECT_EQ(deck_->GetState(), psPlaying);
  EXPECT_EQ(DeckMessages(kStop).size(), 0u);
}

// Without positions the start position, the position and the duration all stay 0, even after 30 s.
// Starting, fading, stopping and resetting still work, and no SetPosition may reach the source,
// although a cue-in is set.
TEST_F(DeckTransportTest, AnItemThatIsNotCueablePlaysWithoutPositions) {
  FakeSourceScript plain;
  plain.cueable = false;
  device_->SetScript("stream", plain);
  item_->SetFilename("stream");
  item_->SetCapabilities(TPlaylistItemCapabilities{picPlayable});
  item_->SetCuePosition(ptCueIn, Seconds(4));
  Play();
  EXPECT_EQ(deck_->GetPlaybackStartPos(), 0);
  Advance(30'000);
  EXPECT_EQ(deck_->GetPlaybackDuration(), 0);
  EXPECT_EQ(deck_->GetPosition(), 0);
  deck_->DoFadeOut(true);
  // There is no known rest to cut the fade to, so the default of 5 s is used whole.
  EXPECT_EQ(Source()->CallTexts().back(), "FadeOut(" + std::to_string(Seconds(5)) + ")");
  deck_->DoStop();
  // The STOP is still sent, with a duration of 0.
  EXPECT_EQ(StopDurations(), (std::vector<TTimeValue>{0}));
  deck_->DoReset();
  EXPECT_EQ(deck_->GetState(), psLoaded);
  EXPECT_EQ(Source()->CallCount("SetPosition"), 0u);
}

}  // namespace
}  // namespace kes::test
