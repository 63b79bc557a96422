#pragma once

#include <vector>

#include "audio/SilenceAudioSource.h"

namespace kes {

/// A silence source that drives other sources: it keeps the time line itself and passes every
/// control operation on to its slaves (one source per region, or one endless stream given a
/// fixed duration). It ends by its own clock, stopping the slaves; their own end messages are
/// not observed. Any thread; holds the slaves, which it calls under its own lock.
class TSlaveAudioSource : public TSilenceAudioSource {
  KES_CLASS(TSlaveAudioSource, TSilenceAudioSource)
 public:
  TSlaveAudioSource(Ref<IInstanceData> instance, std::vector<Ref<IAudioSource>> slaves, TTimeValue duration,
                    Ref<IPlaylistItem> item, bool ownTimingThread = true);
  TSlaveAudioSource(Ref<IInstanceData> instance, Ref<IAudioSource> slave, TTimeValue duration,
                    Ref<IPlaylistItem> item, bool ownTimingThread = true);

  /// IDynamicTitle is the first slave's (a stream's changing title shows through).
  void* QueryInterface(const Guid& iid) noexcept override;

  void SetOptions(TAudioSourceOptions value) override;
  void SetPosition(TTimeValue value) override;

  const std::vector<Ref<IAudioSource>>& Slaves() const noexcept { return slaves_; }

 protected:
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoFadeOut(TTimeValue duration) override;
  void SignalEOF() override;
  void SignalEndOfFade() override;
  void VolumeChanged(float value) override;

 private:
  void StopSlaves();

  const std::vector<Ref<IAudioSource>> slaves_;  // fixed at construction, no null entries
};
KES_DEFINE_CLASS(TSlaveAudioSource)

}  // namespace kes
