#pragma once

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/object/Guid.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

bool IsUtf8(std::string_view text) noexcept;
/// The first `maxChars` characters of UTF-8 text, never cut inside a sequence (a byte that starts
/// no whole sequence counts as one character).
std::string Utf8Left(std::string_view text, std::size_t maxChars);
/// `pattern` with each "%s" replaced by the next of `args` in turn; a "%s" without an argument
/// left to fill stays as it is. The pattern is never used as a printf format.
std::string FormatStrings(std::string_view pattern, std::span<const std::string_view> args);
/// Windows-1252 bytes as UTF-8 (the five unassigned bytes keep their code: 0x81 gives U+0081).
std::string Cp1252ToUtf8(std::string_view text);
/// UTF-8 as Windows-1252 bytes; characters it cannot show (and broken sequences) become "?".
std::string Utf8ToCp1252(std::string_view text);
/// Text from outside (old files, other systems): unchanged when valid UTF-8, else read as
/// Windows-1252.
std::string LegacyTextToUtf8(std::string_view text);
/// UTF-16 code units (two bytes each, without a byte-order mark) as UTF-8. An unpaired
/// surrogate and a dangling last byte become U+FFFD, so damaged text still reads.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);
/// The bytes of a text file as UTF-8, by their byte-order mark: UTF-8 (the mark dropped),
/// UTF-16 little- or big-endian; without a mark as LegacyTextToUtf8.
std::string TextFileBytesToUtf8(std::string_view bytes);

/// Percent-encodes byte by byte: 0x21..0x80 stay, except # % & * + / < > [ ]; every other byte
/// (blank, control bytes, 0x81..0xFF) becomes "%XX". Non-ASCII text is encoded as its UTF-8
/// bytes ("ä" gives "%C3%A4").
std::string URLEncode(std::string_view text);
/// The inverse of URLEncode ("%XX" sequences; "+" stays a plus sign).
std::string URLDecode(std::string_view text);
/// Every byte as two upper-case hexadecimal digits, separated by one blank.
std::string BytesToHexStr(std::string_view text);

/// MIME base64 (standard alphabet, "=" padding) broken into lines of 76 characters by CR LF.
std::string Base64Encode(std::string_view bytes, bool breakLines = true);
/// Decodes base64, skipping every character outside the alphabet.
std::string Base64Decode(std::string_view text);
/// "base64:" and the base64 form of the bytes.
std::string EncodeBase64Tagged(std::string_view text);
/// The decoding of the rest when the text begins with "base64:", else the text unchanged.
std::string DecodeBase64Tagged(std::string_view text);

/// "#RRGGBB" as a colour, or an integer text (decimal or "$" hexadecimal); `defaultColor` when
/// it is neither. A "#" text whose pairs are not hexadecimal raises EConvertError.
TColor HTMLColorToColor(std::string_view text, TColor defaultColor);
/// "#RRGGBB" of a colour (the lowest three bytes).
std::string ColorToHTMLColor(TColor color);

using TByteSet = std::bitset<256>;
/// A set from a list such as "1-5,7" (blanks ignored). Raises EConvertError "Invalid ByteSet
/// Format" for a malformed piece and ERangeError for a value above 255.
TByteSet StrToByteSet(std::string_view text);
/// The inverse: "1-3, 5, 7-255".
std::string ByteSetToStr(const TByteSet& set);

/// 1 for "http:", "https:" or "ftp:", 2 for "dbserver:", else 0 (ASCII case ignored).
int GetURLType(std::string_view text) noexcept;

/// Natural order for sorted views: runs of digits compare by their value ("Track 9" before
/// "Track 10"), everything else by ASCII-folded bytes; equal texts by raw bytes at the end.
int CompareNatural(std::string_view a, std::string_view b) noexcept;

bool SameGUID(const Guid& a, const Guid& b) noexcept;
/// The calling thread's system id (gettid).
std::int64_t CurrentThreadID() noexcept;

/// The longest common subsequence of `a` and `b` with entries compared by ==: common prefix,
/// the middle by the usual table (on ties the entry of `b` is dropped), common suffix.
template <class T>
void LongestCommonSubsequence(const std::vector<T>& a, const std::vector<T>& b, std::vector<T>& result) {
  result.clear();
  if (a.empty() || b.empty()) return;
  std::size_t lo = 0, ha = a.size(), hb = b.size();
  while (lo < ha && lo < hb && a[lo] == b[lo])
    ++lo;
  while (ha > lo && hb > lo && a[ha - 1] == b[hb - 1]) {
    --ha;
    --hb;
  }
  const std::size_t n = ha - lo, m = hb - lo;
  std::vector<T> middle;
  if (n > 0 && m > 0) {
    std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
    for (std::size_t i = 1; i <= n; ++i)
      for (std::size_t j = 1; j <= m; ++j)
        at(i, j) =
            a[lo + i - 1] == b[lo + j - 1] ? at(i - 1, j - 1) + 1 : std::max(at(i, j - 1), at(i - 1, j));
    std::size_t i = n, j = m;
    while (i > 0 && j > 0) {
      if (a[lo + i - 1] == b[lo + j - 1]) {
        middle.push_back(a[lo + i - 1]);
        --i;
        --j;
      } else if (at(i, j - 1) >= at(i - 1, j)) {
        --j;
      } else {
        --i;
      }
    }
  }
  result.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(lo));
  result.insert(result.end(), middle.rbegin(), middle.rend());
  result.insert(result.end(), a.begin() + static_cast<std::ptrdiff_t>(ha), a.end());
}

}  // namespace kes
