/*
 * Lists device nodes in the order people count them, and gives reader threads one blocking step
 * that a stop event can end. The listing filters a folder by prefix and sorts it with the name
 * comparison. The read step polls the device and the stop descriptor together, so its caller needs
 * no timeout to notice a stop.
 */
#include "platform/os/DeviceNodes.h"

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kes::os {

bool NaturalLess(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& s) {
    std::size_t digits = s.size();
    while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9')
      --digits;
    const std::string number = s.substr(digits);
    // Nine digits at most, so that std::stol cannot overflow even a 32-bit long; a name without
    // digits gets -1 and sorts before the same name with 0.
    return std::make_pair(s.substr(0, digits), number.empty() ? -1L : std::stol(number.substr(0, 9)));
  };
  const auto ka = split(a), kb = split(b);
  if (ka != kb) return ka < kb;
  // Equal keys, such as "event01" and "event1", fall back to plain text, so different names never
  // tie.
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

std::size_t ReadDeviceOrStop(int fd, int stopFd, void* buffer, std::size_t size,
                             const std::function<void(const std::string& reason)>& onError) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      onError(std::strerror(errno));
      return 0;
    }
    // Looked at before the device, so a stop wins even when input is waiting.
    if (fds[1].revents) return 0;
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      // Unplugged (ENODEV) or the feeding end closed: said once, then no more input.
      onError(n == 0 ? "the device was removed" : std::strerror(errno));
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
}

}  // namespace kes::os
