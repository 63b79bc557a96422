#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/model/BaseList.h"
#include "core/persistence/PersistentList.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

struct IPlaylistItemTiming;

/// Metadata change flags a playlist record reports to its list.
inline constexpr std::uint32_t cdMDGeneral = 1;
inline constexpr std::uint32_t cdMDBacktiming = 2;

/// The bit of "PLAYLIST_CHANGE" that says the computed start times changed (1 is the content).
inline constexpr std::uint32_t kPlaylistStartTimesChanged = 8;

/// What a playlist knows about one entry beyond the item itself: the computed start times and
/// the run-time status. Owned by its playlist, moved, inserted and deleted with its item; read
/// and written only under the playlist's lock. `Item()` is the entry's item, held by the list as
/// long as the record lives.
class TPlaylistItemMetadata : public TBaseListItemMetadata {
 public:
  TDateTime GetBacktiming(TBacktimingType type) const noexcept {
    return backtiming_[static_cast<std::size_t>(type)];
  }
  /// A different value reports cdMDBacktiming to the list.
  void SetBacktiming(TBacktimingType type, TDateTime value);
  TPlaylistItemStatusFlags GetStatusFlags() const noexcept { return statusFlags_; }
  /// A different value reports cdMDGeneral to the list.
  void SetStatusFlags(TPlaylistItemStatusFlags value);
  IPlaylistItem* Item() const noexcept { return item_; }

 private:
  friend class TPlaylist;
  std::array<TDateTime, 4> backtiming_{kNoDateTime, kNoDateTime, kNoDateTime, kNoDateTime};
  TPlaylistItemStatusFlags statusFlags_;
  IPlaylistItem* item_ = nullptr;
  /// The item's timing side when it has one (the same object as item_), else null.
  IPlaylistItemTiming* timing_ = nullptr;
  bool isBreak_ = false;
};

/// The ordered list of playlist items the system works on (on-air playlists, container
/// contents, temporary lists, the recycle bin), stored as the "Playlist" element. Every update
/// with changes ends with the start-time pass from BaseTime, then "PLAYLIST_CHANGE" and one
/// "PLAYLIST_ITEMCHANGE" per changed item. Callable from any thread: reads under the list's read
/// lock, changes inside its update; file work (import, export, folder walks) runs outside the
/// lock. Holds its items; the factory it creates items with is not owned.
class TPlaylist : public TPersistentList, public virtual IPlaylist {
  KES_CLASS(TPlaylist, TPersistentList)
 public:
  explicit TPlaylist(Ref<IInstanceData> instance);

  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  Ref<IPlaylistItem> GetItem(std::int32_t index) override;
  std::int32_t GetHistoryCount() override;
  TTimeValue GetDuration() override;
  TTimeValue GetActiveDuration() override;
  std::int32_t InsertFile(std::int32_t index, const std::string& fileName) override;
  std::int32_t InsertDirectory(std::int32_t index, const std::string& directory) override;
  std::int32_t InsertFiles(std::int32_t index, const Ref<IStrings>& files) override;
  std::int32_t InsertFilesEx(std::int32_t index, const Ref<IStrings>& files,
                             const Ref<IProgressIndicator>& progressIndicator) override;
  bool ErrorCheck() override;
  void SkipToTime(TDateTime time) override;
  Ref<IPlaylistItem> GetNext(const Ref<IPlaylistItem>& item) override;
  TDateTime GetBacktiming(std::int32_t index, TBacktimingType type) override;
  TPlaylistItemStatusFlags GetStatusFlags(std::int32_t index) override;
  TDateTime GetBaseTime() override;
  void SetBaseTime(TDateTime value) override;
  std::string GetTitle() override;
  void SetTitle(const std::string& value) override;
  void LoadFromFileEx(const std::string& fileName, const Ref<IDatabase>& referenceDatabase,
                      const Ref<IProgressIndicator>& progressIndicator) override;
  /// LoadFromFileEx without database and progress.
  void LoadFromFile(const std::filesystem::path& fileName) override;
  /// Exports a deep copy through the exporter registered for the extension.
  void SaveToFile(const std::filesystem::path& fileName) override;

  /// The number of items anywhere in the list whose HistoryFlag is set.
  std::int32_t GetHistoryItemCount();
  /// The time still to run of the items that got a start time in the last pass.
  TTimeValue GetRemainingDuration();
  /// The resolved time of the next fixed-time item; -1.0 when there is none.
  TDateTime GetNextFixedTime();
  Ref<IPlaylistItem> GetNextFixedItem();
  /// Days after its fixed time during which an item still counts as due today.
  double GetFixedTimeGracePeriod();
  void SetFixedTimeGracePeriod(double days);

  /// The start-time pass from `start` over every item: estimates, time since the last break,
  /// effective fixed times, the durations and the next fixed item. Runs inside the list's update
  /// (it opens one when the caller has none).
  void CalculateStartTimes(TDateTime start);
  /// The date and time at which `timeOfDay` falls, seen from `now`, with the grace period.
  TDateTime ResolveFixedTime(TDateTime timeOfDay, TDateTime now);

  /// Whether item `index` sounds in a deck, its position now, the position it started from and
  /// when it started. The playback control reports its decks; a plain playlist plays nothing and
  /// leaves the other outputs alone. Called under the list's lock.
  virtual void GetItemPlayingInfo(std::int32_t index, bool& playing, TTimeValue& position,
                                  TTimeValue& startPos, TDateTime& startTime);

  /// The record of item `index`; call under the list's lock. EListError out of range.
  TPlaylistItemMetadata& PlaylistMetadata(std::int32_t index);

 protected:
  void IncUpdateState() override;
  std::unique_ptr<TBaseListItemMetadata> CreateMetadata() override;
  /// Only playlist items enter a playlist (EIntfCastError otherwise).
  void BeforeInsertItem(const Ref<IInterface>& item, std::int32_t index) override;
  void AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) override;
  /// The other playlist's items by reference, then its BaseTime and Title.
  void AssignItems(const Ref<IBaseList>& value) override;
  void MetadataChanged(TBaseListItemMetadata& metadata, std::uint32_t flags) override;
  std::string ClassXMLNodeName() const override { return "Playlist"; }
  Guid ClassGUID() const override { return IPlaylist::IID; }
  /// "PlaylistItem" elements name their class in "Class", older elements by their own name;
  /// the older file class IDs read as "File".
  std::string GetItemClassName(const XMLNode& element) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document, const std::string& nodeName) override;
  /// Clones of the other playlist's items, then its BaseTime and Title.
  void CopyItems(const Ref<IPersistentList>& source) override;
  /// BaseTime and Title, as CopyItems takes them.
  void CopyProperties(const Ref<IPersistentList>& source) override { TakeTitleAndBaseTime(source.get()); }

 private:
  /// Canonical folders already walked by one insertion, so that a link loop is entered once.
  using VisitedFolders = std::set<std::filesystem::path>;

  IFactory& RequireFactory();
  /// Runs `collect` on a new silent list (without this list's lock), then inserts what it
  /// gathered at `index` in one update, also when `collect` raised (the error then continues).
  std::int32_t InsertStaged(std::int32_t index, const std::function<void(TPlaylist&)>& collect);
  /// Appends the entries of `directory`, sorted without regard to case, folders walked in place.
  void CollectDirectory(const std::string& directory, VisitedFolders& visited);
  /// Appends each file (or playlist file's items) and each folder's contents, in order.
  void CollectFiles(const Ref<IStrings>& files, const Ref<IProgressIndicator>& progress,
                    VisitedFolders& visited);
  /// BaseTime and Title of `other` when it is a playlist (inside this list's update).
  void TakeTitleAndBaseTime(IInterface* other);

  std::string title_;
  TDateTime baseTime_{0.0};
  TTimeValue duration_ = 0;
  TTimeValue activeDuration_ = 0;
  TTimeValue remainingDuration_ = 0;
  TDateTime nextFixedTime_ = kNoDateTime;
  Ref<IPlaylistItem> nextFixedItem_;
  double fixedTimeGracePeriod_ = 0.0;
};
KES_DEFINE_CLASS(TPlaylist)

/// A playlist that never announces a change (neither "PLAYLIST_CHANGE" nor
/// "PLAYLIST_ITEMCHANGE"): a mere container of items, such as the temporary lists. Its start
/// times and durations are still computed. Any thread, as TPlaylist.
class TSilentPlaylist : public TPlaylist {
  KES_CLASS(TSilentPlaylist, TPlaylist)
 public:
  using TPlaylist::TPlaylist;

 protected:
  /// Marks the list changed (so the pass runs) without keeping a relay message.
  void ItemChanged(std::int32_t flags, TObjectID itemID) override;
  void NotifyChange() override;
};
KES_DEFINE_CLASS(TSilentPlaylist)

/// The instance's recycle bin: removed items are inserted at the top, and every update trims the
/// list to Capacity (`Options`/`RecycleBinSize` of the main category, read once; 0 or less keeps
/// everything), so the oldest fall off the end. Any thread, as TPlaylist.
class TRecycleBinPlaylist : public TPlaylist {
  KES_CLASS(TRecycleBinPlaylist, TPlaylist)
 public:
  explicit TRecycleBinPlaylist(Ref<IInstanceData> instance);

  std::int32_t GetCapacity() const noexcept { return capacity_; }

 protected:
  void IncUpdateState() override;

 private:
  std::int32_t capacity_ = 100;
};
KES_DEFINE_CLASS(TRecycleBinPlaylist)

}  // namespace kes
