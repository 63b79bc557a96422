/*
 * Checks the source that plays a playlist of items as if it were one, in simulated time. A test
 * fills playlist_ with silence items or recording fakes, builds the container through the audio
 * source factory and moves it on with Step, which advances the manual clock, ticks the inner
 * sources and waits for the dispatch thread. The container's messages are collected by recorder_
 * and turned into texts such as "7:AUDIOSOURCE_EOF" by TakeEvents. Since the container answers on
 * the dispatcher, Start is followed by Settle before a test looks at the result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioSourceFactory.h"
#include "audio/ContainerAudioSource.h"
#include "audio/MetaCueDataItem.h"
#include "audio/SilenceAudioSource.h"
#include "core/devices/AudioSourceFactory.h"
#include "core/factory/Factory.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/types/TimeValue.h"
#include "playout/actions/ActionList.h"
#include "playout/items/SimpleItems.h"
#include "playout/model/CueData.h"
#include "playout/model/CueDataItem.h"
#include "playout/playlist/Playlist.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

TTimeValue S(double seconds) {
  return SecondsToTimeValue(seconds);
}

/// Cue points of an inner item in seconds; 0 leaves a point unset.
struct Cues {
  // The points lie on the item's own time line, not on the container's: with a cue-in of 1 s, item
  // second 4 is second 3 of a container that starts with it.
  double cueIn = 0;
  double startNext = 0;
  double fadeOut = 0;
  double cueOut = 0;
  // Left at 0, the item fades with the inner fade duration given to Build.
  double fade = 0;  // the item's own fade duration
};

// Ordinals without a name here come out as plain numbers, which is how a hook-in marker shows up
// as "(4)" in an expected event.
std::string MarkerName(std::int32_t ordinal) {
  switch (static_cast<TCuePositionType>(ordinal)) {
    case ptStartNext:
      return "StartNext";
    case ptFadeOut:
      return "FadeOut";
    case ptCueOut:
      return "CueOut";
    default:
      return std::to_string(ordinal);
  }
}

class ContainerAudioSourceTest : public ::testing::Test {
 protected:
  ContainerAudioSourceTest() {
    instance_->SetLogger(Ref<ILogger>(logger_.get()));
    instance_->SetFactory(&factory_);
    // Classes are registered under the interface they are created as, so one category can hold
    // several: two kinds of playlist item, four kinds of cue data item.
    const auto add = [this](const Guid& category, const InstanceClass& cls) {
      factory_.RegisterClass(category, cls.GetFactoryClass(), 0);
    };
    add(IPlaylist::IID, TPlaylist::ClassRef());
    add(IActionList::IID, TActionList::ClassRef());
    add(IPlaylistItem::IID, TDummyPlaylistItem::ClassRef());
    add(IPlaylistItem::IID, TSilencePlaylistItem::ClassRef());
    add(ICueDataItem::IID, TMarkerCueDataItem::ClassRef());
    add(ICueDataItem::IID, TAlternativeMarkerCueDataItem::ClassRef());
    add(ICueDataItem::IID, TTrackCueDataItem::ClassRef());
    add(ICueDataItem::IID, TMetaCueDataItem::ClassRef());
    add(IAudioSourceFactory::IID, TAudioSourceFactory::ClassRef());
    playlist_ = factory_.CreatePlaylist();
    containerItem_ = factory_.CreateDummyPlaylistItem();
    containerItem_->SetTitle("Container");
    // Serves Settle alone: its handler counts each message under the mutex and wakes the waiting
    // test thread.
    settleQueue_ = instance_->Dispatcher().CreateQueue(
        [this](const Ref<IBaseMessage>&) {
          std::lock_guard lock(settleMutex_);
          ++settled_;
          settledCondition_.notify_all();
        },
        false);
  }
  // The dispatcher's threads read the manual clock: they stop before it goes.
  ~ContainerAudioSourceTest() override {
    // A fake item and its fake source hold each other.
    for (const Ref<TFakePlaylistItem>& item : fakeItems_)
      item->SetAudioSource(nullptr);
    // The handler captures this fixture, so its queue is removed and the dispatcher stopped while
    // the members it uses still exist.
    instance_->Dispatcher().DeleteQueue(settleQueue_);
    instance_->Dispatcher().Stop();
    // The instance holds a plain pointer to factory_, which is declared after instance_ and
    // therefore destroyed before it. The pointer is cleared so that it does not outlive the
    // factory.
    instance_->SetFactory(nullptr);
    instance_->SetLogger(nullptr);
  }

  Ref<IPlaylistItem> AddSilence(const std::string& title, double seconds, Cues cues = {},
                                TPlaylistItemOptions options = {}) {
    Ref<IPlaylistItem> item = factory_.CreateSilencePlaylistItem();
    Updating(*item, [&] {
      item->SetTitle(title);
      item->SetDuration(S(seconds));
      item->SetCuePosition(ptCueIn, S(cues.cueIn));
      item->SetCuePosition(ptStartNext, S(cues.startNext));
      item->SetCuePosition(ptFadeOut, S(cues.fadeOut));
      item->SetCuePosition(ptCueOut, S(cues.cueOut));
      item->SetFadeDuration(S(cues.fade));
      item->SetOptions(options);
    });
    // Added once fully set up. The order of these calls is the order in which the container plays
    // the items and numbers its sources.
    playlist_->Add(item);
    return item;
  }
  /// A fake item whose source (a fake of `seconds`) records what it is given.
  Ref<FakeSource> AddFake(double seconds, Cues cues = {}) {
    Ref<TFakePlaylistItem> item = Make<TFakePlaylistItem>(data_);
    item->SetCuePosition(ptCueIn, S(cues.cueIn));
    item->SetCuePosition(ptStartNext, S(cues.startNext));
    item->SetCuePosition(ptFadeOut, S(cues.fadeOut));
    item->SetCuePosition(ptCueOut, S(cues.cueOut));
    FakeSourceScript script;
    script.duration = S(seconds);
    // Item and source refer to each other: the source is made for the item and then set on it.
    // Nothing frees the pair until the destructor breaks the circle.
    Ref<FakeSource> source = Make<FakeSource>(data_, Ref<IPlaylistItem>(item.get()), script, "File");
    item->SetAudioSource(Ref<IAudioSource>(source.get()));
    playlist_->Add(Ref<IInterface>(item.get()));
    // Keeps the item for the destructor and lets tests reach it by index. Note that cues.fade is
    // not passed on to a fake.
    fakeItems_.push_back(item);
    return source;
  }

  // Goes through the factory and then casts down, because the tests need the container's inner
  // sources and current index. The returned reference is taken before `source` goes, so the object
  // stays alive. Build failures leave as exceptions, which BuildError turns into text.
  Ref<TContainerAudioSource> Build(double innerFadeSeconds = 2) {
    Ref<IAudioSource> source = RequireAudioSourceFactory(data_)->Container(S(innerFadeSeconds), playlist_,
                                                                           nullptr, nullptr, containerItem_);
    auto* container = dynamic_cast<TContainerAudioSource*>(source.get());
    EXPECT_NE(container, nullptr);
    return Ref<TContainerAudioSource>(container);
  }
  // A container that is built after all is dropped at once, and "(built)" makes the failed
  // comparison easy to read.
  std::string BuildError(double innerFadeSeconds = 2) {
    try {
      Build(innerFadeSeconds);
    } catch (const Exception& error) {
      return error.Message();
    }
    return "(built)";
  }

  /// Waits until the dispatch thread has handled everything posted so far, twice over, so that
  /// what the container did in answer has been handled as well.
  void Settle() {
    for (int round = 0; round < 2; ++round) {
      std::unique_lock lock(settleMutex_);
      // Read before posting. If the handler counted first, the target would be one too high and
      // the wait would time out. The lock is released for the post because the handler needs the
      // same mutex.
      const std::int64_t target = settled_ + 1;
      lock.unlock();
      instance_->Dispatcher().PostMessage(settleQueue_, MakeMessage("SETTLE", 0));
      lock.lock();
      ASSERT_TRUE(settledCondition_.wait_for(lock, test::kPatience, [&] { return settled_ >= target; }));
    }
  }
  /// Moves the clock, runs one step of every inner silence clock and lets the container answer.
  void Step(const Ref<TContainerAudioSource>& container, std::int64_t ms) {
    clock_.Advance(ms);
    // The sources are ticked in playlist order. One that is started by what this step causes gets
    // its first tick in the next step, so it still stands at its cue-in when the step returns.
    const std::int32_t count = container->GetSourceCount();
    for (std::int32_t i = 0; i < count; ++i) {
      Ref<ICueableAudioSource> source = container->GetSource(i);
      // Silence sources and fakes are ticked by hand, so that they take one step at the new clock
      // time, whatever the size of the step.
      if (auto* silence = dynamic_cast<TSilenceAudioSource*>(source.get())) silence->TimingTick();
      if (auto* fake = dynamic_cast<FakeSource*>(source.get())) fake->Tick();
    }
    Settle();
    // Counted after the answers are in. TakeEvents therefore stamps an event with the end of its
    // step: one from the step between 6 s and 7 s reads "7:".
    elapsedMs_ += ms;
  }
  /// The container's messages since the last call, other than "CHANGE", each with the whole
  /// second of the test's time line at which it was seen.
  std::vector<std::string> TakeEvents(const Ref<TContainerAudioSource>& container) {
    std::vector<std::string> events;
    // seen_ carries on from the last call, so a message is reported once. Messages of other
    // senders and "CHANGE" are skipped for good. The division drops fractions: 1500 ms is second
    // 1.
    const std::vector<RecordedMessage> messages = recorder_.Messages();
    for (; seen_ < messages.size(); ++seen_) {
      const RecordedMessage& message = messages[seen_];
      if (message.sender != container->GetObjectID() || message.name == "CHANGE") continue;
      std::string text = std::to_string(elapsedMs_ / 1000) + ":" + message.name;
      // The first parameter of a marker message is the ordinal of the cue position type.
      if (message.name == "AUDIOSOURCE_CUEDATA_MARKER" && !message.params.empty())
        text += "(" + MarkerName(message.params[0].AsInteger()) + ")";
      events.push_back(text);
    }
    return events;
  }
  bool InnerPlaying(const Ref<TContainerAudioSource>& container, std::int32_t index) {
    return container->GetSource(index)->GetIsPlaying();
  }
  std::vector<FakeCuePoint> LastCueData(const Ref<FakeSource>& source) {
    std::vector<FakeCuePoint> points;
    // The loop runs to the end of the journal, so a later call replaces an earlier one. The result
    // is empty if the source was never given cue data.
    for (const FakeSourceCall& call : source->Journal())
      if (call.name == "SetCueData") points = call.cueData;
    return points;
  }

  ManualClock clock_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  // Declared after data_, which it is built with; the constructor hands its address to the
  // instance.
  TFactory factory_{data_};
  Ref<CapturingItemLogger> logger_ = Make<CapturingItemLogger>(data_);
  MessageRecorder recorder_{data_};
  Ref<IPlaylist> playlist_;
  Ref<IPlaylistItem> containerItem_;
  std::vector<Ref<TFakePlaylistItem>> fakeItems_;
  TMessageHandle settleQueue_ = 0;
  std::mutex settleMutex_;
  std::condition_variable settledCondition_;
  // Number of settle messages handled; written on the dispatcher and read by the test thread, so
  // it is touched under settleMutex_.
  std::int64_t settled_ = 0;
  std::int64_t elapsedMs_ = 0;
  // Index of the first recorded message that TakeEvents has not looked at yet.
  std::size_t seen_ = 0;
};

struct SingleItemCase {
  const char* name;
  double seconds;
  Cues cues;
  double innerFade;
  // Seconds from cue-in to end, where the end may be the cue-out, the end of a fade or the end of
  // the item.
  double duration;  // of the container
  std::vector<std::string> events;
};
// gtest finds this by argument-dependent lookup and shows the case name in failures instead of the
// raw bytes.
void PrintTo(const SingleItemCase& c, std::ostream* os) {
  *os << c.name;
}

class ContainerSingleItemTest : public ContainerAudioSourceTest,
                                public ::testing::WithParamInterface<SingleItemCase> {};

TEST_P(ContainerSingleItemTest, BehavesLikeItsItem) {
  const SingleItemCase& c = GetParam();
  AddSilence("Only", c.seconds, c.cues);
  Ref<TContainerAudioSource> container = Build(c.innerFade);
  EXPECT_EQ(container->GetDuration(), S(c.duration));
  container->Start();
  Settle();
  std::vector<std::string> events;
  // The longest case lasts 9 s, so the limit of 15 steps turns a container that never ends into a
  // failed check instead of an endless loop.
  for (int second = 0; second < 15 && container->GetIsPlaying(); ++second) {
    Step(container, 1000);
    for (std::string& event : TakeEvents(container))
      events.push_back(std::move(event));
  }
  // One more second after the end, so that a late marker or a second end-of-file message would
  // show up in the list.
  Step(container, 1000);
  for (std::string& event : TakeEvents(container))
    events.push_back(std::move(event));

  EXPECT_EQ(events, c.events);
  EXPECT_FALSE(container->GetIsPlaying());
  EXPECT_FALSE(InnerPlaying(container, 0));
}

// Expected seconds are item positions minus the cue-in. In the first case the markers at 4 and 6
// come at 3 and 5, and the cue-out at 8 ends it at 7. Without a cue-out, a fade-out at 6 ends at 6
// + 3 = 9 with the item's own fade, or at 6 + 2 = 8 with the inner one. Points outside the played
// range send no marker: a fade-out at 2 before a cue-in at 3 leaves 10 - 3 = 7 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerSingleItemTest,
    ::testing::Values(
        SingleItemCase{"CueOutEndsIt",
                       10,
                       {.cueIn = 1, .startNext = 4, .fadeOut = 6, .cueOut = 8},
                       2,
                       7,
                       {"3:AUDIOSOURCE_CUEDATA_MARKER(StartNext)", "5:AUDIOSOURCE_CUEDATA_MARKER(FadeOut)",
                        "7:AUDIOSOURCE_EOF"}},
        SingleItemCase{"FadeOutWithItsOwnFade",
                       10,
                       {.fadeOut = 6, .fade = 3},
                       2,
                       9,
                       {"6:AUDIOSOURCE_CUEDATA_MARKER(FadeOut)", "9:AUDIOSOURCE_EOF"}},
        SingleItemCase{"FadeOutWithTheInnerFade",
                       10,
                       {.fadeOut = 6},
                       2,
                       8,
                       {"6:AUDIOSOURCE_CUEDATA_MARKER(FadeOut)", "8:AUDIOSOURCE_EOF"}},
        SingleItemCase{"PlaysToItsEnd", 5, {}, 2, 5, {"5:AUDIOSOURCE_EOF"}},
        SingleItemCase{"StartNextAfterTheCueOutIsIgnored",
                       10,
                       {.startNext = 9, .cueOut = 7},
                       2,
                       7,
                       {"7:AUDIOSOURCE_EOF"}},
        SingleItemCase{
            "FadeOutBeforeTheCueInIsIgnored", 10, {.cueIn = 3, .fadeOut = 2}, 2, 7, {"7:AUDIOSOURCE_EOF"}}),
    [](const ::testing::TestParamInfo<SingleItemCase>& p) { return std::string(p.param.name); });

TEST_F(ContainerAudioSourceTest, ThreeItemsChainAtTheirStartNextPoints) {
  AddSilence("A", 10, {.startNext = 6});
  AddSilence("B", 8, {.cueIn = 1, .startNext = 5});
  AddSilence("C", 5);
  Ref<TContainerAudioSource> container = Build();
  ASSERT_EQ(container->GetSourceCount(), 3);
  // An item counts from its cue-in to its start-next point: 6 for A, 5 - 1 = 4 for B and the full
  // 5 for C, together 15 s.
  EXPECT_EQ(container->GetDuration(), S(6 + 4 + 5));
  Ref<IDynamicTitle> title = Query<IDynamicTitle>(Ref<IAudioSource>(container.get()));
  ASSERT_TRUE(title);
  const TObjectID first = container->GetSource(0)->GetObjectID();

  container->Start();
  Settle();
  std::vector<std::string> events;
  // The last of the 16 steps lies past the end at 15 s and would reveal anything sent too late.
  for (int second = 1; second <= 16; ++second) {
    Step(container, 1000);
    for (std::string& event : TakeEvents(container))
      events.push_back(std::move(event));
    if (second == 3) {
      EXPECT_EQ(container->GetPosition(), S(3));
    }
    // A has just reached its start-next point. B has been started but not yet ticked, so it stands
    // at its cue-in of 1 s.
    if (second == 6) {
      EXPECT_EQ(container->GetCurrentIndex(), 1);
      EXPECT_EQ(container->GetSource(1)->GetPosition(), S(1));
      EXPECT_TRUE(InnerPlaying(container, 0)) << "the first plays on past its start-next point";
    }
    if (second == 8) {
      EXPECT_EQ(container->GetPosition(), S(8));
      EXPECT_EQ(title->GetDynamicTitle(), "B");
    }
    if (second == 10) {
      // Two things meet at second 10: B reaches its start-next point at 1 + 4 = 5 s and C takes
      // over, while A, playing since second 0, runs out. A's end must not end the container.
      EXPECT_EQ(container->GetCurrentIndex(), 2);
      EXPECT_FALSE(InnerPlaying(container, 0));
      EXPECT_EQ(recorder_.Count("AUDIOSOURCE_EOF", first), 1u);
      EXPECT_TRUE(container->GetIsPlaying());
    }
    if (second == 12) {
      EXPECT_EQ(container->GetPosition(), S(12));
      EXPECT_EQ(title->GetDynamicTitle(), "C");
    }
  }
  // Inner start-next markers and the ends of A and B stay inside. The container reports a single
  // end, the one of its last item.
  EXPECT_EQ(events, (std::vector<std::string>{"15:AUDIOSOURCE_EOF"}));
  EXPECT_FALSE(container->GetIsPlaying());
}

TEST_F(ContainerAudioSourceTest, SetPositionSwitchesToTheItemAndPositionsIt) {
  AddSilence("A", 10, {.startNext = 6});
  AddSilence("B", 8, {.cueIn = 1, .startNext = 5});
  AddSilence("C", 5);
  Ref<TContainerAudioSource> container = Build();

  // A covers the first 6 s, so second 8 lies 2 s into B, which begins at its cue-in: 2 + 1 = 3 s.
  container->SetPosition(S(8));
  EXPECT_EQ(container->GetCurrentIndex(), 1);
  EXPECT_EQ(container->GetSource(1)->GetPosition(), S(3));
  EXPECT_EQ(container->GetPosition(), S(8));

  container->Start();
  Settle();
  EXPECT_TRUE(InnerPlaying(container, 1));
  EXPECT_FALSE(InnerPlaying(container, 0));
  // Two seconds take B from 3 s to its start-next point at 5 s, which is container second 10,
  // where C begins.
  Step(container, 2000);
  EXPECT_EQ(container->GetCurrentIndex(), 2) << "B reached its start-next point at 5 s";
  EXPECT_EQ(container->GetPosition(), S(10));

  // Jumps back while playing: C must stop and A must go on from 2 s without another Start.
  container->SetPosition(S(2));
  EXPECT_EQ(container->GetCurrentIndex(), 0);
  EXPECT_FALSE(InnerPlaying(container, 2));
  EXPECT_TRUE(InnerPlaying(container, 0));
  EXPECT_EQ(container->GetPosition(), S(2));
  // Valid positions run from 0 up to, but not including, the duration of 15 s. Others change
  // neither the current item nor its position.
  for (TTimeValue ignored : {S(15), S(20), S(-1)}) {
    container->SetPosition(ignored);
    EXPECT_EQ(container->GetCurrentIndex(), 0);
    EXPECT_EQ(container->GetPosition(), S(2));
  }
  // One unit before the end is still valid and lands in C, the same one unit before its end.
  container->SetPosition(S(15) - 1);
  EXPECT_EQ(container->GetCurrentIndex(), 2);
  EXPECT_EQ(container->GetSource(2)->GetPosition(), S(5) - 1);
}

TEST_F(ContainerAudioSourceTest, SetPositionIntoAFadingTailRestartsItUnfaded) {
  Ref<FakeSource> a = AddFake(10, {.startNext = 2});
  Ref<FakeSource> b = AddFake(10);
  // AddFake takes no options, so the flag is set on B's item here, before the container is built.
  fakeItems_[1]->SetOptions({pioFadeOutAll});
  Ref<TContainerAudioSource> container = Build(2);
  container->Start();
  Settle();
  // A reaches its start-next point at 2 s and B starts, which begins a 2 s fade-out on A. The next
  // step goes halfway into that fade.
  Step(container, 2000);
  ASSERT_EQ(container->GetCurrentIndex(), 1);
  Step(container, 1000);
  std::vector<std::string> names;
  for (const FakeSourceCall& call : a->Journal())
    names.push_back(call.name);
  ASSERT_EQ(names.back(), "FadeOut") << "B fades out the others when it starts";

  container->SetPosition(S(1));
  std::vector<std::string> after;
  // Starts behind the calls noted before the jump, so just what the jump caused is compared. A is
  // stopped first, which ends the running fade, then positioned and started again.
  const std::vector<FakeSourceCall> journal = a->Journal();
  for (std::size_t i = names.size(); i < journal.size(); ++i)
    after.push_back(journal[i].Text());
  EXPECT_EQ(after, (std::vector<std::string>{"Stop", "SetPosition(" + std::to_string(S(1)) + ")", "Start"}));
  EXPECT_EQ(container->GetCurrentIndex(), 0);
  EXPECT_FALSE(b->GetIsPlaying());
  // Brings A from 1 s to 4 s, the point at which the fade begun at 2 s would have silenced it.
  Step(container, 3000);
  EXPECT_TRUE(a->GetIsPlaying()) << "its old fade would have ended 4 s into it";
}

struct LoggingCase {
  const char* name;
  bool noLogging;
  std::vector<std::string>
      started;  // titles in order: the first inner start comes within the container's own
};
void PrintTo(const LoggingCase& c, std::ostream* os) {
  *os << c.name;
}

class ContainerLoggingTest : public ContainerAudioSourceTest,
                             public ::testing::WithParamInterface<LoggingCase> {};

TEST_P(ContainerLoggingTest, InnerItemsLogThemselvesUnlessTheContainerIsNotLogged) {
  const LoggingCase& c = GetParam();
  // Set on the container's item before Build, so the inner sources are without logging from the
  // beginning.
  if (c.noLogging) containerItem_->SetOptions({pioNoLogging});
  AddSilence("A", 3, {.startNext = 2});
  AddSilence("B", 3);
  Ref<TContainerAudioSource> container = Build();
  container->SetOptions({asoLogging});
  container->Start();
  Settle();
  // A hands over after 2 s and B lasts 3 s, so the container ends at 5 s; the sixth step is spare.
  for (int second = 0; second < 6; ++second)
    Step(container, 1000);
  ASSERT_FALSE(container->GetIsPlaying());

  std::vector<std::string> started;
  std::size_t stopped = 0;
  for (const ItemLogEntry& entry : logger_->Items()) {
    if (entry.start) {
      started.push_back(entry.item->GetTitle());
    } else {
      // Stops are counted without their titles, so the test asks for as many stops as starts and
      // leaves their order open.
      ++stopped;
    }
  }
  EXPECT_EQ(started, c.started);
  EXPECT_EQ(stopped, c.started.size());
}

// With the option set, the container's own entry remains, because logging was switched on for the
// container source directly. The inner items drop out.
INSTANTIATE_TEST_SUITE_P(Cases, ContainerLoggingTest,
                         ::testing::Values(LoggingCase{"Logged", false, {"A", "Container", "B"}},
                                           LoggingCase{"NotLogged", true, {"Container"}}),
                         [](const ::testing::TestParamInfo<LoggingCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(ContainerAudioSourceTest, AChangedNoLoggingOptionReachesTheInnerSources) {
  AddSilence("A", 3);
  AddSilence("B", 3);
  Ref<TContainerAudioSource> container = Build();
  const TAudioSourceOptions all{asoLogging, asoWorkActionLists};
  container->SetOptions(all);
  EXPECT_EQ(container->GetSource(1)->GetOptions(), all);

  // The change reaches the container as a message, hence the Settle before the options are
  // compared.
  containerItem_->SetOptions({pioNoLogging});
  Settle();
  // The container keeps what it was given and takes away asoLogging for the inner sources alone;
  // their other options stay.
  EXPECT_EQ(container->GetOptions(), all);
  EXPECT_EQ(container->GetSource(0)->GetOptions(), TAudioSourceOptions{asoWorkActionLists});
  EXPECT_EQ(container->GetSource(1)->GetOptions(), TAudioSourceOptions{asoWorkActionLists});

  // Logging must come back without a new SetOptions call, so the inner options have to be worked
  // out from the container's own, unchanged set.
  containerItem_->SetOptions({});
  Settle();
  EXPECT_EQ(container->GetSource(1)->GetOptions(), all);
}

TEST_F(ContainerAudioSourceTest, BuildErrorsNameTheCauseAndTheItem) {
  EXPECT_EQ(BuildError(), "Container is empty");
  playlist_->Add(factory_.CreateDummyPlaylistItem());
  EXPECT_EQ(BuildError(), "Container is empty") << "an item that cannot be cued does not count";

  AddSilence("A", 3);
  // This fake item has no source at all, which makes it fail after A has already been built.
  playlist_->Add(Ref<IInterface>(Make<TFakePlaylistItem>(data_).get()));
  Settle();
  // Counted after the Settle and right before the build, so a difference can come only from the
  // failed attempt.
  const std::int64_t live = TInstanceObject::LiveCount();
  // The number counts the items that can be cued, from 0: the dummy is left out, A is 0 and the
  // fake is 1, although it stands third in the playlist.
  EXPECT_EQ(BuildError(), "Error creating container source: Item is not playable (item 1)");
  EXPECT_EQ(TInstanceObject::LiveCount(), live) << "the sources built before the failure are gone";

  playlist_->Clear();
  Ref<TFakePlaylistItem> plain = Make<TFakePlaylistItem>(data_);
  // Here the item does have a source, but one without the cueable interface, so the build fails at
  // a later check with another text.
  FakeSourceScript notCueable;
  notCueable.cueable = false;
  plain->SetAudioSource(
      Ref<IAudioSource>(Make<FakeSource>(data_, Ref<IPlaylistItem>(plain.get()), notCueable, "File").get()));
  playlist_->Add(Ref<IInterface>(plain.get()));
  // Item and source hold each other again, so the destructor must be able to find this one too.
  fakeItems_.push_back(plain);
  EXPECT_EQ(BuildError(), "Error creating container source: Interface not supported (item 0)");
}

TEST_F(ContainerAudioSourceTest, TheContainersCuePointsLandInTheRightInnerSource) {
  Ref<FakeSource> a = AddFake(10, {.startNext = 6});
  Ref<FakeSource> b = AddFake(8, {.cueIn = 1, .startNext = 5});
  Ref<FakeSource> c = AddFake(5);
  // B's own cue data: a track, and a start-next marker that its item's positions do not keep.
  auto own = Make<TCueData>(data_);
  own->Add(Ref<IInterface>(Make<TTrackCueDataItem>(data_, S(3)).get()));
  own->Add(Ref<IInterface>(Make<TMarkerCueDataItem>(data_, S(7), ptStartNext).get()));
  fakeItems_[1]->SetCueData(Ref<ICueData>(own.get()));
  const int startNext = static_cast<int>(ptStartNext);
  Ref<TContainerAudioSource> container = Build();
  // Before the container has cue data of its own, B is given its start-next point at 5 s and
  // nothing else; the track in its own data is not there yet.
  EXPECT_EQ(LastCueData(b), (std::vector<FakeCuePoint>{{"Marker", S(5), startNext, true, false}}));

  auto cues = Make<TCueData>(data_);
  // A covers container seconds 0 to 6, B 6 to 10 and C 10 to 15. The marker at 7 s therefore
  // belongs to B at 7 - 6 + 1 = 2 s, the warning at 12 s to C at 12 - 10 = 2 s.
  auto warning = Make<TEOFWarningCueDataItem>(data_, S(12));
  cues->Add(Ref<IInterface>(Make<TMarkerCueDataItem>(data_, S(7), ptHookIn).get()));
  cues->Add(Ref<IInterface>(warning.get()));
  container->SetCueData(Ref<ICueData>(cues.get()));
  Settle();

  // No container point falls into A, so it keeps just its start-next marker. B now has its own
  // track as well, while its own start-next marker at 7 s gives way to the item's position at 5 s.
  EXPECT_EQ(LastCueData(a), (std::vector<FakeCuePoint>{{"Marker", S(6), startNext, true, false}}));
  EXPECT_EQ(LastCueData(b), (std::vector<FakeCuePoint>{{"Track", S(3), -1, false, false},
                                                       {"Marker", S(5), startNext, true, false},
                                                       {"Meta", S(2), -1, false, false}}));
  // C is the last item and has no start-next point, so the wrapped warning is its single entry.
  EXPECT_EQ(LastCueData(c), (std::vector<FakeCuePoint>{{"Meta", S(2), -1, false, false}}));
}

TEST_F(ContainerAudioSourceTest, AMetaCueItemMessageIsHandledAsTheWrappedItem) {
  AddSilence("A", 10);
  Ref<TContainerAudioSource> container = Build();
  // A container point reaches an inner source wrapped like this, and comes back in a message as
  // XML text. The test posts such a message itself instead of playing up to the point.
  auto meta = Make<TMetaCueDataItem>(
      data_, Ref<ICueDataItem>(Make<TMarkerCueDataItem>(data_, S(4), ptHookIn).get()), S(4));
  const std::string xml = meta->GetXMLUTF8(ofNone);
  instance_->Dispatcher().PostMessage(container->MessageQueue()->GetHandle(),
                                      MakeMessage("AUDIOSOURCE_CUEDATA", 0, {Variant(xml)}));
  instance_->Dispatcher().PostMessage(
      container->MessageQueue()->GetHandle(),
      MakeMessage("AUDIOSOURCE_CUEDATA", 0, {Variant(std::string("<broken"))}));
  Settle();
  // The 4 is the ordinal of the hook-in type, not the position of 4 s. The event carries second 0
  // because no Step has run.
  EXPECT_EQ(TakeEvents(container), (std::vector<std::string>{"0:AUDIOSOURCE_CUEDATA_MARKER(4)"}));
  EXPECT_EQ(logger_->SystemLines(lcError).size(), 1u) << "the broken text is reported, nothing more";
}

struct FadeOutAllCase {
  const char* name;
  double firstFade;  // the first item's own fade duration
  // Start-next point at 3 s plus the fade that applies to the first item.
  int silentAt;      // second at which the first item has faded out
};
void PrintTo(const FadeOutAllCase& c, std::ostream* os) {
  *os << c.name;
}

class ContainerFadeOutAllTest : public ContainerAudioSourceTest,
                                public ::testing::WithParamInterface<FadeOutAllCase> {};

TEST_P(ContainerFadeOutAllTest, TheNextItemFadesOutTheOthers) {
  const FadeOutAllCase& c = GetParam();
  AddSilence("A", 10, {.startNext = 3, .fade = c.firstFade});
  AddSilence("B", 10, {}, {pioFadeOutAll});
  Ref<TContainerAudioSource> container = Build(2);
  container->Start();
  Settle();
  for (int second = 1; second <= c.silentAt; ++second) {
    Step(container, 1000);
    // From the start-next point on, A is checked each second: it must go on sounding during the
    // fade and be stopped exactly at silentAt, neither earlier nor later.
    if (second >= 3) {
      EXPECT_EQ(InnerPlaying(container, 0), second < c.silentAt) << "at " << second << " s";
    }
  }
  EXPECT_TRUE(InnerPlaying(container, 1));
  EXPECT_TRUE(container->GetIsPlaying());
  // The fade of an inner source is not the container's fade, so no end-of-fade message may get
  // out.
  EXPECT_TRUE(TakeEvents(container).empty());
}

// Without a fade of its own A is silent at 3 + 2 = 5 s, using the inner fade; its own fade of 4 s
// makes that 3 + 4 = 7 s and so takes precedence.
INSTANTIATE_TEST_SUITE_P(Cases, ContainerFadeOutAllTest,
                         ::testing::Values(FadeOutAllCase{"InnerFade", 0, 5},
                                           FadeOutAllCase{"OwnFade", 4, 7}),
                         [](const ::testing::TestParamInfo<FadeOutAllCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(ContainerAudioSourceTest, AFadingContainerStartsNoFurtherItem) {
  AddSilence("A", 10, {.startNext = 3});
  AddSilence("B", 10);
  Ref<TContainerAudioSource> container = Build();
  container->Start();
  Settle();
  Step(container, 2000);
  // The fade runs from second 2 to second 4 and so spans A's start-next point at 3 s.
  container->FadeOut(S(2));
  Step(container, 1000);
  EXPECT_FALSE(InnerPlaying(container, 1)) << "the start-next point falls into the fade";
  Step(container, 1000);
  // The end of the fade stops the container and its inner sources and is reported as such, without
  // an end-of-file message.
  EXPECT_EQ(TakeEvents(container), (std::vector<std::string>{"4:AUDIOSOURCE_ENDOFFADE"}));
  EXPECT_FALSE(container->GetIsPlaying());
  EXPECT_FALSE(InnerPlaying(container, 0));
  EXPECT_FALSE(InnerPlaying(container, 1));
}

TEST_F(ContainerAudioSourceTest, ReleasingThePlayingContainerReleasesItsSources) {
  AddSilence("A", 10, {.startNext = 1});
  AddSilence("B", 10);
  // Taken with the items already in the playlist, so what is counted beyond this number belongs to
  // the container and its sources.
  const std::int64_t live = TInstanceObject::LiveCount();
  {
    Ref<TContainerAudioSource> container = Build();
    container->SetCueData(Ref<ICueData>(Make<TCueData>(data_).get()));
    container->Start();
    Settle();
    // Goes past A's start-next point at 1 s while A still has most of its 10 s left, so the
    // container is released in the middle of an overlap.
    Step(container, 1500);
    ASSERT_TRUE(InnerPlaying(container, 1));
  }
  Settle();
  // The last references may be dropped on the dispatcher's threads, so the count is polled for up
  // to 400 * 5 ms = 2 s.
  for (int i = 0; i < 400 && TInstanceObject::LiveCount() != live; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(TInstanceObject::LiveCount(), live);
}

}  // namespace
}  // namespace kes::test
