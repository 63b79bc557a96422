#pragma once

#include <cstdint>
#include <string_view>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/model/IModel.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/TimeValue.h"

namespace kes {

/// The change message of a source control; its one parameter is the change flags (all set).
inline constexpr std::string_view kSourceControlChangeMessage = "SOURCECONTROL_CHANGE";

enum class TSourceControlState : std::uint8_t { scsStopped, scsPlaying, scsPaused, scsFading, scsEOF };
using enum TSourceControlState;

enum class TSourceControlOption : std::uint8_t { scoAutoFadeOut, scoAutoCueOut, scoHookMode, scoLoop };
using enum TSourceControlOption;
using TSourceControlOptions = EnumSet<TSourceControlOption>;

/// A light player that previews one item on the devices it was made with: play, pause, stop,
/// fade-out, seeking and an end monitor, without owner, remote commands, logging or automation.
/// Callable from any thread: getters read under its read lock, the rest runs inside its update.
struct ISourceControl : virtual IUpdateObject {
  KES_IID("{DFDED5E2-E00C-4616-A1E7-E14982D02ACB}");
  virtual Ref<IPlaylistItem> GetItem() = 0;
  virtual Ref<IAudioSource> GetSource() = 0;
  /// The fade length when the item has none of its own.
  virtual TTimeValue GetDefaultFadeDuration() = 0;
  virtual void SetDefaultFadeDuration(TTimeValue value) = 0;
  /// The item is cueable and its source has a position: seeking and the end monitor work.
  virtual bool IsCueable() = 0;
  virtual bool IsPlaying() = 0;
  /// The source's length as it was at creation; 0 when not cueable.
  virtual TTimeValue GetDuration() = 0;
  /// 0 when not cueable.
  virtual TTimeValue GetPosition() = 0;
  /// Ignored when not cueable.
  virtual void SetPosition(TTimeValue value) = 0;
  virtual TSourceControlState GetState() = 0;
  virtual TSourceControlOptions GetOptions() = 0;
  virtual void SetOptions(TSourceControlOptions value) = 0;
  /// When the last Play began (the instance's corrected clock) and at which source position.
  virtual TDateTime GetStartTime() = 0;
  virtual TTimeValue GetStartPosition() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  /// Stops and goes back to the start position.
  virtual void Stop() = 0;
  /// Fades out over the item's fade length (else the default one).
  virtual void FadeOut() = 0;
  /// Plays the last `duration` before the item's effective end; nothing when not cueable.
  virtual void EndMon(TTimeValue duration) = 0;
};
KES_REGISTER_INTERFACE(ISourceControl);

}  // namespace kes
