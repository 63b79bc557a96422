/*
 * Plays one playlist item through an audio source of its own and keeps the preview state beside
 * it. The constructor builds the source; AfterConstruction then observes item and source and hands
 * over the cue data for the first time. Commands such as Play, Stop and EndMon run inside an
 * update, act on the source and then record the new state. Messages from the item and the source
 * return through HandleMessage, which refreshes the cue data, starts the automatic fade or marks
 * the preview as ended.
 */
#include "playout/preview/SourceControl.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/MessageQueue.h"
#include "playout/deck/PlayerControl.h"
#include "playout/model/CueData.h"
#include "playout/model/CueDataItem.h"

namespace kes {

namespace {

constexpr std::string_view kSourceChange = "CHANGE";
constexpr std::string_view kAudioSourceEOF = "AUDIOSOURCE_EOF";
constexpr std::string_view kAudioSourceEndOfFade = "AUDIOSOURCE_ENDOFFADE";
constexpr std::string_view kAudioSourceMarker = "AUDIOSOURCE_CUEDATA_MARKER";

// Null unless both the item calls itself cueable and the source offers the interface. The callers
// then skip seeking, and positions read as 0.
Ref<ICueableAudioSource> CueableOf(const Ref<IPlaylistItem>& item, const Ref<IAudioSource>& source) {
  return item->IsCueable() ? Query<ICueableAudioSource>(source) : nullptr;
}

}  // namespace

// Each initializer uses the members before it, and C++ runs them in the order the header declares
// them, so item_, source_, cueSource_, cueable_ and duration_ must stay declared in that order.
TBaseSourceControl::TBaseSourceControl(Ref<IInstanceData> instance, Ref<IPlaylistItem> item,
                                       const Ref<IAudioDevice>& device,
                                       const Ref<IAudioDeviceList>& regionDevices)
    : TUpdateObject(std::move(instance)),
      item_(std::move(item)),
      source_(TPlayerControl::BuildItemSource(item_, device, regionDevices)),
      cueSource_(CueableOf(item_, source_)),
      cueable_(cueSource_ != nullptr),
      duration_(cueable_ ? cueSource_->GetDuration() : 0) {
  SetChangeMessageName(std::string(kSourceControlChangeMessage));
  // One marker object serves for the whole life of the preview: UpdateCueData moves it and adds it
  // to each new copy of the cue data.
  eofWarningMarker_ = Make<TEOFWarningCueDataItem>(Instance());
  if (cueable_) {
    placedStart_ = StartPositionOfItem();
    cueSource_->SetPosition(placedStart_);
  }
}

TBaseSourceControl::~TBaseSourceControl() = default;

void TBaseSourceControl::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  if (messageQueue_) {
    messageQueue_->Observe(item_);
    messageQueue_->Observe(source_);
  }
  // No message has arrived yet, so the first hand-over is made here, after observing has begun.
  UpdateCueData();
}

// The two try blocks are separate so that a failure while unobserving is logged and the source is
// still stopped; an exception leaving this noexcept method would end the program.
void TBaseSourceControl::BeforeDestruction() noexcept {
  try {
    if (messageQueue_) {
      messageQueue_->Unobserve(source_);
      messageQueue_->Unobserve(item_);
    }
  } catch (const std::exception& e) {
    if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr)
      logger->SystemLog(lcDebug, e.what());
  }
  TUpdateObject::BeforeDestruction();
  try {
    if (source_->GetIsPlaying()) source_->Stop();
  } catch (const std::exception& e) {
    if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr)
      logger->SystemLog(lcError, e.what());
  }
}

void TBaseSourceControl::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

void TBaseSourceControl::SetDefaultFadeDuration(TTimeValue value) {
  Updating(*this, [&] {
    defaultFadeDuration_ = value;
    MarkChanged();
  });
}

bool TBaseSourceControl::IsPlaying() {
  ReadGuard guard(*this);
  return source_->GetIsPlaying();
}

TTimeValue TBaseSourceControl::GetPosition() {
  ReadGuard guard(*this);
  return cueable_ ? cueSource_->GetPosition() : 0;
}

// Leaves placedStart_ alone, which is how UpdateCueData tells a seek from a moved cue-in.
void TBaseSourceControl::SetPosition(TTimeValue value) {
  Updating(*this, [&] {
    if (cueable_) cueSource_->SetPosition(value);
  });
}

void TBaseSourceControl::SetOptions(TSourceControlOptions value) {
  Updating(*this, [&] {
    if (value == options_) return;
    options_ = value;
    MarkChanged();
  });
}

TTimeValue TBaseSourceControl::StartPositionOfItem() {
  return cueable_ ? item_->GetCuePosition(ptCueIn) : 0;
}

TTimeValue TBaseSourceControl::EffectiveEnd() {
  const TTimeValue end = item_->GetEffectivePlaybackEnd();
  return end > 0 ? end : duration_;
}

void TBaseSourceControl::SetState(TSourceControlState state) {
  if (state == state_) return;
  state_ = state;
  MarkChanged();
}

void TBaseSourceControl::StartPlay() {
  startTime_ = Instance()->FakeNow();
  // Read before Start, while the position still is the one playing begins from.
  if (cueable_) startPosition_ = cueSource_->GetPosition();
  source_->Start();
  AfterStart();
  // Needed besides SetState, which ignores an unchanged state: EndMon can restart a source that
  // has ended while state_ is still scsPlaying, and the new start time must be reported then too.
  MarkChanged();
  SetState(scsPlaying);
}

// Resumes from a pause at the position reached. From scsEOF it does nothing; Stop or EndMon has to
// come first.
void TBaseSourceControl::Play() {
  Updating(*this, [this] {
    if (state_ != scsStopped && state_ != scsPaused) return;
    StartPlay();
  });
}

void TBaseSourceControl::Pause() {
  Updating(*this, [this] {
    if (state_ != scsPlaying && state_ != scsFading) return;
    source_->Pause();
    SetState(scsPaused);
  });
}

// Also rewinds a paused or ended preview, whose source may already be silent.
void TBaseSourceControl::Stop() {
  Updating(*this, [this] {
    if (state_ == scsStopped) return;
    Updating(*source_, [this] {
      if (source_->GetIsPlaying()) source_->Stop();
      if (cueable_) {
        placedStart_ = StartPositionOfItem();
        cueSource_->SetPosition(placedStart_);
      }
    });
    SetState(scsStopped);
  });
}

void TBaseSourceControl::FadeOut() {
  Updating(*this, [this] {
    if (state_ != scsPlaying) return;
    const TTimeValue itemFade = item_->GetFadeDuration();
    TTimeValue duration = itemFade > 0 ? itemFade : defaultFadeDuration_;
    // Cuts the fade to what is left: a 5 s fade with 3 s to go lasts 3 s. A looping source runs on
    // past its end, so it keeps the full length.
    if (cueable_ && !options_.Contains(scoLoop))
      duration = std::min(duration, cueSource_->GetDuration() - cueSource_->GetPosition());
    source_->FadeOut(std::max<TTimeValue>(0, duration));
    SetState(scsFading);
  });
}

// With an effective end of 180 s and a duration of 10 s it plays from 170 s; a duration longer
// than the item starts at 0. A source already sounding is only moved, and its start time and
// position stay.
void TBaseSourceControl::EndMon(TTimeValue duration) {
  Updating(*this, [&] {
    if (!cueable_) return;
    Updating(*cueSource_, [&] {
      cueSource_->SetPosition(std::max<TTimeValue>(0, EffectiveEnd() - duration));
      // Also from scsEOF: an ended preview plays again from the end-monitor position rather
      // than showing scsPlaying while silent.
      if (!source_->GetIsPlaying()) StartPlay();
    });
    SetState(scsPlaying);
  });
}

void TBaseSourceControl::UpdateCueData() {
  Updating(*this, [this] {
    if (!cueable_) return;
    const TTimeValue end = std::max<TTimeValue>(0, EffectiveEnd());
    eofWarningMarker_->SetPosition(end);

    const Ref<ICueData> own = item_->GetCueData();
    // Read before the copy: a change made while copying shows as a newer state next time.
    const std::int32_t ownState = own ? own->GetUpdateState() : 0;
    // The flag matters for an item without cue data whose end is 0: all other fields would equal
    // their initial values, and the marker would never reach the source.
    if (!cueDataHanded_ || own != handedFrom_ || ownState != handedState_ || end != handedMarker_) {
      // The source gets a private copy: the marker belongs to this preview, never to the item.
      const Ref<TCueData> cueData = Make<TCueData>(Instance());
      if (own) cueData->Copy(own);
      cueData->Add(Ref<IInterface>(eofWarningMarker_.get()));
      cueSource_->SetCueData(cueData);
      // Recorded only after SetCueData returned, so a hand-over that raised is tried again on the
      // next call.
      cueDataHanded_ = true;
      handedFrom_ = own;
      handedState_ = ownState;
      handedMarker_ = end;
    }

    // With the cue-in at 2 s, a seek to 5 s survives further calls; once the cue-in moves to 3 s,
    // the stopped source jumps there. In other states the position is left alone.
    if (state_ == scsStopped) {
      const TTimeValue start = StartPositionOfItem();
      if (start != placedStart_) {
        placedStart_ = start;
        cueSource_->SetPosition(start);
      }
    }

    const Ref<IAmplifyable> itemGain = Query<IAmplifyable>(item_);
    if (const Ref<IAmplifyable> gain = Query<IAmplifyable>(source_); gain && itemGain)
      gain->SetAmplification(itemGain->GetAmplification());
    if (const Ref<IVolumeEnvelope> envelope = Query<IVolumeEnvelope>(source_))
      envelope->SetVolumeEnvelope(item_->GetVolumeEnvelope());
    if (const Ref<IPitchableAudioSource> pitchable = Query<IPitchableAudioSource>(source_)) {
      pitchable->SetTempo(item_->GetTempo());
      pitchable->SetPitch(item_->GetPitch());
    }
  });
}

// Falls back on kAutoFadeDuration, not on the default that FadeOut uses.
void TBaseSourceControl::HandleFadeOutMarker() {
  if (state_ != scsPlaying || !options_.Contains(scoAutoFadeOut)) return;
  const TTimeValue itemFade = item_->GetFadeDuration();
  TTimeValue duration = itemFade > 0 ? itemFade : kAutoFadeDuration;
  if (cueable_) {
    const TTimeValue position = cueSource_->GetPosition();
    duration = std::max<TTimeValue>(0, std::min(duration, cueSource_->GetDuration() - position));
    if (Instance()->GetOptions().Contains(goFadeOutToCueOut)) {
      const TTimeValue cueOut = item_->GetCuePosition(ptCueOut);
      // Replaces even the item's own fade: at 170 s with the cue-out at 178 s the fade lasts 8 s.
      // At or past the cue-out the length worked out above stands.
      if (position < cueOut) duration = cueOut - position;
    }
  }
  source_->FadeOut(duration);
  SetState(scsFading);
}

void TBaseSourceControl::HandleMessage(const Ref<IBaseMessage>& message) {
  TUpdateObject::HandleMessage(message);
  const std::string type = message->GetMessageType();
  if (type == kSourceChange) {
    UpdateCueData();
    MarkChanged();
  } else if (type == kAudioSourceEOF || type == kAudioSourceEndOfFade) {
    // An end that was on its way while the preview was started again (EndMon) is stale.
    if ((state_ == scsPlaying || state_ == scsFading) && !source_->GetIsPlaying()) SetState(scsEOF);
  } else if (type == kAudioSourceMarker) {
    // The first data value holds the marker's type, so a message without data cannot be judged;
    // types other than ptFadeOut have no effect here.
    if (message->GetDataCount() == 0) return;
    if (static_cast<TCuePositionType>(message->GetData(0).AsInteger()) == ptFadeOut) HandleFadeOutMarker();
  }
}

}  // namespace kes
