#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/BaseAudioSource.h"
#include "audio/BassHTTPSharedStream.h"
#include "audio/BassHelpers.h"
#include "core/interfaces/IEnvelope.h"
#include "core/model/BaseList.h"
#include "platform/kaudio/kaudio.h"

namespace kes {

/// The audio library engine behind the audio device manager; the audio module implements it
/// beside IBassManager. Any thread; the engine outlives every channel made on it.
struct IBassEngine : virtual IInterface {
  KES_IID("{0B1437BA-BCFA-439F-800E-14613079B859}");
  virtual kaudio::Engine& GetAudioEngine() = 0;
};
KES_REGISTER_INTERFACE(IBassEngine);

/// The engine of the instance's audio device manager; Exception "BassManager module not found"
/// without a manager, and "The audio device manager offers no audio engine" when it has none.
kaudio::Engine& GetBassEngine(const Ref<IInstanceData>& instance);

/// Runs a kaudio call and raises its error as EBassAudio with the error text.
template <class F>
auto BassCall(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const kaudio::Error& error) {
    RaiseBassError(error.code());
  }
}

/// The address of a network file, for the constructors that open one instead of a local file.
struct TBassNetworkFile {
  std::string url;
};

/// Opens a network file as a channel on `device`: downloaded whole, so it has an exact length
/// and seeks like a local file. EBassAudio with the error text when it cannot be opened, and
/// "BASS_ChannelGetLength: error 37" when the address is a live stream without a length. No
/// text holds the URL's user information.
std::shared_ptr<kaudio::Channel> OpenBassNetworkFile(kaudio::Engine& engine, const std::string& url,
                                                     std::uint32_t flags, std::int32_t device,
                                                     std::int32_t bufferMs);

/// What every sync callback of a source holds instead of the source: the way to the source's
/// own queue while the source lives, and the play generation that tells a stale end from a
/// current one. Shared by the source and the callbacks (kaudio threads); any thread.
class TBassCallbackInfo {
 public:
  void Set(Ref<IInstanceData> instance, TMessageHandle handle);
  /// After it returns no message is posted any more (a post in flight has finished).
  void Clear();
  /// Posts a message with sender 0 to the source's queue; nothing once cleared.
  void Post(std::string messageType, TVariantArray data = {});
  /// How many posts the calling thread has made (a renderer waits for their handling).
  static std::uint64_t PostsOnThisThread() noexcept;

  std::uint32_t Generation() const noexcept { return generation_.load(std::memory_order_acquire); }
  /// A new play generation (stop, seek, cue mode): ends and syncs fired before are stale.
  std::uint32_t NextGeneration() noexcept { return generation_.fetch_add(1, std::memory_order_acq_rel) + 1; }

 private:
  std::mutex mutex_;
  Ref<IInstanceData> instance_;
  TMessageHandle handle_ = 0;
  std::atomic<std::uint32_t> generation_{0};
};

/// The cue list of a sounding source as the source needs it: the channel its syncs are set on,
/// the sync flags and the callback info. Same threading as the list.
struct IBassCueData : virtual IInterface {
  KES_IID("{5F96AE23-9F96-43A8-9B2F-C6322C32A909}");
  virtual void SetChannel(const std::shared_ptr<kaudio::Channel>& channel) = 0;
  /// kaudio::SyncFlags of the cue syncs (0, or Mixtime for mixer sources).
  virtual void SetSyncType(std::uint32_t syncFlags) = 0;
  virtual void SetCallbackInfo(const std::shared_ptr<TBassCallbackInfo>& info) = 0;
  /// The item whose sync this is; null for a sync of an item deleted meanwhile.
  virtual Ref<ICueDataItem> FindItemBySync(kaudio::SyncId sync) = 0;
};
KES_REGISTER_INTERFACE(IBassCueData);

/// The sync of one cue item: its id (0 = none) and the position it was set for (-1 = not yet).
/// Owned by the list; used under the list's lock.
class TBassCueDataItemMetadata : public TBaseListItemMetadata {
 public:
  kaudio::SyncId sync = 0;
  TTimeValue position = -1;
};

/// The cue list of a sounding source with one position sync per cue item. The syncs follow the
/// items at every outermost end of the list's update (also when an item moved in place and told
/// the list); a deleted item takes its sync with it. Any thread; shares the source's mutex.
class TBassCueData : public TBaseList, public virtual IBassCueData {
  KES_CLASS(TBassCueData, TBaseList)
 public:
  explicit TBassCueData(Ref<IInstanceData> instance);
  ~TBassCueData() override;

  void SetChannel(const std::shared_ptr<kaudio::Channel>& channel) override;
  void SetSyncType(std::uint32_t syncFlags) override;
  void SetCallbackInfo(const std::shared_ptr<TBassCallbackInfo>& info) override;
  Ref<ICueDataItem> FindItemBySync(kaudio::SyncId sync) override;

 protected:
  std::unique_ptr<TBaseListItemMetadata> CreateMetadata() override;
  void AfterDeleteItem(const Ref<IInterface>& item, std::int32_t index, bool clearing) override;
  void NotifyChange() override;

 private:
  void UpdateSyncs();
  void RemoveSync(TBassCueDataItemMetadata& metadata);

  std::weak_ptr<kaudio::Channel> channel_;
  std::uint32_t syncFlags_ = 0;
  std::shared_ptr<TBassCallbackInfo> info_;
};
KES_DEFINE_CLASS(TBassCueData)

/// Base of the sources that sound through a kaudio channel: start, pause, stop and fade through
/// the channel's volume, the fade-end sync, amplification through a gain effect, and the syncs
/// (which fire in kaudio threads) turned into messages handled on the source's own queue. Any
/// thread except kaudio's; owns its channel, its device locker and the callback info.
class TBaseBassSource : public TBaseAudioSource, public virtual IAmplifyable {
  KES_CLASS(TBaseBassSource, TBaseAudioSource)
 public:
  TBaseBassSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item);
  ~TBaseBassSource() override;

  /// The base's queue and cue list, then InitializeChannel on the channel the constructor made.
  void AfterConstruction() override;
  /// Ends every callback, clears the cue list (its syncs) and frees the channel.
  void BeforeDestruction() noexcept override;

  /// Decibels; 0 without the amplification effect.
  float GetAmplification() override;
  void SetAmplification(float value) override;

  /// The channel (null only while the source is being destroyed); for tests and the owner.
  std::shared_ptr<kaudio::Channel> GetChannel() const { return channel_; }

 protected:
  /// Checks the channel, fills the callback info, adds the amplification effect.
  virtual void InitializeChannel();
  /// The kaudio::SyncFlags of the cue syncs.
  virtual std::uint32_t GetSyncType() const;
  /// The kaudio::SyncFlags of the end and fade-end syncs: 0 (when heard) on air; a renderer
  /// whose reader runs far ahead of any clock takes them at mix time.
  virtual std::uint32_t GetEndSyncType() const { return 0; }
  /// The fade reached silence: stops and rewinds a playing source and sends the fade end.
  virtual void EndOfFadeCallback();

  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoFadeOut(TTimeValue duration) override;
  /// Sets the channel's volume at once; during a fade the fade goes on and the new volume is
  /// heard from the next start.
  void VolumeChanged(float value) override;
  const InstanceClass& GetCueDataClass() const override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;

  /// Removes the fade's sync and disarms a linked fade, so that nothing of a cancelled fade is
  /// reported.
  void CancelFade();
  /// The sync that reports the end of the fade's slide.
  void ArmFadeEnd();
  /// Disarms a linked fade with its end sync; one that has begun is undone (the volume is back
  /// at once). True when it had begun.
  bool UndoFadeLink();
  /// Raises EBassAudio "Source not open." without a channel.
  void RequireChannel() const;
  kaudio::Engine& Engine() const noexcept { return *engine_; }
  kaudio::Frames ToFrames(TTimeValue value) const;
  TTimeValue ToTimeValue(kaudio::Frames frames) const;
  /// A new play generation whose play starts at `frames` (a cue point exactly there is not
  /// passed: the crossing rule of every source).
  void NewLanding(kaudio::Frames frames);
  /// A cue sync message: the marker, unless it is the landing frame of its own generation.
  virtual void HandleCueSync(kaudio::SyncId sync, std::uint32_t generation);
  /// The channel's position in its own frames.
  virtual kaudio::Frames ChannelPosition() const { return channel_->position(); }
  /// Whether the channel is meant to sound now (playing, or a preview loop).
  virtual bool Sounding() const { return Playing(); }
  /// Effects run when the channel is read: a silent played channel reads its read-ahead again,
  /// so that the next start is heard with the changed effect.
  void RefreshReadAhead();

  Ref<IDeviceLocker> locker_;
  std::shared_ptr<kaudio::Channel> channel_;
  std::shared_ptr<TBassCallbackInfo> callbackInfo_ = std::make_shared<TBassCallbackInfo>();
  kaudio::SyncId endSync_ = 0;
  kaudio::SyncId fadeSync_ = 0;
  /// A fade-out linked to a position of the channel (ILinkedFade); 0 for none.
  kaudio::SyncId fadeLink_ = 0;
  kaudio::FxId amplification_ = 0;
  bool amplificationEnabled_ = true;

 private:
  kaudio::Engine* engine_;
  kaudio::Frames landingFrames_ = 0;
  std::uint32_t landingGeneration_ = 0;
};
KES_DEFINE_CLASS(TBaseBassSource)

/// A sounding source with a length and a position: the end sync, one sync per cue point, the
/// volume envelope and the cue (preview loop) mode. Any thread except kaudio's; holds the stream
/// it reads from, when it has one.
class TBaseBassCueableSource : public TBaseBassSource,
                               public virtual ICueableAudioSource,
                               public virtual IVolumeEnvelope,
                               public virtual ICueMode,
                               public virtual ILinkedStart,
                               public virtual ILinkedFade {
  KES_CLASS(TBaseBassCueableSource, TBaseBassSource)
 public:
  TBaseBassCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item);

  TTimeValue GetDuration() override;
  TTimeValue GetPosition() override;
  /// Started, or sounding from another source's linked start that no one has taken yet (not in
  /// cue mode): the owner then takes the channel as it plays instead of placing it anew.
  bool GetIsPlaying() override;
  /// Ignored in cue mode; a position past the end is taken as the end.
  void SetPosition(TTimeValue value) override;
  void SetCueData(const Ref<ICueData>& value) override { TBaseAudioSource::SetCueData(value); }
  void SetVolumeEnvelope(const Ref<IEnvelope>& value) override;
  /// Loops the 100 ms from `position` (the loop seek runs in the thread that reads the channel).
  void CueModeOn(TTimeValue position);
  void CueModeOff() override;
  bool GetCueMode();

  /// Links played channels of one device only (never a mixer's), outside cue mode.
  bool LinkStart(TTimeValue position, const Ref<IAudioSource>& next) override;
  bool Unlink() override;
  void TakeBackLinkedStart() override;
  bool LinkFadeOut(TTimeValue position, TTimeValue duration) override;
  bool UnlinkFadeOut() override;
  /// A played channel slides only itself at a frame: false (its owner fades it when the point
  /// is reported).
  bool LinkFadeOutWith(const Ref<IAudioSource>&, TTimeValue, TTimeValue) override { return false; }

 protected:
  void InitializeChannel() override;
  /// The channel's position outside cue mode.
  kaudio::Frames ChannelPosition() const override;
  /// Moves the channel outside cue mode (the caller holds the update).
  virtual void SeekChannel(kaudio::Frames frames);
  /// The channel's frames clamped to 0 .. its length.
  kaudio::Frames ClampFrames(TTimeValue value) const;
  bool Sounding() const override { return Playing() || cueMode_; }
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;

  Ref<IKestrovaStream> stream_;

 private:
  bool cueMode_ = false;
  kaudio::Frames cueModePosition_ = 0;
  kaudio::SyncId cueModeSync_ = 0;
  bool envelopeEnabled_ = true;
  kaudio::FxId envelope_ = 0;
  kaudio::SyncId link_ = 0;
  // Where a silent direct channel stands after a rewind or a seek: kaudio reports a stopped
  // channel's new position only once it plays again.
  std::optional<kaudio::Frames> parked_;
};
KES_DEFINE_CLASS(TBaseBassCueableSource)

/// A source playing one client push stream of the shared download of its URL. The channel runs
/// from creation on, muted: start opens its volume, pause and stop close it, and the stream's
/// position never moves back. Ends with "AUDIOSOURCE_EOF" once the connection has been lost for
/// longer than the stream item's time-out (none for 0). Any thread except kaudio's; holds the
/// shared stream, its channel and its device locker; its queue observes the shared stream.
class TBaseBassURLSource : public TBaseBassSource, public virtual IDynamicTitle {
  KES_CLASS(TBaseBassURLSource, TBaseBassSource)
 public:
  /// Takes the running shared stream of `url` or connects a new one (on the calling thread).
  TBaseBassURLSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, const std::string& url);

  /// Stops observing the shared stream and takes the channel out of its clients first.
  void BeforeDestruction() noexcept override;

  /// The shared stream's song title ("Reconnecting..." while its connection is down).
  std::string GetDynamicTitle() override;
  const Ref<IBassHTTPSharedStream>& GetSharedStream() const noexcept { return sharedStream_; }

 protected:
  /// The inherited steps, then the channel joins the shared stream's clients and starts muted.
  void InitializeChannel() override;
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  /// Mutes a playing source and sends the fade end; the channel runs on.
  void EndOfFadeCallback() override;
  /// Heard only while the source plays: a paused or stopped stream stays muted.
  void VolumeChanged(float value) override;
  /// "CONNECTION_LOST" of its own shared stream: gives up past the item's time-out.
  void HandleMessage(const Ref<IBaseMessage>& message) override;

 private:
  void Mute();

  Ref<IBassHTTPSharedStream> sharedStream_;
  bool registered_ = false;
  bool observing_ = false;
  bool gaveUp_ = false;
};
KES_DEFINE_CLASS(TBaseBassURLSource)

}  // namespace kes
