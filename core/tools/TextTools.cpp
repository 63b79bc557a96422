/*
 * Converts text between UTF-8, Windows-1252 and UTF-16, writes and reads percent, hex and base64
 * forms, parses colours and byte sets, and orders strings naturally. File bytes pass through
 * TextFileBytesToUtf8, which picks a decoder by the leading mark and leaves unmarked text to the
 * IsUtf8 test in LegacyTextToUtf8. The decoders build their output through AppendUtf8, and the hex
 * writers and readers share kHex and HexValue. Nothing is kept between calls beyond constant
 * tables, so calls need no order. Malformed text is mostly replaced or passed through, while bad
 * colours after "#" and bad byte sets raise exceptions.
 */
#include "core/tools/TextTools.h"
#include "core/types/Numbers.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "core/tools/StringList.h"

namespace kes {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Writes one code point in the shortest form, 6 payload bits per continuation byte: U+20AC gives
// E2 82 AC. Surrogates and values above 0x10FFFF are not checked here, so callers must sort them
// out first, as Utf16ToUtf8 does.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Windows-1252 0x80..0x9F; 0 marks the unassigned bytes.
constexpr std::uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The value 0 to 15 of a hex digit in either case, or -1 for any other character, which callers
// test before using the value.
int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Tag = "base64:";

// The size test comes first so that a text shorter than the prefix is a plain mismatch.
bool StartsWithText(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

// A decimal number of digits only; values past 255 are kept as 256 (enough to raise).
int SmallNumber(std::string_view s) noexcept {
  int v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    // Capping at every step keeps the product at 2569 or less, so even a very long run of digits
    // cannot overflow int.
    if (v > 256) v = 256;
  }
  return v;
}

}  // namespace

std::string Utf8Left(std::string_view text, std::size_t maxChars) {
  std::size_t i = 0;
  for (std::size_t chars = 0; chars < maxChars && i < text.size(); ++chars) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the expected length. Stray continuation bytes and bytes from 0xF8
    // up count as one.
    const std::size_t length = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
    std::size_t k = 1;
    while (k < length && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80)
      ++k;
    // A sequence that is cut short or interrupted advances by a single byte, so its remaining
    // bytes are then counted one by one.
    i += k == length ? length : 1;
  }
  return std::string(text.substr(0, i));
}

std::string FormatStrings(std::string_view pattern, std::span<const std::string_view> args) {
  std::string result;
  result.reserve(pattern.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Arguments are copied in without being scanned again, so a "%s" inside an argument stays
    // literal. There is no escape: in "%%s" the first "%" is copied and the "%s" after it is
    // filled.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next != args.end()) {
      result += *next++;
      ++i;
    } else {
      result += pattern[i];
    }
  }
  return result;
}

// Checks structure and value, so that LegacyTextToUtf8 can rely on the answer to choose an
// encoding. Empty text is valid.
bool IsUtf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last byte of the sequence sits at i + extra, so this also keeps the loop below inside
    // the text.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 would decode to 0, below the two-byte minimum of 0x80), values
    // past the Unicode range, and surrogates such as ED A0 80.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else if (c < 0xA0) {
      // The five unassigned bytes keep their own code (U+0081 ...), so nothing is lost.
      const std::uint16_t cp = kCp1252High[c - 0x80];
      AppendUtf8(out, cp ? cp : c);
    } else {
      // From 0xA0 up, Windows-1252 and Unicode share the same codes, so the byte is its own code
      // point.
      AppendUtf8(out, c);
    }
  }
  return out;
}

// The reverse of Cp1252ToUtf8. Each step consumes either one whole sequence or, when it is broken,
// a single byte.
std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t cp = c;
    if (c >= 0xC0 && c < 0xE0) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c < 0xF8) {
      extra = 3;
      cp = c & 0x07;
    } else if (c >= 0x80) {
      out += '?';
      ++i;
      continue;
    }
    bool valid = i + extra < text.size();
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    // Searches the table backwards from code point to byte: U+20AC is entry 0 and gives 0x80. An
    // unassigned slot matches only its own code, so U+0081 returns to byte 0x81. The marker 0
    // cannot match by accident, because code points below 0x80 were handled above.
    for (unsigned b = 0x80; b < 0xA0; ++b)
      if (kCp1252High[b - 0x80] == cp || (kCp1252High[b - 0x80] == 0 && cp == b))
        mapped = static_cast<char>(b);
    out += mapped;
  }
  return out;
}

// The decision covers the whole text: one invalid sequence makes every byte read as Windows-1252.
// A lone E4 becomes C3 A4, while C3 A4 is already valid and stays.
std::string LegacyTextToUtf8(std::string_view text) {
  return IsUtf8(text) ? std::string(text) : Cp1252ToUtf8(text);
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  // Reads the two bytes at i as one unit, so callers must make sure that i + 1 is inside the text.
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (std::uint32_t(a) << 8 | b) : (std::uint32_t(b) << 8 | a);
  };
  std::string out;
  out.reserve(bytes.size() / 2 + bytes.size() / 8);
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const std::uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half of a pair carries 10 bits above the 0x10000 base: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. The extra step of 2 skips the low half.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A high surrogate without its partner consumes only its own unit, so the unit after it is
    // still decoded normally.
    AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  if (i < bytes.size()) AppendUtf8(out, kReplacement);
  return out;
}

std::string TextFileBytesToUtf8(std::string_view bytes) {
  // A UTF-8 mark is not taken as proof: the rest is still tested and falls back to Windows-1252
  // when invalid. Files shorter than a mark simply do not match, since substr clamps the length.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return LegacyTextToUtf8(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(bytes.substr(2), true);
  return LegacyTextToUtf8(bytes);
}

std::string URLEncode(std::string_view text) {
  static constexpr std::string_view kReserved = " #%&*+/<>[]";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // 0x7F and 0x80 are encoded as well: raw they would break the UTF-8 of the URL.
    if (c >= 0x21 && c < 0x7F && kReserved.find(ch) == std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string URLDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands, so "100%" survives. Decoded
    // characters are not scanned again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string BytesToHexStr(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The unsigned value keeps the shift from giving a negative table index for bytes from 0x80 up
    // where char is signed.
    const auto c = static_cast<unsigned char>(text[i]);
    if (i > 0) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes, bool breakLines) {
  std::string out;
  std::size_t column = 0;
  // The break is written before the character that would be the 77th, so output never ends in CR
  // LF: 57 bytes fill exactly one line of 76, and 58 bytes start a second.
  auto put = [&](char c) {
    if (breakLines && column == 76) {
      out += "\r\n";
      column = 0;
    }
    out += c;
    ++column;
  };
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs up to three bytes into 24 bits and cuts them into four 6-bit indexes. Missing bytes
    // count as zero bits and their characters become "=", so "Ma" gives "TWE=".
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    if (n > 1) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (n > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    put(kBase64[(v >> 18) & 63]);
    put(kBase64[(v >> 12) & 63]);
    put(n > 1 ? kBase64[(v >> 6) & 63] : '=');
    put(n > 2 ? kBase64[v & 63] : '=');
  }
  return out;
}

// Collects 6 bits per character and emits a byte once 8 are there. "TWE=" yields "M" after the
// second character and "a" after the third; the 2 bits left over are dropped. Decoding ends at the
// first "=", and text without padding works too.
std::string Base64Decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=')
      break;
    else
      continue;
    // Old bits may shift out at the top of acc, because only the lowest ones counted by `bits` are
    // still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Uses the default line breaks, so long values contain CR LF, which the decoder skips.
std::string EncodeBase64Tagged(std::string_view text) {
  return std::string(kBase64Tag) + Base64Encode(text);
}

std::string DecodeBase64Tagged(std::string_view text) {
  // The tag must match in exact case, unlike the prefixes in GetURLType.
  if (text.substr(0, kBase64Tag.size()) != kBase64Tag) return std::string(text);
  return Base64Decode(text.substr(kBase64Tag.size()));
}

TColor HTMLColorToColor(std::string_view text, TColor defaultColor) {
  if (!text.empty() && text.front() == '#') {
    // Characters after the seventh are ignored, but a shorter text raises an exception instead of
    // giving the default.
    if (text.size() < 7) throw EConvertError("'" + std::string(text) + "' is not a valid colour");
    int rgb[3];
    for (int k = 0; k < 3; ++k) {
      const int hi = HexValue(text[1 + 2 * k]), lo = HexValue(text[2 + 2 * k]);
      if (hi < 0 || lo < 0) throw EConvertError("'" + std::string(text) + "' is not a valid colour");
      rgb[k] = hi * 16 + lo;
    }
    // Red is the lowest byte: "#FF8000" gives 255 + 128 * 256 + 0 = 33023.
    return rgb[0] + rgb[1] * 256 + rgb[2] * 65536;
  }
  // An integer: decimal with an optional sign, or "$"/"0x" hexadecimal, within 32 bits.
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return defaultColor;
  std::int64_t v = 0;
  for (char c : s) {
    const int d = HexValue(c);
    // HexValue also accepts letters, so the comparison with the base is what refuses them in
    // decimal text.
    if (d < 0 || d >= base) return defaultColor;
    v = v * base + d;
    // Checking after every digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit value cannot overflow.
    if (v > 0xFFFFFFFFLL) return defaultColor;
  }
  // Decimal text must fit a signed 32-bit number, down to -2147483648. Hexadecimal may use all 32
  // bits and is taken as a bit pattern.
  if (base == 10 && v > (negative ? 0x80000000LL : 0x7FFFFFFFLL)) return defaultColor;
  const auto u = static_cast<std::uint32_t>(v);
  return negative ? static_cast<TColor>(0u - u) : static_cast<TColor>(u);
}

std::string ColorToHTMLColor(TColor color) {
  const auto c = static_cast<std::uint32_t>(color);
  std::string out = "#";
  // Lowest byte first, matching HTMLColorToColor: 33023 is 0x80FF and gives "#FF8000".
  for (int shift : {0, 8, 16}) {
    const auto b = (c >> shift) & 0xFF;
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

TByteSet StrToByteSet(std::string_view text) {
  std::string s;
  // Blanks go before the split, so they also vanish inside a number: "1 2" reads as 12.
  for (char c : text)
    if (c != ' ') s += c;
  TByteSet set;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t comma = s.find(',', pos);
    if (comma == std::string::npos) comma = s.size();
    const std::string_view piece = std::string_view(s).substr(pos, comma - pos);
    // Moves past the comma, which ends the loop after the last piece; a single trailing comma is
    // therefore accepted.
    pos = comma + 1;
    const std::size_t dash = piece.find('-');
    if (IsAllDigits(piece)) {
      const int v = SmallNumber(piece);
      if (v > 255) throw ERangeError("Range check error");
      set.set(static_cast<std::size_t>(v));
    } else if (dash != std::string_view::npos && IsAllDigits(piece.substr(0, dash)) &&
               IsAllDigits(piece.substr(dash + 1))) {
      const int from = SmallNumber(piece.substr(0, dash)), to = SmallNumber(piece.substr(dash + 1));
      // A range must rise, so "5-5" is refused. A bound above 255 raises EConvertError here, while
      // a single number above 255 raises ERangeError.
      if (!(from < to && to <= 255)) throw EConvertError("Invalid ByteSet Format");
      for (int v = from; v <= to; ++v)
        set.set(static_cast<std::size_t>(v));
    } else {
      throw EConvertError("Invalid ByteSet Format");
    }
  }
  return set;
}

// Writes the first value of a run at once and its end only when the run breaks. For 1, 2, 3 and 5
// it writes "1", adds "-3" on reaching the unset 4, then ", 5".
std::string ByteSetToStr(const TByteSet& set) {
  std::string out;
  int last = -2;
  bool run = false;
  for (int v = 0; v < 256; ++v) {
    if (set.test(static_cast<std::size_t>(v))) {
      if (v == last + 1 && last >= 0) {
        run = true;
      } else {
        if (!out.empty()) out += ", ";
        out += std::to_string(v);
      }
      last = v;
    } else if (run) {
      out += "-" + std::to_string(last);
      run = false;
    }
  }
  // A run that reaches 255 meets no unset value to close it inside the loop.
  if (run) out += "-255";
  return out;
}

// Looks only at the prefix, so a result of 1 does not promise that "//" follows; FindURLPassword
// checks for that itself.
int GetURLType(std::string_view text) noexcept {
  if (StartsWithText(text, "http:") || StartsWithText(text, "https:") || StartsWithText(text, "ftp:"))
    return 1;
  if (StartsWithText(text, "dbserver:")) return 2;
  return 0;
}

int CompareNatural(std::string_view a, std::string_view b) noexcept {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0')
        ++si;
      while (sj < b.size() && b[sj] == '0')
        ++sj;
      std::size_t ei = si, ej = sj;
      while (ei < a.size() && digit(a[ei]))
        ++ei;
      while (ej < b.size() && digit(b[ej]))
        ++ej;
      // With leading zeros skipped, the longer run is the larger number and equal lengths compare
      // digit by digit. No integer is built, so runs of any length work: 9 against 10 is decided
      // by 1 digit against 2.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      if (const int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj)); c != 0) return c < 0 ? -1 : 1;
      // Equal values: fewer leading zeros first, so the order stays total.
      if (si - i != sj - j) return si - i < sj - j ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const int c = CompareTextAscii(a.substr(i, 1), b.substr(j, 1));
    if (c != 0) return c;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  // Reached only when both texts end together with no difference found, so what remains is letter
  // case; the raw bytes make the order definite.
  const int raw = a.compare(b);
  return raw < 0 ? -1 : (raw > 0 ? 1 : 0);
}

bool SameGUID(const Guid& a, const Guid& b) noexcept {
  return a == b;
}

// Calls the kernel directly for the Linux thread id, which is not the same thing as a pthread_t.
std::int64_t CurrentThreadID() noexcept {
  return static_cast<std::int64_t>(::syscall(SYS_gettid));
}

}  // namespace kes
