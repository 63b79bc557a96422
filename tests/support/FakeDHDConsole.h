#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kes::test {

/// A digital console as its remote meets it on a loopback TCP port (one connection at a time,
/// taken again after each close) or on the master of a pseudo-terminal: records every byte that
/// came, sends what the test gives it, can drop the TCP link, and on the serial line answers each
/// frame that came (an 0x08 end byte) with ACK or NAK. Its own thread accepts and reads; the test
/// thread calls everything else.
class FakeDHDConsole {
 public:
  /// Listens on a free loopback port.
  FakeDHDConsole();
  /// Talks through `ptyMaster` (not owned; it must outlive the console).
  explicit FakeDHDConsole(int ptyMaster);
  ~FakeDHDConsole();
  FakeDHDConsole(const FakeDHDConsole&) = delete;
  FakeDHDConsole& operator=(const FakeDHDConsole&) = delete;

  int Port() const noexcept { return port_; }
  /// Sends raw bytes to the connected peer (nothing when none is connected).
  void Send(std::string_view bytes);
  /// Drops the connection; the console listens on.
  void CloseConnection();
  int Connections();
  /// The byte the serial console answers each frame with (0x06 ACK by default, 0x05 NAK, or 0 for
  /// no answer).
  void SetAnswer(char answer);
  /// Every byte received so far.
  std::string Received();
  void Clear();
  bool WaitForBytes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool WaitForConnections(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  void Run();
  /// Under the lock.
  void WriteAll(std::string_view bytes);

  int listenFd_ = -1;
  int port_ = 0;
  int wakeFd_ = -1;
  int ptyFd_ = -1;
  char answer_ = 0x06;
  std::mutex mutex_;
  std::condition_variable changed_;
  int peerFd_ = -1;
  int connections_ = 0;
  bool stop_ = false;
  std::string received_;
  std::thread thread_;
};

}  // namespace kes::test
