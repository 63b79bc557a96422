#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kes {

// The characters XML 1.0 allows: tab, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF.
// The parser would otherwise turn "&#x0;" into a NUL that cuts the rest of the text off, and the
// writer would store a control character as a reference that no conforming reader accepts.
// Pure functions; any thread.

/// True for a code point XML 1.0 allows in a document.
constexpr bool IsXmlChar(std::uint32_t c) noexcept {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

/// True when `text` holds a C0 control character XML does not allow (all but tab, LF and CR, NUL
/// included).
bool HasDisallowedXmlControl(std::string_view text) noexcept;
/// `text` without the C0 control characters XML does not allow (all but tab, LF and CR, NUL
/// included); the text itself when it has none.
std::string XmlAllowedText(std::string_view text);

/// One character left out of a document by DropDisallowedXmlChars.
struct TDroppedXmlChar {
  std::size_t offset = 0;  ///< byte offset in the original text
  std::string written;     ///< as it stood: "&#x0;", or "U+0001" for a raw control byte
};

/// The XML text without character references to characters XML does not allow ("&#x0;",
/// "&#1;", "&#xFFFE;", "&#xD800;") and without raw C0 control bytes other than tab, LF and CR;
/// comments, CDATA sections and processing instructions keep their references (there they are
/// no references). The dropped characters are added to `dropped` in text order. Text in UTF-16
/// or UTF-32 (a byte-order mark or zero bytes at the start) is returned unchanged. Returns false,
/// and leaves `out` alone, when there is nothing to drop.
bool DropDisallowedXmlChars(std::string_view text, std::string& out, std::vector<TDroppedXmlChar>& dropped);

}  // namespace kes
