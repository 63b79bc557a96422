#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/interfaces/IDBTemplate.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IKestrovaDB.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IStrings.h"
#include "playout/items/SimpleItems.h"

namespace kes {

/// The generator's separation defaults: how many items apart an artist, a title or a track must
/// stand, and the penalty of breaking that rule.
inline constexpr std::int32_t kDefaultArtistSeparation = 2, kDefaultArtistSeparationPenalty = 1;
inline constexpr std::int32_t kDefaultTitleSeparation = 3, kDefaultTitleSeparationPenalty = 1;
inline constexpr std::int32_t kDefaultTrackSeparation = 3, kDefaultTrackSeparationPenalty = 2;

/// Tag of the placeholders the generator puts where a template item found no item; they are
/// removed again before the playlist is handed out.
struct IErrorDummyPlaylistItem : virtual IPlaylistItem {
  KES_IID("{BCD07363-7678-4C03-A4BD-4F01EDA5B2EF}");
};
KES_REGISTER_INTERFACE(IErrorDummyPlaylistItem);

/// A dummy item that stands for a template item without a choice during generation. Any
/// thread, as TDummyPlaylistItem.
class TErrorDummyPlaylistItem : public TDummyPlaylistItem, public virtual IErrorDummyPlaylistItem {
  KES_CLASS(TErrorDummyPlaylistItem, TDummyPlaylistItem)
 public:
  using TDummyPlaylistItem::TDummyPlaylistItem;
};
KES_DEFINE_CLASS(TErrorDummyPlaylistItem)

/// The own database's mini scheduler: builds hour playlists from templates, choosing per template
/// item the item of its folder with the least artist, title and track separation penalty. One
/// run (a series of consecutive hours) uses one generator, so earlier choices count as history.
/// Plain object owned by its caller; one thread at a time. Queries take the database's read
/// lock; items are made through the database.
class TDBPlaylistGenerator {
 public:
  /// Reads the separation settings, the scheduler options and the station's history before
  /// `slot`. "Not connected." when the database is not connected. The random source is seeded
  /// from the clock at every Generate.
  TDBPlaylistGenerator(Ref<IInstanceData> instance, TDateTime slot, Ref<IKestrovaDB> database);
  /// The same with a fixed seed, set once here and never again (tests).
  TDBPlaylistGenerator(Ref<IInstanceData> instance, TDateTime slot, Ref<IKestrovaDB> database,
                       std::uint32_t seed);
  ~TDBPlaylistGenerator();
  TDBPlaylistGenerator(const TDBPlaylistGenerator&) = delete;
  TDBPlaylistGenerator& operator=(const TDBPlaylistGenerator&) = delete;

  /// A new playlist for the hour `slot` from template `templateID` ("Invalid ID: %d" when there is
  /// none) and a new list of warnings (template items left empty when errors are not raised).
  void Generate(std::int32_t templateID, Ref<IStrings>& warnings, Ref<IPlaylist>& playlist, TDateTime slot);

  /// The penalty of the last choice and its track part (tests and diagnostics); -1 before any.
  std::int32_t LastPickPenalty() const { return lastPickPenalty_; }
  std::int32_t LastPickTrackPenalty() const { return lastPickTrackPenalty_; }
  /// One choice of the last Generate, in the order the choices were made.
  struct Pick {
    std::int32_t templateIndex = 0;
    std::int32_t itemID = 0;
    std::int32_t penalty = 0;
  };
  const std::vector<Pick>& LastPicks() const { return picks_; }

 private:
  struct ItemEntry {
    std::int32_t id = 0;
    TPlaylistItemType type = pitUnknown;
    std::string title;
    bool artistsLoaded = false;
    std::vector<std::string> artists;
    bool attributesLoaded = false;
    std::map<std::string, std::string> attributes;
    /// Unset for an item never scheduled before the run.
    std::optional<TDateTime> lastUse;
    Ref<IPlaylistItem> item;
    /// The folders whose lists hold this entry.
    std::vector<std::int32_t> folders;
  };
  struct FolderItem {
    ItemEntry* entry = nullptr;
    std::int32_t penalty = -1;
  };
  struct FolderEntry {
    std::vector<FolderItem> items;
    Ref<IPlaylistItem> opener;
    Ref<IPlaylistItem> closer;
  };
  struct Penalty {
    std::int32_t total = 0;
    std::int32_t track = 0;
  };

  void ReadSettings();
  void ReadHistory();
  FolderEntry& GetFolder(std::int32_t folder);
  void LoadArtists(ItemEntry& entry);
  void LoadAttributes(ItemEntry& entry);
  /// One attribute filter with its value expanded for the slot; `contains` for a leading "~".
  struct Filter {
    std::string name;
    std::string value;
    bool contains = false;
  };
  std::vector<Filter> ExpandFilters(const Ref<IDBTemplateItem>& templateItem, TDateTime time);
  bool PassesFilters(ItemEntry& entry, TPlaylistItemType type, const std::vector<Filter>& filters);
  Penalty ComputePenalty(const ItemEntry& entry, TDateTime time) const;
  /// The chosen item (a clone) for one template item; EMessage when the folder is empty or no
  /// item passes the filters.
  Ref<IPlaylistItem> Choose(const Ref<IDBTemplateItem>& templateItem, TDateTime time, TTimeValue& total);
  void RecordUse(ItemEntry& entry, const Ref<IPlaylistItem>& clone, TDateTime time);
  Ref<IDBTemplate> FindTemplate(std::int32_t id);
  bool Draw();

  Ref<IInstanceData> instance_;
  Ref<IKestrovaDB> database_;
  TDateTime slot_;
  std::uint32_t station_ = 1;
  std::int32_t artistSeparation_ = kDefaultArtistSeparation;
  std::int32_t artistSeparationPenalty_ = kDefaultArtistSeparationPenalty;
  std::int32_t titleSeparation_ = kDefaultTitleSeparation;
  std::int32_t titleSeparationPenalty_ = kDefaultTitleSeparationPenalty;
  std::int32_t trackSeparation_ = kDefaultTrackSeparation;
  std::int32_t trackSeparationPenalty_ = kDefaultTrackSeparationPenalty;
  std::vector<Ref<IDBTemplate>> templates_;
  std::unordered_map<std::int32_t, std::unique_ptr<ItemEntry>> itemCache_;
  std::unordered_map<std::int32_t, std::unique_ptr<FolderEntry>> folderCache_;
  /// Name → last slot as whole Unix seconds; keyed by the exact text.
  std::unordered_map<std::string, std::int64_t> artistLastUse_;
  std::unordered_map<std::string, std::int64_t> titleLastUse_;
  TDBSchedulerOptions schedulerOptions_;
  std::mt19937 random_;
  bool fixedSeed_ = false;
  std::int32_t lastPickPenalty_ = -1;
  std::int32_t lastPickTrackPenalty_ = -1;
  std::int32_t lastPickItem_ = 0;
  std::vector<Pick> picks_;
  struct Statements;
  std::unique_ptr<Statements> statements_;
};

/// Whole Unix seconds of a local time (days since 1899-12-30), rounded to the nearest second.
/// Pure.
std::int64_t DateTimeToUnixSeconds(TDateTime time) noexcept;

}  // namespace kes
