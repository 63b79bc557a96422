/*
 * Matches shortcuts from the application's key hook against the stored pairs and sends the
 * commands of those that fit. Activate checks the shortcuts before it touches the hook, and
 * hooked_ records that the handler was added, so Deactivate after a failed activation has nothing
 * to remove.
 */
#include "remote/hotkeys/HotkeyRemote.h"

#include <vector>

#include "core/interfaces/IRemoteController.h"
#include "core/object/Exceptions.h"
#include "platform/os/X11Hotkeys.h"

namespace kes {

namespace {

constexpr std::uint32_t kModifierBits = os::kShortcutShift | os::kShortcutCtrl | os::kShortcutAlt;

}  // namespace

Ref<IApplicationKeyHook> THotkeyRemote::Hook() {
  return Query<IApplicationKeyHook>(Instance()->GetRemoteController());
}

void THotkeyRemote::Activate() {
  CheckShortcuts();
  Ref<IApplicationKeyHook> hook = Hook();
  if (!hook) throw EMessage("No application key hook attached to instance.");
  hook->AddKeyHandler(Ref<IApplicationKeyHandler>(this));
  hooked_ = true;
}

void THotkeyRemote::Deactivate() {
  if (!hooked_) return;
  hooked_ = false;
  // Only this remote's handler goes; other local hotkey remotes stay on the hook.
  if (Ref<IApplicationKeyHook> hook = Hook()) hook->RemoveKeyHandler(Ref<IApplicationKeyHandler>(this));
}

bool THotkeyRemote::HandleShortcut(std::uint16_t shortcut) {
  // Commands are collected under the read lock and sent after it is released, in list order; one
  // shortcut may occur in several pairs.
  std::vector<std::string> commands;
  bool handled = false;
  {
    ReadGuard<THotkeyRemote> read(*this);
    if (!Working()) return false;
    const bool pfl = GetPFLActive();
    const TStringList& keys = Keys();
    for (int i = 0; i < keys.Count(); ++i) {
      const std::uint32_t key = keys.GetData(i);
      // Bits outside the key code and the three modifiers do not count.
      if ((key & 0xFF) != (shortcut & 0xFFU) || (key & kModifierBits) != (shortcut & kModifierBits)) continue;
      if (!pfl && IsPflCommand(keys.Get(i))) continue;
      handled = true;
      commands.push_back(keys.Get(i));
    }
  }
  for (const std::string& command : commands)
    SendRemoteCommand(command);
  return handled;
}

}  // namespace kes
