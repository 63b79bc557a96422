/*
 * Tests date and time formatting, parsing and ISO week numbers with fixed values and fixed English
 * and German settings, so the region of the machine has no influence. Most functions get their
 * settings as an argument. The sortable text functions take none and CorrectedNow reads the clock,
 * so their tests install German settings or a manual clock for their own duration.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/object/Exceptions.h"
#include "core/types/Clock.h"
#include "core/types/DateTimeFormat.h"
#include "tests/core/types/RegionalSettings.h"
#include "tests/support/ManualClock.h"

namespace kes {
namespace {

struct PatternCase {
  const char* pattern;
  const char* english;
  const char* german;
};

// Saturday, 7 March 2026, 13:05:09.045.
const TDateTime kSample = EncodeDateTime(2026, 3, 7, 13, 5, 9, 45);

// "/" becomes the date separator of the region, while "-" is copied. "m" means the minute only
// directly after the hour: in "hh:nn:ss mm" it is the month again. A single "z" is not padded, so
// 45 milliseconds read "45". "ampm" takes the regional marks, which are empty in German, but the
// hour still switches to 12-hour form. "f" is the day of the year: 31 + 28 + 7 = 66.
const PatternCase kPatterns[] = {
    {"c", "07/03/2026 13:05:09", "07.03.2026 13:05:09"},
    {"", "07/03/2026 13:05:09", "07.03.2026 13:05:09"},
    {"ddddd", "07/03/2026", "07.03.2026"},
    {"dddddd", "Saturday, 7 March 2026", "Samstag, 7. März 2026"},
    {"ddd d mmm yy", "Sat 7 Mar 26", "Sa 7 Mär 26"},
    {"dddd dd mmmm yyyy", "Saturday 07 March 2026", "Samstag 07 März 2026"},
    {"m/d/y", "3/7/26", "3.7.26"},
    {"hh:mm", "13:05", "13:05"},  // m after h is the minute
    {"hh:nn:ss mm", "13:05:09 03", "13:05:09 03"},
    {"h:n:s.z", "13:5:9.45", "13:5:9.45"},
    {"hh:nn:ss.zzz", "13:05:09.045", "13:05:09.045"},
    {"t", "13:05", "13:05"},
    {"tt", "13:05:09", "13:05:09"},
    {"h:nn am/pm", "1:05 pm", "1:05 pm"},
    {"h:nn AM/PM", "1:05 PM", "1:05 PM"},
    {"h a/p", "1 p", "1 p"},
    {"hh ampm", "01 PM", "01 "},
    {"'Day' d \"of\" m", "Day 7 of 3", "Day 7 of 3"},
    {"YYYY-MM-DD", "2026-03-07", "2026-03-07"},
    {"e E f ff fff", "6 6 66 66 066", "6 6 66 66 066"},
    {"i ii iii iiii w ww W", "2026 26 2026 2026 10 10 10", "2026 26 2026 2026 10 10 10"},
    {"x", "x", "x"},
};

TEST(DateTimeFormat, PatternsInTwoRegions) {
  const auto english = test::EnglishSettings();
  const auto german = test::GermanSettings();
  for (const auto& c : kPatterns) {
    // All rows share two expectations, so the trace names the pattern that failed.
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatDateTime(c.pattern, kSample, english), c.english);
    EXPECT_EQ(FormatDateTime(c.pattern, kSample, german), c.german);
  }
}

TEST(DateTimeFormat, MidnightLeavesTheTimeOutOfC) {
  // At exactly midnight the blank before the time goes too.
  EXPECT_EQ(FormatDateTime("c", EncodeDateTime(2026, 3, 7), test::EnglishSettings()), "07/03/2026");
  EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeDateTime(2026, 3, 7), test::EnglishSettings()), "12:00 am");
}

TEST(DateTimeFormat, SelfReferringRegionalFormatsEnd) {
  auto fs = test::EnglishSettings();
  // Each format refers to itself, and expanding it without a stop would never end. The inner
  // reference yields nothing, so "c" leaves only the blank between date and time.
  fs.ShortDateFormat = "ddddd";
  fs.LongTimeFormat = "tt";
  EXPECT_EQ(FormatDateTime("c", kSample, fs), " ");
}

TEST(DateTimeFormat, FormatDateTimeExTenthsAndHundredths) {
  const auto fs = test::EnglishSettings();
  // The sample has 45 milliseconds: no full tenth and four full hundredths. Further digits are cut
  // off, not rounded.
  EXPECT_EQ(FormatDateTimeEx("ss.u", kSample, fs), "09.0");
  EXPECT_EQ(FormatDateTimeEx("ss.v", kSample, fs), "09.04");
  EXPECT_EQ(FormatDateTimeEx("ss.U", kSample, fs), "09.U") << "the replacement is case-sensitive";
}

TEST(DateTimeFormat, IsoWeeks) {
  struct Case {
    int y, m, d;
    int week, weekYear, isoDay;
  };
  // A week belongs to the year of its Thursday, and Monday is day 1. 1 January 2027 is a Friday
  // whose Thursday falls on 31 December, so it lies in week 53 of 2026. 30 December 2024 is a
  // Monday before Thursday 2 January, which makes it week 1 of 2025.
  const Case cases[] = {
      {2026, 1, 1, 1, 2026, 4},    {2027, 1, 1, 53, 2026, 5},   {2024, 12, 30, 1, 2025, 1},
      {2021, 1, 3, 53, 2020, 7},   {2026, 12, 31, 53, 2026, 4}, {2018, 12, 31, 1, 2019, 1},
      {1899, 12, 30, 52, 1899, 6}, {1800, 1, 6, 2, 1800, 1},
  };
  for (const auto& c : cases) {
    // A time shortly before midnight must not carry the date into the next day, even for the old
    // dates in the last row.
    const TDateTime d = EncodeDateTime(c.y, c.m, c.d, 23, 59);
    SCOPED_TRACE(FormatDateTime("yyyy-mm-dd", d, test::EnglishSettings()));
    EXPECT_EQ(ISOWeek(d), c.week);
    EXPECT_EQ(ISOWeekYear(d), c.weekYear);
    EXPECT_EQ(DayOfTheWeekISO(d), c.isoDay);
  }
}

TEST(DateTimeFormat, StartOfTheHour) {
  // The hour is cut down, not rounded, although 10:59:30 is nearer to 11.
  EXPECT_EQ(StartOfTheHour(EncodeDateTime(2026, 12, 21, 10, 59, 30, 500)), EncodeDateTime(2026, 12, 21, 10));
  EXPECT_EQ(StartOfTheHour(EncodeDateTime(2026, 12, 21, 0, 0, 0, 1)), EncodeDateTime(2026, 12, 21));
}

TEST(DateTimeFormat, SortableTextRoundTripsAndFallsBackToTheRegionalForm) {
  test::ScopedFormatSettings german(test::GermanSettings());
  const TDateTime t = EncodeDateTime(2026, 3, 7, 13, 5, 9);
  EXPECT_EQ(DateTimeToSortableStr(t), "2026-03-07 13:05:09");
  EXPECT_EQ(SortableStrToDateTime("2026-03-07 13:05:09"), t);
  // Text without the sortable shape is read by the regional rules, where a missing time means
  // midnight.
  EXPECT_EQ(SortableStrToDateTime("07.03.2026 13:05:09"), t);
  EXPECT_EQ(SortableStrToDateTime("07.03.2026"), EncodeDateTime(2026, 3, 7));
  try {
    SortableStrToDateTime("2026-02-30 10:00:00");  // the shape fits, the date does not
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'2026-02-30 10:00:00' is not a valid date and time");
  }
  EXPECT_THROW(SortableStrToDateTime("soon"), EConvertError);
}

TEST(DateTimeFormat, RegionalParserFollowsTheDateOrder) {
  auto us = test::EnglishSettings();
  // The order of day and month comes from this format: "3/7" is 7 March here, and "07/03" is the
  // same day under the English settings below.
  us.ShortDateFormat = "m/d/yyyy";
  EXPECT_EQ(StrToDateTime("3/7/2026 1:05 PM", us), EncodeDateTime(2026, 3, 7, 13, 5));
  EXPECT_EQ(StrToDateTime("07/03/26", test::EnglishSettings()), EncodeDateTime(2026, 3, 7));
  // A time alone falls on 30 December 1899, day zero of the type. The ".5" counts as 5
  // milliseconds, not as half a second.
  EXPECT_EQ(StrToDateTime("13:05:09.5", test::EnglishSettings()).Value,
            EncodeDateTime(1899, 12, 30, 13, 5, 9, 5).Value);
  EXPECT_THROW(StrToDateTime("31/02/2026", test::EnglishSettings()), EConvertError);
  EXPECT_THROW(StrToDateTime("25:00", test::EnglishSettings()), EConvertError);
  EXPECT_THROW(StrToDateTime("1:05 XM", test::EnglishSettings()), EConvertError);
}

TEST(DateTimeFormat, CorrectedNowAddsTheInstanceCorrectionToTheClock) {
  test::ManualClock clock(EncodeDateTime(2026, 12, 21, 10, 0, 0));
  EXPECT_EQ(CorrectedNow(TDateTime(0.0)), EncodeDateTime(2026, 12, 21, 10, 0, 0));
  // The correction is a fraction of a day, so 1/24 is one hour. It has no exact binary form, which
  // is why this comparison allows a rounding difference.
  EXPECT_DOUBLE_EQ(CorrectedNow(TDateTime(1.0 / 24)).Value, EncodeDateTime(2026, 12, 21, 11, 0, 0).Value);
}

}  // namespace
}  // namespace kes
