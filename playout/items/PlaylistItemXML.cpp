/*
 * Converts dates, times, colours and durations between their typed values and the text kept in a
 * playlist item's XML. Date and time readers trim the text and try the fixed form first, then the
 * regional parser. The fixed form is scanned by helpers that pass a position along: each number
 * read moves it forward, and the caller checks the separator or the end of text. Durations take a
 * plain integer first and a clock form second. No state is kept between calls.
 */
#include "playout/items/PlaylistItemXML.h"

#include <cstdint>

#include "core/object/Exceptions.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"
#include "core/types/Trim.h"

namespace kes {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

/// Reads 1..maxDigits ASCII digits at `pos` (at least minDigits).
bool ReadNumber(std::string_view s, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits,
                int& out) {
  // Stops at maxDigits even when more digits follow, so the caller's separator check must catch
  // the excess: "123:00" with a limit of 2 yields 12, then "3" is not ":". On failure `pos` and
  // `out` stay unchanged.
  std::size_t n = 0;
  int value = 0;
  while (pos + n < s.size() && n < maxDigits && IsDigit(s[pos + n])) {
    value = value * 10 + (s[pos + n] - '0');
    ++n;
  }
  if (n < minDigits) return false;
  pos += n;
  out = value;
  return true;
}

/// "h:nn[:ss[.zzz]]" from `pos` to the end of `s`.
bool ReadFixedTime(std::string_view s, std::size_t pos, TTimeParts& out) {
  // Filled locally so that `out` stays untouched on a mismatch. Only digit counts are checked
  // here: "99:99" passes, and its values go on to TryEncodeDateTime.
  TTimeParts t;
  if (!ReadNumber(s, pos, 1, 2, t.Hour)) return false;
  if (pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  if (!ReadNumber(s, pos, 2, 2, t.Minute)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadNumber(s, pos, 2, 2, t.Second)) return false;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      const std::size_t start = pos;
      if (!ReadNumber(s, pos, 1, 3, t.Millisecond)) return false;
      // Scales a short fraction to milliseconds: ".5" reads 5 and becomes 500, ".25" becomes 250.
      for (std::size_t digits = pos - start; digits < 3; ++digits)
        t.Millisecond *= 10;
    }
  }
  // Rejects leftovers, such as the fourth digit of "12:30:15.1234".
  if (pos != s.size()) return false;
  out = t;
  return true;
}

bool TryFixedDateTime(std::string_view s, TDateTime& out) {
  std::size_t pos = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  // The year needs four digits, while month and day take one or two, so "2024-3-4" is accepted.
  if (!ReadNumber(s, pos, 4, 4, year) || pos >= s.size() || s[pos] != '-') return false;
  ++pos;
  if (!ReadNumber(s, pos, 1, 2, month) || pos >= s.size() || s[pos] != '-') return false;
  ++pos;
  if (!ReadNumber(s, pos, 1, 2, day)) return false;
  TTimeParts t;
  if (pos < s.size()) {
    if (s[pos] != ' ' && s[pos] != 'T') return false;
    if (!ReadFixedTime(s, pos + 1, t)) return false;
  }
  return TryEncodeDateTime(year, month, day, t.Hour, t.Minute, t.Second, t.Millisecond, out);
}

// Rebuilds the day fraction from the decoded parts, which drops the date: 18:00 is 64,800,000 ms
// of 86,400,000, or 0.75.
double TimeOfDay(TDateTime value) {
  const TTimeParts t = DecodeTime(value);
  return (((t.Hour * 60.0 + t.Minute) * 60.0 + t.Second) * 1000.0 + t.Millisecond) / 86'400'000.0;
}

std::string TwoDigits(int value) {
  return IntToStrZeroPad(2, value);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// "[h:]m:ss[.zzz]" with ASCII digits (the shape the time value parser reads).
bool IsClockShape(std::string_view s) {
  std::string_view clock = s;
  if (const std::size_t dot = s.find('.'); dot != std::string_view::npos) {
    const std::string_view fraction = s.substr(dot + 1);
    // Exactly three digits are required, so "1:02.5" fails here although ReadFixedTime takes short
    // fractions.
    if (fraction.size() != 3) return false;
    for (char c : fraction)
      if (!IsDigit(c)) return false;
    clock = s.substr(0, dot);
  }
  int groups = 0;
  std::size_t last = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = clock.find(':', start);
    const std::string_view group =
        clock.substr(start, colon == std::string_view::npos ? colon : colon - start);
    // Refuses empty text, a leading or trailing colon and "1::02".
    if (group.empty()) return false;
    for (char c : group)
      if (!IsDigit(c)) return false;
    ++groups;
    last = group.size();
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Only the last group must have two digits: "75:30" passes, "1:5" and a bare "30" do not.
  return (groups == 2 || groups == 3) && last == 2;
}

}  // namespace

std::string ItemXMLTimeToStr(TDateTime value) {
  const TTimeParts t = DecodeTime(value);
  return TwoDigits(t.Hour) + ":" + TwoDigits(t.Minute) + ":" + TwoDigits(t.Second);
}

std::string ItemXMLDateTimeToStr(TDateTime value) {
  const TDateParts d = DecodeDate(value);
  return IntToStrZeroPad(4, d.Year) + "-" + TwoDigits(d.Month) + "-" + TwoDigits(d.Day) + " " +
         ItemXMLTimeToStr(value);
}

bool TryReadItemXMLDateTime(std::string_view text, const TFormatSettings& fs, TDateTime& out) {
  const std::string_view s = TrimBlanks(text);
  if (s.empty()) return false;
  // Tried before the regional parser, so that "2024-03-04" reads the same whatever `fs` holds.
  if (TryFixedDateTime(s, out)) return true;
  return TryStrToDateTime(s, fs, out);
}

bool TryReadItemXMLTime(std::string_view text, const TFormatSettings& fs, TDateTime& out) {
  const std::string_view s = TrimBlanks(text);
  if (s.empty()) return false;
  TTimeParts t;
  if (ReadFixedTime(s, 0, t)) {
    TDateTime value;
    // 1899-12-30 is day zero of TDateTime, so the result is the time of day alone. Once the text
    // has this shape, a failed encoding ends the read without a regional attempt.
    if (!TryEncodeDateTime(1899, 12, 30, t.Hour, t.Minute, t.Second, t.Millisecond, value)) return false;
    out = value;
    return true;
  }
  TDateTime value;
  if (!TryFixedDateTime(s, value) && !TryStrToDateTime(s, fs, value)) return false;
  out = TDateTime(TimeOfDay(value));
  return true;
}

std::string ItemXMLColorToStr(TColor color) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto bits = static_cast<std::uint32_t>(color);
  std::string out = "#";
  // Goes from the lowest byte up, so red comes first: 0x0080FF gives "#FF8000". Bits above the
  // third byte are not written.
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t byte = (bits >> shift) & 0xFFu;
    out += kHex[byte >> 4];
    out += kHex[byte & 0xFu];
  }
  return out;
}

bool TryReadItemXMLColor(std::string_view text, TColor& out) {
  if (text.size() != 7 || text[0] != '#') return false;
  std::uint32_t bits = 0;
  for (int i = 0; i < 3; ++i) {
    const int high = HexDigit(text[1 + 2 * i]);
    const int low = HexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    bits |= static_cast<std::uint32_t>(high * 16 + low) << (8 * i);
  }
  out = static_cast<TColor>(bits);
  return true;
}

bool TryReadItemXMLTimeValue(std::string_view text, TTimeValue& out) {
  const std::string_view s = TrimBlanks(text);
  std::int64_t units = 0;
  // Cannot take a clock text by mistake, because that form needs a colon: "15000000" is 1.5
  // seconds.
  if (TryStrToInt64(s, units)) {
    out = units;
    return true;
  }
  std::string clock(s);
  for (char& c : clock)
    if (c == ',') c = '.';
  if (!IsClockShape(clock)) return false;
  // A parser exception becomes a false result, and `out` keeps its value because the assignment
  // never happens.
  try {
    out = StrToTimeValue(clock);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

}  // namespace kes
