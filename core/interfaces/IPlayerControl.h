#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/model/IModel.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/TimeValue.h"

namespace kes {

/// Messages of a player deck. Every one but the build message carries the player type (its
/// ordinal), the playlist index and the player index first.
inline constexpr std::string_view kPlayerControlChangeMessage = "PLAYERCONTROL_CHANGE";
/// ... old state, new state (ordinals).
inline constexpr std::string_view kPlayerControlStateChangeMessage = "PLAYERCONTROL_STATECHANGE";
/// ... the item.
inline constexpr std::string_view kPlayerControlStartMessage = "PLAYERCONTROL_START";
/// ... the played duration (64-bit, TTimeValue units), the item.
inline constexpr std::string_view kPlayerControlStopMessage = "PLAYERCONTROL_STOP";
inline constexpr std::string_view kPlayerControlEOFWarningMessage = "PLAYERCONTROL_EOFWARNING";
inline constexpr std::string_view kPlayerControlPFLOnMessage = "PLAYERCONTROL_PFLON";
inline constexpr std::string_view kPlayerControlPFLOffMessage = "PLAYERCONTROL_PFLOFF";
/// No parameters, sender 0: a background build finished; posted to the deck's own queue only.
inline constexpr std::string_view kPlayerControlBuildReadyMessage = "PLAYERCONTROL_BUILDREADY";

/// A player deck: holds at most one item, builds its source on the device its owner assigns and
/// plays it. Transport commands go to the deck's owner, which runs the deck's operations.
/// Callable from any thread: getters read under the deck's read lock, setters run inside its
/// update. Decks are not reference counted: references never keep one alive.
struct IPlayerControl : virtual IUpdateObject {
  KES_IID("{F114B7A3-9E08-4B2C-B3F3-66466D02B88A}");
  virtual TPlayerState GetState() = 0;
  virtual Ref<IPlaylistItem> GetItem() = 0;
  virtual std::string GetCaption() = 0;
  virtual void SetCaption(const std::string& value) = 0;
  virtual TColor GetColor() = 0;
  virtual void SetColor(TColor value) = 0;
  virtual bool GetPFL() = 0;
  /// Pre-listen on or off through the owner (pcPFLOn / pcPFLOff).
  virtual void SetPFL(bool value) = 0;
  /// The cueable source's position; 0 otherwise.
  virtual TTimeValue GetPosition() = 0;
  virtual bool GetIsNext() = 0;
  virtual void SetIsNext(bool value) = 0;
  virtual bool GetAutoFadeOut() = 0;
  virtual void SetAutoFadeOut(bool value) = 0;
  /// In psLoaded the poHookMode option, otherwise the hook mode of the current play.
  virtual bool GetHookMode() = 0;
  virtual std::int32_t GetIndex() = 0;
  /// The owning playlist's index; -1 for decks without one.
  virtual std::int32_t GetPlaybackControlIndex() = 0;
  /// The prefix of the deck's remote commands ("PLAYER 1-2"); empty: none.
  virtual std::string GetCommandID() = 0;
  virtual Ref<IAudioSource> GetSource() = 0;
  /// The pre-listen source, built on first use; null without an item.
  virtual Ref<IAudioSource> GetPFLSource() = 0;
  virtual TTimeValue GetEOFWarning() = 0;
  /// Takes effect at the next cue-data update.
  virtual void SetEOFWarning(TTimeValue value) = 0;
  virtual TTimeValue GetEndMonDuration() = 0;
  virtual void SetEndMonDuration(TTimeValue value) = 0;
  virtual TTimeValue GetDefaultFadeDuration() = 0;
  virtual void SetDefaultFadeDuration(TTimeValue value) = 0;
  /// When the current play began (the instance's corrected clock) and at which position.
  virtual TDateTime GetPlaybackStartTime() = 0;
  virtual TTimeValue GetPlaybackStartPos() = 0;
  /// Position minus the start position of this play for a cueable item; 0 otherwise.
  virtual TTimeValue GetPlaybackDuration() = 0;
  /// Deck gain in dB.
  virtual float GetVolume() = 0;
  virtual void SetVolume(float value) = 0;
  virtual TPlayerControlOptions GetOptions() = 0;
  virtual void SetOptions(TPlayerControlOptions value) = 0;
  /// The source has passed its start-next point in this play.
  virtual bool IsAfterStartNext() = 0;
  virtual TTimeValue GetEOFWarningPosition() = 0;
  /// Hands the item to the owner's open handler.
  virtual void Open(const Ref<IPlaylistItem>& item) = 0;
  virtual void Close() = 0;
  /// Drops the item without touching the state.
  virtual void ReleaseItem() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Reset() = 0;
  /// Fades out at once, without asking the owner.
  virtual void FadeOut() = 0;
  /// The owner's answer; `accept` stays as the caller set it when there is no owner.
  virtual void CanOpen(const Ref<IPlaylistItem>& item, bool& accept) = 0;
  virtual std::string GetErrorMessage() = 0;
  /// Resolves toggles by the state and hands the command to the owner.
  virtual void ExecutePlayerCommand(TPlayerCommand command) = 0;
};
KES_REGISTER_INTERFACE(IPlayerControl);

}  // namespace kes
