/*
 * Keeps the state a source needs whatever produces its sound: play flag, play id, volume, options,
 * cue list and a queue of outgoing messages. The public calls open an update, check the play flag
 * and leave the sound itself to the subclass's Do methods. Pause, Stop and End each clear the flag
 * and go through StopBookkeeping, which writes the stop log and runs the stop actions if the
 * options ask for them. Change flags and queued messages go out when the update ends.
 */
#include "audio/BaseAudioSource.h"

#include <utility>

#include "audio/MetaCueDataItem.h"
#include "core/interfaces/IActionList.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IStrings.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/model/BaseList.h"
#include "core/object/Guid.h"
#include "core/types/Clock.h"

namespace kes {

namespace {

constexpr std::int64_t kUnitsPerMs = kTimeValuePerSecond / 1000;

Ref<ILoggerEx> ItemLogger(const Ref<IInstanceData>& instance) {
  return Query<ILoggerEx>(instance->GetLogger());
}

}  // namespace

TBaseAudioSource::TBaseAudioSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item)
    : TUpdateObject(std::move(instance)), item_(std::move(item)) {}

TBaseAudioSource::~TBaseAudioSource() = default;

void TBaseAudioSource::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  // The list's class comes from a virtual method, which a constructor could not resolve to a
  // subclass's override. Sharing the mutex puts the list under the source's own lock.
  cueData_ = As<IBaseList>(TInstanceObject::CreateAsInterface(GetCueDataClass(), Instance()));
  cueData_->SetSharedLock(Ref<IMutex>(CurrentMutex()));
}

void TBaseAudioSource::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

const InstanceClass& TBaseAudioSource::GetCueDataClass() const {
  return TBaseList::ClassRef();
}

void TBaseAudioSource::NotifyChange() {
  // The change goes out first, so an observer hears of the new state before a message such as
  // AUDIOSOURCE_EOF.
  TUpdateObject::NotifyChange();
  // A synchronous observer may open a nested update that queues more; those leave here too.
  while (!pending_.empty()) {
    // The message leaves the queue before Notify runs, so a nested NotifyChange neither sends it
    // again nor meets a moved-from entry.
    Ref<IBaseMessage> message = std::move(pending_.front());
    pending_.pop_front();
    Notify(message);
  }
}

Ref<IPlaylistItem> TBaseAudioSource::GetItem() {
  return GetValue(item_);
}

TAudioSourceOptions TBaseAudioSource::GetOptions() {
  return GetValue(options_);
}

void TBaseAudioSource::SetOptions(TAudioSourceOptions value) {
  SetValue(options_, value, cdAudioSourceSettings);
}

float TBaseAudioSource::GetVolume() {
  return GetValue(volume_);
}

void TBaseAudioSource::SetVolume(float value) {
  Updating(*this, [&] {
    if (volume_ == value) return;
    volume_ = value;
    changeFlags_ |= cdAudioSourceSettings;
    VolumeChanged(value);
  });
}

bool TBaseAudioSource::GetIsPlaying() {
  return GetValue(playing_);
}

void TBaseAudioSource::Start() {
  Updating(*this, [&] {
    if (playing_) return;
    // Each start gets a new id, and StopBookkeeping logs the stop under the same one. Starting
    // again after a pause counts as a new play.
    playId_ = Guid::New().ToString();
    const bool logging = options_.Contains(asoLogging);
    // The item hears of the start before the sound begins, while playing_ is still false.
    if (logging) {
      if (Ref<INotifyItemStarted> notify = Query<INotifyItemStarted>(item_))
        notify->ItemStarted(Ref<IAudioSource>(this));
    }
    // If DoStart throws, playing_ stays false and neither the start log nor the start actions
    // follow.
    DoStart();
    playing_ = true;
    startClock_ = TickCount64();
    changeFlags_ |= cdAudioSourceState;
    if (logging) {
      if (Ref<ILoggerEx> logger = ItemLogger(Instance())) logger->StartLog(item_, playId_);
    }
    if (options_.Contains(asoWorkActionLists)) RunActionList(true);
  });
}

void TBaseAudioSource::Pause() {
  Updating(*this, [&] {
    if (!playing_) return;
    // Cleared before DoPause, so subclass code called from there sees Playing() as false; Stop
    // keeps the same order.
    playing_ = false;
    changeFlags_ |= cdAudioSourceState;
    DoPause();
    StopBookkeeping();
  });
}

void TBaseAudioSource::Stop() {
  Updating(*this, [&] {
    if (!playing_) return;
    playing_ = false;
    changeFlags_ |= cdAudioSourceState;
    DoStop();
    StopBookkeeping();
  });
}

void TBaseAudioSource::FadeOut(TTimeValue duration) {
  Updating(*this, [&] {
    // The source still counts as playing during the fade. The flag falls when the subclass calls
    // SignalEndOfFade, or earlier through a pause, a stop or the end of the audio.
    if (playing_) DoFadeOut(duration);
  });
}

bool TBaseAudioSource::CanChangeDevice(const Ref<IAudioDevice>&) {
  return false;
}

void TBaseAudioSource::ChangeDevice(const Ref<IAudioDevice>&) {
  throw Exception("ChangeDevice: not supported");
}

void TBaseAudioSource::SetCueData(const Ref<ICueData>& value) {
  Updating(*this, [&] {
    // Comparing the list's update state before and after shows whether Sync or Clear altered
    // anything, without comparing items.
    const std::int32_t before = cueData_->GetUpdateState();
    if (value) {
      cueData_->Sync(Ref<IBaseList>(value));
    } else {
      cueData_->Clear();
    }
    if (cueData_->GetUpdateState() != before) changeFlags_ |= cdAudioSourceCueData;
  });
}

void TBaseAudioSource::SignalEOF() {
  Updating(*this, [&] { End("AUDIOSOURCE_EOF"); });
}

void TBaseAudioSource::SignalEndOfFade() {
  Updating(*this, [&] { End("AUDIOSOURCE_ENDOFFADE"); });
}

void TBaseAudioSource::VolumeChanged(float) {}

// Two endings in a row stop and log once, but each call queues its message.
void TBaseAudioSource::End(const char* messageType) {
  if (playing_) {
    playing_ = false;
    changeFlags_ |= cdAudioSourceState;
    DoStop();
    StopBookkeeping();
  }
  QueueMessage(messageType);
}

void TBaseAudioSource::StopBookkeeping() {
  if (options_.Contains(asoLogging)) {
    // This is the time since the start, not the audio position, so seeking has no effect on it. A
    // start at tick 1000 and a stop at 4500 give 3500 ms.
    const TTimeValue played = (TickCount64() - startClock_) * kUnitsPerMs;
    if (Ref<ILoggerEx> logger = ItemLogger(Instance())) logger->StopLog(item_, playId_, played);
  }
  if (options_.Contains(asoWorkActionLists)) RunActionList(false);
}

void TBaseAudioSource::RunActionList(bool start) {
  if (!item_) return;
  Ref<IActionList> list;
  if (Ref<IItemActionLists> lists = Query<IItemActionLists>(item_)) {
    // A list never made has no actions: running it must not make it.
    list = start ? lists->PeekStartActions() : lists->PeekStopActions();
  } else {
    try {
      list = start ? item_->GetStartActions() : item_->GetStopActions();
    } catch (const Exception&) {
      return;  // a kind that cannot play has no action lists
    }
  }
  if (!list) return;
  // The lists run elsewhere; whatever goes wrong handing them over must not stop the source.
  try {
    list->ExecuteAsync(0, 0);
  } catch (const std::exception& error) {
    if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(lcWarning, error.what());
  }
}

// The update is nested when the caller has one open; otherwise its own end sends the message.
void TBaseAudioSource::QueueMessage(std::string messageType, TVariantArray data) {
  Updating(*this,
           [&] { pending_.push_back(MakeMessage(std::move(messageType), GetObjectID(), std::move(data))); });
}

// The first interface that matches decides, so an item gets one treatment at most, and kinds not
// listed here are passed over silently.
void TBaseAudioSource::HandleCueDataItem(const Ref<ICueDataItem>& item) {
  if (Destroying() || !item) return;
  if (Ref<IMetaCueDataItem> meta = Query<IMetaCueDataItem>(item)) {
    // A container's point inside this source, for the container (its observer): the item's XML,
    // and the item itself, since the point it wraps may be of a class that is never read back
    // from XML (a deck's end-of-file warning).
    if (Ref<IPersistentListItem> persistent = Query<IPersistentListItem>(meta))
      QueueMessage("AUDIOSOURCE_CUEDATA", {Variant(persistent->GetXMLUTF8(ofNone)), Variant(meta)});
  } else if (Ref<IMarkerCueDataitem> marker = Query<IMarkerCueDataitem>(item)) {
    QueueMessage("AUDIOSOURCE_CUEDATA_MARKER",
                 {Variant(static_cast<std::int32_t>(marker->GetPositionType()))});
  } else if (Query<IEOFWarningCueDataItem>(item)) {
    QueueMessage("AUDIOSOURCE_CUEDATA_EOFWARNING");
  } else if (Ref<ITrackCueDataItem> track = Query<ITrackCueDataItem>(item)) {
    if (GetValue(options_).Contains(asoLogging)) LogTrack(track);
  }
}

// Logs a track inside a longer item as an entry of its own: title and artists come from the track,
// type and options from the source's item. The id is not kept, so this class writes no stop entry
// for it.
void TBaseAudioSource::LogTrack(const Ref<ITrackCueDataItem>& track) {
  Ref<ILoggerEx> logger = ItemLogger(Instance());
  Ref<IFactory> factory = Instance()->GetFactory();
  if (!logger || !factory || !item_) return;
  Ref<IPlaylistItem> entry = factory->CreateDummyPlaylistItem();
  Updating(*entry, [&] {
    entry->SetTitle(track->GetTitle());
    entry->GetArtists()->Assign(track->GetArtists());
    entry->SetItemType(item_->GetItemType());
    entry->SetOptions(item_->GetOptions());
  });
  logger->StartLog(entry, Guid::New().ToString());
}

}  // namespace kes
