/*
 * Finds game controllers among the event devices and turns the record stream of an opened one into
 * button presses and releases. A provider answers the questions about a descriptor, by ioctl
 * unless another one is set; the chosen system and the list built from it are shared under one
 * mutex. Opening checks the device, then starts a reader thread that feeds each record to a state
 * object and passes the resulting changes to the callback. Closing signals the stop event, joins
 * the thread and only then closes the descriptors.
 */
#include "platform/os/EvdevJoystick.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/os/DeviceNodes.h"

namespace kes::os {

namespace {

constexpr unsigned kFirstJoystickButton = 0x120;  // BTN_JOYSTICK
constexpr unsigned kLastGamepadButton = 0x13E;    // BTN_THUMBR
constexpr unsigned kFirstHappyButton = 0x2C0;     // BTN_TRIGGER_HAPPY
constexpr unsigned kLastHappyButton = 0x2E7;      // BTN_TRIGGER_HAPPY40

// Bit n of a kernel key mask sits in byte n / 8 at position n % 8: 0x120 (288) is bit 0 of byte
// 36. Codes past the mask count as not set.
bool TestBit(const std::vector<unsigned char>& bits, unsigned code) {
  return code / 8 < bits.size() && (bits[code / 8] >> (code % 8)) & 1;
}

class KernelProvider final : public EvdevProvider {
 public:
  bool Info(int fd, const std::string&, EvdevInfo& info) override {
    char text[256] = {};
    // One byte less than the zeroed array is asked for, so the text stays terminated even when the
    // name fills it.
    if (ioctl(fd, EVIOCGNAME(sizeof text - 1), text) < 0) return false;
    info.name = text;
    std::memset(text, 0, sizeof text);
    info.phys = ioctl(fd, EVIOCGPHYS(sizeof text - 1), text) >= 0 ? text : "";
    input_id id{};
    if (ioctl(fd, EVIOCGID, &id) == 0) {
      info.bus = id.bustype;
      info.vendor = id.vendor;
      info.product = id.product;
      info.version = id.version;
    }
    std::vector<unsigned char> keys(KEY_MAX / 8 + 1, 0);
    info.buttons.clear();
    // A device without a key mask is still an event device: it answers true with no buttons, and
    // ListJoysticks then leaves it out.
    if (ioctl(fd, EVIOCGBIT(EV_KEY, static_cast<unsigned>(keys.size())), keys.data()) < 0) return true;
    for (unsigned code = 0; code <= KEY_MAX; ++code)
      if (IsJoystickButton(code) && TestBit(keys, code))
        info.buttons.push_back(static_cast<std::uint16_t>(code));
    return true;
  }
  bool PressedKeys(int fd, const std::string&, std::vector<std::uint16_t>& codes) override {
    std::vector<unsigned char> keys(KEY_MAX / 8 + 1, 0);
    if (ioctl(fd, EVIOCGKEY(static_cast<unsigned>(keys.size())), keys.data()) < 0) return false;
    codes.clear();
    for (unsigned code = 0; code <= KEY_MAX; ++code)
      if (TestBit(keys, code)) codes.push_back(static_cast<std::uint16_t>(code));
    return true;
  }
};

std::string OpenError(const std::string& path, int error) {
  std::string text = "Cannot open " + path + ": " + std::strerror(error);
  if (error == EACCES || error == EPERM)
    text += " (add the user to the \"input\" group, or give the device a udev rule)";
  return text;
}

std::mutex gSystemMutex;
JoystickSystem gSystem;
bool gListed = false;
std::vector<JoystickEntry> gList;

}  // namespace

EvdevProvider& KernelEvdev() {
  static KernelProvider provider;
  return provider;
}

bool IsJoystickButton(unsigned code) noexcept {
  return (code >= kFirstJoystickButton && code <= kLastGamepadButton) ||
         (code >= kFirstHappyButton && code <= kLastHappyButton);
}

// The hash is split 16, 16 and 32 bits over the last fields. An empty phys leaves the start value,
// so the text ends in "-CBF2-9CE484222325}", and equal pads without a path share one GUID. The
// text takes 38 characters and the terminator, which fits the array.
std::string JoystickGuid(const EvdevInfo& info) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : info.phys) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "{%04X%04X-%04X-%04X-%04X-%04X%08X}", unsigned{info.bus},
                unsigned{info.vendor}, unsigned{info.product}, unsigned{info.version},
                static_cast<unsigned>(hash >> 48), static_cast<unsigned>((hash >> 32) & 0xFFFF),
                static_cast<unsigned>(hash & 0xFFFFFFFFu));
  return text;
}

std::vector<JoystickEntry> ListJoysticks(const std::string& inputDir, EvdevProvider& provider) {
  std::vector<JoystickEntry> out;
  for (const std::string& name : DeviceNodes(inputDir, "event")) {
    const std::string path = inputDir + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    EvdevInfo info;
    const bool known = provider.Info(fd, path, info);
    ::close(fd);
    if (!known || info.buttons.empty()) continue;
    out.push_back({path, JoystickGuid(info), info.name, info.buttons.size()});
  }
  return out;
}

void SetJoystickSystem(JoystickSystem system) {
  std::lock_guard lock(gSystemMutex);
  gSystem = std::move(system);
  gListed = false;
  gList.clear();
}

// The reference is used after the lock is released, so a provider that was set must outlive the
// devices opened with it.
EvdevProvider& JoystickProvider() {
  std::lock_guard lock(gSystemMutex);
  return gSystem.provider ? *gSystem.provider : KernelEvdev();
}

std::vector<JoystickEntry> ProcessJoysticks() {
  // Held during the whole scan, so callers that arrive together wait for one list instead of
  // building several. Callers get a copy, which a later SetJoystickSystem cannot change.
  std::lock_guard lock(gSystemMutex);
  if (!gListed) {
    // The provider is picked here again because JoystickProvider() would lock the same
    // non-recursive mutex a second time.
    gList = ListJoysticks(gSystem.inputDir, gSystem.provider ? *gSystem.provider : KernelEvdev());
    gListed = true;
  }
  return gList;
}

JoystickState::JoystickState(std::vector<std::uint16_t> buttons)
    : buttons_(std::move(buttons)), pending_(buttons_.size(), false), current_(buttons_.size(), false) {
  // Feed finds a code by binary search, and its index is the button number reported, so the order
  // must be ascending.
  std::sort(buttons_.begin(), buttons_.end());
}

// Key events only change pending_; nothing reaches `out` before a SYN_REPORT. A button pressed and
// released within one report therefore gives no change.
bool JoystickState::Feed(const input_event& event, std::vector<Change>& out) {
  if (event.type == EV_SYN && event.code == SYN_DROPPED) {
    dropped_ = true;
    return false;
  }
  if (event.type == EV_SYN && event.code == SYN_REPORT) {
    // The events skipped since the drop are missing from pending_, so comparing now would report a
    // wrong state; the caller has to fetch the real one first.
    if (dropped_) {
      dropped_ = false;
      return true;
    }
    Compare(out);
    return false;
  }
  if (dropped_ || event.type != EV_KEY) return false;
  const auto it = std::lower_bound(buttons_.begin(), buttons_.end(), event.code);
  if (it == buttons_.end() || *it != event.code) return false;
  pending_[static_cast<std::size_t>(it - buttons_.begin())] = event.value != 0;
  return false;
}

// `pressed` may hold any key codes; those that are not among the buttons are ignored. Only
// differences from the last reported state come out, so a button held through a drop is not
// pressed twice.
void JoystickState::Resync(const std::vector<std::uint16_t>& pressed, std::vector<Change>& out) {
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    pending_[i] = std::find(pressed.begin(), pressed.end(), buttons_[i]) != pressed.end();
  Compare(out);
}

void JoystickState::Compare(std::vector<Change>& out) {
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    if (pending_[i] != current_[i]) {
      current_[i] = pending_[i];
      out.push_back({i, pending_[i]});
    }
}

EvdevJoystick::~EvdevJoystick() {
  Close();
}

void EvdevJoystick::Open(const std::string& path, EvdevProvider& provider, ButtonHandler onButton,
                         ErrorHandler onError) {
  // The descriptor stays set after the reader has ended on a lost device, so Close is needed
  // before the next Open.
  if (fd_ >= 0) throw JoystickError("Cannot open " + path + ": already open");
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw JoystickError(OpenError(path, errno));
  EvdevInfo info;
  if (!provider.Info(fd, path, info)) {
    ::close(fd);
    throw JoystickError("Cannot open " + path + ": not an input event device");
  }
  const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw JoystickError(OpenError(path, error));
  }
  // Members are set only once nothing but the thread start can fail, so a refused device leaves
  // the object closed. The thread comes last because ReadLoop uses these members without a lock.
  fd_ = fd;
  stopFd_ = stopFd;
  path_ = path;
  provider_ = &provider;
  info_ = std::move(info);
  thread_ = std::thread(
      [this, onButton = std::move(onButton), onError = std::move(onError)] { ReadLoop(onButton, onError); });
}

void EvdevJoystick::Close() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // Nobody reads the eventfd, so it stays signalled: the reader sees the stop at its next poll
  // even if it is busy in a callback now.
  [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  // Joined before the descriptors are closed, or the reader could poll a number that has been
  // reused for another file.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(stopFd_);
  fd_ = stopFd_ = -1;
}

void EvdevJoystick::ReadLoop(ButtonHandler onButton, ErrorHandler onError) {
  JoystickState state(info_.buttons);
  std::vector<JoystickState::Change> changes;
  const auto deliver = [&] {
    for (const auto& change : changes)
      onButton(change.button, change.pressed);
    changes.clear();
  };
  const auto resync = [&] {
    std::vector<std::uint16_t> pressed;
    // Without an answer the state stays as it was and no change is reported.
    if (provider_->PressedKeys(fd_, path_, pressed)) state.Resync(pressed, changes);
    deliver();
  };
  // A button held at opening reports its press, as a press would.
  resync();
  input_event events[64];
  std::size_t held = 0;  // bytes of a record begun in the last read (a pipe may split one)
  for (;;) {
    auto* bytes = reinterpret_cast<char*>(events);
    // New bytes go behind the held part. That part is shorter than one record, so there is room
    // left to read into.
    const std::size_t n = ReadDeviceOrStop(fd_, stopFd_, bytes + held, sizeof events - held, onError);
    if (n == 0) return;
    const std::size_t total = held + n;
    const std::size_t count = total / sizeof(input_event);
    for (std::size_t i = 0; i < count; ++i) {
      if (state.Feed(events[i], changes))
        resync();
      else
        deliver();
    }
    // With 24-byte records, 60 bytes give two whole records and 12 held bytes, which move to the
    // front for the next read to complete.
    held = total % sizeof(input_event);
    if (held) std::memmove(bytes, bytes + count * sizeof(input_event), held);
  }
}

}  // namespace kes::os
