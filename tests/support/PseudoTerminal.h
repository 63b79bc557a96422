#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/Wait.h"

namespace kes::test {

/// A pseudo-terminal pair standing in for a serial peer: the code under test opens the slave by
/// its path, the test talks through the master. Used by one test thread; the master closes with
/// the object (which hangs the slave up).
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("cannot create a pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    slave_ = name;
  }
  ~PseudoTerminal() { CloseMaster(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& SlavePath() const noexcept { return slave_; }
  int Master() const noexcept { return master_; }

  /// Writes every byte to the master (waiting while the slave's input is full).
  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error("pseudo-terminal write failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  /// What the slave's side sent, read until `count` bytes have come or `limit` has passed.
  std::string Read(std::size_t count, std::chrono::milliseconds limit = test::kPatience) {
    std::string result;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (result.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      result.append(buffer, static_cast<std::size_t>(n));
    }
    return result;
  }

  /// Ends the pair as a pulled USB adapter would: the slave's side sees a hang-up.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace kes::test
