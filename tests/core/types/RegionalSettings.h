#pragma once

#include "core/types/FormatSettings.h"

namespace kes::test {

/// An English (United Kingdom) regional setting as the locale gives it.
inline TFormatSettings EnglishSettings() {
  return TFormatSettings{};  // the defaults are the English ones
}

/// A German regional setting: "." between date fields, "," as decimal separator, German names.
inline TFormatSettings GermanSettings() {
  TFormatSettings fs;
  fs.DecimalSeparator = ",";
  fs.ThousandSeparator = ".";
  fs.DateSeparator = ".";
  fs.TimeSeparator = ":";
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongDateFormat = "dddd, d. mmmm yyyy";
  fs.ShortTimeFormat = "hh:nn";
  fs.LongTimeFormat = "hh:nn:ss";
  fs.TimeAMString = "";
  fs.TimePMString = "";
  fs.ShortMonthNames = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  fs.LongMonthNames = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                       "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  fs.ShortDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  fs.LongDayNames = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
  return fs;
}

/// Installs regional settings for a scope and puts the previous ones back.
class ScopedFormatSettings {
 public:
  explicit ScopedFormatSettings(TFormatSettings fs) : saved_(*FormatSettings()) {
    SetFormatSettings(std::move(fs));
  }
  ~ScopedFormatSettings() { SetFormatSettings(saved_); }
  ScopedFormatSettings(const ScopedFormatSettings&) = delete;
  ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

 private:
  TFormatSettings saved_;
};

}  // namespace kes::test
