/*
 * Checks how a playback control acts on time: it jumps to items with a fixed start time, cleans
 * played items out into the recycle bin, retires non-playable items and recomputes estimated start
 * times. Settings go into the configuration before the control is created; then the tests move the
 * manual clock with Advance and call Tick themselves. The control's own update thread ticks as
 * well, so an effect can appear before the test's own Tick. Deck changes finish in other threads
 * and are therefore awaited with Reaches or WaitUntil. Tests that loop over cases release the
 * control before the next round creates another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/interfaces/IPlaylist.h"
#include "core/messaging/SimpleThread.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "playout/items/SimpleItems.h"
#include "playout/playlist/Playlist.h"
#include "tests/playout/control/ControlTestSupport.h"
#include "tests/support/MessageRecorder.h"

namespace kes {
namespace {

using test::WaitUntil;

/// A time of the test day (the manual clock's date).
TDateTime At(int hour, int minute, int second, int millisecond = 0) {
  return EncodeDateTime(2026, 12, 21, hour, minute, second, millisecond);
}

/// Whole milliseconds, the resolution the control decides fixed times on.
std::int64_t Ms(TDateTime time) {
  // A TDateTime counts in days, so times that should be equal can differ in the last bits of the
  // double. Rounding to milliseconds makes them comparable: 14:00 is 840/1440 of a day and gives
  // 50,400,000.
  return std::llround(time.Value * 86'400'000.0);
}

// A time without a date, as fixed start times are stored on items: 14:00 is (14 * 60 + 0) / 1440 =
// 0.5833. Compare it with At only after allowing for the date, which At includes.
TDateTime TimeOfDay(int hour, int minute) {
  return TDateTime((hour * 60.0 + minute) / 1440.0);
}

class TimesTest : public test::ControlTestBase, public ::testing::Test {
 protected:
  // Runs before the base classes are destroyed, so the control and its threads end while the whole
  // fixture still exists.
  ~TimesTest() override { ReleaseControl(); }

  Ref<TPlaybackControl> NewControl() { return Make<TPlaybackControl>(data_, 0); }
  // Call this before NewControl, so that the value is already there when the control is
  // constructed.
  void Configure(const std::string& key, std::int32_t value) {
    instance_->Config().WriteInteger(ccMain, "Playlist0", key, value);
  }
  // Both numbers are seconds from the item's start: its length, and the point at which automation
  // starts the next item. Item("a", 120, 110) started at 13:59:00 hands over at 14:00:50, ten
  // seconds before its end.
  Ref<IPlaylistItem> Item(const std::string& name, std::int64_t seconds, std::int64_t startNext) {
    return Ref<IPlaylistItem>(FileItem(name, seconds, startNext));
  }
  // The fixed time is hard unless pioSoftFixedTime is added. A hard time interrupts the playing
  // item; a soft one only makes this item the next to start.
  Ref<IPlaylistItem> Fixed(const std::string& name, TDateTime timeOfDay, bool soft) {
    Ref<IPlaylistItem> item = Item(name, 60, 50);
    item->SetStartTime(sttFixed, timeOfDay);
    if (soft) {
      TPlaylistItemOptions options = item->GetOptions();
      item->SetOptions(options.Include(pioSoftFixedTime));
    }
    return item;
  }
  // Changes one option in the control's current set and writes the whole set back, so the other
  // options keep their values.
  void SetOption(TPlaybackControlOption option, bool on) {
    TPlaybackControlOptions options = control_->GetOptions();
    control_->SetOptions(on ? options.Include(option) : options.Exclude(option));
  }
  std::vector<std::string> Titles(const Ref<IPlaylist>& list) {
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < list->GetCount(); ++i)
      titles.push_back(list->GetItem(i)->GetTitle());
    return titles;
  }
  std::vector<std::string> ErrorTexts() {
    std::vector<std::string> texts;
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.category == lcError) texts.push_back(entry.text);
    return texts;
  }
};

// Item a would hand over by itself only at 14:00:50, so a change of decks at 14:00:00 can come
// only from the fixed time.
TEST_F(TimesTest, HardFixedTimeJumpsAtTheFirstTickAtOrAfterIt) {
  clock_.SetNow(At(13, 59, 0));
  control_ = NewControl();
  const Ref<IPlaylistItem> a = Item("a", 120, 110), b = Item("b", 60, 50), c = Item("c", 60, 50);
  const Ref<IPlaylistItem> fixed = Fixed("f", TimeOfDay(14, 0), false), d = Item("d", 60, 50);
  StartAutomation({a, b, c, fixed, d});
  ASSERT_TRUE(Holds(0, a, psPlaying));
  ASSERT_TRUE(Holds(1, b, psLoaded));
  EXPECT_EQ(control_->GetNextFixedItem(), fixed);
  EXPECT_EQ(Ms(control_->GetNextFixedTime()), Ms(At(14, 0, 0)));

  Advance(59'900);
  control_->Tick();
  EXPECT_FALSE(b->GetHistoryFlag()) << "13:59:59.900 is before the fixed time";
  EXPECT_TRUE(Holds(0, a, psPlaying));

  // Brings the clock to exactly 14:00:00.000, which shows that the fixed time itself already
  // counts as reached.
  Advance(100);
  control_->Tick();
  // The jump passes over everything between the playing item and the fixed one: b, although
  // already loaded in deck 1, and c. Item d lies behind the target and is untouched.
  EXPECT_TRUE(b->GetHistoryFlag());
  EXPECT_TRUE(c->GetHistoryFlag());
  EXPECT_FALSE(a->GetHistoryFlag()) << "the item in the busy deck stays";
  EXPECT_FALSE(d->GetHistoryFlag());
  ASSERT_TRUE(Reaches(0, a, psFading));
  ASSERT_TRUE(Reaches(1, fixed, psPlaying));
  EXPECT_EQ(Ms(fixed->GetStartTime(sttReal)), Ms(At(14, 0, 0)));
  EXPECT_EQ(Ms(fixed->GetStartTime(sttFixed)), Ms(TimeOfDay(14, 0))) << "a hard fixed time stays on the item";
}

// The tick comes exactly at the fixed time, so the result must be the same with and without a
// grace period.
TEST_F(TimesTest, SoftFixedTimeWaitsForStartNextAndIsCleared) {
  for (const std::int32_t grace : {0, 5}) {
    SCOPED_TRACE("grace " + std::to_string(grace));
    Configure("FixedTimeGracePeriod", grace);
    clock_.SetNow(At(13, 59, 0));
    control_ = NewControl();
    const Ref<IPlaylistItem> a = Item("a", 120, 110), b = Item("b", 60, 50);
    const Ref<IPlaylistItem> fixed = Fixed("f", TimeOfDay(14, 0), true), d = Item("d", 60, 50);
    StartAutomation({a, b, fixed, d});
    ASSERT_TRUE(Holds(1, b, psLoaded));

    Advance(60'000);
    control_->Tick();
    EXPECT_TRUE(b->GetHistoryFlag());
    EXPECT_TRUE(Holds(0, a, psPlaying)) << "a soft jump lets the playing item go on";
    ASSERT_TRUE(Reaches(1, fixed, psLoaded)) << "the deck of the passed item is pre-loaded again";
    // A negative value stands for no fixed time. The jump clears it on the item, and the control's
    // effective fixed time and next fixed item follow.
    EXPECT_LT(fixed->GetStartTime(sttFixed).Value, 0.0);
    const std::int32_t index = control_->IndexOf(Ref<IInterface>(fixed));
    EXPECT_LT(control_->GetBacktiming(index, btEffectiveFixed).Value, 0.0);
    EXPECT_EQ(control_->GetNextFixedItem(), nullptr);

    // With a grace of 5, 14:00 is still within the period at these ticks, so only the clearing
    // keeps the jump from being made again.
    control_->Tick();
    Advance(100);
    control_->Tick();
    EXPECT_TRUE(Holds(0, a, psPlaying)) << "the cleared fixed time does not fire again";
    EXPECT_TRUE(Holds(1, fixed, psLoaded));

    // 60,000 + 100 + 49,900 = 110,000 ms after a started, which is its start-next point.
    Advance(49'900);  // 14:00:50, the start-next point of a
    ASSERT_TRUE(Reaches(1, fixed, psPlaying));
    EXPECT_EQ(Ms(fixed->GetStartTime(sttReal)), Ms(At(14, 0, 50)));
    ReleaseControl();
  }
}

// The grace period counts in minutes from the fixed time. Entered at 14:02, a 14:00 item is too
// late with grace 0 but still jumps with grace 5; at 14:06 it is six minutes late and grace 5 no
// longer covers it.
TEST_F(TimesTest, FixedTimeEnteredLateJumpsOnlyWithinTheGracePeriod) {
  struct Case {
    int enteredMinute;
    std::int32_t grace;
    bool jumps;
  };
  for (const Case& c : {Case{2, 0, false}, Case{2, 5, true}, Case{6, 5, false}}) {
    SCOPED_TRACE("entered at 14:0" + std::to_string(c.enteredMinute) + ", grace " + std::to_string(c.grace));
    Configure("FixedTimeGracePeriod", c.grace);
    clock_.SetNow(At(14, c.enteredMinute, 0));
    control_ = NewControl();
    const Ref<IPlaylistItem> a = Item("a", 120, 110), b = Item("b", 60, 50);
    StartAutomation({a, b});
    // Added only once automation is running, so the control meets a fixed time that has already
    // passed.
    const Ref<IPlaylistItem> fixed = Fixed("f", TimeOfDay(14, 0), false);
    control_->Add(Ref<IInterface>(fixed));
    const std::int64_t day = 86'400'000;
    const std::int64_t next = Ms(control_->GetNextFixedTime());
    if (c.jumps) {
      // The control's own tick (every 100 ms) may have made the jump already.
      EXPECT_TRUE(next == Ms(At(14, 0, 0)) ||
                  (b->GetHistoryFlag() && control_->GetNextFixedItem() == nullptr))
          << "within the grace today's time";
    } else {
      EXPECT_EQ(next, Ms(At(14, 0, 0)) + day) << "after the grace tomorrow's time";
    }

    // Item a has played for only 100 ms of the 110 s before its start-next point, so any change of
    // decks here is the jump.
    Advance(100);
    control_->Tick();
    if (c.jumps) {
      EXPECT_TRUE(b->GetHistoryFlag());
      ASSERT_TRUE(Reaches(0, a, psFading));
      ASSERT_TRUE(Reaches(1, fixed, psPlaying));
    } else {
      EXPECT_FALSE(b->GetHistoryFlag()) << "the fixed time waits for tomorrow";
      EXPECT_TRUE(Holds(0, a, psPlaying));
      EXPECT_TRUE(Holds(1, b, psLoaded));
    }
    ReleaseControl();
  }
}

// Each round takes away one of the two conditions for a jump: first automation, then
// plcoHandleFixedTime.
TEST_F(TimesTest, FixedTimesNeverJumpWithoutAutomationOrTheOption) {
  for (const bool automation : {false, true}) {
    SCOPED_TRACE(automation ? "plcoHandleFixedTime off" : "automation off");
    clock_.SetNow(At(13, 59, 59));
    control_ = NewControl();
    for (std::int32_t i = 0; i < control_->GetPlayerCount(); ++i) {
      TPlayerControlOptions options = Deck(i).GetOptions();
      // Without automatic loading no deck takes an item by itself, so the later check that no deck
      // holds the fixed item is not disturbed.
      if (!automation) Deck(i).SetOptions(options.Exclude(poAutoLoad));
    }
    const Ref<IPlaylistItem> a = Item("a", 120, 110), b = Item("b", 60, 50);
    const Ref<IPlaylistItem> fixed = Fixed("f", TimeOfDay(14, 0), false);
    if (automation) {
      // Must come before StartAutomation, because from then on the update thread could make the
      // jump.
      SetOption(plcoHandleFixedTime, false);
      StartAutomation({a, b, fixed});
      ASSERT_TRUE(Holds(0, a, psPlaying));
    } else {
      AddAll({a, b, fixed});
    }
    EXPECT_EQ(control_->GetNextFixedItem(), fixed) << "start times are still computed";
    const std::int32_t index = control_->IndexOf(Ref<IInterface>(fixed));
    // The effective fixed time is a time of day without a date, unlike GetNextFixedTime, so it is
    // compared with TimeOfDay and not with At.
    EXPECT_EQ(Ms(control_->GetBacktiming(index, btEffectiveFixed)), Ms(TimeOfDay(14, 0)));

    // The ticks fall at 14:00:00, 14:00:01 and 14:00:02, so the first meets the fixed time
    // exactly.
    for (int i = 0; i < 3; ++i) {
      Advance(1000);
      control_->Tick();
    }
    EXPECT_FALSE(b->GetHistoryFlag());
    if (automation) {
      EXPECT_TRUE(Holds(0, a, psPlaying));
      EXPECT_TRUE(Holds(1, b, psLoaded));
    } else {
      EXPECT_EQ(control_->GetPlayerOfItem(fixed), -1);
    }
    ReleaseControl();
  }
}

TEST_F(TimesTest, FixedTimePassedWhileAutomationWasOffStaysPassed) {
  clock_.SetNow(At(13, 59, 59));
  control_ = NewControl();
  for (std::int32_t i = 0; i < 2; ++i) {
    TPlayerControlOptions options = Deck(i).GetOptions();
    Deck(i).SetOptions(options.Exclude(poAutoLoad));
  }
  const Ref<IPlaylistItem> a = Item("a", 120, 110), b = Item("b", 60, 50);
  const Ref<IPlaylistItem> fixed = Fixed("f", TimeOfDay(14, 0), false);
  AddAll({a, b, fixed});
  // The clock goes to 14:00:01 and the tick sees the fixed time pass while automation is off.
  // Switching automation on afterwards must not make up for the jump; the time moves on to
  // tomorrow.
  Advance(2000);
  control_->Tick();
  control_->SetAutomation(true);
  control_->AutomationPlay();
  Advance(0);
  ASSERT_TRUE(Reaches(0, a, psPlaying));
  control_->Tick();
  EXPECT_FALSE(b->GetHistoryFlag());
  EXPECT_EQ(Ms(control_->GetNextFixedTime()), Ms(At(14, 0, 0)) + 86'400'000);
}

TEST_F(TimesTest, HistoryCleanUp) {
  // Item titles are their positions in the layout. In "HHNHHHH" six items are history, three over
  // the limit of 3. Limited to the top, only the unbroken block 0 and 1 can go; otherwise the
  // first three history items go, which are 0, 1 and 3.
  struct Case {
    const char* name;
    bool top;
    std::int32_t max;
    std::string layout;  // H history, N not
    std::vector<std::string> kept;
    std::vector<std::string> deleted;
  };
  const std::vector<Case> cases = {
      {"top block down to three", true, 3, "HHHHHHN", {"3", "4", "5", "6"}, {"0", "1", "2"}},
      {"top only: lower history stays", true, 3, "HHNHHHH", {"2", "3", "4", "5", "6"}, {"0", "1"}},
      {"anywhere until three remain", false, 3, "HHNHHHH", {"2", "4", "5", "6"}, {"0", "1", "3"}},
      {"nothing over the limit", true, 3, "HHNH", {"0", "1", "2", "3"}, {}},
      {"none kept, top only", true, 0, "HHHNH", {"3", "4"}, {"0", "1", "2"}},
      {"none kept anywhere", false, 0, "HHHNHN", {"3", "5"}, {"0", "1", "2", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without decks no item can be held back by one, so the option, the limit and the layout alone
    // decide what is deleted.
    Configure("PlayerCount", 0);
    const Ref<IPlaylist> bin = Make<TRecycleBinPlaylist>(data_);
    instance_->SetRecycleBin(bin);
    control_ = NewControl();
    // Options and items go in as one update, so the clean-up judges the finished layout and not a
    // half-filled list.
    Updating(*control_, [&] {
      SetOption(plcoCleanUpHistoryTop, c.top);
      control_->SetMaxHistoryCount(c.max);
      for (std::size_t i = 0; i < c.layout.size(); ++i) {
        Ref<IPlaylistItem> item = Item(std::to_string(i), 60, 50);
        item->SetHistoryFlag(c.layout[i] == 'H');
        control_->Add(Ref<IInterface>(item));
      }
    });
    EXPECT_EQ(Titles(Ref<IPlaylist>(control_.get())), c.kept);
    EXPECT_EQ(Titles(bin), c.deleted) << "deleted items reach the recycle bin in their order";
    for (std::int32_t i = 0; i < bin->GetCount(); ++i)
      EXPECT_FALSE(bin->GetItem(i)->GetHistoryFlag()) << "the bin holds them without their history flag";
    ReleaseControl();
    // The next round sets a bin of its own, which starts empty.
    instance_->SetRecycleBin(nullptr);
  }
}

TEST_F(TimesTest, HistoryHeldByABusyDeckStaysUntilTheDeckLetsGo) {
  Configure("PlayerCount", 1);
  control_ = NewControl();
  TPlayerControlOptions options = Deck(0).GetOptions();
  // Taken out of automatic loading and automation, the deck holds only what the test puts in it.
  Deck(0).SetOptions(options.Exclude(poAutoLoad).Exclude(poUseInAutomation));
  const Ref<IPlaylistItem> playing = Item("p", 60, 50), old = Item("o", 60, 50), next = Item("n", 60, 50);
  AddAll({playing, old, next});
  Deck(0).LoadItem(playing, false);
  Deck(0).Start();
  ASSERT_TRUE(Holds(0, playing, psPlaying));

  // No history limit is set here; the default keeps none, so both items are due for deletion and
  // only the busy deck protects p.
  Updating(*control_, [&] {
    playing->SetHistoryFlag(true);
    old->SetHistoryFlag(true);
  });
  // The history flags reach the control as item changes, through its queue.
  EXPECT_TRUE(WaitUntil([&] { return control_->GetCount() == 2; }));
  EXPECT_EQ(Titles(Ref<IPlaylist>(control_.get())), (std::vector<std::string>{"p", "n"}))
      << "the playing item is passed over, the next history item goes";
  EXPECT_TRUE(Holds(0, playing, psPlaying));

  Deck(0).Unload();
  EXPECT_TRUE(WaitUntil([&] { return control_->GetCount() == 1; })) << "the next change cleans up again";
  EXPECT_EQ(control_->GetItem(0), next);
}

TEST_F(TimesTest, RecycleBinReceivesEachUpdatesDeletionsAtTheTopInOrder) {
  Configure("PlayerCount", 0);
  const Ref<IPlaylist> bin = Make<TRecycleBinPlaylist>(data_);
  instance_->SetRecycleBin(bin);
  control_ = NewControl();
  AddAll({Item("a", 60, 50), Item("b", 60, 50), Item("c", 60, 50), Item("d", 60, 50), Item("e", 60, 50)});

  // Indexes shift after each deletion: removing 0 from a b c d e leaves b c d e, where 1 is c;
  // then b d e, where 2 is e.
  Updating(*control_, [&] {
    control_->Delete(0);  // a
    control_->Delete(1);  // c
    control_->Delete(2);  // e
    EXPECT_EQ(bin->GetCount(), 0) << "nothing reaches the bin before the update ends";
  });
  EXPECT_EQ(Titles(bin), (std::vector<std::string>{"a", "c", "e"}));
  Updating(*control_, [&] {
    control_->Delete(1);  // d
    control_->Delete(0);  // b
  });
  // The second batch goes above the first, and within it the order is that of the deletions (d,
  // b), not of the list.
  EXPECT_EQ(Titles(bin), (std::vector<std::string>{"d", "b", "a", "c", "e"}));
  EXPECT_EQ(control_->GetCount(), 0);
  // An update without new deletions must not hand the old ones over again.
  control_->ForceUpdate();
  EXPECT_EQ(bin->GetCount(), 5) << "handed over once";
  ReleaseControl();
  instance_->SetRecycleBin(nullptr);
}

// With automation off, the walk starts below the history and flags break and command items as
// history until it meets a playable one.
TEST_F(TimesTest, NonPlayableItemsAfterTheHistoryRetireInAssist) {
  Configure("PlayerCount", 0);
  control_ = NewControl();
  const Ref<IPlaylistItem> played = Item("played", 60, 50), song = Item("song", 60, 50);
  const Ref<IPlaylistItem> pause(Make<TBreakPlaylistItem>(data_));
  const Ref<IPlaylistItem> kept(Make<TBreakPlaylistItem>(data_));
  const Ref<IPlaylistItem> command(Make<TCommandPlaylistItem>(data_));
  const Ref<IPlaylistItem> later(Make<TBreakPlaylistItem>(data_));
  TPlaylistItemOptions options = kept->GetOptions();
  kept->SetOptions(options.Include(pioDontMoveToHistory));
  played->SetHistoryFlag(true);
  Updating(*control_, [&] {
    // With history clean-up on, the retired items would leave the list; off, they keep their
    // places, so index 2 below lies directly after the history.
    SetOption(plcoCleanUpHistory, false);
    SetOption(plcoCleanUpNonPlayables, true);
    for (const Ref<IPlaylistItem>& item : {played, pause, kept, command, song, later})
      control_->Add(Ref<IInterface>(item));
  });
  EXPECT_TRUE(pause->GetHistoryFlag());
  EXPECT_FALSE(kept->GetHistoryFlag()) << "pioDontMoveToHistory is passed over";
  EXPECT_TRUE(command->GetHistoryFlag());
  EXPECT_FALSE(song->GetHistoryFlag());
  EXPECT_FALSE(later->GetHistoryFlag()) << "the walk stops at the first playable item";

  control_->SetAutomation(true);
  const Ref<IPlaylistItem> another(Make<TBreakPlaylistItem>(data_));
  control_->Insert(2, Ref<IInterface>(another));
  EXPECT_FALSE(another->GetHistoryFlag()) << "automation does not retire items";
}

// Thirty ticks of 100 ms cover three seconds, so about three passes are expected. With live
// backtiming the estimates start from the clock; without it they start from a base of 0 and stay
// there.
TEST_F(TimesTest, LiveBacktimingMovesTheStartTimesOnceASecond) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live backtiming" : "from the base time");
    Configure("PlayerCount", 0);
    control_ = NewControl();
    Updating(*control_, [&] {
      SetOption(plcoLiveBacktiming, live);
      control_->Add(Ref<IInterface>(Item("a", 60, 50)));
    });
    const std::int64_t first = Ms(control_->GetBacktiming(0, btEstimated));
    EXPECT_EQ(first, live ? Ms(data_->FakeNow()) : 0);

    std::vector<int> changedAt;
    std::int64_t last = first;
    for (int tick = 1; tick <= 30; ++tick) {
      Advance(100);
      control_->Tick();
      const std::int64_t estimate = Ms(control_->GetBacktiming(0, btEstimated));
      if (estimate != last) {
        changedAt.push_back(tick);
        EXPECT_EQ(estimate, Ms(data_->FakeNow())) << "recomputed from the clock at tick " << tick;
        last = estimate;
      }
    }
    if (live) {
      // The control's own thread ticks too, so a pass may come a little earlier than the tenth
      // tick of this loop, but never twice within a few ticks.
      EXPECT_GE(changedAt.size(), 3u);
      EXPECT_LE(changedAt.size(), 4u);
      for (std::size_t i = 1; i < changedAt.size(); ++i)
        EXPECT_GE(changedAt[i] - changedAt[i - 1], 5)
            << "passes at ticks " << changedAt[i - 1] << ", " << changedAt[i];
    } else {
      EXPECT_TRUE(changedAt.empty());
    }
    ReleaseControl();
  }
}

TEST_F(TimesTest, StartTimePassesAreAnnounced) {
  Configure("PlayerCount", 0);
  // Created before the control, so that the recorder is already listening when the first messages
  // are sent.
  test::MessageRecorder recorder(data_);
  control_ = NewControl();
  control_->Add(Ref<IInterface>(Item("a", 60, 50)));
  bool backtiming = false;
  for (const test::RecordedMessage& message : recorder.Messages()) {
    if (message.name == kPlaybackControlChangeMessage && message.sender == control_->GetObjectID()) {
      EXPECT_EQ(message.params.at(0).AsInteger(), 0);
      // The second parameter is a set of change bits that may carry others too, so the bit is
      // masked and not compared.
      if ((message.params.at(1).AsInteger() & cdPCBacktiming) != 0) backtiming = true;
    }
  }
  EXPECT_TRUE(backtiming);
}

// A direct call such as AutomationPlay passes its exception to the caller, while Tick catches and
// logs it, so the update thread survives.
TEST_F(TimesTest, FailingTickIsLoggedAndTheTicksGoOn) {
  control_ = NewControl();
  SetOption(plcoLiveBacktiming, true);
  TPlayerControlOptions options = Deck(1).GetOptions();
  Deck(1).SetOptions(options.Exclude(poUseInAutomation));
  control_->SetAutomation(true);
  // Deck 0, the only automation deck, holds an item of no list: every pass of the hook fails.
  Deck(0).LoadItem(Item("z", 60, 50), false);
  // Item a hands over only after 590 s, so at 10:01 nothing but the fixed time can end it.
  const Ref<IPlaylistItem> a = Item("a", 600, 590), b = Item("b", 60, 50);
  const Ref<IPlaylistItem> fixed = Fixed("f", TimeOfDay(10, 1), false);
  AddAll({a, b, fixed});
  EXPECT_THROW(control_->AutomationPlay(), Exception);
  instance_->Logger().Clear();

  for (int i = 0; i < 10; ++i)
    EXPECT_NO_THROW(control_->Tick());
  const std::vector<std::string> errors = ErrorTexts();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "Error in the update thread of playlist 0: Fatal error: Did not find a player!");
  // A failed pass must release the mutex on its way out; if this thread kept it, the update thread
  // could not go on.
  EXPECT_FALSE(control_->CurrentMutex()->HeldByCurrentThread());
  // The test calls no Tick here, so further log entries can come only from the update thread.
  EXPECT_TRUE(WaitUntil([&] { return ErrorTexts().size() >= errors.size() + 2; }))
      << "the control's own thread meets the failure again and again and goes on ticking";

  Deck(0).Unload();
  ASSERT_TRUE(Reaches(0, a, psPlaying)) << "once the deck is free the item starts";
  // Empties the log once a is playing, so the final check covers only what happens after the
  // recovery.
  instance_->Logger().Clear();
  Advance(0);
  Advance(60'000);  // 10:01:00; only the update thread ticks from here
  ASSERT_TRUE(Reaches(0, fixed, psPlaying)) << "the update thread still jumps to fixed times";
  EXPECT_EQ(Titles(Ref<IPlaylist>(control_.get())), std::vector<std::string>{"f"})
      << "the items above it went to the history and were cleaned up";
  EXPECT_TRUE(ErrorTexts().empty());
}

}  // namespace
}  // namespace kes
