#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/i18n/Translation.h"
#include "remote/hotkeys/BaseHotkeyRemote.h"

namespace kes {

namespace os {
class X11Hotkeys;
}

/// The system-wide hotkey remote ("SystemHotkeys"): while active it grabs its shortcuts on the
/// X11 display, whatever program has the focus; the shortcuts of "PFL " commands form a second
/// set, grabbed only while a pre-listen is open. Any thread; the hotkeys' reader thread posts each
/// press to the remote's queue, where the dispatch thread sends its command under the remote's
/// lock, in order with "PFL_ON" and "PFL_OFF".
class TSystemHotkeyRemote final : public TBaseHotkeyRemote {
  KES_CLASS(TSystemHotkeyRemote, TBaseHotkeyRemote)
 public:
  explicit TSystemHotkeyRemote(Ref<IInstanceData> instance);
  ~TSystemHotkeyRemote() override;

 protected:
  /// "System-wide hotkeys need an X11 display" without one; ERangeError for a shortcut that
  /// does not fit 16 bits.
  void Activate() override;
  void Deactivate() override;
  /// After the inherited messages: the presses the reader thread posted.
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  /// Grabs or releases the PFL set, under the hotkeys' lock.
  void SetPFLActive(bool value) override;

 private:
  static constexpr int kNormalSet = 0;
  static constexpr int kPflSet = 1;

  std::unique_ptr<os::X11Hotkeys> hotkeys_;
  /// The commands of each set in the order of its shortcuts.
  std::vector<std::string> commands_[2];
  /// Counts openings: presses still queued from an earlier one are dropped.
  std::int32_t generation_ = 0;
};
struct TSystemHotkeyRemote::Class : ClassOf<TSystemHotkeyRemote, TBaseHotkeyRemote::Class> {
  std::string GetClassID() const override { return "SystemHotkeys"; }
  std::string GetClassDescription() const override { return Tr("Hotkeys (system-wide)"); }
};
KES_CLASS_FUNCS(TSystemHotkeyRemote)

}  // namespace kes
