/*
 * Turns a URL or a block of memory into an audio source by way of the device the caller passes in,
 * and copies, loads and saves the fields this needs. The BuildSource methods check the device,
 * take a local copy of the URL or data reference through the getter and hand that copy on, so an
 * edit from another thread cannot change it halfway. Only the plain URL item, and the stream item
 * that inherits from it, limit the source to the item's duration. The copy and XML overrides run
 * the base step first and then handle their own fields.
 */
#include "playout/items/URLPlaylistItems.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string_view>

#include "core/devices/AudioSourceFactory.h"
#include "core/model/UpdateObject.h"
#include "core/object/Exceptions.h"
#include "core/tools/TextTools.h"
#include "core/tools/XmlTools.h"
#include "core/types/Numbers.h"
#include "playout/items/FilePlaylistItem.h"

namespace kes {

namespace {

// Called first in each BuildSource here, so a null device raises before a URL is read, data is
// loaded or a connection is made.
void RequireDevice(const Ref<IAudioDevice>& device) {
  if (!device) throw EInvalidPointer(kInvalidPointerText);
}

}  // namespace

std::string TURLPlaylistItem::GetSummary() {
  // The stored URL is not altered: BuildSource still gets the full text from GetURL to connect
  // with.
  return MaskURLUserInfo(GetURL());
}

Ref<IAudioSource> TURLPlaylistItem::BuildSource(const Ref<IAudioDevice>& device,
                                                const Ref<IAudioDeviceList>&) {
  RequireDevice(device);
  // One copy serves both the wrapper and the device call, so both work with the same URL even if
  // SetURL runs in between.
  const std::string url = GetURL();
  Ref<IPlaylistItem> self(static_cast<IPlaylistItem*>(this));
  Ref<IAudioSource> stream =
      BuildSourceWithoutSecrets(url, [&] { return device->BuildURLSource(self, url); });
  // The duration is read after the connection was made, so an edit meanwhile still counts.
  return RequireAudioSourceFactory(Instance())->SlaveSingle(stream, GetDuration(), self);
}

void TURLPlaylistItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TCueablePlaylistItem::AssignFrom(item);
  // The match is by interface, not by class, so a network file item can take its URL from a stream
  // item.
  if (Ref<IURLPlaylistItem> other = Query<IURLPlaylistItem>(item)) url_ = other->GetURL();
}

void TURLPlaylistItem::ReadFromXML(const XMLNode& xml) {
  TCueablePlaylistItem::ReadFromXML(xml);
  // If there are several "URL" children, the last one counts.
  if (XMLNode node = xml.LastChildByName("URL")) url_ = node.Text();
}

XMLNode TURLPlaylistItem::WriteFilteredXML(const Ref<IXMLDocument>& document,
                                           TPlaylistItemDataFilter filter) {
  XMLNode element = TCueablePlaylistItem::WriteFilteredXML(document, filter);
  AddXMLTextElement(element, "URL", url_);
  return element;
}

// The defaults of a new item are set inside one update whose flags are dropped: nobody can
// observe the item yet.

void TStreamPlaylistItem::AfterConstruction() {
  TURLPlaylistItem::AfterConstruction();
  Updating(*this, [this] {
    SetTitle(Tr("Stream"));
    SetItemType(pitStream);
    // Has to follow both setters, since it drops the flags they leave in the update.
    changeFlags_ = 0;
  });
}

TPlaylistItemCapabilities TStreamPlaylistItem::GetCapabilities() {
  TPlaylistItemCapabilities capabilities = TURLPlaylistItem::GetCapabilities();
  // The duration is editable because the inherited BuildSource passes it to the slave source,
  // where it decides how long the stream plays.
  capabilities.Include(picEditDuration);
  return capabilities;
}

void TStreamPlaylistItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TURLPlaylistItem::AssignFrom(item);
  // An item that offers a URL but is no stream still passes on its URL through the base call; the
  // time-out here then stays as it was.
  if (Ref<IStreamPlaylistItem> other = Query<IStreamPlaylistItem>(item)) timeout_ = other->GetTimeout();
}

void TStreamPlaylistItem::ReadFromXML(const XMLNode& xml) {
  TURLPlaylistItem::ReadFromXML(xml);
  // The reset is needed because WriteFilteredXML leaves out a time-out of 0. Without it, an item
  // holding 30 that reads an element saved with 0 would keep 30.
  timeout_ = 0;
  if (XMLNode node = xml.LastChildByName("Timeout")) timeout_ = StrToInt(node.Text());
}

XMLNode TStreamPlaylistItem::WriteFilteredXML(const Ref<IXMLDocument>& document,
                                              TPlaylistItemDataFilter filter) {
  XMLNode element = TURLPlaylistItem::WriteFilteredXML(document, filter);
  // Leaving out 0 loses nothing, as ReadFromXML starts from 0 when the child is absent.
  if (timeout_ > 0) AddXMLTextElement(element, "Timeout", std::to_string(timeout_));
  return element;
}

void TInfiniteStreamPlaylistItem::AfterConstruction() {
  TPlayablePlaylistItem::AfterConstruction();
  Updating(*this, [this] {
    SetTitle(Tr("Stream (infinite)"));
    // The finite stream item has the same type, so the item type alone cannot tell the two apart;
    // the class ID can.
    SetItemType(pitStream);
    changeFlags_ = 0;
  });
}

Ref<IAudioSource> TInfiniteStreamPlaylistItem::BuildSource(const Ref<IAudioDevice>& device,
                                                           const Ref<IAudioDeviceList>&) {
  RequireDevice(device);
  const std::string url = GetURL();
  Ref<IPlaylistItem> self(static_cast<IPlaylistItem*>(this));
  // There is no slave source around this one, so the item's duration does not cut it off.
  return BuildSourceWithoutSecrets(url, [&] { return device->BuildURLSource(self, url); });
}

void TInfiniteStreamPlaylistItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPlayablePlaylistItem::AssignFrom(item);
  // A finite stream item answers this query too, so its URL and time-out can be carried over to an
  // infinite one.
  if (Ref<IStreamPlaylistItem> other = Query<IStreamPlaylistItem>(item)) {
    url_ = other->GetURL();
    timeout_ = other->GetTimeout();
  }
}

void TInfiniteStreamPlaylistItem::ReadFromXML(const XMLNode& xml) {
  TPlayablePlaylistItem::ReadFromXML(xml);
  // Unlike TURLPlaylistItem, which keeps its URL when the child is missing, this item drops both
  // old values first, so nothing from earlier content survives a load.
  url_.clear();
  timeout_ = 0;
  if (XMLNode node = xml.LastChildByName("URL")) url_ = node.Text();
  if (XMLNode node = xml.LastChildByName("Timeout")) timeout_ = StrToInt(node.Text());
}

XMLNode TInfiniteStreamPlaylistItem::WriteFilteredXML(const Ref<IXMLDocument>& document,
                                                      TPlaylistItemDataFilter filter) {
  XMLNode element = TPlayablePlaylistItem::WriteFilteredXML(document, filter);
  AddXMLTextElement(element, "URL", url_);
  if (timeout_ > 0) AddXMLTextElement(element, "Timeout", std::to_string(timeout_));
  return element;
}

TPlaylistItemCapabilities TNetworkFilePlaylistItem::GetCapabilities() {
  TPlaylistItemCapabilities capabilities = TURLPlaylistItem::GetCapabilities();
  // The duration can be edited, but BuildSource below does not apply it: the device's source is
  // returned without a slave source.
  capabilities.Include(picEditDuration);
  return capabilities;
}

Ref<IAudioSource> TNetworkFilePlaylistItem::BuildSource(const Ref<IAudioDevice>& device,
                                                        const Ref<IAudioDeviceList>&) {
  RequireDevice(device);
  const std::string url = GetURL();
  Ref<IPlaylistItem> self(static_cast<IPlaylistItem*>(this));
  return BuildSourceWithoutSecrets(url, [&] { return device->BuildNetworkFileSource(self, url); });
}

void TInlinePlaylistItem::SetData(const Ref<ISharedMemory>& value) {
  Updating(*this, [&] {
    data_ = value;
    // Raised by hand, since assigning the field directly sets no flag.
    changeFlags_ |= cdPIContent;
  });
}

Ref<IAudioSource> TInlinePlaylistItem::BuildSource(const Ref<IAudioDevice>& device,
                                                   const Ref<IAudioDeviceList>&) {
  RequireDevice(device);
  // The local reference keeps one block for the checks and the stream, even if SetData replaces
  // the item's data meanwhile.
  Ref<ISharedMemory> data = GetData();
  if (!data) {
    LoadData();
    // LoadData delivers through SetData and returns nothing, so the reference must be fetched
    // again; the local one is still null.
    data = GetData();
  }
  if (!data) throw Exception(Tr("The item holds no audio data"));
  // A read-only stream over the block in an adapter that owns it; the stream keeps the block
  // alive while the source plays, whatever happens to the item's data meanwhile.
  Ref<IKestrovaStream> stream = data->GetStream();
  if (!stream) throw EInvalidPointer(kInvalidPointerText);
  return device->BuildStreamSource(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)), stream);
}

void TInlinePlaylistItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TCueablePlaylistItem::AssignFrom(item);
  // If the other item has no data yet, a null reference is taken over, and the next BuildSource
  // here calls this item's own LoadData.
  if (Ref<IInlinePlaylistItem> other = Query<IInlinePlaylistItem>(item)) data_ = other->GetData();
}

}  // namespace kes
