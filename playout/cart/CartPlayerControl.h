#pragma once

#include <cstdint>
#include <vector>

#include "core/interfaces/ICartWall.h"
#include "core/interfaces/IConfiguration.h"
#include "core/object/Mutex.h"
#include "playout/deck/PlayerControl.h"
#include "playout/playlist/Playlist.h"

namespace kes {

class TCartPlayerControl;

/// The stack of a cart slot: a playlist that locks with its slot, refuses items that cannot
/// play, keeps the slot's sounding item and makes the slot announce every change of the stack.
/// Callable from any thread, as every playlist; the slot it points to is not owned (the slot
/// owns the stack and detaches it before it goes).
class TCartPlayerControlPlaylist : public TPlaylist, public virtual ICartPlayerControlPlaylist {
  KES_CLASS(TCartPlayerControlPlaylist, TPlaylist)
 public:
  TCartPlayerControlPlaylist(Ref<IInstanceData> instance, TCartPlayerControl* player);

  void DetachPlayer() override;
  /// The slot's update is opened around the stack's, so both announce together.
  void BeginUpdate() override;
  void EndUpdate() override;
  /// A clear that empties the stack also resets the slot's triggers.
  void Clear() override;
  /// A temporary playlist of the factory (copies of a stack are plain playlists).
  Ref<IBaseList> CreateEmpty() override;

 protected:
  void IncUpdateState() override;
  /// "Item is not playable." for an item that cannot play.
  void BeforeInsertItem(const Ref<IInterface>& item, std::int32_t index) override;
  /// The slot's loaded item goes only while the slot is quiet; the slot is emptied first.
  void CanDeleteItem(std::int32_t index, bool clearing, bool& ioAllow) override;

 private:
  friend class TCartPlayerControl;
  TCartPlayerControl* player_;
};
KES_DEFINE_CLASS(TCartPlayerControlPlaylist)

/// One slot of the cart wall: a deck that executes its own commands, plays its stack one item per
/// start and steps to the next item at every stop, starts, stops and fades other slots through
/// the wall (its triggers) and is saved as a "CartSlot" element. Owned by the wall (MakeOwned),
/// locked with the wall's mutex; messages are handled in the dispatch thread. Holds its stack.
class TCartPlayerControl : public TPlayerControl,
                           public virtual ICartPlayerControl,
                           public virtual IXMLStorage {
  KES_CLASS(TCartPlayerControl, TPlayerControl)
 public:
  /// `mutex` is the wall's; null keeps the slot's own. The trigger lists get as many entries as
  /// the engine reports cart players.
  TCartPlayerControl(Ref<IInstanceData> instance, Ref<IMutex> mutex, std::int32_t index);
  ~TCartPlayerControl() override;

  void BeforeDestruction() noexcept override;

  std::int32_t GetPlaybackControlIndex() override { return -1; }
  /// Steps through the stack: the next item is loaded, a one-item stack is rewound. A fade on
  /// stop finishes first; its end completes the step.
  void Stop() override;
  void Open(const Ref<IPlaylistItem>& item) override;
  void Close() override;
  void CanOpen(const Ref<IPlaylistItem>& item, bool& accept) override;
  void ExecutePlayerCommand(TPlayerCommand command) override;

  // ICartPlayerControl
  bool GetPFLMode() override { return GetValue(pflMode_); }
  void SetPFLMode(bool value) override;
  bool GetStartTrigger(std::int32_t index) override;
  void SetStartTrigger(std::int32_t index, bool value) override;
  bool GetStopTrigger(std::int32_t index) override;
  void SetStopTrigger(std::int32_t index, bool value) override;
  bool GetFadeTrigger(std::int32_t index) override;
  void SetFadeTrigger(std::int32_t index, bool value) override;
  Ref<IPlaylist> GetStack() override { return stack_; }
  std::int32_t GetStackIndex() override;
  void SetStackIndex(std::int32_t value) override;

  // IXMLStorage
  XMLNode SaveAsXML(const Ref<IXMLDocument>& document) override;
  /// Nothing while the slot sounds. A trigger index outside the wall is ignored; a number that
  /// is not decimal raises EConvertError, and the slot then holds what was read before it.
  void LoadFromXML(const XMLNode& node) override;

  /// The number of entries of each trigger list.
  std::int32_t GetTriggerCount() const noexcept { return static_cast<std::int32_t>(startTriggers_.size()); }

 protected:
  void IncUpdateState() override;
  Ref<IAudioDevice> GetDevice(bool pfl) override;
  Ref<IAudioDeviceList> GetRegionDevices(bool pfl) override;
  void HandleSourceEOF(const Ref<IAudioSource>& source) override;
  void HandleSourceEndOfFade(const Ref<IAudioSource>& source) override;
  void HandleCueMarker(const Ref<IAudioSource>& source, TCuePositionType type) override;

 private:
  friend class TCartPlayerControlPlaylist;

  /// The stack announced a change: the slot announces one as well.
  void StackChanged();
  void ResetTriggers();
  /// The end of the item (source end, fade end, cue out): a one-item stack is stopped and
  /// rewound, a longer one steps to the next item.
  void EndOfItem();
  /// Unloads and loads the stack's next item in the background; a one-item stack is rewound.
  void StepStack();
  /// Unloads and loads the stack item `offset` places from the loaded one (wrapping); needs at
  /// least two items.
  void LoadNeighbour(std::int32_t offset);
  /// Unload, silencing a source that still sounds first (nobody else plays it out).
  void UnloadNow();
  /// Fade out with pioFadeOnStop, else the slot's Stop.
  void FadeOrStop();
  bool ItemFadesOnStop();
  /// The state in which a new item or a deletion of the loaded item is accepted.
  bool IsQuiet() const noexcept;
  std::vector<bool>& Triggers(std::int32_t kind);
  bool GetTrigger(std::int32_t kind, std::int32_t index);
  void SetTrigger(std::int32_t kind, std::int32_t index, bool value);
  /// Loops the cueable source from `position` when poLoopAudio is on; false otherwise.
  bool LoopFrom(const Ref<IAudioSource>& source, TTimeValue position);

  Ref<TCartPlayerControlPlaylist> stack_;
  std::vector<bool> startTriggers_;
  std::vector<bool> stopTriggers_;
  std::vector<bool> fadeTriggers_;
  bool pflMode_ = false;
};

struct TCartPlayerControl::Class : ClassOf<TCartPlayerControl, TPlayerControl::Class> {};
KES_CLASS_FUNCS(TCartPlayerControl)

}  // namespace kes
