#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kes::test {

/// A mixing console as the remotes meet it, speaking the console's frames byte for byte on a
/// loopback TCP port (one connection at a time, taken again after each close) or on the master of
/// a pseudo-terminal. It answers each frame with ACK (NAK for a bad checksum), records what came,
/// and answers SAS_SELECT_SOURCE with SAS_SOURCE_SELECTED on a fader of its own choosing. Its own
/// thread reads; the test thread calls everything else.
class FakeLawoConsole {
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
  ~FakeLawoConsole();
  FakeLawoConsole(const FakeLawoConsole&) = delete;
  FakeLawoConsole& operator=(const FakeLawoConsole&) = delete;

  int Port() const noexcept { return port_; }
  /// The fader the console gives `name` (8 bytes as sent, blanks included); names without one
  /// get the next free fader from 1 on, and "FAIL" names get 0.
  void AssignFader(const std::string& paddedName, std::uint8_t fader);

  /// Sends raw bytes to the connected peer (nothing when none is connected).
  void Send(std::string_view bytes);
  /// Sends a frame built from `command` and `data`.
  void SendFrame(std::uint8_t command, std::string_view data);
  /// A frame with a correct checksum, by hand: STX, LEN, CMD, DATA, CHK.
  static std::string MakeFrame(std::uint8_t command, std::string_view data);
  /// Drops the TCP connection (the console side closes); the console listens on.
  void CloseConnection();

  bool Connected();
  /// Connections accepted so far.
  int Connections();
  /// Every frame received so far, in order.
  std::vector<Frame> Frames();
  /// The frames of one command.
  std::vector<Frame> Frames(std::uint8_t command);
  /// ACK and NAK bytes the peer sent, in order.
  std::string Acknowledgements();
  void Clear();
  /// Waits until `count` frames have come (at most `limit`).
  bool WaitForFrames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  /// Waits until the connection count reaches `count`.
  bool WaitForConnections(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  void Run();
  void Received(std::string_view bytes);
  void WriteAll(int fd, std::string_view bytes);

  int listenFd_ = -1;
  int port_ = 0;
  int ptyFd_ = -1;
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  int peerFd_ = -1;  // the accepted connection or the pty master
  int connections_ = 0;
  bool stop_ = false;
  std::string buffer_;
  std::vector<Frame> frames_;
  std::string acks_;
  std::map<std::string, std::uint8_t> faders_;
  std::uint8_t nextFader_ = 1;
  std::thread thread_;
};

}  // namespace kes::test
