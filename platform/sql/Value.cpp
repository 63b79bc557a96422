/*
 * Converts SQL dates and times between text and field structs, and prints doubles as text.
 * ReadFixed and Expect share one cursor, `pos`, and move it only on success, so ParseTimestamp can
 * chain them and stop at the first mismatch. Ranges are checked last, by IsValid, once the whole
 * text including the zone has been matched. ParseDate takes the same path and drops the time.
 */
#include "platform/sql/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kes::sql {

namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, because it indexes the table. 1900 gives 28 days for February
// (divisible by 100 but not by 400), 2000 gives 29.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

/// Reads exactly `width` digits at `pos`.
bool ReadFixed(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
  // On failure neither `pos` nor `out` is changed.
  if (pos + width > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  out = value;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

/// A zone suffix: "Z", "+HH", "+HHMM", "+HH:MM" (or '-'), optionally after one blank.
bool SkipZone(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == ' ') ++pos;
  // Also accepts a lone trailing blank, as in "2024-05-01 ".
  if (pos == text.size()) return true;
  if (text[pos] == 'Z' || text[pos] == 'z') return pos + 1 == text.size();
  if (text[pos] != '+' && text[pos] != '-') return false;
  ++pos;
  int dummy = 0;
  if (!ReadFixed(text, pos, 2, dummy)) return false;
  if (pos == text.size()) return true;
  // The colon is optional, but two digits must follow it: "+0230" and "+02:30" pass, "+02:" fails.
  if (text[pos] == ':') ++pos;
  if (!ReadFixed(text, pos, 2, dummy)) return false;
  return pos == text.size();
}

}  // namespace

bool IsValid(const Date& d) {
  // The order matters: the month is tested before DaysInMonth uses it as an index.
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= DaysInMonth(d.year, d.month);
}

bool IsValid(const Timestamp& t) {
  return IsValid(Date{t.year, t.month, t.day}) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59 && t.microsecond >= 0 && t.microsecond <= 999999;
}

std::string FormatDate(const Date& d) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buffer;
}

std::string FormatTimestamp(const Timestamp& t) {
  char buffer[64];
  // The fraction is padded to six digits, so 5000 microseconds print as ".005000" and not as
  // ".5000", which would read back as half a second.
  if (t.microsecond != 0) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.microsecond);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
  }
  return buffer;
}

std::optional<Timestamp> ParseTimestamp(std::string_view text) {
  Timestamp t;
  t.hour = t.minute = t.second = t.microsecond = 0;
  std::size_t pos = 0;
  if (!ReadFixed(text, pos, 4, t.year) || !Expect(text, pos, '-') || !ReadFixed(text, pos, 2, t.month) ||
      !Expect(text, pos, '-') || !ReadFixed(text, pos, 2, t.day))
    return std::nullopt;
  // The digit after the separator tells a time from a zone. In "2024-05-01 +02" the cursor stays
  // on the blank and SkipZone takes the rest.
  if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T') && pos + 1 < text.size() &&
      IsDigit(text[pos + 1])) {
    ++pos;
    if (!ReadFixed(text, pos, 2, t.hour) || !Expect(text, pos, ':') || !ReadFixed(text, pos, 2, t.minute))
      return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!ReadFixed(text, pos, 2, t.second)) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        int micro = 0;
        while (pos < text.size() && IsDigit(text[pos])) {
          // Digits after the sixth are consumed but dropped without rounding, so ".1234567" gives
          // 123456. This also keeps `micro` from overflowing on long fractions.
          if (digits < 6) micro = micro * 10 + (text[pos] - '0');
          ++digits;
          ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Scales short fractions up to microseconds: ".25" gives 25, then four rounds make it
        // 250000.
        for (int i = digits; i < 6; ++i)
          micro *= 10;
        t.microsecond = micro;
      }
    }
  }
  if (!SkipZone(text, pos) || !IsValid(t)) return std::nullopt;
  return t;
}

std::optional<Date> ParseDate(std::string_view text) {
  // The time must be valid even though it is thrown away: "2024-05-01 25:00" gives no date.
  const auto t = ParseTimestamp(text);
  if (!t) return std::nullopt;
  return Date{t->year, t->month, t->day};
}

std::string FormatDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating zero, so the string is built from the range up to `result.ptr`.
  return std::string(buffer, result.ptr);
}

}  // namespace kes::sql
