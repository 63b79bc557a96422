#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace kes {

/// Regional formats: separators, date and time patterns, day and month names. Filled once at
/// start from the user's locale and replaceable by tests, so that no code calls locale-dependent
/// C functions. Read from any thread through FormatSettings(); replaced as a whole.
struct TFormatSettings {
  std::string DecimalSeparator = ".";
  std::string ThousandSeparator = ",";
  std::string DateSeparator = "/";
  std::string TimeSeparator = ":";
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dddd, d mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  /// Sunday first, as the day-of-week numbers of the date routines count.
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
};

/// The current regional formats (an immutable snapshot).
std::shared_ptr<const TFormatSettings> FormatSettings();
/// Replaces the regional formats for every later reader.
void SetFormatSettings(TFormatSettings settings);

/// Regional formats of a locale ("" for the user's environment, "C", "de_DE.UTF-8", ...): the
/// C library's date and time formats translated into our pattern letters, separators, and day,
/// month and am/pm names when the locale's character set is UTF-8. Defaults where the locale is
/// missing (`ok` then False). Call at start (LoadUserFormatSettings) or from tests; any thread.
TFormatSettings FormatSettingsFromLocale(const char* localeName, bool* ok = nullptr);
/// FormatSettingsFromLocale("") installed as the program's regional formats.
void LoadUserFormatSettings();
/// A strftime format as a pattern: `dateSeparator` becomes "/", `timeSeparator` ":", literal
/// letters are quoted, conversions without a pattern letter (time zone, ...) are dropped.
std::string StrftimeToPattern(std::string_view format, std::string_view dateSeparator,
                              std::string_view timeSeparator);

/// A number in general format: up to `precision` significant digits, no trailing zeros, the
/// regional decimal separator; scientific ("1.5E20", "1E-6") when the exponent is at least the
/// precision or the magnitude is below 0.00001. Never depends on the C locale.
std::string FloatToStrGeneral(double value, int precision, const TFormatSettings& fs);

}  // namespace kes
