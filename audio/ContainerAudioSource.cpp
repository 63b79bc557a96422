/*
 * Plays the cueable items of a playlist as one source on a single timeline. AfterConstruction
 * builds an inner source per item, and Chain trims their cue points and lays them end to end,
 * giving each part an offset and the container its length. Seeking and position reads convert
 * between container time and a part's own time through those offsets. current_ is the part that
 * leads; the lead moves on when a marker or end message reaches HandleMessage, while links armed
 * by ArmLinks can already have started the next source. Pausing, stopping and seeking during play
 * take the links back before touching the sources.
 */
#include "audio/ContainerAudioSource.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "audio/MetaCueDataItem.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"

namespace kes {

namespace {

// Class name looked up in the factory by AddMarker, so it must match a class registered for
// ICueDataItem.
constexpr const char* kMarkerClassID = "Marker";

/// A cue marker of a type the container chains at; the container places its own, trimmed ones.
bool IsChainingMarker(const Ref<IInterface>& entry) {
  // Cue data that is no marker gives null here and so counts as not chaining; BuildInnerCueList
  // then keeps it.
  Ref<IMarkerCueDataitem> marker = Query<IMarkerCueDataitem>(entry);
  if (!marker) return false;
  const TCuePositionType type = marker->GetPositionType();
  return type == ptFadeOut || type == ptStartNext || type == ptCueOut;
}

// The reason goes in first through "%s", then the index replaces "%d": index 2 reads "(item 2)". A
// pattern without "%d" leaves the index out.
std::string BuildErrorText(const std::string& reason, std::size_t index) {
  // The pattern is translated first and its "%d" replaced afterwards: a translation is never used
  // as a format.
  std::string text = TrFormat("Error creating container source: %s (item %d)", {reason});
  const std::size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(index));
  return text;
}

}  // namespace

TContainerCueData::TContainerCueData(Ref<IInstanceData> instance)
    : TPersistentList(std::move(instance), ICueDataItem::IID) {}

// Null when the entry does not implement ICueDataItem.
Ref<ICueDataItem> TContainerCueData::GetItem(std::int32_t index) {
  return Query<ICueDataItem>(GetListItem(index));
}

void TContainerCueData::LoadFromCueSheet(const std::string&) {
  throw Exception("LoadFromCueSheet: not supported");
}

// Stores the arguments only; the sources are built in AfterConstruction. The base gets a copy of
// the item because it is initialised before containerItem_ takes the original.
TContainerAudioSource::TContainerAudioSource(Ref<IInstanceData> instance, TTimeValue innerFadeDuration,
                                             Ref<IPlaylist> playlist, Ref<IAudioDevice> device,
                                             Ref<IAudioDeviceList> regionDevices, Ref<IPlaylistItem> item)
    : TBaseAudioSource(std::move(instance), item),
      innerFadeDuration_(innerFadeDuration),
      playlist_(std::move(playlist)),
      device_(std::move(device)),
      regionDevices_(std::move(regionDevices)),
      containerItem_(std::move(item)) {}

TContainerAudioSource::~TContainerAudioSource() = default;

// Builds into a local vector and publishes it at the end, so a source that fails to build leaves
// parts_ empty and nothing observed.
void TContainerAudioSource::AfterConstruction() {
  TBaseAudioSource::AfterConstruction();
  handle_ = MessageQueue()->GetHandle();
  // Only the construction needs the playlist and the devices.
  const Ref<IPlaylist> playlist = std::move(playlist_);
  // Moved out of the member like the playlist, so the container's references end when this method
  // returns or throws.
  const Ref<IAudioDevice> device = std::move(device_);
  const Ref<IAudioDeviceList> regionDevices = std::move(regionDevices_);

  std::vector<Ref<IPlaylistItem>> items;
  if (playlist) {
    // One read lock covers the count and all the reads, so the list cannot change between them.
    ReadGuard<IUpdateObject> read(*playlist);
    const std::int32_t count = playlist->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      Ref<IPlaylistItem> item = playlist->GetItem(i);
      // Items that cannot be cued are skipped, so later indexes, including the one in the error
      // text, count cueable items from 0 and can differ from playlist positions.
      if (item && item->IsCueable()) items.push_back(std::move(item));
    }
  }
  // Chain relies on this check: it uses parts_.front() without testing for an empty vector.
  if (items.empty()) throw Exception(Tr("Container is empty"));

  // Sources are built before the container's lock is taken and before they are observed: building
  // may open files, and the dispatch thread must not wait for that on this lock.
  std::vector<TInnerPart> parts(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    parts[i].item = items[i];
    try {
      Ref<IAudioSource> built = items[i]->BuildSource(device, regionDevices);
      if (!built) throw EIntfCastError("Interface not supported");
      parts[i].source = As<ICueableAudioSource>(built);
    } catch (const std::exception& error) {
      // One failing item fails the whole container; the sources already built are released with
      // the local vector.
      throw Exception(BuildErrorText(error.what(), i));
    }
  }
  Updating(*this, [&] {
    parts_ = std::move(parts);
    Chain();
  });
}

// Normalises each item's cue points, configures its source and adds its share to total_.
// Afterwards 0 means "no such point", and the points that remain satisfy startNext < fadeOut <
// cueOut, an order ChainPoint depends on.
void TContainerAudioSource::Chain() {
  total_ = 0;
  const std::size_t count = parts_.size();
  for (std::size_t i = 0; i < count; ++i) {
    TInnerPart& part = parts_[i];
    const Ref<IPlaylistItem>& item = part.item;
    const Ref<ICueableAudioSource>& source = part.source;
    part.sourceID = source->GetObjectID();

    const TTimeValue cueIn = std::max<TTimeValue>(item->GetCuePosition(ptCueIn), 0);
    TTimeValue startNext = item->GetCuePosition(ptStartNext);
    TTimeValue fadeOut = item->GetCuePosition(ptFadeOut);
    TTimeValue cueOut = item->GetCuePosition(ptCueOut);
    // A point before the cue in could not be reached in play, so it is cleared to 0 like a
    // negative one.
    if (startNext < cueIn || startNext < 0) startNext = 0;
    if (fadeOut < cueIn || fadeOut < 0) fadeOut = 0;
    if (cueOut < cueIn || cueOut < 0) cueOut = 0;
    if (cueOut > 0) {
      // Points at or after the cue out are dropped, as the source has stopped by then.
      if (fadeOut >= cueOut) fadeOut = 0;
      if (startNext >= cueOut) startNext = 0;
    }
    // The fade out hands over to the next item as well, so a later start-next point is redundant.
    // With cue in 2, start next 100, fade out 95 and cue out 110, start next becomes 0.
    if (fadeOut > 0 && startNext >= fadeOut) startNext = 0;
    part.cueIn = cueIn;
    part.startNext = startNext;
    part.fadeOut = fadeOut;
    part.cueOut = cueOut;

    // Only the trimmed chaining markers go in at this stage; Redistribute later adds the items'
    // own cue data and the container's cues.
    part.cueList = BuildInnerCueList(part, false);
    source->SetCueData(part.cueList);
    if (Ref<IAmplifyable> itemGain = Query<IAmplifyable>(item)) {
      if (Ref<IAmplifyable> sourceGain = Query<IAmplifyable>(source))
        sourceGain->SetAmplification(itemGain->GetAmplification());
    }
    if (Ref<IVolumeEnvelope> envelope = Query<IVolumeEnvelope>(source))
      envelope->SetVolumeEnvelope(item->GetVolumeEnvelope());
    if (Ref<IPitchableAudioSource> pitchable = Query<IPitchableAudioSource>(source)) {
      pitchable->SetTempo(item->GetTempo());
      pitchable->SetPitch(item->GetPitch());
    }

    // The offset is the sum of the shares before this part, so offsets never decrease, which
    // Locate relies on.
    part.offset = total_;
    const TTimeValue duration = source->GetDuration();
    // Writes the length the opened source reports back to the playlist item.
    item->SetDuration(duration);
    TTimeValue end = duration;
    if (cueOut > 0) end = std::min(end, cueOut);
    // An item with a successor counts only up to the hand-over; its tail overlaps the next item.
    // Cue in 2 and fade out 95 give 93, so the next part's offset is 93 if this one is the first.
    if (i + 1 < count) {
      if (startNext > 0) end = std::min(end, startNext);
      if (fadeOut > 0) end = std::min(end, fadeOut);
    } else if (fadeOut > 0 && cueOut == 0) {
      // The last item has nothing to overlap, so its fade counts in full: fade out 95 with a fade
      // of 4 ends at 99, unless the audio is shorter.
      end = std::min(end, fadeOut + FadeDurationOf(part));
    }
    // A cue in past the item's end contributes nothing rather than shortening the container.
    total_ += std::max<TTimeValue>(end - cueIn, 0);
  }
  current_ = 0;
  parts_.front().source->SetPosition(parts_.front().cueIn);
  // Observed only now that every source is set up: nothing they announced while being set up
  // reaches this queue before Make has finished with the object.
  for (const TInnerPart& part : parts_)
    part.source->AddObserver(handle_);
  CueList()->AddObserver(handle_);
  if (containerItem_) containerItem_->AddObserver(handle_);
}

// Makes a fresh list holding the part's trimmed markers and, if asked, clones of the item's own
// cue data. The item's chaining markers are left out, since an untrimmed one would fire at a point
// Chain has dropped or add a second hand-over.
Ref<ICueData> TContainerAudioSource::BuildInnerCueList(const TInnerPart& part, bool withItemCueData) {
  Ref<TContainerCueData> list = Make<TContainerCueData>(Instance());
  Updating(*list, [&] {
    if (withItemCueData) {
      if (Ref<ICueData> own = part.item->GetCueData()) {
        ReadGuard<IUpdateObject> read(*own);
        const std::int32_t count = own->GetCount();
        for (std::int32_t i = 0; i < count; ++i) {
          Ref<IPersistentListItem> entry = own->GetPersistentListItem(i);
          if (!entry || IsChainingMarker(entry)) continue;
          // Cloned so that the playlist item keeps its own entries.
          list->Add(entry->Clone());
        }
      }
    }
    AddMarker(list, ptFadeOut, part.fadeOut);
    AddMarker(list, ptStartNext, part.startNext);
    AddMarker(list, ptCueOut, part.cueOut);
  });
  return list;
}

void TContainerAudioSource::AddMarker(const Ref<ICueData>& list, TCuePositionType type, TTimeValue position) {
  // 0 stands for a point Chain cleared, so no marker is made for it.
  if (position <= 0) return;
  Ref<IFactory> factory = Instance()->GetFactory();
  if (!factory) throw EInvalidPointer("No factory attached to instance.");
  Ref<IBaseMarkerCueDataItem> marker = As<IBaseMarkerCueDataItem>(
      CreateObjectByClassName(Instance(), factory->GetClasses(ICueDataItem::IID), kMarkerClassID));
  // Type and position are set in one update, before the marker joins the list.
  Updating(*marker, [&] {
    marker->SetPositionType(type);
    marker->SetPosition(position);
  });
  list->Add(marker);
}

void TContainerAudioSource::BeforeDestruction() noexcept {
  // The queue goes first (waiting for a delivery in progress elsewhere), so no handler runs while
  // the sources are let go.
  TBaseAudioSource::BeforeDestruction();
  // This method is noexcept, so an exception escaping here would end the program. Whatever fails,
  // parts_ is still cleared below.
  try {
    for (const TInnerPart& part : parts_)
      if (part.source) part.source->RemoveObserver(handle_);
    if (CueList()) CueList()->RemoveObserver(handle_);
    if (containerItem_) containerItem_->RemoveObserver(handle_);
  } catch (...) {  // nothing can be done about it while the object goes
  }
  parts_.clear();
}

// The container keeps the value as given, while the inner sources lose asoLogging if the
// container's item has pioNoLogging. Keeping the full value lets HandleMessage call this again
// with GetOptions() when the item changes, so logging can come back.
void TContainerAudioSource::SetOptions(TAudioSourceOptions value) {
  Updating(*this, [&] {
    TBaseAudioSource::SetOptions(value);
    TAudioSourceOptions inner = value;
    if (containerItem_ && containerItem_->GetOptions().Contains(pioNoLogging)) inner.Exclude(asoLogging);
    for (const TInnerPart& part : parts_)
      part.source->SetOptions(inner);
  });
}

// One refusing part is enough for false, because ChangeDevice moves all parts and not just the one
// playing.
bool TContainerAudioSource::CanChangeDevice(const Ref<IAudioDevice>& device) {
  ReadGuard<TContainerAudioSource> read(*this);
  for (const TInnerPart& part : parts_)
    if (!part.source->CanChangeDevice(device)) return false;
  return true;
}

void TContainerAudioSource::ChangeDevice(const Ref<IAudioDevice>& device) {
  Updating(*this, [&] {
    for (const TInnerPart& part : parts_)
      part.source->ChangeDevice(device);
  });
}

TTimeValue TContainerAudioSource::GetDuration() {
  return GetValue(total_);
}

// Container time is the part's offset plus the distance from its cue in: offset 93, cue in 2 and
// source position 12 give 103.
TTimeValue TContainerAudioSource::GetPosition() {
  ReadGuard<TContainerAudioSource> read(*this);
  if (current_ < 0 || current_ >= static_cast<std::int32_t>(parts_.size())) return 0;
  const TInnerPart& part = parts_[static_cast<std::size_t>(current_)];
  // A source that rewinds on stop stands before its cue in; the container is then at the item's start.
  return part.offset + std::max<TTimeValue>(part.source->GetPosition() - part.cueIn, 0);
}

// Moves to a point in container time, across items if needed. A value below 0, or at or past the
// end, changes nothing.
void TContainerAudioSource::SetPosition(TTimeValue value) {
  Updating(*this, [&] {
    std::size_t index = 0;
    TTimeValue inner = 0;
    if (!Locate(value, false, index, inner)) return;
    const bool playing = Playing();
    const Ref<ICueableAudioSource>& source = parts_[index].source;
    // Links armed for the old position must go before anything moves, or one could start a source
    // in the middle of the seek.
    if (playing) DisarmLinks();
    if (static_cast<std::int32_t>(index) != current_) {
      if (playing) {
        parts_[static_cast<std::size_t>(current_)].source->Stop();
        // The target may still sound as a fading tail: it restarts at the new position unfaded,
        // else its fade would end the play with nothing to hand over to.
        source->Stop();
      }
      current_ = static_cast<std::int32_t>(index);
    }
    source->SetPosition(inner);
    // Covers a change of item, where the target was stopped above; a source still playing within
    // the same item is not started again.
    if (playing && !source->GetIsPlaying()) source->Start();
    // Armed only now because the links are worked out from current_, which may have changed.
    if (playing) ArmLinks(true, true);
    changeFlags_ |= cdAudioSourceState;
  });
}

std::string TContainerAudioSource::GetDynamicTitle() {
  ReadGuard<TContainerAudioSource> read(*this);
  if (current_ < 0 || current_ >= static_cast<std::int32_t>(parts_.size())) return {};
  return parts_[static_cast<std::size_t>(current_)].item->GetTitle();
}

std::int32_t TContainerAudioSource::GetSourceCount() {
  ReadGuard<TContainerAudioSource> read(*this);
  return static_cast<std::int32_t>(parts_.size());
}

Ref<ICueableAudioSource> TContainerAudioSource::GetSource(std::int32_t index) {
  ReadGuard<TContainerAudioSource> read(*this);
  // Unlike GetPosition and GetDynamicTitle, which answer 0 or empty text without a valid part, a
  // bad index throws here.
  if (index < 0 || index >= static_cast<std::int32_t>(parts_.size()))
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return parts_[static_cast<std::size_t>(index)].source;
}

std::int32_t TContainerAudioSource::GetCurrentIndex() {
  return GetValue(current_);
}

void TContainerAudioSource::DoStart() {
  // The next item's start is armed before the current source sounds: a renderer reading far
  // ahead of the clock could otherwise pass the point before it is armed.
  ArmLinks(true, false);
  parts_[static_cast<std::size_t>(current_)].source->Start();
  fading_ = false;
  // The fade links follow once the source has started. This call leaves nextLinked_ as the first
  // one set it, and the fade of the other items depends on it.
  ArmLinks(false, true);
}

// The point where this part hands over, in the part's own time. Chain keeps the points in
// ascending order, so the first one set is the earliest: 0, 95 and 110 give 95. Without any, it is
// the end of the audio.
TTimeValue TContainerAudioSource::ChainPoint(const TInnerPart& part) const {
  for (const TTimeValue point : {part.startNext, part.fadeOut, part.cueOut})
    if (point > 0) return point;
  return part.source->GetDuration();
}

// Arms links on the current part: `start` for the next item's start, `fade` for the fades. Sources
// without the link interfaces are skipped, and their hand-over and fades come from the messages
// alone.
void TContainerAudioSource::ArmLinks(bool start, bool fade) {
  if (current_ < 0 || current_ >= static_cast<std::int32_t>(parts_.size())) return;
  const TInnerPart& part = parts_[static_cast<std::size_t>(current_)];
  if (start) {
    nextLinked_ = false;
    const Ref<ILinkedStart> link = Query<ILinkedStart>(part.source);
    if (!IsLast(current_) && link) {
      const TInnerPart& next = parts_[static_cast<std::size_t>(current_) + 1];
      // A next source that still sounds, for instance as a tail after seeking back, is not
      // repositioned or linked; NextItem deals with it at the hand-over.
      if (!next.source->GetIsPlaying()) {
        next.source->SetPosition(next.cueIn);
        nextLinked_ = link->LinkStart(ChainPoint(part), next.source);
      }
    }
  }
  if (!fade) return;
  if (part.fadeOut > 0) {
    // The fade fills the stretch up to the cue out if there is one: fade out 95 and cue out 110
    // give 15. Otherwise the item's or the container's fade duration applies. HandleMarker uses
    // the same rule.
    if (const Ref<ILinkedFade> linked = Query<ILinkedFade>(part.source))
      linked->LinkFadeOut(part.fadeOut,
                          part.cueOut > part.fadeOut ? part.cueOut - part.fadeOut : FadeDurationOf(part));
  }
  // A next item that fades all others does so at the frame it starts. Armed after the own fade:
  // at the same frame the later fade wins, as when the marker is handled.
  if (!nextLinked_ ||
      !parts_[static_cast<std::size_t>(current_) + 1].item->GetOptions().Contains(pioFadeOutAll))
    return;
  const TTimeValue at = ChainPoint(part);
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    // The next item is the one that fades the others, so it is left out itself.
    if (static_cast<std::int32_t>(i) == current_ + 1) continue;
    if (static_cast<std::int32_t>(i) != current_ && !parts_[i].source->GetIsPlaying()) continue;
    if (const Ref<ILinkedFade> linked = Query<ILinkedFade>(parts_[i].source))
      linked->LinkFadeOutWith(part.source, at, FadeDurationOf(parts_[i]));
  }
}

// Covers every part and not just the current one, because ArmLinks also puts linked fades on
// earlier parts that still sound.
void TContainerAudioSource::DisarmLinks() {
  nextLinked_ = false;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (const Ref<ILinkedStart> link = Query<ILinkedStart>(parts_[i].source)) {
      link->Unlink();
      link->TakeBackLinkedStart();
    }
    if (const Ref<ILinkedFade> fade = Query<ILinkedFade>(parts_[i].source)) fade->UnlinkFadeOut();
  }
}

// The links go first so that none can start the next item during the pause. All parts are paused,
// since an earlier one may still sound as a tail.
void TContainerAudioSource::DoPause() {
  DisarmLinks();
  for (const TInnerPart& part : parts_)
    part.source->Pause();
}

void TContainerAudioSource::DoStop() {
  DisarmLinks();
  for (const TInnerPart& part : parts_)
    part.source->Stop();
  // The next start begins with the first item again.
  current_ = 0;
}

// Only the current part is faded. fading_ then keeps the message handlers from handing over, and
// they report the container's end instead; DoStart clears it.
void TContainerAudioSource::DoFadeOut(TTimeValue duration) {
  parts_[static_cast<std::size_t>(current_)].source->FadeOut(duration);
  fading_ = true;
}

// Goes to the silent parts too, so that an item starting later already has the right volume.
void TContainerAudioSource::VolumeChanged(float value) {
  for (const TInnerPart& part : parts_)
    part.source->SetVolume(value);
}

// Turns container time into a part and a time within it, leaving both outputs untouched on false.
// `includeEnd` decides whether the very end is accepted; it then belongs to the last part.
bool TContainerAudioSource::Locate(TTimeValue value, bool includeEnd, std::size_t& index,
                                   TTimeValue& inner) const {
  if (parts_.empty() || value < 0 || value > total_ || (!includeEnd && value == total_)) return false;
  index = 0;
  // The last part whose offset is not past the value wins, so a boundary belongs to the later
  // item: with offsets 0 and 93, 93 falls in the second at its cue in. Parts that share an offset
  // because they contribute nothing are passed over.
  for (std::size_t i = 0; i < parts_.size(); ++i)
    if (parts_[i].offset <= value) index = i;
  inner = value - parts_[index].offset + parts_[index].cueIn;
  return true;
}

// Compares with the IDs Chain stored; -1 means the sender is none of the inner sources.
std::int32_t TContainerAudioSource::IndexOfSender(TObjectID sender) const {
  for (std::size_t i = 0; i < parts_.size(); ++i)
    if (parts_[i].sourceID == sender) return static_cast<std::int32_t>(i);
  return -1;
}

TTimeValue TContainerAudioSource::FadeDurationOf(const TInnerPart& part) const {
  const TTimeValue own = part.item->GetFadeDuration();
  return own > 0 ? own : innerFadeDuration_;
}

// Hands the lead to the following part without stopping the previous one, which may sound on as a
// tail until its own fade, cue out or end. Does nothing on the last item.
void TContainerAudioSource::NextItem() {
  if (IsLast(current_)) return;
  const TInnerPart& from = parts_[static_cast<std::size_t>(current_)];
  ++current_;
  const TInnerPart& next = parts_[static_cast<std::size_t>(current_)];
  // A next source that a link started at its frame sounds already: it is left alone.
  const Ref<ILinkedStart> link = Query<ILinkedStart>(from.source);
  const bool linked = link && link->Unlink() && next.source->GetIsPlaying();
  if (!linked) next.source->SetPosition(next.cueIn);
  next.source->Start();
  // current_ has moved, so this arms the hand-over from the new item to the one after it.
  ArmLinks(true, true);
  if (!next.item->GetOptions().Contains(pioFadeOutAll)) return;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (static_cast<std::int32_t>(i) == current_) continue;
    // Each fades over its own item's duration. The previous part is among them if it still sounds.
    if (parts_[i].source->GetIsPlaying()) parts_[i].source->FadeOut(FadeDurationOf(parts_[i]));
  }
}

// Rebuilds the inner cue lists after the container's own list changed, handing each container cue
// to the part that plays at its position. The new lists are complete before any source gets one.
void TContainerAudioSource::Redistribute() {
  std::vector<Ref<ICueData>> lists;
  lists.reserve(parts_.size());
  for (const TInnerPart& part : parts_)
    lists.push_back(BuildInnerCueList(part, true));
  // The cue list shares this source's mutex, which the handler holds.
  const std::int32_t count = CueList()->GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    Ref<ICueDataItem> cue = Query<ICueDataItem>(CueList()->GetListItem(i));
    if (!cue) continue;
    std::size_t index = 0;
    TTimeValue inner = 0;
    // The end is included, so a cue exactly at the container's length goes to the last part. Cues
    // outside the timeline are skipped.
    if (!Locate(cue->GetPosition(), true, index, inner)) continue;
    // The wrapper carries the time within the part and leads back to the original cue, which
    // HandleCueDataMessage unpacks. A cue at 100 in a part with offset 93 and cue in 3 gets
    // position 10.
    lists[index]->Add(Make<TMetaCueDataItem>(Instance(), cue, inner));
  }
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    parts_[i].cueList = lists[i];
    parts_[i].source->SetCueData(lists[i]);
  }
}

// Carries out a chaining marker reached by an inner source. Markers of a part that no longer leads
// still fade or stop that part, but they do not move the chain.
void TContainerAudioSource::HandleMarker(std::int32_t index, TCuePositionType type) {
  const TInnerPart& part = parts_[static_cast<std::size_t>(index)];
  // While the whole container fades out, the current item neither re-fades nor hands over: the
  // next item must not start into the fade.
  const bool current = Playing() && index == current_;
  const bool handOver = current && !fading_;
  switch (type) {
    case ptFadeOut:
      // A tail is faded here as well: with start next 90 and fade out 95, the next item already
      // leads when this marker arrives.
      if (!(current && fading_))
        part.source->FadeOut(part.cueOut > part.fadeOut ? part.cueOut - part.fadeOut : FadeDurationOf(part));
      if (!handOver) return;
      if (!IsLast(index)) {
        NextItem();
      } else {
        // With no item left to hand over to, the marker is sent on as the container's own, so
        // whoever observes the container can chain after it.
        QueueMessage("AUDIOSOURCE_CUEDATA_MARKER", {Variant(static_cast<std::int32_t>(ptFadeOut))});
      }
      return;
    case ptStartNext:
      if (!handOver) return;
      if (!IsLast(index)) {
        NextItem();
      } else {
        QueueMessage("AUDIOSOURCE_CUEDATA_MARKER", {Variant(static_cast<std::int32_t>(ptStartNext))});
      }
      return;
    case ptCueOut:
      // Stops the part even if it no longer leads, so a tail does not sound past its cue out.
      part.source->Stop();
      if (!current) return;
      if (!IsLast(index) && !fading_) {
        NextItem();
      } else {
        SignalEOF();
      }
      return;
    default:
      return;
  }
}

// Passes on a container cue that an inner source has reached, as the original item and not its
// wrapper. The live object in the second field is preferred; otherwise the item is rebuilt from
// the XML in the first. Cues that are not wrapped, such as the items' own, are not passed on here.
void TContainerAudioSource::HandleCueDataMessage(const Ref<IBaseMessage>& message) {
  if (message->GetDataCount() < 1) return;
  if (message->GetDataCount() >= 2 && message->GetData(1).VarType() == Variant::Type::Interface) {
    if (const Ref<IMetaCueDataItem> meta = message->GetData(1).AsInterfaceOf<IMetaCueDataItem>()) {
      HandleCueDataItem(meta->GetItem());
      return;
    }
  }
  Ref<IPersistentListItem> item =
      CreateItemFromXMLString(Instance(), ICueDataItem::IID, message->GetData(0).AsString());
  if (Ref<IMetaCueDataItem> meta = Query<IMetaCueDataItem>(item)) HandleCueDataItem(meta->GetItem());
}

// Receives the messages of the inner sources, the cue list and the container's item, telling them
// apart by type and sender. Exceptions derived from std::exception are logged here and go no
// further.
void TContainerAudioSource::HandleMessage(const Ref<IBaseMessage>& message) {
  const std::string type = message->GetMessageType();
  const TObjectID sender = message->GetSender();
  try {
    if (type == "AUDIOSOURCE_EOF") {
      const std::int32_t index = IndexOfSender(sender);
      // Ends count only while the container plays, so that it sends one end per end.
      if (index < 0 || !Playing()) return;
      // An item that ends without having handed over at a marker does so now. The end of an
      // earlier tail meets neither condition and is ignored.
      if (index == current_ && !IsLast(index) && !fading_) {
        NextItem();
      } else if (IsLast(index) || (index == current_ && fading_)) {
        SignalEOF();
      }
    } else if (type == "AUDIOSOURCE_ENDOFFADE") {
      const std::int32_t index = IndexOfSender(sender);
      if (index < 0 || index != current_ || !Playing()) return;
      if (fading_) {
        // A fade of the whole container ends as a fade; the last item's own fade, in the branch
        // below, ends the container, matching the length Chain gave it.
        SignalEndOfFade();
      } else if (IsLast(index)) {
        SignalEOF();
      }
    } else if (type == "AUDIOSOURCE_CUEDATA_MARKER") {
      const std::int32_t index = IndexOfSender(sender);
      if (index < 0 || message->GetDataCount() < 1) return;
      const std::int32_t ordinal = message->GetData(0).AsInteger();
      // Checked before the cast so that HandleMarker receives only ordinals from 0 to ptAnchor.
      if (ordinal < 0 || ordinal > static_cast<std::int32_t>(ptAnchor)) return;
      HandleMarker(index, static_cast<TCuePositionType>(ordinal));
    } else if (type == "LIST_CHANGE") {
      if (sender == CueList()->GetObjectID()) Redistribute();
    } else if (type == "AUDIOSOURCE_CUEDATA") {
      HandleCueDataMessage(message);
    } else if (type == "PLAYLISTITEM_CHANGE") {
      // The item's pioNoLogging may have changed, so the inner options are worked out again from
      // the container's unchanged ones.
      if (containerItem_ && sender == containerItem_->GetObjectID()) SetOptions(GetOptions());
    }
  } catch (const std::exception& error) {
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, std::string("Container source: ") + error.what());
  }
}

}  // namespace kes
