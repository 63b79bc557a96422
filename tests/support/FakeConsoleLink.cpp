/*
 * Runs a console's end of a byte link over a loopback TCP listener or a pseudo-terminal master. A
 * background thread polls the current peer, or the listener while there is none, then takes the
 * lock to accept or read and passes the bytes to the derived class. Senders and waiters share the
 * peer descriptor and connection count under that same lock. Stopping sets a flag, wakes the poll
 * through an eventfd and joins the thread.
 */
#include "tests/support/FakeConsoleLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace kes::test {

FakeConsoleLink::FakeConsoleLink() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket() failed");
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // The port in addr is still 0, so bind picks a free one and getsockname reads it back.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 4) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("the fake console cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FakeConsoleLink::FakeConsoleLink(int ptyMaster) : ptyFd_(ptyMaster) {
  // Peer and pty descriptors being equal is what marks a serial link elsewhere: such a peer is
  // written with write and never closed here.
  peerFd_ = ptyMaster;
  connections_ = 1;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FakeConsoleLink::~FakeConsoleLink() {
  Stop();
  if (peerFd_ >= 0 && peerFd_ != ptyFd_) ::close(peerFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
  ::close(wakeFd_);
}

void FakeConsoleLink::Start() {
  thread_ = std::thread([this] { Run(); });
}

void FakeConsoleLink::Stop() {
  if (!thread_.joinable()) return;
  {
    // The lock must be released before the join, because the thread takes it to see the flag.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
}

void FakeConsoleLink::WriteAll(std::string_view bytes) {
  while (peerFd_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE that would
    // end the process.
    const ssize_t n = peerFd_ == ptyFd_ ? ::write(peerFd_, bytes.data(), bytes.size())
                                        : ::send(peerFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FakeConsoleLink::Send(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  WriteAll(bytes);
}

void FakeConsoleLink::CloseConnection() {
  std::lock_guard lock(mutex_);
  if (peerFd_ < 0 || peerFd_ == ptyFd_) return;
  ::close(peerFd_);
  peerFd_ = -1;
  changed_.notify_all();
}

bool FakeConsoleLink::Connected() {
  std::lock_guard lock(mutex_);
  return peerFd_ >= 0;
}

int FakeConsoleLink::Connections() {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakeConsoleLink::WaitForConnections(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return connections_ >= count; });
}

void FakeConsoleLink::Run() {
  for (;;) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      // With a peer connected the listener is not polled, so a second client waits in the backlog
      // until the first is closed.
      fds[1].fd = peerFd_ >= 0 ? peerFd_ : listenFd_;
    }
    // CloseConnection does not signal the eventfd; the 50 ms limit makes the loop choose its
    // descriptor afresh.
    if (::poll(fds, 2, 50) <= 0 || fds[0].revents != 0 || fds[1].revents == 0) continue;
    // While the slave side of a terminal is closed, its master reads nothing and polls ready at
    // once: the pause before the next look is taken outside the lock, which Stop needs.
    if (!Serve(fds[1].fd)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool FakeConsoleLink::Serve(int ready) {
  std::lock_guard lock(mutex_);
  if (ready != (peerFd_ >= 0 ? peerFd_ : listenFd_)) return true;  // closed meanwhile
  if (peerFd_ < 0) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return true;
    peerFd_ = fd;
    ++connections_;
    ConnectionOpened();
    changed_.notify_all();
    return true;
  }
  char bytes[4096];
  const ssize_t n = ::read(peerFd_, bytes, sizeof bytes);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0 && peerFd_ == ptyFd_) return false;  // the slave side is closed for now
  if (n <= 0) {
    ::close(peerFd_);
    peerFd_ = -1;
    changed_.notify_all();
    return true;
  }
  // The lock is held here, so an override replies with WriteAll; Send would lock the same mutex
  // again and deadlock.
  BytesReceived(std::string_view(bytes, static_cast<std::size_t>(n)));
  changed_.notify_all();
  return true;
}

}  // namespace kes::test
