#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kes::os {

/// The error of an I/O board operation; the text names the device and the reason.
class IOWarriorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What the kernel's iowarrior driver reports of one interface (IOW_GETINFO).
struct IOWarriorInfo {
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
  std::string serial;
  std::uint32_t revision = 0;
  std::uint32_t interface = 0;
  /// Bytes of one report of this interface, without a report-ID byte.
  std::uint32_t reportSize = 0;
};

/// Opens an interface of a board and asks it for its facts (open and IOW_GETINFO on the real
/// device). Tests hand out one end of a socket pair with facts of their own. Any thread.
class IOWarriorProvider {
 public:
  virtual ~IOWarriorProvider() = default;
  /// A descriptor for reading and writing reports, or -1 with errno set.
  virtual int Open(const std::string& path) = 0;
  /// False when the descriptor is no iowarrior interface.
  virtual bool Info(int fd, const std::string& path, IOWarriorInfo& info) = 0;
};
/// The kernel driver's files and ioctl.
IOWarriorProvider& KernelIOWarrior();

/// Where the boards are found: the driver's device folder and the provider. Tests set their own.
struct IOWarriorSystem {
  std::string dir = "/dev/usb";
  IOWarriorProvider* provider = nullptr;  ///< null: KernelIOWarrior()
};
void SetIOWarriorSystem(IOWarriorSystem system);
IOWarriorProvider& IOWarriorProviderNow();
std::string IOWarriorDir();

/// One board interface found.
struct IOWarriorEntry {
  std::string path;
  IOWarriorInfo info;
};
/// The interfaces 0 of the boards among `dir`/iowarrior*, in natural order (the other
/// interfaces of a board are its special-mode pipes, which the pins do not use).
std::vector<IOWarriorEntry> ListIOWarriors(const std::string& dir, IOWarriorProvider& provider);

/// One open board interface with a reader thread (poll on the device and a stop eventfd) that
/// hands each report to a callback. A board that goes away (ENODEV, end of file) is told once
/// to the error callback and the reader ends. Open and Close from one thread, Write from any
/// (serialised inside); the callbacks run in the reader and must not call Close.
class IOWarriorDevice {
 public:
  using ReportHandler = std::function<void(std::string report)>;
  using ErrorHandler = std::function<void(const std::string& reason)>;

  IOWarriorDevice() = default;
  ~IOWarriorDevice();
  IOWarriorDevice(const IOWarriorDevice&) = delete;
  IOWarriorDevice& operator=(const IOWarriorDevice&) = delete;

  /// IOWarriorError "Cannot open <path>: <reason>" (a refused permission names a udev rule).
  void Open(const std::string& path, IOWarriorProvider& provider, ReportHandler onReport,
            ErrorHandler onError);
  void Close();
  const IOWarriorInfo& Info() const noexcept { return info_; }
  /// Writes one report of the interface's size (shorter data is padded with 0xFF, the released
  /// level); IOWarriorError when closed or on a write error.
  void Write(std::string_view report);

 private:
  void ReadLoop(ReportHandler onReport, ErrorHandler onError);

  int fd_ = -1;
  int stopFd_ = -1;
  std::string path_;
  IOWarriorInfo info_;
  std::mutex writeMutex_;
  std::thread thread_;
};

}  // namespace kes::os
