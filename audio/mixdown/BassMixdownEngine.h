#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/BassMixSources.h"
#include "core/interfaces/IAudio.h"
#include "core/messaging/IMessaging.h"

namespace kaudio {
class Encoder;
}

namespace kes {

/// The argv of a mixdown profile's command line: split by the Windows quoting rules first, then
/// every "$FILENAME" inside an argument replaced by `fileName`, so that blanks and quotes in the
/// name never split or join arguments.
std::vector<std::string> MixdownArguments(const std::string& commandLine, const std::string& fileName);

/// The device a mixdown plays on: a decoding 44.1 kHz stereo mixer on the no-sound device whose
/// output "MixdownThread" reads in slices of up to 4096 frames, cut before each cue point or
/// link frame, as fast as the encoder (a program on stdin, or libsndfile) takes them, losslessly.
/// The thread waits while the mixer yields nothing and, after a slice in which a source posted
/// a message, until the dispatch thread has handled what followed from it, so the sources'
/// owners arm their next links before the mix passes them.
/// Owner's thread for the operations; the render thread touches kaudio and the dispatcher only.
class TBassMixDownEngine : public TBaseBassAudioDevice,
                           public virtual IAudioDevice,
                           public virtual IMixdownEngine,
                           public virtual IBassMixdownEngine,
                           public virtual IBassMixer {
  KES_CLASS(TBassMixDownEngine, TBaseBassAudioDevice)
 public:
  static constexpr int kRate = 44100;
  static constexpr int kChannels = 2;
  static constexpr kaudio::Frames kSliceFrames = 4096;

  explicit TBassMixDownEngine(Ref<IInstanceData> instance);
  ~TBassMixDownEngine() override;
  /// Stops the render thread and closes the output before anything of the engine goes.
  void BeforeDestruction() noexcept override;

  std::string GetID() override { return "BassMixdown"; }
  std::string GetDisplayName() override;
  Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& item, const std::string& fileName) override;
  Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& item, const std::string& url) override;
  Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& item,
                                      const Ref<IKestrovaStream>& stream) override;
  /// Raises "Streams cannot be mixed down.".
  Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& item, const std::string& url) override;

  void PrepareMixdown(const std::string& fileName, const std::string& encoder) override;
  void CompleteMixdown() override;
  std::string GetLastError() override;

  std::int64_t GetRenderedFrames() override { return rendered_.load(std::memory_order_relaxed); }
  std::shared_ptr<kaudio::Mixer> GetChannel() override { return mixer_; }

 private:
  void Render();
  /// Waits until the dispatch thread has handled the messages posted so far and, in turn, what
  /// their handlers posted (three rounds: a source's sync, its owner's message, the owner's
  /// answer). False when the engine is stopping.
  bool Settle();
  /// The encoder ended early or could not write: logs and keeps the text.
  void Fail();
  void StopRender() noexcept;

  Ref<IDeviceLocker> locker_;
  std::shared_ptr<kaudio::Mixer> mixer_;
  std::unique_ptr<kaudio::Encoder> encoder_;
  std::string fileName_;
  std::string program_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> rendered_{0};
  TMessageHandle barrierQueue_ = 0;
  Ref<IMessageDispatcher> dispatcher_;
  std::mutex waitMutex_;
  std::condition_variable wake_;
  std::uint64_t barrierPosted_ = 0;
  std::uint64_t barrierHandled_ = 0;
  std::mutex errorMutex_;
  std::string lastError_;
  bool completed_ = false;
};
KES_DEFINE_CLASS(TBassMixDownEngine)

/// A file source of the mixdown: a mixer source whose end and fade-end syncs are taken when the
/// mixer's reader meets them (the render runs far ahead of any clock), and which leaves the
/// mixer at the frame of a cue-out marker of its cue list, so nothing past a cue-out is
/// rendered. Threading as its base.
class TBassMixdownCueableSource : public TBassMixCueableSource {
  KES_CLASS(TBassMixdownCueableSource, TBassMixCueableSource)
 public:
  using TBassMixCueableSource::TBassMixCueableSource;

  /// The base's list, then the leaving link at the first cue-out marker in it.
  void SetCueData(const Ref<ICueData>& value) override;
  void BeforeDestruction() noexcept override;

 protected:
  std::uint32_t GetEndSyncType() const override { return kaudio::Mixtime; }
  void DoStart() override;
  /// A fade begun now in the mixer's frames: from where the mix has read this source.
  void DoFadeOut(TTimeValue duration) override;

 private:
  void ArmCueOut();

  TTimeValue cueOut_ = 0;
  kaudio::SyncId cueOutLink_ = 0;
};
KES_DEFINE_CLASS(TBassMixdownCueableSource)

}  // namespace kes
