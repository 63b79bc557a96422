/*
 * Checks how a playlist works out when its items will start. A pass walks the items from a base
 * time, adds up their playing lengths and stores several times for each, which the tests read back
 * with GetBacktiming. Items may stay outside this chain, break it or restart it at a fixed time,
 * and the playlist also names the next fixed item, judged by the clock. A manual clock drives
 * these tests, since whether a fixed time has passed depends on the current moment. Later tests
 * cover the change messages, skipping to a time and an item that is already playing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "playout/actions/ActionList.h"
#include "playout/items/SimpleItems.h"
#include "tests/playout/playlist/PlaylistTestSupport.h"

namespace kes {
namespace {

using test::Ms;
using test::TimeOfDay;

// Times are fractions of a day, so a minute is 1/1440. Grace periods are given in the same unit.
constexpr double kMinute = 1.0 / 1440.0;

/// The manual clock, installed before the instance's threads start and removed only after they
/// stopped (a base class is built before and destroyed after the bases that follow it).
struct ClockFirst {
  // At ten in the morning a fixed time of 9:00 has passed and one of 11:00 is ahead, which the
  // fixed-time cases build on.
  test::ManualClock clock_{EncodeDateTime(2026, 12, 21, 10, 0, 0)};
};

class StartTimesTest : protected ClockFirst, public ::testing::Test, protected test::PlaylistTestBase {
 protected:
  // Returns kNoDateTime for an item that the chain passes over.
  TDateTime Estimate(const Ref<TPlaylist>& p, int i) { return p->GetBacktiming(i, btEstimated); }
  // Must stay the date of the clock above, because expected absolute times are built on it.
  TDateTime Day() { return EncodeDateTime(2026, 12, 21); }
};

// The history item is left out of the chain, so the item after it starts at the base time. It
// still counts in the total of 120 + 180 + 240 = 540 s, but not in the active 420 s.
TEST_F(StartTimesTest, EstimatesFollowTheBaseTimeAndHistoryItemsStayOutside) {
  auto p = NewPlaylist();
  auto history = Item("played", 120);
  history->SetHistoryFlag(true);
  Updating(*p, [&] {
    p->SetBaseTime(TimeOfDay(10, 0));
    p->Add(AsEntry(history));
    p->Add(AsEntry(Item("a", 180)));
    p->Add(AsEntry(Item("b", 240)));
  });
  EXPECT_EQ(Estimate(p, 0), kNoDateTime);
  EXPECT_EQ(Ms(Estimate(p, 1)), Ms(TimeOfDay(10, 0)));
  EXPECT_EQ(Ms(Estimate(p, 2)), Ms(TimeOfDay(10, 3)));
  EXPECT_EQ(p->GetDuration(), SecondsToTimeValue(540));
  EXPECT_EQ(p->GetActiveDuration(), SecondsToTimeValue(420));
  EXPECT_EQ(p->GetRemainingDuration(), SecondsToTimeValue(420));
  // Without a fixed item both answers are empty: no item and no time.
  EXPECT_EQ(p->GetNextFixedItem(), nullptr);
  EXPECT_EQ(p->GetNextFixedTime(), kNoDateTime);
}

// Both odd items are 60 s long, so if either moved the chain the last item would start at 10:01 or
// later instead of 10:00.
TEST_F(StartTimesTest, DisabledAndNoBacktimingItemsGetNoEstimateAndDoNotMoveTheChain) {
  auto p = NewPlaylist();
  auto disabled = Item("disabled", 60);
  disabled->SetDisabled(true);
  auto hidden = Item("hidden", 60);
  hidden->SetOptions({pioNoBacktiming});
  Updating(*p, [&] {
    p->SetBaseTime(TimeOfDay(10, 0));
    p->Add(AsEntry(disabled));
    p->Add(AsEntry(hidden));
    p->Add(AsEntry(Item("a", 60)));
  });
  EXPECT_EQ(Estimate(p, 0), kNoDateTime);
  EXPECT_EQ(Estimate(p, 1), kNoDateTime);
  EXPECT_EQ(Ms(Estimate(p, 2)), Ms(TimeOfDay(10, 0)));
  // Only the last item counts as remaining; the other two add nothing.
  EXPECT_EQ(p->GetRemainingDuration(), SecondsToTimeValue(60));
}

TEST_F(StartTimesTest, AStreamBreaksTheChainUntilAFixedTimeRestartsIt) {
  auto p = NewPlaylist();
  auto fixed = Item("fixed", 120);
  fixed->SetStartTime(sttFixed, TimeOfDay(12, 0));
  Updating(*p, [&] {
    p->SetBaseTime(TimeOfDay(10, 0));
    p->Add(AsEntry(Item("a", 180)));
    // Differs from its neighbours in the capabilities passed. Despite its 300 s it gives no usable
    // end: it has a start itself, but the item behind it gets none.
    p->Add(AsEntry(Item("stream", 300, {picPlayable})));
    p->Add(AsEntry(Item("after stream", 60)));
    p->Add(AsEntry(fixed));
    p->Add(AsEntry(Item("after fixed", 60)));
  });
  EXPECT_EQ(Ms(Estimate(p, 0)), Ms(TimeOfDay(10, 0)));
  EXPECT_EQ(Ms(Estimate(p, 1)), Ms(TimeOfDay(10, 3)));
  EXPECT_EQ(Estimate(p, 2), kNoDateTime);
  // Only the presence of a non-negative estimate is required here. The time that matters is the
  // effective fixed one, checked on the next line.
  EXPECT_GE(Estimate(p, 3).Value, 0.0);
  EXPECT_EQ(Ms(p->GetBacktiming(3, btEffectiveFixed)), Ms(TimeOfDay(12, 0)));
  // The chain resumes from the fixed time, not from the broken part before it: 12:00 plus 120 s.
  EXPECT_EQ(Ms(Estimate(p, 4)), Ms(TimeOfDay(12, 2)));
  EXPECT_EQ(p->GetNextFixedItem().get(), static_cast<IPlaylistItem*>(fixed.get()));
  // The effective fixed time above is a time of day, while the next fixed time is resolved to a
  // full date and time.
  EXPECT_EQ(Ms(p->GetNextFixedTime()), Ms(Day() + TimeOfDay(12, 0).Value));
}

// The anchor is the place in the item that has to fall on the fixed time. With an anchor at 30 s
// the item must start at 11:59:30 so that this place is reached at 12:00.
TEST_F(StartTimesTest, TheAnchorMovesTheEffectiveFixedTimeAhead) {
  auto p = NewPlaylist();
  auto fixed = Item("news", 300);
  fixed->SetStartTime(sttFixed, TimeOfDay(12, 0));
  fixed->SetCuePosition(ptAnchor, SecondsToTimeValue(30));
  Updating(*p, [&] {
    p->SetBaseTime(TimeOfDay(10, 0));
    p->Add(AsEntry(fixed));
    p->Add(AsEntry(Item("next", 60)));
  });
  const TTimeParts effective = DecodeTime(p->GetBacktiming(0, btEffectiveFixed));
  EXPECT_EQ(effective.Hour, 11);
  EXPECT_EQ(effective.Minute, 59);
  EXPECT_EQ(effective.Second, 30);
  EXPECT_EQ(effective.Millisecond, 0);
  // The following item is counted from the earlier start: 11:59:30 plus 300 s is 12:04:30.
  EXPECT_EQ(Ms(Estimate(p, 1)), Ms(TimeOfDay(11, 59, 30)) + 300'000);
}

// The pass reads each real item's values in one locked call: every change made to an item
// between two passes must show in the second, whichever value it was.
TEST_F(StartTimesTest, EachPassReadsTheRealItemsValuesAsTheyAreNow) {
  factory_.RegisterClass(IActionList::IID, TActionList::ClassRef().GetFactoryClass(), 0);
  auto p = NewPlaylist();
  auto entry = [](IPlaylistItem* item) { return Ref<IInterface>(item); };
  const Ref<IPlaylistItem> a(Make<TSilencePlaylistItem>(data_).get());
  const Ref<IPlaylistItem> command(Make<TCommandPlaylistItem>(data_).get());
  const Ref<IPlaylistItem> b(Make<TSilencePlaylistItem>(data_).get());
  const Ref<IPlaylistItem> c(Make<TDummyPlaylistItem>(data_).get());
  a->SetDuration(SecondsToTimeValue(180));
  b->SetDuration(SecondsToTimeValue(120));
  c->SetDuration(SecondsToTimeValue(60));
  Updating(*p, [&] {
    p->SetBaseTime(TimeOfDay(10, 0));
    for (const auto& item : {a, command, b, c})
      p->Add(entry(item.get()));
  });
  auto at = [](int hour, int minute, int second) { return Ms(TimeOfDay(hour, minute, second)); };
  // The sentinel goes through the same conversion as the estimates, so missing times can be
  // compared as plain numbers.
  const std::int64_t none = Ms(kNoDateTime);
  struct Step {
    const char* change;
    std::function<void()> apply;
    std::int64_t a, b, c;
  };
  // The changes add up from step to step, so their order matters. Start next at 150 s shortens
  // item a from 180 s to 150 s, and cue in at 30 s leaves 120 s, which puts b at 10:02. With b
  // fixed at 11:00 and anchored at 30 s, c follows at 10:59:30 + 120 s = 11:01:30, while b keeps
  // its chain estimate of 10:00. The last step moves no estimate; it shows only in the durations
  // checked after the loop.
  const std::vector<Step> steps{
      {"as loaded", [] {}, at(10, 0, 0), at(10, 3, 0), at(10, 5, 0)},
      {"start next of a", [&] { a->SetCuePosition(ptStartNext, SecondsToTimeValue(150)); }, at(10, 0, 0),
       at(10, 2, 30), at(10, 4, 30)},
      {"cue in of a", [&] { a->SetCuePosition(ptCueIn, SecondsToTimeValue(30)); }, at(10, 0, 0), at(10, 2, 0),
       at(10, 4, 0)},
      {"a disabled", [&] { a->SetDisabled(true); }, none, at(10, 0, 0), at(10, 2, 0)},
      {"a enabled and played",
       [&] {
         a->SetDisabled(false);
         a->SetHistoryFlag(true);
       },
       none, at(10, 0, 0), at(10, 2, 0)},
      {"fixed time and anchor of b",
       [&] {
         b->SetStartTime(sttFixed, TimeOfDay(11, 0));
         b->SetCuePosition(ptAnchor, SecondsToTimeValue(30));
       },
       none, at(10, 0, 0), at(11, 1, 30)},
      {"c without backtiming", [&] { c->SetOptions({pioNoBacktiming}); }, none, at(10, 0, 0), none},
      {"duration of b", [&] { b->SetDuration(SecondsToTimeValue(100)); }, none, at(10, 0, 0), none},
  };
  for (const Step& step : steps) {
    step.apply();
    // Runs the pass explicitly, so every step is judged by a calculation made after its change.
    p->CalculateStartTimes(TimeOfDay(10, 0));
    EXPECT_EQ(Ms(Estimate(p, 0)), step.a) << step.change;
    // The command item at index 1 has no start in any step, and its neighbours are timed as if it
    // were absent.
    EXPECT_EQ(Ms(Estimate(p, 1)), none) << step.change;
    EXPECT_EQ(Ms(Estimate(p, 2)), step.b) << step.change;
    EXPECT_EQ(Ms(Estimate(p, 3)), step.c) << step.change;
  }
  EXPECT_EQ(Ms(p->GetBacktiming(2, btEffectiveFixed)), at(10, 59, 30));
  EXPECT_EQ(p->GetNextFixedItem(), b);
  // a is history (150 s - 30 s), b is 100 s, c is 60 s.
  EXPECT_EQ(p->GetDuration(), SecondsToTimeValue(280));
  // Item c is hidden from backtiming but is still active, so its 60 s count here along with the
  // 100 s of b.
  EXPECT_EQ(p->GetActiveDuration(), SecondsToTimeValue(160));
}

// The break adds no time of its own: the item right after it stands at 0, and the next one at the
// 60 s of its predecessor.
TEST_F(StartTimesTest, SinceLastBreakCountsFromTheLastBreakItem) {
  auto p = NewPlaylist();
  auto brk = Make<test::TFakeBreakItem>(data_);
  Updating(*p, [&] {
    p->SetBaseTime(TimeOfDay(10, 0));
    p->Add(AsEntry(Item("a", 120)));
    p->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(brk.get())));
    p->Add(AsEntry(Item("b", 60)));
    p->Add(AsEntry(Item("c", 60)));
  });
  EXPECT_EQ(Ms(p->GetBacktiming(1, btSinceLastBreak)), Ms(TimeOfDay(10, 2)));  // from 0 before any break
  EXPECT_EQ(Ms(p->GetBacktiming(2, btSinceLastBreak)), 0);
  EXPECT_EQ(Ms(p->GetBacktiming(3, btSinceLastBreak)), 60'000);
  EXPECT_EQ(p->GetBacktiming(3, btReal), kNoDateTime);
}

// One row for ResolveFixedTime. The current time is passed to the call as an argument, so these
// rows can cross midnight without touching the clock.
struct ResolveCase {
  const char* name;
  int nowHour, nowMinute;
  int fixedHour, fixedMinute;
  double graceMinutes;
  int dayOffset;  // expected day relative to now's day
};

class ResolveFixedTimeTest : public StartTimesTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveFixedTimeTest, ResolvesTodayTomorrowOrYesterday) {
  const ResolveCase& c = GetParam();
  auto p = NewPlaylist();
  // Converts the minutes of the row to the day fraction the playlist expects.
  p->SetFixedTimeGracePeriod(c.graceMinutes * kMinute);
  const TDateTime now = Day() + TimeOfDay(c.nowHour, c.nowMinute).Value;
  const TDateTime resolved = p->ResolveFixedTime(TimeOfDay(c.fixedHour, c.fixedMinute), now);
  // The offset is in whole days, so -1 together with 23:59 means one minute before the current day
  // began.
  const TDateTime expected = Day() + (c.dayOffset + TimeOfDay(c.fixedHour, c.fixedMinute).Value);
  EXPECT_EQ(Ms(resolved), Ms(expected)) << c.name;
}

// A fixed time resolves to the next day once it has passed by more than the grace period. At 10:00
// with 5 minutes of grace, 9:58 stays today and 9:50 moves to tomorrow. The last two rows apply
// this around midnight, where the nearest match lies on the neighbouring day.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveFixedTimeTest,
    ::testing::Values(ResolveCase{"ahead today", 10, 0, 11, 0, 0, 0},
                      ResolveCase{"passed, no grace: tomorrow", 10, 0, 9, 0, 0, 1},
                      ResolveCase{"exactly now counts as today", 14, 0, 14, 0, 0, 0},
                      ResolveCase{"2 min ago within 5 min grace: today", 10, 0, 9, 58, 5, 0},
                      ResolveCase{"10 min ago beyond 5 min grace: tomorrow", 10, 0, 9, 50, 5, 1},
                      ResolveCase{"00:02 sees 23:59 within grace: yesterday", 0, 2, 23, 59, 5, -1},
                      ResolveCase{"23:59 sees 00:02 ahead: tomorrow", 23, 59, 0, 2, 5, 1}));

TEST_F(StartTimesTest, ExactWholeTimesNeverFallToThePreviousMillisecond) {
  auto p = NewPlaylist();
  // 14:00 built from sums of day fractions is a hair below the exact double.
  const TDateTime almost(TimeOfDay(13, 0).Value + 60 * kMinute);
  const TDateTime now = Day() + TimeOfDay(14, 0).Value;
  // The current time equals the intended fixed time, so a value taken as slightly earlier would
  // fall on the wrong side of that limit, or at least come out a millisecond short.
  EXPECT_EQ(Ms(p->ResolveFixedTime(almost, now)), Ms(now));
}

// Two items with fixed times, in list order, and the index of the one expected to be due next. The
// clock stands at 10:00 for all rows.
struct NextFixedCase {
  const char* name;
  int firstHour, firstMinute;
  int secondHour, secondMinute;
  double graceMinutes;
  int expectedIndex;
};

class NextFixedItemTest : public StartTimesTest, public ::testing::WithParamInterface<NextFixedCase> {};

TEST_P(NextFixedItemTest, TakesTheEarliestResolvedTimeThatIsNotPast) {
  const NextFixedCase& c = GetParam();
  auto p = NewPlaylist();
  auto first = Item("first", 60);
  first->SetStartTime(sttFixed, TimeOfDay(c.firstHour, c.firstMinute));
  auto second = Item("second", 60);
  second->SetStartTime(sttFixed, TimeOfDay(c.secondHour, c.secondMinute));
  p->SetFixedTimeGracePeriod(c.graceMinutes * kMinute);
  Updating(*p, [&] {
    p->Add(AsEntry(first));
    p->Add(AsEntry(second));
  });
  // Compares identity with the item at the expected index, so two equal-looking items cannot be
  // confused.
  EXPECT_EQ(p->GetNextFixedItem().get(), p->GetItem(c.expectedIndex).get()) << c.name;
}

// List order does not decide; the resolved date and time does. A fixed time of 9:00 becomes
// tomorrow and loses to 11:00 today, whereas 9:58 within 5 minutes of grace stays today and wins.
INSTANTIATE_TEST_SUITE_P(Cases, NextFixedItemTest,
                         ::testing::Values(NextFixedCase{"later first, earlier second", 11, 30, 11, 0, 0, 1},
                                           NextFixedCase{"earlier first stays", 11, 0, 11, 30, 0, 0},
                                           NextFixedCase{"passed first is tomorrow", 9, 0, 11, 0, 0, 1},
                                           NextFixedCase{"passed first within grace stays", 9, 58, 11, 0, 5,
                                                         0}));

TEST_F(StartTimesTest, HardAndSoftFixedTimesWithABreakAcrossMidnight) {
  // Set before the playlist exists, so its first calculation already sees ten minutes to midnight.
  clock_.SetNow(Day() + TimeOfDay(23, 50).Value);
  auto p = NewPlaylist();
  auto brk = Make<test::TFakeBreakItem>(data_);
  auto hard = Item("hard", 600);
  hard->SetStartTime(sttFixed, TimeOfDay(0, 5));
  auto soft = Item("soft", 300);
  soft->SetStartTime(sttFixed, TimeOfDay(0, 20));
  // Marks the fixed time as soft, in contrast to the item before it, which has no such option.
  soft->SetOptions({pioSoftFixedTime});
  Updating(*p, [&] {
    p->SetBaseTime(Day() + TimeOfDay(23, 50).Value);
    p->Add(AsEntry(Item("a", 300)));
    p->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(brk.get())));
    p->Add(AsEntry(Item("b", 300)));
    p->Add(AsEntry(Item("c", 300)));
    p->Add(AsEntry(hard));
    p->Add(AsEntry(soft));
    p->Add(AsEntry(Item("d", 60)));
  });
  const TDateTime next = Day() + 1.0;
  // The chain reaches the hard item exactly at 00:05, its fixed time. Its 600 s lead to 00:15, and
  // that is the estimate of the soft item although its fixed time is 00:20. The last item is
  // counted from 00:20 plus 300 s, which gives 00:25.
  const std::vector<TDateTime> estimates{
      Day() + TimeOfDay(23, 50).Value, Day() + TimeOfDay(23, 55).Value, Day() + TimeOfDay(23, 55).Value, next,
      next + TimeOfDay(0, 5).Value,    next + TimeOfDay(0, 15).Value,   next + TimeOfDay(0, 25).Value};
  for (std::size_t i = 0; i < estimates.size(); ++i)
    EXPECT_EQ(Ms(Estimate(p, static_cast<int>(i))), Ms(estimates[i])) << "item " << i;
  // Since the break at 23:55, across midnight and both fixed times.
  const std::vector<int> sinceBreakMinutes{0, 5, 10, 20, 30};
  for (std::size_t i = 0; i < sinceBreakMinutes.size(); ++i)
    EXPECT_EQ(Ms(p->GetBacktiming(static_cast<int>(i) + 2, btSinceLastBreak)), sinceBreakMinutes[i] * 60'000)
        << "item " << i + 2;
  EXPECT_EQ(Ms(p->GetBacktiming(4, btEffectiveFixed)), Ms(TimeOfDay(0, 5)));
  EXPECT_EQ(Ms(p->GetBacktiming(5, btEffectiveFixed)), Ms(TimeOfDay(0, 20)));
  EXPECT_EQ(p->GetNextFixedItem().get(), static_cast<IPlaylistItem*>(hard.get()));
  EXPECT_EQ(Ms(p->GetNextFixedTime()), Ms(next + TimeOfDay(0, 5).Value));

  // Clock times here belong to the day after the playlist began, when both fixed times fall due.
  struct Step {
    int hour, minute;
    double graceMinutes;
    IPlaylistItem* expected;
    TDateTime expectedTime;
  };
  // At 00:07 the hard item is two minutes late. A grace of 5 minutes keeps it, none sends it to
  // the next day, so the soft item at 00:20 comes first. At 00:21 both move on a day, and 00:05 is
  // again the earlier.
  const std::vector<Step> steps{
      {0, 7, 5, hard.get(), next + TimeOfDay(0, 5).Value},  // passed within the grace: still due
      {0, 7, 0, soft.get(), next + TimeOfDay(0, 20).Value},
      {0, 21, 0, hard.get(), next + 1.0 + TimeOfDay(0, 5).Value},  // both passed: the first found
  };
  for (const Step& s : steps) {
    clock_.SetNow(next + TimeOfDay(s.hour, s.minute).Value);
    p->SetFixedTimeGracePeriod(s.graceMinutes * kMinute);
    // Keeps the base time and takes up the new clock and grace period, so only the choice of the
    // next fixed item can change.
    p->CalculateStartTimes(p->GetBaseTime());
    EXPECT_EQ(p->GetNextFixedItem().get(), s.expected) << s.hour << ":" << s.minute;
    EXPECT_EQ(Ms(p->GetNextFixedTime()), Ms(s.expectedTime)) << s.hour << ":" << s.minute;
  }
}

TEST_F(StartTimesTest, StartTimeChangesAnnounceFlagEight) {
  auto p = NewPlaylist();
  auto a = Item("a", 60);
  // Added before watching begins, so its announcement is not among the recorded ones.
  p->Add(AsEntry(a));
  Watch(p);
  p->SetFixedTimeGracePeriod(kMinute);  // a setting only: nothing announced
  p->Insert(0, AsEntry(Item("new", 30)));
  p->Move(0, 1);
  auto all = rec_.Snapshot();
  // Two changes, two messages: the shifted start times are reported in the same message as the
  // change of content, by adding 8 to its flags.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].type, "PLAYLIST_CHANGE");
  EXPECT_EQ(all[0].p0, 1 | 8);
  EXPECT_EQ(all[1].p0, 1 | 8);
  rec_.Clear();
  // A pass that arrives at the same times must stay silent, otherwise every routine recalculation
  // would disturb the observers.
  p->CalculateStartTimes(p->GetBaseTime());  // nothing changed
  EXPECT_TRUE(rec_.Snapshot().empty());
}

// The first two items last 180 s and 240 s, so the third starts at 10:07 and the target lies
// within it. Everything before it is deleted.
TEST_F(StartTimesTest, SkipToTimeDeletesThePlayedItemsAndMovesTheCueIn) {
  auto p = NewPlaylist();
  auto third = Item("c", 300);
  third->SetCuePosition(ptCueIn, SecondsToTimeValue(10));
  Updating(*p, [&] {
    p->SetBaseTime(TimeOfDay(10, 0));
    p->Add(AsEntry(Item("a", 180)));
    p->Add(AsEntry(Item("b", 240)));
    p->Add(AsEntry(third));
    p->Add(AsEntry(Item("d", 60)));
  });
  p->SkipToTime(TimeOfDay(10, 8, 30));  // 90 s into the third item
  EXPECT_EQ(Titles(p), "c,d");
  // The 90 s already passed are added to the existing cue in of 10 s; they do not replace it.
  EXPECT_EQ(third->GetCuePosition(ptCueIn), SecondsToTimeValue(100));
}

TEST_F(StartTimesTest, SkipToTimePassesOverItemsWithoutAnEstimate) {
  auto p = NewPlaylist();
  auto b = Item("b", 240);
  auto disabled = Item("off", 60);
  disabled->SetDisabled(true);
  Updating(*p, [&] {
    p->SetBaseTime(TimeOfDay(10, 0));
    p->Add(AsEntry(Item("a", 180)));
    p->Add(AsEntry(b));
    p->Add(AsEntry(disabled));
  });
  // The second item starts at 10:03, so the target is 60 s into it. The disabled item behind it
  // has no start to compare with and must be neither chosen nor changed.
  p->SkipToTime(TimeOfDay(10, 4));
  EXPECT_EQ(Titles(p), "b,off");
  EXPECT_EQ(b->GetCuePosition(ptCueIn), SecondsToTimeValue(60));
  EXPECT_EQ(disabled->GetCuePosition(ptCueIn), 0);

  p->SkipToTime(TimeOfDay(9, 0));  // before everything: nothing changes
  EXPECT_EQ(Titles(p), "b,off");
  // The cue in from the first skip stays as it was, neither reset nor added to again.
  EXPECT_EQ(b->GetCuePosition(ptCueIn), SecondsToTimeValue(60));
}

/// A playlist whose first item sounds in a deck, as the playback control reports it.
class TPlayingPlaylist : public TPlaylist {
  KES_CLASS(TPlayingPlaylist, TPlaylist)
 public:
  using TPlaylist::TPlaylist;
  // Reports through its reference parameters. For items that are not playing only the flag is set
  // and the others keep the caller's values, so they mean something only when playing is true.
  void GetItemPlayingInfo(std::int32_t index, bool& playing, TTimeValue& position, TTimeValue& startPos,
                          TDateTime& startTime) override {
    playing = index == 0;
    if (!playing) return;
    // The position is counted from the start of the item, not from where playback began. At 70 s
    // after a start from 10 s, 60 s have been heard.
    position = SecondsToTimeValue(70);
    startPos = SecondsToTimeValue(10);
    startTime = TimeOfDay(9, 59);
  }
};
KES_DEFINE_CLASS(TPlayingPlaylist)

TEST_F(StartTimesTest, APlayingItemSetsTheChainFromItsDeck) {
  auto p = Make<TPlayingPlaylist>(data_);
  Updating(*p, [&] {
    p->SetBaseTime(TimeOfDay(10, 0));
    p->Add(AsEntry(Item("on air", 180)));
    p->Add(AsEntry(Item("next", 60)));
  });
  // Started 09:59 from 10 s: it ends 170 s later; 110 s of it are still to run.
  EXPECT_EQ(Ms(Estimate(p, 1)), Ms(TimeOfDay(10, 1, 50)));
  // What is left of the playing item is its 180 s less the position of 70 s, and the item waiting
  // behind it adds its full length. The base time of 10:00 plays no part while the deck reports
  // its own start.
  EXPECT_EQ(p->GetRemainingDuration(), SecondsToTimeValue(110 + 60));
}

}  // namespace
}  // namespace kes
