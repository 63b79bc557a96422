#include "tests/support/FakeLawoConsole.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kes::test {

namespace {

constexpr std::uint8_t kSelectSource = 7;
constexpr std::uint8_t kSourceSelected = 8;

}  // namespace

FakeLawoConsole::FakeLawoConsole() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket() failed");
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 4) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    throw std::runtime_error("the fake console cannot listen");
  port_ = ntohs(addr.sin_port);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

FakeLawoConsole::FakeLawoConsole(int ptyMaster) : ptyFd_(ptyMaster) {
  peerFd_ = ptyMaster;
  connections_ = 1;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

FakeLawoConsole::~FakeLawoConsole() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  if (peerFd_ >= 0 && peerFd_ != ptyFd_) ::close(peerFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
  ::close(wakeFd_);
}

std::string FakeLawoConsole::MakeFrame(std::uint8_t command, std::string_view data) {
  std::string frame = {'\x02', static_cast<char>(data.size() + 1), static_cast<char>(command)};
  frame += data;
  unsigned sum = command;
  for (unsigned char c : data)
    sum += c;
  frame += static_cast<char>((256 - sum % 256) % 256);
  return frame;
}

void FakeLawoConsole::AssignFader(const std::string& paddedName, std::uint8_t fader) {
  std::lock_guard lock(mutex_);
  faders_[paddedName] = fader;
}

void FakeLawoConsole::WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t w = ::write(fd, bytes.data(), bytes.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(w));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FakeLawoConsole::Send(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (peerFd_ >= 0) WriteAll(peerFd_, bytes);
}

void FakeLawoConsole::SendFrame(std::uint8_t command, std::string_view data) {
  Send(MakeFrame(command, data));
}

void FakeLawoConsole::CloseConnection() {
  std::lock_guard lock(mutex_);
  if (peerFd_ < 0 || peerFd_ == ptyFd_) return;
  ::close(peerFd_);
  peerFd_ = -1;
  buffer_.clear();
  changed_.notify_all();
}

bool FakeLawoConsole::Connected() {
  std::lock_guard lock(mutex_);
  return peerFd_ >= 0;
}

int FakeLawoConsole::Connections() {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<FakeLawoConsole::Frame> FakeLawoConsole::Frames() {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<FakeLawoConsole::Frame> FakeLawoConsole::Frames(std::uint8_t command) {
  std::lock_guard lock(mutex_);
  std::vector<Frame> found;
  for (const auto& frame : frames_)
    if (frame.command == command) found.push_back(frame);
  return found;
}

std::string FakeLawoConsole::Acknowledgements() {
  std::lock_guard lock(mutex_);
  return acks_;
}

void FakeLawoConsole::Clear() {
  std::lock_guard lock(mutex_);
  frames_.clear();
  acks_.clear();
}

bool FakeLawoConsole::WaitForFrames(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
}

bool FakeLawoConsole::WaitForConnections(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return connections_ >= count; });
}

void FakeLawoConsole::Run() {
  for (;;) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      fds[1].fd = peerFd_ >= 0 ? peerFd_ : listenFd_;
    }
    if (::poll(fds, 2, 50) <= 0 || fds[0].revents != 0) continue;
    if (fds[1].revents == 0) continue;
    std::lock_guard lock(mutex_);
    if (fds[1].fd != (peerFd_ >= 0 ? peerFd_ : listenFd_)) continue;  // closed meanwhile
    if (peerFd_ < 0) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      peerFd_ = fd;
      ++connections_;
      buffer_.clear();
      changed_.notify_all();
      continue;
    }
    char bytes[4096];
    const ssize_t n = ::read(peerFd_, bytes, sizeof bytes);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (peerFd_ == ptyFd_) {  // the slave side is closed for now: wait for it to come back
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      ::close(peerFd_);
      peerFd_ = -1;
      changed_.notify_all();
      continue;
    }
    Received(std::string_view(bytes, static_cast<std::size_t>(n)));
  }
}

void FakeLawoConsole::Received(std::string_view bytes) {
  buffer_.append(bytes);
  for (;;) {
    while (!buffer_.empty() && buffer_.front() != '\x02') {
      if (buffer_.front() == '\x06' || buffer_.front() == '\x15') acks_ += buffer_.front();
      buffer_.erase(0, 1);
    }
    if (buffer_.size() < 2) return;
    const auto length = static_cast<unsigned char>(buffer_[1]);
    if (buffer_.size() < length + 3U) return;
    Frame frame;
    frame.command = static_cast<std::uint8_t>(buffer_[2]);
    frame.data = buffer_.substr(3, length > 0 ? length - 1U : 0U);
    unsigned sum = 0;
    for (std::size_t i = 2; i < length + 3U; ++i)
      sum += static_cast<unsigned char>(buffer_[i]);
    frame.good = length > 0 && sum % 256 == 0;
    buffer_.erase(0, length + 3U);
    WriteAll(peerFd_, std::string(1, frame.good ? '\x06' : '\x15'));
    if (frame.good && frame.command == kSelectSource && frame.data.size() == 8) {
      std::uint8_t fader;
      if (const auto found = faders_.find(frame.data); found != faders_.end())
        fader = found->second;
      else
        fader = frame.data.starts_with("FAIL") ? 0 : nextFader_++;
      WriteAll(peerFd_, MakeFrame(kSourceSelected, frame.data + static_cast<char>(fader)));
    }
    frames_.push_back(std::move(frame));
    changed_.notify_all();
  }
}

}  // namespace kes::test
