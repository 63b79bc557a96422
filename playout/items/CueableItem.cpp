/*
 * Keeps a playable item's cue markers and the cue positions taken from them in step, and computes
 * from these where the item ends. The markers in the cue data list are the source; cuePositions_
 * is a cache that IncUpdateState rebuilds and SetCuePosition writes together with the list. List
 * and item share one mutex, so a change made through the list reports back to the item inside the
 * same write section. The effective ends and durations read only the cache and the duration.
 */
#include "playout/items/CueableItem.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/messaging/MessageQueue.h"
#include "core/object/Mutex.h"
#include "playout/model/CueDataItem.h"
#include "playout/model/ModelValues.h"

namespace kes {

namespace {

// A negative enum value turns into a huge unsigned number in the cast, so the one comparison
// refuses both ends of the range before the result serves as an array index.
std::size_t CueIndex(TCuePositionType type) {
  const auto index = static_cast<std::size_t>(type);
  if (index > static_cast<std::size_t>(ptAnchor)) throw ERangeError("Range check error.");
  return index;
}

/// The position type whose stored name is `name`; "Ramp" is the older name of Ramp1.
bool PositionTypeFromElementName(const std::string& name, TCuePositionType& out) {
  if (name == "Ramp") {
    out = ptRamp1;
    return true;
  }
  for (std::size_t i = 0; i <= static_cast<std::size_t>(ptAnchor); ++i) {
    if (StoredName(static_cast<TCuePositionType>(i)) == name) {
      out = static_cast<TCuePositionType>(i);
      return true;
    }
  }
  return false;
}

template <class T>
Ref<IInterface> AsListItem(const Ref<T>& item) {
  return Ref<IInterface>(static_cast<ICueDataItem*>(item.get()));
}

}  // namespace

// --- TPlaylistItemCueData ---------------------------------------------------------------------

Ref<IInterface> TPlaylistItemCueData::Class::Create(const Ref<IInstanceData>& instance) const {
  Ref<TCueData> list = Make<TCueData>(instance);
  return Ref<IInterface>(static_cast<ICueData*>(list.get()));
}

TPlaylistItemCueData::TPlaylistItemCueData(Ref<IInstanceData> instance, TCueablePlaylistItem* owner)
    : TCueData(std::move(instance)), owner_(owner) {
  // Makes the list's write section and the item's one and the same, which NotifyChange relies on
  // when it touches the owner. The item's base part already exists here, as base classes are
  // initialised before members.
  mutex_ = owner->Mutex();
}

void TPlaylistItemCueData::CheckChanged(bool& ioChanged) {
  TCueData::CheckChanged(ioChanged);
  // NotifyChange gets no argument telling whether the update changed anything, so the base's
  // verdict is kept here for it.
  changedInUpdate_ = ioChanged;
}

void TPlaylistItemCueData::NotifyChange() {
  // Read and reset in one step before the base class notifies, so the verdict of this update is
  // not left over for a later one.
  const bool changed = std::exchange(changedInUpdate_, false);
  TCueData::NotifyChange();
  // Runs inside this list's write section, which is the item's lock: the item cannot detach
  // (and go) meanwhile.
  if (!changed) return;
  TCueablePlaylistItem* owner = owner_.load(std::memory_order_acquire);
  if (owner && !owner->Destroying()) owner->MarkCueDataChanged();
}

// --- TCueablePlaylistItem ---------------------------------------------------------------------

TCueablePlaylistItem::TCueablePlaylistItem(Ref<IInstanceData> instance)
    : TPlayablePlaylistItem(instance), cueData_(Make<TPlaylistItemCueData>(instance, this)) {}

// Detaches the list under the write lock first: a list that someone still holds through GetCueData
// outlives the item and must find a null owner instead of a dangling pointer. The guard ends
// before the base class tears down its part.
void TCueablePlaylistItem::BeforeDestruction() noexcept {
  {
    WriteGuard guard(*CurrentMutex());
    cueData_->Detach();
  }
  TPlayablePlaylistItem::BeforeDestruction();
}

void TCueablePlaylistItem::SetSharedLock(const Ref<IMutex>& value) {
  TPlayablePlaylistItem::SetSharedLock(value);
  cueData_->SetSharedLock(value);
}

void TCueablePlaylistItem::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

void TCueablePlaylistItem::HandleMessage(const Ref<IBaseMessage>& message) {
  TPlayablePlaylistItem::HandleMessage(message);
  if (message->GetMessageType() == "LIST_CHANGE" && message->GetSender() == cueData_->GetObjectID())
    MarkCueDataChanged();
}

void TCueablePlaylistItem::MarkCueDataChanged() {
  Updating(*this, [this] { changeFlags_ |= cdPICueData; });
}

TPlaylistItemCapabilities TCueablePlaylistItem::GetCapabilities() {
  TPlaylistItemCapabilities capabilities = TPlayablePlaylistItem::GetCapabilities();
  capabilities.Include(picCueable);
  return capabilities;
}

// Starts from all zeros, so a type whose last marker was deleted falls back to 0, the value for
// not set. With a cached start next of 50'000'000 and no such marker left, the comparison finds 0,
// stores it and raises cdPIPositionValue.
void TCueablePlaylistItem::IncUpdateState() {
  TPlayablePlaylistItem::IncUpdateState();
  std::array<TTimeValue, kCuePositionCount> positions{};
  {
    ReadGuard<TCueData> read(*cueData_);
    const std::int32_t count = cueData_->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      Ref<IMarkerCueDataitem> marker = Query<IMarkerCueDataitem>(cueData_->GetListItem(i));
      if (!marker) continue;
      const auto index = static_cast<std::size_t>(marker->GetPositionType());
      if (index < kCuePositionCount) positions[index] = marker->GetPosition();
    }
  }
  for (std::size_t i = 0; i < kCuePositionCount; ++i) {
    if (positions[i] != cuePositions_[i]) {
      cuePositions_[i] = positions[i];
      changeFlags_ |= cdPIPositionValue;
    }
  }
}

TTimeValue TCueablePlaylistItem::GetCuePosition(TCuePositionType type) {
  const std::size_t index = CueIndex(type);
  return GetValue(cuePositions_[index]);
}

void TCueablePlaylistItem::SetCuePosition(TCuePositionType type, TTimeValue value) {
  const std::size_t index = CueIndex(type);
  Updating(*this, [&] {
    if (cuePositions_[index] == value) return;
    Updating(*cueData_, [&] {
      const std::int32_t count = cueData_->GetCount();
      if (value != 0) {
        for (std::int32_t i = 0; i < count; ++i) {
          Ref<IMarkerCueDataitem> marker = Query<IMarkerCueDataitem>(cueData_->GetListItem(i));
          if (marker && marker->GetPositionType() == type) {
            marker->SetPosition(value);
            // Leaves only the inner lambda; the cache and the flag below are still updated.
            return;
          }
        }
        cueData_->Add(AsListItem(Make<TMarkerCueDataItem>(Instance(), value, type)));
      } else {
        // Backwards, because deleting an entry shifts those after it: with matches at 1 and 3,
        // entry 3 goes first and 1 is still in its place.
        for (std::int32_t i = count - 1; i >= 0; --i) {
          Ref<IMarkerCueDataitem> marker = Query<IMarkerCueDataitem>(cueData_->GetListItem(i));
          if (marker && marker->GetPositionType() == type) cueData_->Delete(i);
        }
      }
    });
    cuePositions_[index] = value;
    changeFlags_ |= cdPIPositionValue;
  });
}

// Hands out the live list, not a copy: edits made through it come back to the item by way of
// NotifyChange.
Ref<ICueData> TCueablePlaylistItem::GetCueData() {
  ReadGuard<TPlaylistItem> read(*this);
  return Ref<ICueData>(static_cast<ICueData*>(cueData_.get()));
}

// With a duration of 300 s, a cue out of 290 s gives 290 s, while 0 (not set) or 310 s gives 300
// s.
TTimeValue TCueablePlaylistItem::BaseEnd() {
  const TTimeValue duration = GetDuration();
  const TTimeValue cueOut = cuePositions_[CueIndex(ptCueOut)];
  return cueOut > 0 && cueOut < duration ? cueOut : duration;
}

// Takes the earliest of the points that are set. With a base end of 290 s, start next 280 s and
// fade out 270 s, the result is 270 s, or 280 s when fade out is not counted; a point at 0 is
// ignored.
TTimeValue TCueablePlaylistItem::EffectiveEnd(bool withStartNext, bool withFadeOut) {
  ReadGuard<TPlaylistItem> read(*this);
  TTimeValue end = BaseEnd();
  const TTimeValue startNext = cuePositions_[CueIndex(ptStartNext)];
  const TTimeValue fadeOut = cuePositions_[CueIndex(ptFadeOut)];
  if (withStartNext && startNext > 0) end = std::min(end, startNext);
  if (withFadeOut && fadeOut > 0) end = std::min(end, fadeOut);
  return end;
}

TTimeValue TCueablePlaylistItem::DurationTo(TTimeValue end) {
  const TTimeValue duration = end - GetCuePosition(ptCueIn);
  return duration < 0 ? 0 : duration;
}

TTimeValue TCueablePlaylistItem::GetEffectivePlaybackEnd() {
  return EffectiveEnd(true, true);
}

TTimeValue TCueablePlaylistItem::GetEffectiveDisplayEnd() {
  const TGlobalOptions options = Instance() ? Instance()->GetOptions() : TGlobalOptions{};
  return EffectiveEnd(options.Contains(goStartNextEffectiveEnd), options.Contains(goFadeOutEffectiveEnd));
}

TTimeValue TCueablePlaylistItem::GetEffectivePlaybackDuration() {
  // Held around both reads so that end and cue in belong to the same state; the calls inside open
  // their own read sections, so the lock has to allow nesting.
  ReadGuard<TPlaylistItem> read(*this);
  return DurationTo(GetEffectivePlaybackEnd());
}

TTimeValue TCueablePlaylistItem::GetEffectiveDisplayDuration() {
  ReadGuard<TPlaylistItem> read(*this);
  return DurationTo(GetEffectiveDisplayEnd());
}

void TCueablePlaylistItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPlayablePlaylistItem::AssignFrom(item);
  Ref<IPlaylistItem> other = Query<IPlaylistItem>(item);
  if (!other) return;
  // Raises the other item's "Item is not cueable" before anything of this level changes.
  const float tempo = other->GetTempo();
  const float pitch = other->GetPitch();
  cueData_->Copy(other->GetCueData());
  tempo_ = tempo;
  pitch_ = pitch;
}

void TCueablePlaylistItem::ReadPositionElement(const XMLNode& node, TCuePositionType type,
                                               const Ref<TCueData>& into) {
  const std::string field = "<" + node.NodeName() + "> of a playlist item";
  for (const XMLNode& child : node.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name != "Value" && name != "Alternative") continue;
    TTimeValue position = 0;
    if (!ReadModelTimeValue(Instance(), field, child.Text(), position)) continue;
    if (name == "Value") {
      into->Add(AsListItem(Make<TMarkerCueDataItem>(Instance(), position, type)));
    } else {
      into->Add(AsListItem(Make<TAlternativeMarkerCueDataItem>(Instance(), position, type)));
    }
  }
}

void TCueablePlaylistItem::ReadFromXML(const XMLNode& xml) {
  TPlayablePlaylistItem::ReadFromXML(xml);
  // WriteFilteredXML leaves out tempo and pitch at 0 and an empty cue list, so a missing element
  // has to mean the default, not the item's former value.
  tempo_ = 0.0f;
  pitch_ = 0.0f;
  cueData_->Clear();
  // Collected apart and appended last, so the order of the elements in the XML does not matter.
  // Since the last marker of a type wins in IncUpdateState, an older-form value overrules a
  // "CueData" marker of the same type.
  Ref<TCueData> older = Make<TCueData>(Instance());
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    TCuePositionType type = ptCueIn;
    if (name == "Tempo") {
      ReadModelFloat(Instance(), "<Tempo> of a playlist item", child.Text(), tempo_);
    } else if (name == "Pitch") {
      ReadModelFloat(Instance(), "<Pitch> of a playlist item", child.Text(), pitch_);
    } else if (name == "CueData") {
      cueData_->LoadFromXML(child);
    } else if (PositionTypeFromElementName(name, type)) {
      ReadPositionElement(child, type, older);
    }
  }
  cueData_->Append(Ref<IBaseList>(static_cast<IBaseList*>(older.get())));
}

XMLNode TCueablePlaylistItem::WriteFilteredXML(const Ref<IXMLDocument>& document,
                                               TPlaylistItemDataFilter filter) {
  XMLNode element = TPlayablePlaylistItem::WriteFilteredXML(document, filter);
  if (tempo_ != 0.0f && !filter.Contains(pidTempo))
    AddXMLTextElement(element, "Tempo", ModelFloatToStr(tempo_));
  if (pitch_ != 0.0f && !filter.Contains(pidPitch))
    AddXMLTextElement(element, "Pitch", ModelFloatToStr(pitch_));
  if (cueData_->GetCount() > 0 && !filter.Contains(pidCueData))
    element.AppendChild(cueData_->SaveAsXML(document));
  return element;
}

}  // namespace kes
