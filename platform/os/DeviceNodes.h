#pragma once

#include <cstddef>
#include <functional>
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

/// The wait-and-read step of a device's reader thread (joystick, IO-Warrior): waits until `fd`
/// has input or the stop event `stopFd` (an eventfd) is signalled, then reads up to `size` bytes
/// into `buffer`. Answers the count read (more than 0), or 0 when the stop event came or the
/// device is gone or failed; then `onError` has been told why (not for a stop). Reader thread.
std::size_t ReadDeviceOrStop(int fd, int stopFd, void* buffer, std::size_t size,
                             const std::function<void(const std::string& reason)>& onError);

}  // namespace kes::os
