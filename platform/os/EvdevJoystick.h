#pragma once

#include <linux/input.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kes::os {

/// The error of opening a game controller; the text names the device and the reason.
class JoystickError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What the kernel reports of one event device.
struct EvdevInfo {
  std::string name;  ///< EVIOCGNAME
  std::string phys;  ///< EVIOCGPHYS: where it is plugged (the USB port)
  std::uint16_t bus = 0, vendor = 0, product = 0, version = 0;  ///< EVIOCGID
  /// The joystick and gamepad button codes it has (EVIOCGBIT of EV_KEY), ascending: button n
  /// (from 1) is the n-th of them.
  std::vector<std::uint16_t> buttons;
};

/// The questions the joystick layer asks an open event device (ioctls on the real one). Tests
/// answer them for a pipe or a FIFO, by path. Called from the opening thread and the reader.
class EvdevProvider {
 public:
  virtual ~EvdevProvider() = default;
  /// False when the device is no event device (or answers nothing).
  virtual bool Info(int fd, const std::string& path, EvdevInfo& info) = 0;
  /// The key codes held down now (EVIOCGKEY); false when the device does not answer.
  virtual bool PressedKeys(int fd, const std::string& path, std::vector<std::uint16_t>& codes) = 0;
};
/// The kernel's answers through the ioctls.
EvdevProvider& KernelEvdev();

/// A joystick or gamepad button: BTN_JOYSTICK (0x120) to BTN_THUMBR (0x13E), or a
/// BTN_TRIGGER_HAPPY code.
bool IsJoystickButton(unsigned code) noexcept;
/// The controller's identity in the braced GUID form: bus, vendor, product and version in the
/// first eight bytes, a 64-bit FNV-1a hash of the physical path in the last eight, so two equal
/// pads in two ports differ and a pad keeps its text in its port.
std::string JoystickGuid(const EvdevInfo& info);

/// One controller of the list.
struct JoystickEntry {
  std::string path;
  std::string guid;
  std::string name;
  std::size_t buttons = 0;
};
/// The controllers among `inputDir`/event*, in natural order: those that have a joystick or
/// gamepad button. Each is opened read-only and non-blocking for the questions; files that
/// cannot be opened are left out.
std::vector<JoystickEntry> ListJoysticks(const std::string& inputDir, EvdevProvider& provider);

/// Where the program's controllers come from. Tests set their own before remotes activate.
struct JoystickSystem {
  std::string inputDir = "/dev/input";
  EvdevProvider* provider = nullptr;  ///< null: KernelEvdev()
};
/// Replaces the system; the list is built again on its next use. Any thread.
void SetJoystickSystem(JoystickSystem system);
/// The provider of the current system.
EvdevProvider& JoystickProvider();
/// The list, built once from the current system (controllers attached later are listed after
/// the next start, or a new SetJoystickSystem). Any thread.
std::vector<JoystickEntry> ProcessJoysticks();

/// Button changes from a stream of input_event records. Key events go to a pending state that
/// each SYN_REPORT compares with the last one: downs and ups in ascending button order; a value
/// of 2 (auto-repeat) is still pressed. After SYN_DROPPED the events up to the next SYN_REPORT
/// are skipped, and that report asks for a resynchronisation. The reader thread only.
class JoystickState {
 public:
  struct Change {
    std::size_t button;  ///< from 0
    bool pressed;
    friend bool operator==(const Change&, const Change&) = default;
  };
  explicit JoystickState(std::vector<std::uint16_t> buttons);
  /// Takes one record; true when the caller must call Resync (the report after a drop).
  bool Feed(const input_event& event, std::vector<Change>& out);
  /// The pending state becomes the keys held now, then compared as at a report (at opening the
  /// last state is all released, so a held button reports its press).
  void Resync(const std::vector<std::uint16_t>& pressed, std::vector<Change>& out);

 private:
  void Compare(std::vector<Change>& out);
  std::vector<std::uint16_t> buttons_;
  std::vector<bool> pending_;
  std::vector<bool> current_;
  bool dropped_ = false;
};

/// One opened controller: read-only, non-blocking, not grabbed (other programs may read it too),
/// with a reader thread (poll on the device and a stop eventfd) that hands each button change
/// to a callback. A device that goes away (ENODEV, end of file) is told once to the error
/// callback and the reader ends. Open and Close from one thread; the callbacks run in the reader
/// and must not call Close.
class EvdevJoystick {
 public:
  using ButtonHandler = std::function<void(std::size_t button, bool pressed)>;
  using ErrorHandler = std::function<void(const std::string& reason)>;

  EvdevJoystick() = default;
  ~EvdevJoystick();
  EvdevJoystick(const EvdevJoystick&) = delete;
  EvdevJoystick& operator=(const EvdevJoystick&) = delete;

  /// JoystickError "Cannot open <path>: <reason>"; a refused permission names the "input" group
  /// and a udev rule.
  void Open(const std::string& path, EvdevProvider& provider, ButtonHandler onButton, ErrorHandler onError);
  void Close();
  const EvdevInfo& Info() const noexcept { return info_; }

 private:
  void ReadLoop(ButtonHandler onButton, ErrorHandler onError);

  int fd_ = -1;
  int stopFd_ = -1;
  std::string path_;
  EvdevProvider* provider_ = nullptr;
  EvdevInfo info_;
  std::thread thread_;
};

}  // namespace kes::os
