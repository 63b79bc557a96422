#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "remote/hotkeys/BaseHotkeyRemote.h"

namespace kes {

/// The local hotkey remote ("Hotkeys"): while active its handler sits on the application's key
/// hook (the remote controller) beside those of other local hotkey remotes, and every pair whose
/// shortcut is pressed sends its command; "PFL " commands only while a pre-listen is open.
/// Any thread; HandleShortcut comes from the GUI thread and only reads under the remote's lock.
class THotkeyRemote final : public TBaseHotkeyRemote, public virtual IApplicationKeyHandler {
  KES_CLASS(THotkeyRemote, TBaseHotkeyRemote)
 public:
  using TBaseHotkeyRemote::TBaseHotkeyRemote;

  /// True when a pair matched (key code and the Shift, Ctrl and Alt bits alike).
  bool HandleShortcut(std::uint16_t shortcut) override;

 protected:
  void Activate() override;
  void Deactivate() override;

 private:
  Ref<IApplicationKeyHook> Hook();
  bool hooked_ = false;
};
struct THotkeyRemote::Class : ClassOf<THotkeyRemote, TBaseHotkeyRemote::Class> {
  std::string GetClassID() const override { return "Hotkeys"; }
  std::string GetClassDescription() const override { return Tr("Hotkeys (local)"); }
};
KES_CLASS_FUNCS(THotkeyRemote)

}  // namespace kes
