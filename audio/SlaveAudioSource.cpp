/*
 * Runs a group of audio sources under the clock of a silence source, which alone determines
 * position and duration. Start, pause, stop, fade, volume, options and position go to the base
 * first and then to each slave in list order. When the clock reaches its end or the end of a fade,
 * the slaves are stopped before the base signals it.
 */
#include "audio/SlaveAudioSource.h"

#include <utility>
#include <vector>

#include "core/interfaces/IAudio.h"

namespace kes {

namespace {

std::vector<Ref<IAudioSource>> WithoutNull(std::vector<Ref<IAudioSource>> sources) {
  // The loops over the slaves call through each reference unchecked, so nulls must be dropped
  // here.
  std::erase(sources, nullptr);
  return sources;
}

}  // namespace

TSlaveAudioSource::TSlaveAudioSource(Ref<IInstanceData> instance, std::vector<Ref<IAudioSource>> slaves,
                                     TTimeValue duration, Ref<IPlaylistItem> item, bool ownTimingThread)
    : TSilenceAudioSource(std::move(instance), duration, std::move(item), ownTimingThread),
      slaves_(WithoutNull(std::move(slaves))) {}

// A null slave leaves the list empty, and the source is then just a timed silence.
TSlaveAudioSource::TSlaveAudioSource(Ref<IInstanceData> instance, Ref<IAudioSource> slave,
                                     TTimeValue duration, Ref<IPlaylistItem> item, bool ownTimingThread)
    : TSlaveAudioSource(std::move(instance), std::vector<Ref<IAudioSource>>{std::move(slave)}, duration,
                        std::move(item), ownTimingThread) {}

void* TSlaveAudioSource::QueryInterface(const Guid& iid) noexcept {
  // The title interface comes from the first slave, so the caller receives that slave's object,
  // not this one; without slaves it is unsupported.
  if (iid == IDynamicTitle::IID) {
    if (slaves_.empty()) return nullptr;
    return slaves_.front()->QueryInterface(iid);
  }
  return TSilenceAudioSource::QueryInterface(iid);
}

void TSlaveAudioSource::SetOptions(TAudioSourceOptions value) {
  Updating(*this, [&] {
    TSilenceAudioSource::SetOptions(value);
    for (const Ref<IAudioSource>& slave : slaves_)
      slave->SetOptions(value);
  });
}

void TSlaveAudioSource::SetPosition(TTimeValue value) {
  Updating(*this, [&] {
    TSilenceAudioSource::SetPosition(value);
    // Slaves that are not cueable are skipped and keep their own position; the others get the same
    // value, with no offset.
    for (const Ref<IAudioSource>& slave : slaves_)
      if (Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(slave)) cueable->SetPosition(value);
  });
}

void TSlaveAudioSource::DoStart() {
  TSilenceAudioSource::DoStart();
  for (const Ref<IAudioSource>& slave : slaves_)
    slave->Start();
}

void TSlaveAudioSource::DoPause() {
  TSilenceAudioSource::DoPause();
  for (const Ref<IAudioSource>& slave : slaves_)
    slave->Pause();
}

void TSlaveAudioSource::DoStop() {
  TSilenceAudioSource::DoStop();
  for (const Ref<IAudioSource>& slave : slaves_)
    slave->Stop();
}

void TSlaveAudioSource::DoFadeOut(TTimeValue duration) {
  // The clock may end first: at position 50 with a fade of 20 the fade would end at 70, but a
  // duration of 60 brings SignalEOF at 60, which stops the slaves in mid-fade.
  TSilenceAudioSource::DoFadeOut(duration);
  for (const Ref<IAudioSource>& slave : slaves_)
    slave->FadeOut(duration);
}

void TSlaveAudioSource::StopSlaves() {
  for (const Ref<IAudioSource>& slave : slaves_)
    slave->Stop();
}

void TSlaveAudioSource::SignalEOF() {
  // TimingTick calls this inside its own update, so the update here is nested.
  Updating(*this, [&] {
    StopSlaves();
    TSilenceAudioSource::SignalEOF();
  });
}

void TSlaveAudioSource::SignalEndOfFade() {
  Updating(*this, [&] {
    StopSlaves();
    TSilenceAudioSource::SignalEndOfFade();
  });
}

void TSlaveAudioSource::VolumeChanged(float value) {
  TSilenceAudioSource::VolumeChanged(value);
  for (const Ref<IAudioSource>& slave : slaves_)
    slave->SetVolume(value);
}

}  // namespace kes
