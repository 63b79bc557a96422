#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/FakeConsoleLink.h"
#include "tests/support/Wait.h"

namespace kes::test {

/// A mixing console as the remotes meet it, speaking the console's frames byte for byte on a
/// loopback TCP port or on the master of a pseudo-terminal. It answers each frame with ACK (NAK
/// for a bad checksum), records what came, and answers SAS_SELECT_SOURCE with SAS_SOURCE_SELECTED
/// on a fader of its own choosing. Its link's thread reads; the test thread calls everything else.
class FakeLawoConsole : public FakeConsoleLink {
 public:
  /// A frame the console received.
  struct Frame {
    std::uint8_t command = 0;
    std::string data;
    bool good = true;  ///< the checksum held (the console answered ACK)
    friend bool operator==(const Frame&, const Frame&) = default;
  };

  /// Listens on a free loopback port.
  FakeLawoConsole();
  /// Talks through `ptyMaster` (not owned; it must outlive the console).
  explicit FakeLawoConsole(int ptyMaster);
  ~FakeLawoConsole() override;

  /// The fader the console gives `name` (8 bytes as sent, blanks included); names without one
  /// get the next free fader from 1 on, and "FAIL" names get 0.
  void AssignFader(const std::string& paddedName, std::uint8_t fader);

  /// Sends a frame built from `command` and `data`.
  void SendFrame(std::uint8_t command, std::string_view data);
  /// A frame with a correct checksum, by hand: STX, LEN, CMD, DATA, CHK.
  static std::string MakeFrame(std::uint8_t command, std::string_view data);
  /// Every frame received so far, in order.
  std::vector<Frame> Frames();
  /// The frames of one command.
  std::vector<Frame> Frames(std::uint8_t command);
  /// ACK and NAK bytes the peer sent, in order.
  std::string Acknowledgements();
  void Clear();
  /// Waits until `count` frames have come (at most `limit`).
  bool WaitForFrames(std::size_t count, std::chrono::milliseconds limit = test::kPatience);

 private:
  void BytesReceived(std::string_view bytes) override;
  void ConnectionOpened() override { buffer_.clear(); }

  std::string buffer_;
  std::vector<Frame> frames_;
  std::string acks_;
  std::map<std::string, std::uint8_t> faders_;
  std::uint8_t nextFader_ = 1;
};

}  // namespace kes::test
