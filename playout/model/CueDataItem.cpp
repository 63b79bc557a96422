/*
 * Implements the markers of a cue list: a base with a position, track markers that add artists and
 * a title, and cue markers that add a position type. Copying, reading and writing go up the class
 * chain first, so the position is handled before the fields of the derived class. GetParameters
 * takes the read section and leaves the text to the virtual DoGetParameters. The setters go
 * through SetValue with one shared set of change flags.
 */
#include "playout/model/CueDataItem.h"

#include "core/i18n/Translation.h"
#include "playout/model/ModelValues.h"

namespace kes {

namespace {

// All 32 bits are set, so a change to a marker is announced as a change of everything instead of
// one detail.
constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
// Holds only while ptAnchor is the last position type and the values run from 0 without gaps. A
// type added behind it would be written to XML but not recognised by ReadFromXML.
constexpr int kCuePositionTypeCount = static_cast<int>(ptAnchor) + 1;

}  // namespace

// --- TBaseCueDataItem --------------------------------------------------------------------------

TBaseCueDataItem::TBaseCueDataItem(Ref<IInstanceData> instance, TTimeValue position)
    : TPersistentListItem(std::move(instance)), position_(position) {}

std::string TBaseCueDataItem::GetDescription() {
  return ClassType().GetClassDescription();
}

void TBaseCueDataItem::SetPosition(TTimeValue value) {
  SetValue(position_, value, kAllChangeFlags);
}

std::string TBaseCueDataItem::GetParameters() {
  // The lock is taken here for the whole text, so overrides of DoGetParameters read their fields
  // directly; they should be called through this method.
  ReadGuard<TBaseCueDataItem> read(*this);
  return DoGetParameters();
}

std::string TBaseCueDataItem::DoGetParameters() {
  return {};
}

void TBaseCueDataItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPersistentListItem::AssignFrom(item);
  // Every kind of cue item offers a position, so a track marker can take over that of a cue
  // marker.
  if (Ref<ICueDataItem> other = Query<ICueDataItem>(item)) position_ = other->GetPosition();
}

void TBaseCueDataItem::ReadFromXML(const XMLNode& xml) {
  const std::string text = xml.GetAttribute("Position");
  // An empty text leaves the position alone, so a new item keeps the one given to its constructor.
  if (!text.empty()) ReadModelTimeValue(Instance(), "CueDataItem/Position", text, position_);
}

XMLNode TBaseCueDataItem::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = document->CreateElement("CueDataItem");
  // Written as a plain count of 100-ns units: 1.5 seconds becomes "15000000".
  element.SetAttribute("Position", std::to_string(position_));
  return element;
}

// --- TTrackCueDataItem -------------------------------------------------------------------------

std::string TTrackCueDataItem::Class::GetClassDescription() const {
  return Tr("Track Marker");
}

// The artist list is created here, and the methods below use it without a null check.
TTrackCueDataItem::TTrackCueDataItem(Ref<IInstanceData> instance, TTimeValue position)
    : TBaseCueDataItem(std::move(instance), position), artists_(TStringsAdapter::Create()) {}

// Joins the artists with slashes and skips empty entries: "A", "" and "B" give "A/B". The slash is
// added only once there is text before it, so none can lead.
std::string TTrackCueDataItem::GetArtistsString() {
  std::string text;
  const int count = artists_->GetCount();
  for (int i = 0; i < count; ++i) {
    const std::string artist = artists_->GetItem(i);
    if (artist.empty()) continue;
    if (!text.empty()) text += '/';
    text += artist;
  }
  return text;
}

void TTrackCueDataItem::SetTitle(const std::string& value) {
  SetValue(title_, value, kAllChangeFlags);
}

void TTrackCueDataItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseCueDataItem::AssignFrom(item);
  if (Ref<ITrackCueDataItem> other = Query<ITrackCueDataItem>(item)) {
    // Keeps the list from being assigned to itself. Both sides are compared as ITrackCueDataItem
    // pointers, because different interface bases of one object can have different addresses.
    if (other.get() == static_cast<ITrackCueDataItem*>(this)) return;
    // The entries are assigned into this item's own list; taking the other's reference would make
    // both items share one list.
    artists_->Assign(other->GetArtists());
    title_ = other->GetTitle();
  }
}

void TTrackCueDataItem::ReadFromXML(const XMLNode& xml) {
  TBaseCueDataItem::ReadFromXML(xml);
  // Children are appended below, so without clearing, an item holding "A" that reads "B" would end
  // up with both. The title is cleared because an empty one is not written.
  artists_->Clear();
  title_.clear();
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "Artist") {
      artists_->Add(child.Text());
    } else if (name == "Title") {
      title_ = child.Text();
    }
  }
}

XMLNode TTrackCueDataItem::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseCueDataItem::WriteToXML(document);
  const int count = artists_->GetCount();
  // Empty artists are written too, although GetArtistsString skips them.
  for (int i = 0; i < count; ++i)
    AddXMLTextElement(element, "Artist", artists_->GetItem(i));
  if (!title_.empty()) AddXMLTextElement(element, "Title", title_);
  return element;
}

// Artists "A" and "B" with the title "Song" give "A/B - Song"; the dash appears only when both
// parts have text, so a title alone gives "Song".
std::string TTrackCueDataItem::DoGetParameters() {
  std::string text = GetArtistsString();
  if (!title_.empty()) {
    if (!text.empty()) text += " - ";
    text += title_;
  }
  return text;
}

// --- TBaseMarkerCueDataItem --------------------------------------------------------------------

TBaseMarkerCueDataItem::TBaseMarkerCueDataItem(Ref<IInstanceData> instance, TTimeValue position,
                                               TCuePositionType positionType)
    : TBaseCueDataItem(std::move(instance), position), positionType_(positionType) {}

void TBaseMarkerCueDataItem::SetPositionType(TCuePositionType value) {
  SetValue(positionType_, value, kAllChangeFlags);
}

void TBaseMarkerCueDataItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseCueDataItem::AssignFrom(item);
  // A track marker has no position type, so copying from one changes only what the base copies.
  if (Ref<IBaseMarkerCueDataItem> other = Query<IBaseMarkerCueDataItem>(item))
    positionType_ = other->GetPositionType();
}

void TBaseMarkerCueDataItem::ReadFromXML(const XMLNode& xml) {
  TBaseCueDataItem::ReadFromXML(xml);
  const std::string type = xml.GetAttribute("Type");
  // Compares the text with the name of each type in turn; if none matches, the present type stays.
  for (int i = 0; i < kCuePositionTypeCount; ++i) {
    const auto candidate = static_cast<TCuePositionType>(i);
    if (GetCuePositionName(candidate) == type) {
      positionType_ = candidate;
      break;
    }
  }
}

XMLNode TBaseMarkerCueDataItem::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseCueDataItem::WriteToXML(document);
  // Must be the same name function that ReadFromXML compares with. The display name used for the
  // parameters would not be looked up on loading.
  element.SetAttribute("Type", GetCuePositionName(positionType_));
  return element;
}

std::string TBaseMarkerCueDataItem::DoGetParameters() {
  return GetCuePositionDisplayName(positionType_);
}

// --- Marker classes ----------------------------------------------------------------------------

std::string TMarkerCueDataItem::Class::GetClassDescription() const {
  return Tr("Cue Marker");
}

std::string TAlternativeMarkerCueDataItem::Class::GetClassDescription() const {
  return Tr("Alternative Cue Marker");
}

}  // namespace kes
