/*
 * Renders a mix into a sound file or an encoder program, on a thread of its own. PrepareMixdown
 * builds the mixer, starts the encoder and then the thread; the Build methods need that mixer and
 * hand their sources the engine to reach it. Render pulls samples from the mixer into the encoder
 * and calls Settle whenever a read made a source post messages. StopRender ends the thread, then
 * the barrier queue, then the encoder, and is reached from CompleteMixdown and from destruction.
 * waitMutex_ guards the barrier counters and the stop signal, errorMutex_ the first error text.
 */
#include "audio/mixdown/BassMixdownEngine.h"

#include <pthread.h>

#include <algorithm>
#include <span>
#include <utility>

#include "audio/BassHelpers.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/Message.h"
#include "core/messaging/SimpleThread.h"
#include "core/object/Exceptions.h"
#include "core/tools/CmdLine.h"
#include "platform/kaudio/kaudio.h"

namespace kes {

namespace {

constexpr std::string_view kFileNameToken = "$FILENAME";
constexpr int kSettleRounds = 3;
// Longest pause between two reads of a mixer that yields nothing; a stop ends it sooner.
constexpr auto kIdleWait = std::chrono::milliseconds(5);

// A value outside the listed formats falls through to 16-bit WAV.
kaudio::EncoderFile EncoderFileOf(TMixdownFormat format) {
  switch (format) {
    case mdfWav16:
      return kaudio::EncoderFile::Wav16;
    case mdfWav24:
      return kaudio::EncoderFile::Wav24;
    case mdfWavFloat:
      return kaudio::EncoderFile::WavFloat;
    case mdfFlac:
      return kaudio::EncoderFile::Flac;
    case mdfOggVorbis:
      return kaudio::EncoderFile::OggVorbis;
    case mdfMp3:
      return kaudio::EncoderFile::Mp3;
  }
  return kaudio::EncoderFile::Wav16;
}

/// The format the GUI's chooser gives; WAV 16-bit without one.
TMixdownFormat ChosenFormat(const Ref<IInstanceData>& instance) {
  const Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  // Asks for the registered classes first, so nothing is created for an interface that has none.
  if (!factory || factory->GetClasses(IMixdownFormatChooser::IID).empty()) return mdfWav16;
  const Ref<IMixdownFormatChooser> chooser =
      Query<IMixdownFormatChooser>(factory->CreateObject(IMixdownFormatChooser::IID, 0));
  return chooser ? chooser->ChooseMixdownFormat() : mdfWav16;
}

}  // namespace

std::vector<std::string> MixdownArguments(const std::string& commandLine, const std::string& fileName) {
  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  for (std::string& argument : arguments) {
    // The search resumes behind the inserted name. A file name that itself contains "$FILENAME"
    // would otherwise be replaced again without end.
    for (std::size_t at = argument.find(kFileNameToken); at != std::string::npos;
         at = argument.find(kFileNameToken, at + fileName.size()))
      argument.replace(at, kFileNameToken.size(), fileName);
  }
  return arguments;
}

TBassMixDownEngine::TBassMixDownEngine(Ref<IInstanceData> instance)
    : TBaseBassAudioDevice(std::move(instance), 0, 0, "BASS.DLL Mixdown Engine") {}

// Covers an object whose BeforeDestruction has not run: destroying a std::thread that is still
// joinable terminates the process.
TBassMixDownEngine::~TBassMixDownEngine() {
  StopRender();
}

void TBassMixDownEngine::BeforeDestruction() noexcept {
  StopRender();
  TBaseBassAudioDevice::BeforeDestruction();
}

std::string TBassMixDownEngine::GetDisplayName() {
  return Tr("BASS.DLL Mixdown Engine");
}

void TBassMixDownEngine::PrepareMixdown(const std::string& fileName, const std::string& encoder) {
  // mixer_ doubles as the mark of a prepared mixdown, here and in the Build methods.
  if (mixer_) throw EInvalidOp("PrepareMixdown: the mixdown is prepared already");
  locker_ = Make<TBassDeviceLocker>(Instance(), 0, 0);
  kaudio::Engine& engine = GetBassEngine(Instance());
  try {
    mixer_ = engine.createMixer({kRate, kChannels, true}, kaudio::Decode, 0, 0);
  } catch (const kaudio::Error& error) {
    throw Exception(TrFormat("Error creating BASS mixer channel: %s", {BassErrorText(error.code())}));
  }
  kaudio::EncoderOptions options;
  options.blockingFeed = true;
  options.pcm16 = true;
  options.name = "mixdown";
  if (!encoder.empty()) {
    // The window hands the line over with "$FILENAME" still in it; an older caller's line may
    // hold the name already, which the split then keeps as the user quoted it.
    options.argv = MixdownArguments(encoder, fileName);
    if (options.argv.empty()) throw Exception(TrFormat("Error starting encoder: %s", {encoder}));
    options.wavHeader = true;
    // A filled program_ later tells Fail and StopRender that a program does the encoding, so there
    // is an exit status and error text to report.
    program_ = options.argv.front();
  } else {
    options.pcmFile = fileName;
    options.fileKind = EncoderFileOf(ChosenFormat(Instance()));
  }
  try {
    encoder_ = kaudio::Encoder::start(engine, mixer_, std::move(options));
  } catch (const kaudio::Error& error) {
    // Takes the prepared mark back, so the Build methods refuse to work without an encoder and a
    // new PrepareMixdown is accepted.
    mixer_.reset();
    throw Exception(TrFormat("Error starting encoder: %s", {error.what()}));
  }
  fileName_ = fileName;
  dispatcher_ = Instance()->GetMessageDispatcher();
  if (dispatcher_) {
    // The queue carries only barrier numbers. Its handler publishes the highest number handled,
    // which Settle waits for.
    barrierQueue_ = dispatcher_->CreateQueue(
        [this](const Ref<IBaseMessage>& message) {
          {
            std::lock_guard lock(waitMutex_);
            barrierHandled_ = std::max<std::uint64_t>(barrierHandled_, message->GetData(0).AsInt64());
          }
          wake_.notify_all();
        },
        false);
  }
  // Started last, because Render uses mixer_, encoder_, dispatcher_ and barrierQueue_ without
  // checking or locking them against this method.
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "MixdownThread");
    const int tid = ThreadRegistry::CurrentTid();
    ThreadRegistry::Register(tid, "MixdownThread");
    Render();
    ThreadRegistry::Unregister(tid);
  });
}

bool TBassMixDownEngine::Settle() {
  if (!dispatcher_) return !stopping_.load();
  // Each barrier is posted only after the one before it was handled. On the first call they are 1,
  // 2 and 3: an answer posted by a handler that ran ahead of barrier 1 may lie behind 1, but it
  // lies ahead of 2.
  for (int round = 0; round < kSettleRounds; ++round) {
    std::uint64_t seq;
    {
      std::lock_guard lock(waitMutex_);
      seq = ++barrierPosted_;
    }
    try {
      dispatcher_->PostMessage(barrierQueue_,
                               MakeMessage("MIXDOWN_BARRIER", 0, {Variant(static_cast<std::int64_t>(seq))}));
    } catch (...) {
      return false;
    }
    std::unique_lock lock(waitMutex_);
    // The stop flag belongs to the condition, since a barrier may never be handled once the engine
    // is being stopped.
    wake_.wait(lock, [&] { return barrierHandled_ >= seq || stopping_.load(); });
    if (stopping_.load()) return false;
  }
  return true;
}

void TBassMixDownEngine::Render() {
  std::vector<float> slice(static_cast<std::size_t>(kSliceFrames * kChannels));
  // The count is per thread and source callbacks run inside the mixer's read on this thread, so a
  // changed count means that the last read posted something.
  std::uint64_t postsSeen = TBassCallbackInfo::PostsOnThisThread();
  while (!stopping_.load(std::memory_order_acquire)) {
    std::int64_t samples = 0;
    try {
      // A read stops before the next frame where a source meets a cue point or a link, and the
      // frame itself is read alone: what its message arms (the next item's links, a point just
      // after that item's start) is in place before the mix reads past it.
      const kaudio::Frames frames = std::max<kaudio::Frames>(1, mixer_->framesUntilEvent(kSliceFrames));
      samples = mixer_->read(std::span<float>(slice.data(), static_cast<std::size_t>(frames * kChannels)));
    } catch (const std::exception&) {
      // A failed read is treated like an empty one: the loop goes on to the post check and the
      // idle wait.
      samples = 0;
    }
    if (samples > 0) {
      // read counts single values, not frames: a full slice of 8192 samples is 4096 stereo frames.
      const kaudio::Frames frames = samples / kChannels;
      if (!encoder_->write(slice.data(), frames)) {
        Fail();
        return;
      }
      // Relaxed order is enough, as the count publishes no other data.
      rendered_.fetch_add(frames, std::memory_order_relaxed);
    }
    const std::uint64_t posts = TBassCallbackInfo::PostsOnThisThread();
    if (posts != postsSeen) {
      postsSeen = posts;
      if (!Settle()) return;
      // Skips the idle wait, because the handlers may just have given the mixer something to play.
      continue;
    }
    if (samples <= 0) {
      // Nothing in the mixer: its sources' owner starts the next one at its end.
      std::unique_lock lock(waitMutex_);
      wake_.wait_for(lock, kIdleWait, [&] { return stopping_.load(); });
    }
  }
}

void TBassMixDownEngine::Fail() {
  std::string text;
  if (program_.empty()) {
    text = TrFormat("Error writing the mixdown file %s", {fileName_});
  } else {
    // The program is stopped before its exit status and error text are read.
    encoder_->stop();
    const std::string status = encoder_->exitStatus() ? std::to_string(*encoder_->exitStatus()) : "?";
    std::string lastLine = encoder_->errorText();
    // Keeps only what follows the last line break: "opening\nbad rate" becomes "bad rate".
    if (const std::size_t nl = lastLine.rfind('\n'); nl != std::string::npos) lastLine.erase(0, nl + 1);
    text = TrFormat("The encoder %s ended early (exit status %s): %s", {program_, status, lastLine});
  }
  {
    std::lock_guard lock(errorMutex_);
    // The first error stays, so a later one does not hide the cause.
    if (lastError_.empty()) lastError_ = text;
  }
  try {
    if (const Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(lcError, "Mixdown: " + text);
  } catch (...) {  // the text is kept for the window anyway
  }
}

void TBassMixDownEngine::StopRender() noexcept {
  {
    // The flag is set under the mutex of the waits. Otherwise a waiter could test it, miss the
    // notification and then sleep.
    std::lock_guard lock(waitMutex_);
    stopping_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    // A thread cannot join itself, so a stop that runs on the render thread detaches it instead.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  // Deleted only after the join, since Settle posts to this queue. The zeroed handle makes a
  // repeated stop skip this step.
  if (barrierQueue_ != 0 && dispatcher_) {
    try {
      dispatcher_->DeleteQueue(barrierQueue_);
    } catch (...) {
    }
    barrierQueue_ = 0;
  }
  if (encoder_) {
    encoder_->stop();
    // An encoder that took everything but then failed (a full disk at its end, bad options
    // noticed late) still fails the mixdown.
    if (!program_.empty()) {
      const std::optional<int> status = encoder_->exitStatus();
      if (status && *status != 0) {
        std::lock_guard lock(errorMutex_);
        // A text already kept by Fail wins, and a repeated StopRender neither replaces nor logs it
        // again.
        if (lastError_.empty()) {
          std::string lastLine = encoder_->errorText();
          if (const std::size_t nl = lastLine.rfind('\n'); nl != std::string::npos) lastLine.erase(0, nl + 1);
          lastError_ = TrFormat("The encoder %s ended with exit status %s: %s",
                                {program_, std::to_string(*status), lastLine});
          try {
            if (const Ref<ILogger> logger = Instance()->GetLogger())
              logger->SystemLog(lcError, "Mixdown: " + lastError_);
          } catch (...) {
          }
        }
      }
    }
  }
}

// Waits for the render thread and stops the encoder, so a GetLastError call afterwards also sees a
// failure the program reported only at its end.
void TBassMixDownEngine::CompleteMixdown() {
  if (completed_) return;
  completed_ = true;
  StopRender();
}

std::string TBassMixDownEngine::GetLastError() {
  // The render thread may be storing its text in Fail, so the copy is made under the lock.
  std::lock_guard lock(errorMutex_);
  return lastError_;
}

Ref<IAudioSource> TBassMixDownEngine::BuildFileSource(const Ref<IPlaylistItem>& item,
                                                      const std::string& fileName) {
  if (!mixer_) throw Exception("Mixdown not prepared");
  return Make<TBassMixdownCueableSource>(Instance(), item, Ref<IBassMixer>(this), 0, 0u, fileName);
}

Ref<IAudioSource> TBassMixDownEngine::BuildNetworkFileSource(const Ref<IPlaylistItem>& item,
                                                             const std::string& url) {
  if (!mixer_) throw Exception("Mixdown not prepared");
  return Make<TBassMixdownCueableSource>(Instance(), item, Ref<IBassMixer>(this), 0, 0u,
                                         TBassNetworkFile{url});
}

Ref<IAudioSource> TBassMixDownEngine::BuildStreamSource(const Ref<IPlaylistItem>& item,
                                                        const Ref<IKestrovaStream>& stream) {
  if (!mixer_) throw Exception("Mixdown not prepared");
  if (!stream) throw EInvalidPointer(kInvalidPointerText);
  return Make<TBassMixdownCueableSource>(Instance(), item, Ref<IBassMixer>(this), 0, 0u, stream);
}

Ref<IAudioSource> TBassMixDownEngine::BuildURLSource(const Ref<IPlaylistItem>&, const std::string&) {
  throw Exception(Tr("Streams cannot be mixed down."));
}

// Takes the first cue-out in list order with a position above zero, not the earliest: positions 0,
// 120 and 95 give 120. A null list or one without such a marker leaves 0, which means no leaving
// link.
void TBassMixdownCueableSource::SetCueData(const Ref<ICueData>& value) {
  Updating(*this, [&] {
    TBassMixCueableSource::SetCueData(value);
    cueOut_ = 0;
    if (value) {
      // Held over the whole walk, so that the count and the items belong to the same state of the
      // list.
      ReadGuard<IUpdateObject> read(*value);
      const std::int32_t count = value->GetCount();
      for (std::int32_t i = 0; i < count; ++i) {
        const Ref<IMarkerCueDataitem> marker = Query<IMarkerCueDataitem>(value->GetItem(i));
        if (!marker || marker->GetPositionType() != ptCueOut) continue;
        const Ref<ICueDataItem> item = Query<ICueDataItem>(marker);
        if (item && item->GetPosition() > 0) {
          cueOut_ = item->GetPosition();
          break;
        }
      }
    }
    ArmCueOut();
  });
}

// Drops the old link before setting a new one, so at most one is armed. Without a mixer or channel
// it only returns; cueOut_ is kept and DoStart tries again.
void TBassMixdownCueableSource::ArmCueOut() {
  const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
  if (!mixer || !channel_) return;
  if (cueOutLink_ != 0) mixer->unlink(cueOutLink_);
  cueOutLink_ = 0;
  if (cueOut_ > 0) cueOutLink_ = mixer->linkRemove(*channel_, ClampFrames(cueOut_));
}

void TBassMixdownCueableSource::DoStart() {
  // The leaving link is armed anew for every play (one that fired in an earlier play is gone).
  ArmCueOut();
  // Comes after the arming, because the render thread may read the source as soon as it plays and
  // could otherwise run past the cue-out.
  TBassMixCueableSource::DoStart();
}

void TBassMixdownCueableSource::DoFadeOut(TTimeValue duration) {
  RequireChannel();
  if (TakeBegunFadeLink()) return;
  const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
  CancelFade();
  const kaudio::Frames frames = duration > 0 ? MixerFrames(duration) : 0;
  // With no length to fade over, or a source outside the mixer, no slide would ever end, so the
  // end of the fade is reported at once.
  if (!mixer || frames <= 0 || !mixer->contains(*channel_)) {
    EndOfFadeCallback();
    return;
  }
  // Armed before the slide is linked, so that even a very short fade finds its end handling in
  // place.
  ArmFadeEnd();
  mixFadeLink_ = BassCall([&] {
    return mixer->linkSlide(*channel_, mixer->sourcePosition(*channel_), channel_, 0.0f, frames, true);
  });
}

void TBassMixdownCueableSource::BeforeDestruction() noexcept {
  try {
    // Unlinked before the base takes the source down. Exceptions are swallowed because this method
    // is noexcept.
    if (cueOutLink_ != 0)
      if (const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel()) mixer->unlink(cueOutLink_);
    cueOutLink_ = 0;
  } catch (...) {
  }
  TBassMixCueableSource::BeforeDestruction();
}

}  // namespace kes
