#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/BaseAudioDevice.h"
#include "audio/BassMixSources.h"
#include "core/interfaces/IStreaming.h"
#include "core/messaging/SimpleThread.h"

namespace kes {

class TEncoderConnectionList;
class TBassDSPPluginList;

/// The hold of a source built by the encoder on the encoder's mixer: the sources keep the kaudio
/// mixer alive, never the encoder itself. Any thread.
class TEncoderMixerHold final : public TInterfacedObject, public virtual IBassMixer {
 public:
  explicit TEncoderMixerHold(std::shared_ptr<kaudio::Mixer> mixer) : mixer_(std::move(mixer)) {}
  std::shared_ptr<kaudio::Mixer> GetChannel() override { return mixer_; }

 private:
  std::shared_ptr<kaudio::Mixer> mixer_;
};

/// The one streaming encoder of the process: a float, non-stop decoding mixer on the no-sound
/// device that carries the programme to the connections, a local output on a sound card and the
/// live feed of a record device. Any thread: getters read-locked, setters in the update (shared
/// with the connection and effect lists); messages on the dispatch thread; the pull thread
/// "EncoderPullThread" drives the mixer without a local output and takes no Kestrova lock.
class TBassStreamingEncoder final : public TBaseAudioDevice,
                                    public virtual IBassStreamingEncoder,
                                    public virtual IBassMixer {
  KES_CLASS(TBassStreamingEncoder, TBaseAudioDevice)
 public:
  /// Exception "Error creating BASS mixer channel: %s" when the mixer cannot be made.
  explicit TBassStreamingEncoder(Ref<IInstanceData> instance);
  ~TBassStreamingEncoder() override;

  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  // IAudioDevice
  /// "Encoder".
  std::string GetID() override;
  std::string GetDisplayName() override;
  Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& item, const std::string& fileName) override;
  Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& item, const std::string& url) override;
  Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& item,
                                      const Ref<IKestrovaStream>& stream) override;
  Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& item, const std::string& url) override;

  // IBassMixer
  std::shared_ptr<kaudio::Mixer> GetChannel() override;

  // IBassStreamingEncoder
  std::int32_t GetSamplerate() override;
  /// Used by the live feed from its next start; the mixer keeps its rate.
  void SetSamplerate(std::int32_t value) override;
  std::int32_t GetBufferSize() override;
  void SetBufferSize(std::int32_t value) override;
  std::int32_t GetRecordDevice() override;
  void SetRecordDevice(std::int32_t value) override;
  bool GetLiveFeedEnabled() override;
  /// EBassAudio "BASS_RecordStart (Device %d): %s" when the recording cannot start.
  void SetLiveFeedEnabled(bool value) override;
  bool GetLocalOutputEnabled() override;
  /// Mutes or opens a local output at once, without rebuilding it.
  void SetLocalOutputEnabled(bool value) override;
  std::int32_t GetPlaybackDevice() override;
  void SetPlaybackDevice(std::int32_t value) override;
  std::int32_t GetPlaybackSpeakers() override;
  void SetPlaybackSpeakers(std::int32_t value) override;
  TEncoderOptions GetOptions() override;
  void SetOptions(TEncoderOptions value) override;
  TEncoderState GetState() override;
  void Connect(bool async) override;
  void Disconnect() override;
  void GetLevel(float& left, float& right) override;
  Ref<IEncoderConnectionList> GetConnections() override;
  Ref<IBassDSPPluginList> GetDSPPlugins() override;

  /// The local output mixer while there is one (tests, the status window).
  std::shared_ptr<kaudio::Mixer> LocalOutput();
  /// The live-feed channel while the live feed is on.
  std::shared_ptr<kaudio::RecordStream> RecordStream();
  /// Local output rebuilds so far (tests).
  std::int32_t RebuildCount();

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  /// Rebuilds the local output once at the end of an update that changed its device or pair.
  void IncUpdateState() override;

 private:
  void ObserveServices();
  void UnobserveServices() noexcept;
  void RebuildLocalOutput();
  /// Takes the mixer out of the local output and frees it (the pull thread then drives it).
  void FreeLocalOutput();
  void PullThreadProc(TThreadContext& context);
  /// One pass of the pull thread without a local output: reads the mixer while it is behind
  /// the clock, re-basing when it is more than a second behind. Answers the milliseconds until
  /// the next read is due.
  std::int64_t PullPass();
  void ExecuteCommand(const std::string& command);
  /// The source on the encoder mixer for a file or system stream.
  Ref<IAudioSource> BuildMixSource(const Ref<IPlaylistItem>& item, const std::string& fileName,
                                   const Ref<IKestrovaStream>& stream);
  std::int32_t SaneSampleRate(std::int32_t value);
  std::int32_t SaneBufferSize(std::int32_t value);

  Ref<IBassManager> manager_;
  Ref<IDeviceLocker> baseDeviceLock_;
  Ref<IDeviceLocker> outputDeviceLock_;
  Ref<TEncoderConnectionList> connections_;
  Ref<TBassDSPPluginList> dspPlugins_;
  Ref<IBassMixer> mixerHold_;

  std::int32_t sampleRate_ = 44100;
  std::int32_t bufferSize_ = 500;
  std::int32_t playbackDevice_ = 0;
  std::int32_t playbackSpeakers_ = 0;
  std::int32_t recordDevice_ = 0;
  TEncoderOptions options_;
  TEncoderState state_ = esDisconnected;
  bool localOutputEnabled_ = true;
  std::int32_t rebuilds_ = 0;
  bool observing_ = false;

  // Set at creation, never replaced: the pull thread reads it without the encoder's lock.
  std::shared_ptr<kaudio::Mixer> mixer_;
  std::shared_ptr<kaudio::RecordStream> recordStream_;

  /// Held by the pull thread while it reads the mixer and by whoever gives the mixer to a local
  /// output or takes it back, so the mixer has one reader at a time. Below the encoder's lock.
  std::mutex readLock_;
  /// Guards replacing the local output (taken after readLock_); a leaf.
  std::mutex outputLock_;
  std::shared_ptr<kaudio::Mixer> localOutput_;
  std::atomic<bool> hasLocalOutput_{false};
  /// The tick that delivered time is counted from; under readLock_ (set again without a warning
  /// when the pull thread takes over from a local output).
  std::int64_t startTick_ = 0;
  std::atomic<std::uint32_t> lastLevel_{0};
  std::unique_ptr<TSimpleThread> pullThread_;
};
KES_DEFINE_CLASS(TBassStreamingEncoder)

}  // namespace kes
