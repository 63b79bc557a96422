#pragma once

#include <string_view>

namespace kes {

/// Removes every character up to U+0020 at both ends (blanks and control characters), as the
/// platform's Trim does; std::isspace would keep other control characters and depends on the
/// locale. Pure; any thread.
inline std::string_view TrimBlanks(std::string_view s) noexcept {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  return s;
}

}  // namespace kes
