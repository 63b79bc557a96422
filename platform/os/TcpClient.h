#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kes::os {

/// The error of a TCP client operation; the text says what failed and why.
class TcpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TcpStatus { Connected, Disconnected };

/// One outgoing TCP connection over POSIX sockets: connect with a time-out, read whatever is
/// waiting, write whole byte strings. Not thread-safe except where noted: the owner guards it with
/// a lock of its own. The status callback runs in the thread whose call connects or loses the
/// link, inside that call. Never raises SIGPIPE (a lost peer is an error of the write).
class TcpClient {
 public:
  using StatusCallback = std::function<void(TcpStatus status, const std::string& text)>;

  TcpClient();
  /// Closes an open connection without calling the status callback.
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  void SetHost(std::string host) { host_ = std::move(host); }
  const std::string& Host() const noexcept { return host_; }
  void SetPort(int port) noexcept { port_ = port; }
  int Port() const noexcept { return port_; }
  void SetConnectTimeoutMs(int ms) noexcept { connectTimeoutMs_ = ms; }
  void SetStatusCallback(StatusCallback callback) { callback_ = std::move(callback); }

  /// Resolves Host and connects to Port within the time-out, with TCP_NODELAY set. Connecting
  /// while connected does nothing. Raises TcpError ("Host not found: ...", "Connection refused",
  /// "Connect timed out", "Connect interrupted").
  void Connect();
  /// Shuts the connection down and closes it; the callback hears Disconnected. Nothing when not
  /// connected.
  void Disconnect();
  /// The connected test: moves the bytes waiting on the socket into the input buffer; a peer that
  /// closed or failed ends the connection (the callback hears Disconnected) and answers false.
  bool Connected();
  /// True while a socket is open, without looking at it.
  bool IsOpen() const noexcept;
  /// The whole input buffer; the buffer is left empty.
  std::string TakeInput();
  /// Writes every byte (EINTR and a full send buffer are waited out, at most the connect
  /// time-out). Raises TcpError "Not connected" or the socket's error, which also ends the
  /// connection.
  void Write(std::string_view bytes);

  /// Waits at most `timeoutMs` until the socket has bytes or news (a closed peer); false at once
  /// when no socket is open or after Interrupt. Thread-safe: it may run while another thread uses
  /// the client under the owner's lock (it polls a duplicate of the socket, and Disconnect shuts
  /// the socket down, which wakes it).
  bool WaitReadable(int timeoutMs);
  /// Ends a running Connect or WaitReadable at once, and every later one, for good (the owner is
  /// going away). Thread-safe.
  void Interrupt() noexcept;

 private:
  void Close(bool notify, const std::string& text);
  /// Waits for `events` on `fd` and the interrupt event; the poll result for `fd` (0 on time-out).
  short PollWithInterrupt(int fd, short events, int timeoutMs);

  std::string host_;
  int port_ = 0;
  int connectTimeoutMs_ = 10000;
  StatusCallback callback_;
  std::string input_;
  /// Guards fd_ for WaitReadable; a leaf.
  mutable std::mutex fdMutex_;
  int fd_ = -1;
  int interruptFd_ = -1;  // an eventfd, readable once interrupted
  std::atomic<bool> interrupted_{false};
};

}  // namespace kes::os
