#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IHotkeys.h"
#include "core/tools/StringList.h"
#include "remote/BaseRemote.h"

namespace kes {

/// Commands that only work while a pre-listen is open (the PFL and cue editor's).
bool IsPflCommand(const std::string& command) noexcept;

/// Base of the hotkey remotes: an ordered list of (command, shortcut) pairs, stored as "Key%d"
/// (the shortcut code in decimal, as older configurations hold it) and "Action%d". Any thread;
/// the pairs are guarded by the remote's lock.
class TBaseHotkeyRemote : public TBaseRemote, public virtual IHotkeyRemote {
  KES_CLASS(TBaseHotkeyRemote, TBaseRemote)
 public:
  using TBaseRemote::TBaseRemote;

  Ref<IStrings> GetKeys() override;
  void SetKeys(const Ref<IStrings>& value) override;

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// ERangeError when a shortcut does not fit 16 bits; call first in Activate.
  void CheckShortcuts() const;
  /// The pairs: the command as the line, the shortcut as its data. Under the remote's lock.
  const TStringList& Keys() const noexcept { return keys_; }

 private:
  TStringList keys_;
};
KES_DEFINE_CLASS(TBaseHotkeyRemote)

}  // namespace kes
