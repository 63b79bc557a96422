#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kes::os {

/// Device node names in the order an operator reads them: "ttyS10" after "ttyS9", "event2"
/// before "event10" (a trailing number compares as a number). Any thread.
bool NaturalLess(const std::string& a, const std::string& b);

/// The names in `dir` that start with `prefix`, in natural order; none when `dir` cannot be read.
/// Any thread.
std::vector<std::string> DeviceNodes(const std::string& dir, std::string_view prefix);

}  // namespace kes::os
