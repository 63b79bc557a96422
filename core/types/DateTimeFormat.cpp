/*
 * Turns date-times into text by a letter pattern and reads regional or sortable text back. For
 * output, a Formatter decodes the value once, then Run walks the pattern and appends to one
 * buffer, calling itself when a letter stands for a whole regional format. For input,
 * TryStrToDateTime moves a single position through the text with small readers, takes the field
 * order from the short date format, and leaves range checks to TryEncodeDateTime. The overloads
 * without settings take the current regional snapshot for the length of one call.
 */
#include "core/types/DateTimeFormat.h"

#include <cmath>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/types/Trim.h"

namespace kes {

namespace {

// Folds ASCII letters alone, so the bytes of multi-byte characters pass through unchanged and the
// C locale plays no part.
char Lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` is folded, so `word` must be given in lower case. `at` must not exceed the text's
// size, or the unsigned subtraction wraps.
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view word) noexcept {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (Lower(text[at + i]) != word[i]) return false;
  return true;
}

// `digits` is a minimum width: longer numbers are written whole. The sign goes before the padding
// and is not counted, so -7 with 2 digits gives "-07".
void AppendNumber(std::string& out, std::int64_t value, int digits) {
  std::string s = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  for (int i = static_cast<int>(s.size()); i < digits; ++i)
    out += '0';
  out += s;
}

// True when an am/pm marker follows `from` outside quoted text: the hour is then 1-12.
bool Uses12Hour(std::string_view p, std::size_t from) noexcept {
  // An unclosed quote hides the rest of the pattern, just as Run copies it as text to the end.
  char quote = 0;
  for (std::size_t i = from; i < p.size(); ++i) {
    if (quote) {
      if (p[i] == quote) quote = 0;
    } else if (p[i] == '\'' || p[i] == '"') {
      quote = p[i];
    } else if (StartsWithNoCase(p, i, "am/pm") || StartsWithNoCase(p, i, "a/p") ||
               StartsWithNoCase(p, i, "ampm")) {
      return true;
    }
  }
  return false;
}

// Serves one value: construct, Run, then Take. It keeps a reference to the settings, which must
// outlive it. Nested runs append to the same out_, so their text lands in place.
class Formatter {
 public:
  Formatter(TDateTime value, const TFormatSettings& fs)
      : value_(value), fs_(fs), date_(DecodeDate(value)), time_(DecodeTime(value)) {}

  void Run(std::string_view p, int nesting) {
    // Regional formats are themselves patterns; two levels are enough and stop self-reference.
    if (nesting > 2) return;
    if (p.empty()) p = "c";
    // Local to each run, so an "m" that opens a nested regional format is not taken for minutes
    // because of an "h" in the outer pattern.
    char lastToken = 0;
    std::size_t i = 0;
    while (i < p.size()) {
      const char c = Lower(p[i]);
      // The length of the run of one letter, in either case, selects the form; cases that take one
      // character or a whole marker overwrite it before it advances `i`.
      std::size_t count = 1;
      while (i + count < p.size() && Lower(p[i + count]) == c)
        ++count;
      switch (c) {
        case 'y':
          if (count <= 2)
            AppendNumber(out_, date_.Year % 100, 2);
          else
            AppendNumber(out_, date_.Year, 4);
          break;
        case 'm':
          // After an hour, "m" or "mm" means minutes: "h:mm" shows the minute, while "mm" in
          // "yyyy-mm-dd" shows the month. Three or more letters are a month name even after an
          // hour.
          if (lastToken == 'h' && count <= 2) {
            AppendNumber(out_, time_.Minute, static_cast<int>(count));
          } else if (count <= 2) {
            AppendNumber(out_, date_.Month, static_cast<int>(count));
          } else if (count == 3) {
            out_ += fs_.ShortMonthNames[static_cast<std::size_t>(date_.Month - 1)];
          } else {
            out_ += fs_.LongMonthNames[static_cast<std::size_t>(date_.Month - 1)];
          }
          break;
        case 'd':
          if (count <= 2) {
            AppendNumber(out_, date_.Day, static_cast<int>(count));
          } else if (count == 3) {
            out_ += fs_.ShortDayNames[static_cast<std::size_t>(DayOfWeek(value_) - 1)];
          } else if (count == 4) {
            out_ += fs_.LongDayNames[static_cast<std::size_t>(DayOfWeek(value_) - 1)];
          } else if (count == 5) {
            Run(fs_.ShortDateFormat, nesting + 1);
          } else {
            Run(fs_.LongDateFormat, nesting + 1);
          }
          break;
        case 'h': {
          int hour = time_.Hour;
          // Only a marker later in this same pattern counts. Hour 0 then shows as 12, 13 as 1, and
          // 12 stays 12.
          if (Uses12Hour(p, i)) {
            hour %= 12;
            if (hour == 0) hour = 12;
          }
          AppendNumber(out_, hour, count >= 2 ? 2 : 1);
          break;
        }
        case 'n':
          AppendNumber(out_, time_.Minute, count >= 2 ? 2 : 1);
          break;
        case 's':
          AppendNumber(out_, time_.Second, count >= 2 ? 2 : 1);
          break;
        case 'z':
          AppendNumber(out_, time_.Millisecond, count >= 2 ? 3 : 1);
          break;
        case 't':
          Run(count == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, nesting + 1);
          break;
        case 'c':
          Run(fs_.ShortDateFormat, nesting + 1);
          // At exactly midnight "c" shows the date alone.
          if (time_.Hour != 0 || time_.Minute != 0 || time_.Second != 0 || time_.Millisecond != 0) {
            out_ += ' ';
            Run(fs_.LongTimeFormat, nesting + 1);
          }
          break;
        case 'e':
          AppendNumber(out_, DayOfTheWeekISO(value_), 1);
          break;
        case 'f':
          // Longer runs are held to three digits, enough for day 366.
          AppendNumber(out_, DayOfTheYear(value_), static_cast<int>(count > 3 ? 3 : count));
          break;
        case 'i':
          if (count == 2)
            AppendNumber(out_, ISOWeekYear(value_) % 100, 2);
          else
            AppendNumber(out_, ISOWeekYear(value_), 1);
          break;
        case 'w':
          AppendNumber(out_, ISOWeek(value_), count >= 2 ? 2 : 1);
          break;
        case 'a':
          // Replaces the counted run, since the marker's length comes from the text matched and
          // not from repeated letters.
          count = AmPm(p, i);
          break;
        case '/':
          // Each character of "//" gives its own separator; the run length would swallow the
          // second.
          count = 1;
          out_ += fs_.DateSeparator;
          break;
        case ':':
          count = 1;
          out_ += fs_.TimeSeparator;
          break;
        case '\'':
        case '"': {
          // There is no escape by doubling: a quote character is shown by enclosing it in the
          // other kind. Without a closing quote the text runs to the end of the pattern.
          const std::size_t close = p.find(p[i], i + 1);
          const std::size_t end = close == std::string_view::npos ? p.size() : close;
          out_.append(p.substr(i + 1, end - i - 1));
          count = (close == std::string_view::npos ? p.size() : close + 1) - i;
          break;
        }
        default:
          count = 1;
          // Copies the original byte, not the folded `c`, so upper-case literals keep their case.
          out_ += p[i];
          break;
      }
      // Separators, literals and the ISO letters leave lastToken alone; that is how the "mm" in
      // "h:mm" still sees the hour.
      if (c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 'n' || c == 's' || c == 'z' || c == 't' ||
          c == 'c')
        lastToken = c;
      i += count;
    }
  }

  // Moves the buffer out, so call it once, after Run.
  std::string Take() { return std::move(out_); }

 private:
  // The 12-hour markers: "am/pm" and "a/p" show the pattern's own letters in its case,
  // "ampm" the regional texts. Answers the characters used.
  std::size_t AmPm(std::string_view p, std::size_t i) {
    const bool pm = time_.Hour >= 12;
    if (StartsWithNoCase(p, i, "am/pm")) {
      // In "AM/PM" the morning letters start at offset 0 and the afternoon letters at offset 3,
      // past the slash.
      out_.append(p.substr(pm ? i + 3 : i, 2));
      return 5;
    }
    if (StartsWithNoCase(p, i, "a/p")) {
      out_ += p[pm ? i + 2 : i];
      return 3;
    }
    if (StartsWithNoCase(p, i, "ampm")) {
      out_ += pm ? fs_.TimePMString : fs_.TimeAMString;
      return 4;
    }
    // An "a" that opens no marker is ordinary text.
    out_ += p[i];
    return 1;
  }

  TDateTime value_;
  const TFormatSettings& fs_;
  TDateParts date_;
  TTimeParts time_;
  std::string out_;
};

// Reads digits at `at`; false when there are none or too many for an int.
bool ReadNumber(std::string_view s, std::size_t& at, int& value, std::size_t* digits = nullptr) noexcept {
  const std::size_t start = at;
  long long v = 0;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - start < 9)
    v = v * 10 + (s[at++] - '0');
  if (at == start || (at < s.size() && s[at] >= '0' && s[at] <= '9')) return false;
  value = static_cast<int>(v);
  if (digits) *digits = at - start;
  return true;
}

// `at` moves only on a match and must not lie past the end, where substr would throw. An empty
// separator never matches, so it cannot count as found.
bool Skip(std::string_view s, std::size_t& at, std::string_view what) noexcept {
  if (what.empty() || s.substr(at, what.size()) != what) return false;
  at += what.size();
  return true;
}

void SkipBlanks(std::string_view s, std::size_t& at) noexcept {
  while (at < s.size() && s[at] == ' ')
    ++at;
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& fs) {
  Formatter f(value, fs);
  f.Run(pattern, 0);
  return f.Take();
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  // The temporary shared_ptr lives until the call returns, so the settings stay valid even if
  // another thread replaces them meanwhile.
  return FormatDateTime(pattern, value, *FormatSettings());
}

std::string FormatDateTimeEx(std::string_view pattern, TDateTime value, const TFormatSettings& fs) {
  // With 47 ms this is "047": "u" becomes "0" and "v" becomes "04". The digits then pass through
  // FormatDateTime as plain text.
  const std::string ms = FormatDateTime("zzz", value, fs);
  std::string p(pattern);
  for (char& ch : p)
    if (ch == 'u') ch = ms[0];
  std::string result;
  for (char ch : p) {
    if (ch == 'v')
      result += ms.substr(0, 2);
    else
      result += ch;
  }
  return FormatDateTime(result, value, fs);
}

std::string FormatDateTimeEx(std::string_view pattern, TDateTime value) {
  return FormatDateTimeEx(pattern, value, *FormatSettings());
}

std::string DateTimeToSortableStr(TDateTime value) {
  return FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
}

TDateTime SortableStrToDateTime(std::string_view text) {
  // ^(\d\d\d\d)-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)$
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  bool shaped = text.size() == kShape.size();
  for (std::size_t i = 0; shaped && i < text.size(); ++i)
    shaped = kShape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
  // The shape check has proved the positions to be digits, so num needs no checks. A well-shaped
  // but impossible date, such as month 13, goes on to the regional reader.
  if (shaped) {
    auto num = [&](std::size_t at, std::size_t len) {
      int v = 0;
      for (std::size_t i = at; i < at + len; ++i)
        v = v * 10 + (text[i] - '0');
      return v;
    };
    TDateTime result;
    if (TryEncodeDateTime(num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2), 0, result))
      return result;
  }
  return StrToDateTime(text, *FormatSettings());
}

bool TryStrToDateTime(std::string_view text, const TFormatSettings& fs, TDateTime& out) {
  const std::string_view s = TrimBlanks(text);
  if (s.empty()) return false;
  std::size_t at = 0;
  // Date part: present when the text has the date separator before any time separator.
  const std::size_t dateSep = fs.DateSeparator.empty() ? std::string_view::npos : s.find(fs.DateSeparator);
  const std::size_t timeSep = fs.TimeSeparator.empty() ? std::string_view::npos : s.find(fs.TimeSeparator);
  // Day 0, so a time without a date becomes a bare fraction: "06:00" gives 0.25.
  int year = 1899, month = 12, day = 30;
  bool hasDate = false;
  if (dateSep != std::string_view::npos && (timeSep == std::string_view::npos || dateSep < timeSep)) {
    int parts[3] = {0, 0, 0};
    std::size_t digits[3] = {0, 0, 0};
    int n = 0;
    // Reads up to three numbers, stopping where no separator follows; fewer than three is a
    // failure, so a date without a year is refused.
    while (n < 3) {
      if (!ReadNumber(s, at, parts[n], &digits[n])) return false;
      ++n;
      if (!Skip(s, at, fs.DateSeparator)) break;
    }
    if (n < 3) return false;
    // The order of day, month and year follows the regional short date format.
    std::string order;
    for (char ch : fs.ShortDateFormat) {
      const char l = Lower(ch);
      // Keeps the first appearance of each letter: "dd/mm/yyyy" gives "dmy" and "mm/dd/yy" gives
      // "mdy".
      if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos) order += l;
    }
    if (order.size() != 3) order = "dmy";
    for (int k = 0; k < 3; ++k) {
      if (order[static_cast<std::size_t>(k)] == 'd') day = parts[k];
      if (order[static_cast<std::size_t>(k)] == 'm') month = parts[k];
      if (order[static_cast<std::size_t>(k)] == 'y') {
        year = parts[k];
        // The digits typed decide, not the value: "49" is 2049 and "50" is 1950, but "0049" stays
        // year 49.
        if (digits[k] <= 2) year += year < 50 ? 2000 : 1900;  // the platform's two-digit window
      }
    }
    hasDate = true;
    SkipBlanks(s, at);
  }
  int hour = 0, minute = 0, second = 0, ms = 0;
  if (at < s.size()) {
    if (!ReadNumber(s, at, hour) || !Skip(s, at, fs.TimeSeparator) || !ReadNumber(s, at, minute))
      return false;
    // Seconds are optional, but a separator after the minutes must be followed by a number.
    if (Skip(s, at, fs.TimeSeparator) && !ReadNumber(s, at, second)) return false;
    if (at < s.size() && (s[at] == '.' || s.substr(at, fs.DecimalSeparator.size()) == fs.DecimalSeparator)) {
      ++at;
      if (!ReadNumber(s, at, ms)) return false;
    }
    SkipBlanks(s, at);
    if (at < s.size()) {
      const std::string_view rest = s.substr(at);
      auto same = [](std::string_view a, std::string_view b) {
        // An empty regional marker matches nothing; "am" and "pm" are accepted in every locale.
        if (a.size() != b.size() || a.empty()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
          if (Lower(a[i]) != Lower(b[i])) return false;
        return true;
      };
      const bool pm = same(rest, fs.TimePMString) || same(rest, "pm");
      const bool am = same(rest, fs.TimeAMString) || same(rest, "am");
      // The marker must be the whole rest of the text and needs a 12-hour value, so "13:00 PM" is
      // refused.
      if ((!am && !pm) || hour < 1 || hour > 12) return false;
      // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
      hour = hour % 12 + (pm ? 12 : 0);
    }
  } else if (!hasDate) {
    return false;
  }
  if (!hasDate) {
    year = 1899;
    month = 12;
    day = 30;
  }
  // The numbers read so far are unchecked; day, month and time ranges are tested here. `out` is
  // written on success alone.
  return TryEncodeDateTime(year, month, day, hour, minute, second, ms, out);
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime result;
  if (!TryStrToDateTime(text, fs, result))
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  return result;
}

}  // namespace kes
