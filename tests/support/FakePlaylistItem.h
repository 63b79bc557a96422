#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/object/Exceptions.h"
#include "core/persistence/PersistentList.h"
#include "core/tools/StringsAdapter.h"

namespace kes::test {

/// A file type handler for tests: answers the capabilities it was given, records every call in
/// `calls`, and raises in the operation named by `failIn`. ReadDuration sets `duration` on the
/// bound item, ReadTags answers `tagsHoldItem`. Used from the test's thread only.
class TFakeFileTypeHandler : public TInterfacedObject, public virtual IFileTypeHandler {
 public:
  explicit TFakeFileTypeHandler(TFileTypeHandlerCapabilities capabilities) : capabilities_(capabilities) {}

  void SetItem(const Ref<IFilePlaylistItem>& item) override;
  TFileTypeHandlerCapabilities GetCapabilities() override { return capabilities_; }
  void ReadDuration() override;
  bool ReadTags() override;
  void WriteTags() override;
  void ReadNativeTags() override;
  std::string GetTagData(const std::string& tag) override;

  std::vector<std::string> calls;
  std::string failIn;
  bool tagsHoldItem = false;
  TTimeValue duration = 0;

 private:
  void Step(const std::string& name);

  TFileTypeHandlerCapabilities capabilities_;
  IFilePlaylistItem* item_ = nullptr;  // not owned: the item owns the handler
};

/// A playlist item with plain fields for every IPlaylistItem and IFilePlaylistItem operation, so
/// that tests of lists, factories and expanders have an item without the playout layer. Class ID
/// "File". Getters read under the item's read section, setters run inside its update with the
/// item change flags; the artists and attributes adapters have their own locks. Playing and
/// cueing operations work on plain fields (BuildSource answers `source`). LoadKMD answers
/// `kmdResult` (and marks the item type pitJingle when true), UpdateTilde answers `tildeResult`.
/// Writes and reads "Artist", "Title", "Comment", "Type", "Duration", "Filename" children.
/// Callable from any thread, as TUpdateObject.
class TFakePlaylistItem : public TPersistentListItem, public virtual IFilePlaylistItem {
  KES_CLASS(TFakePlaylistItem, TPersistentListItem)
 public:
  explicit TFakePlaylistItem(Ref<IInstanceData> instance);

  Ref<IStrings> GetArtists() override { return artists_; }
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
  TDateTime GetStartTime(TStartTimeType type) override;
  void SetStartTime(TStartTimeType type, TDateTime value) override;
  Ref<IStrings> GetAttributes() override { return attributes_; }
  TPlaylistItemCapabilities GetCapabilities() override { return GetValue(capabilities_); }
  TPlaylistItemOptions GetOptions() override { return GetValue(options_); }
  void SetOptions(TPlaylistItemOptions value) override;
  TPlaylistItemFlags GetFlags() override { return GetValue(flags_); }
  void SetFlags(TPlaylistItemFlags value) override { SetValue(flags_, value, cdPIItemData); }
  std::string GetXMLNodeName() override { return GetObjectClassID(); }
  std::string GetFilteredXML(TPlaylistItemDataFilter filter) override;
  XMLNode SaveAsFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) override;
  bool ErrorCheck() override { return !GetDisabled(); }
  bool GetHistoryFlag() override { return GetValue(historyFlag_); }
  void SetHistoryFlag(bool value) override { SetValue(historyFlag_, value, cdPIHistoryFlag); }
  Ref<IEnvelope> GetVolumeEnvelope() override { return GetValue(envelope_); }
  std::string GetIconFilename() override { return GetValue(iconFilename_); }
  void SetIconFilename(const std::string& value) override { SetValue(iconFilename_, value, cdPIIcon); }
  Ref<IInlineData> GetIconData() override { return iconData_; }
  std::string GetSummary() override { return GetFilename(); }
  bool IsPlayable() override { return GetCapabilities().Contains(picPlayable); }
  bool IsCueable() override { return GetCapabilities().Contains(picCueable); }
  Ref<IActionList> GetStartActions() override { return GetValue(startActions_); }
  Ref<IActionList> GetStopActions() override { return GetValue(stopActions_); }
  TTimeValue GetFadeDuration() override { return GetValue(fadeDuration_); }
  void SetFadeDuration(TTimeValue value) override { SetValue(fadeDuration_, value, cdPIItemData); }
  float GetAmplification() override { return GetValue(amplification_); }
  void SetAmplification(float value) override { SetValue(amplification_, value, cdPIItemData); }
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regionDevices) override;
  TTimeValue GetCuePosition(TCuePositionType type) override;
  void SetCuePosition(TCuePositionType type, TTimeValue value) override;
  Ref<ICueData> GetCueData() override { return GetValue(cueData_); }
  float GetPitch() override { return GetValue(pitch_); }
  void SetPitch(float value) override { SetValue(pitch_, value, cdPIPitch); }
  float GetTempo() override { return GetValue(tempo_); }
  void SetTempo(float value) override { SetValue(tempo_, value, cdPITempo); }
  void SetVolumeEnvelope(const Ref<IEnvelope>& value) override;
  void AutoSearchPosition(TCuePositionType type) override;

  std::string GetFilename() override { return GetValue(filename_); }
  void SetFilename(const std::string& value) override { SetValue(filename_, value, cdPIItemData); }
  TFileLocationType GetLocationType() override { return GetValue(locationType_); }
  std::string GetEffectiveFilename() override { return GetFilename(); }
  std::string GetFileTagData(const std::string& tag) override;
  bool LoadKMD() override;
  void SaveKMD() override { ++kmdSaves; }
  TCuePositionTypes UpdateTilde() override;
  Ref<IFileTypeHandler> GetFileTypeHandler() override { return GetValue(handler_); }

  /// Test set-up (inside the item's update, without change flags).
  void SetCapabilities(TPlaylistItemCapabilities value);
  void SetFileTypeHandler(Ref<IFileTypeHandler> value);
  void SetLocationType(TFileLocationType value);
  void SetAudioSource(Ref<IAudioSource> value);
  void SetStartActions(Ref<IActionList> start, Ref<IActionList> stop);
  void SetCueData(Ref<ICueData> value);

  std::atomic<bool> kmdResult{false};
  std::atomic<int> kmdSaves{0};
  std::atomic<int> autoSearches{0};
  TCuePositionTypes tildeResult;
  /// When set, UpdateTilde raises (to test that the import keeps what it had).
  std::atomic<bool> tildeFails{false};

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  XMLNode WriteFiltered(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter);

  Ref<TStringsAdapter> artists_;
  Ref<TStringsAdapter> attributes_;
  Ref<IInlineData> iconData_;
  std::string title_;
  std::string comment_;
  TPlaylistItemType itemType_ = pitUnknown;
  TTimeValue duration_ = 0;
  std::string endType_;
  TColor color_ = 0;
  bool colored_ = false;
  bool disabled_ = false;
  std::string database_;
  std::string databaseID_;
  std::string persistentDatabaseID_;
  std::string externalID_;
  std::array<TDateTime, 3> startTimes_{TDateTime(-1.0), TDateTime(-1.0), TDateTime(-1.0)};
  TPlaylistItemCapabilities capabilities_{picPlayable, picCueable, picAutoCue};
  TPlaylistItemOptions options_;
  TPlaylistItemFlags flags_;
  bool historyFlag_ = false;
  Ref<IEnvelope> envelope_;
  std::string iconFilename_;
  Ref<IActionList> startActions_;
  Ref<IActionList> stopActions_;
  TTimeValue fadeDuration_ = 0;
  float amplification_ = 0;
  Ref<IAudioSource> source_;
  std::array<TTimeValue, 12> cuePositions_{};
  Ref<ICueData> cueData_;
  float pitch_ = 0;
  float tempo_ = 0;
  std::string filename_;
  TFileLocationType locationType_ = fltLocal;
  Ref<IFileTypeHandler> handler_;
};
struct TFakePlaylistItem::Class : ClassOf<TFakePlaylistItem, TPersistentListItem::Class> {
  std::string GetClassID() const override { return "File"; }
  std::string GetClassDescription() const override { return "File"; }
};
KES_CLASS_FUNCS(TFakePlaylistItem)

/// The fake item under the class ID "Dummy" (the factory's text-note items). Any thread.
class TFakeDummyItem : public TFakePlaylistItem {
  KES_CLASS(TFakeDummyItem, TFakePlaylistItem)
 public:
  using TFakePlaylistItem::TFakePlaylistItem;
};
struct TFakeDummyItem::Class : ClassOf<TFakeDummyItem, TFakePlaylistItem::Class> {
  std::string GetClassID() const override { return "Dummy"; }
  std::string GetClassDescription() const override { return "Dummy"; }
};
KES_CLASS_FUNCS(TFakeDummyItem)

/// A persistent list of items of the IPlaylistItem category, element "Playlist". Any thread.
class TFakeItemList : public TPersistentList {
  KES_CLASS(TFakeItemList, TPersistentList)
 public:
  explicit TFakeItemList(Ref<IInstanceData> instance)
      : TPersistentList(std::move(instance), IPlaylistItem::IID) {}

 protected:
  std::string ClassXMLNodeName() const override { return "Playlist"; }
  Guid ClassGUID() const override;
};
KES_DEFINE_CLASS(TFakeItemList)

/// Registers TFakePlaylistItem ("File") and TFakeDummyItem ("Dummy") as playlist item classes.
void RegisterFakePlaylistItems(IFactory& factory);

/// A fake item whose source the device builds from its file name (TFakePlaylistItem itself only
/// hands out a preset source). Any thread.
class TFakeDeviceItem : public TFakePlaylistItem {
  KES_CLASS(TFakeDeviceItem, TFakePlaylistItem)
 public:
  using TFakePlaylistItem::TFakePlaylistItem;
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device, const Ref<IAudioDeviceList>&) override {
    return device->BuildFileSource(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)), GetFilename());
  }
};
KES_DEFINE_CLASS(TFakeDeviceItem)

}  // namespace kes::test
