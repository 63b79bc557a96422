#include "platform/os/DeviceNodes.h"

#include <dirent.h>

#include <algorithm>
#include <utility>

namespace kes::os {

bool NaturalLess(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& s) {
    std::size_t digits = s.size();
    while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9')
      --digits;
    const std::string number = s.substr(digits);
    return std::make_pair(s.substr(0, digits), number.empty() ? -1L : std::stol(number.substr(0, 9)));
  };
  const auto ka = split(a), kb = split(b);
  if (ka != kb) return ka < kb;
  return a < b;
}

std::vector<std::string> DeviceNodes(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name.starts_with(prefix)) names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

}  // namespace kes::os
