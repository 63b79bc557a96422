#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tests/support/FakeConsoleLink.h"
#include "tests/support/Wait.h"

namespace kes::test {

/// A digital console as its remote meets it on a loopback TCP port or the master of a
/// pseudo-terminal: records every byte that came, sends what the test gives it, can drop the TCP
/// link, and on the serial line answers each frame that came (an 0x08 end byte) with ACK or NAK.
/// Its link's thread reads; the test thread calls everything else.
class FakeDHDConsole : public FakeConsoleLink {
 public:
  /// Listens on a free loopback port.
  FakeDHDConsole();
  /// Talks through `ptyMaster` (not owned; it must outlive the console).
  explicit FakeDHDConsole(int ptyMaster);
  ~FakeDHDConsole() override;

  /// The byte the serial console answers each frame with (0x06 ACK by default, 0x05 NAK, or 0 for
  /// no answer).
  void SetAnswer(char answer);
  /// Every byte received so far.
  std::string Received();
  void Clear();
  bool WaitForBytes(std::size_t count, std::chrono::milliseconds limit = test::kPatience);

 private:
  void BytesReceived(std::string_view bytes) override;

  char answer_ = 0x06;
  std::string received_;
};

}  // namespace kes::test
