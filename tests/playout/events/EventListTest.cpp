/*
 * Exercises an event list from choosing to storing: which event it picks next, when it announces
 * it, how it loads and saves XML, and what happens when local time jumps. The scheduling tests set
 * a manual clock, fill a list, call SchedulerTick by hand and read the announcements from a
 * recorder. An event works out its next moment from the clock at the time it changes, so the clock
 * must be set before events are made or altered. The XML tests load strings, temporary files and a
 * stored fixture, then compare items, error texts or written output.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/tools/FileTools.h"
#include "tests/playout/events/EventTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

// The folder comes from a macro that must be defined when this file is compiled.
const std::filesystem::path kFixtures = KES_EVENT_FIXTURES;

// Time parts left out are zero, so At(2026, 12, 22) is midnight at the start of that day.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  return EncodeDateTime(year, month, day, hour, minute, second, ms);
}

class EventListTest : public ::testing::Test, protected test::EventTestBase {
 protected:
  static XMLNode Root(const std::string& text) { return LoadXMLDocumentFromString(text)->DocumentElement(); }
  /// The descriptions of the announced events, looked up in `list`.
  static std::vector<std::string> Described(const Ref<IEventList>& list,
                                            const std::vector<test::Announcement>& seen) {
    // Announcements carry only an object ID, so each is matched against the items now in the list.
    // An ID that is no longer there gives "?", so call this before removing events. The names keep
    // the order of the announcements.
    std::vector<std::string> names;
    for (const test::Announcement& a : seen) {
      EXPECT_FALSE(a.forced) << "the scheduler never forces";
      std::string name = "?";
      for (std::int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetItem(i)->GetObjectID() == a.event) name = list->GetItem(i)->GetDescription();
      names.push_back(name);
    }
    return names;
  }
};

// A new event has automation on and assist off, so A needs no setter, and D only has to add assist
// to belong to both scopes.
TEST_F(EventListTest, TheEarliestEventIsChosenPerScope) {
  Ref<TEventList> list = ManualList();
  Ref<TEventListItem> a = Event("A automation 10:30", "10", "30");
  Ref<TEventListItem> b = Event("B assist 10:15", "10", "15");
  b->SetRunInAutomation(false);
  b->SetRunInAssist(true);
  Ref<TEventListItem> c = Event("C no scope 10:15", "10", "15");
  c->SetRunInAutomation(false);
  Ref<TEventListItem> d = Event("D both 10:45", "10", "45");
  d->SetRunInAssist(true);
  Ref<TEventListItem> e = Event("E never", "10", "15");
  // February 30 matches no date, so E has no next execution. It is added first below to show that
  // list order does not let such an event win.
  e->SetMonth(StrToByteSet("2"));
  e->SetDay(StrToByteSet("30"));
  Updating(*list, [&] {
    for (const auto& event : {e, a, b, c, d})
      list->Add(Ref<IEventListItem>(event));
  });
  EXPECT_EQ(list->GetNextItem()->GetDescription(), "B assist 10:15") << "the first of two equal times";
  EXPECT_EQ(test::Show(list->GetNextExecution()), test::Show(At(2026, 12, 21, 10, 15)));
  EXPECT_EQ(list->GetNextItemAssist()->GetDescription(), "B assist 10:15");
  // A at 10:30 and D at 10:45 both run in automation, and the earlier one is chosen. B and C are
  // earlier still but have that scope off.
  EXPECT_EQ(list->GetNextItemAutomation()->GetDescription(), "A automation 10:30");

  list->Delete(list->IndexOf(Ref<IEventListItem>(b)));
  // With B gone the three choices part: C has no scope but still counts for the overall choice,
  // while D at 10:45 is the only assist event left.
  EXPECT_EQ(list->GetNextItem()->GetDescription(), "C no scope 10:15");
  EXPECT_EQ(list->GetNextItemAssist()->GetDescription(), "D both 10:45");
  list->Clear();
  EXPECT_EQ(list->GetNextItem(), nullptr);
  EXPECT_EQ(list->GetNextItemAssist(), nullptr);
  EXPECT_EQ(list->GetNextItemAutomation(), nullptr);
  EXPECT_EQ(test::Show(list->GetNextExecution()), "never");
}

TEST_F(EventListTest, ADueEventIsAnnouncedOnce) {
  // Also when its LastExecution already holds the very moment of the announcement.
  for (const bool preset : {false, true}) {
    // Each round starts 50 ms before the event's moment. The reset is needed because the previous
    // round leaves the clock at 10:00:32.050.
    ManualTime().SetNow(At(2026, 12, 21, 10, 0, 29, 950));
    Ref<TEventList> list = ManualList();
    test::AnnouncementRecorder recorder(data_, list);
    Ref<TEventListItem> event = Event("half past", "10", "0", "30");
    // This is exactly the time the second tick will record, so storing it then alters nothing. The
    // next execution must move on even so, or the event would stay due and be announced on every
    // tick.
    if (preset) event->SetLastExecution(At(2026, 12, 21, 10, 0, 30, 50));
    list->Add(Ref<IEventListItem>(event));
    list->SchedulerTick();
    EXPECT_TRUE(recorder.Take().empty()) << "50 ms early";
    ManualTime().Advance(100);
    list->SchedulerTick();
    const auto seen = recorder.Take();
    ASSERT_EQ(seen.size(), 1u) << preset;
    EXPECT_EQ(seen[0].event, event->GetObjectID());
    EXPECT_FALSE(seen[0].forced);
    // The recorded time is the clock's at the tick, 10:00:30.050, not the planned 10:00:30.000.
    EXPECT_EQ(test::Ms(event->GetLastExecution()), test::Ms(At(2026, 12, 21, 10, 0, 30, 50)));
    EXPECT_EQ(test::Show(event->GetNextExecution()), test::Show(At(2026, 12, 22, 10, 0, 30))) << preset;
    EXPECT_EQ(test::Show(list->GetNextExecution()), test::Show(At(2026, 12, 22, 10, 0, 30))) << preset;
    // These ticks run from 10:00:30.050 to 10:00:31.950, past the end of the second for which the
    // event is set.
    for (int tick = 0; tick < 20; ++tick) {
      list->SchedulerTick();  // the clock stands still for the first one
      ManualTime().Advance(100);
    }
    EXPECT_TRUE(recorder.Take().empty()) << preset;
  }
}

TEST_F(EventListTest, AMomentIsDueAtItsMillisecondEvenWhenTheClockIsAHairBelow) {
  // The event has to be made before 14:00, so that its next execution is today's. Made at 14:00
  // exactly, it would get tomorrow's.
  ManualTime().SetNow(At(2026, 12, 21, 13, 59, 59, 950));
  Ref<TEventList> list = ManualList();
  test::AnnouncementRecorder recorder(data_, list);
  list->Add(Ref<IEventListItem>(Event("two o'clock", "14", "0")));
  ManualTime().SetNow(TDateTime(At(2026, 12, 21, 14).Value - 1e-12));
  list->SchedulerTick();
  EXPECT_EQ(recorder.Take().size(), 1u);
}

TEST_F(EventListTest, TwoEventsDueTogetherAreAnnouncedOnConsecutiveTicks) {
  Ref<TEventList> list = ManualList();
  test::AnnouncementRecorder recorder(data_, list);
  Ref<TEventListItem> neither = Event("no scope", "10", "15");
  // Both setters go into one update, so the event changes once.
  Updating(*neither, [&] {
    neither->SetRunInAutomation(false);
    neither->SetRunInAssist(false);
  });
  list->Add(Ref<IEventListItem>(Event("automation", "10", "15")));
  list->Add(Ref<IEventListItem>(neither));
  ManualTime().SetNow(At(2026, 12, 21, 10, 15, 0, 20));
  // Both events are due, but a tick announces only one. Their times are equal, so the one added
  // first goes first.
  list->SchedulerTick();
  EXPECT_EQ(Described(list, recorder.Take()), std::vector<std::string>{"automation"});
  EXPECT_EQ(list->GetNextItem()->GetDescription(), "no scope") << "also due: chosen at once";
  ManualTime().Advance(100);
  list->SchedulerTick();
  // An event with both scopes off is announced all the same; the scopes narrow only the per-scope
  // choices.
  EXPECT_EQ(Described(list, recorder.Take()), std::vector<std::string>{"no scope"});
  ManualTime().Advance(100);
  list->SchedulerTick();
  EXPECT_TRUE(recorder.Take().empty());
}

TEST_F(EventListTest, MissedMomentsAreAnnouncedOnceAndABackwardClockKeepsTheCachedTime) {
  ManualTime().SetNow(At(2026, 12, 21, 10, 5));
  Ref<TEventList> list = ManualList();
  test::AnnouncementRecorder recorder(data_, list);
  Ref<TEventListItem> quarter = Event("quarter", "0-23", "0,15,30,45");
  list->Add(Ref<IEventListItem>(quarter));
  // The event still holds 10:15 as its next execution, so it is overdue by five moments: 10:15,
  // 10:30, 10:45, 11:00 and 11:15.
  ManualTime().SetNow(At(2026, 12, 21, 11, 20));  // 10:15 .. 11:15 were missed
  list->SchedulerTick();
  // The first tick announces once for all five and takes the next moment from the clock, 11:30.
  // The second tick finds nothing due.
  list->SchedulerTick();
  EXPECT_EQ(recorder.Take().size(), 1u);
  EXPECT_EQ(test::Show(quarter->GetNextExecution()), test::Show(At(2026, 12, 21, 11, 30)));

  ManualTime().SetNow(At(2026, 12, 21, 11, 0));  // the clock goes back
  // Ticks at 11:00, 11:01 and so on to 11:29, then leaves the clock at 11:30 without a tick. The
  // event keeps 11:30 as its next execution because nothing recomputes it when the clock goes
  // back.
  for (int minute = 0; minute < 30; ++minute) {
    list->SchedulerTick();
    ManualTime().Advance(60'000);
  }
  EXPECT_TRUE(recorder.Take().empty()) << "11:15 comes again but its run is not repeated";
  list->SchedulerTick();
  EXPECT_EQ(recorder.Take().size(), 1u) << "11:30";
}

TEST_F(EventListTest, ChangingAnEventMovesTheListsChoice) {
  Ref<TEventList> list = ManualList();
  Ref<TEventListItem> event = Event("moving", "12", "0");
  list->Add(Ref<IEventListItem>(event));
  EXPECT_EQ(test::Show(list->GetNextExecution()), test::Show(At(2026, 12, 21, 12)));
  // The new hour moves the event's own next execution from 12:00 to 11:00 today, which is still
  // ahead of the clock.
  event->SetHour(StrToByteSet("11"));
  // The list hears of its events' changes through its queue; an update of its own chooses anew
  // at once.
  list->ForceUpdate();
  EXPECT_EQ(test::Show(list->GetNextExecution()), test::Show(At(2026, 12, 21, 11)));
  EXPECT_TRUE(list->GetEnabled());
  list->SetEnabled(false);
  EXPECT_FALSE(list->GetEnabled());
}

TEST_F(EventListTest, EventXmlDefaultsScopesAndOrder) {
  // The clock matters for the expected dates: absent hour, minute and second mean 0, and midnight
  // of the 21st has passed, so the next execution is midnight of the 22nd.
  ManualTime().SetNow(At(2026, 12, 21, 10, 15));
  Ref<TEventList> list = ManualList();
  list->LoadFromXML(
      Root("<EventList><Event><Description>only a description</Description></Event></EventList>"));
  ASSERT_EQ(list->GetCount(), 1);
  Ref<IEventListItem> event = list->GetItem(0);
  EXPECT_EQ(event->GetDescription(), "only a description");
  EXPECT_FALSE(event->GetRunInAutomation()) << "absent means off, although a new event has it on";
  EXPECT_FALSE(event->GetRunInAssist());
  EXPECT_EQ(test::Show(event->GetNextExecution()), test::Show(At(2026, 12, 22)));
  EXPECT_EQ(test::Show(list->GetNextExecution()), test::Show(At(2026, 12, 22)));

  const XMLNode written = Root(event->GetXMLUTF8(ofFlat));
  EXPECT_EQ(written.NodeName(), "Event");
  EXPECT_FALSE(written.HasAttribute("Class"));
  // Names, texts and order are compared as a whole, so an extra element fails too. The sets are
  // written even at their defaults, while the scopes that are off, the open year, the expiry and
  // the empty action list leave no element.
  std::vector<std::string> names;
  for (const XMLNode& child : written.ChildNodes())
    names.push_back(child.NodeName() + "=" + child.Text());
  EXPECT_EQ(names, (std::vector<std::string>{"Description=only a description", "Month=1-12", "Day=1-31",
                                             "Weekday=1-7", "Hour=0", "Minute=0", "Second=0"}));
}

TEST_F(EventListTest, BadValuesFailTheLoadExceptAnExpirationAndTheListStays) {
  Ref<TEventList> list = ManualList();
  list->Add(Ref<IEventListItem>(Event("kept", "10", "0")));
  struct Case {
    const char* child;
    const char* error;  // nullptr: loads
  };
  // The case that loads must stay last: it replaces the list's content, and the failing cases
  // check that the item "kept" is still there.
  const Case cases[] = {
      {"<Hour>1,,2</Hour>", "Invalid ByteSet Format"},
      {"<Minute>5-5</Minute>", "Invalid ByteSet Format"},
      {"<Second>256</Second>", "Range check error"},
      {"<Year>20x0</Year>", "is not a valid integer value"},
      {"<LastExecution>yesterday</LastExecution>", "is not a valid date and time"},
      {"<Expiration>soon</Expiration>", nullptr},
  };
  for (const Case& c : cases) {
    // The tested element comes before a valid expiration here and after it in the other text. The
    // order matters only for the expiration case, where the later element decides: valid then
    // "soon" turns expiry off, "soon" then valid leaves it on.
    const std::string xml = std::string("<EventList><Event><Description>new</Description>") + c.child +
                            "<Expiration>2027-01-01 00:00:00</Expiration></Event></EventList>";
    const std::string reversed = std::string(
                                     "<EventList><Event><Description>new</Description>"
                                     "<Expiration>2027-01-01 00:00:00</Expiration>") +
                                 c.child + "</Event></EventList>";
    if (c.error == nullptr) {
      list->LoadFromXML(Root(reversed));
      ASSERT_EQ(list->GetCount(), 1);
      EXPECT_FALSE(list->GetItem(0)->GetExpires()) << "an unreadable expiration turns expiry off";
      list->LoadFromXML(Root(xml));
      EXPECT_TRUE(list->GetItem(0)->GetExpires());
      continue;
    }
    try {
      list->LoadFromXML(Root(xml));
      // Reached only if the load did not throw. The failure is recorded without ending the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << c.child << " was accepted";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.error), std::string::npos) << e.Message();
      // The message also names the place of the bad item, counted from 1.
      EXPECT_NE(e.Message().find("(item 1 of <EventList>)"), std::string::npos) << e.Message();
    }
    // A failed load must not leave the list empty or half filled, so the old item is checked after
    // each failure.
    ASSERT_EQ(list->GetCount(), 1) << c.child;
    EXPECT_EQ(list->GetItem(0)->GetDescription(), "kept") << c.child;
  }
}

TEST_F(EventListTest, AFileWhoseRootIsAnotherElementLoadsItsLastEventList) {
  test::TempFolder folder("kes-events");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the list reads it.
  std::ofstream(folder / "two.xml")
      << "<Desktop><EventList><Event><Description>first</Description></Event>"
         "</EventList><Other/><EventList><Event><Description>second</Description>"
         "</Event></EventList></Desktop>";
  std::ofstream(folder / "none.xml") << "<Desktop><Other/></Desktop>";
  Ref<TEventList> list = ManualList();
  list->LoadFromFile(folder / "two.xml");
  ASSERT_EQ(list->GetCount(), 1);
  // The root holds two lists with another element between them. The later one replaces the earlier
  // rather than being joined to it, hence a count of 1.
  EXPECT_EQ(list->GetItem(0)->GetDescription(), "second");
  list->LoadFromFile(folder / "none.xml");
  ASSERT_EQ(list->GetCount(), 1) << "no EventList child leaves the list as it was";
  EXPECT_EQ(list->GetItem(0)->GetDescription(), "second");
}

TEST_F(EventListTest, KxeFixtureRoundTrips) {
  test::TempFolder folder("kes-events");
  Ref<IEventList> list = factory_.CreateEventList();
  list->LoadFromFile(kFixtures / "standard0.kxe");
  ASSERT_EQ(list->GetCount(), 3);
  Ref<IEventListItem> news = list->GetItem(0);
  EXPECT_EQ(news->GetDescription(), "News on the hour and half hour");
  EXPECT_EQ(ByteSetToStr(news->GetWeekday()), "1-5");
  // Sets are written with a space after the comma, whereas the other tests pass them in without
  // one.
  EXPECT_EQ(ByteSetToStr(news->GetMinute()), "0, 30");
  EXPECT_TRUE(news->GetRunInAutomation());
  EXPECT_TRUE(news->GetRunInAssist());
  ASSERT_EQ(news->GetActionList()->GetCount(), 2);
  EXPECT_EQ(news->GetActionList()->GetItem(1)->GetObjectClassID(), "PlaylistProbe");
  Ref<IEventListItem> christmas = list->GetItem(1);
  EXPECT_EQ(christmas->GetYear(), 2026);
  EXPECT_TRUE(christmas->GetExpires());
  EXPECT_EQ(test::Show(christmas->GetExpiration()), test::Show(At(2026, 12, 27)));
  EXPECT_EQ(test::Show(christmas->GetLastExecution()), test::Show(At(2025, 12, 24, 18)));
  EXPECT_FALSE(christmas->GetRunInAutomation());
  EXPECT_EQ(list->GetItem(2)->GetActionList()->GetCount(), 0);

  list->SaveToFile(folder / "copy.kxe");
  // The copy must equal the fixture byte for byte, so a change in element order, indentation or
  // number format in the writer shows up here.
  EXPECT_EQ(ReadWholeFile(folder / "copy.kxe"), ReadWholeFile(kFixtures / "standard0.kxe"));
}

TEST_F(EventListTest, AnEventsActionsRunWithThePlaylistOfTheCaller) {
  Ref<IEventList> list = factory_.CreateEventList();
  list->LoadFromFile(kFixtures / "standard0.kxe");
  instance_->SetEngine(Make<test::FakeEngine>(data_, 3));
  // The actions are run directly, with no tick or announcement in between. The engine is set
  // first.
  list->GetItem(0)->GetActionList()->Execute(2, 0);
  EXPECT_EQ(test::ActionJournal::Get().Texts(), (std::vector<std::string>{"news at 10", "1"}));
  Ref<IPersistentListItem> copy = list->GetItem(0)->Clone();
  Ref<IEventListItem> event = As<IEventListItem>(copy);
  EXPECT_NE(event->GetActionList().get(), list->GetItem(0)->GetActionList().get()) << "a deep copy";
  EXPECT_EQ(event->GetActionList()->GetCount(), 2);
  EXPECT_EQ(event->GetLastExecution().Value, 0.0) << "not copied";
}

/// Sets TZ for one scope and restores what was there.
class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* zone) {
    // The value is copied at once, because the setenv below may invalidate the pointer that getenv
    // returned.
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // localtime_r is not required to look at TZ itself, so the new zone has to be made known with
    // tzset, here and again after restoring.
    tzset();
  }
  ~TimeZoneScope() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // A variable that was unset is removed again, since an empty TZ does not mean the same as
      // none.
      unsetenv("TZ");
    }
    tzset();
  }
  // A copy would restore the variable a second time when it is destroyed.
  TimeZoneScope(const TimeZoneScope&) = delete;
  TimeZoneScope& operator=(const TimeZoneScope&) = delete;

 private:
  // Empty if TZ was not set before.
  std::optional<std::string> saved_;
};

/// Ticks every 100 ms of real time from `fromUtc` to `toUtc` with the manual clock showing the
/// local wall-clock time, as the system clock would; notes each announcement as its event's
/// description, the local time and whether summer time was on.
std::vector<std::string> RunThrough(test::ManualClock& clock, const Ref<TEventList>& list,
                                    test::AnnouncementRecorder& recorder, time_t fromUtc, time_t toUtc) {
  // Counting whole tenths of a second since the epoch keeps the steps exact over hours. The end is
  // exclusive, so two hours make 72,000 ticks.
  std::vector<std::string> notes;
  for (std::int64_t tenth = static_cast<std::int64_t>(fromUtc) * 10;
       tenth < static_cast<std::int64_t>(toUtc) * 10; ++tenth) {
    const time_t seconds = static_cast<time_t>(tenth / 10);
    tm local{};
    localtime_r(&seconds, &local);
    // tm counts years from 1900 and months from 0. The last digit of the tenths gives the
    // milliseconds: a tenth ending in 7 becomes 700.
    clock.SetNow(EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                local.tm_min, local.tm_sec, static_cast<int>(tenth % 10) * 100));
    list->SchedulerTick();
    // When two events are due together, the second comes one tick, 100 ms, later. The note shows
    // whole seconds, so both carry the same time.
    for (const test::Announcement& a : recorder.Take()) {
      std::string name;
      for (std::int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetItem(i)->GetObjectID() == a.event) name = list->GetItem(i)->GetDescription();
      notes.push_back(name + " " + FormatDateTime("hh:nn:ss", clock.Now()) +
                      (local.tm_isdst > 0 ? " S" : " W"));
    }
  }
  return notes;
}

// Worked out from day numbers instead of mktime, which would read the parts as local time in the
// zone set by the test.
time_t Utc(int year, int month, int day, int hour, int minute) {
  return static_cast<time_t>((DaysFromCivil(year, month, day) - DaysFromCivil(1970, 1, 1)) * 86400 +
                             hour * 3600 + minute * 60);
}

TEST_F(EventListTest, DaylightSavingChangesInBerlin) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin"))
    GTEST_SKIP() << "no time zone data (package tzdata)";
  TimeZoneScope zone("Europe/Berlin");
  {
    // Spring: at 01:00 UTC on 29 March 2026 the clock goes from 02:00 to 03:00.
    ManualTime().SetNow(At(2026, 3, 29, 1, 0));
    Ref<TEventList> list = ManualList();
    test::AnnouncementRecorder recorder(data_, list);
    list->Add(Ref<IEventListItem>(Event("half past two", "2", "30")));
    list->Add(Ref<IEventListItem>(Event("quarter", "1-3", "0,15,30,45")));
    // The range is 01:00 to 04:00 local time, as one hour is skipped. At the jump the quarter
    // event waits for 02:00 and the other for 02:30, so both are overdue at 03:00 and the earlier
    // goes first. One run at 03:00 stands for the quarters from 02:00 to 03:00.
    EXPECT_EQ(RunThrough(ManualTime(), list, recorder, Utc(2026, 3, 29, 0, 0), Utc(2026, 3, 29, 2, 0)),
              (std::vector<std::string>{"quarter 01:15:00 W", "quarter 01:30:00 W", "quarter 01:45:00 W",
                                        "quarter 03:00:00 S", "half past two 03:00:00 S",
                                        "quarter 03:15:00 S", "quarter 03:30:00 S", "quarter 03:45:00 S"}));
    EXPECT_EQ(test::Show(list->GetItem(0)->GetNextExecution()), test::Show(At(2026, 3, 30, 2, 30)));
  }
  {
    // Autumn: at 01:00 UTC on 25 October 2026 the clock goes from 03:00 back to 02:00.
    ManualTime().SetNow(At(2026, 10, 25, 1, 30));
    Ref<TEventList> list = ManualList();
    test::AnnouncementRecorder recorder(data_, list);
    list->Add(Ref<IEventListItem>(Event("half past two", "2", "30")));
    list->Add(Ref<IEventListItem>(Event("quarter", "1-3", "0,15,30,45")));
    // After 02:45 in summer time the quarter event waits for 03:00. The clock falls back to 02:00,
    // and the second pass through that hour is below the waiting time, so nothing is repeated
    // until 03:00 in winter time.
    EXPECT_EQ(RunThrough(ManualTime(), list, recorder, Utc(2026, 10, 24, 23, 30), Utc(2026, 10, 25, 2, 20)),
              (std::vector<std::string>{"quarter 01:45:00 S", "quarter 02:00:00 S", "quarter 02:15:00 S",
                                        "half past two 02:30:00 S", "quarter 02:30:00 S",
                                        "quarter 02:45:00 S", "quarter 03:00:00 W", "quarter 03:15:00 W"}));
    EXPECT_EQ(test::Show(list->GetItem(0)->GetNextExecution()), test::Show(At(2026, 10, 26, 2, 30)));
  }
}

}  // namespace
}  // namespace kes
