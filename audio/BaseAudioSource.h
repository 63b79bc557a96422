#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/ICueData.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/messaging/IMessaging.h"
#include "core/model/IModel.h"
#include "core/model/UpdateObject.h"

namespace kes {

/// Change flags of an audio source's "CHANGE" message.
inline constexpr std::uint32_t cdAudioSourceState = 0x1;     // playing, position set
inline constexpr std::uint32_t cdAudioSourceSettings = 0x2;  // volume, options
inline constexpr std::uint32_t cdAudioSourceCueData = 0x4;

/// Abstract base of every audio source: play state, play ids, the logging of the item's start
/// and stop, its start and stop action lists, volume, options, the source's own cue list and
/// the audio source messages, which leave at the outermost EndUpdate after "CHANGE". Any thread
/// except the audio callback; every field is guarded by the source's mutex, which the cue list
/// shares. Holds its item; its own message queue runs in the dispatch thread.
class TBaseAudioSource : public TUpdateObject, public virtual IAudioSource {
  KES_CLASS(TBaseAudioSource, TUpdateObject)
 public:
  TBaseAudioSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item);
  ~TBaseAudioSource() override;

  /// Makes the message queue and the cue list (of GetCueDataClass, sharing this mutex).
  void AfterConstruction() override;

  Ref<IPlaylistItem> GetItem() override;
  TAudioSourceOptions GetOptions() override;
  void SetOptions(TAudioSourceOptions value) override;
  float GetVolume() override;
  /// Calls VolumeChanged only when the value differs.
  void SetVolume(float value) override;
  bool GetIsPlaying() override;
  void Start() override;
  void Pause() override;
  void Stop() override;
  void FadeOut(TTimeValue duration) override;

  /// Whether the source can move to `device` while it lives; the base cannot.
  bool CanChangeDevice(const Ref<IAudioDevice>& device) override;
  /// Raises "ChangeDevice: not supported" in the base.
  void ChangeDevice(const Ref<IAudioDevice>& device) override;
  /// Makes the source's own cue list hold the items of `value` (none for null); announces
  /// cdAudioSourceCueData only when the list changed. Cueable subclasses forward their
  /// ICueableAudioSource::SetCueData here.
  void SetCueData(const Ref<ICueData>& value);

 protected:
  void CreateMessageQueue() override;
  /// The change message, then the queued audio source messages in order.
  void NotifyChange() override;

  /// The class of the source's cue list, a list class of the core model.
  virtual const InstanceClass& GetCueDataClass() const;
  virtual void DoStart() = 0;
  virtual void DoPause() = 0;
  virtual void DoStop() = 0;
  virtual void DoFadeOut(TTimeValue duration) = 0;
  /// The audio ended: stops when playing (with the stop bookkeeping), then queues
  /// "AUDIOSOURCE_EOF" (also when it was not playing). Call inside an update.
  virtual void SignalEOF();
  /// A fade reached silence: as SignalEOF, with "AUDIOSOURCE_ENDOFFADE".
  virtual void SignalEndOfFade();
  /// The stored volume changed (its unit is the subclass's).
  virtual void VolumeChanged(float value);

  /// Playback passed `item`: queues the marker or EOF-warning message, or logs a track start.
  /// Call inside an update; does nothing once the source is being destroyed.
  void HandleCueDataItem(const Ref<ICueDataItem>& item);
  /// Queues a message from this source for the outermost EndUpdate.
  void QueueMessage(std::string messageType, TVariantArray data = {});
  /// The source's own cue list; read it under the source's read lock.
  const Ref<IBaseList>& CueList() const noexcept { return cueData_; }
  /// The playing flag for subclasses that hold the lock already.
  bool Playing() const noexcept { return playing_; }

 private:
  void End(const char* messageType);
  /// Playing to not playing: the stop log and the stop actions.
  void StopBookkeeping();
  void RunActionList(bool start);
  void LogTrack(const Ref<ITrackCueDataItem>& track);

  Ref<IPlaylistItem> item_;
  TAudioSourceOptions options_;
  std::int64_t startClock_ = 0;  // tick (ms) of the last start, for the played duration
  std::deque<Ref<IBaseMessage>> pending_;
  Ref<IBaseList> cueData_;
  bool playing_ = false;
  float volume_ = 0.0f;
  std::string playId_;
};
KES_DEFINE_CLASS(TBaseAudioSource)

}  // namespace kes
