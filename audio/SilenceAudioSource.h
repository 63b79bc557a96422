#pragma once

#include <cstdint>
#include <memory>

#include "audio/BaseAudioSource.h"
#include "core/messaging/SimpleThread.h"

namespace kes {

/// A cueable source without audio: a clock of a given duration that reports its position,
/// passes its cue points, fades and ends like a sounding source. Any thread; the clock is
/// TimingTick, run every 5 ms by the source's own timing thread (from the first start to the
/// destruction), or by the owner when the source is made without one (tests under a manual
/// clock). Holds its item and its thread.
class TSilenceAudioSource : public TBaseAudioSource, public virtual ICueableAudioSource {
  KES_CLASS(TSilenceAudioSource, TBaseAudioSource)
 public:
  /// Period of the timing thread.
  static constexpr int kTickMs = 5;

  TSilenceAudioSource(Ref<IInstanceData> instance, TTimeValue duration, Ref<IPlaylistItem> item,
                      bool ownTimingThread = true);
  ~TSilenceAudioSource() override;

  /// Ends the timing thread before anything of the source goes.
  void BeforeDestruction() noexcept override;

  TTimeValue GetDuration() override;
  TTimeValue GetPosition() override;
  /// Position and reported-up-to become `value`, so a cue point exactly there is not passed.
  void SetPosition(TTimeValue value) override;
  void SetCueData(const Ref<ICueData>& value) override { TBaseAudioSource::SetCueData(value); }
  bool CanChangeDevice(const Ref<IAudioDevice>& device) override;
  void ChangeDevice(const Ref<IAudioDevice>& device) override;

  /// One step of the clock inside the source's update, while playing: the position from the
  /// clock, the cue points passed since the last step (reported-up-to < p <= position, in list
  /// order; none before the first step), then the end of a fade or else the end of the audio.
  void TimingTick();

 protected:
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoFadeOut(TTimeValue duration) override;

 private:
  void StartTimingThread();

  const TTimeValue duration_;
  const bool ownTimingThread_;
  TTimeValue position_ = 0;
  TTimeValue reportedUpTo_ = -1;
  std::int64_t startClock_ = 0;  // tick (ms) at which position 0 would have been
  TTimeValue fadeEnd_ = -1;
  std::unique_ptr<TSimpleThread> thread_;
};
KES_DEFINE_CLASS(TSilenceAudioSource)

}  // namespace kes
