/*
 * Runs one outgoing TCP connection on a non-blocking socket and does its waiting in poll, so that
 * a deadline or an interrupt can end it. Connect stores the socket in fd_, Connected drains
 * arrived bytes into input_ for TakeInput, and Write sends; a link found dead by either of them
 * goes through Close, which reports it. fdMutex_ covers only the reading or replacing of fd_, so
 * the socket calls that follow rely on the owner's lock, except in WaitReadable, which works on a
 * duplicate.
 */
#include "platform/os/TcpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace kes::os {

namespace {

// This is the GNU strerror_r: it returns the text and may leave buffer untouched, so only the
// returned pointer counts.
std::string ErrnoText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

/// Closes a descriptor with the scope.
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int Release() noexcept {
    const int result = fd;
    fd = -1;
    return result;
  }
};

}  // namespace

TcpClient::TcpClient() {
  // Nothing reads this event back, so after Interrupt has written to it, it stays readable and
  // ends each later poll at once.
  interruptFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (interruptFd_ < 0) throw TcpError("Cannot create an event: " + ErrnoText(errno));
}

TcpClient::~TcpClient() {
  Close(false, {});
  ::close(interruptFd_);
}

bool TcpClient::IsOpen() const noexcept {
  std::lock_guard lock(fdMutex_);
  return fd_ >= 0;
}

short TcpClient::PollWithInterrupt(int fd, short events, int timeoutMs) {
  pollfd fds[2] = {{fd, events, 0}, {interruptFd_, POLLIN, 0}};
  // The end is fixed once, so a restart after EINTR waits only for the rest: of 1000 ms with a
  // signal after 300, about 700 remain. A deadline already past still polls once with 0 and can
  // find a ready socket.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (interrupted_.load(std::memory_order_acquire)) return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    const int n = ::poll(fds, 2, left > 0 ? static_cast<int>(left) : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw TcpError("poll failed: " + ErrnoText(errno));
    // An interrupt wins over a socket that is ready in the same poll. It gives 0 just as a
    // time-out does, so Connect reads interrupted_ to tell them apart.
    if (fds[1].revents != 0 || n == 0) return 0;
    return fds[0].revents;
  }
}

void TcpClient::Connect() {
  if (IsOpen()) return;
  if (interrupted_.load(std::memory_order_acquire)) throw TcpError("Connect interrupted");
  if (host_.empty()) throw TcpError("Host not found: no host name given");
  addrinfo hints{};
  // ai_family stays 0: IPv4 and IPv6 addresses alike.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port_);
  const int rc = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) throw TcpError("Host not found: " + host_ + ": " + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  std::string lastError = "Connection failed";
  // All addresses share this deadline: if the first is refused after 3000 of 10000 ms, the second
  // has about 7000 left.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs_);
  for (addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    // The guard closes the socket on each continue or throw below, until Release hands it to fd_.
    FdGuard sock{::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol)};
    if (sock.fd < 0) {
      lastError = "Cannot create a socket: " + ErrnoText(errno);
      continue;
    }
    if (::connect(sock.fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        lastError = ErrnoText(errno);
        continue;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
              .count();
      const short revents = PollWithInterrupt(sock.fd, POLLOUT, left > 0 ? static_cast<int>(left) : 0);
      if (interrupted_.load(std::memory_order_acquire)) throw TcpError("Connect interrupted");
      if (revents == 0)
        throw TcpError("Connect timed out after " + std::to_string(connectTimeoutMs_) + " ms");
      // A refused connection ends the poll too, so the outcome has to be read from SO_ERROR, where
      // 0 means connected.
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error != 0) {
        lastError = ErrnoText(error);
        continue;
      }
    }
    const int one = 1;
    ::setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard lock(fdMutex_);
      fd_ = sock.Release();
    }
    // Bytes left from an earlier connection must not pass for input of this one.
    input_.clear();
    if (callback_) callback_(TcpStatus::Connected, "Connected to " + host_ + ":" + service);
    return;
  }
  throw TcpError(lastError);
}

// Taking fd_ and setting it to -1 is one locked step, so a second Close finds nothing and the
// callback hears of each loss at most once. The callback runs after the lock is released, so it
// can call IsOpen without a deadlock.
void TcpClient::Close(bool notify, const std::string& text) {
  int fd;
  {
    std::lock_guard lock(fdMutex_);
    fd = fd_;
    fd_ = -1;
  }
  if (fd < 0) return;
  // Shutting down wakes a WaitReadable that polls a duplicate of this socket.
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  if (notify && callback_) callback_(TcpStatus::Disconnected, text);
}

void TcpClient::Disconnect() {
  Close(true, "Disconnected from " + host_ + ":" + std::to_string(port_));
}

bool TcpClient::Connected() {
  int fd;
  {
    std::lock_guard lock(fdMutex_);
    fd = fd_;
  }
  if (fd < 0) return false;
  char buffer[4096];
  // Reads until EAGAIN or the end of the stream. Bytes that came before the peer closed stay in
  // input_, where TakeInput still finds them after the false answer.
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      input_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      Close(true, "Connection closed by " + host_ + ":" + std::to_string(port_));
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    Close(true, "Connection to " + host_ + ":" + std::to_string(port_) + " lost: " + ErrnoText(errno));
    return false;
  }
}

std::string TcpClient::TakeInput() {
  std::string result;
  result.swap(input_);
  return result;
}

void TcpClient::Write(std::string_view bytes) {
  int fd;
  {
    std::lock_guard lock(fdMutex_);
    fd = fd_;
  }
  if (fd < 0) throw TcpError("Not connected");
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // Any event, even an error, leads back to send, which then reports the errno.
      if (PollWithInterrupt(fd, POLLOUT, connectTimeoutMs_) != 0) continue;
      const std::string text = "Write to " + host_ + ":" + std::to_string(port_) + " timed out";
      // Some bytes may already be out, so the stream cannot be taken up again and the connection
      // ends.
      Close(true, text);
      throw TcpError(text);
    }
    const std::string text =
        "Connection to " + host_ + ":" + std::to_string(port_) + " lost: " + ErrnoText(errno);
    Close(true, text);
    throw TcpError(text);
  }
}

bool TcpClient::WaitReadable(int timeoutMs) {
  FdGuard copy;
  {
    std::lock_guard lock(fdMutex_);
    if (fd_ < 0) return false;
    // The duplicate stays valid while poll runs, even if another thread closes fd_ and the system
    // gives its number to another file.
    copy.fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  }
  if (copy.fd < 0) return false;
  return PollWithInterrupt(copy.fd, POLLIN | POLLRDHUP, timeoutMs) != 0;
}

void TcpClient::Interrupt() noexcept {
  // The flag is set before the event is written, so a waiter woken by the event already finds it
  // set.
  interrupted_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(interruptFd_, &one, sizeof one);
}

}  // namespace kes::os
