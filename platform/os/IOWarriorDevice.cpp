/*
 * Finds I/O board interfaces and exchanges fixed-size reports with an opened one. A provider opens
 * and identifies the descriptor; it is needed only during listing and opening, and afterwards the
 * device works on the descriptor directly. Incoming reports travel from a reader thread to the
 * callback, while outgoing ones are written in the calling thread under a mutex. Closing stops and
 * joins the reader before it takes that mutex and closes the descriptors.
 */
#include "platform/os/IOWarriorDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os/DeviceNodes.h"

namespace kes::os {

namespace {

// The kernel's iowarrior driver ABI (include/uapi/linux/usb/iowarrior.h), which Debian's
// linux-libc-dev does not ship.
struct iowarrior_info {
  std::uint32_t vendor;
  std::uint32_t product;
  std::uint8_t serial[9];
  std::uint32_t revision;
  std::uint32_t speed;
  std::uint32_t power;
  std::uint32_t if_num;
  std::uint32_t report_size;
};
constexpr unsigned kCodeMercsMagic = 0xC0;
// _IOR puts the struct's size into the request number, so the fields must keep the driver's exact
// layout: 40 bytes, with three of padding after serial.
constexpr unsigned long kIowGetInfo = _IOR(kCodeMercsMagic, 3, struct iowarrior_info);

class KernelProvider final : public IOWarriorProvider {
 public:
  int Open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  bool Info(int fd, const std::string&, IOWarriorInfo& info) override {
    iowarrior_info raw{};
    if (ioctl(fd, kIowGetInfo, &raw) != 0) return false;
    info.vendor = raw.vendor;
    info.product = raw.product;
    // The nine bytes may come without a terminator, so the length is bounded.
    info.serial.assign(reinterpret_cast<const char*>(raw.serial),
                       strnlen(reinterpret_cast<const char*>(raw.serial), 9));
    info.revision = raw.revision;
    info.interface = raw.if_num;
    info.reportSize = raw.report_size;
    return true;
  }
};

std::string OpenError(const std::string& path, int error) {
  std::string text = "Cannot open " + path + ": " + std::strerror(error);
  if (error == EACCES || error == EPERM)
    text +=
        " (give the board a udev rule, e.g. SUBSYSTEM==\"usbmisc\", KERNEL==\"iowarrior*\", MODE=\"0660\", "
        "GROUP=\"plugdev\")";
  return text;
}
std::mutex gSystemMutex;
IOWarriorSystem gSystem;

}  // namespace

IOWarriorProvider& KernelIOWarrior() {
  static KernelProvider provider;
  return provider;
}

// Devices already open keep their descriptor and are not affected. No list is cached, so the next
// ListIOWarriors call that is given these values looks at the folder afresh.
void SetIOWarriorSystem(IOWarriorSystem system) {
  std::lock_guard lock(gSystemMutex);
  gSystem = std::move(system);
}

IOWarriorProvider& IOWarriorProviderNow() {
  std::lock_guard lock(gSystemMutex);
  return gSystem.provider ? *gSystem.provider : KernelIOWarrior();
}

std::string IOWarriorDir() {
  std::lock_guard lock(gSystemMutex);
  return gSystem.dir;
}

std::vector<IOWarriorEntry> ListIOWarriors(const std::string& dir, IOWarriorProvider& provider) {
  std::vector<IOWarriorEntry> out;
  for (const std::string& name : DeviceNodes(dir, "iowarrior")) {
    const std::string path = dir + "/" + name;
    const int fd = provider.Open(path);
    // An interface that cannot be opened is skipped silently; the reason in errno is reported only
    // by IOWarriorDevice::Open.
    if (fd < 0) continue;
    IOWarriorEntry entry{path, {}};
    const bool known = provider.Info(fd, path, entry.info);
    ::close(fd);
    if (known && entry.info.interface == 0) out.push_back(std::move(entry));
  }
  return out;
}

IOWarriorDevice::~IOWarriorDevice() {
  Close();
}

void IOWarriorDevice::Open(const std::string& path, IOWarriorProvider& provider, ReportHandler onReport,
                           ErrorHandler onError) {
  if (fd_ >= 0) throw IOWarriorError("Cannot open " + path + ": already open");
  const int fd = provider.Open(path);
  if (fd < 0) throw IOWarriorError(OpenError(path, errno));
  IOWarriorInfo info;
  // A size of 0 is refused because Write cuts and pads to it and would have nothing to send.
  if (!provider.Info(fd, path, info) || info.reportSize == 0) {
    ::close(fd);
    throw IOWarriorError("Cannot open " + path + ": not an IO-Warrior interface");
  }
  const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    const int error = errno;
    ::close(fd);
    throw IOWarriorError(OpenError(path, error));
  }
  fd_ = fd;
  stopFd_ = stopFd;
  path_ = path;
  info_ = std::move(info);
  thread_ = std::thread(
      [this, onReport = std::move(onReport), onError = std::move(onError)] { ReadLoop(onReport, onError); });
}

void IOWarriorDevice::Close() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  // Joined before the mutex is taken: a report callback may be inside Write, waiting for it, and
  // joining with the mutex held would then deadlock.
  if (thread_.joinable()) thread_.join();
  // Keeps the descriptor open until a Write in progress has finished; a later Write finds -1 and
  // throws.
  std::lock_guard lock(writeMutex_);
  ::close(fd_);
  ::close(stopFd_);
  fd_ = stopFd_ = -1;
}

void IOWarriorDevice::Write(std::string_view report) {
  std::lock_guard lock(writeMutex_);
  if (fd_ < 0) throw IOWarriorError("Cannot write to " + path_ + ": not open");
  // Data longer than a report is cut. With a report size of 4, the bytes 01 02 go out as 01 02 FF
  // FF.
  std::string bytes(report.substr(0, info_.reportSize));
  bytes.resize(info_.reportSize, '\xFF');
  for (;;) {
    // A socket (the tests' stand-in for the device) whose peer has gone must not raise SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A real device node is no socket, so send fails with ENOTSOCK and the plain write does the
    // work; the checks below then see the result and errno of that write.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, bytes.data(), bytes.size());
    if (n == static_cast<ssize_t>(bytes.size())) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Waits up to a second for room instead of spinning. The poll result is not needed, as the
      // next attempt shows whether the device takes the report.
      pollfd fd{fd_, POLLOUT, 0};
      ::poll(&fd, 1, 1000);
      continue;
    }
    // A partly written report also ends here; its rest is not sent, since it would be taken for
    // the start of another report.
    throw IOWarriorError("Cannot write to " + path_ + ": " + (n < 0 ? std::strerror(errno) : "short write"));
  }
}

void IOWarriorDevice::ReadLoop(ReportHandler onReport, ErrorHandler onError) {
  // At least 64 bytes, even for an interface with smaller reports. The callback gets its own
  // string with just the bytes of one read, so the buffer can be reused at once.
  std::string buffer(std::max<std::size_t>(info_.reportSize, 64), '\0');
  for (;;) {
    const std::size_t n = ReadDeviceOrStop(fd_, stopFd_, buffer.data(), buffer.size(), onError);
    if (n == 0) return;
    onReport(buffer.substr(0, n));
  }
}

}  // namespace kes::os
