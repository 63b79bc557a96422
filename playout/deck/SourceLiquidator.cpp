#include "playout/deck/SourceLiquidator.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "core/interfaces/ICueData.h"
#include "core/interfaces/ILogger.h"

namespace kes {

namespace {

constexpr TTimeValue kTimeValuePerMs = kTimeValuePerSecond / 1000;

}  // namespace

TSourceLiquidator::TSourceLiquidator(Ref<IInstanceData> instance)
    : instance_(std::move(instance)),
      queue_(std::make_unique<TDefaultMessageQueue>(instance_, "TSourceLiquidator")) {
  queue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
}

TSourceLiquidator::~TSourceLiquidator() {
  std::vector<Ref<IAudioSource>> kept;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kept.swap(sources_);
  }
  // The queue goes first (waiting for a delivery in progress), so no handler runs while the
  // sources are stopped.
  for (const Ref<IAudioSource>& source : kept)
    queue_->Unobserve(source);
  queue_.reset();
  for (const Ref<IAudioSource>& source : kept) {
    try {
      source->Stop();
    } catch (const std::exception& e) {
      // Shutting down goes on: the other sources must still stop.
      if (Ref<ILogger> logger = instance_ ? instance_->GetLogger() : nullptr)
        logger->SystemLog(lcError, e.what());
    }
  }
}

void TSourceLiquidator::Add(const Ref<IAudioSource>& source) {
  if (!source) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(source);
  }
  queue_->Observe(source);
}

void TSourceLiquidator::AddPlayerSource(const Ref<IPlayerControl>& player) {
  if (player) Add(player->GetSource());
}

void TSourceLiquidator::FadeOutAll() {
  // A copy: the handler may release a source meanwhile, and no source is called under the lock.
  for (const Ref<IAudioSource>& source : Sources())
    Fade(source);
}

std::int64_t TSourceLiquidator::GetFadeDuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fadeDuration_;
}

void TSourceLiquidator::SetFadeDuration(std::int64_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  fadeDuration_ = milliseconds;
}

std::vector<Ref<IAudioSource>> TSourceLiquidator::Sources() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sources_;
}

Ref<IAudioSource> TSourceLiquidator::Find(TObjectID sender) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Ref<IAudioSource>& source : sources_)
    if (source->GetObjectID() == sender) return source;
  return nullptr;
}

void TSourceLiquidator::Release(const Ref<IAudioSource>& source) {
  queue_->Unobserve(source);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find(sources_.begin(), sources_.end(), source);
  if (it != sources_.end()) sources_.erase(it);
}

void TSourceLiquidator::Fade(const Ref<IAudioSource>& source) const {
  source->FadeOut(GetFadeDuration() * kTimeValuePerMs);
}

void TSourceLiquidator::HandleMessage(const Ref<IBaseMessage>& message) {
  const Ref<IAudioSource> source = Find(message->GetSender());
  if (!source) return;
  const std::string type = message->GetMessageType();
  if (type == "AUDIOSOURCE_EOF" || type == "AUDIOSOURCE_ENDOFFADE") {
    Release(source);
  } else if (type == "AUDIOSOURCE_CUEDATA_MARKER" && message->GetDataCount() > 0) {
    const auto marker = static_cast<TCuePositionType>(message->GetData(0).AsInteger());
    if (marker == ptCueOut) {
      // Cut here: a stop, so that the play is logged as ended and its stop actions run.
      source->Stop();
      Release(source);
    } else if (marker == ptFadeOut) {
      Fade(source);
    }
  }
}

}  // namespace kes
