/*
 * Runs the database playlist actions against a fake database and a real playback control, and
 * checks the resulting playlist, deck states, error texts and stored XML. A test stores hour
 * playlists in the database, fills the control through Prepare, executes an action through ErrorOf
 * and then compares Titles with an expected list. The fixture's clock decides which hour an action
 * asks for, so a stored playlist is found only if its slot matches the clock plus the offsets.
 * Decks change state in the background, hence the waiting helpers before playback is judged. Tests
 * that loop over several rounds on one fixture call RenewControl where a round must not see the
 * previous list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/database/DatabaseList.h"
#include "core/interfaces/IConfiguration.h"
#include "core/types/DateTimeFormat.h"
#include "playout/actions/DatabaseActions.h"
#include "tests/playout/control/ControlTestSupport.h"
#include "tests/support/FakeDatabase.h"
#include "tests/support/FakeEngine.h"

namespace kes {
namespace {

using test::WaitUntil;

// All test times lie in December 2026, so a case needs only day, hour and minute; the fixture's
// today is the 21st.
TDateTime At(int day, int hour, int minute = 0) {
  return EncodeDateTime(2026, 12, day, hour, minute);
}

// Comparing slots as text makes a failed check readable and leaves out anything below a second. In
// this format "nn" is the minute, as "mm" is the month.
std::string Stamp(TDateTime value) {
  return FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
}

/// One playback control behind a fake engine, one fake database in a real database list, the
/// clock at 2026-12-21 13:55:00. The hour playlists hold file items "h<hour>-<n>.mp3".
class DatabaseActionsTest : public test::ControlTestBase, public ::testing::Test {
 protected:
  DatabaseActionsTest() {
    clock_.SetNow(At(21, 13, 55));
    control_ = Make<TPlaybackControl>(data_, 0);
    // The engine holds this one control, so playlist 0 is the sole valid index; the tests use 5 as
    // an invalid one.
    instance_->SetEngine(Make<test::FakeEngine>(data_, std::vector<Ref<IPlaybackControl>>{control_}));
    databases_->SetActive(true);  // as at run time; an inactive list would disconnect its items
    databases_->Add(Ref<IInterface>(static_cast<IDatabase*>(database_.get())));
    instance_->SetDatabases(databases_);
  }
  // The instance lets go of the engine and the database list before the list is cleared and the
  // control released, so neither is taken apart while still reachable through the instance.
  ~DatabaseActionsTest() override {
    instance_->SetEngine(nullptr);
    instance_->SetDatabases(nullptr);
    databases_->Clear();
    ReleaseControl();
  }
  /// A fresh control in place of the old one (the engine lets go of the old one first).
  void RenewControl() {
    instance_->SetEngine(nullptr);
    ReleaseControl();
    control_ = Make<TPlaybackControl>(data_, 0);
    instance_->SetEngine(Make<test::FakeEngine>(data_, std::vector<Ref<IPlaybackControl>>{control_}));
  }

  /// The database's playlist of the hour starting at `slot`: `count` items of 60 s.
  std::vector<std::string> PutHour(TDateTime slot, int count) {
    // The hour is part of each title, so a result shows which slot it came from: 14:00 with a
    // count of 2 gives "h14-1.mp3" and "h14-2.mp3". The titles are returned in playlist order,
    // ready for use in an expected list. Storing a slot again replaces its playlist.
    Ref<IPlaylist> playlist = factory_.CreatePlaylist();
    std::vector<std::string> titles;
    const std::string prefix = "h" + FormatDateTime("hh", slot) + "-";
    for (int i = 1; i <= count; ++i) {
      titles.push_back(prefix + std::to_string(i) + ".mp3");
      playlist->Add(Ref<IInterface>(FileItem(titles.back(), 60)));
    }
    database_->SetHourPlaylist(slot, playlist);
    return titles;
  }

  // The default id matches the fake database exactly, including case. Title, time offset and
  // playlist index keep the action's own defaults unless a test sets them.
  template <class T>
  Ref<T> NewAction(TPlaylistActionOptions options = {}, const std::string& databaseID = "FakeDB") {
    Ref<T> action = Make<T>(data_);
    action->SetDatabaseID(databaseID);
    action->SetPlaylistOptions(options);
    return action;
  }

  /// The text of the error `action` raised for playlist 0; empty when it ran through.
  static std::string ErrorOf(IAction& action, std::int32_t timeOffset = 0) {
    // The offset handed to Execute is added to the one stored in the action. Only exceptions
    // derived from std::exception become text; anything else escapes and fails the test.
    try {
      action.Execute(0, timeOffset);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // The read guard spans the whole walk, so the count and the items belong to the same state of
  // the list.
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    ReadGuard<TPlaybackControl> read(*control_);
    for (std::int32_t i = 0; i < control_->GetCount(); ++i)
      titles.push_back(control_->GetItem(i)->GetTitle());
    return titles;
  }
  // The first match wins. When a title occurs twice, the later copy can't be reached this way and
  // has to be addressed by index.
  Ref<IPlaylistItem> ItemTitled(const std::string& title) {
    for (std::int32_t i = 0; i < control_->GetCount(); ++i)
      if (control_->GetItem(i)->GetTitle() == title) return control_->GetItem(i);
    return nullptr;
  }
  /// Waits until a deck plays the control's item of that title.
  bool Plays(const std::string& title) {
    // Item and deck are looked up afresh on every poll, because the item may be assigned to a deck
    // only after the wait has begun. A missing item counts as not playing yet, so the wait goes on
    // until it times out.
    return WaitUntil([&] {
      const Ref<IPlaylistItem> item = ItemTitled(title);
      const std::int32_t deck = item ? control_->GetPlayerOfItem(item) : -1;
      return deck >= 0 && Deck(deck).GetState() == psPlaying;
    });
  }
  /// The state of the deck holding the control's item of that title; psEmpty when none does.
  TPlayerState StateOf(const std::string& title) {
    // This is a snapshot without waiting. To check that an item has stopped, first wait with Plays
    // for the item that takes over.
    const Ref<IPlaylistItem> item = ItemTitled(title);
    const std::int32_t deck = item ? control_->GetPlayerOfItem(item) : -1;
    return deck >= 0 ? Deck(deck).GetState() : psEmpty;
  }
  bool AnyDeckPlays() {
    for (std::int32_t i = 0; i < control_->GetPlayerCount(); ++i)
      if (Deck(i).GetState() == psPlaying) return true;
    return false;
  }
  /// Automation on with `titles` in the list; with `play`, the first one plays in deck 0.
  void Prepare(const std::vector<std::string>& titles, bool play) {
    // ASSERT_ macros need a function returning void, which is why this helper reports nothing to
    // its caller; a failure leaves the helper, not the calling test.
    std::vector<Ref<IPlaylistItem>> items;
    for (const std::string& title : titles)
      items.push_back(Ref<IPlaylistItem>(FileItem(title, 600, 590)));
    if (play) {
      StartAutomation(items);
      ASSERT_TRUE(Reaches(0, items.front(), psPlaying));
    } else {
      control_->SetAutomation(true);
      AddAll(items);
    }
    // No more items can be loaded than there are decks, so the expected number is capped: three
    // titles on two decks wait for 2.
    ASSERT_TRUE(Settles(
        std::min<std::int32_t>(static_cast<std::int32_t>(titles.size()), control_->GetPlayerCount())));
  }
  // The first list is taken by value and extended, so the caller's vector stays unchanged.
  static std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  Ref<test::FakeDatabase> database_ = Make<test::FakeDatabase>(data_);
  Ref<TDatabaseList> databases_ = Make<TDatabaseList>(data_);
};

// One row of the slot table. Offsets are in seconds: the action's own one and the one passed to
// Execute. The expected day is a day of December 2026, since an offset can cross midnight.
struct SlotCase {
  int hour, minute;
  std::int32_t actionOffset, executeOffset;
  bool next;
  int expectedDay, expectedHour;
};

// The slot is the clock plus both offsets, plus one hour with paoNextPlaylist, cut down to the
// full hour. From 13:55, 300 s reach exactly 14:00 and select hour 14, while 299 s end at 13:59:59
// and stay in 13. Offsets of -300 and 600 also sum to 300. From 23:55, 300 s lead to hour 0 of the
// 22nd; from 0:05, -600 s lead back to hour 23 of the 20th. The exact hits matter because a day
// fraction that came out slightly too small would fall into the hour before.
TEST_F(DatabaseActionsTest, TheHourSlotCountsBothOffsetsInWholeMilliseconds) {
  const SlotCase cases[] = {
      {13, 55, 0, 0, false, 21, 13},   {13, 55, 0, 0, true, 21, 14},    {13, 55, 600, 0, false, 21, 14},
      {13, 55, 0, 300, false, 21, 14}, {13, 55, 0, 299, false, 21, 13}, {13, 55, -300, 600, false, 21, 14},
      {13, 55, 3600, 0, true, 21, 15}, {13, 0, 0, 0, false, 21, 13},    {13, 0, -1, 0, false, 21, 12},
      {23, 55, 300, 0, false, 22, 0},  {0, 5, -600, 0, false, 20, 23},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute << " offsets " << c.actionOffset << "+"
                                    << c.executeOffset << (c.next ? " next" : ""));
    clock_.SetNow(At(21, c.hour, c.minute));
    // No playlist is stored for any slot here. The action still succeeds, since paoErrorIfEmpty is
    // not set, and the request alone is what counts.
    const auto action = NewAction<TDatabaseLoadPlaylistAction>(
        c.next ? TPlaylistActionOptions{paoNextPlaylist} : TPlaylistActionOptions{});
    action->SetTimeOffset(c.actionOffset);
    // The request log grows over all rounds, so each round measures from its own starting size.
    const std::size_t before = database_->Requests().size();
    EXPECT_EQ(ErrorOf(*action, c.executeOffset), "");
    const std::vector<TDateTime> requests = database_->Requests();
    // Exactly one request per run; being fatal, the check also protects the back() call below from
    // an empty list.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(Stamp(requests.back()), Stamp(At(c.expectedDay, c.expectedHour)));
  }
}

// The clock stands at 13:55, so paoNextPlaylist selects 14:00. Hour 13 is filled as well, so that
// picking the current hour would show up as an "h13" title.
TEST_F(DatabaseActionsTest, FixedTimeDummyPinsTheNextHourInFrontOfItsPlaylistAtTheNextPosition) {
  for (const std::string& configured : std::vector<std::string>{"", "Hourly marker"}) {
    SCOPED_TRACE(configured);
    // The written title stays in the configuration for the rest of the test, so the round that
    // expects the default title has to come first.
    if (!configured.empty())
      instance_->Config().WriteString(ccMain, "Options", "FixTimeDummyTitle", configured);
    PutHour(At(21, 13), 1);
    const std::vector<std::string> hour = PutHour(At(21, 14), 2);
    Prepare({"a.mp3", "b.mp3", "c.mp3"}, true);
    const std::vector<std::string> before = Titles();
    // The next index can be negative when there is no next item; insertion then happens at the
    // front, hence the clamp to 0.
    const std::int32_t next = std::max(control_->GetNextIndex(), 0);

    const auto action =
        NewAction<TDatabaseInsertPlaylistAction>({paoFixedTime, paoFixedTimeDummy, paoNextPlaylist});
    ASSERT_EQ(ErrorOf(*action), "");

    const std::string title = configured.empty() ? "Top of the hour" : configured;
    // With a next index of 1 the expected order is a, the dummy, h14-1, h14-2, b, c.
    std::vector<std::string> expected(before.begin(), before.begin() + next);
    expected.push_back(title);
    expected.insert(expected.end(), hour.begin(), hour.end());
    expected.insert(expected.end(), before.begin() + next, before.end());
    EXPECT_EQ(Titles(), expected);

    const Ref<IPlaylistItem> dummy = control_->GetItem(next);
    EXPECT_EQ(dummy->GetItemType(), pitDummy);
    // The fixed time is the start of the requested slot, not the current time of 13:55.
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", dummy->GetStartTime(sttFixed)), "14:00:00.000");
    EXPECT_LT(dummy->GetStartTime(sttFixed).Value, 1.0);  // a time of day, not a date
    EXPECT_FALSE(dummy->GetOptions().Contains(pioSoftFixedTime));
    // The dummy alone carries the fixed time; the first real item of the hour must not repeat it.
    EXPECT_EQ(control_->GetItem(next + 1)->GetStartTime(sttFixed), kNoDateTime);
    EXPECT_TRUE(Plays("a.mp3"));  // inserting starts nothing

    // The next round needs an empty control, because a.mp3 is still playing here and its list is
    // full.
    RenewControl();
  }
}

// Options given to the action, and whether the first loaded item should then have a fixed time and
// the soft flag.
struct FixedCase {
  TPlaylistActionOptions options;
  bool fixed, soft;
};

// Also covers the dependence between the options: without paoFixedTime, neither paoSoftFixedTime
// nor paoFixedTimeDummy has an effect, so no dummy appears and the titles equal the stored hour in
// every case.
TEST_F(DatabaseActionsTest, WithoutADummyTheFirstElementCarriesTheFixedTime) {
  const FixedCase cases[] = {
      {{paoFixedTime}, true, false},
      {{paoFixedTime, paoSoftFixedTime}, true, true},
      {{paoSoftFixedTime, paoFixedTimeDummy}, false, false},  // only with FixedTime
      {{}, false, false},
  };
  // Stored once for all rounds. The later cases expect no fixed time although the earlier ones set
  // it, so marks made by one run must not show up in the next.
  const std::vector<std::string> hour = PutHour(At(21, 13), 2);
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "options " << c.options.Bits());
    RenewControl();  // a loaded deck would keep the previous round's first item
    ASSERT_EQ(ErrorOf(*NewAction<TDatabaseLoadPlaylistAction>(c.options)), "");
    EXPECT_EQ(Titles(), hour);
    const Ref<IPlaylistItem> first = control_->GetItem(0);
    if (c.fixed) {
      EXPECT_EQ(FormatDateTime("hh:nn:ss", first->GetStartTime(sttFixed)), "13:00:00");
    } else {
      EXPECT_EQ(first->GetStartTime(sttFixed), kNoDateTime);
    }
    EXPECT_EQ(first->GetOptions().Contains(pioSoftFixedTime), c.soft);
    EXPECT_EQ(control_->GetItem(1)->GetStartTime(sttFixed), kNoDateTime);
    EXPECT_FALSE(control_->GetItem(1)->GetOptions().Contains(pioSoftFixedTime));
  }
}

// Nothing is stored for hour 13 at first, so the outcome depends on paoErrorIfEmpty alone: without
// it the action quietly does nothing, with it the action raises an error and leaves the list as it
// was.
TEST_F(DatabaseActionsTest, AnEmptyHourAddsNothingOrFailsWhenAskedTo) {
  Prepare({"a.mp3", "b.mp3"}, false);
  const std::vector<std::string> before = Titles();
  const TPlaylistActionOptions fixed{paoFixedTime, paoFixedTimeDummy, paoSoftFixedTime};
  EXPECT_EQ(ErrorOf(*NewAction<TDatabaseInsertPlaylistAction>(fixed)), "");
  EXPECT_EQ(ErrorOf(*NewAction<TDatabaseAppendPlaylistAction>(fixed)), "");
  EXPECT_EQ(Titles(), before);  // no dummy without an hour playlist

  auto failing = NewAction<TDatabaseAppendPlaylistAction>({paoErrorIfEmpty, paoFixedTime, paoFixedTimeDummy});
  EXPECT_EQ(ErrorOf(*failing), "The retrieved database playlist is empty.");
  EXPECT_EQ(Titles(), before);

  // The same action object runs again after the hour has been filled. It must ask the database
  // anew rather than hold on to the earlier empty result.
  const std::vector<std::string> hour = PutHour(At(21, 13), 1);
  EXPECT_EQ(ErrorOf(*failing), "");
  EXPECT_EQ(Titles(), Join(before, Join({"Top of the hour"}, hour)));

  // Without ErrorIfEmpty an empty hour is loaded like any other: the list is emptied.
  database_->SetHourPlaylist(At(21, 13), factory_.CreatePlaylist());
  EXPECT_EQ(ErrorOf(*NewAction<TDatabaseLoadPlaylistAction>()), "");
  EXPECT_EQ(Titles(), std::vector<std::string>{});
}

// Automation is on but nothing plays, so a load may replace the whole list. The second action
// loads the same hour again; the titles stay equal and only the playback differs.
TEST_F(DatabaseActionsTest, LoadReplacesTheContentAndStartsOnlyWhenAskedTo) {
  const std::vector<std::string> hour = PutHour(At(21, 13), 2);
  Prepare({"x.mp3", "y.mp3"}, false);
  ASSERT_EQ(ErrorOf(*NewAction<TDatabaseLoadPlaylistAction>()), "");
  EXPECT_EQ(Titles(), hour);
  EXPECT_FALSE(control_->GetAutomationPlaying());
  EXPECT_FALSE(AnyDeckPlays());

  ASSERT_EQ(ErrorOf(*NewAction<TDatabaseLoadAndPlayPlaylistAction>()), "");
  EXPECT_EQ(Titles(), hour);
  EXPECT_TRUE(Plays(hour[0]));
}

TEST_F(DatabaseActionsTest, LoadOnAPlayingControlKeepsTheSoundingItemAndLoadAndPlaySkipsToTheHour) {
  const std::vector<std::string> hour = PutHour(At(21, 13), 2);
  Prepare({"a.mp3", "b.mp3"}, true);
  ASSERT_EQ(ErrorOf(*NewAction<TDatabaseLoadPlaylistAction>()), "");
  // The playing item cannot be deleted, so it stays in front of the loaded hour.
  EXPECT_EQ(Titles(), Join({"a.mp3"}, hour));
  EXPECT_TRUE(Plays("a.mp3"));

  ASSERT_EQ(ErrorOf(*NewAction<TDatabaseLoadAndPlayPlaylistAction>()), "");
  EXPECT_TRUE(Plays(hour[0]));
  // Passes whether a.mp3 has stopped in its deck or has left the list altogether, as StateOf then
  // returns psEmpty.
  EXPECT_NE(StateOf("a.mp3"), psPlaying);
}

// Each round inserts the hour twice, first without and then with starting it, so the list ends up
// with two copies of the same titles. The expected lists are built by splitting the previous list
// at the next index.
TEST_F(DatabaseActionsTest, InsertPutsTheHourAtTheNextPositionAndInsertAndPlayStartsIt) {
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "playing" : "stopped");
    const std::vector<std::string> hour = PutHour(At(21, 13), 2);
    Prepare({"a.mp3", "b.mp3", "c.mp3"}, playing);
    const std::vector<std::string> before = Titles();
    std::int32_t next = std::max(control_->GetNextIndex(), 0);
    ASSERT_EQ(ErrorOf(*NewAction<TDatabaseInsertPlaylistAction>()), "");
    std::vector<std::string> expected(before.begin(), before.begin() + next);
    expected.insert(expected.end(), hour.begin(), hour.end());
    expected.insert(expected.end(), before.begin() + next, before.end());
    EXPECT_EQ(Titles(), expected);
    EXPECT_EQ(control_->GetAutomationPlaying(), playing);
    if (playing) {
      EXPECT_TRUE(Plays("a.mp3"));
    } else {
      EXPECT_FALSE(AnyDeckPlays());
    }

    const std::vector<std::string> afterInsert = Titles();
    // The first insertion changes what the decks should hold. The next index is read again only
    // once they have settled, since the second insertion depends on it.
    ASSERT_TRUE(Settles());
    next = std::max(control_->GetNextIndex(), 0);
    ASSERT_EQ(ErrorOf(*NewAction<TDatabaseInsertAndPlayPlaylistAction>()), "");
    expected.assign(afterInsert.begin(), afterInsert.begin() + next);
    expected.insert(expected.end(), hour.begin(), hour.end());
    expected.insert(expected.end(), afterInsert.begin() + next, afterInsert.end());
    EXPECT_EQ(Titles(), expected);
    EXPECT_TRUE(control_->GetAutomationPlaying());
    // The second copy of the hour sits at the next position and is what starts.
    EXPECT_TRUE(WaitUntil([&] {
      // Looked up by index, because ItemTitled would return whichever copy of the hour comes
      // first. The title check confirms that the index really holds the start of the inserted
      // hour.
      const Ref<IPlaylistItem> item = control_->GetItem(next);
      const std::int32_t deck = control_->GetPlayerOfItem(item);
      return item->GetTitle() == hour[0] && deck >= 0 && Deck(deck).GetState() == psPlaying;
    }));
    if (playing) {
      EXPECT_NE(StateOf("a.mp3"), psPlaying);
    }

    RenewControl();
  }
}

// The automation state must be the same after the append as before it: a stopped control stays
// stopped, and a playing one goes on with a.mp3.
TEST_F(DatabaseActionsTest, AppendAddsAtTheEndAndStartsNothing) {
  const std::vector<std::string> hour = PutHour(At(21, 13), 2);
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "playing" : "stopped");
    Prepare({"a.mp3", "b.mp3"}, playing);
    ASSERT_EQ(ErrorOf(*NewAction<TDatabaseAppendPlaylistAction>()), "");
    EXPECT_EQ(Titles(), Join({"a.mp3", "b.mp3"}, hour));
    EXPECT_EQ(control_->GetAutomationPlaying(), playing);
    if (playing) {
      EXPECT_TRUE(Plays("a.mp3"));
    } else {
      EXPECT_FALSE(AnyDeckPlays());
    }
    RenewControl();
  }
}

// Four ways to miss the database: an id that isn't in the list, one that differs only in case, an
// empty one, and no database list at all. All give the same message with the id as configured. The
// hour is filled so that a lookup that succeeded by mistake would change the list.
TEST_F(DatabaseActionsTest, AnUnknownDatabaseFailsWithItsID) {
  PutHour(At(21, 13), 1);
  Prepare({"a.mp3"}, false);
  EXPECT_EQ(ErrorOf(*NewAction<TDatabaseAppendPlaylistAction>({}, "removed-db")),
            "Unknown database: removed-db");
  EXPECT_EQ(ErrorOf(*NewAction<TDatabaseAppendPlaylistAction>({}, "fakedb")), "Unknown database: fakedb");
  EXPECT_EQ(ErrorOf(*NewAction<TDatabaseLoadAndPlayPlaylistAction>({}, "")), "Unknown database: ");
  instance_->SetDatabases(nullptr);
  EXPECT_EQ(ErrorOf(*NewAction<TDatabaseAppendPlaylistAction>()), "Unknown database: FakeDB");
  // The error is raised before any query, so the database has seen no request.
  EXPECT_TRUE(database_->Requests().empty());
  EXPECT_EQ(Titles(), std::vector<std::string>{"a.mp3"});
}

// Lets one loop run over all action classes: a function that creates the action, and whether that
// class queries the database before it checks the playlist index.
struct ClassCase {
  Ref<IDatabasePlaylistAction> (*make)(const Ref<IInstanceData>&);
  bool fetchesFirst;
};

// Gives every class a creating function of the same signature, so that its address fits into the
// table.
template <class T>
Ref<IDatabasePlaylistAction> MakeAs(const Ref<IInstanceData>& instance) {
  return Make<T>(instance);
}

// Load-and-play is the exception: it checks the playlist index first and so makes no request for
// an invalid one.
const ClassCase kClasses[] = {
    {MakeAs<TDatabaseLoadPlaylistAction>, true},   {MakeAs<TDatabaseLoadAndPlayPlaylistAction>, false},
    {MakeAs<TDatabaseInsertPlaylistAction>, true}, {MakeAs<TDatabaseInsertAndPlayPlaylistAction>, true},
    {MakeAs<TDatabaseAppendPlaylistAction>, true},
};

// When both the query and the playlist index are bad, the order of the two steps decides which
// error comes out, and that order differs between the classes.
TEST_F(DatabaseActionsTest, DatabaseErrorsPassThroughAndComeBeforeAnInvalidPlaylist) {
  PutHour(At(21, 13), 1);
  Prepare({"a.mp3"}, false);
  for (const ClassCase& c : kClasses) {
    const Ref<IDatabasePlaylistAction> action = c.make(data_);
    action->SetDatabaseID("FakeDB");
    SCOPED_TRACE(action->GetCaption());
    database_->SetFailure("query failed");
    // With -1 the action has no playlist of its own and uses the one passed to Execute, here 0.
    // That one is valid, so even load-and-play gets as far as the failing query.
    action->SetPlaylist(-1);
    EXPECT_EQ(ErrorOf(*action), "query failed");

    // A set index takes precedence over the 0 passed to Execute.
    action->SetPlaylist(5);
    const std::size_t asked = database_->Requests().size();
    EXPECT_EQ(ErrorOf(*action), c.fetchesFirst ? "query failed" : "Invalid playlist 5");
    database_->SetFailure("");
    EXPECT_EQ(ErrorOf(*action), "Invalid playlist 5");
    // Failed queries are logged too, so the two runs since the count was taken add 2 requests, or
    // none for load-and-play.
    EXPECT_EQ(database_->Requests().size(), asked + (c.fetchesFirst ? 2 : 0));
  }
  // Every run above ended in an error, and none of them may have touched the list.
  EXPECT_EQ(Titles(), std::vector<std::string>{"a.mp3"});
}

// The position in the factory's list is part of what is checked: the five classes must be
// adjacent, in this order, right behind AutomationStop.
TEST_F(DatabaseActionsTest, ClassesAreRegisteredInOrderWithTheirTexts) {
  const std::vector<std::string> ids = {"DatabaseLoadPlaylist", "DatabaseLoadAndPlayPlaylist",
                                        "DatabaseInsertPlaylist", "DatabaseInsertAndPlayPlaylist",
                                        "DatabaseAppendPlaylist"};
  const std::vector<std::string> descriptions = {
      "Load database playlist", "Load and play database playlist", "Insert database playlist",
      "Insert and play database playlist", "Append database playlist"};
  // They follow the automation actions directly.
  const std::vector<Ref<IFactoryClass>> classes = factory_.GetClasses(IAction::IID);
  std::size_t first = 0;
  while (first < classes.size() && classes[first]->GetClassID() != "AutomationStop")
    ++first;
  ++first;
  // If AutomationStop isn't found, the search ends at the list's size and the step above goes one
  // beyond it, so this fatal check fails before anything is indexed.
  ASSERT_LE(first + ids.size(), classes.size());
  std::vector<std::string> registered, texts;
  for (std::size_t i = first; i < first + ids.size(); ++i) {
    EXPECT_EQ(classes[i]->GetClassCategory(), "Database");
    registered.push_back(classes[i]->GetClassID());
    texts.push_back(classes[i]->GetClassDescription());
    // A created object must really offer the database action interface, not just be registered
    // under the category.
    EXPECT_TRUE(Query<IDatabasePlaylistAction>(classes[i]->CreateInstance(data_)));
  }
  EXPECT_EQ(registered, ids);
  EXPECT_EQ(texts, descriptions);
}

TEST_F(DatabaseActionsTest, OptionDisplayTexts) {
  const std::vector<std::pair<TPlaylistActionOption, std::string>> texts = {
      {paoNextPlaylist, "Load the playlist for the next hour (instead of the current hour)"},
      {paoFixedTime, "Set fixed time on first element"},
      {paoSoftFixedTime, "Use soft fixed time"},
      {paoFixedTimeDummy, "Use an extra Dummy element for fixed time"},
      {paoErrorIfEmpty, "Report an error if the playlist is empty"},
  };
  for (const auto& [option, text] : texts)
    EXPECT_EQ(PlaylistActionOptionToString(option), text);
  // A value outside the five named options yields an empty text instead of an error.
  EXPECT_EQ(PlaylistActionOptionToString(static_cast<TPlaylistActionOption>(9)), "");
}

// The options are passed in mixed order on purpose; they form a set, and saving must write them in
// one fixed order regardless.
TEST_F(DatabaseActionsTest, XmlRoundTripAndCopy) {
  const auto action = NewAction<TDatabaseInsertAndPlayPlaylistAction>(
      {paoErrorIfEmpty, paoNextPlaylist, paoFixedTimeDummy, paoFixedTime, paoSoftFixedTime}, "db-7");
  action->SetTitle("Next hour");
  action->SetTimeOffset(120);
  const Ref<IXMLDocument> document = CreateXMLDocument();
  const XMLNode element = action->SaveAsXML(document);
  EXPECT_EQ(element.ChildByName("DatabaseID").Text(), "db-7");
  std::vector<std::string> names;
  for (const XMLNode& option : element.ChildByName("PlaylistOptions").ChildNodes()) {
    EXPECT_EQ(option.NodeName(), "PlaylistOption");
    EXPECT_EQ(option.GetAttribute("Value"), "on");
    names.push_back(option.GetAttribute("Name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"NextPlaylist", "FixedTime", "SoftFixedTime", "FixedTimeDummy",
                                             "ErrorIfEmpty"}));

  // Starts without id and options, so whatever it holds afterwards was read from the element.
  const auto loaded = NewAction<TDatabaseInsertAndPlayPlaylistAction>({}, "");
  loaded->LoadFromXML(element);
  EXPECT_EQ(loaded->GetDatabaseID(), "db-7");
  EXPECT_EQ(loaded->GetPlaylistOptions(), action->GetPlaylistOptions());
  EXPECT_EQ(loaded->GetTitle(), "Next hour");
  EXPECT_EQ(loaded->GetTimeOffset(), 120);

  const Ref<IDatabasePlaylistAction> copy = As<IDatabasePlaylistAction>(action->CloneAsAction());
  EXPECT_EQ(copy->GetDatabaseID(), "db-7");
  EXPECT_EQ(copy->GetPlaylistOptions(), action->GetPlaylistOptions());

  // An empty id is written too; no options, no element.
  const XMLNode bare = NewAction<TDatabaseAppendPlaylistAction>({}, "")->SaveAsXML(document);
  // Tests the node itself, because the text of a missing element could be empty as well.
  EXPECT_TRUE(bare.ChildByName("DatabaseID"));
  EXPECT_EQ(bare.ChildByName("DatabaseID").Text(), "");
  EXPECT_FALSE(bare.ChildByName("PlaylistOptions"));
}

// Two PlaylistOption entries count: FixedTime in the first block and FixedTimeDummy in the second,
// so repeated blocks add up. The others are ignored: NextPlaylist is "off", "paoErrorIfEmpty" is
// not a stored name, "true" is not "on", an Option element has the wrong tag, and the ErrorIfEmpty
// entry stands outside a PlaylistOptions block.
TEST_F(DatabaseActionsTest, ReadingClearsFirstAndTakesOnlyOptionsThatAreOn) {
  const Ref<IXMLDocument> document = LoadXMLDocumentFromString(
      "<Action Class=\"DatabaseLoadPlaylist\">"
      "<PlaylistOptions>"
      "<PlaylistOption Name=\"NextPlaylist\" Value=\"off\"/>"
      "<PlaylistOption Name=\"FixedTime\" Value=\"on\"/>"
      "<PlaylistOption Name=\"paoErrorIfEmpty\" Value=\"on\"/>"
      "<PlaylistOption Name=\"SoftFixedTime\" Value=\"true\"/>"
      "<Option Name=\"FixedTimeDummy\" Value=\"on\"/>"
      "</PlaylistOptions>"
      "<PlaylistOption Name=\"ErrorIfEmpty\" Value=\"on\"/>"
      "<PlaylistOptions><PlaylistOption Name=\"FixedTimeDummy\" Value=\"on\"/></PlaylistOptions>"
      "</Action>");
  // Begins with values that the XML does not confirm, so any of them left over after loading would
  // show up.
  const auto action = NewAction<TDatabaseLoadPlaylistAction>({paoNextPlaylist, paoErrorIfEmpty}, "old-db");
  action->LoadFromXML(document->DocumentElement());
  EXPECT_EQ(action->GetPlaylistOptions(), (TPlaylistActionOptions{paoFixedTime, paoFixedTimeDummy}));
  // The XML has no DatabaseID element, and loading resets the id rather than keeping the old one.
  EXPECT_EQ(action->GetDatabaseID(), "");
}

}  // namespace
}  // namespace kes
