#pragma once

#include <compare>
#include <cstdint>

namespace kes {

/// A calendar date and time in local time: days since 1899-12-30, the time of day as the
/// fraction. A distinct type (not a plain double) so that Variants keep their date tag.
struct TDateTime {
  double Value = 0.0;

  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double value) : Value(value) {}

  friend constexpr auto operator<=>(const TDateTime&, const TDateTime&) = default;
  friend constexpr TDateTime operator+(TDateTime a, double days) { return TDateTime(a.Value + days); }
  friend constexpr TDateTime operator-(TDateTime a, double days) { return TDateTime(a.Value - days); }
  friend constexpr double operator-(TDateTime a, TDateTime b) { return a.Value - b.Value; }
};

/// The absence of a time where a caller says so.
inline constexpr TDateTime kNoDateTime{-1.0};

struct TDateParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
};

struct TTimeParts {
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

/// Days since 1899-12-30 of a proleptic Gregorian date (no validation).
std::int64_t DaysFromCivil(int year, int month, int day) noexcept;
/// The date of a day number; negative values count back from 1899-12-30 as whole days toward -inf.
TDateParts CivilFromDays(std::int64_t days) noexcept;

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0) noexcept;
/// The date part (whole days toward zero, as the platform's date routines read it).
TDateParts DecodeDate(TDateTime value) noexcept;
/// The time of day: rounded to the nearest millisecond (half to even), sign dropped, days removed.
TTimeParts DecodeTime(TDateTime value) noexcept;

/// EncodeDateTime after checking every field (month 1-12, day within the month, hour 0-23,
/// minute and second 0-59, millisecond 0-999); false leaves `out` unchanged.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       TDateTime& out) noexcept;
bool IsLeapYear(int year) noexcept;
int DaysInMonth(int year, int month) noexcept;
/// 1 (Sunday) to 7 (Saturday), as the platform's date routines count.
int DayOfWeek(TDateTime value) noexcept;
/// ISO 8601: 1 (Monday) to 7 (Sunday).
int DayOfTheWeekISO(TDateTime value) noexcept;
/// 1 to 366.
int DayOfTheYear(TDateTime value) noexcept;
/// ISO 8601 week number (1-53) and the year the week belongs to; weeks begin on Monday and week 1
/// holds the year's first Thursday.
int ISOWeek(TDateTime value) noexcept;
int ISOWeekYear(TDateTime value) noexcept;
/// The same date and hour with minutes, seconds and milliseconds 0.
TDateTime StartOfTheHour(TDateTime value) noexcept;

}  // namespace kes
