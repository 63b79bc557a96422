#include "audio/SilenceAudioSource.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/interfaces/ILogger.h"
#include "core/types/Clock.h"

namespace kes {

namespace {

constexpr std::int64_t kUnitsPerMs = kTimeValuePerSecond / 1000;

}  // namespace

TSilenceAudioSource::TSilenceAudioSource(Ref<IInstanceData> instance, TTimeValue duration,
                                         Ref<IPlaylistItem> item, bool ownTimingThread)
    : TBaseAudioSource(std::move(instance), std::move(item)),
      duration_(duration),
      ownTimingThread_(ownTimingThread) {}

TSilenceAudioSource::~TSilenceAudioSource() = default;

void TSilenceAudioSource::StartTimingThread() {
  // Started at the first start, not in AfterConstruction: the object counts its references only
  // once Make has finished, and the thread takes references.
  thread_ = std::make_unique<TSimpleThread>(true, [this](TThreadContext& context) {
    while (!context.Terminated()) {
      // The tick holds the source: a handler of its messages in this thread may drop the last
      // other reference, and then the source goes here, after the tick. Only the context is
      // touched after that.
      if (!TryAddRef()) break;
      Ref<TSilenceAudioSource> self = Ref<TSilenceAudioSource>::Adopt(this);
      try {
        TimingTick();
      } catch (const std::exception& error) {
        if (Ref<ILogger> logger = Instance()->GetLogger())
          logger->SystemLog(lcError, std::string("Silence source: ") + error.what());
      }
      self.Reset();
      context.WaitForSignal(kTickMs);
    }
  });
  thread_->SetName("TSilenceAudioSource TimingThread");
  thread_->Start();
}

void TSilenceAudioSource::BeforeDestruction() noexcept {
  thread_.reset();
  TBaseAudioSource::BeforeDestruction();
}

TTimeValue TSilenceAudioSource::GetDuration() {
  return duration_;
}

TTimeValue TSilenceAudioSource::GetPosition() {
  return GetValue(position_);
}

void TSilenceAudioSource::SetPosition(TTimeValue value) {
  Updating(*this, [&] {
    if (position_ != value) changeFlags_ |= cdAudioSourceState;
    position_ = value;
    reportedUpTo_ = value;
    if (Playing()) startClock_ = TickCount64() - value / kUnitsPerMs;
  });
}

bool TSilenceAudioSource::CanChangeDevice(const Ref<IAudioDevice>&) {
  return true;
}

void TSilenceAudioSource::ChangeDevice(const Ref<IAudioDevice>&) {}

void TSilenceAudioSource::DoStart() {
  if (ownTimingThread_ && !thread_) StartTimingThread();
  startClock_ = TickCount64() - position_ / kUnitsPerMs;
  fadeEnd_ = -1;
}

void TSilenceAudioSource::DoPause() {}

void TSilenceAudioSource::DoStop() {}

void TSilenceAudioSource::DoFadeOut(TTimeValue duration) {
  fadeEnd_ = position_ + duration;
}

void TSilenceAudioSource::TimingTick() {
  Updating(*this, [&] {
    if (!Playing()) return;
    const TTimeValue clock = (TickCount64() - startClock_) * kUnitsPerMs;
    // The earlier of the two ends wins; a fade that ends with the audio counts as the fade.
    const bool fadeEnded = fadeEnd_ >= 0 && fadeEnd_ <= duration_ && clock >= fadeEnd_;
    const bool audioEnded = clock >= duration_;
    position_ = fadeEnded ? fadeEnd_ : std::min(clock, duration_);
    if (reportedUpTo_ >= 0) {
      BeginRead();
      try {
        const std::int32_t count = CueList()->GetCount();
        for (std::int32_t i = 0; i < count; ++i) {
          Ref<ICueDataItem> item = Query<ICueDataItem>(CueList()->GetListItem(i));
          if (!item) continue;
          const TTimeValue p = item->GetPosition();
          if (reportedUpTo_ < p && p <= position_) HandleCueDataItem(item);
        }
      } catch (...) {
        EndRead();
        throw;
      }
      EndRead();
    }
    if (fadeEnded) {
      SignalEndOfFade();
    } else if (audioEnded) {
      SignalEOF();
    }
    reportedUpTo_ = position_;
  });
}

}  // namespace kes
