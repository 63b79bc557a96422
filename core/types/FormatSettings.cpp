/*
 * Holds the program's regional formats, builds them from a C library locale, and writes numbers
 * with their decimal separator. The current settings are an immutable object behind a shared
 * pointer; a mutex guards the pointer, and replacing it leaves earlier snapshots intact for
 * whoever still holds them. Loading a locale first finds the separators in its strftime formats,
 * then uses them to translate those formats into pattern letters, and lastly copies names and
 * markers whose encoding is usable.
 */
#include "core/types/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace kes {

namespace {
// Guards the pointer gFormat, not the settings it points to, which are const and need no lock to
// read.
std::mutex gFormatMutex;
std::shared_ptr<const TFormatSettings> gFormat = std::make_shared<const TFormatSettings>();
}  // namespace

// Hold the returned pointer while using the settings. Two calls may give different snapshots if a
// replacement falls between them.
std::shared_ptr<const TFormatSettings> FormatSettings() {
  std::lock_guard lock(gFormatMutex);
  return gFormat;
}

void SetFormatSettings(TFormatSettings settings) {
  // Built before the lock is taken, so readers do not wait for the allocation.
  auto next = std::make_shared<const TFormatSettings>(std::move(settings));
  std::lock_guard lock(gFormatMutex);
  gFormat = std::move(next);
}

std::string FloatToStrGeneral(double value, int precision, const TFormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Catches -0.0 as well, and keeps zero out of the scientific branch below, where its small
  // magnitude would lead.
  if (value == 0.0) return "0";
  // Scientific digits give the decimal exponent after rounding to the precision.
  char sci[64];
  // One digit stands before the point, hence precision - 1. Rounding can raise the exponent:
  // 999.96 at precision 3 becomes 1.00e+03, so the result is "1E3" and not the four digits of
  // "1000".
  auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, precision - 1);
  std::string s(sci, r.ptr);
  const auto ePos = s.find('e');
  const int exponent = std::stoi(s.substr(ePos + 1));
  std::string mantissa = s.substr(0, ePos);
  auto trimZeros = [](std::string& m) {
    // Without a point the zeros are part of the number: "1000" must not shrink to "1".
    if (m.find('.') == std::string::npos) return;
    while (!m.empty() && m.back() == '0')
      m.pop_back();
    if (!m.empty() && m.back() == '.') m.pop_back();
  };
  std::string out;
  if (exponent >= precision || std::fabs(value) < 0.00001) {
    trimZeros(mantissa);
    // Going through an int drops the plus sign and the padding: "e-06" becomes "E-6".
    out = mantissa + "E" + std::to_string(exponent);
  } else {
    char fix[400];
    // Keeps the significant digits constant: 1234.5 at precision 6 has exponent 3, so 2 decimals
    // give "1234.50", trimmed to "1234.5".
    const int decimals = std::max(0, precision - 1 - exponent);
    auto f = std::to_chars(fix, fix + sizeof fix, value, std::chars_format::fixed, decimals);
    out.assign(fix, f.ptr);
    trimZeros(out);
  }
  // Comes last because to_chars writes "." in any locale and trimZeros looks for it.
  if (fs.DecimalSeparator != ".") {
    if (auto dot = out.find('.'); dot != std::string::npos) out.replace(dot, 1, fs.DecimalSeparator);
  }
  return out;
}

}  // namespace kes

namespace kes {

namespace {

bool IsAsciiLetter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The first character between two conversions of a strftime format ("." in "%d.%m.%Y").
std::string SeparatorOf(std::string_view format, std::string_view fallback) {
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    std::size_t j = i + 1;
    // An "E" or "O" modifier belongs to the conversion, so the letter after it is the one to step
    // over.
    if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
    if (j + 1 < format.size() && format[j + 1] != '%' && format[j + 1] != ' ' &&
        !IsAsciiLetter(format[j + 1]))
      return std::string(1, format[j + 1]);
    i = j;
  }
  // Reached by formats such as "%T", which spell out no separator.
  return std::string(fallback);
}

std::string RemoveSeconds(std::string pattern) {
  // The forms with a separator come first, so that "hh:nn:ss ampm" becomes "hh:nn ampm" with no
  // separator left hanging.
  for (std::string_view cut : {":ss", ".ss", "ss"}) {
    if (auto at = pattern.find(cut); at != std::string::npos) {
      pattern.erase(at, cut.size());
      break;
    }
  }
  return pattern;
}

}  // namespace

std::string StrftimeToPattern(std::string_view format, std::string_view dateSeparator,
                              std::string_view timeSeparator) {
  std::string out;
  std::string literal;
  // Quotes pending text that the formatter would read as letters, separators or a quote: "%H h %M"
  // becomes "hh' h 'nn". A single quote never gets into `literal`, so it can safely serve as the
  // enclosing mark.
  auto flush = [&] {
    if (literal.empty()) return;
    bool quote = false;
    for (char c : literal)
      if (IsAsciiLetter(c) || c == '"' || c == '/' || c == ':') quote = true;
    out += quote ? "'" + literal + "'" : literal;
    literal.clear();
  };
  auto add = [&](std::string_view piece) {
    // Pending text precedes the new piece, so it must go out first.
    flush();
    out += piece;
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A lone "%" at the end has no conversion and is handled as text.
    if (c != '%' || i + 1 == format.size()) {
      if (!dateSeparator.empty() && format.substr(i, dateSeparator.size()) == dateSeparator) {
        add("/");
        // The loop adds one more, so this steps over the whole separator.
        i += dateSeparator.size() - 1;
      } else if (!timeSeparator.empty() && format.substr(i, timeSeparator.size()) == timeSeparator) {
        add(":");
        i += timeSeparator.size() - 1;
      } else if (c == '\'') {
        add("\"'\"");
      } else {
        literal += c;
      }
      continue;
    }
    char conv = format[++i];
    // Skips modifiers and padding flags, so "%-d" gives the same "dd" as "%d".
    while ((conv == 'E' || conv == 'O' || conv == '-' || conv == '_' || conv == '0' || conv == '^' ||
            conv == '#') &&
           i + 1 < format.size())
      conv = format[++i];
    switch (conv) {
      case 'a':
        add("ddd");
        break;
      case 'A':
        add("dddd");
        break;
      case 'b':
      case 'h':
        add("mmm");
        break;
      case 'B':
        add("mmmm");
        break;
      case 'd':
        add("dd");
        break;
      case 'e':
        add("d");
        break;
      case 'm':
        add("mm");
        break;
      case 'y':
        add("yy");
        break;
      case 'Y':
      case 'G':
        add("yyyy");
        break;
      case 'H':
      // Both hour forms give "hh"; it is the "ampm" marker later in the pattern that makes the
      // formatter count 1-12.
      case 'I':
        add("hh");
        break;
      case 'k':
      case 'l':
        add("h");
        break;
      case 'M':
        add("nn");
        break;
      case 'S':
        add("ss");
        break;
      case 'p':
      case 'P':
        add("ampm");
        break;
      case 'T':
        add("hh:nn:ss");
        break;
      case 'R':
        add("hh:nn");
        break;
      case 'r':
        add("hh:nn:ss ampm");
        break;
      case 'D':
        add("mm/dd/yy");
        break;
      case 'F':
        add("yyyy-mm-dd");
        break;
      case 'n':
      case 't':
        literal += ' ';
        break;
      case '%':
        literal += '%';
        break;
      default:
        break;  // time zone, century, week-based fields: nothing of ours matches
    }
  }
  flush();
  // A dropped conversion can leave its blank behind: "%H:%M:%S %Z" would otherwise end in a space.
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

TFormatSettings FormatSettingsFromLocale(const char* localeName, bool* ok) {
  TFormatSettings fs;
  if (ok) *ok = false;
  locale_t loc = newlocale(LC_ALL_MASK, localeName, static_cast<locale_t>(nullptr));
  // `fs` still holds its defaults and `ok` is already false; there is no locale to free yet.
  if (loc == static_cast<locale_t>(nullptr)) return fs;
  const std::string codeset = nl_langinfo_l(CODESET, loc);
  const bool utf8 = codeset == "UTF-8" || codeset == "utf8";
  // Copies at once, because a later nl_langinfo_l call may overwrite the text returned.
  auto text = [&](nl_item item) { return std::string(nl_langinfo_l(item, loc)); };
  auto ascii = [](const std::string& s) {
    for (char c : s)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  };
  // Text in another character set is accepted only when it is plain ASCII, so no foreign encoding
  // enters the settings.
  auto usable = [&](const std::string& s) { return !s.empty() && (utf8 || ascii(s)); };

  const std::string dateFormat = text(D_FMT);
  const std::string timeFormat = text(T_FMT);
  // The separators must be known before the translation, which turns them into "/" and ":";
  // RemoveSeconds in turn looks for ":ss".
  fs.DateSeparator = SeparatorOf(dateFormat, "/");
  fs.TimeSeparator = SeparatorOf(timeFormat, ":");
  fs.ShortDateFormat = StrftimeToPattern(dateFormat, fs.DateSeparator, fs.TimeSeparator);
  fs.LongTimeFormat = StrftimeToPattern(timeFormat, fs.DateSeparator, fs.TimeSeparator);
  fs.ShortTimeFormat = RemoveSeconds(fs.LongTimeFormat);
  // The C library has no long date format; build one in the order of the short one.
  const std::size_t d = fs.ShortDateFormat.find('d');
  const std::size_t m = fs.ShortDateFormat.find('m');
  const std::size_t y = fs.ShortDateFormat.find('y');
  // A letter that is missing has position npos and so counts as last.
  if (y < d && y < m)
    fs.LongDateFormat = "yyyy mmmm d, dddd";
  else if (m < d)
    fs.LongDateFormat = "dddd, mmmm d, yyyy";
  else
    fs.LongDateFormat = fs.DateSeparator == "." ? "dddd, d. mmmm yyyy" : "dddd, d mmmm yyyy";

  if (usable(text(RADIXCHAR))) fs.DecimalSeparator = text(RADIXCHAR);
  // Unlike the decimal separator, an empty text is taken over: the locale then has no thousands
  // separator.
  fs.ThousandSeparator = utf8 || ascii(text(THOUSEP)) ? text(THOUSEP) : std::string();
  // Many locales have empty markers; the defaults "AM" and "PM" then stay.
  if (usable(text(AM_STR))) fs.TimeAMString = text(AM_STR);
  if (usable(text(PM_STR))) fs.TimePMString = text(PM_STR);
  if (utf8) {
    for (int i = 0; i < 12; ++i) {
      fs.ShortMonthNames[static_cast<std::size_t>(i)] = text(static_cast<nl_item>(ABMON_1 + i));
      fs.LongMonthNames[static_cast<std::size_t>(i)] = text(static_cast<nl_item>(MON_1 + i));
    }
    for (int i = 0; i < 7; ++i) {
      // ABDAY_1 and DAY_1 are Sunday, which matches the Sunday-first arrays and DayOfWeek(value) -
      // 1 as their index.
      fs.ShortDayNames[static_cast<std::size_t>(i)] = text(static_cast<nl_item>(ABDAY_1 + i));
      fs.LongDayNames[static_cast<std::size_t>(i)] = text(static_cast<nl_item>(DAY_1 + i));
    }
  }
  freelocale(loc);
  if (ok) *ok = true;
  return fs;
}

void LoadUserFormatSettings() {
  // `ok` is not asked for: if the environment names a missing locale, the defaults are installed.
  SetFormatSettings(FormatSettingsFromLocale(""));
}

}  // namespace kes
