#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/i18n/Translation.h"

namespace kes {

/// The translation of `pattern` with each "%d" replaced by the next number and each "%s" by the
/// next text, in one pass; the translation is never used as a printf format.
inline std::string TrNumbers(std::string_view pattern, std::initializer_list<std::int64_t> numbers,
                             std::initializer_list<std::string_view> texts = {}) {
  const std::string translated = Tr(pattern);
  std::string result;
  auto number = numbers.begin();
  auto text = texts.begin();
  for (std::size_t i = 0; i < translated.size(); ++i) {
    if (translated[i] == '%' && i + 1 < translated.size()) {
      if (translated[i + 1] == 'd' && number != numbers.end()) {
        result += std::to_string(*number++);
        ++i;
        continue;
      }
      if (translated[i + 1] == 's' && text != texts.end()) {
        result += *text++;
        ++i;
        continue;
      }
    }
    result += translated[i];
  }
  return result;
}

}  // namespace kes
