/*
 * Lists serial ports and runs one opened terminal in raw mode. Open claims the device, sets its
 * line and starts a thread in ReadLoop, which waits on the device and on an eventfd together.
 * Close signals that eventfd, joins the reader and lets Release close the descriptors; this order
 * keeps a descriptor from closing under a loop that still uses it. Write runs in its caller's
 * thread and holds mutex_ throughout, so Release waits until it has left.
 */
#include "platform/os/SerialDevice.h"

// termios2 and BOTHER come from the kernel's header, which cannot be mixed with <termios.h>.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/os/CrashReporter.h"
#include "platform/os/DeviceNodes.h"

namespace kes::os {

namespace {

// Tested after each append, so a piece can pass it by less than one read: with 1000-byte reads it
// goes out at 66000 bytes.
constexpr std::size_t kMaxChunk = 64 * 1024;

std::string SystemText(int error) {
  return std::system_category().message(error);
}

SerialError OpenError(const std::string& path, const std::string& reason) {
  return SerialError("Cannot open serial port " + path + ": " + reason);
}

void CloseQuietly(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

void SetLine(int fd, const SerialSettings& settings) {
  // Starts from the present settings, so the control characters not set below stay as they are.
  termios2 tio{};
  if (::ioctl(fd, TCGETS2, &tio) != 0) throw SerialError(SystemText(errno));
  const SerialLineMode mode = MakeLineMode(settings);
  tio.c_cflag = mode.cflag;
  tio.c_iflag = mode.iflag;
  tio.c_oflag = mode.oflag;
  tio.c_lflag = mode.lflag;
  tio.c_ispeed = mode.ispeed;
  tio.c_ospeed = mode.ospeed;
  // Reads never wait: the reader polls first and takes what is there.
  tio.c_cc[VMIN] = 1;
  // With VMIN at 1 an empty non-blocking line answers EAGAIN; with 0, read could return 0, which
  // ReadLoop takes for a hang-up.
  tio.c_cc[VTIME] = 0;
  if (::ioctl(fd, TCSETS2, &tio) != 0) throw SerialError(SystemText(errno));
}

/// The UART type of a ttyS port: sysfs "type", else TIOCGSERIAL on the node; 0 (PORT_UNKNOWN)
/// when neither answers.
int UartType(const std::filesystem::path& classEntry, const std::string& node) {
  std::ifstream typeFile(classEntry / "type");
  int type = 0;
  // A type of 0 read here is final; the ioctl is asked when the entry is missing or unreadable.
  if (typeFile >> type) return type;
  const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  serial_struct info{};
  const int rc = ::ioctl(fd, TIOCGSERIAL, &info);
  ::close(fd);
  return rc == 0 ? info.type : 0;
}

}  // namespace

SerialLineMode MakeLineMode(const SerialSettings& settings) noexcept {
  SerialLineMode mode;
  // BOTHER makes the kernel take the rate from ispeed and ospeed as plain numbers, so 250000 needs
  // no speed constant.
  mode.cflag = BOTHER | CREAD | CLOCAL | (settings.byteSize < 8 ? CS7 : CS8);
  switch (settings.parity) {
    case 'E':
      mode.cflag |= PARENB;
      break;
    case 'O':
      mode.cflag |= PARENB | PARODD;
      break;
    case 'M':  // the parity bit is the PARODD value when CMSPAR is set
      mode.cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':
      mode.cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (settings.stopBits != SerialStopBits::One) mode.cflag |= CSTOPB;
  // A zero or negative rate falls back to 9600.
  const unsigned speed = settings.baudRate > 0 ? static_cast<unsigned>(settings.baudRate) : 9600U;
  mode.ispeed = speed;
  mode.ospeed = speed;
  return mode;
}

std::vector<std::string> ListSerialPorts(const SerialPortRoots& roots) {
  namespace fs = std::filesystem;
  std::vector<std::string> nodes, links;
  std::error_code ec;
  // The checks in the body write to ec as well; the increment sets it anew before the condition
  // reads it.
  for (fs::directory_iterator it(roots.sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Virtual terminals and pseudo-terminals have no device behind them.
    if (fs::symlink_status(it->path() / "device", ec).type() == fs::file_type::not_found) continue;
    const std::string node = (fs::path(roots.dev) / name).string();
    if (!fs::exists(node, ec)) continue;
    // The kernel can create ttyS nodes for ports with no hardware behind them; those report type
    // 0.
    if (name.starts_with("ttyS") && UartType(it->path(), node) == 0) continue;
    nodes.push_back(node);
  }
  ec.clear();
  for (fs::directory_iterator it(fs::path(roots.dev) / "serial" / "by-id", ec), end; !ec && it != end;
       it.increment(ec))
    links.push_back(it->path().string());
  std::sort(nodes.begin(), nodes.end(), NaturalLess);
  std::sort(links.begin(), links.end());
  // An adapter can appear twice, once as its node and once as its by-id link.
  nodes.insert(nodes.end(), links.begin(), links.end());
  return nodes;
}

SerialDevice::~SerialDevice() {
  // A std::thread destroyed while joinable ends the program, so the reader must be joined first.
  Close();
}

void SerialDevice::Open(const std::string& path, const SerialSettings& settings, DataHandler onData,
                        ErrorHandler onError) {
  // A device whose reader ended on an error still counts as open until Close.
  if (IsOpen()) throw OpenError(path, "already open");
  // O_NONBLOCK keeps the opening from waiting for a carrier and gives both loops the EAGAIN they
  // rely on; O_NOCTTY keeps the port from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw OpenError(path, error == EBUSY ? "in use" : SystemText(error));
  }
  // Closes the descriptor on each throw below, until its fd is set to -1.
  struct Guard {
    int fd;
    ~Guard() { CloseQuietly(fd); }
  } guard{fd};
  if (!::isatty(fd)) throw OpenError(path, "not a serial device");
  // flock binds every process, root too; TIOCEXCL keeps other programs' plain opens out.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    throw OpenError(path, errno == EWOULDBLOCK ? "in use" : SystemText(errno));
  if (::ioctl(fd, TIOCEXCL) != 0) throw OpenError(path, SystemText(errno));
  try {
    SetLine(fd, settings);
  } catch (const SerialError& e) {
    throw OpenError(path, e.what());
  }
  const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) throw OpenError(path, SystemText(errno));
  // From here the descriptor belongs to fd_, and Release closes it.
  guard.fd = -1;
  {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    stopFd_ = stopFd;
    onData_ = std::move(onData);
    onError_ = std::move(onError);
    // An earlier Close left this true, and Write would go on answering NotOpen.
    stopping_.store(false, std::memory_order_release);
    open_.store(true, std::memory_order_release);
  }
  // The minimum also matters for a setting of 0: a zero-length read returns 0 and would pass for a
  // hang-up.
  const int chunk = std::max(settings.rxBuffer, 64);
  try {
    // The handlers are set before the thread starts and cleared after it is joined, so the reader
    // uses them without the lock.
    reader_ = std::thread([this, fd, stopFd, chunk, path] {
      ::pthread_setname_np(::pthread_self(), "SerialReader");
      const int tid = static_cast<int>(::gettid());
      NoteThreadName(tid, "SerialDevice reader " + path);
      ReadLoop(fd, stopFd, chunk);
      ForgetThreadName(tid);
    });
  } catch (const std::system_error& e) {
    // No thread started, so there is nothing to join.
    Release();
    throw OpenError(path, e.what());
  }
}

void SerialDevice::Close() {
  if (!IsOpen()) return;
  // Set before the wake-up, so a Write that starts from now on is refused at its first check.
  stopping_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  // Wakes the reader and a write waiting on a blocked line; neither can miss it, the counter
  // stays set.
  [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
  if (reader_.joinable()) reader_.join();
  Release();
}

void SerialDevice::Release() noexcept {
  std::lock_guard lock(mutex_);  // a running write has seen the stop and left
  // Exclusive mode belongs to the terminal, not to this descriptor, so it is lifted before the
  // close.
  if (fd_ >= 0) {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
  CloseQuietly(stopFd_);
  fd_ = -1;
  stopFd_ = -1;
  onData_ = nullptr;
  onError_ = nullptr;
  open_.store(false, std::memory_order_release);
}

void SerialDevice::Apply(const SerialSettings& settings) {
  if (!IsOpen()) return;
  // Takes no lock, so a write waiting on a blocked line does not hold it up.
  SetLine(fd_, settings);
}

SerialLineMode SerialDevice::CurrentLineMode() {
  if (!IsOpen()) throw SerialError("Port not open");
  termios2 tio{};
  if (::ioctl(fd_, TCGETS2, &tio) != 0) throw SerialError(SystemText(errno));
  // What the driver reports can differ from what MakeLineMode asked for.
  return {tio.c_cflag, tio.c_iflag, tio.c_oflag, tio.c_lflag, tio.c_ispeed, tio.c_ospeed};
}

void SerialDevice::SetDTR(bool value) {
  if (!IsOpen()) return;
  int bits = TIOCM_DTR;
  // TIOCMBIS and TIOCMBIC change just the given bit, so RTS keeps its state.
  if (::ioctl(fd_, value ? TIOCMBIS : TIOCMBIC, &bits) != 0 && errno != ENOTTY && errno != EINVAL)
    throw SerialError(SystemText(errno));
}

SerialDevice::WriteResult SerialDevice::Write(std::string_view bytes, std::string& error) {
  // Held while waiting too, so messages from two writers do not mix.
  std::lock_guard lock(mutex_);
  if (!open_.load(std::memory_order_acquire) || stopping_.load(std::memory_order_acquire))
    return WriteResult::NotOpen;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      // The line may take part of the data: of 1000 bytes with 300 taken, the next round offers
      // 700.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      error = SystemText(errno);
      return WriteResult::Failed;
    }
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    // Waits without a time limit. After an interruption both revents are still 0, and the write is
    // tried again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      error = SystemText(errno);
      return WriteResult::Failed;
    }
    // Some of the bytes may have gone out already.
    if (fds[1].revents != 0) return WriteResult::NotOpen;
  }
  return WriteResult::Written;
}

void SerialDevice::ReadLoop(int fd, int stopFd, int chunk) {
  std::string buffer(static_cast<std::size_t>(chunk), '\0');
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    fds[0].revents = fds[1].revents = 0;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      if (onError_) onError_(SystemText(errno));
      return;
    }
    // Tested before reading, so bytes still waiting at Close are dropped.
    if (fds[1].revents != 0) return;
    std::string received;
    std::string failure;
    // Gathers what has arrived until the line is empty, so one burst usually makes one callback.
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        received.append(buffer.data(), static_cast<std::size_t>(n));
        // A line that never pauses is handed on in pieces, not gathered without end.
        if (received.size() >= kMaxChunk) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // End of file on a terminal is a hang-up: the other side (a USB adapter, a pty's master)
      // has gone.
      failure = n == 0 ? "Line hung up" : SystemText(errno);
      break;
    }
    // Here read found nothing wrong but poll reports a dead line; going on would spin, as poll
    // would return at once each time.
    if (failure.empty() && received.empty() && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      failure = "Line hung up";
    // Bytes received before a failure are delivered before it is reported.
    if (!received.empty() && onData_) onData_(std::move(received));
    if (!failure.empty()) {
      if (onError_) onError_(failure);
      // The descriptors stay open until the owner calls Close.
      return;
    }
  }
}

}  // namespace kes::os
