/*
 * Converts between calendar fields and a day count from 1899-12-30 whose fraction is the time of
 * day. DaysFromCivil and CivilFromDays are inverse integer calculations; encoding adds the
 * fraction to the first, and decoding truncates it away before calling the second. The weekday,
 * day-of-year and ISO week functions work on the truncated day number. Below zero the fraction is
 * a magnitude, which is why days are truncated toward zero and not floored. The functions share no
 * mutable state.
 */
#include "core/types/DateTime.h"

#include <cmath>
#include <cstdlib>

namespace kes {

namespace {
// 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kEpochOffset = -25569;
}  // namespace

// Howard Hinnant's days-from-civil algorithm, shifted to the 1899-12-30 epoch.
std::int64_t DaysFromCivil(int year, int month, int day) noexcept {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  // Days before the month in the March-based year: April has mp 1, and (153 + 2) / 5 = 31, the
  // length of March.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 - kEpochOffset;
}

TDateParts CivilFromDays(std::int64_t days) noexcept {
  std::int64_t z = days + kEpochOffset + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days already passed so that 365 divides evenly into years: day 0 has doe
  // 109511, and (109511 - 75 + 2 - 0) / 365 = 299, which with era 4 gives 1899.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  TDateParts p;
  p.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  p.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  p.Year = static_cast<int>(yoe + era * 400 + (p.Month <= 2 ? 1 : 0));
  return p;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) noexcept {
  const double days = static_cast<double>(DaysFromCivil(year, month, day));
  // 1899-12-29 06:00 has day -1 and fraction 0.25, so it is stored as -1.25, not -0.75.
  const double frac = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86'400'000.0;
  // Before the epoch the fraction still counts forward within the day, as the platform's dates do.
  return TDateTime(days >= 0 ? days + frac : days - frac);
}

TDateParts DecodeDate(TDateTime value) noexcept {
  return CivilFromDays(static_cast<std::int64_t>(std::trunc(value.Value)));
}

TTimeParts DecodeTime(TDateTime value) noexcept {
  double ms = std::nearbyint(value.Value * 86'400'000.0);  // default rounding mode: half to even
  // -1.25 is -108,000,000 ms; with the sign dropped the remainder is 21,600,000, which is 06:00
  // again.
  std::int64_t total = std::llabs(static_cast<std::int64_t>(ms)) % 86'400'000;
  TTimeParts t;
  t.Millisecond = static_cast<int>(total % 1000);
  total /= 1000;
  t.Second = static_cast<int>(total % 60);
  total /= 60;
  t.Minute = static_cast<int>(total % 60);
  t.Hour = static_cast<int>(total / 60);
  return t;
}

bool IsLeapYear(int year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) noexcept {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Also keeps the table index below within 0-11.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       TDateTime& out) noexcept {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    return false;
  out = EncodeDateTime(year, month, day, hour, minute, second, millisecond);
  return true;
}

namespace {
std::int64_t DayNumber(TDateTime value) noexcept {
  // Must agree with DecodeDate: -1.25 belongs to day -1, where floor would give -2.
  return static_cast<std::int64_t>(std::trunc(value.Value));
}
// Floor modulo, so that days before 1899-12-30 get the right weekday.
int Mod7(std::int64_t v) noexcept {
  return static_cast<int>(((v % 7) + 7) % 7);
}
}  // namespace

int DayOfWeek(TDateTime value) noexcept {
  return Mod7(DayNumber(value) + 6) + 1;  // day 0 was a Saturday
}

int DayOfTheWeekISO(TDateTime value) noexcept {
  return Mod7(DayNumber(value) + 5) + 1;
}

int DayOfTheYear(TDateTime value) noexcept {
  const std::int64_t days = DayNumber(value);
  const TDateParts d = CivilFromDays(days);
  return static_cast<int>(days - DaysFromCivil(d.Year, 1, 1)) + 1;
}

namespace {
// The Thursday of the ISO week holding `value` decides both the week's year and its number.
std::int64_t IsoThursday(TDateTime value) noexcept {
  return DayNumber(value) - DayOfTheWeekISO(value) + 4;
}
}  // namespace

int ISOWeek(TDateTime value) noexcept {
  // 2021-01-01 is a Friday, so its Thursday is 2020-12-31: 365 days after January 1, 365 / 7 + 1 =
  // week 53, and ISOWeekYear answers 2020.
  const std::int64_t thursday = IsoThursday(value);
  const TDateParts d = CivilFromDays(thursday);
  return static_cast<int>((thursday - DaysFromCivil(d.Year, 1, 1)) / 7) + 1;
}

int ISOWeekYear(TDateTime value) noexcept {
  return CivilFromDays(IsoThursday(value)).Year;
}

TDateTime StartOfTheHour(TDateTime value) noexcept {
  const TDateParts d = DecodeDate(value);
  const TTimeParts t = DecodeTime(value);
  // Encoding again, instead of cutting the fraction, keeps the sign rule for days before the
  // epoch.
  return EncodeDateTime(d.Year, d.Month, d.Day, t.Hour);
}

}  // namespace kes
