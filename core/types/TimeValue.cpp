/*
 * Converts between 100-ns time units, seconds, milliseconds, day-based TDateTime values and clock
 * text. Conversions from floating point to units end in Truncate, so NaN and out-of-range input
 * follow one rule. Clock text is produced by way of TDateTime and FormatDateTimeEx, while the
 * plain seconds text is printed directly. Parsing splits the text at colons and checks the parts
 * for digits before turning them into numbers, then adds them up as 32-bit seconds and scales the
 * sum to units.
 */
#include "core/types/TimeValue.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/interfaces/IConfiguration.h"
#include "core/object/Exceptions.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

constexpr double kUnitsPerSecond = 10'000'000.0;
constexpr double kUnitsPerDay = kUnitsPerSecond * 24 * 60 * 60;

TTimeValue Truncate(double units) noexcept {
  // NaN fails both limit comparisons below, so without this test it would reach the cast, which is
  // undefined for it.
  if (std::isnan(units)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates instead of being undefined.
  constexpr double kLimit = 9223372036854775808.0;
  if (units >= kLimit) return std::numeric_limits<TTimeValue>::max();
  if (units <= -kLimit) return std::numeric_limits<TTimeValue>::min();
  return static_cast<TTimeValue>(units);  // conversion cuts toward zero
}

std::int32_t Group(std::string_view digits) {
  std::int32_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The callers pass only groups that IsAllDigits accepted, so this catches values beyond 32 bits:
  // "2147483648" throws.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
    throw EConvertError("'" + std::string(digits) + "' is not a valid integer value");
  return v;
}

// hours * 3600 + minutes * 60 + seconds in 32-bit arithmetic with overflow detection.
std::int32_t TotalSeconds(std::int32_t hours, std::int32_t minutes, std::int32_t seconds) {
  std::int32_t h = 0;
  std::int32_t m = 0;
  std::int32_t total = 0;
  // Each step is checked on its own, since a product can overflow before the sum does: 596523
  // hours still fit (2147482800 seconds), 596524 hours throw.
  if (__builtin_mul_overflow(hours, 3600, &h) || __builtin_mul_overflow(minutes, 60, &m) ||
      __builtin_add_overflow(h, m, &total) || __builtin_add_overflow(total, seconds, &total))
    throw EIntOverflow("Integer overflow");
  return total;
}

// Splits at ':' into at most `max` parts; false when there are more.
int SplitColons(std::string_view s, std::string_view* parts, int max) noexcept {
  int n = 0;
  for (;;) {
    const std::size_t colon = s.find(':');
    // Tested before the store, so nothing is written past the end of `parts`: "1:2:3:4" with `max`
    // 3 returns -1. Empty text gives one empty part, not zero parts.
    if (n == max) return -1;
    parts[n++] = s.substr(0, colon);
    if (colon == std::string_view::npos) return n;
    s.remove_prefix(colon + 1);
  }
}

}  // namespace

TTimeValue SecondsToTimeValue(double seconds) noexcept {
  return Truncate(seconds * kUnitsPerSecond);
}

double TimeValueToSeconds(TTimeValue value) noexcept {
  return static_cast<double>(value) / kUnitsPerSecond;
}

TTimeValue MillisecondsToTimeValue(double milliseconds) noexcept {
  return Truncate(milliseconds * 10'000.0);
}

TDateTime TimeValueToDateTime(TTimeValue value) noexcept {
  return TDateTime(static_cast<double>(value) / kUnitsPerSecond / 24 / 60 / 60);
}

TTimeValue DateTimeToTimeValue(TDateTime value) noexcept {
  return Truncate(value.Value * kUnitsPerDay);
}

std::string FormatTimeValue(std::string_view pattern, bool stripLeadingZeros, TTimeValue value) {
  std::size_t keep = 0;
  std::string p(pattern);
  if (const std::size_t bang = p.find('!'); bang != std::string::npos) {
    // Counts the pattern characters after the first "!". For "hh:n!n:ss" that is 4, so with
    // stripping on "00:00:05" is cut to "0:05".
    keep = p.size() - (bang + 1);
    std::erase(p, '!');
  }
  std::string text = FormatDateTimeEx(p, TimeValueToDateTime(value));
  if (stripLeadingZeros) {
    for (bool again = true; again;) {
      again = false;
      if (keep > 0) {
        if (keep < text.size() && (text[0] == '0' || text[0] == ':' || text[0] == '.')) {
          text.erase(0, 1);
          again = true;
        }
      } else if (text.size() >= 2 && text[0] == '0' && text[1] >= '0' && text[1] <= '9') {
        // Without a "!", a zero goes only while a digit follows it: "00:05" becomes "0:05" and
        // stays so.
        text.erase(0, 1);
        again = true;
      }
    }
  }
  return text;
}

std::string TimeValueToStr(TTimeValue value) {
  return FormatTimeValue("h:nn:ss", false, value);
}

std::string TimeValueToShortStr(TTimeValue value) {
  // Rounded because the day fraction is inexact and a full hour could otherwise land just below
  // the limit. 3599.9996 seconds become 3600000 ms and get the hour form.
  const double ms = std::nearbyint(TimeValueToDateTime(value).Value * 86'400'000.0);
  return FormatTimeValue(ms >= 3'600'000.0 ? "h:nn:ss" : "nn:ss", false, value);
}

std::string TimeValueToStrFrac(TTimeValue value) {
  std::string text = FormatTimeValue("h:nn:ss.zzz", false, value);
  // Ten characters, not bytes: a regional separator may take more than one byte.
  std::size_t at = 0;
  for (int chars = 0; at < text.size() && chars < 10; ++chars) {
    ++at;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut does not land inside one.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      ++at;
  }
  text.resize(at);
  return text;
}

std::string TimeValueToSecondsStr(TTimeValue value) {
  // Large enough for the whole 64-bit range, whose seconds have at most 12 digits before the
  // point. std::to_chars writes no terminator, so the text ends at `r.ptr`.
  char buffer[64];
  auto r =
      std::to_chars(buffer, buffer + sizeof buffer, TimeValueToSeconds(value), std::chars_format::fixed, 3);
  return std::string(buffer, r.ptr);
}

TTimeValue StrToTimeValue(std::string_view text) {
  // ^((\d+):)?(\d+):(\d\d)(\.(\d\d\d))?$
  std::string_view clock = text;
  std::string_view fraction;
  if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
    clock = text.substr(0, dot);
    fraction = text.substr(dot + 1);
  }
  std::string_view parts[3];
  const int n = SplitColons(clock, parts, 3);
  // A null data pointer means that there was no dot. "1:00." has an empty but non-null fraction
  // and therefore does not match.
  bool matches =
      (n == 2 || n == 3) && (fraction.data() == nullptr || (fraction.size() == 3 && IsAllDigits(fraction)));
  for (int i = 0; matches && i < n; ++i)
    matches = IsAllDigits(parts[i]);
  if (matches) matches = parts[n - 1].size() == 2;
  // A plain number counts as units here, not as seconds: "90" gives 90 units.
  if (!matches) return StrToInt64OrZero(text);
  const std::int32_t hours = n == 3 ? Group(parts[0]) : 0;
  const std::int32_t minutes = Group(parts[n - 2]);
  const std::int32_t seconds = Group(parts[n - 1]);
  const std::int32_t ms = fraction.data() ? Group(fraction) : 0;
  const std::int32_t total = TotalSeconds(hours, minutes, seconds);
  // "1:02:03.500" gives 3723 + 0.5 seconds, which is 37235000000 units.
  return SecondsToTimeValue(static_cast<double>(total) + static_cast<double>(ms) / 1000.0);
}

TTimeValue DurationStrToTimeValue(std::string_view text) {
  std::string_view parts[3];
  const int n = SplitColons(text, parts, 3);
  if (n < 1) return 0;
  for (int i = 0; i < n; ++i)
    if (!IsAllDigits(parts[i])) return 0;
  std::int32_t total = 0;
  // A single number means seconds, unlike in StrToTimeValue: "90" and "1:30" both give 900000000
  // units.
  if (n == 1) total = Group(parts[0]);
  if (n == 2) total = TotalSeconds(0, Group(parts[0]), Group(parts[1]));
  if (n == 3) total = TotalSeconds(Group(parts[0]), Group(parts[1]), Group(parts[2]));
  return SecondsToTimeValue(total);
}

TTimeValue ReadEndMonDuration(const Ref<IInstanceData>& instance) {
  const std::int32_t value = instance->GetConfig()->ReadInteger(ccMain, "Options", "EndMonDuration", 10);
  // The size of the number picks its unit: 999 means 999 seconds, 1000 means one second, and 2500
  // gives 2 because the division drops the rest.
  const std::int32_t seconds = value < 1000 ? value : value / 1000;
  return SecondsToTimeValue(seconds);
}

}  // namespace kes
