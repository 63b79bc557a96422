#include "core/tools/XmlChars.h"

#include <algorithm>
#include <cstdio>

namespace kes {

namespace {

bool IsDisallowedControl(unsigned char c) noexcept {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

/// Text pugixml reads as UTF-16 or UTF-32 rather than as an 8-bit encoding.
bool IsWideEncoding(std::string_view text) noexcept {
  if (text.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(text[0]), b1 = static_cast<unsigned char>(text[1]);
  return (b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE) || b0 == 0 || b1 == 0;
}

/// The length of a character reference at `pos` ("&#65;", "&#x41;") and its code point, or 0
/// when the text there is no complete reference (the parser then reports it).
std::size_t ParseCharReference(std::string_view text, std::size_t pos, std::uint32_t& value) noexcept {
  std::size_t i = pos + 2;
  const bool hex = i < text.size() && (text[i] == 'x');
  if (hex) ++i;
  const std::size_t digits = i;
  std::uint64_t v = 0;
  for (; i < text.size() && text[i] != ';'; ++i) {
    const char c = text[i];
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) return 0;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
    if (v > 0x10FFFF) v = 0x110000;  // stays out of range without overflowing
  }
  if (i >= text.size() || i == digits) return 0;
  value = static_cast<std::uint32_t>(v);
  return i + 1 - pos;
}

/// The end of the markup that starts at `pos` and keeps its content as it is (comment, CDATA
/// section, processing instruction), or 0 when none starts there.
std::size_t VerbatimEnd(std::string_view text, std::size_t pos) noexcept {
  const std::string_view rest = text.substr(pos);
  std::string_view close;
  if (rest.starts_with("<!--"))
    close = "-->";
  else if (rest.starts_with("<![CDATA["))
    close = "]]>";
  else if (rest.starts_with("<?"))
    close = "?>";
  else
    return 0;
  const std::size_t end = text.find(close, pos + 2);
  return end == std::string_view::npos ? text.size() : end + close.size();
}

}  // namespace

bool HasDisallowedXmlControl(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return IsDisallowedControl(static_cast<unsigned char>(c)); });
}

std::string XmlAllowedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (!IsDisallowedControl(static_cast<unsigned char>(c))) out += c;
  return out;
}

bool DropDisallowedXmlChars(std::string_view text, std::string& out, std::vector<TDroppedXmlChar>& dropped) {
  // Most documents hold neither a reference nor a control byte: one quick pass finds that.
  const auto candidate = [](char c) {
    return c == '&' || IsDisallowedControl(static_cast<unsigned char>(c));
  };
  if (std::none_of(text.begin(), text.end(), candidate) || IsWideEncoding(text)) return false;
  std::string result;
  std::size_t copied = 0;  // text before this offset is decided (in `result` or dropped)
  const std::size_t before = dropped.size();
  const auto drop = [&](std::size_t at, std::size_t length, std::string written) {
    result.append(text.substr(copied, at - copied));
    copied = at + length;
    dropped.push_back(TDroppedXmlChar{at, std::move(written)});
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      if (const std::size_t end = VerbatimEnd(text, i)) {
        // Control bytes are not allowed there either; references stay.
        for (std::size_t j = i; j < end; ++j)
          if (IsDisallowedControl(static_cast<unsigned char>(text[j]))) {
            char name[8];
            std::snprintf(name, sizeof name, "U+%04X",
                          static_cast<unsigned>(static_cast<unsigned char>(text[j])));
            drop(j, 1, name);
          }
        i = end - 1;
      }
    } else if (c == '&' && i + 1 < text.size() && text[i + 1] == '#') {
      std::uint32_t value = 0;
      if (const std::size_t length = ParseCharReference(text, i, value); length > 0 && !IsXmlChar(value)) {
        drop(i, length, std::string(text.substr(i, length)));
        i += length - 1;
      }
    } else if (IsDisallowedControl(static_cast<unsigned char>(c))) {
      char name[8];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      drop(i, 1, name);
    }
  }
  if (dropped.size() == before) return false;
  result.append(text.substr(copied));
  out = std::move(result);
  return true;
}

}  // namespace kes
