#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/interfaces/ICueData.h"
#include "core/interfaces/IPlayerControl.h"
#include "core/messaging/SimpleThread.h"
#include "core/model/UpdateObject.h"
#include "core/types/InterfaceEnums.h"

namespace kes {

/// A source built for a load outside the deck's lock, with the failure text when the build
/// failed (then `source` is null).
struct TPreparedSource {
  Ref<IAudioSource> source;
  bool success = false;
  std::string error;
  /// The deck's load generation when the build began: a load or an unload since then makes the
  /// result stale.
  std::uint64_t generation = 0;
};

/// A player deck: turns one playlist item into sound on the device its owner assigns, and the
/// source's ends, fade ends and markers into its own states and "PLAYERCONTROL_*" messages.
/// Transport commands go to the owner (OnCommand), which runs the Do* operations. Not reference
/// counted: its owner creates it with MakeOwned and frees it. Callable from any thread under
/// the deck's mutex (shared with its owner); its queue runs in the dispatch thread; a
/// background load builds the source in a loader thread. Holds its item and sources.
class TPlayerControl : public TUpdateObject, public virtual IPlayerControl {
  KES_CLASS(TPlayerControl, TUpdateObject)
 public:
  using CommandEvent = std::function<void(TPlayerControl& sender, TPlayerCommand command)>;
  using CanOpenEvent =
      std::function<void(TPlayerControl& sender, const Ref<IPlaylistItem>& item, bool& accept)>;
  using OpenEvent = std::function<void(TPlayerControl& sender, const Ref<IPlaylistItem>& item)>;

  /// The default options: poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF,
  /// poAutoReleasePause, poUseInAutomation, poHistoryOnClose, poLogging, poIndependentPFLEndMon.
  static constexpr auto kDefaultOptionBits = static_cast<std::uint32_t>(kDefaultPlayerControlOptions.Bits());
  static TPlayerControlOptions DefaultOptions();
  /// Every option.
  static TPlayerControlOptions AllOptions();
  /// The highest gain a remote command may set when the configuration names none (dB).
  static constexpr float kDefaultMaxCommandVolume = 12.0f;
  /// The change flag of every change of a deck.
  static constexpr std::uint32_t kChanged = 0x1;

  TPlayerControl(Ref<IInstanceData> instance, std::int32_t index);
  /// Waits for a loader thread, stops following the remote controller, then Unload.
  ~TPlayerControl() override;

  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  // IPlayerControl
  TPlayerState GetState() override { return GetValue(state_); }
  Ref<IPlaylistItem> GetItem() override { return GetValue(item_); }
  std::string GetCaption() override { return GetValue(caption_); }
  void SetCaption(const std::string& value) override { SetValue(caption_, value, kChanged); }
  TColor GetColor() override { return GetValue(color_); }
  void SetColor(TColor value) override { SetValue(color_, value, kChanged); }
  bool GetPFL() override { return GetValue(pfl_); }
  void SetPFL(bool value) override;
  TTimeValue GetPosition() override;
  bool GetIsNext() override { return GetValue(isNext_); }
  void SetIsNext(bool value) override { SetValue(isNext_, value, kChanged); }
  bool GetAutoFadeOut() override { return GetValue(autoFadeOut_); }
  void SetAutoFadeOut(bool value) override { SetValue(autoFadeOut_, value, kChanged); }
  bool GetHookMode() override;
  std::int32_t GetIndex() override { return index_; }
  std::string GetCommandID() override { return GetValue(commandID_); }
  Ref<IAudioSource> GetSource() override { return GetValue(source_); }
  Ref<IAudioSource> GetPFLSource() override;
  TTimeValue GetEOFWarning() override { return GetValue(eofWarning_); }
  void SetEOFWarning(TTimeValue value) override { SetValue(eofWarning_, value, kChanged); }
  TTimeValue GetEndMonDuration() override { return GetValue(endMonDuration_); }
  void SetEndMonDuration(TTimeValue value) override { SetValue(endMonDuration_, value, kChanged); }
  TTimeValue GetDefaultFadeDuration() override { return GetValue(defaultFadeDuration_); }
  void SetDefaultFadeDuration(TTimeValue value) override { SetValue(defaultFadeDuration_, value, kChanged); }
  TDateTime GetPlaybackStartTime() override { return GetValue(playbackStartTime_); }
  TTimeValue GetPlaybackStartPos() override { return GetValue(playbackStartPos_); }
  TTimeValue GetPlaybackDuration() override;
  float GetVolume() override { return GetValue(volume_); }
  void SetVolume(float value) override;
  TPlayerControlOptions GetOptions() override { return GetValue(options_); }
  void SetOptions(TPlayerControlOptions value) override;
  bool IsAfterStartNext() override { return GetValue(isAfterStartNext_); }
  TTimeValue GetEOFWarningPosition() override;
  void Open(const Ref<IPlaylistItem>& item) override;
  void Close() override { ExecutePlayerCommand(pcClose); }
  void ReleaseItem() override;
  void Start() override { ExecutePlayerCommand(pcStart); }
  void Stop() override { ExecutePlayerCommand(pcStop); }
  void Pause() override { ExecutePlayerCommand(pcPause); }
  void Reset() override { ExecutePlayerCommand(pcReset); }
  void FadeOut() override;
  void CanOpen(const Ref<IPlaylistItem>& item, bool& accept) override;
  std::string GetErrorMessage() override { return GetValue(errorMessage_); }
  void ExecutePlayerCommand(TPlayerCommand command) override;

  // The owner's side.
  void SetOnCommand(CommandEvent handler);
  void SetOnCanOpen(CanOpenEvent handler);
  void SetOnOpen(OpenEvent handler);
  TPlayerType GetPlayerType() const noexcept { return playerType_; }
  TPlayerControlOptions GetRuntimeOptions() { return GetValue(runtimeOptions_); }
  void SetRuntimeOptions(TPlayerControlOptions value) { SetValue(runtimeOptions_, value, kChanged); }
  /// The highest gain (dB) a remote VOLUME command may set.
  float GetMaxCommandVolume() { return GetValue(maxCommandVolume_); }
  void SetMaxCommandVolume(float value) { SetValue(maxCommandVolume_, value, kChanged); }

  /// Loads `item` when the deck is psEmpty or psError and PFL is off; otherwise nothing. In the
  /// background the source is built in a loader thread (psLoading until it is attached in the
  /// dispatch thread); at once it is built before this returns: outside the deck's lock when
  /// the caller does not hold it, else in place. A failure leaves psError with the message.
  void LoadItem(const Ref<IPlaylistItem>& item, bool background);
  /// Builds the deck's source for `item` on the deck's devices; call it without holding the
  /// deck's lock, then hand the result to LoadPrepared. Never raises: a failure is in the result.
  TPreparedSource PrepareSource(const Ref<IPlaylistItem>& item);
  /// LoadItem at once with a source built by PrepareSource. When the deck cannot load now, the
  /// prepared source is dropped.
  void LoadPrepared(const Ref<IPlaylistItem>& item, TPreparedSource prepared);
  /// Empties the deck. A deck still playing or fading first sends its "PLAYERCONTROL_STOP" with
  /// the played duration (the engine's list of sounding decks needs it); the source is not
  /// stopped (hand it to a source liquidator first).
  void Unload();
  void DoStart();
  void DoStop();
  void DoPause();
  void DoReset();
  void DoFadeOut(bool manual);
  /// Pre-listen on or off; errors building the pre-listen source reach the caller.
  void SwitchPFL(bool on);
  /// The item's source on `device`: the build's own error, "Invalid pointer operation." for a
  /// missing item, or "The item has no audio source." when the build answers none. Any thread;
  /// takes no deck lock.
  static Ref<IAudioSource> BuildItemSource(const Ref<IPlaylistItem>& item, const Ref<IAudioDevice>& device,
                                           const Ref<IAudioDeviceList>& regionDevices);
  /// The gain (dB) that a remote "<prefix> VOLUME ..." command (n%, +n%, -n% or dB, "." or ","
  /// as the decimal separator) gives a deck now at `currentDB`: clamped to `maxDB`, -999 dB
  /// (silence) at most down. Nullopt when `command` is no VOLUME command for `prefix`, or its
  /// value is not finite. `prefix` is pattern text ("PLAYER 1-2", "CARTWALL").
  static std::optional<float> VolumeCommandGain(const std::string& prefix, const std::string& command,
                                                float currentDB, float maxDB);
  /// The start-next point of the playing item, at which its source may start the next deck's
  /// at the exact frame: playing outside hook mode and before the point; -1 otherwise.
  TTimeValue GetLinkableStartNext();
  /// The loaded source takes the deck's volume now, as a link may start it before the deck does.
  void PrepareLinkedStart();
  /// A link sounded `source`, which this deck has not started: silent again where it starts.
  void TakeBackLinkedStart(const Ref<IAudioSource>& source);
  /// With `hookMode` and a hook-in point after 0, the hook-in; otherwise the cue-in.
  TTimeValue CueStartPosition(bool hookMode);
  /// Places the EOF-warning marker and hands the item's cue data and sound settings to both
  /// sources.
  void UpdateCueData();

 protected:
  /// The deck's device, or with `pfl` its pre-listen device.
  virtual Ref<IAudioDevice> GetDevice(bool pfl) = 0;
  virtual Ref<IAudioDeviceList> GetRegionDevices(bool pfl) = 0;
  virtual void SetState(TPlayerState state);
  virtual void HandleSourceEOF(const Ref<IAudioSource>& source);
  virtual void HandleSourceEndOfFade(const Ref<IAudioSource>& source);
  virtual void HandleCueMarker(const Ref<IAudioSource>& source, TCuePositionType type);
  virtual void HandleLoopPoint(const Ref<IAudioSource>& source, TCuePositionType type);
  /// The deck's own remote commands (VOLUME, OPTION and the command words).
  virtual void ExecuteCommand(const std::string& command);

  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void NotifyChange() override;

  /// Sends a message whose parameters start with the player type, playlist and player index.
  void SendPlayerMessage(std::string_view messageType, TVariantArray extra = {});
  /// "PLAYERCONTROL_STOP" with the played duration and the item.
  void SendStopMessage(TTimeValue playedDuration);
  /// Source := `source`: options, duration, observation, psLoaded and the cue data.
  void AttachSource(const Ref<IAudioSource>& source);
  /// Stops observing and drops the source or the pre-listen source.
  void ReleaseSource();
  void ReleasePFLSource();
  bool ItemIsCueable();
  /// Marks the deck changed (inside an update): "CHANGE" and "PLAYERCONTROL_CHANGE" follow.
  void MarkChanged() noexcept { changeFlags_ |= kChanged; }
  /// Moves the cueable source to `position`; nothing for other sources.
  static void MoveSource(const Ref<IAudioSource>& source, TTimeValue position);

  TPlayerType playerType_ = ptOrdinaryPlayer;
  std::int32_t playbackControlIndex_ = -1;
  const std::int32_t index_;
  std::string commandID_;
  std::string caption_;
  TColor color_ = 255;
  TPlayerState state_ = psEmpty;
  Ref<IAudioSource> source_;
  Ref<IAudioSource> pflSource_;
  Ref<IPlaylistItem> item_;
  TTimeValue eofWarning_ = 10 * kTimeValuePerSecond;
  TTimeValue endMonDuration_ = 10 * kTimeValuePerSecond;
  bool isNext_ = false;
  float volume_ = 0.0f;
  bool pfl_ = false;
  TPlayerControlOptions options_;
  TPlayerControlOptions runtimeOptions_;
  std::string errorMessage_;
  CommandEvent onCommand_;
  CanOpenEvent onCanOpen_;
  OpenEvent onOpen_;
  Ref<ICueDataItem> eofWarningMarker_;
  bool autoFadeOut_ = false;
  TTimeValue defaultFadeDuration_ = 5 * kTimeValuePerSecond;
  bool hookModeActive_ = false;
  bool isAfterStartNext_ = false;
  TDateTime playbackStartTime_{0.0};
  TTimeValue playbackStartPos_ = 0;
  float maxCommandVolume_ = kDefaultMaxCommandVolume;

 private:
  /// One background build. The loader thread writes only the result fields and `done`; the
  /// deck reads them after `done`, in the dispatch thread.
  struct LoadJob {
    std::uint64_t generation = 0;
    Ref<IPlaylistItem> item;
    Ref<IAudioDevice> device;
    Ref<IAudioDeviceList> regionDevices;
    TPreparedSource result;
    std::atomic<bool> done{false};
    /// Set by the deck when a newer load or an unload overtook this build: the loader drops
    /// its source itself.
    std::atomic<bool> abandoned{false};
  };

  static TPreparedSource Build(const Ref<IPlaylistItem>& item, const Ref<IAudioDevice>& device,
                               const Ref<IAudioDeviceList>& regionDevices) noexcept;
  void StartBackgroundLoad();
  void HandleBuildReady();
  /// Abandons the running background build, if any (its thread is joined later).
  void AbandonLoad();
  /// Joins loader threads whose builds have finished; with `all`, waits for every one.
  void JoinLoaders(bool all);
  /// Can the deck take a new item now?
  bool CanLoad() const noexcept { return !pfl_ && (state_ == psEmpty || state_ == psError); }
  /// The matching source of a source message: Source, PFLSource or null.
  Ref<IAudioSource> MatchSource(TObjectID sender);
  void RemoteControllerObserve(bool on);
  /// Brings the instance's time correction into (-12 h, +12 h].
  void AdjustTimeCorrection(TDateTime fixedStart);
  /// The pre-listen source building part of GetPFLSource, run under the deck's update.
  Ref<IAudioSource> BuildPFLSource();
  /// Pre-listen on the deck's own playback device (poPFLOutputPlayback while the deck is quiet).
  bool PFLOnPlaybackDevice();
  /// PFLSource := `source`, observed and given the cue data; on failure released again and
  /// raised as "Error opening PFL source: %s".
  Ref<IAudioSource> InstallPFLSource(const Ref<IAudioSource>& source);
  /// The length of a fade-out begun at `position` of a cueable item (not manual: up to the
  /// cue-out with goFadeOutToCueOut); the item's or the deck's fade duration otherwise.
  TTimeValue FadeDurationAt(TTimeValue position, bool manual, const Ref<ICueableAudioSource>& cueable);
  /// Whether the fade markers fade the item out by themselves (automatic fade, the deck's
  /// option, a linked item).
  bool AutoFadeAtMarkers();
  /// The fade-out that the fade-out point will begin once reported is armed in the playing
  /// source at the point itself (ILinkedFade), re-armed or dropped when that changes; at the end
  /// of every update of the deck.
  void UpdateLinkedFade();

  struct LinkedFade {
    Ref<IAudioSource> source;
    TTimeValue at = -1;
    TTimeValue duration = 0;
    bool armed = false;
  };
  LinkedFade linkedFade_;

  std::uint64_t loadGeneration_ = 0;
  std::shared_ptr<LoadJob> loadJob_;
  struct Loader {
    std::shared_ptr<LoadJob> job;
    std::unique_ptr<TSimpleThread> thread;
  };
  std::vector<Loader> loaders_;
  bool observingRemote_ = false;
};

struct TPlayerControl::Class : ClassOf<TPlayerControl, TUpdateObject::Class> {
  bool IsReferenceCounted() const override { return false; }
};
KES_CLASS_FUNCS(TPlayerControl)

}  // namespace kes
