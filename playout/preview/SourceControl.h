#pragma once

#include <cstdint>

#include "core/interfaces/ICueData.h"
#include "core/interfaces/ISourceControl.h"
#include "core/model/UpdateObject.h"

namespace kes {

/// Previews one item: the constructor builds the item's source on the given devices (no lock is
/// held then, so slow opening keeps nobody waiting) and raises when that fails. Any thread; its
/// queue runs in the dispatch thread. Reference counted; holds its item and source.
class TBaseSourceControl : public TUpdateObject, public virtual ISourceControl {
  KES_CLASS(TBaseSourceControl, TUpdateObject)
 public:
  /// Every change of a source control sets all flags.
  static constexpr std::uint32_t kAllChanges = 0xFFFFFFFFU;
  /// The fade length of the automatic fade at the fade-out marker when the item has none.
  static constexpr TTimeValue kAutoFadeDuration = 5 * kTimeValuePerSecond;

  TBaseSourceControl(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, const Ref<IAudioDevice>& device,
                     const Ref<IAudioDeviceList>& regionDevices);
  ~TBaseSourceControl() override;

  void AfterConstruction() override;
  /// Stops a source that still sounds, so a preview ends with its last reference even when
  /// someone else keeps the source.
  void BeforeDestruction() noexcept override;

  // ISourceControl
  Ref<IPlaylistItem> GetItem() override { return item_; }
  Ref<IAudioSource> GetSource() override { return source_; }
  TTimeValue GetDefaultFadeDuration() override { return GetValue(defaultFadeDuration_); }
  void SetDefaultFadeDuration(TTimeValue value) override;
  bool IsCueable() override { return cueable_; }
  bool IsPlaying() override;
  TTimeValue GetDuration() override { return duration_; }
  TTimeValue GetPosition() override;
  void SetPosition(TTimeValue value) override;
  TSourceControlState GetState() override { return GetValue(state_); }
  TSourceControlOptions GetOptions() override { return GetValue(options_); }
  void SetOptions(TSourceControlOptions value) override;
  TDateTime GetStartTime() override { return GetValue(startTime_); }
  TTimeValue GetStartPosition() override { return GetValue(startPosition_); }
  void Play() override;
  void Pause() override;
  void Stop() override;
  void FadeOut() override;
  void EndMon(TTimeValue duration) override;

 protected:
  /// Runs inside Play right after the source started.
  virtual void AfterStart() {}

  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;

  /// Hands the item's cue data (with the EOF-warning marker) and sound settings to the source.
  void UpdateCueData();
  void SetState(TSourceControlState state);
  void MarkChanged() noexcept { changeFlags_ |= kAllChanges; }

 private:
  /// The play itself, whatever the state: start time and position, source started, playing.
  void StartPlay();
  void HandleFadeOutMarker();
  /// Where a stopped preview stands: the item's cue-in when cueable, else 0.
  TTimeValue StartPositionOfItem();
  /// The item's effective playback end, or the source's length when the item does not know
  /// its own (an unread duration would put every end position at 0).
  TTimeValue EffectiveEnd();

  const Ref<IPlaylistItem> item_;
  const Ref<IAudioSource> source_;
  const Ref<ICueableAudioSource> cueSource_;
  const bool cueable_;
  const TTimeValue duration_;
  TSourceControlState state_ = scsStopped;
  TSourceControlOptions options_;
  TTimeValue defaultFadeDuration_ = 5 * kTimeValuePerSecond;
  Ref<ICueDataItem> eofWarningMarker_;
  TDateTime startTime_{0.0};
  TTimeValue startPosition_ = 0;

  // What the cue data last handed to the source was made of. The source announces every cue
  // data it gets with "CHANGE", which brings us back here: handing an unchanged list again
  // would repeat that without end.
  bool cueDataHanded_ = false;
  Ref<ICueData> handedFrom_;
  std::int32_t handedState_ = 0;
  TTimeValue handedMarker_ = 0;
  // The start position the stopped source was last moved to: a stopped preview follows a new
  // cue-in, but a seek while stopped stays.
  TTimeValue placedStart_ = 0;
};
KES_DEFINE_CLASS(TBaseSourceControl)

/// The source control of the pre-listen tool window and the database window, which make it with
/// the pre-listen device and region devices. Same threads and ownership as its base.
class TPFLSourceControl : public TBaseSourceControl {
  KES_CLASS(TPFLSourceControl, TBaseSourceControl)
 public:
  using TBaseSourceControl::TBaseSourceControl;
};
KES_DEFINE_CLASS(TPFLSourceControl)

}  // namespace kes
