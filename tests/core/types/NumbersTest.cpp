/*
 * Pins conversions between values and texts: integers, floats, decibels and the date and time
 * patterns taken from a locale. Expected results are written out as literals, so a change in
 * padding, accepted input or error text shows up directly. The float test depends on the
 * program-wide regional settings and swaps them through a scope guard. The date tests pass their
 * settings as an argument and leave the shared ones alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/object/Exceptions.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/FormatSettings.h"
#include "core/types/Numbers.h"
#include "tests/core/types/RegionalSettings.h"

namespace kes {
namespace {

TEST(Numbers, IntegerTexts) {
  EXPECT_EQ(FormatInt64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToStrZeroPad(3, 7), "007");
  // The width is a minimum and counts the sign: 123 at width 2 is not cut, and -5 at width 3 gets
  // a single zero.
  EXPECT_EQ(IntToStrZeroPad(2, 123), "123");
  EXPECT_EQ(IntToStrZeroPad(3, -5), "-05");  // the zeros go after the sign
  EXPECT_EQ(IntToStrZeroPad(0, 0), "0");
  EXPECT_EQ(IntToHex16(255), "00000000000000FF");
  // Negative numbers appear as their 64-bit two's complement pattern, so -1 is sixteen F digits.
  EXPECT_EQ(IntToHex16(-1), "FFFFFFFFFFFFFFFF");
}

TEST(Numbers, LenientIntegerParsing) {
  // Leading blanks, a sign and the prefixes $ and 0x are accepted; a trailing blank or a fraction
  // makes the whole text fail. The fallback 77 is no row's parsed value, so a fallback cannot pass
  // for a parse. Hex may fill all 32 bits, so $FFFFFFFF is -1 as a 32-bit result, while decimal
  // 2147483648 is out of range and gives 77.
  struct Case {
    const char* text;
    std::int64_t int64;  // StrToInt64OrZero
    std::int32_t int32;  // StrToIntOrDefault(text, 77)
  };
  const Case cases[] = {
      {"42", 42, 42},
      {"  -42", -42, -42},
      {"+7", 7, 7},
      {"$FF", 255, 255},
      {"0x10", 16, 16},
      {"$FFFFFFFF", 0xFFFFFFFFll, -1},
      {"2147483648", 2147483648ll, 77},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 77},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), 77},
      {"9223372036854775808", 0, 77},
      {"12 ", 0, 77},
      {"1.5", 0, 77},
      {"", 0, 77},
      {"--1", 0, 77},
      {"x", 0, 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt64OrZero(c.text), c.int64);
    EXPECT_EQ(StrToIntOrDefault(c.text, 77), c.int32);
  }
  try {
    StrToInt("abc");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
}

TEST(Numbers, FloatsAcceptBothSeparatorsInEitherRegion) {
  for (const auto& fs : {test::EnglishSettings(), test::GermanSettings()}) {
    // Restores the previous settings at the end of each pass, so the German separators do not
    // reach later tests.
    test::ScopedFormatSettings scoped(fs);
    SCOPED_TRACE(fs.DecimalSeparator);
    EXPECT_DOUBLE_EQ(StrToFloatAnySep("1.5"), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloatAnySep("1,5"), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloatAnySep(" -2,5E2 "), -250.0);
    EXPECT_THROW(StrToFloatAnySep("abc"), EConvertError);
    EXPECT_THROW(StrToFloatAnySep("inf"), EConvertError);
    EXPECT_THROW(StrToFloatAnySep(""), EConvertError);
    // A second separator makes the text invalid instead of ending the number early, so the default
    // 9.0 comes back and not 1.5.
    EXPECT_DOUBLE_EQ(StrToFloatOrDefault("1.5.5", 9.0), 9.0);
    EXPECT_DOUBLE_EQ(StrToFloatOrDefault("0,25", 9.0), 0.25);
  }
  // The regional conversion itself knows only the regional separator.
  EXPECT_THROW(StrToFloat("1.5", test::GermanSettings()), EConvertError);
  EXPECT_DOUBLE_EQ(StrToFloat("1,5", test::GermanSettings()), 1.5);
}

// Factor 0 has no finite decibel value, so -999 represents it in both directions. Elsewhere the
// relation is 20 * log10(factor): factor 2 gives about 6.0206 dB. A negative factor has no
// logarithm and raises.
TEST(Numbers, Decibels) {
  EXPECT_EQ(DBToFactor(-999.0f), 0.0f);
  EXPECT_EQ(DBToFactor(-1500.0f), 0.0f);
  EXPECT_EQ(DBToFactor(0.0f), 1.0f);
  EXPECT_NEAR(DBToFactor(-6.0206f), 0.5f, 1e-5f);
  EXPECT_EQ(FactorToDB(0.0f), -999.0f);
  EXPECT_EQ(FactorToDB(1.0f), 0.0f);
  EXPECT_NEAR(FactorToDB(2.0f), 6.0206f, 1e-4f);
  EXPECT_THROW(FactorToDB(-0.5f), EInvalidOp);
}

TEST(FormatSettingsFromLocale, TheCLocale) {
  bool ok = false;
  const TFormatSettings fs = FormatSettingsFromLocale("C", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(fs.ShortDateFormat, "mm/dd/yy");
  EXPECT_EQ(fs.DateSeparator, "/");
  EXPECT_EQ(fs.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(fs.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(fs.TimeSeparator, ":");
  EXPECT_EQ(fs.DecimalSeparator, ".");
  EXPECT_EQ(fs.TimeAMString, "AM");
  EXPECT_EQ(fs.LongMonthNames[2], "March");
  EXPECT_EQ(fs.LongDayNames[0], "Sunday");
  // "c" expands to the short date, a blank and the long time, so this one text runs both converted
  // patterns and both separators.
  EXPECT_EQ(FormatDateTime("c", EncodeDateTime(2026, 3, 7, 13, 5, 9), fs), "03/07/26 13:05:09");
}

TEST(FormatSettingsFromLocale, AMissingLocaleGivesTheDefaults) {
  // Starts as the opposite of the expected result, which proves that the call writes the flag on
  // failure too.
  bool ok = true;
  const TFormatSettings fs = FormatSettingsFromLocale("xx_NOWHERE.UTF-8", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(fs.ShortDateFormat, TFormatSettings{}.ShortDateFormat);
}

TEST(FormatSettingsFromLocale, StrftimeFormatsBecomePatterns) {
  // The separators passed in turn into the neutral "/" and ":" of a pattern: with "." as date
  // separator, %d.%m.%Y becomes dd/mm/yyyy. Other words are quoted, %Z disappears together with
  // the blank before it, and the E modifier is skipped.
  struct Case {
    const char* format;
    const char* dateSep;
    const char* timeSep;
    const char* pattern;
  };
  const Case cases[] = {
      {"%d.%m.%Y", ".", ":", "dd/mm/yyyy"},
      {"%Y-%m-%d", "-", ":", "yyyy/mm/dd"},
      {"%m/%d/%y", "/", ":", "mm/dd/yy"},
      {"%H:%M:%S", "/", ":", "hh:nn:ss"},
      {"%I:%M:%S %p", "/", ":", "hh:nn:ss ampm"},
      {"%e de %B de %Y", "/", ":", "d' de 'mmmm' de 'yyyy"},
      {"%H.%M Uhr", "/", ".", "hh:nn' Uhr'"},
      {"%a %d %b %Y %T %Z", "/", ":", "ddd dd mmm yyyy hh:nn:ss"},
      {"%Ey", "/", ":", "yy"},
      {"100%%", "/", ":", "100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(StrftimeToPattern(c.format, c.dateSep, c.timeSep), c.pattern);
  }
  // Quoted words are not read as pattern letters.
  EXPECT_EQ(FormatDateTime(StrftimeToPattern("%e de %B de %Y", "/", ":"), EncodeDateTime(2026, 3, 7),
                           TFormatSettings{}),
            "7 de March de 2026");
}

}  // namespace
}  // namespace kes
