/*
 * Creates playlist items for streams and network files and inserts them into a playlist.
 * InsertItem is the common path: it calls the virtual CreateItem, where the stream or network file
 * branch picks the item type and lets SetUpItem fill in URL and title, and then inserts the
 * result. The concrete actions merely choose whether the new item is also played. Copying and XML
 * handling are layered, each level calling its base before treating its own fields.
 */
#include "playout/actions/URLActions.h"

#include "core/interfaces/IFactory.h"
#include "core/object/Exceptions.h"
#include "core/types/TimeValue.h"
#include "playout/items/URLPlaylistItems.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;

}  // namespace

void TBaseURLAction::SetURL(const std::string& value) {
  SetValue(url_, value, kAllChangeFlags);
}

void TBaseURLAction::SetItemTitle(const std::string& value) {
  SetValue(itemTitle_, value, kAllChangeFlags);
}

void TBaseURLAction::InsertItem(std::int32_t playlist, std::int32_t timeOffset, bool play) {
  const Ref<IPlaybackControl> control = GetPlaybackControl(playlist);
  // Created before the insertion begins, so an exception from CreateItem leaves the playlist
  // without a partial change.
  const Ref<IPlaylistItem> item = CreateItem(timeOffset);
  InsertAtNextIndex(*control, play, [&](std::int32_t index) { control->Insert(index, item); });
}

// The item must implement IURLPlaylistItem. Placeholders are expanded in the URL but not in the
// title, which is passed on as stored.
void TBaseURLAction::SetUpItem(const Ref<IPlaylistItem>& item, std::int32_t timeOffset) {
  const std::string url = ExpandVariables(url_, timeOffset);
  Updating(*item, [&] {
    As<IURLPlaylistItem>(item)->SetURL(url);
    item->SetTitle(itemTitle_);
  });
}

void TBaseURLAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseAction::AssignFrom(item);
  // An item that is no IURLAction contributes just its base fields; URL and title then keep their
  // present values.
  if (Ref<IURLAction> other = Query<IURLAction>(item)) {
    if (other.get() == static_cast<IURLAction*>(this)) return;
    url_ = other->GetURL();
    itemTitle_ = other->GetItemTitle();
  }
}

void TBaseURLAction::ReadFromXML(const XMLNode& xml) {
  TBaseAction::ReadFromXML(xml);
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "URL")
      url_ = child.Text();
    else if (name == "ItemTitle")
      itemTitle_ = child.Text();
  }
}

XMLNode TBaseURLAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseAction::WriteToXML(document);
  AddXMLTextElement(element, "URL", url_);
  // The URL is written even when empty, the title only when there is one.
  if (!itemTitle_.empty()) AddXMLTextElement(element, "ItemTitle", itemTitle_);
  return element;
}

std::string TBaseStreamAction::GetCaption() {
  // One guard spans the test and the use of the title, so another thread cannot empty it between
  // the two.
  ReadGuard<TBaseStreamAction> read(*this);
  return TBaseAction::GetCaption() + " (" + (StoredItemTitle().empty() ? StoredURL() : StoredItemTitle()) +
         ")";
}

void TBaseStreamAction::SetDuration(TTimeValue value) {
  SetValue(duration_, value, kAllChangeFlags);
}

Ref<IPlaylistItem> TBaseStreamAction::CreateItem(std::int32_t timeOffset) {
  Ref<IPlaylistItem> item;
  // Only a positive duration is written to the XML, so anything else is the unlimited stream
  // here too: a stream item of a negative duration would be over before it starts.
  if (duration_ > 0) {
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    if (!factory) throw EMessage("No factory attached to instance.");
    // A limited stream comes from the instance's factory, whereas the unlimited one is made
    // directly and so works without a factory.
    item = factory->CreateStreamPlaylistItem();
    item->SetDuration(duration_);
  } else {
    item = Make<TInfiniteStreamPlaylistItem>(Instance());
  }
  // Both kinds of item end up here, so both need the URL interface that SetUpItem casts to.
  SetUpItem(item, timeOffset);
  return item;
}

void TBaseStreamAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseURLAction::AssignFrom(item);
  if (Ref<IStreamAction> other = Query<IStreamAction>(item)) {
    if (other.get() == static_cast<IStreamAction*>(this)) return;
    duration_ = other->GetDuration();
  }
}

void TBaseStreamAction::ReadFromXML(const XMLNode& xml) {
  TBaseURLAction::ReadFromXML(xml);
  for (const XMLNode& child : xml.ChildNodes())
    if (child.NodeName() == "Duration") duration_ = StrToTimeValue(child.Text());
}

XMLNode TBaseStreamAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseURLAction::WriteToXML(document);
  // Written as a plain count of 100-ns units: ten seconds is "100000000". Zero and negative values
  // are left out, in line with CreateItem, which treats them alike.
  if (duration_ > 0) AddXMLTextElement(element, "Duration", std::to_string(duration_));
  return element;
}

void TPlayStreamAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  InsertItem(playlist, timeOffset, true);
}

void TInsertStreamAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  InsertItem(playlist, timeOffset, false);
}

Ref<IPlaylistItem> TBaseNetworkFileAction::CreateItem(std::int32_t timeOffset) {
  Ref<IPlaylistItem> item = Make<TNetworkFilePlaylistItem>(Instance());
  SetUpItem(item, timeOffset);
  return item;
}

void TPlayNetworkFileAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  InsertItem(playlist, timeOffset, true);
}

void TInsertNetworkFileAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  InsertItem(playlist, timeOffset, false);
}

}  // namespace kes
