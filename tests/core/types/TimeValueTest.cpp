/*
 * Checks time values, which count 100-nanosecond units, against clock texts, seconds, date-times
 * and parsed input. The formatter tests run once per region because clock texts take their
 * separator from the program-wide settings, which a scope guard installs and restores. The parsing
 * tests separate malformed text, which gives 0, from numbers too large to hold, which raise. The
 * last test reads a duration from the configuration, where the size of the stored number decides
 * its unit.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/interfaces/IConfiguration.h"
#include "core/object/Exceptions.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/TimeValue.h"
#include "tests/core/types/RegionalSettings.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

constexpr TTimeValue kSecond = 10'000'000;
constexpr TTimeValue kMinute = 60 * kSecond;
constexpr TTimeValue kHour = 60 * kMinute;
constexpr TTimeValue kMs = 10'000;

// One value with the text expected from each of four formatters. For values from 0 up, the short
// text omits the hour below one hour. The fraction text first rounds to milliseconds and then cuts
// digits: 12,345,678 units are 1.235 s and show as 1.23. It stays ten characters long, so a
// two-digit hour leaves room for one decimal only.
struct TextCase {
  TTimeValue value;
  const char* str;
  const char* shortStr;
  const char* frac;
  const char* seconds;
};

// The clock texts drop the sign and whole days; the seconds text always uses ".".
const TextCase kTexts[] = {
    {0, "0:00:00", "00:00", "0:00:00.00", "0.000"},
    {35'999'990'000, "0:59:59", "59:59", "0:59:59.99", "3599.999"},
    {kHour, "1:00:00", "1:00:00", "1:00:00.00", "3600.000"},
    {kHour - 3, "1:00:00", "1:00:00", "1:00:00.00", "3600.000"},  // rounds to 3,600,000 ms
    {25 * kHour, "1:00:00", "1:00:00", "1:00:00.00", "90000.000"},
    {-90 * kSecond, "0:01:30", "01:30", "0:01:30.00", "-90.000"},
    {-(25 * kHour + kSecond), "1:00:01", "00:01", "1:00:01.00", "-90001.000"},
    {10 * kHour, "10:00:00", "10:00:00", "10:00:00.0", "36000.000"},
    {kHour + 2 * kMinute + 3456 * kMs, "1:02:03", "1:02:03", "1:02:03.45", "3723.456"},
    {12 * kHour + 2 * kMinute + 3456 * kMs, "12:02:03", "12:02:03", "12:02:03.4", "43323.456"},
    {12'345'678, "0:00:01", "00:01", "0:00:01.23", "1.235"},
};

class TimeTextTest : public ::testing::TestWithParam<bool> {
 protected:
  // As a fixture member it is in force before the test body runs and is undone when the fixture is
  // destroyed.
  test::ScopedFormatSettings settings_{GetParam() ? test::GermanSettings() : test::EnglishSettings()};
};

TEST_P(TimeTextTest, ClockAndSecondsTexts) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(TimeValueToStr(c.value), c.str);
    EXPECT_EQ(TimeValueToShortStr(c.value), c.shortStr);
    EXPECT_EQ(TimeValueToStrFrac(c.value), c.frac);
    EXPECT_EQ(TimeValueToSecondsStr(c.value), c.seconds);
  }
}

TEST_P(TimeTextTest, PatternFormatterWithZeroStripping) {
  // With stripping on, leading zeros go, and "!" marks where that must stop: 5 s in nn:!ss loses
  // the whole minute part and gives 05, while 65 s gives 1:05. Without the mark one minute digit
  // remains, as in 0:05. The letters u and v are tenths and hundredths, cut and not rounded:
  // 12.345 s gives 12.3 and 12.34.
  struct Case {
    const char* pattern;
    bool strip;
    TTimeValue value;
    const char* expected;
  };
  const Case cases[] = {
      {"nn:!ss", true, 5 * kSecond, "05"},
      {"nn:!ss", true, 65 * kSecond, "1:05"},
      {"nn:ss", true, 5 * kSecond, "0:05"},
      {"nn:!ss", true, 0, "00"},
      {"nn:!ss", false, 0, "00:00"},
      {"h:nn:!ss", true, 5 * kSecond, "05"},
      {"ss.u", false, 12'345 * kMs, "12.3"},
      {"ss.v", false, 12'345 * kMs, "12.34"},
      {"'u'ss", false, 12'345 * kMs, "312"},  // u also replaced inside quotes
      {"hh:nn", false, 26 * kHour + 5 * kMinute, "02:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatTimeValue(c.pattern, c.strip, c.value), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Regions, TimeTextTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "German" : "English"; });

TEST(TimeValue, RegionalTimeSeparatorIsUsedByClockTexts) {
  auto fs = test::EnglishSettings();
  fs.TimeSeparator = ".";
  // The guard takes the settings by value, so the separator has to be changed before this line.
  test::ScopedFormatSettings scoped(fs);
  EXPECT_EQ(TimeValueToStr(kHour + 2 * kMinute + 3 * kSecond), "1.02.03");
  EXPECT_EQ(TimeValueToSecondsStr(1234 * kMs), "1.234");
}

TEST(TimeValue, ConversionsTruncateTowardZero) {
  EXPECT_EQ(SecondsToTimeValue(1.5), 15'000'000);
  EXPECT_EQ(SecondsToTimeValue(-1.5), -15'000'000);
  // Half a unit below zero is cut to 0; rounding down would give -1.
  EXPECT_EQ(SecondsToTimeValue(-0.00000005), 0);
  // 0.3 has no exact binary form, yet the result must not slip to 2,999,999.
  EXPECT_EQ(SecondsToTimeValue(0.3), 3'000'000);
  EXPECT_EQ(MillisecondsToTimeValue(1.23456), 12'345);
  EXPECT_EQ(MillisecondsToTimeValue(-1.23456), -12'345);
  EXPECT_DOUBLE_EQ(TimeValueToSeconds(12'345'678), 1.2345678);
  EXPECT_DOUBLE_EQ(TimeValueToDateTime(24 * kHour).Value, 1.0);
  // A date-time counts days, so six hours back is -0.25.
  EXPECT_DOUBLE_EQ(TimeValueToDateTime(-6 * kHour).Value, -0.25);
  EXPECT_EQ(DateTimeToTimeValue(TDateTime(1.0)), 24 * kHour);
  EXPECT_EQ(DateTimeToTimeValue(TDateTime(-0.5)), -12 * kHour);
  // Out of range and NaN do not reach undefined behaviour.
  EXPECT_EQ(SecondsToTimeValue(1e300), std::numeric_limits<TTimeValue>::max());
  // Values beyond the range are held at its nearer end; NaN has no nearer end and becomes 0.
  EXPECT_EQ(SecondsToTimeValue(-1e300), std::numeric_limits<TTimeValue>::min());
  EXPECT_EQ(SecondsToTimeValue(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(TimeValue, StrToTimeValue) {
  // Text with a colon is a clock time whose groups after the first need two digits and whose
  // fraction needs exactly three. Text without a colon is a plain count of units, with sign or $
  // allowed, so "-5" is five units and not five seconds. 1:75:00 is 3600 + 4500 = 8100 s.
  struct Case {
    const char* text;
    TTimeValue expected;
  };
  const Case cases[] = {
      {"1:02:03.456", SecondsToTimeValue(3723.456)},
      {"2:03", 123 * kSecond},
      {"0:61", 61 * kSecond},  // minutes and seconds are not limited to 59
      {"1:75:00", (3600 + 75 * 60) * kSecond},
      {"2:3", 0},
      {"12345678", 12'345'678},
      {"-5", -5},
      {"$10", 16},
      {"1:02:03.45", 0},
      {"1:02:03.", 0},
      {" 2:03", 0},
      {"abc", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToTimeValue(c.text), c.expected);
  }
  // The fraction passes through a float and is truncated: at most one unit below.
  const TTimeValue parsed = StrToTimeValue("0:00.001");
  EXPECT_TRUE(parsed == kMs || parsed == kMs - 1) << parsed;
}

TEST(TimeValue, ParsersRaiseOnOverflowAndOverlongGroups) {
  EXPECT_THROW(StrToTimeValue("596524:00:00"), EIntOverflow);  // 596524 h is beyond 2^31 s
  // The largest whole hour that fits: 596,523 * 3600 = 2,147,482,800 is below 2,147,483,647, and
  // one hour more is above it.
  EXPECT_EQ(StrToTimeValue("596523:00:00"), SecondsToTimeValue(596523.0 * 3600));
  try {
    StrToTimeValue("99999999999:00");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    // The message quotes only the group that failed, not the whole text with its ":00".
    EXPECT_EQ(e.Message(), "'99999999999' is not a valid integer value");
  }
  EXPECT_THROW(DurationStrToTimeValue("596524:00:00"), EIntOverflow);
  EXPECT_THROW(DurationStrToTimeValue("99999999999"), EConvertError);
}

TEST(TimeValue, DurationStrToTimeValue) {
  // Unlike in StrToTimeValue, a lone number means seconds and a group may have one digit. Signs,
  // fractions, blanks, empty groups and a fourth group give 0.
  struct Case {
    const char* text;
    TTimeValue expected;
  };
  const Case cases[] = {
      {"90", 90 * kSecond}, {"1:30", 90 * kSecond},
      {"1:00:00", kHour},   {"0:0:5", 5 * kSecond},
      {"1:30.5", 0},        {"-5", 0},
      {" 90", 0},           {"", 0},
      {"1:2:3:4", 0},       {"1::3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DurationStrToTimeValue(c.text), c.expected);
  }
}

TEST(TimeValue, EndMonDurationReadsSecondsOrWholeSecondsOfMilliseconds) {
  auto instance = test::MakeTestInstance();
  Ref<IInstanceData> data(instance.get());
  // Has to come before the first write below, while the option is still unset.
  EXPECT_EQ(ReadEndMonDuration(data), 10 * kSecond);  // the default
  // Numbers below 1000 are seconds; from 1000 on they are milliseconds, cut to whole seconds. So
  // 999 lasts far longer than 1000, and 2500 gives 2 s.
  for (auto [stored, seconds] : {std::pair{5, 5}, {999, 999}, {1000, 1}, {2500, 2}}) {
    instance->Config().WriteInteger(ccMain, "Options", "EndMonDuration", stored);
    EXPECT_EQ(ReadEndMonDuration(data), seconds * kSecond) << stored;
  }
}

}  // namespace
}  // namespace kes
