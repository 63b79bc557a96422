#pragma once

#include <cstdint>
#include <string>

#include "core/object/Mutex.h"
#include "playout/deck/PlayerControl.h"

namespace kes {

/// A deck of a playlist's playback control: it locks with the playback control (whose mutex it
/// takes in the constructor) and plays on the devices the device assignment gives its playlist
/// and index. Owned by the playback control (MakeOwned); callable as any deck.
class TBaseOrdinaryPlayerControl : public TPlayerControl {
  KES_CLASS(TBaseOrdinaryPlayerControl, TPlayerControl)
 public:
  /// `mutex` is the playback control's; null keeps the deck's own lock.
  TBaseOrdinaryPlayerControl(Ref<IInstanceData> instance, Ref<IMutex> mutex, std::int32_t index);

  /// Set by the constructor only, so it is read without the lock.
  std::int32_t GetPlaybackControlIndex() override { return playbackControlIndex_; }

 protected:
  Ref<IAudioDevice> GetDevice(bool pfl) override;
  Ref<IAudioDeviceList> GetRegionDevices(bool pfl) override;
};
KES_DEFINE_CLASS(TBaseOrdinaryPlayerControl)

/// One player of a playlist, configured from its section "Player<playlist>_<player>" of the main
/// category (read once, in the constructor) and answering the remote commands
/// "PLAYER <playlist+1>-<player+1> ...". Owned by the playback control; callable as any deck.
class TOrdinaryPlayerControl : public TBaseOrdinaryPlayerControl {
  KES_CLASS(TOrdinaryPlayerControl, TBaseOrdinaryPlayerControl)
 public:
  TOrdinaryPlayerControl(Ref<IInstanceData> instance, Ref<IMutex> mutex, std::int32_t index,
                         std::int32_t playbackControlIndex);

  /// The settings section of a player, both numbers counted from 0.
  static std::string SectionName(std::int32_t playbackControlIndex, std::int32_t index);
  /// The caption of a player without a configured name: A to Z for 0 to 25, else the number.
  static std::string DefaultCaption(std::int32_t index);
};
KES_DEFINE_CLASS(TOrdinaryPlayerControl)

/// The item editor's pre-listen deck: always plays on the pre-listen device, takes no remote
/// commands and has no owner handling its commands: Open and Close load and unload at once.
/// Owned by the editor that made it (MakeOwned); callable as any deck.
class TPFLPlayerControl : public TPlayerControl {
  KES_CLASS(TPFLPlayerControl, TPlayerControl)
 public:
  explicit TPFLPlayerControl(Ref<IInstanceData> instance);

  std::int32_t GetPlaybackControlIndex() override { return -1; }
  /// Loads `item` at once, asking no owner.
  void Open(const Ref<IPlaylistItem>& item) override;
  void Close() override;

 protected:
  /// The pre-listen device whatever `pfl` asks for.
  Ref<IAudioDevice> GetDevice(bool pfl) override;
  Ref<IAudioDeviceList> GetRegionDevices(bool pfl) override;
};

/// The factory cannot hand out this deck: a reference would never free it, so its creator makes
/// it with MakeOwned.
struct TPFLPlayerControl::Class : ClassOf<TPFLPlayerControl, TPlayerControl::Class> {
  Ref<IInterface> Create(const Ref<IInstanceData>& instance) const override;
};
KES_CLASS_FUNCS(TPFLPlayerControl)

}  // namespace kes
