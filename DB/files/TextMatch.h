#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/StringList.h"

namespace kes {

/// `text` with ASCII letters in lower case (other bytes kept): the key under which the file
/// databases look names up without regard to case, as CompareTextAscii compares them.
inline std::string LowerCaseAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

/// True when `needle` occurs in `text` without regard to ASCII case (always for an empty needle).
inline bool ContainsTextAscii(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  return LowerCaseAscii(text).find(LowerCaseAscii(needle)) != std::string::npos;
}

/// Sorts `entries` by `key` without regard to ASCII case and keeps, of several entries whose keys
/// are equal that way, only the first of the original order.
template <class T, class Key>
void SortDistinctAscii(std::vector<T>& entries, Key key) {
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const T& a, const T& b) { return CompareTextAscii(key(a), key(b)) < 0; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [&](const T& a, const T& b) { return SameTextAscii(key(a), key(b)); }),
                entries.end());
}

}  // namespace kes
