/*
 * Gives tests a playlist item and a file type handler whose results and failures they set
 * beforehand. The handler notes each step by name and raises at the one the test chose. Many of
 * the item's setters go through Updating or SetValue, some adding flags that say what kind of data
 * changed. Plain and filtered XML come from one writer, whose element names ReadFromXML must match
 * for an item to survive being saved and loaded.
 */
#include "tests/support/FakePlaylistItem.h"

#include <utility>

#include "core/model/UpdateObject.h"

namespace kes::test {

void TFakeFileTypeHandler::SetItem(const Ref<IFilePlaylistItem>& item) {
  item_ = item.get();
}

void TFakeFileTypeHandler::Step(const std::string& name) {
  // Noted before the failure check, so calls also holds the step that raised. failIn has to equal
  // the method's name exactly.
  calls.push_back(name);
  if (failIn == name) throw Exception(name + ": fake failure");
}

void TFakeFileTypeHandler::ReadDuration() {
  Step("ReadDuration");
  // Not reached when the step raises, so a failed read leaves the item's duration as it was.
  if (item_) item_->SetDuration(duration);
}

bool TFakeFileTypeHandler::ReadTags() {
  Step("ReadTags");
  return tagsHoldItem;
}

void TFakeFileTypeHandler::WriteTags() {
  Step("WriteTags");
}

void TFakeFileTypeHandler::ReadNativeTags() {
  Step("ReadNativeTags");
}

std::string TFakeFileTypeHandler::GetTagData(const std::string& tag) {
  Step("GetTagData");
  // The prefix shows that a text came from the handler: asking for "Album" gives "tag:Album".
  return "tag:" + tag;
}

TFakePlaylistItem::TFakePlaylistItem(Ref<IInstanceData> instance)
    : TPersistentListItem(instance),
      artists_(TStringsAdapter::Create()),
      attributes_(TStringsAdapter::Create()),
      iconData_(Make<TInlineData>(instance)) {
  SetChangeMessageName("PLAYLISTITEM_CHANGE");
}

std::string TFakePlaylistItem::GetArtistsString() {
  std::string out;
  // Empty names are skipped, and the separator is added only once there is text before it: "A",
  // "", "B" gives "A/B".
  for (int i = 0; i < artists_->GetCount(); ++i) {
    const std::string artist = artists_->GetItem(i);
    if (artist.empty()) continue;
    if (!out.empty()) out += "/";
    out += artist;
  }
  return out;
}

TDateTime TFakePlaylistItem::GetStartTime(TStartTimeType type) {
  ReadGuard<TFakePlaylistItem> read(*this);
  // The enum value is the index; at() raises for one that has no entry instead of reading beyond
  // the end.
  return startTimes_.at(static_cast<std::size_t>(type));
}

void TFakePlaylistItem::SetStartTime(TStartTimeType type, TDateTime value) {
  SetValue(startTimes_.at(static_cast<std::size_t>(type)), value, cdPIStartTimes);
}

void TFakePlaylistItem::SetOptions(TPlaylistItemOptions value) {
  Updating(*this, [&] {
    // Setting equal options returns before any change flag is added.
    if (options_ == value) return;
    // Compared before the assignment, while options_ still holds the old set. Only a flip of
    // pioLinked adds cdPILinked; any difference adds cdPIItemData.
    if (options_.Contains(pioLinked) != value.Contains(pioLinked)) changeFlags_ |= cdPILinked;
    options_ = value;
    changeFlags_ |= cdPIItemData;
  });
}

std::string TFakePlaylistItem::GetFilteredXML(TPlaylistItemDataFilter filter) {
  Ref<IXMLDocument> document = CreateXMLDocument();
  document->SetDocumentElement(SaveAsFilteredXML(document, filter));
  return SaveXMLToUTF8String(document, ofFlat);
}

XMLNode TFakePlaylistItem::SaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                             TPlaylistItemDataFilter filter) {
  // WriteFiltered takes no guard itself, so it is held here for the whole write.
  ReadGuard<TFakePlaylistItem> read(*this);
  XMLNode element = WriteFiltered(document, filter);
  // Only this path adds the class ID; WriteToXML returns the element without it.
  element.SetAttribute("Class", GetObjectClassID());
  return element;
}

Ref<IAudioSource> TFakePlaylistItem::BuildSource(const Ref<IAudioDevice>&, const Ref<IAudioDeviceList>&) {
  // The check and the return use the same local reference, so a SetAudioSource in between cannot
  // turn the answer into null.
  Ref<IAudioSource> source = GetValue(source_);
  if (!source) throw Exception("Item is not playable");
  return source;
}

TTimeValue TFakePlaylistItem::GetCuePosition(TCuePositionType type) {
  ReadGuard<TFakePlaylistItem> read(*this);
  return cuePositions_.at(static_cast<std::size_t>(type));
}

void TFakePlaylistItem::SetCuePosition(TCuePositionType type, TTimeValue value) {
  SetValue(cuePositions_.at(static_cast<std::size_t>(type)), value, cdPIPositionValue);
}

void TFakePlaylistItem::SetVolumeEnvelope(const Ref<IEnvelope>& value) {
  Updating(*this, [&] {
    // Unlike SetOptions, this does not compare first: setting the same envelope again still flags
    // a change.
    envelope_ = value;
    changeFlags_ |= cdPIItemData;
  });
}

void TFakePlaylistItem::AutoSearchPosition(TCuePositionType) {
  // Only counts the request; the cue positions stay as they are.
  ++autoSearches;
}

std::string TFakePlaylistItem::GetFileTagData(const std::string& tag) {
  Ref<IFileTypeHandler> handler = GetFileTypeHandler();
  // Without a handler, or with one lacking this capability, the answer is empty and the handler
  // notes no GetTagData step.
  if (!handler || !handler->GetCapabilities().Contains(fthcGetTagData)) return {};
  return handler->GetTagData(tag);
}

bool TFakePlaylistItem::LoadKMD() {
  // A failed load leaves the item type alone; a successful one sets pitJingle, which a test can
  // look for.
  if (!kmdResult) return false;
  SetItemType(pitJingle);
  return true;
}

TCuePositionTypes TFakePlaylistItem::UpdateTilde() {
  // The failure takes precedence over any tildeResult that was set.
  if (tildeFails) throw Exception("UpdateTilde: fake failure");
  return tildeResult;
}

void TFakePlaylistItem::SetCapabilities(TPlaylistItemCapabilities value) {
  Updating(*this, [&] { capabilities_ = value; });
}

void TFakePlaylistItem::SetFileTypeHandler(Ref<IFileTypeHandler> value) {
  Updating(*this, [&] { handler_ = std::move(value); });
  // Runs after the handler is stored and the update is over; a null value just removes the
  // handler.
  if (handler_) handler_->SetItem(Ref<IFilePlaylistItem>(this));
}

void TFakePlaylistItem::SetLocationType(TFileLocationType value) {
  Updating(*this, [&] { locationType_ = value; });
}

void TFakePlaylistItem::SetAudioSource(Ref<IAudioSource> value) {
  Updating(*this, [&] { source_ = std::move(value); });
}

void TFakePlaylistItem::SetStartActions(Ref<IActionList> start, Ref<IActionList> stop) {
  Updating(*this, [&] {
    startActions_ = std::move(start);
    stopActions_ = std::move(stop);
  });
}

void TFakePlaylistItem::SetCueData(Ref<ICueData> value) {
  Updating(*this, [&] { cueData_ = std::move(value); });
}

void TFakePlaylistItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPersistentListItem::AssignFrom(item);
  auto* other = dynamic_cast<TFakePlaylistItem*>(item.get());
  // An item of another class passes on only what the base assignment takes from it.
  if (!other) return;
  // The contents are assigned instead of the references, so each item keeps its own list objects.
  // The envelope, cue data, audio source, handler, action lists and capabilities are not taken
  // over.
  artists_->Assign(Ref<IStrings>(other->artists_.get()));
  attributes_->Assign(Ref<IStrings>(other->attributes_.get()));
  title_ = other->title_;
  comment_ = other->comment_;
  itemType_ = other->itemType_;
  duration_ = other->duration_;
  endType_ = other->endType_;
  color_ = other->color_;
  colored_ = other->colored_;
  database_ = other->database_;
  databaseID_ = other->databaseID_;
  persistentDatabaseID_ = other->databaseID_;
  externalID_ = other->externalID_;
  startTimes_ = other->startTimes_;
  options_ = other->options_;
  flags_ = other->flags_;
  iconFilename_ = other->iconFilename_;
  fadeDuration_ = other->fadeDuration_;
  amplification_ = other->amplification_;
  cuePositions_ = other->cuePositions_;
  pitch_ = other->pitch_;
  tempo_ = other->tempo_;
  filename_ = other->filename_;
  locationType_ = other->locationType_;
}

void TFakePlaylistItem::ReadFromXML(const XMLNode& xml) {
  // Each Artist element adds a name, so without this a second read would append to the first. The
  // other fields are overwritten only if their element is present: XML without a Title leaves
  // title_ unchanged. Unknown elements are ignored.
  artists_->Clear();
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "Artist") {
      artists_->Add(child.Text());
    } else if (name == "Title") {
      title_ = child.Text();
    } else if (name == "Comment") {
      comment_ = child.Text();
    } else if (name == "Type") {
      itemType_ = ItemTypeFromName(child.Text());
    } else if (name == "Duration") {
      // stoll raises on text that does not start with a number or is out of range; fields read
      // before it then keep their new values.
      duration_ = std::stoll(child.Text());
    } else if (name == "Filename") {
      filename_ = child.Text();
    }
  }
}

XMLNode TFakePlaylistItem::WriteToXML(const Ref<IXMLDocument>& document) {
  // The filter names what to leave out, so an empty one omits nothing by itself.
  return WriteFiltered(document, {});
}

XMLNode TFakePlaylistItem::WriteFiltered(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) {
  XMLNode element = document->CreateElement("PlaylistItem");
  if (!filter.Contains(pidArtist)) {
    for (int i = 0; i < artists_->GetCount(); ++i)
      AddXMLTextElement(element, "Artist", artists_->GetItem(i));
  }
  // An empty title or comment, an unknown type and a duration of 0 are left out even when the
  // filter allows them, whereas Filename is written even if empty.
  if (!filter.Contains(pidTitle) && !title_.empty()) AddXMLTextElement(element, "Title", title_);
  if (!filter.Contains(pidComment) && !comment_.empty()) AddXMLTextElement(element, "Comment", comment_);
  if (!filter.Contains(pidItemType) && itemType_ != pitUnknown) {
    AddXMLTextElement(element, "Type", GetItemTypeName(itemType_));
  }
  if (!filter.Contains(pidDuration) && duration_ > 0) {
    AddXMLTextElement(element, "Duration", std::to_string(duration_));
  }
  if (!filter.Contains(pidFilename)) AddXMLTextElement(element, "Filename", filename_);
  return element;
}

Guid TFakeItemList::ClassGUID() const {
  return Guid::Parse("{6F3A2C10-8E4B-4D7A-9B1C-2E3F4A5B6C7D}");
}

void RegisterFakePlaylistItems(IFactory& factory) {
  // Both classes are registered for the same interface ID, so the interface alone does not tell
  // them apart.
  factory.RegisterClass(IPlaylistItem::IID, TFakePlaylistItem::ClassRef().GetFactoryClass(), 0);
  factory.RegisterClass(IPlaylistItem::IID, TFakeDummyItem::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes::test
