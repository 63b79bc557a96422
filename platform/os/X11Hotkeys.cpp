/*
 * Grabs keys on the X root window and reports their presses from a reader thread. A stored
 * shortcut passes through KeysymOfVirtualKey and CombosOf to become pairs of key code and modifier
 * mask, which GrabSet and UngrabSet count in grabs_ and ReadEvents compares with each press.
 * mutex_ guards the sets, the grabs and the handlers; the private methods that grab, ungrab or
 * translate expect their caller to hold it. Open must succeed before a set can be enabled, and
 * Close must join the reader before the connection is freed.
 */
#include "platform/os/X11Hotkeys.h"

#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace kes::os {

namespace {

// xcb allocates its replies, events and errors with malloc, so they need free and not delete.
struct Free {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, Free>;

/// The modifiers a shortcut may carry; the lock keys and anything else never take part.
constexpr std::uint16_t kComboMods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                     XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

}  // namespace

std::uint32_t KeysymOfVirtualKey(std::uint8_t vk) noexcept {
  // Digits and letters carry their ASCII numbers. Letters give the lower-case keysym, the one of
  // the key without Shift: 0x43 is XK_a + 2, XK_c.
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  // 24 codes in a row: 0x7B gives XK_F1 + 11, which is F12.
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case 0x08:
      return XK_BackSpace;
    case 0x09:
      return XK_Tab;
    case 0x0D:
      return XK_Return;
    case 0x13:
      return XK_Pause;
    case 0x1B:
      return XK_Escape;
    case 0x20:
      return XK_space;
    case 0x21:
      return XK_Prior;
    case 0x22:
      return XK_Next;
    case 0x23:
      return XK_End;
    case 0x24:
      return XK_Home;
    case 0x25:
      return XK_Left;
    case 0x26:
      return XK_Up;
    case 0x27:
      return XK_Right;
    case 0x28:
      return XK_Down;
    case 0x2C:
      return XK_Print;
    case 0x2D:
      return XK_Insert;
    case 0x2E:
      return XK_Delete;
    case 0x6A:
      return XK_KP_Multiply;
    case 0x6B:
      return XK_KP_Add;
    case 0x6C:
      return XK_KP_Separator;
    case 0x6D:
      return XK_KP_Subtract;
    case 0x6E:
      return XK_KP_Decimal;
    case 0x6F:
      return XK_KP_Divide;
    case 0xBA:
      return XK_semicolon;
    case 0xBB:
      return XK_equal;
    case 0xBC:
      return XK_comma;
    case 0xBD:
      return XK_minus;
    case 0xBE:
      return XK_period;
    case 0xBF:
      return XK_slash;
    case 0xC0:
      return XK_grave;
    case 0xDB:
      return XK_bracketleft;
    case 0xDC:
      return XK_backslash;
    case 0xDD:
      return XK_bracketright;
    case 0xDE:
      return XK_apostrophe;
    default:
      return 0;
  }
}

X11Hotkeys::~X11Hotkeys() {
  Close();
}

void X11Hotkeys::Open(HotkeyHandler onHotkey, NoticeHandler onNotice) {
  Close();
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) throw HotkeyError("System-wide hotkeys need an X11 display");
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display, &screenNumber);
  // xcb_connect returns an object even when it fails, and that object must be disconnected as
  // well.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    throw HotkeyError("System-wide hotkeys need an X11 display");
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    throw HotkeyError("System-wide hotkeys need an X11 display");
  }
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);

  // NumLock sits on whichever modifier the keyboard map gives it (Mod2 on most).
  std::uint16_t numLockMask = 0;
  XcbPtr<xcb_keycode_t> numLock(xcb_key_symbols_get_keycode(symbols, XK_Num_Lock));
  XcbPtr<xcb_get_modifier_mapping_reply_t> map(
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
  if (numLock && map) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    // The map has 8 rows of perModifier key codes, in the order Shift, Lock, Control, Mod1 to
    // Mod5, and the row number is the bit number. A NumLock key found in row 4 gives 1 << 4 = 16,
    // the mask of Mod2.
    for (int mod = 0; mod < 8; ++mod)
      for (int k = 0; k < perModifier; ++k)
        for (const xcb_keycode_t* n = numLock.get(); *n != XCB_NO_SYMBOL; ++n)
          if (codes[mod * perModifier + k] == *n) numLockMask |= static_cast<std::uint16_t>(1U << mod);
  }

  const int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    xcb_key_symbols_free(symbols);
    xcb_disconnect(connection);
    throw HotkeyError("Cannot start the hotkey reader");
  }
  {
    // The members are filled only once every step that can be refused is done, so an Open that
    // reports a HotkeyError leaves the object closed.
    std::lock_guard lock(mutex_);
    connection_ = connection;
    symbols_ = symbols;
    root_ = screens.data->root;
    numLockMask_ = numLockMask & ~XCB_MOD_MASK_LOCK;
    onHotkey_ = std::move(onHotkey);
    onNotice_ = std::move(onNotice);
    stopFd_ = stopFd;
    // Each set starts switched off, but keys_ is left alone: shortcuts given before Open are still
    // there for Enable.
    for (bool& e : enabled_)
      e = false;
  }
  reader_ = std::thread([this] { Read(); });
}

void X11Hotkeys::Close() noexcept {
  {
    std::lock_guard lock(mutex_);
    // Without a connection there is no reader to stop and nothing to free, which makes a repeated
    // Close harmless.
    if (!connection_) return;
    for (int set = 0; set < kSets; ++set)
      if (enabled_[set]) UngrabSet(set);
    xcb_flush(connection_);
    const std::uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
      // An eventfd write fails only when the counter would overflow: the reader is awake anyway.
    }
  }
  // The lock is free during the join, because the reader takes mutex_ to handle a press and could
  // otherwise never finish. The connection and stopFd_ go only after it, since the reader uses
  // both without the lock.
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(mutex_);
  xcb_key_symbols_free(symbols_);
  xcb_disconnect(connection_);
  close(stopFd_);
  symbols_ = nullptr;
  connection_ = nullptr;
  stopFd_ = -1;
  grabs_.clear();
  onHotkey_ = nullptr;
  onNotice_ = nullptr;
}

void X11Hotkeys::SetKeys(int set, std::vector<std::uint16_t> shortcuts) {
  std::lock_guard lock(mutex_);
  const bool on = connection_ && enabled_[set];
  // The old grabs go first: UngrabSet finds them through keys_, which the next step replaces.
  if (on) UngrabSet(set);
  keys_[set] = std::move(shortcuts);
  if (on) GrabSet(set);
}

void X11Hotkeys::Enable(int set, bool on) {
  std::lock_guard lock(mutex_);
  // A set already in the wanted state is left alone; grabbing it twice would raise its user counts
  // twice.
  if (!connection_ || enabled_[set] == on) return;
  if (on) {
    GrabSet(set);
  } else {
    UngrabSet(set);
  }
  // Ungrab requests have no reply to wait for and would otherwise stay in xcb's output buffer.
  xcb_flush(connection_);
}

bool X11Hotkeys::Enabled(int set) {
  std::lock_guard lock(mutex_);
  return enabled_[set];
}

std::vector<X11Hotkeys::Combo> X11Hotkeys::CombosOf(std::uint16_t shortcut) {
  std::vector<Combo> combos;
  // The low byte is the key and the top bits are the modifiers: 0x4043 gives XK_c with the Control
  // mask, 4. A code without a keysym gives no combination, so callers simply skip it.
  const std::uint32_t keysym = KeysymOfVirtualKey(static_cast<std::uint8_t>(shortcut & 0xFF));
  if (keysym == 0) return combos;
  std::uint16_t mods = 0;
  if (shortcut & kShortcutShift) mods |= XCB_MOD_MASK_SHIFT;
  if (shortcut & kShortcutCtrl) mods |= XCB_MOD_MASK_CONTROL;
  if (shortcut & kShortcutAlt) mods |= XCB_MOD_MASK_1;
  XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols_, keysym));
  if (!codes) return combos;
  // A keysym can sit on several keys, and each of them becomes a combination. Repeats are dropped
  // so that one shortcut counts once per key in grabs_.
  for (const xcb_keycode_t* c = codes.get(); *c != XCB_NO_SYMBOL; ++c)
    if (std::find(combos.begin(), combos.end(), Combo{*c, mods}) == combos.end())
      combos.emplace_back(*c, mods);
  return combos;
}

void X11Hotkeys::GrabSet(int set) {
  enabled_[set] = true;
  const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, numLockMask_,
                                 static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLockMask_)};
  for (const std::uint16_t shortcut : keys_[set]) {
    for (const Combo& combo : CombosOf(shortcut)) {
      Grab& grab = grabs_[combo];
      // A combination shared by both sets, or listed twice in one, is grabbed for its first user
      // only; later users share the result, even a refusal.
      if (grab.users++ > 0) continue;
      // Every combination of CapsLock and NumLock, so the key works whichever is on; a key
      // refused in one of them is left to the program that holds it.
      std::vector<xcb_void_cookie_t> cookies;
      std::vector<std::uint16_t> masks;
      // For Ctrl (4) with NumLock on Mod2 the masks are 4, 6, 20 and 22. Without a NumLock
      // modifier they shrink to 4 and 6, and the search drops the repeats.
      for (const std::uint16_t lockMask : locks) {
        const auto mask = static_cast<std::uint16_t>(combo.second | lockMask);
        if (std::find(masks.begin(), masks.end(), mask) != masks.end()) continue;
        masks.push_back(mask);
        cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, mask, combo.first, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
      }
      // The grabs are all sent before the first answer is awaited, which saves a round trip for
      // each mask.
      bool refused = false;
      for (const xcb_void_cookie_t cookie : cookies)
        if (XcbPtr<xcb_generic_error_t> error{xcb_request_check(connection_, cookie)}) refused = true;
      // A refused combination keeps its entry and its count, so UngrabSet stays in balance, while
      // held keeps ReadEvents from acting on it.
      grab.held = !refused;
      if (!refused) continue;
      // This gives back the masks that were granted. An ungrab touches only this connection's own
      // grabs, so the other program keeps its key.
      for (const std::uint16_t mask : masks)
        xcb_ungrab_key(connection_, combo.first, root_, mask);
      if (onNotice_)
        onNotice_(false, "Hotkey " + std::to_string(shortcut) + " is held by another program (key code " +
                             std::to_string(combo.first) + ")");
    }
  }
}

void X11Hotkeys::UngrabSet(int set) {
  enabled_[set] = false;
  const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, numLockMask_,
                                 static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLockMask_)};
  for (const std::uint16_t shortcut : keys_[set]) {
    for (const Combo& combo : CombosOf(shortcut)) {
      auto it = grabs_.find(combo);
      // Only the last user releases the key. The walk over keys_ and CombosOf matches the one in
      // GrabSet, so each count raised there is lowered once here.
      if (it == grabs_.end() || --it->second.users > 0) continue;
      if (it->second.held)
        for (const std::uint16_t lockMask : locks)
          xcb_ungrab_key(connection_, combo.first, root_,
                         static_cast<std::uint16_t>(combo.second | lockMask));
      grabs_.erase(it);
    }
  }
}

void X11Hotkeys::Read() {
  try {
    ReadEvents();
  } catch (...) {  // a handler that raised: the thread body lets nothing out
  }
}

void X11Hotkeys::ReadEvents() {
  pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    // poll sees the socket but not the events xcb has already queued, so the queue is emptied
    // before each wait.
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
      // The top bit only marks events sent by another client and is masked off to get the event's
      // kind.
      if ((event->response_type & 0x7F) != XCB_KEY_PRESS) continue;
      const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
      // The lock keys never count; AltGr (Mod5) and the others do, so they match no shortcut
      // that lacks them.
      const auto mods = static_cast<std::uint16_t>(press->state & kComboMods & ~numLockMask_);
      const Combo combo{press->detail, mods};
      // The handler is called with this lock held, and the mutex is not recursive: a handler that
      // called Enable or SetKeys itself would deadlock.
      std::lock_guard lock(mutex_);
      auto grab = grabs_.find(combo);
      if (grab == grabs_.end() || !grab->second.held || !onHotkey_) continue;
      // Each enabled set is searched to its end, so a combination listed in both sets fires once
      // for each.
      for (int set = 0; set < kSets; ++set) {
        if (!enabled_[set]) continue;
        for (std::size_t i = 0; i < keys_[set].size(); ++i) {
          const std::vector<Combo> combos = CombosOf(keys_[set][i]);
          if (std::find(combos.begin(), combos.end(), combo) != combos.end()) onHotkey_(set, i);
        }
      }
    }
    // A broken connection delivers no more events, so it is reported and the thread ends before
    // the next wait.
    if (xcb_connection_has_error(connection_)) {
      std::lock_guard lock(mutex_);
      if (onNotice_) onNotice_(true, "the X display has gone away");
      return;
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
  }
}

}  // namespace kes::os
