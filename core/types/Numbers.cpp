/*
 * Converts between text and numbers, and between decibels and linear factors. The integer parsers
 * build on TryStrToInt64, which reports failure by its result; the wrappers turn that into an
 * EConvertError, a zero or a default. Floating-point text goes through StrToFloat, which rewrites
 * the configured decimal separator to a point before parsing, and StrToFloatAnySep first unifies
 * comma and point.
 */
#include "core/types/Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/object/Exceptions.h"
#include "core/types/Trim.h"

namespace kes {

bool IsAllDigits(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

namespace {

[[noreturn]] void NotInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

[[noreturn]] void NotFloat(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

}  // namespace

// Accepts leading spaces, one sign and a $ or 0x prefix for hexadecimal; trailing characters, even
// spaces, make it fail. On failure out keeps its old value.
bool TryStrToInt64(std::string_view text, std::int64_t& out) noexcept {
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // A sign is allowed once and before the prefix, so "-$10" is -16 while "--5" and "$-10" are
  // refused.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  std::uint64_t magnitude = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (base == 16) {
    // Sixteen hexadecimal digits may spell a negative number in two's complement.
    const auto v = static_cast<std::int64_t>(magnitude);
    out = negative ? static_cast<std::int64_t>(0u - magnitude) : v;
    return true;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further than the positive, so 9223372036854775808 passes only
  // with a minus sign.
  if (magnitude > kMax + (negative ? 1u : 0u)) return false;
  // Negating in unsigned arithmetic avoids signed overflow for the lowest value, whose magnitude
  // does not fit in an int64_t.
  out = negative ? static_cast<std::int64_t>(0u - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool TryStrToInt(std::string_view text, std::int32_t& out) noexcept {
  std::int64_t v = 0;
  if (!TryStrToInt64(text, v)) return false;
  // Hexadecimal up to 8 digits may spell a negative 32-bit number.
  if (v > std::numeric_limits<std::int32_t>::max() && v <= 0xFFFFFFFFll &&
      text.find_first_of("$xX") != std::string_view::npos)
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  // "$FFFFFFFF" has become -1 by now, but decimal 4294967295 carries no hexadecimal marker,
  // arrives unchanged and is refused.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

std::int64_t StrToInt64(std::string_view text) {
  std::int64_t v = 0;
  if (!TryStrToInt64(text, v)) NotInteger(text);
  return v;
}

std::int32_t StrToInt(std::string_view text) {
  std::int32_t v = 0;
  if (!TryStrToInt(text, v)) NotInteger(text);
  return v;
}

double StrToFloat(std::string_view text, const TFormatSettings& fs) {
  std::string_view s = TrimBlanks(text);
  std::string plain;
  bool digit = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (!fs.DecimalSeparator.empty() && s.substr(i, fs.DecimalSeparator.size()) == fs.DecimalSeparator) {
      // std::from_chars knows only the point as decimal separator, whatever the settings say.
      plain += '.';
      i += fs.DecimalSeparator.size();
      continue;
    }
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '+' && c != '-' && c != 'e' && c != 'E') {
      NotFloat(text);  // also "inf", "nan" and a foreign decimal separator
    }
    plain += c;
    ++i;
  }
  if (!digit) NotFloat(text);
  std::string_view p = plain;
  // std::from_chars does not accept a leading plus sign.
  if (!p.empty() && p[0] == '+') p.remove_prefix(1);
  double value = 0;
  auto r = std::from_chars(p.data(), p.data() + p.size(), value);
  if (r.ec != std::errc() || r.ptr != p.data() + p.size()) NotFloat(text);
  return value;
}

std::string FormatInt64(std::int64_t value) {
  return std::to_string(value);
}

std::string IntToStrZeroPad(int width, std::int64_t value) {
  std::string digits = std::to_string(value);
  const bool negative = value < 0;
  // Works on the text, so even the lowest value needs no negation. The width includes the sign:
  // width 5 and -42 give "-0042". Longer numbers are not cut.
  if (negative) digits.erase(0, 1);
  const std::size_t sign = negative ? 1 : 0;
  if (width > 0 && digits.size() + sign < static_cast<std::size_t>(width))
    digits.insert(0, static_cast<std::size_t>(width) - sign - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

std::string IntToHex16(std::int64_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so negative values show their two's complement: -1 gives sixteen F digits.
  auto u = static_cast<std::uint64_t>(value);
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[u & 0xF];
    u >>= 4;
  }
  return out;
}

std::int64_t StrToInt64OrZero(std::string_view text) noexcept {
  std::int64_t v = 0;
  return TryStrToInt64(text, v) ? v : 0;
}

std::int32_t StrToIntOrDefault(std::string_view text, std::int32_t def) noexcept {
  std::int32_t v = 0;
  return TryStrToInt(text, v) ? v : def;
}

double StrToFloatAnySep(std::string_view text) {
  const auto fs = FormatSettings();
  std::string s(text);
  // Grouped digits are not supported: with a point as separator, "1,234.5" becomes "1.234.5" and
  // is refused.
  const char from = fs->DecimalSeparator == "," ? '.' : ',';
  const char to = fs->DecimalSeparator == "," ? ',' : '.';
  for (char& c : s)
    if (c == from) c = to;
  return StrToFloat(s, *fs);
}

double StrToFloatOrDefault(std::string_view text, double def) {
  try {
    return StrToFloatAnySep(text);
  } catch (const EConvertError&) {
    return def;
  }
}

float DBToFactor(float db) {
  // -999 dB stands for silence and pairs with the zero case in FactorToDB, so silence survives a
  // round trip. Otherwise -20 dB gives 0.1.
  if (db <= -999.0f) return 0.0f;
  return std::pow(10.0f, db / 20.0f);
}

float FactorToDB(float factor) {
  // Handled first because the logarithm of zero is minus infinity.
  if (factor == 0.0f) return -999.0f;
  if (factor < 0.0f || std::isnan(factor)) throw EInvalidOp("Invalid floating point operation");
  return 20.0f * std::log10(factor);
}

}  // namespace kes
