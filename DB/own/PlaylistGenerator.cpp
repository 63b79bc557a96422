/*
 * Builds one hour of a station's playlist from a template by picking library items that have
 * rested longest. Construction reads the separation settings and the last uses before the hour;
 * Generate then has Choose pick an item for each template position it fills. Choose loads folders
 * and items on first need, scores them by how recently track, title and artists were used, and
 * records its pick, so later picks already count it. The picks wait in four lists, mandatory or
 * optional and fixed or free, and are merged in template order at the end. Caches and recorded
 * uses last as long as the object, so a second Generate builds on the first.
 */
#include "DB/own/PlaylistGenerator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "DB/base/SqlVariant.h"
#include "DB/own/DBTemplate.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/object/Mutex.h"
#include "core/tools/Placeholders.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/KestrovaEnums.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

// Attribute in which Choose notes the source folder on its clone. Generate reads it to find the
// folder's jingles and deletes it before the item enters the result.
constexpr const char* kFromFolder = "$$$FROMFOLDER$$$";
const std::string kEmpty;
// TDateTime value of 1970-01-01, counted in days.
constexpr double kUnixEpochDays = 25569.0;
constexpr TTimeValue kOneHour = 3600 * kTimeValuePerSecond;

/// A decimal integer, or `fallback` when `text` is empty or not wholly a number.
std::int32_t IntOrDefault(const std::string& text, std::int32_t fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // strtoll stops at the first character that is no digit, so "12x" gives the fallback. A number
  // too large even for long long is clamped to its limit and then fails the range test.
  if (*end != '\0' || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return fallback;
  return static_cast<std::int32_t>(value);
}

/// Whole hours between two whole Unix seconds, rounded to the nearest, halves to the even one
/// (in seconds, so that half an hour is exactly one half).
std::int64_t HoursBetween(std::int64_t to, std::int64_t from) {
  // Under the default rounding mode 5400 s (1.5 h) gives 2, and 9000 s (2.5 h) gives 2 as well.
  // The result is negative when `from` is the later time.
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(to - from) / 3600.0));
}

// The penalty grows by perHour for each hour short of the separation: with separation 3 and
// perHour 2, a use 1 hour ago costs 4, one 3 hours ago costs 0. The product is formed in 64 bits
// and capped at a quarter of the 32-bit range, so up to four capped penalties can be added without
// overflow.
std::int32_t SeparationPenalty(std::int64_t hours, std::int32_t separation, std::int32_t perHour) {
  if (hours > separation) return 0;
  const std::int64_t value = (separation - hours) * perHour;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min() / 4, std::numeric_limits<std::int32_t>::max() / 4));
}

/// Last use of a folder row: the marker of "never" (COALESCE's 1900-01-01) and NULL give none.
std::optional<TDateTime> LastUseOf(const sql::ResultSet& rows, int column) {
  if (rows.IsNull(column)) return std::nullopt;
  const sql::Timestamp stamp = rows.GetTimestamp(column);
  if (stamp <= sql::Timestamp{1900, 1, 1, 0, 0, 0, 0}) return std::nullopt;
  return FromSqlTimestamp(stamp);
}

// Parameters count from 1 in the order of the question marks in the SQL text, so a value that the
// text uses twice must be listed twice.
void Bind(sql::PreparedStatement& statement, std::initializer_list<sql::Value> values) {
  int index = 1;
  for (const sql::Value& value : values)
    statement.SetValue(index++, value);
}

}  // namespace

// Rounds instead of truncating, because most seconds have no exact day fraction and could
// otherwise come out one too low. 25569.5, noon of the first Unix day, gives 43200.
std::int64_t DateTimeToUnixSeconds(TDateTime time) noexcept {
  return static_cast<std::int64_t>(std::llround((time.Value - kUnixEpochDays) * 86400.0));
}

// Members are destroyed in reverse order, so the prepared statements go before this hold on their
// connection is released. Keep the connection first.
struct TDBPlaylistGenerator::Statements {
  std::shared_ptr<sql::Connection> connection;
  std::unique_ptr<sql::PreparedStatement> artists;
  std::unique_ptr<sql::PreparedStatement> attributes;
};

// ReadHistory also sets the station and the prepared statements that GetFolder, LoadArtists and
// LoadAttributes rely on, so it must have run before any pick. The bodies use the members, as the
// parameters have been moved from.
TDBPlaylistGenerator::TDBPlaylistGenerator(Ref<IInstanceData> instance, TDateTime slot,
                                           Ref<IKestrovaDB> database)
    : instance_(std::move(instance)), database_(std::move(database)), slot_(slot) {
  ReadSettings();
  ReadHistory();
}

// With a given seed Generate does not reseed, so the coin tosses and shuffles repeat. Items with
// equal last use still arrive in the order of the SQL's RANDOM().
TDBPlaylistGenerator::TDBPlaylistGenerator(Ref<IInstanceData> instance, TDateTime slot,
                                           Ref<IKestrovaDB> database, std::uint32_t seed)
    : TDBPlaylistGenerator(std::move(instance), slot, std::move(database)) {
  random_.seed(seed);
  fixedSeed_ = true;
}

// Defined here because the deletion of Statements needs the complete type.
TDBPlaylistGenerator::~TDBPlaylistGenerator() = default;

void TDBPlaylistGenerator::ReadSettings() {
  struct Setting {
    const char* name;
    std::int32_t* value;
    std::int32_t fallback;
  };
  // With the fallbacks, an item whose track, title and single artist were all last used 1 hour ago
  // costs (3-1)*2 + (3-1)*1 + (2-1)*1 = 7.
  const Setting settings[] = {
      {"ArtistSeparation", &artistSeparation_, 2}, {"ArtistSeparationPenalty", &artistSeparationPenalty_, 1},
      {"TitleSeparation", &titleSeparation_, 3},   {"TitleSeparationPenalty", &titleSeparationPenalty_, 1},
      {"TrackSeparation", &trackSeparation_, 3},   {"TrackSeparationPenalty", &trackSeparationPenalty_, 2}};
  for (const Setting& s : settings)
    *s.value = IntOrDefault(database_->GetConfigValue(s.name, ""), s.fallback);
  schedulerOptions_ = ReadDBSchedulerOptions(
      *database_, {TDBSchedulerOption::dbsoErrorWhenMissing, TDBSchedulerOption::dbsoNoErrorsIfOptional});
}

// Only this station's plays before the slot count. The WHERE on p.slot drops names without such a
// play, so they are absent from the maps and ComputePenalty charges nothing for them.
void TDBPlaylistGenerator::ReadHistory() {
  ReadGuard<IKestrovaDB> read(*database_);
  statements_ = std::make_unique<Statements>();
  statements_->connection = database_->GetConnection();
  station_ = database_->GetStation();
  sql::Connection& connection = *statements_->connection;
  statements_->artists = connection.PrepareStatement("SELECT artist FROM item_artists WHERE item=?");
  statements_->attributes =
      connection.PrepareStatement("SELECT name, value FROM item_attributes WHERE item=?");
  const std::int64_t station = station_;
  const sql::Timestamp slot = ToSqlTimestamp(slot_);
  auto fill = [&](const char* text, std::unordered_map<std::string, std::int64_t>& target) {
    auto statement = connection.PrepareStatement(text);
    Bind(*statement, {station, slot});
    sql::ResultSet rows = statement->ExecuteQueryPrepared();
    while (rows.Next()) {
      if (rows.IsNull(1) || rows.IsNull(2)) continue;
      target[rows.GetString(1)] = DateTimeToUnixSeconds(FromSqlTimestamp(rows.GetTimestamp(2)));
    }
  };
  fill(
      "SELECT DISTINCT ia.artist, MAX(p.slot) FROM item_artists ia LEFT JOIN playlist p ON p.station=? AND "
      "p.item=ia.item WHERE p.slot<? GROUP BY ia.artist",
      artistLastUse_);
  // Grouped by title, not by item: two recordings with the same title share one last use and hold
  // each other back.
  fill(
      "SELECT DISTINCT i.title, MAX(p.slot) FROM items i LEFT JOIN playlist p ON p.station=? AND "
      "p.item=i.idx "
      "WHERE p.slot<? GROUP BY i.title",
      titleLastUse_);
}

// Reads a folder once and serves it from the cache afterwards, items ordered from the longest
// unused to the latest used. Choose depends on that order to end its walk early, and RecordUse
// keeps it up.
TDBPlaylistGenerator::FolderEntry& TDBPlaylistGenerator::GetFolder(std::int32_t folder) {
  if (auto found = folderCache_.find(folder); found != folderCache_.end()) return *found->second;
  auto entry = std::make_unique<FolderEntry>();
  {
    ReadGuard<IKestrovaDB> read(*database_);
    sql::Connection& connection = *statements_->connection;
    const std::int64_t station = station_;
    const sql::Timestamp slot = ToSqlTimestamp(slot_);
    std::unique_ptr<sql::PreparedStatement> statement;
    if (folder != 0) {
      // The slot limit stands in the join condition, not in WHERE, so items without an earlier
      // play stay in the list; their 1900 marker sorts them first. RANDOM() mixes items of equal
      // last use.
      statement = connection.PrepareStatement(
          "SELECT if.item, COALESCE(MAX(p.slot), '1900-01-01') AS lastuse, i.type, i.title FROM item_folders "
          "if "
          "LEFT JOIN playlist p ON p.station=? AND p.item=if.item AND p.slot<? JOIN items i ON i.idx=if.item "
          "WHERE if.folder=? AND if.station=? GROUP BY if.item, i.type, i.title ORDER BY lastuse, RANDOM()");
      Bind(*statement, {station, slot, folder, station});
    } else {
      // Folder 0 means the items that are in no folder of this station: the outer join leaves
      // if.folder NULL for exactly those.
      statement = connection.PrepareStatement(
          "SELECT i.idx, COALESCE(MAX(p.slot), '1900-01-01') AS lastuse, i.type, i.title FROM items i "
          "LEFT JOIN item_folders if ON if.station=? AND if.item=i.idx LEFT JOIN playlist p ON p.station=? "
          "AND "
          "p.item=i.idx AND p.slot<? WHERE if.folder IS NULL GROUP BY i.idx, i.type, i.title "
          "ORDER BY lastuse, RANDOM()");
      Bind(*statement, {station, station, slot});
    }
    sql::ResultSet rows = statement->ExecuteQueryPrepared();
    entry->items.reserve(rows.GetRowCount());
    bool sawCachedEntry = false;
    while (rows.Next()) {
      const std::int32_t id = rows.GetInt(1);
      // An item in several folders has one shared ItemEntry, so a use recorded through one folder
      // also counts when another folder is searched.
      auto& cached = itemCache_[id];
      if (!cached) {
        cached = std::make_unique<ItemEntry>();
        cached->id = id;
        cached->type = rows.IsNull(3) ? pitUnknown : ItemTypeFromName(rows.GetString(3));
        cached->title = rows.IsNull(4) ? std::string() : rows.GetString(4);
        cached->lastUse = LastUseOf(rows, 2);
      } else {
        sawCachedEntry = true;
      }
      cached->folders.push_back(folder);
      // The list only points to the entry, which itemCache_ owns. A penalty of -1 means not yet
      // scored in this run.
      entry->items.push_back({cached.get(), -1});
    }
    // Entries met before keep the last use this run gave them; the list must stay ordered by
    // last use for the walk to stop early, so it is sorted again (stably: ties keep SQL's order).
    if (sawCachedEntry)
      std::stable_sort(entry->items.begin(), entry->items.end(),
                       [](const FolderItem& a, const FolderItem& b) {
                         // Items never used compare as older than any date and stay at the front,
                         // as in the SQL order.
                         const double x = a.entry->lastUse ? a.entry->lastUse->Value : -1e300;
                         const double y = b.entry->lastUse ? b.entry->lastUse->Value : -1e300;
                         return x < y;
                       });
    if (folder > 0) {
      auto config =
          connection.PrepareStatement("SELECT name, value FROM folder_config WHERE station=? AND folder=?");
      Bind(*config, {station, folder});
      sql::ResultSet lines = config->ExecuteQueryPrepared();
      while (lines.Next()) {
        const std::string name = lines.GetString(1);
        if (name != "Opener" && name != "Closer") continue;
        const std::string value = lines.IsNull(2) ? std::string() : lines.GetString(2);
        // A null item and an exception from the creation both end in the catch below, so the
        // message names the folder and which of the two jingles failed.
        try {
          Ref<IPlaylistItem> item = database_->CreatePlaylistItem(value);
          if (!item) throw Exception(TrFormat("Invalid item ID: %s", {value}));
          (name == "Opener" ? entry->opener : entry->closer) = item;
        } catch (const std::exception& e) {
          throw Exception(TrFormat(name == "Opener" ? "Error loading opener jingle for folder %s: %s"
                                                    : "Error loading closer jingle for folder %s: %s",
                                   {std::to_string(folder), e.what()}));
        }
      }
    }
  }
  // The move hands over the pointer only; the entry itself stays where it is, so this reference
  // remains valid while the cache grows.
  FolderEntry& result = *entry;
  folderCache_.emplace(folder, std::move(entry));
  return result;
}

// Called only for items that pass the filters, which saves a query for the rest. The flag, not the
// vector, marks the work as done, so an item without artists is not queried again.
void TDBPlaylistGenerator::LoadArtists(ItemEntry& entry) {
  if (entry.artistsLoaded) return;
  ReadGuard<IKestrovaDB> read(*database_);
  statements_->artists->SetInt(1, entry.id);
  sql::ResultSet rows = statements_->artists->ExecuteQueryPrepared();
  while (rows.Next())
    if (!rows.IsNull(1)) entry.artists.push_back(rows.GetString(1));
  entry.artistsLoaded = true;
}

void TDBPlaylistGenerator::LoadAttributes(ItemEntry& entry) {
  if (entry.attributesLoaded) return;
  ReadGuard<IKestrovaDB> read(*database_);
  statements_->attributes->SetInt(1, entry.id);
  sql::ResultSet rows = statements_->attributes->ExecuteQueryPrepared();
  // emplace keeps the first value when a name occurs twice. NULL is stored as empty text, which
  // PassesFilters treats like a missing attribute.
  while (rows.Next())
    entry.attributes.emplace(rows.GetString(1), rows.IsNull(2) ? std::string() : rows.GetString(2));
  entry.attributesLoaded = true;
}

// Turns each "name=pattern" line into a filter: "Genre=~Rock" asks for a Genre that contains Rock,
// "Genre=Rock" for exactly Rock. A line without "=" asks for an empty value. The tilde is looked
// for after the placeholders are expanded, so it may also come from one.
std::vector<TDBPlaylistGenerator::Filter> TDBPlaylistGenerator::ExpandFilters(
    const Ref<IDBTemplateItem>& templateItem, TDateTime time) {
  std::vector<Filter> result;
  Ref<IStrings> filters = templateItem->GetAttributes();
  const int count = filters->GetCount();
  for (int i = 0; i < count; ++i) {
    const std::string line = filters->GetItem(i);
    const std::size_t split = line.find('=');
    Filter filter;
    filter.name = line.substr(0, split);
    const std::string pattern = split == std::string::npos ? std::string() : line.substr(split + 1);
    filter.value = ExpandPlaceholders(pattern, instance_, nullptr, 0, time, "");
    filter.contains = !filter.value.empty() && filter.value[0] == '~';
    if (filter.contains) filter.value.erase(0, 1);
    result.push_back(std::move(filter));
  }
  return result;
}

// All filters must hold. The type is tested first because it needs no query, and pitUnknown in the
// template accepts every type. A missing attribute compares as empty, so "Genre=" matches items
// without a Genre.
bool TDBPlaylistGenerator::PassesFilters(ItemEntry& entry, TPlaylistItemType type,
                                         const std::vector<Filter>& filters) {
  if (type != pitUnknown && type != entry.type) return false;
  if (filters.empty()) return true;
  LoadAttributes(entry);
  for (const Filter& filter : filters) {
    const auto found = entry.attributes.find(filter.name);
    const std::string& value = found == entry.attributes.end() ? kEmpty : found->second;
    if (filter.contains) {
      // "~" alone matches nothing: the empty rest is found in no value.
      if (filter.value.empty() || value.find(filter.value) == std::string::npos) return false;
    } else if (value != filter.value) {
      return false;
    }
  }
  return true;
}

// LoadArtists must have run for the entry, or its artists add nothing. The track part is also
// returned by itself, because it alone follows the order of the folder list and can end the walk
// in Choose.
TDBPlaylistGenerator::Penalty TDBPlaylistGenerator::ComputePenalty(const ItemEntry& entry,
                                                                   TDateTime time) const {
  Penalty result;
  const std::int64_t now = DateTimeToUnixSeconds(time);
  if (entry.lastUse) {
    result.track = SeparationPenalty(HoursBetween(now, DateTimeToUnixSeconds(*entry.lastUse)),
                                     trackSeparation_, trackSeparationPenalty_);
    result.total += result.track;
  }
  auto byName = [&](const std::unordered_map<std::string, std::int64_t>& map, const std::string& name,
                    std::int32_t separation, std::int32_t perHour) {
    const auto found = map.find(name);
    if (found == map.end()) return 0;
    return SeparationPenalty(HoursBetween(now, found->second), separation, perHour);
  };
  for (const std::string& artist : entry.artists)
    result.total += byName(artistLastUse_, artist, artistSeparation_, artistSeparationPenalty_);
  result.total += byName(titleLastUse_, entry.title, titleSeparation_, titleSeparationPenalty_);
  return result;
}

bool TDBPlaylistGenerator::Draw() {
  return std::uniform_int_distribution<int>(0, 1)(random_) == 1;
}

// Picks among the items with the lowest penalty, records the use and adds the playing time to
// `total`. An empty folder or no match throws EMessage, which Generate turns into a warning, an
// error or silence.
Ref<IPlaylistItem> TDBPlaylistGenerator::Choose(const Ref<IDBTemplateItem>& templateItem, TDateTime time,
                                                TTimeValue& total) {
  const std::int32_t folderID = templateItem->GetFolder();
  FolderEntry& folder = GetFolder(folderID);
  if (folder.items.empty()) throw EMessage(Tr("The referenced folder is empty."));
  std::int32_t best = std::numeric_limits<std::int32_t>::max();
  std::vector<std::pair<FolderItem*, Penalty>> candidates;
  // A quarter of the folder, at most 32. With 100 items it is 25, and the walk ends at the 27th
  // candidate without penalty, as enough choice is then at hand.
  const std::size_t limit = std::min<std::size_t>(folder.items.size() / 4, 32);
  const TPlaylistItemType type = templateItem->GetItemType();
  const std::vector<Filter> filters = ExpandFilters(templateItem, time);
  for (FolderItem& data : folder.items) {
    ItemEntry& entry = *data.entry;
    if (!PassesFilters(entry, type, filters)) continue;
    LoadArtists(entry);
    const Penalty penalty = ComputePenalty(entry, time);
    data.penalty = penalty.total;
    // Last use only gets later along the list, so with settings that are not negative the track
    // penalty cannot fall again. Once it alone exceeds the best total, no later item can win.
    if (penalty.track > best) break;
    // A lower total discards the candidates so far; those kept are always tied at `best`.
    if (penalty.total < best) {
      best = penalty.total;
      candidates.clear();
    }
    if (penalty.total == best) candidates.emplace_back(&data, penalty);
    if (best == 0 && candidates.size() > limit + 1) break;
  }
  if (candidates.empty()) throw EMessage(Tr("Did not find any item that matches all filters."));
  // Tosses a coin per candidate from the longest unused on, so the first is taken with chance 1/2,
  // the second with 1/4. 40 candidates give k = 10; if all 11 tosses fail, index 10 is taken.
  // Fewer than four candidates give k = 0 and always the first.
  const std::size_t k = std::min<std::size_t>(candidates.size() / 4, 32);
  std::size_t pick = k;
  for (std::size_t i = 0; i <= k; ++i)
    if (Draw()) {
      pick = i;
      break;
    }
  // Fetched before RecordUse, which rotates the folder list in place: afterwards the candidates'
  // pointers may show other items.
  ItemEntry& entry = *candidates[pick].first->entry;
  lastPickPenalty_ = candidates[pick].second.total;
  lastPickTrackPenalty_ = candidates[pick].second.track;
  lastPickItem_ = entry.id;
  // The item is created once per entry and only clones are handed out, so the folder mark set
  // below never reaches the cached one.
  if (!entry.item) entry.item = database_->CreatePlaylistItem(std::to_string(entry.id));
  if (!entry.item) throw Exception(TrFormat("Invalid item ID: %s", {std::to_string(entry.id)}));
  Ref<IPlaylistItem> clone = Query<IPlaylistItem>(entry.item->Clone());
  RecordUse(entry, clone, time);
  // The jingles count too, because Generate puts them around the item.
  total += clone->GetEffectivePlaybackDuration();
  if (folder.opener) total += folder.opener->GetEffectivePlaybackDuration();
  if (folder.closer) total += folder.closer->GetEffectivePlaybackDuration();
  clone->GetAttributes()->SetValue(kFromFolder, std::to_string(folderID));
  return clone;
}

// Makes the pick count at once for the rest of the run. With the fallback settings, the same track
// costs 3*2 = 6 for its track part if considered again for the same time.
void TDBPlaylistGenerator::RecordUse(ItemEntry& entry, const Ref<IPlaylistItem>& clone, TDateTime time) {
  const std::int64_t now = DateTimeToUnixSeconds(time);
  Ref<IStrings> artists = clone->GetArtists();
  for (int i = 0; i < artists->GetCount(); ++i)
    artistLastUse_[artists->GetItem(i)] = now;
  titleLastUse_[clone->GetTitle()] = now;
  entry.lastUse = time;
  // Every list that holds the entry keeps its order by last use: the entry goes to the end of
  // each, not only of the folder it was chosen from.
  for (std::int32_t folderID : entry.folders) {
    auto found = folderCache_.find(folderID);
    // A folder whose loading threw after its items were read is listed in the entry but has no
    // cached list.
    if (found == folderCache_.end()) continue;
    std::vector<FolderItem>& items = found->second->items;
    auto at =
        std::find_if(items.begin(), items.end(), [&](const FolderItem& f) { return f.entry == &entry; });
    // Moves this one item to the end and keeps the others in order: A B C D with B used becomes A
    // C D B.
    if (at != items.end()) std::rotate(at, at + 1, items.end());
  }
}

// Loaded templates are kept, so further hours from the same template need no new load.
Ref<IDBTemplate> TDBPlaylistGenerator::FindTemplate(std::int32_t id) {
  for (const Ref<IDBTemplate>& t : templates_)
    if (t->GetID() == id) return t;
  Ref<IDBTemplate> loaded = database_->LoadTemplate(id);
  templates_.push_back(loaded);
  return loaded;
}

// `warnings` is replaced at the start, `playlist` only at the very end, so an exception leaves the
// caller's playlist as it was.
void TDBPlaylistGenerator::Generate(std::int32_t templateID, Ref<IStrings>& warnings,
                                    Ref<IPlaylist>& playlist, TDateTime slot) {
  if (!fixedSeed_)
    random_.seed(static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  warnings = Ref<IStrings>(TStringsAdapter::Create().get());
  // Clears the scores of an earlier run. The order of the lists and the recorded uses stay.
  for (auto& [id, folder] : folderCache_)
    for (FolderItem& data : folder->items)
      data.penalty = -1;
  TTimeValue total = 0;
  picks_.clear();
  Ref<IFactory> factory = instance_->GetFactory();
  if (!factory) throw Exception(Tr("No factory."));
  Ref<IPlaylist> result = factory->CreateTemporaryPlaylist();
  Ref<IPlaylist> fixedMandatory = factory->CreateTemporaryPlaylist();
  Ref<IPlaylist> freeMandatory = factory->CreateTemporaryPlaylist();
  Ref<IPlaylist> fixedOptional = factory->CreateTemporaryPlaylist();
  Ref<IPlaylist> freeOptional = factory->CreateTemporaryPlaylist();
  Ref<IDBTemplate> hourTemplate = FindTemplate(templateID);
  const std::int32_t count = hourTemplate->GetCount();

  auto fill = [&](const Ref<IDBTemplateItem>& templateItem, std::int32_t index,
                  const Ref<IPlaylist>& target) {
    Ref<IPlaylistItem> chosen;
    try {
      chosen = Choose(templateItem, slot, total);
      picks_.push_back({index, lastPickItem_, lastPickPenalty_});
    } catch (const EMessage& e) {
      // For a quiet optional item neither the warning nor the error is raised, even when
      // dbsoErrorWhenMissing is set.
      const bool quiet = templateItem->GetOptional() &&
                         schedulerOptions_.Contains(TDBSchedulerOption::dbsoNoErrorsIfOptional);
      if (!quiet) {
        const std::string text = TrFormat("Cannot find an item for template \"%s\", slot \"%s\": %s",
                                          {hourTemplate->GetName(), std::to_string(index + 1), e.what()});
        if (schedulerOptions_.Contains(TDBSchedulerOption::dbsoErrorWhenMissing)) throw EMessage(text);
        warnings->Add(text);
      }
      // The dummy keeps its list in step with the template. Without it, the next fixed item would
      // move up into the failed position during the merge.
      Ref<TErrorDummyPlaylistItem> dummy = Make<TErrorDummyPlaylistItem>(instance_);
      dummy->SetTitle(Tr("Error"));
      chosen = Ref<IPlaylistItem>(static_cast<IErrorDummyPlaylistItem*>(dummy.get()));
    }
    target->Add(Ref<IInterface>(chosen.get()));
  };

  // Pass 1: mandatory items; passes 2 and 3: optional fixed, then optional free, while the hour
  // is not full.
  for (std::int32_t i = 0; i < count; ++i) {
    Ref<IDBTemplateItem> t = hourTemplate->GetItem(i);
    if (!t->GetOptional()) fill(t, i, t->GetFixed() ? fixedMandatory : freeMandatory);
  }
  for (int pass = 2; pass <= 3; ++pass)
    for (std::int32_t i = 0; i < count; ++i) {
      Ref<IDBTemplateItem> t = hourTemplate->GetItem(i);
      if (!t->GetOptional() || t->GetFixed() != (pass == 2)) continue;
      // Tested before a pick, so the last item may run past the hour: at 3500 s a 200 s item is
      // still added. Mandatory items are not limited. The break ends this pass only; the next one
      // stops in the same way at its first item.
      if (total >= kOneHour) break;
      fill(t, i, pass == 2 ? fixedOptional : freeOptional);
    }

  // Fixed lists are emptied from the front and so keep template order; free lists give up a random
  // entry. Removing it ensures that no pick is placed twice.
  auto take = [&](const Ref<IPlaylist>& list, bool random) -> Ref<IPlaylistItem> {
    const std::int32_t size = list->GetCount();
    if (size == 0) return nullptr;
    std::int32_t index = 0;
    if (random) index = std::uniform_int_distribution<std::int32_t>(0, size - 1)(random_);
    Ref<IPlaylistItem> item = list->GetItem(index);
    list->Delete(index);
    return item;
  };
  auto cloneOf = [](const Ref<IPlaylistItem>& item) { return Query<IPlaylistItem>(item->Clone()); };
  for (std::int32_t i = 0; i < count; ++i) {
    Ref<IDBTemplateItem> t = hourTemplate->GetItem(i);
    // The same two flags that chose the list in the passes choose it here, so an item lands only
    // in a position of its own kind.
    Ref<IPlaylistItem> item = t->GetOptional()
                                  ? take(t->GetFixed() ? fixedOptional : freeOptional, !t->GetFixed())
                                  : take(t->GetFixed() ? fixedMandatory : freeMandatory, !t->GetFixed());
    // Optional positions that were skipped because the hour was full find their list empty.
    if (!item) continue;
    Ref<IStrings> attributes = item->GetAttributes();
    const int at = attributes->IndexOfName(kFromFolder);
    FolderEntry* folder = nullptr;
    if (at >= 0) {
      const std::int32_t folderID = IntOrDefault(attributes->GetValueFromIndex(at), 0);
      attributes->Delete(at);
      // A dummy has no mark, and folder 0 has no jingles; both go in alone.
      if (folderID > 0)
        if (auto found = folderCache_.find(folderID); found != folderCache_.end())
          folder = found->second.get();
    }
    // Cloned because several items of the hour may come from the same folder.
    if (folder && folder->opener) result->Add(Ref<IInterface>(cloneOf(folder->opener).get()));
    result->Add(Ref<IInterface>(item.get()));
    if (folder && folder->closer) result->Add(Ref<IInterface>(cloneOf(folder->closer).get()));
  }
  // Runs backwards so that a deletion does not shift the indexes still to be visited. The dummies
  // can go now that all positions are assigned.
  for (std::int32_t i = result->GetCount() - 1; i >= 0; --i)
    if (Query<IErrorDummyPlaylistItem>(result->GetItem(i))) result->Delete(i);
  playlist = result;
}

}  // namespace kes
