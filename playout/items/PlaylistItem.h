#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "core/interfaces/IEnvelope.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/object/Exceptions.h"
#include "core/persistence/InlineData.h"
#include "core/persistence/PersistentList.h"
#include "core/tools/StringList.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/UserDataStringList.h"

namespace kes {

class TPlaylistItem;

/// What a playlist's start-time pass reads of one item (the effective playback duration, the
/// capabilities, the fixed time, the options, the history and disabled flags, and the anchor of
/// a cueable item). A plain value; any thread.
struct TPlaylistItemTiming {
  TTimeValue playbackDuration = 0;
  /// ptAnchor of a cueable item, 0 for other kinds.
  TTimeValue anchor = 0;
  TDateTime fixedTime = kNoDateTime;
  TPlaylistItemCapabilities capabilities;
  TPlaylistItemOptions options;
  bool history = false;
  bool disabled = false;
};

/// The timing values of `item` through its getters, one read section each.
TPlaylistItemTiming ReadPlaylistItemTiming(IPlaylistItem& item);

/// An item that hands out its timing values in one read section, so that the start-time pass
/// over a long playlist locks each item once instead of once per value. Any thread.
struct IPlaylistItemTiming : virtual IInterface {
  KES_IID("{3C0E5B7A-94D1-4F62-A8B3-6E2D19C4F507}");
  /// The values that ReadPlaylistItemTiming reads, read together under the item's read section.
  virtual TPlaylistItemTiming GetTiming() = 0;
};
KES_REGISTER_INTERFACE(IPlaylistItemTiming);

/// The embedded icon image of a playlist item. It locks with its item's mutex and marks the
/// item with cdPIIcon whenever it announces a change (not while the item is being destroyed).
/// Callable from any thread; the item is not owned and detaches itself before it goes.
class TPlaylistItemIconData : public TInlineData {
  KES_CLASS(TPlaylistItemIconData, TInlineData)
 public:
  TPlaylistItemIconData(Ref<IInstanceData> instance, TPlaylistItem* owner);

  /// Stops the propagation to the item; called by the item under its lock before it goes.
  void Detach() noexcept { owner_.store(nullptr, std::memory_order_release); }

 protected:
  void NotifyChange() override;

 private:
  std::atomic<TPlaylistItem*> owner_;
};
KES_DEFINE_CLASS(TPlaylistItemIconData)

/// Abstract base of every playlist entry: the data that does not depend on the kind (titles,
/// artists, type, duration, colour, database link, attributes, options, start times, envelope,
/// icon) and its "PlaylistItem" element. Playing, cueing and auto cue raise until a kind
/// overrides them. Callable from any thread: getters under the read section, setters inside the
/// item's update; the item owns its lists, envelope and icon data.
class TPlaylistItem : public TPersistentListItem,
                      public virtual IPlaylistItem,
                      public virtual IPlaylistItemTiming {
  KES_CLASS(TPlaylistItem, TPersistentListItem)
 public:
  explicit TPlaylistItem(Ref<IInstanceData> instance);

  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  void Assign(const Ref<IPersistentListItem>& item) override;

  Ref<IStrings> GetArtists() override;
  std::string GetArtistsString() override;
  std::string GetTitle() override { return GetValue(title_); }
  void SetTitle(const std::string& value) override { SetValue(title_, value, cdPIItemData); }
  std::string GetComment() override { return GetValue(comment_); }
  void SetComment(const std::string& value) override { SetValue(comment_, value, cdPIComment); }
  TPlaylistItemType GetItemType() override { return GetValue(itemType_); }
  void SetItemType(TPlaylistItemType value) override { SetValue(itemType_, value, cdPIItemData); }
  TTimeValue GetDuration() override { return GetValue(duration_); }
  void SetDuration(TTimeValue value) override { SetValue(duration_, value, cdPIDuration); }
  TTimeValue GetEffectivePlaybackDuration() override { return GetDuration(); }
  TTimeValue GetEffectivePlaybackEnd() override { return GetDuration(); }
  TTimeValue GetEffectiveDisplayDuration() override { return GetDuration(); }
  TTimeValue GetEffectiveDisplayEnd() override { return GetDuration(); }
  std::string GetEndType() override { return GetValue(endType_); }
  void SetEndType(const std::string& value) override { SetValue(endType_, value, cdPIItemData); }
  TColor GetColor() override { return GetValue(color_); }
  void SetColor(TColor value) override { SetValue(color_, value, cdPIColor); }
  bool GetColored() override { return GetValue(colored_); }
  void SetColored(bool value) override { SetValue(colored_, value, cdPIColor); }
  bool GetDisabled() override { return GetValue(disabled_); }
  void SetDisabled(bool value) override { SetValue(disabled_, value, cdPIItemData); }
  std::string GetDatabase() override { return GetValue(database_); }
  void SetDatabase(const std::string& value) override { SetValue(database_, value, cdPIItemData); }
  std::string GetDatabaseID() override { return GetValue(databaseID_); }
  void SetDatabaseID(const std::string& value) override { SetValue(databaseID_, value, cdPIItemData); }
  std::string GetPersistentDatabaseID() override { return GetValue(persistentDatabaseID_); }
  void SetPersistentDatabaseID(const std::string& value) override {
    SetValue(persistentDatabaseID_, value, cdPIItemData);
  }
  std::string GetExternalID() override { return GetValue(externalID_); }
  void SetExternalID(const std::string& value) override { SetValue(externalID_, value, cdPIItemData); }
  /// ERangeError for a type outside the three.
  TDateTime GetStartTime(TStartTimeType type) override;
  void SetStartTime(TStartTimeType type, TDateTime value) override;
  Ref<IStrings> GetAttributes() override;
  TPlaylistItemCapabilities GetCapabilities() override { return {}; }
  TPlaylistItemOptions GetOptions() override { return GetValue(options_); }
  void SetOptions(TPlaylistItemOptions value) override;
  TPlaylistItemFlags GetFlags() override { return GetValue(flags_); }
  void SetFlags(TPlaylistItemFlags value) override { SetValue(flags_, value, cdPIItemData); }
  std::string GetXMLNodeName() override { return GetObjectClassID(); }
  std::string GetFilteredXML(TPlaylistItemDataFilter filter) override;
  XMLNode SaveAsFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) override;
  bool ErrorCheck() override { return true; }
  bool GetHistoryFlag() override { return GetValue(historyFlag_); }
  void SetHistoryFlag(bool value) override { SetValue(historyFlag_, value, cdPIHistoryFlag); }
  Ref<IEnvelope> GetVolumeEnvelope() override { return volumeEnvelope_; }
  std::string GetIconFilename() override { return GetValue(iconFilename_); }
  void SetIconFilename(const std::string& value) override { SetValue(iconFilename_, value, cdPIIcon); }
  Ref<IInlineData> GetIconData() override { return Ref<IInlineData>(iconData_.get()); }
  std::string GetSummary() override;
  TPlaylistItemTiming GetTiming() override;
  bool IsPlayable() override { return GetCapabilities().Contains(picPlayable); }
  bool IsCueable() override { return GetCapabilities().Contains(picCueable); }

  Ref<IActionList> GetStartActions() override;
  Ref<IActionList> GetStopActions() override;
  TTimeValue GetFadeDuration() override;
  void SetFadeDuration(TTimeValue value) override;
  float GetAmplification() override;
  void SetAmplification(float value) override;
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regionDevices) override;
  TTimeValue GetCuePosition(TCuePositionType type) override;
  void SetCuePosition(TCuePositionType type, TTimeValue value) override;
  Ref<ICueData> GetCueData() override;
  float GetPitch() override;
  void SetPitch(float value) override;
  float GetTempo() override;
  void SetTempo(float value) override;
  void SetVolumeEnvelope(const Ref<IEnvelope>& value) override;
  void AutoSearchPosition(TCuePositionType type) override;

 protected:
  /// Plain items receive no messages.
  void HandleMessage(const Ref<IBaseMessage>&) override {}
  /// Copies the other item's data through its getters, without change flags; subclasses call
  /// this first. Disabled and HistoryFlag stay.
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// Reads the base children; subclasses call this first. A value that cannot be read is logged
  /// as a warning and leaves its field unset; the rest of the element is still read.
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;
  /// The "PlaylistItem" element without the parts in `filter`; subclasses call this first and
  /// append their children. The caller holds the read section.
  virtual XMLNode WriteFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter);

  /// Logs a value of the element that could not be read (lcWarning, instance's logger).
  void WarnUnreadable(const std::string& element, const std::string& text);

 private:
  friend class TPlaylistItemIconData;

  /// The list hooks: the item's update around every outermost list update, cdPIItemData when
  /// the lines differ afterwards.
  void WatchList(TStringListEx& list, TStringList& before);
  void MarkIconChanged();
  void ReadPicture(const XMLNode& node);

  TStringListEx artistsList_;
  TStringList artistsBefore_;
  Ref<TStringsAdapter> artists_;
  std::string title_;
  TPlaylistItemType itemType_ = pitUnknown;
  TTimeValue duration_ = 0;
  TColor color_ = 0;
  bool colored_ = false;
  bool disabled_ = false;
  std::string endType_;
  std::array<TDateTime, 3> startTimes_{kNoDateTime, kNoDateTime, kNoDateTime};
  std::string database_;
  std::string databaseID_;
  std::string persistentDatabaseID_;
  std::string externalID_;
  std::string comment_;
  bool historyFlag_ = false;
  TUserDataStringList attributesList_;
  TStringList attributesBefore_;
  Ref<TStringsAdapter> attributes_;
  TPlaylistItemOptions options_;
  TPlaylistItemFlags flags_;
  Ref<IEnvelope> volumeEnvelope_;
  std::string iconFilename_;
  Ref<TPlaylistItemIconData> iconData_;
};
/// Never made itself: its class ID and description are those of the concrete kind.
struct TPlaylistItem::Class : ClassOf<TPlaylistItem, TPersistentListItem::Class> {
  bool IsAbstract() const noexcept override { return true; }
  Ref<IInterface> Create(const Ref<IInstanceData>&) const override {
    throw EAbstractError("Abstract Error: TPlaylistItem");
  }
};
KES_CLASS_FUNCS(TPlaylistItem)

}  // namespace kes
