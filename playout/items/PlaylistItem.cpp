/*
 * Holds the data that playlist items of different kinds have in common and turns it into XML and
 * back. Changes run inside an update that collects flags in changeFlags_; the artist and attribute
 * lists and the icon data can be edited on their own, so they are hooked up to raise the item's
 * flags too. Assign is the outer step, which opens the updates and sets the flags, while
 * AssignFrom does the copying. AssignFrom, ReadFromXML and WriteFilteredXML are extended by
 * derived kinds, which call this level first. Playback, cue and auto-cue calls raise errors here
 * until a derived kind overrides them.
 */
#include "playout/items/PlaylistItem.h"

#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Exceptions.h"
#include "core/object/Mutex.h"
#include "core/types/FormatSettings.h"
#include "playout/items/PlaylistItemXML.h"
#include "playout/model/Envelope.h"
#include "playout/model/ModelValues.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChanges = AllPlaylistItemChangedDetails;
constexpr char kNotPlayable[] = "Item is not playable";
constexpr char kNotCueable[] = "Item is not cueable";
constexpr char kNoAutoCue[] = "Item does not support auto cue";

// Compares texts and attached data position by position, so the same lines in another order count
// as a change.
bool SameLines(const TStringList& a, const TStringList& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (a.Get(i) != b.Get(i) || a.GetData(i) != b.GetData(i)) return false;
  return true;
}

// Guards the array access of the start times. A negative ordinal becomes a huge unsigned number in
// the cast, so the one comparison rejects it as well; it relies on sttReal being the last member.
std::size_t StartIndex(TStartTimeType type) {
  const auto index = static_cast<std::size_t>(type);
  if (index > static_cast<std::size_t>(sttReal)) throw ERangeError("Range check error.");
  return index;
}

/// The member of E whose stored name is `name` (exact); false when none is.
template <class E>
bool MemberFromStoredName(const std::string& name, E& out) {
  for (std::size_t i = 0; i < EnumCount<E>(); ++i) {
    if (StoredName(static_cast<E>(i)) == name) {
      out = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

// The members are the names of the child elements, not their text. Names that match no member are
// skipped without a warning, and a repeated one changes nothing in the set.
template <class E>
EnumSet<E> ReadMemberElements(const XMLNode& node) {
  EnumSet<E> set;
  for (const XMLNode& child : node.ChildNodes()) {
    E member{};
    if (MemberFromStoredName(child.NodeName(), member)) set.Include(member);
  }
  return set;
}

// The counterpart of ReadMemberElements: one empty child element for each member in the set, in
// the order of the enumeration. An empty set would still give an empty element, so the callers
// test for that first.
template <class E>
void AddMemberElements(const Ref<IXMLDocument>& document, const XMLNode& parent, const std::string& name,
                       EnumSet<E> set) {
  XMLNode element = document->CreateElement(name);
  for (std::size_t i = 0; i < EnumCount<E>(); ++i)
    if (set.Contains(static_cast<E>(i)))
      element.AppendChild(document->CreateElement(StoredName(static_cast<E>(i))));
  parent.AppendChild(element);
}

}  // namespace

// --- TPlaylistItemIconData --------------------------------------------------------------------

TPlaylistItemIconData::TPlaylistItemIconData(Ref<IInstanceData> instance, TPlaylistItem* owner)
    : TInlineData(std::move(instance)), owner_(owner) {
  // The icon data works under the item's own lock, so that a change to it and the item's reaction
  // form one section; NotifyChange depends on this.
  mutex_ = owner->Mutex();
}

void TPlaylistItemIconData::NotifyChange() {
  // Runs inside this object's write section, which is the item's lock: the item cannot detach
  // (and go) meanwhile.
  if (changeFlags_ != 0) {
    TPlaylistItem* owner = owner_.load(std::memory_order_acquire);
    if (owner && !owner->Destroying()) owner->MarkIconChanged();
  }
  TInlineData::NotifyChange();
}

// --- TPlaylistItem ----------------------------------------------------------------------------

TPlaylistItem::TPlaylistItem(Ref<IInstanceData> instance)
    : TPersistentListItem(instance),
      artists_(TStringsAdapter::CreateWrapper(&artistsList_, Mutex())),
      attributes_(TStringsAdapter::CreateWrapper(&attributesList_, Mutex())),
      volumeEnvelope_(Make<TEnvelope>(instance, 0.0f, 0.0f)),
      iconData_(Make<TPlaylistItemIconData>(instance, this)) {
  // The two adapters made above wrap the member lists and share the item's lock. The hooks set
  // here turn edits of those lists, through an adapter or directly, into updates of the item.
  SetChangeMessageName("PLAYLISTITEM_CHANGE");
  WatchList(artistsList_, artistsBefore_);
  WatchList(attributesList_, attributesBefore_);
}

void TPlaylistItem::AfterConstruction() {
  TPersistentListItem::AfterConstruction();
  // The class description is the concrete class's, known only once the object is whole.
  title_ = ClassType().GetClassDescription();
}

void TPlaylistItem::BeforeDestruction() noexcept {
  {
    // Others may still hold the icon data after the item is gone. Detaching it under the write
    // lock keeps NotifyChange from using the owner pointer while the item is being taken apart.
    WriteGuard guard(*CurrentMutex());
    iconData_->Detach();
  }
  TPersistentListItem::BeforeDestruction();
}

// Wraps each update of a list in an update of the item and compares the list with a snapshot taken
// at the start. Replacing "A" by "B" and back by "A" within one list update therefore raises no
// cdPIItemData. The handlers capture `this` and `before` by reference, so both must live as long
// as the list; all are members of the item.
void TPlaylistItem::WatchList(TStringListEx& list, TStringList& before) {
  list.OnBeginUpdate = [this, &before](TStringList& changing) {
    BeginUpdate();
    before.Assign(changing);
  };
  list.OnEndUpdate = [this, &before](TStringList& changed) {
    // The flag is set while the item's update is still open, so that it belongs to the update that
    // EndUpdate closes.
    if (!SameLines(changed, before)) changeFlags_ |= cdPIItemData;
    before.Clear();
    EndUpdate();
  };
}

void TPlaylistItem::MarkIconChanged() {
  Updating(*this, [this] { changeFlags_ |= cdPIIcon; });
}

void TPlaylistItem::Assign(const Ref<IPersistentListItem>& item) {
  // Self-assignment is detected by object identity, since the same item may arrive through another
  // interface whose pointer differs. The double cast picks one definite path to IInterface.
  if (!item || item.Identity() == static_cast<IInterface*>(static_cast<IPlaylistItem*>(this))) return;
  Updating(*this, [&] {
    std::uint32_t flags = kAllChanges;
    if (Ref<IPlaylistItem> other = Query<IPlaylistItem>(item)) {
      // This must be asked before AssignFrom overwrites options_. If both items are linked, or
      // neither is, all details except cdPILinked are reported; a source that is no playlist item
      // keeps the full set.
      if (other->GetOptions().Contains(pioLinked) == options_.Contains(pioLinked)) flags &= ~cdPILinked;
    }
    // The source is held in an update of its own during the copy, so that its fields are taken
    // over as one state.
    Updating(*item, [&] { AssignFrom(item); });
    changeFlags_ |= flags;
  });
}

void TPlaylistItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPersistentListItem::AssignFrom(item);
  Ref<IPlaylistItem> other = Query<IPlaylistItem>(item);
  if (!other) return;
  title_ = other->GetTitle();
  // The lines are copied into the existing list instead of replacing it, because the adapter and
  // the hooks are bound to that object; the same holds for the attributes.
  artists_->Assign(other->GetArtists());
  comment_ = other->GetComment();
  itemType_ = other->GetItemType();
  duration_ = other->GetDuration();
  color_ = other->GetColor();
  colored_ = other->GetColored();
  endType_ = other->GetEndType();
  for (TStartTimeType type : {sttFixed, sttPlanned, sttReal})
    startTimes_[StartIndex(type)] = other->GetStartTime(type);
  database_ = other->GetDatabase();
  databaseID_ = other->GetDatabaseID();
  // WriteFilteredXML saves this field, not databaseID_, so the two are brought into line here as
  // they are when reading XML.
  persistentDatabaseID_ = databaseID_;
  externalID_ = other->GetExternalID();
  attributes_->Assign(other->GetAttributes());
  options_ = other->GetOptions();
  flags_ = other->GetFlags();
  // A source without an envelope leaves this item's points as they are.
  if (Ref<IEnvelope> envelope = other->GetVolumeEnvelope()) volumeEnvelope_->Assign(envelope);
  iconFilename_ = other->GetIconFilename();
  iconData_->Assign(other->GetIconData());
}

// The view is given a reference to the item along with the adapter, since the adapter points into
// a list that is a member of the item. GetAttributes does the same.
Ref<IStrings> TPlaylistItem::GetArtists() {
  return Make<TStringsView>(Ref<IInterface>(static_cast<IPlaylistItem*>(this)), artists_);
}

Ref<IStrings> TPlaylistItem::GetAttributes() {
  return Make<TStringsView>(Ref<IInterface>(static_cast<IPlaylistItem*>(this)), attributes_);
}

std::string TPlaylistItem::GetArtistsString() {
  ReadGuard<TPlaylistItem> read(*this);
  std::string out;
  for (int i = 0; i < artistsList_.Count(); ++i) {
    const std::string& artist = artistsList_.Get(i);
    // Empty entries leave no stray separator: "A", "" and "B" give "A/B". A list of empty entries
    // gives an empty string.
    if (artist.empty()) continue;
    if (!out.empty()) out += "/";
    out += artist;
  }
  return out;
}

TDateTime TPlaylistItem::GetStartTime(TStartTimeType type) {
  const std::size_t index = StartIndex(type);
  return GetValue(startTimes_[index]);
}

void TPlaylistItem::SetStartTime(TStartTimeType type, TDateTime value) {
  // The index is checked before the update opens, so a wrong type raises its error without
  // touching the item.
  const std::size_t index = StartIndex(type);
  SetValue(startTimes_[index], value, cdPIStartTimes);
}

void TPlaylistItem::SetOptions(TPlaylistItemOptions value) {
  Updating(*this, [&] {
    if (options_ == value) return;
    // The old and new sets must be compared before the assignment below. Turning pioLinked on
    // reports cdPILinked and cdPIItemData; changing another option reports cdPIItemData alone.
    if (options_.Contains(pioLinked) != value.Contains(pioLinked)) changeFlags_ |= cdPILinked;
    options_ = value;
    changeFlags_ |= cdPIItemData;
  });
}

// Takes no lock itself: a caller that needs values from a single moment must hold the item's read
// section, as GetTiming does.
TPlaylistItemTiming ReadPlaylistItemTiming(IPlaylistItem& item) {
  TPlaylistItemTiming timing;
  timing.playbackDuration = item.GetEffectivePlaybackDuration();
  timing.capabilities = item.GetCapabilities();
  timing.fixedTime = item.GetStartTime(sttFixed);
  timing.options = item.GetOptions();
  timing.history = item.GetHistoryFlag();
  timing.disabled = item.GetDisabled();
  // Items that are not cueable raise an error when asked for a cue position, so the capabilities
  // have to be read first; such items get an anchor of 0.
  timing.anchor = timing.capabilities.Contains(picCueable) ? item.GetCuePosition(ptAnchor) : 0;
  return timing;
}

TPlaylistItemTiming TPlaylistItem::GetTiming() {
  // The getters enter the section again, which costs little once this thread holds it.
  ReadGuard<TPlaylistItem> read(*this);
  return ReadPlaylistItemTiming(*this);
}

// The title starts out as the class description, so an item that was never given one shows the
// description twice, as in "X (X)".
std::string TPlaylistItem::GetSummary() {
  return ClassType().GetClassDescription() + " (" + GetTitle() + ")";
}

// From here to AutoSearchPosition the calls raise an error instead of returning a neutral value,
// so callers have to look at the capabilities first. TPlayablePlaylistItem::AssignFrom relies on
// this: asking a source for its fade duration is how it rejects one that is not playable.
Ref<IActionList> TPlaylistItem::GetStartActions() {
  throw Exception(kNotPlayable);
}
Ref<IActionList> TPlaylistItem::GetStopActions() {
  throw Exception(kNotPlayable);
}
TTimeValue TPlaylistItem::GetFadeDuration() {
  throw Exception(kNotPlayable);
}
void TPlaylistItem::SetFadeDuration(TTimeValue) {
  throw Exception(kNotPlayable);
}
float TPlaylistItem::GetAmplification() {
  throw Exception(kNotPlayable);
}
void TPlaylistItem::SetAmplification(float) {
  throw Exception(kNotPlayable);
}
Ref<IAudioSource> TPlaylistItem::BuildSource(const Ref<IAudioDevice>&, const Ref<IAudioDeviceList>&) {
  throw Exception(kNotPlayable);
}
TTimeValue TPlaylistItem::GetCuePosition(TCuePositionType) {
  throw Exception(kNotCueable);
}
void TPlaylistItem::SetCuePosition(TCuePositionType, TTimeValue) {
  throw Exception(kNotCueable);
}
Ref<ICueData> TPlaylistItem::GetCueData() {
  throw Exception(kNotCueable);
}
float TPlaylistItem::GetPitch() {
  throw Exception(kNotCueable);
}
void TPlaylistItem::SetPitch(float) {
  throw Exception(kNotCueable);
}
float TPlaylistItem::GetTempo() {
  throw Exception(kNotCueable);
}
void TPlaylistItem::SetTempo(float) {
  throw Exception(kNotCueable);
}
// The envelope itself lives at this level and is copied, read and written here; just this setter
// is left to cueable kinds.
void TPlaylistItem::SetVolumeEnvelope(const Ref<IEnvelope>&) {
  throw Exception(kNotCueable);
}
void TPlaylistItem::AutoSearchPosition(TCuePositionType) {
  throw Exception(kNoAutoCue);
}

// --- XML --------------------------------------------------------------------------------------

std::string TPlaylistItem::GetFilteredXML(TPlaylistItemDataFilter filter) {
  Ref<IXMLDocument> document = CreateXMLDocument();
  {
    // Only building the tree needs the item's data. The block ends the read section before the
    // tree is turned into text, which keeps the lock short.
    ReadGuard<TPlaylistItem> read(*this);
    document->SetDocumentElement(WriteFilteredXML(document, filter));
  }
  return SaveXMLToUTF8String(document, ofNone);
}

XMLNode TPlaylistItem::SaveAsFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) {
  ReadGuard<TPlaylistItem> read(*this);
  return WriteFilteredXML(document, filter);
}

XMLNode TPlaylistItem::WriteToXML(const Ref<IXMLDocument>& document) {
  return WriteFilteredXML(document, {});
}

// The filter names what is to be left out. The last played time, the external ID, the fixed time,
// the options and the volume envelope are written whatever it holds, and the planned start time is
// not written here at all. The method takes no lock, so its callers provide the read section.
XMLNode TPlaylistItem::WriteFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) {
  XMLNode element = document->CreateElement("PlaylistItem");
  element.SetAttribute("Class", GetObjectClassID());
  if (!filter.Contains(pidArtist)) {
    // One element per artist, in list order and including empty ones, which ReadFromXML adds back
    // in the same order.
    for (int i = 0; i < artistsList_.Count(); ++i)
      AddXMLTextElement(element, "Artist", artistsList_.Get(i));
  }
  if (!title_.empty() && !filter.Contains(pidTitle)) AddXMLTextElement(element, "Title", title_);
  if (!comment_.empty() && !filter.Contains(pidComment)) AddXMLTextElement(element, "Comment", comment_);
  if (itemType_ != pitUnknown && !filter.Contains(pidItemType)) {
    // An ordinal outside the enumeration has no name to write; readers would take it as unknown.
    if (const std::string name = StoredName(itemType_); !name.empty())
      AddXMLTextElement(element, "Type", name);
  }
  if (duration_ > 0 && !filter.Contains(pidDuration))
    AddXMLTextElement(element, "Duration", std::to_string(duration_));
  if (!endType_.empty() && !filter.Contains(pidEndType)) AddXMLTextElement(element, "EndType", endType_);
  if (startTimes_[StartIndex(sttReal)].Value > 0)
    AddXMLTextElement(element, "LastPlayed", ItemXMLDateTimeToStr(startTimes_[StartIndex(sttReal)]));
  // The link is written as a pair or not at all, as an ID means nothing without its database.
  if (!database_.empty() && !persistentDatabaseID_.empty() && !filter.Contains(pidDatabaseLink)) {
    AddXMLTextElement(element, "Database", database_);
    AddXMLTextElement(element, "DatabaseID", persistentDatabaseID_);
  }
  if (!externalID_.empty()) AddXMLTextElement(element, "ExternalID", externalID_);
  // The test is >= 0, unlike the > 0 of the last played time, because a fixed time of 0 is
  // midnight and has to be kept.
  if (startTimes_[StartIndex(sttFixed)].Value >= 0)
    AddXMLTextElement(element, "FixTime", ItemXMLTimeToStr(startTimes_[StartIndex(sttFixed)]));
  // Written only for coloured items, since the reader sets colored_ as soon as it finds a readable
  // colour.
  if (colored_ && !filter.Contains(pidColor)) AddXMLTextElement(element, "Color", ItemXMLColorToStr(color_));
  if (attributesList_.Count() > 0 && !filter.Contains(pidAttributes))
    element.AppendChild(attributesList_.SaveAsXML(document));
  if (!filter.Contains(pidIcon)) {
    if (!iconFilename_.empty()) AddXMLTextElement(element, "IconFilename", iconFilename_);
    if (iconData_->HasData()) AddInlineDataElement(element, "IconData", Ref<IInlineData>(iconData_.get()));
  }
  if (!options_.Empty()) AddMemberElements(document, element, "Options", options_);
  if (!flags_.Empty() && !filter.Contains(pidFlags)) AddMemberElements(document, element, "Flags", flags_);
  if (volumeEnvelope_->GetCount() > 0)
    element.AppendChild(As<IXMLStorage>(volumeEnvelope_)->SaveAsXML(document));
  return element;
}

void TPlaylistItem::WarnUnreadable(const std::string& element, const std::string& text) {
  // Without an instance or a logger the value is passed over in silence; an unreadable value does
  // not stop the reading.
  if (!Instance()) return;
  if (Ref<ILogger> logger = Instance()->GetLogger())
    logger->SystemLog(lcWarning, TrFormat("Cannot read the value \"%s\" of %s; it is ignored",
                                          {text, "<" + element + "> of a playlist item"}));
}

// Reads the icon from a single "Picture" element. The children are collected first because their
// order is open and the choice below needs all of them.
void TPlaylistItem::ReadPicture(const XMLNode& node) {
  std::string filename;
  std::string extension;
  std::string data;
  for (const XMLNode& child : node.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "Filename") {
      filename = child.Text();
    } else if (name == "Extension") {
      extension = child.Text();
      // One leading dot is dropped because the name built below adds its own: ".png" and "png"
      // both end as "unknown.png".
      if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    } else if (name == "Data") {
      data = child.Text();
    }
  }
  // A file name wins, and any data beside it is ignored. Data counts only together with an
  // extension, as the made-up name has to carry the type.
  if (!filename.empty()) {
    iconFilename_ = filename;
  } else if (!data.empty() && !extension.empty()) {
    iconData_->SetBase64String(data);
    iconFilename_ = "unknown." + extension;
  }
}

// Resets fields first, since an element absent from the XML means "not set" for them. Title,
// comment, end type, duration and the colour value are not reset and keep what they had when their
// element is missing. Children are taken in document order, so of two equal elements the later one
// counts, except for "Artist", which adds a line each time.
void TPlaylistItem::ReadFromXML(const XMLNode& xml) {
  colored_ = false;
  startTimes_.fill(kNoDateTime);
  attributes_->Clear();
  artists_->Clear();
  database_.clear();
  databaseID_.clear();
  persistentDatabaseID_.clear();
  externalID_.clear();
  options_ = {};
  flags_ = {};
  itemType_ = pitUnknown;
  volumeEnvelope_->Clear();
  iconFilename_.clear();
  iconData_->Clear();

  // Held for the whole loop, so that all dates and times of one item are read with the same
  // settings.
  const std::shared_ptr<const TFormatSettings> fs = FormatSettings();
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "Title") {
      title_ = child.Text();
    } else if (name == "Comment") {
      comment_ = child.Text();
    } else if (name == "EndType") {
      endType_ = child.Text();
    } else if (name == "ExternalID") {
      externalID_ = child.Text();
    } else if (name == "Database") {
      database_ = child.Text();
    } else if (name == "IconFilename") {
      iconFilename_ = child.Text();
    } else if (name == "Artist") {
      artists_->Add(child.Text());
    } else if (name == "Type") {
      const std::string text = child.Text();
      // The reset to pitUnknown on failure also undoes a type that an earlier "Type" element had
      // set.
      if (!MemberFromStoredName(text, itemType_)) {
        itemType_ = pitUnknown;
        WarnUnreadable(name, text);
      }
    } else if (name == "Duration") {
      TTimeValue value = 0;
      // An unreadable duration becomes 0 instead of keeping the former value, unlike the fade
      // duration of playable items.
      duration_ =
          ReadModelTimeValue(Instance(), "<Duration> of a playlist item", child.Text(), value) ? value : 0;
    } else if (name == "LastPlayed") {
      TDateTime value;
      if (TryReadItemXMLDateTime(child.Text(), *fs, value)) {
        startTimes_[StartIndex(sttReal)] = value;
      } else {
        WarnUnreadable(name, child.Text());
      }
    } else if (name == "DatabaseID") {
      databaseID_ = child.Text();
      persistentDatabaseID_ = databaseID_;
    } else if (name == "FixTime") {
      TDateTime value;
      if (TryReadItemXMLTime(child.Text(), *fs, value)) {
        startTimes_[StartIndex(sttFixed)] = value;
      } else {
        WarnUnreadable(name, child.Text());
      }
    } else if (name == "Color") {
      const std::string text = child.Text();
      TColor value = 0;
      // colored_ is still false from the reset above, so nothing has to be set; the branch keeps
      // "0" from being read as a colour or logged as unreadable.
      if (text == "0") {
        // The older form of "no colour".
      } else if (TryReadItemXMLColor(text, value)) {
        color_ = value;
        colored_ = true;
      } else {
        WarnUnreadable(name, text);
      }
    } else if (name == "IconData") {
      ReadInlineDataElement(child, Ref<IInlineData>(iconData_.get()));
    } else if (name == "Attributes" || name == "UserData") {
      attributesList_.LoadFromXML(child);
    } else if (name == "Options") {
      options_ = ReadMemberElements<TPlaylistItemOption>(child);
    } else if (name == "Flags") {
      flags_ = ReadMemberElements<TPlaylistItemFlag>(child);
    } else if (name == "VolumeEnvelope") {
      As<IXMLStorage>(volumeEnvelope_)->LoadFromXML(child);
    } else if (name == "Picture") {
      // This may set iconFilename_ just as "IconFilename" does, so if an element holds both, the
      // later one decides.
      ReadPicture(child);
    }
  }
}

}  // namespace kes
