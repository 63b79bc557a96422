#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IFileManager.h"
#include "core/interfaces/IPlaylistItem.h"
#include "playout/items/CueableItem.h"
#include "playout/items/PlayableItem.h"

namespace kes {

/// Base of the cueable items whose audio comes from a URL. Never registered: its class ID is the
/// stream item's, so "Stream" elements always become stream items. Any thread: the URL is read
/// under the read section and set inside the item's update; devices run outside the lock.
class TURLPlaylistItem : public TCueablePlaylistItem, public virtual IURLPlaylistItem {
  KES_CLASS(TURLPlaylistItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;

  std::string GetURL() override { return GetValue(url_); }
  /// A different text announces cdPIItemData, so a desktop holding the item knows it changed.
  void SetURL(const std::string& value) override { SetValue(url_, value, cdPIItemData); }
  /// The URL with the password of its user information masked.
  std::string GetSummary() override;
  /// The device's URL source under a slave source that ends it after the item's current
  /// duration. `regionDevices` is unused.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regionDevices) override;

 protected:
  /// Takes the other URL item's URL.
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// A "URL" child sets the URL; without one the URL stays as it was.
  void ReadFromXML(const XMLNode& xml) override;
  /// Appends "URL", also when empty, whatever `filter` holds.
  XMLNode WriteFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) override;

 private:
  std::string url_;
};
struct TURLPlaylistItem::Class : ClassOf<TURLPlaylistItem, TCueablePlaylistItem::Class> {
  std::string GetClassID() const override { return std::string(kStreamItemClassID); }
  std::string GetClassDescription() const override { return Tr("Stream"); }
};
KES_CLASS_FUNCS(TURLPlaylistItem)

/// A network stream played for the item's (editable) duration ("Stream"). Any thread, as
/// TURLPlaylistItem; the time-out is read by the audio layer's URL source.
class TStreamPlaylistItem : public TURLPlaylistItem, public virtual IStreamPlaylistItem {
  KES_CLASS(TStreamPlaylistItem, TURLPlaylistItem)
 public:
  using TURLPlaylistItem::TURLPlaylistItem;
  /// Title "Stream" (translated) and type pitStream.
  void AfterConstruction() override;

  /// Seconds; 0 waits for ever.
  std::int32_t GetTimeout() override { return GetValue(timeout_); }
  /// A different value announces all change flags.
  void SetTimeout(std::int32_t value) override { SetValue(timeout_, value, AllPlaylistItemChangedDetails); }
  /// Playable, cueable and with an editable duration (the duration is how long it plays).
  TPlaylistItemCapabilities GetCapabilities() override;

 protected:
  /// Also takes the other stream item's time-out.
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// The time-out is reset to 0 and read from a "Timeout" child; a text that is no integer
  /// raises EConvertError and fails the load.
  void ReadFromXML(const XMLNode& xml) override;
  /// "URL", then "Timeout" when above 0.
  XMLNode WriteFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) override;

 private:
  std::int32_t timeout_ = 0;
};
struct TStreamPlaylistItem::Class : ClassOf<TStreamPlaylistItem, TURLPlaylistItem::Class> {};
KES_CLASS_FUNCS(TStreamPlaylistItem)

/// A network stream played until it ends by itself or its connection has been lost for longer
/// than the time-out ("InfiniteStream"); it has no timeline. Any thread: fields under the read
/// section, setters inside the update; the device runs outside the lock.
class TInfiniteStreamPlaylistItem : public TPlayablePlaylistItem, public virtual IStreamPlaylistItem {
  KES_CLASS(TInfiniteStreamPlaylistItem, TPlayablePlaylistItem)
 public:
  using TPlayablePlaylistItem::TPlayablePlaylistItem;
  /// Title "Stream (infinite)" (translated) and type pitStream.
  void AfterConstruction() override;

  std::string GetURL() override { return GetValue(url_); }
  /// A different text announces all change flags.
  void SetURL(const std::string& value) override { SetValue(url_, value, AllPlaylistItemChangedDetails); }
  std::int32_t GetTimeout() override { return GetValue(timeout_); }
  void SetTimeout(std::int32_t value) override { SetValue(timeout_, value, AllPlaylistItemChangedDetails); }
  /// The device's URL source itself. `regionDevices` is unused.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regionDevices) override;

 protected:
  /// Takes URL and time-out of another stream item.
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// URL and time-out are reset (empty, 0) and then read from "URL" and "Timeout"; a time-out
  /// that is no integer raises EConvertError and fails the load.
  void ReadFromXML(const XMLNode& xml) override;
  /// "URL" (also when empty), then "Timeout" when above 0.
  XMLNode WriteFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) override;

 private:
  std::string url_;
  std::int32_t timeout_ = 0;
};
struct TInfiniteStreamPlaylistItem::Class
    : ClassOf<TInfiniteStreamPlaylistItem, TPlayablePlaylistItem::Class> {
  std::string GetClassID() const override { return "InfiniteStream"; }
  std::string GetClassDescription() const override { return Tr("Stream (infinite)"); }
};
KES_CLASS_FUNCS(TInfiniteStreamPlaylistItem)

/// An audio file fetched by URL and played like a local file ("NetworkFile"). Any thread, as
/// TURLPlaylistItem.
class TNetworkFilePlaylistItem : public TURLPlaylistItem, public virtual INetworkFilePlaylistItem {
  KES_CLASS(TNetworkFilePlaylistItem, TURLPlaylistItem)
 public:
  using TURLPlaylistItem::TURLPlaylistItem;

  /// Playable, cueable and with an editable duration.
  TPlaylistItemCapabilities GetCapabilities() override;
  /// The device's network file source itself. `regionDevices` is unused.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regionDevices) override;
};
struct TNetworkFilePlaylistItem::Class : ClassOf<TNetworkFilePlaylistItem, TURLPlaylistItem::Class> {
  std::string GetClassID() const override { return "NetworkFile"; }
  std::string GetClassDescription() const override { return Tr("Network file"); }
};
KES_CLASS_FUNCS(TNetworkFilePlaylistItem)

/// Abstract base of items whose audio another system delivers into memory: the data is shared
/// by reference (clones share the bytes) and is never written to XML. Any thread: the data
/// reference is read under the read section and set inside the update; LoadData and the device
/// run outside the lock.
class TInlinePlaylistItem : public TCueablePlaylistItem, public virtual IInlinePlaylistItem {
  KES_CLASS(TInlinePlaylistItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;

  Ref<ISharedMemory> GetData() override { return GetValue(data_); }
  /// Announces cdPIContent on every call.
  void SetData(const Ref<ISharedMemory>& value) override;
  /// Loads the data first when there is none, then hands the device a read-only stream over it.
  /// Raises when the data is still missing afterwards. `regionDevices` is unused.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regionDevices) override;

 protected:
  /// Fills the data (through SetData); called without the item's lock.
  virtual void LoadData() = 0;
  /// Takes the other inline item's data reference (the same block, not a copy of it).
  void AssignFrom(const Ref<IPersistentListItem>& item) override;

 private:
  Ref<ISharedMemory> data_;
};
KES_DEFINE_CLASS(TInlinePlaylistItem)

}  // namespace kes
