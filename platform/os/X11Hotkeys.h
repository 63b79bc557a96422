#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace kes::os {

/// The error of opening the system-wide hotkeys.
class HotkeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The X keysym of a stored key code (a Windows virtual-key number: letters, digits, F1 to F24,
/// the numeric pad, arrows, Insert/Delete/Home/End/Page keys, Esc, Tab, Space, Enter, Backspace
/// and punctuation by its US position); 0 for a code without one. Pure; any thread.
std::uint32_t KeysymOfVirtualKey(std::uint8_t virtualKey) noexcept;

/// Shortcut bits of a stored shortcut code above the key code in the low byte.
inline constexpr std::uint16_t kShortcutShift = 0x2000;
inline constexpr std::uint16_t kShortcutCtrl = 0x4000;
inline constexpr std::uint16_t kShortcutAlt = 0x8000;

/// System-wide hotkeys on an X11 display: key grabs on the root window through an xcb connection
/// of its own, in numbered sets that are switched on and off as a whole. One reader thread
/// receives the key presses and calls the handler under the object's lock, so a set switched off
/// has fired its last key when Enable returns. Open, SetKeys, Enable and Close from any thread;
/// the handlers must only post (they run on the reader thread, under the lock).
class X11Hotkeys {
 public:
  /// A grabbed shortcut was pressed: its set and its index in that set.
  using HotkeyHandler = std::function<void(int set, std::size_t index)>;
  /// `error` false: a detail for the debug log (a key another program holds); true: the display
  /// was lost, reported once, after which the hotkeys stay without effect until reopened.
  using NoticeHandler = std::function<void(bool error, const std::string& text)>;

  static constexpr int kSets = 2;

  X11Hotkeys() = default;
  ~X11Hotkeys();
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  /// Connects to $DISPLAY and starts the reader thread. HotkeyError "System-wide hotkeys need
  /// an X11 display" without one.
  void Open(HotkeyHandler onHotkey, NoticeHandler onNotice);
  /// Releases every grab, stops the reader thread and disconnects. Safe when not open.
  void Close() noexcept;
  /// Replaces the shortcuts of `set` (0 to kSets - 1); regrabs when the set is on.
  void SetKeys(int set, std::vector<std::uint16_t> shortcuts);
  /// Grabs (on) or releases (off) every shortcut of `set`. A shortcut without a key, or one that
  /// another X client holds already, stays without effect; the others work.
  void Enable(int set, bool on);
  bool Enabled(int set);

 private:
  /// One key combination: the key code and the X modifier mask without the lock keys.
  using Combo = std::pair<std::uint8_t, std::uint16_t>;
  struct Grab {
    int users = 0;
    bool held = false;
  };
  void GrabSet(int set);
  void UngrabSet(int set);
  std::vector<Combo> CombosOf(std::uint16_t shortcut);
  void Read();
  void ReadEvents();

  std::mutex mutex_;
  ::xcb_connection_t* connection_ = nullptr;
  ::_XCBKeySymbols* symbols_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint16_t numLockMask_ = 0;
  HotkeyHandler onHotkey_;
  NoticeHandler onNotice_;
  std::vector<std::uint16_t> keys_[kSets];
  bool enabled_[kSets] = {false, false};
  std::map<Combo, Grab> grabs_;
  int stopFd_ = -1;
  std::thread reader_;
};

}  // namespace kes::os
