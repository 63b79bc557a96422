#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "tests/support/Wait.h"

namespace kes::test {

/// The byte link a fake console speaks on: a free loopback TCP port (one connection at a time,
/// taken again after each close) or the master of a pseudo-terminal. Its own thread accepts and
/// reads and hands each read to `BytesReceived` under `mutex_`; the test thread calls the rest.
/// A derived console calls `Start` at the end of its constructor and `Stop` first thing in its
/// destructor, so the thread never sees a half-built or half-destroyed console.
class FakeConsoleLink {
 public:
  FakeConsoleLink(const FakeConsoleLink&) = delete;
  FakeConsoleLink& operator=(const FakeConsoleLink&) = delete;

  int Port() const noexcept { return port_; }
  /// Sends raw bytes to the connected peer (nothing when none is connected).
  void Send(std::string_view bytes);
  /// Drops the TCP connection (the console side closes); the console listens on.
  void CloseConnection();
  bool Connected();
  /// Connections accepted so far (a pseudo-terminal counts as one from the start).
  int Connections();
  /// Waits until the connection count reaches `count`.
  bool WaitForConnections(int count, std::chrono::milliseconds limit = test::kPatience);

 protected:
  /// Listens on a free loopback port.
  FakeConsoleLink();
  /// Talks through `ptyMaster` (not owned; it must outlive the console).
  explicit FakeConsoleLink(int ptyMaster);
  virtual ~FakeConsoleLink();

  void Start();
  void Stop();
  /// Bytes that came from the peer; called on the link's thread with `mutex_` held.
  virtual void BytesReceived(std::string_view bytes) = 0;
  /// A new TCP connection was taken; called with `mutex_` held.
  virtual void ConnectionOpened() {}
  /// Writes to the peer; the caller holds `mutex_`.
  void WriteAll(std::string_view bytes);
  /// Whether the link is the pseudo-terminal (a serial line) rather than TCP.
  bool Serial() const noexcept { return ptyFd_ >= 0; }

  std::mutex mutex_;
  std::condition_variable changed_;

 private:
  void Run();
  /// Accepts or reads what `ready` has under the lock; false while a terminal's slave side is
  /// closed (nothing to read until it opens again).
  bool Serve(int ready);

  int listenFd_ = -1;
  int port_ = 0;
  int ptyFd_ = -1;
  int wakeFd_ = -1;
  int peerFd_ = -1;  // the accepted connection or the pty master
  int connections_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kes::test
