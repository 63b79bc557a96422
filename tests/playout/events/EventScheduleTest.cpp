/*
 * Checks how a single event works out its next execution from its calendar fields, its expiry and
 * the clock. A table covers the ordinary and the edge cases; further tests cover how far ahead the
 * search goes, how setters trim their sets and which changes cause a new calculation. The result
 * is computed when the event changes and then kept, so each test sets the manual clock first,
 * changes the event second and reads the result last.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/playout/events/EventTestSupport.h"

namespace kes {
namespace {

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  return EncodeDateTime(year, month, day, hour, minute, second, ms);
}

class EventScheduleTest : public ::testing::Test, protected test::EventTestBase {};

// 2026-12-21 is a Monday, 2026-12-25 a Friday.
struct ScheduleCase {
  // Serves as the event's description and as the failure message. The table uses designated
  // initializers, which must follow the order in which these fields are declared.
  const char* name;
  // The clock's time when the event is changed, from which the search starts.
  TDateTime now;
  TDateTime expected;  // kNoDateTime: the event never runs
  // 0 leaves the year open, so the search may run into later years, as for the leap day found in
  // 2028.
  std::int32_t year = 0;
  const char* month = "1-12";
  const char* day = "1-31";
  const char* weekday = "1-7";
  // The time sets default to 0, so a case that gives only an hour runs once, on the full hour.
  const char* hour = "0";
  const char* minute = "0";
  const char* second = "0";
  TDateTime expiration = kNoDateTime;  // none: the event does not expire
};

// The result is strictly later than the clock in whole seconds: 10:30:00.400 counts as 10:30:00,
// so minutes "0,30" give 11:00. When a larger unit moves on, the smaller ones restart at their
// lowest value: from 10:20:59, minutes "15,45" and seconds "5,50" give 10:45:05. Day and weekday
// must both match, so day 13 with weekday 5 is first met on 13 August 2027. The expiration is
// exclusive: an event for 11:00 that expires at 11:00 never runs.
const ScheduleCase kScheduleCases[] = {
    {.name = "defaults: every day at midnight",
     .now = At(2026, 12, 21, 10, 15),
     .expected = At(2026, 12, 22)},
    {.name = "later hour today, milliseconds ignored",
     .now = At(2026, 12, 21, 10, 30, 0, 400),
     .expected = At(2026, 12, 21, 11),
     .hour = "0-23",
     .minute = "0,30"},
    {.name = "later second in this minute",
     .now = At(2026, 12, 21, 10, 15, 10),
     .expected = At(2026, 12, 21, 10, 15, 30),
     .hour = "10",
     .minute = "15",
     .second = "0,30"},
    {.name = "past the last second: the next day",
     .now = At(2026, 12, 21, 10, 15, 45),
     .expected = At(2026, 12, 22, 10, 15),
     .hour = "10",
     .minute = "15",
     .second = "0,30"},
    {.name = "later minute in this hour",
     .now = At(2026, 12, 21, 10, 20, 59),
     .expected = At(2026, 12, 21, 10, 45, 5),
     .hour = "10",
     .minute = "15,45",
     .second = "5,50"},
    {.name = "exactly on the moment: the next one",
     .now = At(2026, 12, 21, 10),
     .expected = At(2026, 12, 22, 10),
     .hour = "10"},
    {.name = "a hair below 14:00:00 is 14:00:00",
     .now = TDateTime(At(2026, 12, 21, 14).Value - 1e-12),
     .expected = At(2026, 12, 22, 14),
     .hour = "14"},
    {.name = "weekend only, from Friday",
     .now = At(2026, 12, 25, 9),
     .expected = At(2026, 12, 26, 8),
     .weekday = "6,7",
     .hour = "8"},
    {.name = "Mondays: today's hour has passed",
     .now = At(2026, 12, 21, 9),
     .expected = At(2026, 12, 28, 8),
     .weekday = "1",
     .hour = "8"},
    {.name = "Friday the 13th",
     .now = At(2026, 12, 21, 9),
     .expected = At(2027, 8, 13),
     .day = "13",
     .weekday = "5"},
    {.name = "leap day", .now = At(2026, 12, 21, 9), .expected = At(2028, 2, 29), .month = "2", .day = "29"},
    {.name = "February 31 never comes",
     .now = At(2026, 12, 21, 9),
     .expected = kNoDateTime,
     .month = "2",
     .day = "31"},
    {.name = "across the year's end",
     .now = At(2026, 12, 31, 23, 59, 59, 999),
     .expected = At(2027, 1, 1),
     .month = "1",
     .day = "1"},
    {.name = "a later year", .now = At(2026, 12, 21, 9), .expected = At(2030, 1, 1), .year = 2030},
    {.name = "this year, later day",
     .now = At(2026, 12, 21, 9),
     .expected = At(2026, 12, 24, 18),
     .year = 2026,
     .day = "24",
     .hour = "18"},
    {.name = "a past year", .now = At(2026, 12, 21, 9), .expected = kNoDateTime, .year = 2020},
    {.name = "expires before its only hour",
     .now = At(2026, 12, 21, 9),
     .expected = kNoDateTime,
     .hour = "14",
     .expiration = At(2026, 12, 21, 12)},
    {.name = "runs before it expires",
     .now = At(2026, 12, 21, 9),
     .expected = At(2026, 12, 21, 11),
     .hour = "11",
     .expiration = At(2026, 12, 21, 12)},
    {.name = "expires at the very moment",
     .now = At(2026, 12, 21, 9),
     .expected = kNoDateTime,
     .hour = "11",
     .expiration = At(2026, 12, 21, 11)},
    {.name = "already expired",
     .now = At(2026, 12, 21, 9),
     .expected = kNoDateTime,
     .hour = "11",
     .expiration = At(2026, 12, 21, 8)},
    {.name = "an empty set", .now = At(2026, 12, 21, 9), .expected = kNoDateTime, .minute = ""},
};

TEST_F(EventScheduleTest, NextExecutionTable) {
  for (const ScheduleCase& c : kScheduleCases) {
    // This must come before the update below, which reads the clock for its calculation.
    ManualTime().SetNow(c.now);
    Ref<TEventListItem> event = NewEvent();
    // One update around all setters lets the event calculate once, from the complete set of
    // fields.
    Updating(*event, [&] {
      event->SetDescription(c.name);  // a change even where every field keeps its default
      event->SetYear(c.year);
      event->SetMonth(StrToByteSet(c.month));
      event->SetDay(StrToByteSet(c.day));
      event->SetWeekday(StrToByteSet(c.weekday));
      event->SetHour(StrToByteSet(c.hour));
      event->SetMinute(StrToByteSet(c.minute));
      event->SetSecond(StrToByteSet(c.second));
      event->SetExpires(c.expiration.Value > 0);
      if (c.expiration.Value > 0) event->SetExpiration(c.expiration);
    });
    EXPECT_EQ(test::Show(event->GetNextExecution()), test::Show(c.expected)) << c.name;
    // An event that never runs is settled by the text above; a real date is compared by its number
    // too.
    if (c.expected.Value > 0) {
      EXPECT_EQ(test::Ms(event->GetNextExecution()), test::Ms(c.expected)) << c.name;
    }
  }
}

TEST_F(EventScheduleTest, TheSearchEndsAfter36525Days) {
  ManualTime().SetNow(At(2026, 12, 21, 9));
  const std::int64_t today = DaysFromCivil(2026, 12, 21);
  // Counted from 21 December 2026, 36525 days ahead is 22 December 2126 and still found; one day
  // more, the 23rd, is not.
  for (const auto& [ahead, found] : {std::pair{36525, true}, std::pair{36526, false}}) {
    const TDateParts date = CivilFromDays(today + ahead);
    Ref<TEventListItem> event = NewEvent();
    Updating(*event, [&] {
      // Year, month and day together allow just one date, so the event has no earlier match that
      // could hide the limit.
      event->SetYear(date.Year);
      event->SetMonth(StrToByteSet(std::to_string(date.Month)));
      event->SetDay(StrToByteSet(std::to_string(date.Day)));
    });
    const TDateTime expected = found ? At(date.Year, date.Month, date.Day) : kNoDateTime;
    EXPECT_EQ(test::Show(event->GetNextExecution()), test::Show(expected)) << ahead << " days ahead";
  }
}

TEST_F(EventScheduleTest, SettersKeepEachSetInItsRange) {
  Ref<TEventListItem> event = NewEvent();
  // The set type can hold 0 to 255, more than any calendar field allows. The setters drop what is
  // out of range instead of failing.
  const TSetOfByte all = StrToByteSet("0-255");
  event->SetMonth(all);
  event->SetDay(all);
  event->SetWeekday(all);
  event->SetHour(all);
  event->SetMinute(all);
  event->SetSecond(all);
  EXPECT_EQ(ByteSetToStr(event->GetMonth()), "1-12");
  EXPECT_EQ(ByteSetToStr(event->GetDay()), "1-31");
  EXPECT_EQ(ByteSetToStr(event->GetWeekday()), "1-7");
  EXPECT_EQ(ByteSetToStr(event->GetHour()), "0-23");
  EXPECT_EQ(ByteSetToStr(event->GetMinute()), "0-59");
  EXPECT_EQ(ByteSetToStr(event->GetSecond()), "0-59");
  // Values below and above the range go, and the valid one between them stays.
  event->SetMonth(StrToByteSet("0,5,13"));
  EXPECT_EQ(ByteSetToStr(event->GetMonth()), "5");
}

TEST_F(EventScheduleTest, ANewEventHasNoNextExecutionUntilItsFirstChange) {
  // Set before the event is made, because a new event takes its default expiration, the coming
  // midnight, from the clock even though expiry is off.
  ManualTime().SetNow(At(2026, 12, 21, 9, 30));
  Ref<TEventListItem> event = NewEvent();
  EXPECT_EQ(test::Show(event->GetNextExecution()), "never");
  EXPECT_TRUE(event->GetRunInAutomation());
  EXPECT_FALSE(event->GetRunInAssist());
  EXPECT_FALSE(event->GetExpires());
  EXPECT_EQ(test::Show(event->GetExpiration()), test::Show(At(2026, 12, 22)));
  EXPECT_EQ(event->GetActionList()->GetCount(), 0);
  // The first real change starts the calculation: with the defaults at 09:30 on the 21st, the next
  // midnight is the 22nd.
  event->SetDescription("news");
  EXPECT_EQ(test::Show(event->GetNextExecution()), test::Show(At(2026, 12, 22)));
  // A setter that stores the same value changes nothing, so nothing is recomputed.
  ManualTime().SetNow(At(2026, 12, 22, 1));
  event->SetDescription("news");
  // The stored time is already an hour past, which shows that reading it does not recompute it.
  EXPECT_EQ(test::Show(event->GetNextExecution()), test::Show(At(2026, 12, 22)));
  // The scope has no part in the calendar, but it is a change, so the event calculates anew from
  // 01:00 on the 22nd and gets the 23rd.
  event->SetRunInAssist(true);
  EXPECT_EQ(test::Show(event->GetNextExecution()), test::Show(At(2026, 12, 23)));
}

}  // namespace
}  // namespace kes
