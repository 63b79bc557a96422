#pragma once

#include <cstdint>

#include "core/interfaces/IStrings.h"
#include "core/object/Interface.h"

namespace kes {

/// A remote of keyboard shortcuts: command texts, each with its 16-bit shortcut code as the
/// line's data (key code in the low byte, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt). Any thread.
struct IHotkeyRemote : virtual IInterface {
  KES_IID("{45B87374-4005-4070-8D0B-1B3884314509}");
  /// A new list holding a copy of the pairs.
  virtual Ref<IStrings> GetKeys() = 0;
  /// Replaces the pairs; an active remote restarts with them.
  virtual void SetKeys(const Ref<IStrings>& value) = 0;
};
KES_REGISTER_INTERFACE(IHotkeyRemote);

/// One party that answers key presses of the application before its windows see them.
struct IApplicationKeyHandler : virtual IInterface {
  KES_IID("{6E0C2B4A-8F31-4D5C-9B7E-2A41C9D3F805}");
  /// True when the press of `shortcut` (the code of IHotkeyRemote) was handled and goes no
  /// further. Called in the GUI thread; only posts.
  virtual bool HandleShortcut(std::uint16_t shortcut) = 0;
};
KES_REGISTER_INTERFACE(IApplicationKeyHandler);

/// The application's key hook: the GUI calls HandleShortcut for every key press before the
/// focused control and the menus; each local hotkey remote adds and removes its own handler.
/// The remote controller implements it and asks the handlers in remote-list order. Any thread.
struct IApplicationKeyHook : virtual IInterface {
  KES_IID("{B93A1F6D-2C47-4E08-A5D1-7F6E3B9C0A24}");
  virtual void AddKeyHandler(const Ref<IApplicationKeyHandler>& handler) = 0;
  virtual void RemoveKeyHandler(const Ref<IApplicationKeyHandler>& handler) = 0;
  /// Asks every handler, in order, also after one has answered; true when any handled it.
  virtual bool HandleShortcut(std::uint16_t shortcut) = 0;
};
KES_REGISTER_INTERFACE(IApplicationKeyHook);

}  // namespace kes
