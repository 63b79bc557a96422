/*
 * Runs the scripted audio doubles through their rules on a manual clock, so that no test waits for
 * real time or plays sound. The fixture scripts a file name on the fake device, has the device
 * build a source for an item, and then moves the clock and ticks the source. A tick is where the
 * source evaluates its position, and what it finds comes out as messages that the recorder keeps
 * by sender. Tests compare those messages with the source's journal of calls and its state. The
 * later tests cover the device, the factory for slave and container sources, and the doubles
 * registered with the class factory.
 */
#include "tests/support/FakeAudio.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "core/devices/AudioSourceFactory.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IPlaylist.h"
#include "playout/actions/ActionList.h"
#include "playout/model/CueData.h"
#include "playout/model/CueDataItem.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

// The division comes first and stays in integers. A second is 10,000,000 units (a fade of 2 s is
// journaled as 20000000), so Ms(1) is 10,000 and Ms(2500) is 25,000,000.
constexpr TTimeValue Ms(std::int64_t ms) {
  return ms * (kTimeValuePerSecond / 1000);
}

/// A test name from a case's description (letters and digits only).
std::string CaseName(const char* description) {
  // GoogleTest accepts only letters, digits and underscores here and needs each name in a suite to
  // be unique, so two descriptions must differ in more than spaces and punctuation.
  std::string name;
  for (const char* p = description; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

// Has the same "NAME:first parameter" form that Sent() produces, with the cue type as its enum
// number, so the two can be compared as plain strings.
std::string Marker(TCuePositionType type) {
  return "AUDIOSOURCE_CUEDATA_MARKER:" + std::to_string(static_cast<int>(type));
}

/// A point of a cue list to build: 'M' marker, 'A' alternative marker, 'T' track, 'E' EOF warning.
struct Point {
  char kind;
  TTimeValue position;
  // Read for 'M' and 'A' only; tracks and EOF warnings are built from the position alone.
  TCuePositionType type = ptCueIn;
};

/// An action list that records each asynchronous run ("defaultPlaylist,timeOffset") instead
/// of running, or raises `failure`. Test thread only.
class TRecordingActionList : public TActionList {
  KES_CLASS(TRecordingActionList, TActionList)
 public:
  using TActionList::TActionList;
  void ExecuteAsync(std::int32_t defaultPlaylist, std::int32_t timeOffset) override {
    // Throws in the caller's own call and before anything is recorded, so a failed run leaves
    // `runs` as it was.
    if (!failure.empty()) throw Exception(failure);
    runs.push_back(std::to_string(defaultPlaylist) + "," + std::to_string(timeOffset));
  }
  std::vector<std::string> runs;
  std::string failure;
};
KES_DEFINE_CLASS(TRecordingActionList)

/// The smallest IPlaylist: a list of items and nothing else. Any thread.
class TTestPlaylist : public TFakeItemList, public virtual IPlaylist {
  KES_CLASS(TTestPlaylist, TFakeItemList)
 public:
  using TFakeItemList::TFakeItemList;
  Ref<IPlaylistItem> GetItem(std::int32_t index) override { return Query<IPlaylistItem>(GetListItem(index)); }
  // From here down the answers are constants: adding items changes neither the durations nor the
  // history, and the insert methods add nothing. Items get in through the inherited list.
  std::int32_t GetHistoryCount() override { return 0; }
  TTimeValue GetDuration() override { return 0; }
  TTimeValue GetActiveDuration() override { return 0; }
  std::int32_t InsertFile(std::int32_t, const std::string&) override { return 0; }
  std::int32_t InsertDirectory(std::int32_t, const std::string&) override { return 0; }
  std::int32_t InsertFiles(std::int32_t, const Ref<IStrings>&) override { return 0; }
  std::int32_t InsertFilesEx(std::int32_t, const Ref<IStrings>&, const Ref<IProgressIndicator>&) override {
    return 0;
  }
  bool ErrorCheck() override { return true; }
  void SkipToTime(TDateTime) override {}
  Ref<IPlaylistItem> GetNext(const Ref<IPlaylistItem>&) override { return nullptr; }
  TDateTime GetBacktiming(std::int32_t, TBacktimingType) override { return TDateTime(-1.0); }
  TPlaylistItemStatusFlags GetStatusFlags(std::int32_t) override { return {}; }
  TDateTime GetBaseTime() override { return TDateTime(-1.0); }
  void SetBaseTime(TDateTime) override {}
  std::string GetTitle() override { return {}; }
  void SetTitle(const std::string&) override {}
  void LoadFromFileEx(const std::string&, const Ref<IDatabase>&, const Ref<IProgressIndicator>&) override {}
};
KES_DEFINE_CLASS(TTestPlaylist)

class FakeAudioTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so factory_ is complete when the instance gets its
  // address.
  FakeAudioTest() { instance_->SetFactory(&factory_); }
  // The dispatcher's threads read the manual clock: they stop before it goes.
  ~FakeAudioTest() override {
    instance_->Dispatcher().Stop();
    // The instance holds a plain pointer and outlives factory_, which is declared after it and so
    // destroyed before it.
    instance_->SetFactory(nullptr);
  }

  Ref<TFakePlaylistItem> NewItem(const std::string& fileName = "a.mp3") {
    Ref<TFakePlaylistItem> item = Make<TFakeDeviceItem>(data_);
    item->SetFilename(fileName);
    return item;
  }
  /// A source of `duration` built by the device for a new item.
  Ref<FakeSource> NewSource(TTimeValue duration = Seconds(60), FakeCapabilities capabilities = {},
                            bool cueable = true) {
    // The script has to be on the device before the build below. It is filed under the name
    // "a.mp3", so each call replaces the one before, while sources already built stay with the
    // test.
    FakeSourceScript script;
    script.duration = duration;
    script.capabilities = capabilities;
    script.cueable = cueable;
    device_->SetScript("a.mp3", script);
    // Replaces the previous item, so after two calls item_ belongs to the second source.
    item_ = NewItem();
    return AsFakeSource(device_->BuildFileSource(item_, "a.mp3"));
  }
  // Entries are added in the order given and never sorted, which the case about points leaving in
  // list order depends on.
  Ref<ICueData> CueList(const std::vector<Point>& points) {
    Ref<TCueData> list = Make<TCueData>(data_);
    for (const Point& point : points) {
      Ref<IInterface> entry;
      switch (point.kind) {
        case 'M':
          entry = Ref<IInterface>(
              static_cast<ICueDataItem*>(Make<TMarkerCueDataItem>(data_, point.position, point.type).get()));
          break;
        case 'A':
          entry = Ref<IInterface>(static_cast<ICueDataItem*>(
              Make<TAlternativeMarkerCueDataItem>(data_, point.position, point.type).get()));
          break;
        case 'T':
          entry = Ref<IInterface>(
              static_cast<ICueDataItem*>(Make<TTrackCueDataItem>(data_, point.position).get()));
          break;
        // 'E', and every other letter without a case of its own, becomes an EOF warning.
        default:
          entry = Ref<IInterface>(
              static_cast<ICueDataItem*>(Make<TEOFWarningCueDataItem>(data_, point.position).get()));
          break;
      }
      list->Add(entry);
    }
    return Ref<ICueData>(static_cast<ICueData*>(list.get()));
  }
  /// The source's messages as "NAME" or "NAME:first parameter", optionally only some kinds.
  std::vector<std::string> Sent(const Ref<FakeSource>& source, bool withChange = true) {
    std::vector<std::string> out;
    for (const RecordedMessage& message : recorder_.Messages()) {
      // The recorder hears every sender of the instance, so a test with several sources has to
      // pick one.
      if (message.sender != source->GetObjectID()) continue;
      if (!withChange && message.name == "CHANGE") continue;
      std::string text = message.name;
      // The first parameter of CHANGE is a change code, which would tie each expected list to the
      // kind of change; the bare name is enough for tests of order.
      if (message.name != "CHANGE" && !message.params.empty()) text += ":" + message.params[0].AsString();
      out.push_back(text);
    }
    return out;
  }
  // The clock alone changes nothing that is announced; crossings and ends are found in the tick.
  // One large step is therefore one evaluation, and two small steps are two.
  void Step(const Ref<FakeSource>& source, std::int64_t ms) {
    clock_.Advance(ms);
    source->Tick();
  }

  // Members are built in this order and destroyed in reverse: data_ wraps instance_, and factory_
  // and recorder_ take data_, so none may move above what it uses.
  ManualClock clock_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  MessageRecorder recorder_{data_};
  Ref<FakeAudioDevice> device_ = Make<FakeAudioDevice>(instance_.get());
  Ref<TFakePlaylistItem> item_;
};

// --- Cue crossing -----------------------------------------------------------------------------

/// advance > 0 moves the clock and ticks; otherwise the source is moved to setPosition.
struct Op {
  std::int64_t advanceMs;
  TTimeValue setPosition = -1;
};

// One run of a source over a cue list. `expected` leaves out CHANGE messages, as the test does.
struct CrossCase {
  const char* name;
  std::vector<Point> points;
  TTimeValue positionBeforeStart;  // -1: none
  // Without it the first advancing step does the arming, and points it moves over are not
  // announced.
  bool armAtStart;                 // a tick right after Start
  std::vector<Op> ops;
  std::vector<std::string> expected;
};

// A tick announces the points p with last position < p <= new position. In the first case the
// ticks see 0, 2 s and 3.999 s, so the marker at 2 s is announced and the one at 4 s is not; one
// more millisecond in the second case announces it. SetPosition moves the last position too: after
// 1 s and a jump to 5 s, the markers at 1.5 s (jumped over) and 5 s (landed on) stay silent, and
// the next tick at 6 s announces only that one.
const CrossCase kCrossCases[] = {
    {"a point counts once the position reaches it",
     {{'M', Seconds(2), ptStartNext}, {'M', Seconds(4), ptFadeOut}},
     -1,
     true,
     {{2000}, {1999}},
     {Marker(ptStartNext)}},
    {"the position reaching the next point exactly passes it",
     {{'M', Seconds(2), ptStartNext}, {'M', Seconds(4), ptFadeOut}},
     -1,
     true,
     {{2000}, {1999}, {1}},
     {Marker(ptStartNext), Marker(ptFadeOut)}},
    {"points passed in one tick leave in list order",
     {{'M', Seconds(3), ptFadeOut}, {'M', Seconds(2), ptStartNext}},
     -1,
     true,
     {{5000}},
     {Marker(ptFadeOut), Marker(ptStartNext)}},
    {"a marker where SetPosition put the source is not passed",
     {{'M', Seconds(10), ptHookIn}, {'M', Seconds(12), ptHookOut}},
     Seconds(10),
     true,
     {{3000}},
     {Marker(ptHookOut)}},
    {"a marker at 0 after SetPosition(0) is not passed",
     {{'M', 0, ptCueIn}, {'M', Ms(100), ptRamp1}},
     0,
     true,
     {{1000}},
     {Marker(ptRamp1)}},
    {"the first tick after construction only arms",
     {{'M', Seconds(1), ptRamp1}, {'M', Ms(2500), ptRamp2}},
     -1,
     false,
     {{2000}, {1000}},
     {Marker(ptRamp2)}},
    {"SetPosition while playing onto a marker skips it",
     {{'M', Seconds(5), ptHookIn}, {'M', Seconds(6), ptHookOut}, {'M', Ms(1500), ptRamp1}},
     -1,
     true,
     {{1000}, {0, Seconds(5)}, {1000}},
     {Marker(ptHookOut)}},
    {"SetPosition back passes the points again",
     {{'M', Seconds(1), ptRamp1}},
     -1,
     true,
     {{2000}, {0, Ms(500)}, {1000}},
     {Marker(ptRamp1), Marker(ptRamp1)}},
    {"only cue markers and the EOF warning announce",
     {{'A', Seconds(1), ptCueOut}, {'T', Ms(1500)}, {'E', Seconds(2)}, {'M', Seconds(3), ptCueOut}},
     -1,
     true,
     {{4000}},
     {"AUDIOSOURCE_CUEDATA_EOFWARNING", Marker(ptCueOut)}},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of CrossCase; failures then show the case's name instead of its bytes.
void PrintTo(const CrossCase& c, std::ostream* os) {
  *os << c.name;
}

class CueCrossingTest : public FakeAudioTest, public ::testing::WithParamInterface<CrossCase> {};

// Cue data and the optional start position are set before Start, so the arming tick already sees
// both.
TEST_P(CueCrossingTest, PassesExactlyTheExpectedPoints) {
  const CrossCase& c = GetParam();
  Ref<FakeSource> source = NewSource();
  source->SetCueData(CueList(c.points));
  // 0 is a real position with a case of its own, so only a negative value means that none is set.
  if (c.positionBeforeStart >= 0) source->SetPosition(c.positionBeforeStart);
  source->Start();
  if (c.armAtStart) source->Tick();
  for (const Op& op : c.ops) {
    if (op.advanceMs > 0) {
      Step(source, op.advanceMs);
    } else {
      source->SetPosition(op.setPosition);
    }
  }
  EXPECT_EQ(Sent(source, false), c.expected);
  // The longest case reaches 13 s of the default 60 s, so no end can mix with the crossings.
  EXPECT_TRUE(source->GetIsPlaying());
}

INSTANTIATE_TEST_SUITE_P(Cases, CueCrossingTest, ::testing::ValuesIn(kCrossCases),
                         [](const ::testing::TestParamInfo<CrossCase>& c) { return CaseName(c.param.name); });

// --- Ends and fades ---------------------------------------------------------------------------

struct EndCase {
  const char* name;
  std::int64_t durationS;
  // Time played before FadeOut is called; the steps are counted from there, not from the start.
  std::int64_t fadeAtMs;  // -1: no fade
  std::int64_t fadeMs;
  // Needs at least one entry, since the test takes the last one without asking.
  std::vector<std::int64_t> steps;  // the end comes with the last one
  const char* expected;
  TTimeValue position;
};

// The earlier of audio end and fade end decides when ticks are fine enough: a 5 s fade begun at 8
// s would end at 13 s, so the audio ends first at 10 s. If one tick passes both, the fade wins: a
// 3 s fade from 8 s ends at 11 s, and a step of 4 s goes from 8 s to 12 s, past 10 s and 11 s. The
// position is still held at 10 s, the length of the audio. A tie, 8 s plus 2 s, also counts as an
// end of fade.
const EndCase kEndCases[] = {
    {"the audio ends at its duration", 10, -1, 0, {9999, 1}, "AUDIOSOURCE_EOF", Seconds(10)},
    {"a fade ends at its start plus its duration",
     10,
     5000,
     2000,
     {1999, 1},
     "AUDIOSOURCE_ENDOFFADE",
     Seconds(7)},
    {"audio that ends before the fade ends with EOF",
     10,
     8000,
     5000,
     {1999, 1},
     "AUDIOSOURCE_EOF",
     Seconds(10)},
    {"both in one tick: the fade end wins", 10, 8000, 3000, {4000}, "AUDIOSOURCE_ENDOFFADE", Seconds(10)},
    {"a fade ending exactly at the audio end is an end of fade",
     10,
     8000,
     2000,
     {1999, 1},
     "AUDIOSOURCE_ENDOFFADE",
     Seconds(10)},
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class EndTest : public FakeAudioTest, public ::testing::WithParamInterface<EndCase> {};

// Checks both sides of the end: nothing may be sent up to the last step, and exactly one message
// with it.
TEST_P(EndTest, EndsOnceWithTheExpectedMessage) {
  const EndCase& c = GetParam();
  Ref<FakeSource> source = NewSource(Seconds(c.durationS));
  source->Start();
  source->Tick();
  if (c.fadeAtMs >= 0) {
    Step(source, c.fadeAtMs);
    source->FadeOut(Ms(c.fadeMs));
    EXPECT_TRUE(source->IsFading());
  }
  // Runs every step but the last. Writing i + 1 on the left keeps the unsigned size from being
  // decremented; a case with one step skips the loop.
  for (std::size_t i = 0; i + 1 < c.steps.size(); ++i) {
    Step(source, c.steps[i]);
    EXPECT_TRUE(source->GetIsPlaying()) << "still playing (also while fading)";
  }
  EXPECT_EQ(Sent(source, false), std::vector<std::string>{});
  Step(source, c.steps.back());
  EXPECT_EQ(Sent(source, false), std::vector<std::string>{c.expected});
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_FALSE(source->IsFading());
  // The position stays where the source ended, even if the tick came later than that point.
  EXPECT_EQ(source->GetPosition(), c.position);
  Step(source, 5000);
  EXPECT_EQ(Sent(source, false).size(), 1u) << "an ended source sends nothing more";
}

INSTANTIATE_TEST_SUITE_P(Cases, EndTest, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& c) { return CaseName(c.param.name); });

// --- Messages and state -----------------------------------------------------------------------

TEST_F(FakeAudioTest, MessagesOfAnUpdateLeaveAtItsEndAfterTheChange) {
  Ref<FakeSource> source = NewSource();
  // Between BeginUpdate and EndUpdate messages are held back. Start's change is sent first at the
  // end, then the emitted messages in the order they were raised.
  source->BeginUpdate();
  source->Start();
  source->EmitMarker(ptHookIn);
  source->EmitEOF();
  EXPECT_EQ(Sent(source), std::vector<std::string>{});
  source->EndUpdate();
  EXPECT_EQ(Sent(source), (std::vector<std::string>{"CHANGE", Marker(ptHookIn), "AUDIOSOURCE_EOF"}));
}

TEST_F(FakeAudioTest, TheEndingTickSendsChangeThenTheMarkerAtTheEndThenEOF) {
  Ref<FakeSource> source = NewSource(Seconds(10));
  // The marker lies exactly on the end of the audio, so the same tick reaches both and their order
  // becomes visible.
  source->SetCueData(CueList({{'M', Seconds(10), ptCueOut}}));
  source->Start();
  source->Tick();
  // Drops the messages of SetCueData and Start, so the CHANGE expected below can only come from
  // the ending tick.
  recorder_.Clear();
  Step(source, 10'000);
  EXPECT_EQ(Sent(source), (std::vector<std::string>{"CHANGE", Marker(ptCueOut), "AUDIOSOURCE_EOF"}));
}

TEST_F(FakeAudioTest, UnchangedCueDataSendsNoChange) {
  Ref<FakeSource> source = NewSource();
  source->SetCueData(CueList({{'M', Seconds(2), ptStartNext}, {'E', Seconds(50)}}));
  // A different list object with equal entries: the comparison goes by content, so the count stays
  // at one.
  source->SetCueData(CueList({{'M', Seconds(2), ptStartNext}, {'E', Seconds(50)}}));
  EXPECT_EQ(recorder_.Count("CHANGE", source->GetObjectID()), 1u);
  source->SetCueData(CueList({{'M', Seconds(3), ptStartNext}, {'E', Seconds(50)}}));
  EXPECT_EQ(recorder_.Count("CHANGE", source->GetObjectID()), 2u);
  const std::vector<RecordedMessage> messages = recorder_.Messages();
  // Setting the cue data was the last thing done, so the newest message is its CHANGE, and the
  // first parameter says what changed.
  EXPECT_EQ(static_cast<std::uint32_t>(messages.back().params.at(0).AsInteger()), cdFakeSourceCueData);

  const std::vector<FakeSourceCall> journal = source->Journal();
  // The journal counts calls, not effects, so the second call is in it although it changed
  // nothing.
  ASSERT_EQ(source->CallCount("SetCueData"), 3u);
  const std::vector<FakeCuePoint>& last = journal.back().cueData;
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].classID, "Marker");
  EXPECT_EQ(last[0].position, Seconds(3));
  EXPECT_EQ(last[0].type, static_cast<int>(ptStartNext));
  EXPECT_EQ(last[1].classID, "TEOFWarningCueDataItem");
  // An entry that has no cue type is journaled with type -1.
  EXPECT_EQ(last[1].type, -1);
}

TEST_F(FakeAudioTest, StartWhilePlayingDoesNothing) {
  Ref<FakeSource> source = NewSource();
  // Logging makes each real start leave a StartLog entry, which is what shows below that the
  // second Start did not begin a new play.
  source->SetOptions({asoLogging});
  source->Start();
  source->Tick();
  Step(source, 1000);
  const std::string playId = source->PlayID();
  const std::size_t changes = recorder_.Count("CHANGE", source->GetObjectID());
  source->Start();
  Step(source, 1000);
  EXPECT_EQ(source->PlayID(), playId);
  EXPECT_EQ(source->CallCount("StartLog"), 1u);
  EXPECT_EQ(recorder_.Count("CHANGE", source->GetObjectID()), changes);
  // One second before and one after the repeated Start add up, so the position was not set back.
  EXPECT_EQ(source->GetPosition(), Seconds(2));
}

TEST_F(FakeAudioTest, StopPauseAndFadeOnASourceThatIsNotPlayingDoNothing) {
  Ref<FakeSource> source = NewSource();
  // Both options are on so that a stop with any effect would leave StopLog or StopActions in the
  // journal.
  source->SetOptions({asoLogging, asoWorkActionLists});
  recorder_.Clear();
  source->Stop();
  source->Pause();
  source->FadeOut(Seconds(2));
  EXPECT_EQ(Sent(source), std::vector<std::string>{});
  EXPECT_FALSE(source->IsFading());
  EXPECT_EQ(source->CallCount("StopLog"), 0u);
  // The calls themselves are journaled even though they do nothing. The fade length is in time
  // units: 2 s is 20000000.
  EXPECT_EQ(source->CallTexts(), (std::vector<std::string>{"SetOptions(Logging,WorkActionLists)", "Stop",
                                                           "Pause", "FadeOut(20000000)"}));
}

TEST_F(FakeAudioTest, PauseAndStartResumeUnderANewPlayID) {
  Ref<FakeSource> source = NewSource();
  source->SetOptions({asoLogging});
  source->Start();
  source->Tick();
  const std::string first = source->PlayID();
  Step(source, 4000);
  source->Pause();
  // Time that passes during the pause does not count: 4 s played, 10 s paused and 1 s played give
  // a position of 5 s.
  Step(source, 10'000);
  EXPECT_EQ(source->GetPosition(), Seconds(4));
  source->Start();
  Step(source, 1000);
  EXPECT_EQ(source->GetPosition(), Seconds(5));
  EXPECT_NE(source->PlayID(), first);
  std::vector<std::string> logs;
  for (const FakeSourceCall& call : source->Journal())
    if (call.name == "StartLog" || call.name == "StopLog") logs.push_back(call.Text());
  // A pause closes the log of the running play with its ID and position, and the resume opens one
  // under the new ID.
  EXPECT_EQ(logs, (std::vector<std::string>{"StartLog(" + first + ")",
                                            "StopLog(" + first + "," + std::to_string(Seconds(4)) + ")",
                                            "StartLog(" + source->PlayID() + ")"}));
}

TEST_F(FakeAudioTest, ActionListsRunAtStartAndStop) {
  Ref<FakeSource> source = NewSource();
  Ref<TRecordingActionList> start = Make<TRecordingActionList>(data_);
  Ref<TRecordingActionList> stop = Make<TRecordingActionList>(data_);
  // item_ is the item NewSource built the source for, so it has to be set after that call and
  // before Start.
  item_->SetStartActions(start, stop);
  source->SetOptions({asoWorkActionLists});
  source->Start();
  EXPECT_EQ(start->runs, std::vector<std::string>{"0,0"});
  EXPECT_TRUE(stop->runs.empty());
  // A pause runs the stop actions and a resume the start actions, so this sequence gives two runs
  // of each list.
  source->Pause();
  source->Start();
  source->Stop();
  EXPECT_EQ(start->runs.size(), 2u);
  EXPECT_EQ(stop->runs, (std::vector<std::string>{"0,0", "0,0"}));
  std::vector<std::string> names;
  for (const FakeSourceCall& call : source->Journal())
    if (call.name.find("Actions") != std::string::npos) names.push_back(call.name);
  EXPECT_EQ(names, (std::vector<std::string>{"StartActions", "StopActions", "StartActions", "StopActions"}));
}

TEST_F(FakeAudioTest, AFailingActionListIsLoggedAndTheSourceGoesOn) {
  Ref<FakeSource> source = NewSource();
  Ref<TRecordingActionList> start = Make<TRecordingActionList>(data_);
  // Makes ExecuteAsync throw inside Start, which has to journal and log the error and still leave
  // the source playing.
  start->failure = "no playlist";
  item_->SetStartActions(start, Make<TRecordingActionList>(data_));
  source->SetOptions({asoWorkActionLists});
  source->Start();
  EXPECT_TRUE(source->GetIsPlaying());
  EXPECT_EQ(source->CallTexts().back(), "StartActionsFailed(no playlist)");
  EXPECT_EQ(instance_->Logger().Count(lcError), 1u);
}

// One scripted source and, for each optional interface, whether a query for it should succeed.
struct CapabilityCase {
  bool cueable;
  FakeCapabilities capabilities;
  bool expectCueable, expectAmplifyable, expectEnvelope, expectPitchable, expectCueMode;
};

TEST_F(FakeAudioTest, OnlyScriptedInterfacesAreAnswered) {
  // The last row scripts all capabilities on a source that is not cueable, and none of them is
  // answered: being cueable is the condition for the rest.
  const CapabilityCase cases[] = {
      {true, {}, true, false, false, false, false},
      {true, {fcAmplifyable, fcPitchable}, true, true, false, true, false},
      {true, {fcAmplifyable, fcVolumeEnvelope, fcPitchable, fcCueMode}, true, true, true, true, true},
      {false, {fcAmplifyable, fcVolumeEnvelope, fcPitchable, fcCueMode}, false, false, false, false, false},
  };
  for (const CapabilityCase& c : cases) {
    // Queries start from IAudioSource, the interface that playing code holds, instead of from the
    // concrete class.
    Ref<IAudioSource> source(
        static_cast<IAudioSource*>(NewSource(Seconds(60), c.capabilities, c.cueable).get()));
    EXPECT_EQ(static_cast<bool>(Query<ICueableAudioSource>(source)), c.expectCueable);
    EXPECT_EQ(static_cast<bool>(Query<IAmplifyable>(source)), c.expectAmplifyable);
    EXPECT_EQ(static_cast<bool>(Query<IVolumeEnvelope>(source)), c.expectEnvelope);
    EXPECT_EQ(static_cast<bool>(Query<IPitchableAudioSource>(source)), c.expectPitchable);
    EXPECT_EQ(static_cast<bool>(Query<ICueMode>(source)), c.expectCueMode);
  }
}

TEST_F(FakeAudioTest, ALostConnectionLongerThanTheTimeoutEndsTheSource) {
  FakeSourceScript script;
  // Without an end of its own the source can only stop because of the connection.
  script.duration = kEndless;
  script.cueable = false;
  script.connectionTimeoutMs = 3000;
  device_->SetScript("http://radio/live", script);
  Ref<FakeSource> source = AsFakeSource(device_->BuildURLSource(NewItem(), "http://radio/live"));
  source->Start();
  source->Tick();
  // The outage lasts 2 s, under the 3 s limit. The ticks at 2.5 s and 3.5 s find the connection
  // back and the source playing.
  source->LoseConnection(2000);  // comes back in time
  Step(source, 2500);
  Step(source, 1000);
  EXPECT_TRUE(source->GetIsPlaying());
  source->LoseConnection(10'000);
  // Exactly 3000 ms is still within the timeout; it takes one millisecond more to end the source.
  Step(source, 3000);
  EXPECT_TRUE(source->GetIsPlaying());
  Step(source, 1);
  EXPECT_FALSE(source->GetIsPlaying());
  // A lost connection is announced like a normal end of the audio.
  EXPECT_EQ(Sent(source, false), std::vector<std::string>{"AUDIOSOURCE_EOF"});
}

// --- Device and factory -----------------------------------------------------------------------

TEST_F(FakeAudioTest, TheDeviceBuildsFromItsScriptAndJournalsEveryRequest) {
  device_->SetID("card-2");
  FakeSourceScript broken;
  broken.failure = "Cannot decode \"bad.mp3\"";
  device_->SetScript("bad.mp3", broken);
  device_->SetScript("http://host/a.mp3", FakeSourceScript{});
  Ref<TFakePlaylistItem> item = NewItem("bad.mp3");

  try {
    device_->BuildFileSource(item, "bad.mp3");
    ADD_FAILURE() << "no failure";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Cannot decode \"bad.mp3\"");
  }
  // There is no script for this name and no default yet, so the build fails. The default script
  // set further down is what lets the URL without a script succeed.
  EXPECT_THROW(device_->BuildFileSource(item, "unknown.mp3"), Exception);
  Ref<IAudioSource> network = device_->BuildNetworkFileSource(item, "http://host/a.mp3");
  device_->SetDefaultScript(FakeSourceScript{});
  Ref<IAudioSource> other = device_->BuildURLSource(item, "http://elsewhere/");

  EXPECT_EQ(device_->GetID(), "card-2");
  const std::vector<FakeBuildCall> builds = device_->Builds();
  // Failed requests are journaled too: two that threw and two that built a source.
  ASSERT_EQ(builds.size(), 4u);
  const char* kinds[] = {"File", "File", "NetworkFile", "URL"};
  const char* arguments[] = {"bad.mp3", "unknown.mp3", "http://host/a.mp3", "http://elsewhere/"};
  for (std::size_t i = 0; i < builds.size(); ++i) {
    EXPECT_EQ(builds[i].kind, kinds[i]);
    EXPECT_EQ(builds[i].argument, arguments[i]);
    EXPECT_EQ(builds[i].item, item->GetObjectID());
  }
  EXPECT_EQ(AsFakeSource(network)->Kind(), "NetworkFile");
  // Counts the two sources still held here, `network` and `other`; the failed builds left none.
  EXPECT_EQ(device_->LiveSources(), 2);
}

TEST_F(FakeAudioTest, AReleasedSourceFallsSilent) {
  Ref<FakeSource> source = NewSource(Seconds(1));
  // The ID is taken now because the source is gone when its messages are looked up.
  const TObjectID id = source->GetObjectID();
  source->Start();
  source->Tick();
  clock_.Advance(5000);  // past its end, not yet evaluated
  // Gives up the test's reference while an end is due but not yet noticed; the tick that follows
  // must not announce it.
  source = nullptr;
  device_->TickSources();
  EXPECT_EQ(recorder_.Count("AUDIOSOURCE_EOF", id), 0u);
  EXPECT_EQ(device_->LiveSources(), 0);
  EXPECT_EQ(device_->ReleasedSources(), std::vector<TObjectID>{id});
}

TEST_F(FakeAudioTest, ASlaveSourceDrivesItsSlavesAndEndsByItsOwnClock) {
  Ref<FakeAudioSourceFactory> factory = Make<FakeAudioSourceFactory>(instance_.get());
  Ref<FakeSource> first = NewSource(Seconds(60));
  Ref<FakeSource> second = NewSource(Seconds(60));
  // The slaves last 60 s each but the slave source 20 s, so an end at 20 s can only come from its
  // own duration.
  Ref<IAudioSource> slave = factory->Slave({Ref<IAudioSource>(static_cast<IAudioSource*>(first.get())),
                                            Ref<IAudioSource>(static_cast<IAudioSource*>(second.get()))},
                                           Seconds(20), item_);
  Ref<FakeSource> fake = AsFakeSource(slave);
  // Start has to bring the slaves to this position, which the check on `second` shows.
  fake->SetPosition(Seconds(5));
  slave->Start();
  EXPECT_TRUE(first->GetIsPlaying());
  EXPECT_TRUE(second->GetIsPlaying());
  EXPECT_EQ(second->GetPosition(), Seconds(5));
  slave->Pause();
  EXPECT_FALSE(first->GetIsPlaying());
  slave->Start();
  fake->Tick();
  // The fade is passed on to the slaves in full. From 5 s it would last until 35 s, beyond the 20
  // s duration, so the end below is an EOF and not an end of fade.
  slave->FadeOut(Seconds(30));
  EXPECT_EQ(first->CallTexts().back(), "FadeOut(300000000)");
  factory->TickSources();
  // 5 s plus 15 s reaches the 20 s exactly.
  clock_.Advance(15'000);
  factory->TickSources();  // the slaves' own clocks are not ticked: the slave times the whole
  EXPECT_EQ(Sent(fake, false), std::vector<std::string>{"AUDIOSOURCE_EOF"});
  EXPECT_FALSE(first->GetIsPlaying());
  EXPECT_FALSE(second->GetIsPlaying());
  EXPECT_EQ(factory->Builds().at(0).kind, "Slave");
}

TEST_F(FakeAudioTest, AContainerBuildsItsCueableItemsOnTheDeviceInOrder) {
  Ref<FakeAudioSourceFactory> factory = Make<FakeAudioSourceFactory>(instance_.get());
  // Lets the device build any file name; the scripts set for single names later take precedence.
  device_->SetDefaultScript(FakeSourceScript{});
  Ref<TTestPlaylist> playlist = Make<TTestPlaylist>(data_);
  Ref<IPlaylist> list(static_cast<IPlaylist*>(playlist.get()));
  Ref<TFakePlaylistItem> container = NewItem("container");
  container->SetDuration(Seconds(345));
  Ref<IAudioDevice> device(static_cast<IAudioDevice*>(device_.get()));
  // Builds from the current state of playlist and scripts at each call, so the test changes one of
  // them and calls again.
  auto build = [&] { return factory->Container(Seconds(2), list, device, nullptr, container); };
  // Turns the outcome into text; "no failure" makes an unexpected success show up in the
  // comparison.
  auto failure = [&]() -> std::string {
    try {
      build();
    } catch (const Exception& error) {
      return error.Message();
    }
    return "no failure";
  };

  EXPECT_EQ(failure(), "Container is empty");
  Ref<TFakePlaylistItem> note = NewItem("note.txt");
  // Playable but not cueable, so the item is passed over and the container still counts as empty.
  note->SetCapabilities({picPlayable});
  playlist->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(note.get())));
  EXPECT_EQ(failure(), "Container is empty");

  for (const char* name : {"one.mp3", "two.mp3"})
    playlist->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(NewItem(name).get())));
  Ref<FakeSource> source = AsFakeSource(build());
  ASSERT_TRUE(source);
  // The length comes from the container item, not from adding up the inner sources.
  EXPECT_EQ(source->GetDuration(), Seconds(345));
  const std::vector<Ref<IAudioSource>> inner = source->InnerSources();
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(Query<IFilePlaylistItem>(inner[0]->GetItem())->GetFilename(), "one.mp3");
  EXPECT_EQ(Query<IFilePlaylistItem>(inner[1]->GetItem())->GetFilename(), "two.mp3");

  FakeSourceScript broken;
  broken.failure = "Cannot decode";
  device_->SetScript("two.mp3", broken);
  // The number counts the cueable items from 0: "two.mp3" is third in the playlist, but the note
  // before it is not counted.
  EXPECT_EQ(failure(), "Error creating container source: Cannot decode (item 1)");
  FakeSourceScript plain;
  plain.cueable = false;
  device_->SetScript("one.mp3", plain);
  // "two.mp3" is still scripted to fail, yet item 0 is reported: items are built in order and the
  // first problem ends the build.
  EXPECT_EQ(failure(), "Error creating container source: Item is cueable but source is not. (item 0)");
}

TEST_F(FakeAudioTest, RegisteredDoublesAreTheObjectsTheCodeGets) {
  Ref<FakeAudioSourceFactory> audio = Make<FakeAudioSourceFactory>(instance_.get());
  RegisterFakeAudioSourceFactory(factory_, audio);
  // Compares identity, so the test's settings and journals belong to the very object that the code
  // under test uses.
  EXPECT_TRUE(SameObject(RequireAudioSourceFactory(data_), audio));

  Ref<FakeAutoCueEngine> autoCue = Make<FakeAutoCueEngine>();
  autoCue->SetPosition(ptCueIn, Seconds(1));
  autoCue->SetPosition(ptCueOut, Seconds(170));
  RegisterFakeAutoCueEngine(factory_, autoCue);
  // Goes the way of the code under test: look up the classes for the interface and create an
  // instance, which has to lead back to `autoCue`.
  Ref<IAutoCueEngine> engine =
      As<IAutoCueEngine>(factory_.GetClasses(IAutoCueEngine::IID).at(0)->CreateInstance(data_));
  Ref<TFakePlaylistItem> item = NewItem();
  // Asks for one position that was set and one that was not. ptCueOut was set but not asked for,
  // so the item keeps 0 there.
  engine->PerformAutoCueSelective(item, {ptCueIn, ptFadeOut});
  EXPECT_EQ(item->GetCuePosition(ptCueIn), Seconds(1));
  EXPECT_EQ(item->GetCuePosition(ptCueOut), 0) << "not asked for";
  const std::vector<FakeAutoCueEngine::Call> calls = autoCue->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].item, item->GetObjectID());
  EXPECT_EQ(calls[0].types, (TCuePositionTypes{ptCueIn, ptFadeOut}));

  // The 7 is the score that SupportsItem returns below.
  Ref<FakeFileTypeHandlerClass> handlers = Make<FakeFileTypeHandlerClass>(
      "FakeMP3", 7, TFileTypeHandlerCapabilities{fthcReadDuration, fthcGetTagData});
  handlers->SetDuration(Seconds(200));
  handlers->SetTag("TITLE", "Morning");
  RegisterFakeFileTypeHandlerClass(factory_, handlers);
  Ref<IFileTypeHandlerClass> cls =
      As<IFileTypeHandlerClass>(factory_.GetClasses(IFileTypeHandler::IID).at(0));
  EXPECT_EQ(cls->GetClassID(), "FakeMP3");
  EXPECT_EQ(cls->SupportsItem(item), 7);
  Ref<IFileTypeHandler> handler = As<IFileTypeHandler>(cls->CreateInstance(data_));
  handler->SetItem(item);
  EXPECT_EQ(handler->GetCapabilities(), (TFileTypeHandlerCapabilities{fthcReadDuration, fthcGetTagData}));
  handler->ReadDuration();
  EXPECT_EQ(item->GetDuration(), Seconds(200));
  EXPECT_EQ(handler->GetTagData("TITLE"), "Morning");
  // A tag that was never set reads as empty, and the question is still recorded as a call.
  EXPECT_EQ(handler->GetTagData("ALBUM"), "");
  ASSERT_EQ(handlers->Handlers().size(), 1u);
  // SetItem and GetCapabilities leave no entry; reading the duration and each tag does.
  EXPECT_EQ(handlers->Handlers()[0]->calls,
            (std::vector<std::string>{"ReadDuration", "GetTagData", "GetTagData"}));
  EXPECT_EQ(handlers->ScoredFiles(), std::vector<std::string>{"a.mp3"});
}

}  // namespace
}  // namespace kes::test
