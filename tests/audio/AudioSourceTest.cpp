/*
 * Plays silence sources and slave sources on a manual clock and checks what they send, log, run
 * and report as their position. A test builds a source through the fixture, starts it, and then
 * moves time with Step, which advances the clock and ticks the source in the test's own thread.
 * The results are read from three shared places: the message recorder, the capturing logger and
 * the two recording action lists. The slave tests put scripted fakes underneath and compare the
 * calls that reach them. Since time stands still between steps, ends and cue points can be checked
 * to the millisecond.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/SilenceAudioSource.h"
#include "audio/SlaveAudioSource.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/IStrings.h"
#include "core/types/TimeValue.h"
#include "playout/items/SimpleItems.h"
#include "playout/model/CueData.h"
#include "playout/model/CueDataItem.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

constexpr TTimeValue kSecond = kTimeValuePerSecond;
const TAudioSourceOptions kAllOptions{asoLogging, asoWorkActionLists};

/// A source with a changing title, for the slave source's delegation.
class TitledSource final : public TSilenceAudioSource, public virtual IDynamicTitle {
 public:
  TitledSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item)
      : TSilenceAudioSource(std::move(instance), 0, std::move(item), false) {}
  std::string GetDynamicTitle() override { return "Now playing"; }
};

class AudioSourceTest : public ::testing::Test {
 protected:
  AudioSourceTest() {
    instance_->SetLogger(Ref<ILogger>(logger_.get()));
    instance_->SetFactory(&factory_);
    factory_.RegisterClass(IPlaylistItem::IID, TDummyPlaylistItem::ClassRef().GetFactoryClass(), 0);
    item_->SetTitle("Station ID");
    item_->SetItemType(pitVoice);
    item_->SetStartActions(startActions_, stopActions_);
  }
  // The dispatcher's threads read the manual clock: they stop before it goes.
  ~AudioSourceTest() override {
    instance_->Dispatcher().Stop();
    // The instance was given a bare pointer to factory_, which is declared after instance_ and
    // therefore destroyed before it. Clearing the pointer here keeps the instance from holding the
    // address of a destroyed factory.
    instance_->SetFactory(nullptr);
    instance_->SetLogger(nullptr);
  }

  /// A silence source driven by the test's ticks.
  Ref<TSilenceAudioSource> Silence(double seconds, TAudioSourceOptions options = kAllOptions) {
    auto source =
        Make<TSilenceAudioSource>(data_, SecondsToTimeValue(seconds), Ref<IPlaylistItem>(item_.get()), false);
    source->SetOptions(options);
    // Drops whatever creating the source and setting its options may have posted, so the counts in
    // a test begin with the test's own calls.
    recorder_.Clear();
    return source;
  }
  template <class S>
  void Step(const Ref<S>& source, std::int64_t ms) {
    // The clock has to move before the tick, because the tick works with the time it finds. A step
    // of 0 ms ticks again at the same time.
    clock_.Advance(ms);
    source->TimingTick();
  }
  std::vector<std::string> Names(const Ref<TSilenceAudioSource>& source) {
    return recorder_.Names(source->GetObjectID());
  }
  // Keeps the items in the order given and does not sort them by position; the cue point test
  // relies on this.
  Ref<ICueData> CueList(std::vector<Ref<ICueDataItem>> items) {
    auto list = Make<TCueData>(data_);
    for (const auto& item : items)
      list->Add(Ref<IInterface>(item.get()));
    return Ref<ICueData>(list.get());
  }
  Ref<ICueDataItem> Marker(double seconds, TCuePositionType type) {
    return Ref<ICueDataItem>(Make<TMarkerCueDataItem>(data_, SecondsToTimeValue(seconds), type).get());
  }

  // Declared first so that it is destroyed last, after the instance that uses it. The members
  // below are built from data_, so they must stay after it.
  ManualClock clock_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<CapturingItemLogger> logger_ = Make<CapturingItemLogger>(data_);
  Ref<RecordingActionList> startActions_ = Make<RecordingActionList>(data_);
  Ref<RecordingActionList> stopActions_ = Make<RecordingActionList>(data_);
  Ref<TFakePlaylistItem> item_ = Make<TFakePlaylistItem>(data_);
  MessageRecorder recorder_{data_};
};

TEST_F(AudioSourceTest, PlaysLogsUnderFreshIdsRunsActionsAndEndsAtItsLength) {
  auto source = Silence(10);
  source->Start();
  source->TimingTick();
  Step(source, 4000);
  source->Pause();
  // A minute passes during the pause and must not count: the position stays at 4 s. The next run
  // adds 5.999 s, giving 9.999 s and still playing, and the last millisecond reaches the length of
  // 10 s.
  Step(source, 60000);
  EXPECT_EQ(source->GetPosition(), 4 * kSecond);
  source->Start();
  Step(source, 5999);
  EXPECT_TRUE(source->GetIsPlaying());
  EXPECT_EQ(recorder_.Count("AUDIOSOURCE_EOF"), 0u);
  Step(source, 1);

  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(source->GetPosition(), 10 * kSecond);
  EXPECT_TRUE(recorder_.ExpectSequence({"CHANGE", "AUDIOSOURCE_EOF"}, source->GetObjectID()));
  EXPECT_EQ(recorder_.Count("AUDIOSOURCE_EOF"), 1u);
  const std::vector<ItemLogEntry> log = logger_->Items();
  ASSERT_EQ(log.size(), 4u);
  // A pause is logged as a stop and the next start as a new play. That gives two start and stop
  // pairs, each sharing one ID within the pair, with durations of 4 s and 6 s that count their own
  // run and not the total.
  EXPECT_TRUE(log[0].start && !log[1].start && log[2].start && !log[3].start);
  EXPECT_EQ(log[0].playID, log[1].playID);
  EXPECT_EQ(log[2].playID, log[3].playID);
  EXPECT_NE(log[0].playID, log[2].playID);
  EXPECT_EQ(log[0].playID.front(), '{');
  EXPECT_TRUE(SameObject(log[0].item, Ref<IPlaylistItem>(item_.get())));
  EXPECT_EQ(log[1].duration, 4 * kSecond);
  EXPECT_EQ(log[3].duration, 6 * kSecond);
  const std::vector<std::string> twice{"ExecuteAsync(0,0)", "ExecuteAsync(0,0)"};
  EXPECT_EQ(startActions_->Calls(), twice);
  EXPECT_EQ(stopActions_->Calls(), twice);
}

TEST_F(AudioSourceTest, RepeatedTransportCallsDoNothing) {
  auto source = Silence(10);
  // Stop, Pause and FadeOut on a source that has not been started must leave no log entry, no
  // action call and no end-of-fade message.
  source->Stop();
  source->Pause();
  source->FadeOut(kSecond);
  source->Start();
  Step(source, 1000);
  source->Start();
  Step(source, 1000);
  source->Stop();
  source->Stop();
  source->Pause();
  Step(source, 5000);

  const std::vector<ItemLogEntry> log = logger_->Items();
  ASSERT_EQ(log.size(), 2u);
  // The second Start at 1 s does not begin a new measurement, so the one stop entry covers the
  // full 2 s. The 5 s after Stop add nothing, and Stop does not rewind the position.
  EXPECT_EQ(log[1].duration, 2 * kSecond);
  EXPECT_EQ(startActions_->Calls().size(), 1u);
  EXPECT_EQ(stopActions_->Calls().size(), 1u);
  EXPECT_EQ(recorder_.Count("AUDIOSOURCE_ENDOFFADE"), 0u);
  EXPECT_EQ(source->GetPosition(), 2 * kSecond);
}

TEST_F(AudioSourceTest, WithoutOptionsNothingIsLoggedOrRun) {
  auto source = Silence(1, {});
  source->Start();
  Step(source, 1000);
  // The options govern logging and action lists but not messages, so the end is still announced.
  EXPECT_EQ(recorder_.Count("AUDIOSOURCE_EOF", source->GetObjectID()), 1u);
  EXPECT_TRUE(logger_->Items().empty());
  EXPECT_TRUE(startActions_->Calls().empty());
  EXPECT_TRUE(stopActions_->Calls().empty());
}

TEST_F(AudioSourceTest, AKindWithoutActionListsPlaysWithoutWarnings) {
  // This item is given no action lists although the options ask for them to be run. The play must
  // still be logged as a start and a stop, with no warning.
  auto dummy = Make<TDummyPlaylistItem>(data_);
  auto source = Make<TSilenceAudioSource>(data_, kSecond, Ref<IPlaylistItem>(dummy.get()), false);
  source->SetOptions(kAllOptions);
  source->Start();
  Step(source, 1000);
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(logger_->Items().size(), 2u);
  EXPECT_TRUE(logger_->SystemLines(lcWarning).empty());
}

TEST_F(AudioSourceTest, FailingActionListIsLoggedAsWarningAndTheSourcePlaysOn) {
  auto failing = Make<RecordingActionList>(data_, "Executing action lists is not available yet");
  item_->SetStartActions(failing, failing);
  auto source = Silence(10);
  source->Start();
  EXPECT_TRUE(source->GetIsPlaying());
  source->Stop();
  // The list records a call before it throws, so two calls show that the failure at Start did not
  // keep Stop from running its list. The text of each exception must arrive unchanged as a
  // warning.
  EXPECT_EQ(failing->Calls().size(), 2u);
  EXPECT_EQ(logger_->SystemLines(lcWarning),
            (std::vector<std::string>{"Executing action lists is not available yet",
                                      "Executing action lists is not available yet"}));
  EXPECT_EQ(logger_->Items().size(), 2u);
}

// One fade on a source of 10 s. The three tick times count from Start and not from the beginning
// of the fade, while fadeMs is a length; position is in time value units.
struct FadeCase {
  const char* name;
  std::int64_t fadeAtMs;
  std::int64_t fadeMs;
  std::int64_t silentUntilMs;  // last tick at which the source still plays
  std::int64_t endMs;          // first tick of the end
  const char* message;
  TTimeValue position;
  friend void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }
};

class FadeTest : public AudioSourceTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(FadeTest, EndsOnceWithTheEarlierEnd) {
  const FadeCase& c = GetParam();
  auto source = Silence(10);
  source->Start();
  source->TimingTick();
  Step(source, c.fadeAtMs);
  source->FadeOut(c.fadeMs * kSecond / 1000);
  // The steps are differences between times since Start. For TwoSecondFade they are 5000 ms, then
  // 1999 ms up to 6999, where the source still plays, then 1 ms to the end at 7000.
  Step(source, c.silentUntilMs - c.fadeAtMs);
  EXPECT_TRUE(source->GetIsPlaying());
  // Forgets the messages of the start and the fade, so the comparison below sees just those of the
  // final tick.
  recorder_.Clear();
  Step(source, c.endMs - c.silentUntilMs);

  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(Names(source), (std::vector<std::string>{"CHANGE", c.message}));
  EXPECT_EQ(source->GetPosition(), c.position);
  EXPECT_EQ(logger_->Items().size(), 2u);
}

// The second case is a tie: 8 s plus 2 s is exactly the length, and the fade's message wins. Its
// last tick comes late, at 10.5 s, yet the position stays at 10 s. In the third case the fade
// would end at 13 s, and the tick there finds both ends gone by; the audio's end at 10 s is the
// earlier one and decides the message.
INSTANTIATE_TEST_SUITE_P(
    Fades, FadeTest,
    ::testing::Values(FadeCase{"TwoSecondFade", 5000, 2000, 6999, 7000, "AUDIOSOURCE_ENDOFFADE", 7 * kSecond},
                      FadeCase{"FadeEndsWithTheAudio", 8000, 2000, 9999, 10500, "AUDIOSOURCE_ENDOFFADE",
                               10 * kSecond},
                      FadeCase{"AudioEndsFirst", 8000, 5000, 9999, 13000, "AUDIOSOURCE_EOF", 10 * kSecond}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(AudioSourceTest, CuePointsArePassedOnceInListOrderAndSetPositionSkipsItsOwnPosition) {
  auto source = Silence(60);
  auto track = Make<TTrackCueDataItem>(data_, 4 * kSecond);
  track->SetTitle("Second song");
  track->GetArtists()->SetText("Alpha\nBeta");
  source->SetCueData(CueList({
      Marker(0, ptCueIn),
      Marker(3, ptFadeOut),
      Marker(2, ptStartNext),
      Ref<ICueDataItem>(Make<TAlternativeMarkerCueDataItem>(data_, 2 * kSecond, ptOutro).get()),
      Ref<ICueDataItem>(Make<TEOFWarningCueDataItem>(data_, 3 * kSecond).get()),
      Ref<ICueDataItem>(track.get()),
      Marker(20, ptCueOut),
      Marker(30, ptHookIn),
  }));
  recorder_.Clear();
  source->Start();
  source->TimingTick();  // the first tick only arms the crossing: the cue in at 0 stays unreported
  Step(source, 3000);    // 0 < p <= 3 s: fade out, start next (list order), EOF warning
  Step(source, 2000);    // the track
  source->SetPosition(20 * kSecond);
  Step(source, 0);  // the cue out at exactly 20 s is where the position was set: not passed
  Step(source, 9999);
  // Taken at 29.999 s, so the size check below proves that the last millisecond brings exactly one
  // more message, the hook in.
  const std::vector<RecordedMessage> quiet = recorder_.Messages();
  Step(source, 1);  // the hook in at 30 s

  std::vector<std::string> passed;
  for (const RecordedMessage& m : recorder_.Messages()) {
    if (m.sender != source->GetObjectID() || m.name == "CHANGE") continue;
    passed.push_back(m.params.empty() ? m.name : m.name + " " + std::to_string(m.params[0].AsInteger()));
  }
  // The fade out at 3 s comes before the start next at 2 s because cue points passed in one tick
  // are reported in list order, not by time. The alternative marker and the track send no message
  // here; the track shows up in the item log instead.
  EXPECT_EQ(passed,
            (std::vector<std::string>{"AUDIOSOURCE_CUEDATA_MARKER 9", "AUDIOSOURCE_CUEDATA_MARKER 8",
                                      "AUDIOSOURCE_CUEDATA_EOFWARNING", "AUDIOSOURCE_CUEDATA_MARKER 4"}));
  EXPECT_EQ(recorder_.Messages().size(), quiet.size() + 1);
  const std::vector<ItemLogEntry> log = logger_->Items();
  ASSERT_EQ(log.size(), 2u);  // the source's start and the track's start
  EXPECT_TRUE(log[1].start);
  // The track is logged with an item of its own: title and artists come from the track, with the
  // two artist lines joined by a slash, while the type is that of the source's item.
  EXPECT_EQ(log[1].item->GetTitle(), "Second song");
  EXPECT_EQ(log[1].item->GetArtistsString(), "Alpha/Beta");
  EXPECT_EQ(log[1].item->GetItemType(), pitVoice);
  EXPECT_NE(log[1].playID, log[0].playID);
}

TEST_F(AudioSourceTest, TrackMarkersAreIgnoredWithoutLogging) {
  auto source = Silence(60, {asoWorkActionLists});
  source->SetCueData(CueList({Ref<ICueDataItem>(Make<TTrackCueDataItem>(data_, kSecond).get())}));
  source->Start();
  source->TimingTick();
  // Steps over the track at 1 s, so it really is passed. Without asoLogging neither the track nor
  // the source itself may be logged.
  Step(source, 2000);
  EXPECT_TRUE(logger_->Items().empty());
}

TEST_F(AudioSourceTest, SetCueDataAnnouncesOnlyARealChange) {
  auto source = Silence(60);
  Ref<ICueData> list = CueList({Marker(1, ptCueIn), Marker(2, ptCueOut)});
  source->SetCueData(list);
  EXPECT_EQ(recorder_.Count("CHANGE", source->GetObjectID()), 1u);
  EXPECT_EQ(recorder_.Messages().back().params[0].AsInteger(),
            static_cast<std::int32_t>(cdAudioSourceCueData));
  source->SetCueData(list);
  // A new list holding the same items in the same order is no change either: the contents count,
  // not the list object. Replacing the list with null does count as one.
  source->SetCueData(CueList({list->GetItem(0), list->GetItem(1)}));
  EXPECT_EQ(recorder_.Count("CHANGE", source->GetObjectID()), 1u);
  source->SetCueData(nullptr);
  EXPECT_EQ(recorder_.Count("CHANGE", source->GetObjectID()), 2u);
}

TEST_F(AudioSourceTest, MessagesOfAnUpdateLeaveAtItsOutermostEndAfterChange) {
  auto source = Silence(1);
  source->SetCueData(CueList({Marker(0.5, ptStartNext)}));
  source->Start();
  source->TimingTick();
  recorder_.Clear();
  source->BeginUpdate();
  // One tick passes both the marker at 0.5 s and the end at 1 s while the update is open. The
  // volume is set after that tick, yet a single CHANGE goes out, ahead of the marker and the end.
  clock_.Advance(1000);
  source->TimingTick();
  source->SetVolume(-3.0f);
  EXPECT_TRUE(recorder_.Names(source->GetObjectID()).empty());
  source->EndUpdate();
  EXPECT_EQ(Names(source),
            (std::vector<std::string>{"CHANGE", "AUDIOSOURCE_CUEDATA_MARKER", "AUDIOSOURCE_EOF"}));
}

TEST_F(AudioSourceTest, DeviceChangesAreTheSilenceSourcesOwn) {
  auto source = Silence(1);
  EXPECT_TRUE(source->CanChangeDevice(nullptr));
  EXPECT_NO_THROW(source->ChangeDevice(nullptr));
}

class SlaveSourceTest : public AudioSourceTest {
 protected:
  // The cueable flag decides whether the fake receives the slave source's SetPosition calls, as
  // the expected lists below show.
  Ref<FakeSource> Fake(bool cueable) {
    FakeSourceScript script;
    script.cueable = cueable;
    return Make<FakeSource>(data_, Ref<IPlaylistItem>(item_.get()), script, "File");
  }
};

TEST_F(SlaveSourceTest, ForwardsEveryControlAndEndsItsSlavesByItsOwnClock) {
  Ref<FakeSource> cueable = Fake(true);
  Ref<FakeSource> plain = Fake(false);
  auto slave = Make<TSlaveAudioSource>(
      data_, std::vector<Ref<IAudioSource>>{Ref<IAudioSource>(cueable.get()), Ref<IAudioSource>(plain.get())},
      10 * kSecond, Ref<IPlaylistItem>(item_.get()), false);
  slave->SetOptions({asoWorkActionLists});
  slave->SetVolume(-6.0f);
  // Setting the same volume again must not reach the slaves; the expected calls hold SetVolume(-6)
  // just once.
  slave->SetVolume(-6.0f);
  slave->SetPosition(3 * kSecond);
  slave->Start();
  Step(slave, 2000);
  slave->Pause();
  slave->Start();
  // The fade would last until 25 s, since playing stands at 3 s plus 2 s. The 5 s that follow
  // reach the length of 10 s first, so the slave source ends with its EOF message, not with the
  // end of the fade.
  slave->FadeOut(20 * kSecond);
  Step(slave, 5000);

  EXPECT_FALSE(slave->GetIsPlaying());
  EXPECT_EQ(recorder_.Count("AUDIOSOURCE_EOF", slave->GetObjectID()), 1u);
  // The slaves are stopped from above and do not reach an end of their own, so they announce none.
  EXPECT_EQ(recorder_.Count("AUDIOSOURCE_EOF", cueable->GetObjectID()), 0u);
  // The slaves run their own action lists, as the options passed on to them say.
  const std::vector<std::string> transport{
      "Start",        "StartActions",       "Pause", "StopActions", "Start",
      "StartActions", "FadeOut(200000000)", "Stop",  "StopActions", "Stop"};
  // A second has 10,000,000 units, so 3 s appear as 30000000 and the fade of 20 s as 200000000.
  // The position is passed to the cueable slave alone; the transport calls are the same for both.
  // The second Stop at the end runs no stop actions again.
  std::vector<std::string> expectCueable{"SetOptions(WorkActionLists)", "SetVolume(-6)",
                                         "SetPosition(30000000)"};
  expectCueable.insert(expectCueable.end(), transport.begin(), transport.end());
  std::vector<std::string> expectPlain{"SetOptions(WorkActionLists)", "SetVolume(-6)"};
  expectPlain.insert(expectPlain.end(), transport.begin(), transport.end());
  EXPECT_EQ(cueable->CallTexts(), expectCueable);
  EXPECT_EQ(plain->CallTexts(), expectPlain);
  EXPECT_FALSE(cueable->GetIsPlaying());
  EXPECT_EQ(slave->GetPosition(), 10 * kSecond);
}

TEST_F(SlaveSourceTest, DynamicTitleIsTheFirstSlavesOnly) {
  auto titled = Make<TitledSource>(data_, Ref<IPlaylistItem>(item_.get()));
  auto stream = Make<TSlaveAudioSource>(data_, Ref<IAudioSource>(titled.get()), 60 * kSecond,
                                        Ref<IPlaylistItem>(item_.get()), false);
  // The interface is asked for at run time because whether the slave source offers it depends on
  // its first slave.
  Ref<IDynamicTitle> title = Query<IDynamicTitle>(Ref<IAudioSource>(stream.get()));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->GetDynamicTitle(), "Now playing");
  EXPECT_TRUE(Query<ICueableAudioSource>(Ref<IAudioSource>(stream.get())));

  auto second = Make<TSlaveAudioSource>(
      data_,
      std::vector<Ref<IAudioSource>>{Ref<IAudioSource>(Fake(true).get()), Ref<IAudioSource>(titled.get())},
      60 * kSecond, Ref<IPlaylistItem>(item_.get()), false);
  // The titled source is now second, behind a fake without a title, so no title is offered. With
  // no slaves at all the query must also come back empty.
  EXPECT_FALSE(Query<IDynamicTitle>(Ref<IAudioSource>(second.get())));
  auto none = Make<TSlaveAudioSource>(data_, std::vector<Ref<IAudioSource>>{}, kSecond,
                                      Ref<IPlaylistItem>(item_.get()), false);
  EXPECT_FALSE(Query<IDynamicTitle>(Ref<IAudioSource>(none.get())));
}

}  // namespace
}  // namespace kes::test
