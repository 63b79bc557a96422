#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kes::os {

/// The error of a serial device operation; the text names the device and the reason.
class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SerialStopBits { One, OneAndHalf, Two };

/// The line settings of a serial port as the configuration gives them.
struct SerialSettings {
  /// Bits per second; any positive rate (termios2 BOTHER), not only the standard ones.
  int baudRate = 9600;
  /// Data bits; below 8 gives 7, above 8 gives 8.
  int byteSize = 8;
  /// 'E' even, 'O' odd, 'M' parity bit always 1, 'S' always 0; anything else none.
  char parity = 'N';
  /// 1.5 has no termios form and gives two stop bits.
  SerialStopBits stopBits = SerialStopBits::One;
  /// How many bytes one read takes at most (at least 64).
  int rxBuffer = 1024;
};

/// The termios2 words of a raw line with the given settings (what TCSETS2 receives).
struct SerialLineMode {
  unsigned cflag = 0;
  unsigned iflag = 0;
  unsigned oflag = 0;
  unsigned lflag = 0;
  unsigned ispeed = 0;
  unsigned ospeed = 0;
};

/// The raw line mode of `settings`: no echo, no line editing, no character translation, no flow
/// control, receiver on, modem lines ignored. A pure function, so the mapping is seen without a
/// device (a pseudo-terminal forces eight data bits and no parity).
SerialLineMode MakeLineMode(const SerialSettings& settings) noexcept;

/// Where ListSerialPorts looks: the tty class of sysfs and the device folder. Tests pass a tree
/// of their own.
struct SerialPortRoots {
  std::string sysClassTty = "/sys/class/tty";
  std::string dev = "/dev";
};

/// The serial ports present: every tty of the class folder that has a device behind it and a
/// node in the device folder (a ttyS* port only when its UART type is known: sysfs "type", else
/// TIOCGSERIAL), in natural order, then the links of <dev>/serial/by-id, sorted.
std::vector<std::string> ListSerialPorts(const SerialPortRoots& roots = {});

/// One open serial device: opened exclusively (flock, which binds root too, and TIOCEXCL), in raw
/// mode, with a reader thread that hands every chunk of received bytes to a callback. Open, Close,
/// Apply and SetDTR come from one thread at a time; Write may come from one other thread at the
/// same time, and Close wakes a write that waits on a blocked line. The callbacks run in the
/// reader thread and must not call Close (they may post to whoever does).
class SerialDevice {
 public:
  /// Bytes as they arrived, never empty.
  using DataHandler = std::function<void(std::string bytes)>;
  /// The line failed (hang-up, I/O error); the reader has ended and delivers nothing more.
  using ErrorHandler = std::function<void(const std::string& reason)>;
  enum class WriteResult { Written, NotOpen, Failed };

  SerialDevice() = default;
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  /// SerialError "Cannot open serial port <path>: <reason>" ("in use" when another holder has
  /// it, else the system's text); the device stays closed then. Raises also when already open.
  void Open(const std::string& path, const SerialSettings& settings, DataHandler onData,
            ErrorHandler onError);
  /// Stops the reader, wakes a waiting write and closes the device; nothing when closed.
  void Close();
  bool IsOpen() const noexcept { return open_.load(std::memory_order_acquire); }

  /// Applies new line settings to the open device; SerialError when it refuses them.
  void Apply(const SerialSettings& settings);
  /// The line mode the device reports now (for diagnosis); SerialError when closed.
  SerialLineMode CurrentLineMode();
  /// Raises or clears DTR; a device without modem lines (a pseudo-terminal) ignores it.
  void SetDTR(bool value);
  /// Writes every byte, waiting while the line is blocked until it takes more or Close comes.
  /// NotOpen when closed (or closed while waiting); Failed with `error` set on a write error.
  WriteResult Write(std::string_view bytes, std::string& error);

 private:
  void ReadLoop(int fd, int stopFd, int chunk);
  void Release() noexcept;

  // Held by Write for the whole write; Open and Close change fd_ only under it. The owner's
  // thread, the only one that changes fd_ and stopFd_, reads them without it.
  std::mutex mutex_;
  int fd_ = -1;
  int stopFd_ = -1;
  std::atomic<bool> open_{false};
  std::atomic<bool> stopping_{false};
  DataHandler onData_;
  ErrorHandler onError_;
  std::thread reader_;
};

}  // namespace kes::os
