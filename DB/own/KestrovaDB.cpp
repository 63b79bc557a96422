/*
 * Stores playlist items, hour playlists, folders, templates and the play log of the own database
 * in SQL tables. Connecting checks the schema version and database ID, then reads the storages,
 * which translate between file names here and the relative names in the tables. Loading builds an
 * item from its main row and then its side tables; saving replaces those rows in one transaction.
 * Containers and hour playlists share one row format and one loader. Public calls run inside an
 * update of the database object, and writes go through RunInTransaction, whose body a backend may
 * have run again.
 */
#include "DB/own/KestrovaDB.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string_view>
#include <utility>

#include "DB/base/DatabasePlaylist.h"
#include "DB/base/SqlVariant.h"
#include "DB/own/DBTemplate.h"
#include "DB/own/PlaylistGenerator.h"
#include "DB/schema/SchemaSetup.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Mutex.h"
#include "core/tools/PathMapping.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/TextTools.h"
#include "core/types/Clock.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/Numbers.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

// LoadItem reads these columns by number, from xmldata as 1 to idx as 23, so a new column must not
// shift them. The joins multiply rows, which is why the counts are DISTINCT: two artists and three
// attributes give six joined rows, yet an artist count of 2 and an attribute count of 1. The last
// three counts only tell whether such rows exist.
constexpr std::string_view kLoadItemSelect =
    "SELECT i.xmldata, i.title, if.storage, if.filename, i.totalduration, i.comment, i.xmltype, i.type, "
    "i.artists, COUNT(DISTINCT ia.artist), COUNT(DISTINCT iat.item), COUNT(DISTINCT icm.item), "
    "COUNT(DISTINCT icd.item), i.fadeduration, i.endtype, i.color, i.iconfilename, i.icondata, "
    "i.amplification, i.pitch, i.tempo, i.externalid, i.idx FROM items i "
    "LEFT JOIN item_filenames if ON if.item=i.idx LEFT JOIN item_artists ia ON ia.item=i.idx "
    "LEFT JOIN item_attributes iat ON iat.item=i.idx LEFT JOIN item_cuemarkers icm ON icm.item=i.idx "
    "LEFT JOIN item_cuedata icd ON icd.item=i.idx ";
// Lists every selected column that is not a count. A column added to the select list has to be
// added here too, or a strict SQL server refuses the query.
constexpr std::string_view kLoadItemGroup =
    " GROUP BY i.xmldata, i.title, if.storage, if.filename, i.totalduration, i.comment, i.xmltype, i.type, "
    "i.artists, i.fadeduration, i.endtype, i.color, i.iconfilename, i.icondata, i.amplification, i.pitch, "
    "i.tempo, i.externalid, i.idx";

// Matches a storage location of the dbserver scheme with user, password, host and port, optionally
// followed by a path. LoadItem names the files of such a storage by item ID.
constexpr std::string_view kDBServerLocation = R"(^(dbserver://\S+:\S+@\S+:\d+(\/\S+)?)$)";

/// The translated `pattern` with its "%s" (the stored text) and "%d" (the required version)
/// filled in, each once, so that a stored text holding "%d" stays as it is.
std::string VersionError(std::string_view pattern, const std::string& stored, const std::string& need) {
  std::string text = Tr(pattern);
  // Both positions are taken before anything is filled in, and either order works because a
  // translation may swap them. With "found %s, need %d", stored "7" and need "9", the result is
  // "found 7, need 9". If one placeholder is missing, the text is returned as it is.
  const std::size_t s = text.find("%s");
  const std::size_t d = text.find("%d");
  if (s == std::string::npos || d == std::string::npos) return text;
  if (s < d) return text.substr(0, s) + stored + text.substr(s + 2, d - s - 2) + need + text.substr(d + 2);
  return text.substr(0, d) + need + text.substr(d + 2, s - d - 2) + stored + text.substr(s + 2);
}

/// Seconds of a REAL column as time units, rounded to the nearest unit: a cue point stored as
/// 12.3456789 s reads back as the same 100-ns count it was saved from.
TTimeValue ReadSeconds(const sql::ResultSet& rows, int column) {
  // 12.3456789 s times 1e7 may come out a fraction below 123456789; rounding gives the exact count
  // where a plain cast could lose one unit.
  const double units = std::nearbyint(rows.GetDouble(column) * 1e7);
  // NaN is the one value that differs from itself; it reads as 0.
  if (!(units == units)) return 0;
  // Casting a double beyond the integer's range is undefined behaviour, so large values are
  // clamped first. The bound 9.2e18 lies just inside the 64-bit limit of about 9.22e18.
  if (units >= 9.2e18) return std::numeric_limits<TTimeValue>::max();
  if (units <= -9.2e18) return std::numeric_limits<TTimeValue>::min();
  return static_cast<TTimeValue>(units);
}

/// Every part of an item's XML except its inline data (pidExternalID is the last part).
TPlaylistItemDataFilter EveryPartButInlineData() {
  // Sets every bit from 0 up to the last part. If the last ordinal were 4, the shift would give 32
  // and the subtraction 31, which is bits 0 to 4.
  const std::uint64_t all = (std::uint64_t{1} << (static_cast<int>(pidExternalID) + 1)) - 1;
  return TPlaylistItemDataFilter::FromBits(all).Exclude(pidInlineData);
}

// The inverse of ReadSeconds: 100-ns units become the seconds kept in the columns, so 25000000 is
// stored as 2.5.
double Seconds(TTimeValue value) {
  return static_cast<double>(value) / 1e7;
}

// An empty text becomes NULL, so items without an external ID do not all share the same empty key.
sql::Value TextOrNull(const std::string& text) {
  if (text.empty()) return std::monostate{};
  return text;
}

bool EndsWithDelimiter(std::string_view text) {
  return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

std::string WithoutTrailingDelimiters(std::string text) {
  while (EndsWithDelimiter(text))
    text.pop_back();
  return text;
}

/// A relative name as this system reads it: both separators count, "/" joins.
std::string LocalRelativeName(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// Binds the values in list order to the placeholders, counting from 1. The caller may leave
// trailing placeholders unbound and set them later, as GetFolders does with the parent.
std::unique_ptr<sql::PreparedStatement> Prepare(sql::Connection& connection, std::string_view sqlText,
                                                std::initializer_list<sql::Value> values) {
  std::unique_ptr<sql::PreparedStatement> statement = connection.PrepareStatement(sqlText);
  int index = 1;
  for (const sql::Value& value : values)
    statement->SetValue(index++, value);
  return statement;
}

void Execute(sql::Connection& connection, std::string_view sqlText,
             std::initializer_list<sql::Value> values) {
  Prepare(connection, sqlText, values)->ExecuteUpdatePrepared();
}

// The statement object is destroyed when this returns, so the rows are used without it.
sql::ResultSet RunQuery(sql::Connection& connection, std::string_view sqlText,
                        std::initializer_list<sql::Value> values) {
  return Prepare(connection, sqlText, values)->ExecuteQueryPrepared();
}

/// The integer of an item's database ID; EInvalidItem for a text that is none.
std::int32_t ParseItemID(const std::string& id) {
  // strtoll stops at the first character that is no digit, so "12a" leaves the end pointer on "a"
  // and is refused. An empty text would leave it on the terminator and needs its own test. A
  // number too long for strtoll comes back clamped and then fails the 32-bit range check.
  char* end = nullptr;
  const long long number = std::strtoll(id.c_str(), &end, 10);
  if (id.empty() || *end != '\0' || number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max())
    throw EInvalidItem(TrFormat("Invalid item ID: %s", {id}));
  return static_cast<std::int32_t>(number);
}

}  // namespace

TKestrovaDB::TKestrovaDB(Ref<IInstanceData> instance) : TBaseZeosDatabase(std::move(instance)) {}

// This text is what items carry as their database. Comparing it with an item's own value decides
// whether the item belongs here or is foreign, so a changed database ID turns formerly own items
// into foreign ones.
std::string TKestrovaDB::GetUniqueID() {
  return "KestrovaDB:" + GetStringValue(databaseID_);
}

TDatabaseCapabilities TKestrovaDB::GetCapabilities() {
  TDatabaseCapabilities result{dcReverseLookup};
  // Looking up an item by file name is offered at each level; updating items needs a manager or an
  // administrator.
  const TDBUserLevel level = GetUserLevel();
  if (level == ulManager || level == ulAdmin) result = result.Include(dcUpdateItem);
  return result;
}

void TKestrovaDB::SetDatabaseID(const std::string& value) {
  // Every flag: the ID decides which database the connection belongs to.
  SetStringValue(databaseID_, value, 0xFFFFFFFFu);
}

void TKestrovaDB::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseZeosDatabase::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  // The current ID is passed as the default, so a section without the key leaves it unchanged. The
  // options below work the same way.
  SetDatabaseID(config->ReadString(category, section, "DatabaseID", databaseID_));
  const TDBOptions options = ReadDBOptions(*config, category, section, options_);
  SetOptions(options);
}

void TKestrovaDB::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseZeosDatabase::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "DatabaseID", databaseID_);
  WriteDBOptions(*config, category, section, options_);
}

std::string TKestrovaDB::DoGetCaption() {
  return Tr("Database");
}

const std::shared_ptr<sql::Connection>& TKestrovaDB::Conn() {
  // Raises instead of handing out an empty pointer, so callers can dereference the result
  // directly.
  const std::shared_ptr<sql::Connection>& connection = Connection();
  if (!connection) throw Exception(Tr("Not connected."));
  return connection;
}

void TKestrovaDB::LogWarning(const std::string& text) {
  if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(TLogCategory::lcWarning, text);
}

// Refuses a database whose schema version is not exactly the required one or whose ID is not the
// configured one. The version comes first, and its message tells the user which side to upgrade:
// the database when it is older, the software when it is newer.
void TKestrovaDB::CheckSchema() {
  sql::Connection& connection = *Conn();
  sql::ResultSet version =
      connection.CreateStatement()->ExecuteQuery("SELECT value FROM config WHERE name='schemaversion'");
  if (!version.Next()) throw EMessage(Tr("Unable to retrieve schema version"));
  const std::string stored = version.GetString(1);
  const std::string need = std::to_string(kRequiredSchemaVersion);
  // A text that is no number is refused like an old version: an upgrade rewrites it.
  char* end = nullptr;
  // A number too large for long is clamped to the largest long and so falls into the "newer" case
  // below, not the "older" one.
  const long number = std::strtol(stored.c_str(), &end, 10);
  const bool numeric = !stored.empty() && end != nullptr && *end == '\0';
  if (!numeric || number < kRequiredSchemaVersion) {
    throw EMessage(VersionError("Invalid schema version (found %s, need %d). Please upgrade your database.",
                                stored, need));
  }
  if (number > kRequiredSchemaVersion) {
    throw EMessage(VersionError(
        "Invalid schema version (found %s, need %d). Please upgrade the Kestrova software on this computer.",
        stored, need));
  }
  sql::ResultSet id =
      connection.CreateStatement()->ExecuteQuery("SELECT value FROM config WHERE name='dbid'");
  if (!id.Next()) throw EMessage(Tr("Unable to retrieve database ID."));
  // Guards against a connection that reaches a different database than the one configured; its
  // item IDs would mean other items here.
  if (id.GetString(1) != databaseID_) {
    throw EMessage(
        TrFormat("Database ID does not match. Expected: %s. Found: %s", {databaseID_, id.GetString(1)}));
  }
}

void TKestrovaDB::DoConnect() {
  // The check comes first, so the storages table is not read from a database with the wrong schema
  // or ID.
  CheckSchema();
  UpdateStorages();
}

// Replaces the whole storage list with the rows of the table, sorted by name. Pointers returned
// earlier by StorageByID become invalid here, because the vector is cleared and filled anew.
void TKestrovaDB::UpdateStorages() {
  Updating(*this, [&] {
    storages_.clear();
    sql::ResultSet rows = Conn()->CreateStatement()->ExecuteQuery(
        "SELECT idx, name, defaultLocation FROM storages ORDER BY name");
    const TPathMapping mapping = ReadPathMapping(Instance());
    while (rows.Next()) {
      Storage storage;
      storage.id = rows.GetInt(1);
      storage.name = rows.GetString(2);
      const std::string location = rows.GetString(3);
      // Locations written on Windows keep their backslashes in the stored names of their items.
      const bool windows = IsLegacyWindowsPath(location) || (location.find('\\') != std::string::npos &&
                                                             location.find('/') == std::string::npos);
      // Relative names in item_filenames use this separator, so saving and reverse lookup must
      // convert "/" to it before they write or compare.
      storage.separator = windows ? '\\' : '/';
      // Kept as the database has it, with a closing delimiter but without mapping. LoadItem tests
      // this form for a file server location.
      storage.storedLocation = EndsWithDelimiter(location) ? location : location + storage.separator;
      std::string local = IsLegacyWindowsPath(location) ? mapping.Map(location) : location;
      if (windows) local = LocalRelativeName(local);
      // Exactly one "/" ends the local location, however many delimiters were stored:
      // "/srv/music//" becomes "/srv/music/". FindStorage relies on that ending to match whole
      // directory names, and callers append relative names to it directly.
      storage.localLocation = WithoutTrailingDelimiters(local) + "/";
      storages_.push_back(std::move(storage));
    }
    // Marks the object as changed inside the update, even if the storages read are the same as
    // before.
    changeFlags_ |= cdCOStatus;
  });
}

// Looks in the storages already read and, if the ID is not among them, reads the table once more,
// so a storage added since connecting is found. An ID that does not exist costs one extra query
// per call and gives null. The pointer leads into storages_ and lasts only until the next
// UpdateStorages.
const TKestrovaDB::Storage* TKestrovaDB::StorageByID(std::int32_t storage) {
  for (int pass = 0; pass < 2; ++pass) {
    for (const Storage& s : storages_)
      if (s.id == storage) return &s;
    if (pass == 0) UpdateStorages();
  }
  return nullptr;
}

std::string TKestrovaDB::DoGetStorageLocation(std::int32_t storage) {
  // An unknown storage gives an empty text, which callers have to tell from a real location.
  const Storage* s = StorageByID(storage);
  return s ? s->localLocation : std::string();
}

std::int32_t TKestrovaDB::FindStorage(const std::string& fileName) {
  // By ID: a backend's DoGetStorageLocation may read the storages again.
  std::vector<std::int32_t> ids;
  for (const Storage& s : storages_)
    ids.push_back(s.id);
  for (std::int32_t id : ids) {
    const std::string location = DoGetStorageLocation(id);
    // A plain prefix test, made exact by the closing "/": "/srv/music/" matches "/srv/music/a.mp3"
    // but not "/srv/music2/a.mp3". The comparison is case-sensitive. If one storage lies inside
    // another, the one whose name sorts first wins.
    if (!location.empty() && fileName.compare(0, location.size(), location) == 0) return id;
  }
  return kNoStorage;
}

Ref<IStrings> TKestrovaDB::GetStorages() {
  return Updating(*this, [&] {
    // Each line reads "ID=name", for example "3=Music", in name order.
    Ref<IStrings> result = TStringsAdapter::Create();
    for (const Storage& s : storages_)
      result->Add(std::to_string(s.id) + "=" + s.name);
    return result;
  });
}

std::string TKestrovaDB::GetStorageLocation(std::int32_t index) {
  return Updating(*this, [&] { return DoGetStorageLocation(index); });
}

// Runs the body between begin and commit. On a std::exception it rolls back and asks
// RetryTransaction, which decides between another attempt and passing the error on. The body may
// therefore run several times: it must start afresh each time, and whatever must happen only once,
// such as setting an object's new ID, belongs after the call.
void TKestrovaDB::RunInTransaction(const std::function<void()>& body, TTransactionKind kind) {
  for (int attempt = 1;; ++attempt) {
    try {
      BeginTransaction();
      body();
      CommitTransaction();
      return;
    } catch (const std::exception& error) {
      try {
        RollbackTransaction();
      } catch (const std::exception&) {  // the body's error is the one that counts
      }
      // Attempts are counted from 1. The bare throw passes on the error of the body or the commit,
      // not one raised by the rollback.
      if (!RetryTransaction(error, attempt, kind)) throw;
    }
  }
}

// By default nothing is retried, so the first failure ends the transaction. A backend overrides
// this to have a failed body run again.
bool TKestrovaDB::RetryTransaction(const std::exception&, int, TTransactionKind) {
  return false;
}

Ref<IPlaylistItem> TKestrovaDB::CreatePlaylistItemEx(const std::string& id, bool external) {
  return Updating(*this, [&] {
    // The check runs inside the update, so the connection is tested under the same lock the load
    // then uses.
    CheckConnected();
    return LoadItem(id, external);
  });
}

Ref<IPlaylistItem> TKestrovaDB::DoCreatePlaylistItem(const std::string& id) {
  return LoadItem(id, false);
}

void TKestrovaDB::SavePlaylistItemEx(const Ref<IPlaylistItem>& item, TDBSaveOptions options,
                                     std::int32_t defaultFolder) {
  Updating(*this, [&] { SaveItem(item, options, defaultFolder); });
}

void TKestrovaDB::DoSavePlaylistItem(const Ref<IPlaylistItem>& item) {
  // Without soAddItem only an item that already belongs to this database can be saved; a foreign
  // one raises in SaveItem. No default folder is given because that matters for new items only.
  SaveItem(item, {}, 0);
}

// Builds one item from its row in items and, where the counts call for it, from the side tables.
// The external flag selects whether the text is matched against externalid or parsed as the
// numeric key. The result carries this database's unique ID and its own ID, which is how SaveItem,
// DeleteItem and the play log recognise it later.
Ref<IPlaylistItem> TKestrovaDB::LoadItem(const std::string& id, bool external) {
  sql::Connection& connection = *Conn();
  std::string text(kLoadItemSelect);
  text += external ? "WHERE i.externalid=?" : "WHERE i.idx=?";
  text += kLoadItemGroup;
  sql::Value key;
  if (external) {
    key = id;
  } else {
    // The key is bound as a number, so a text that is no integer raises EInvalidItem before any
    // query runs.
    key = ParseItemID(id);
  }
  sql::ResultSet row = RunQuery(connection, text, {key});
  if (!row.Next()) throw EInvalidItem(TrFormat("Invalid item ID: %s", {id}));

  // Taken from the row, not from the argument, because an external ID says nothing about the
  // numeric key that the side tables use.
  const std::int32_t idx = row.GetInt(23);
  const std::string idText = std::to_string(idx);
  Ref<IFactory> factory = Instance()->GetFactory();
  Ref<IPlaylistItem> item;
  // SaveItem stores NULL when the filtered XML has no child elements. The class name in xmltype is
  // then enough to create an empty item, and the columns fill in the rest.
  if (row.IsNull(1)) {
    const std::string classID = row.GetString(7);
    try {
      item = As<IPlaylistItem>(
          CreateObjectByClassName(Instance(), factory->GetClasses(IPlaylistItem::IID), classID));
    } catch (const Exception&) {
      throw EInvalidItem(TrFormat("Item %s: unknown item class %s", {idText, classID}));
    }
  } else {
    item = factory->CreatePlaylistItemFromXMLString(row.GetString(1));
  }

  Updating(*item, [&] {
    item->SetDatabase(GetUniqueID());
    item->SetDatabaseID(idText);
    item->SetPersistentDatabaseID(idText);
    item->SetTitle(row.GetString(2));
    TPlaylistItemType type = pitUnknown;
    if (!row.IsNull(8)) {
      type = ItemTypeFromName(row.GetString(8));
      // An unknown name leaves the item with pitUnknown and a log line, so a single odd value does
      // not make the item unloadable. The stored name of pitUnknown itself is no reason to warn.
      if (type == pitUnknown && row.GetString(8) != StoredName(pitUnknown))
        LogWarning(TrFormat("Item %s: unknown item type %s", {idText, row.GetString(8)}));
    }
    item->SetItemType(type);
    if (!row.IsNull(5)) item->SetDuration(ReadSeconds(row, 5));
    if (!row.IsNull(6)) item->SetComment(row.GetString(6));
    // An item just read matches its database row, so it must not count as customized: SaveItem and
    // DeleteItem refuse items with that flag.
    item->SetFlags(item->GetFlags().Exclude(pifCustomized));

    const std::int64_t artistCount = row.GetLong(10);
    const std::string artists = row.GetString(9);
    // The usual single artist comes from the main row and saves a second query. Several artists,
    // or one whose text holds a "/", are read from item_artists further down.
    if (artistCount == 1) item->GetArtists()->SetText(artists);

    if (!row.IsNull(14) && item->IsPlayable()) item->SetFadeDuration(ReadSeconds(row, 14));
    if (!row.IsNull(15)) item->SetEndType(row.GetString(15));
    if (!row.IsNull(16)) {
      item->SetColored(true);
      const std::string colour = row.GetString(16);
      // Starts from the item's present colour, so a text that is not "#" plus six characters, or
      // fails to convert, logs a warning and keeps that colour. The item still counts as coloured.
      TColor value = item->GetColor();
      try {
        if (colour.size() == 7 && colour[0] == '#') {
          value = HTMLColorToColor(colour, value);
        } else {
          LogWarning(TrFormat("Item %s: invalid colour %s", {idText, colour}));
        }
      } catch (const Exception&) {
        LogWarning(TrFormat("Item %s: invalid colour %s", {idText, colour}));
      }
      item->SetColor(value);
    }
    item->SetIconFilename(row.GetString(17));
    if (!row.IsNull(18)) item->GetIconData()->SetBase64String(row.GetString(18));
    if (!row.IsNull(19)) {
      if (Ref<IAmplifyable> amplifyable = Query<IAmplifyable>(item))
        amplifyable->SetAmplification(static_cast<float>(row.GetDouble(19)));
    }
    // One value present is enough to set both. SaveItem writes NULL for a zero, so an item with
    // neither keeps its own defaults.
    if ((!row.IsNull(20) || !row.IsNull(21)) && item->IsCueable()) {
      item->SetPitch(static_cast<float>(row.GetDouble(20)));
      item->SetTempo(static_cast<float>(row.GetDouble(21)));
    }
    item->SetExternalID(row.GetString(22));

    if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) {
      if (row.IsNull(3)) {
        // No storage means the name was saved whole, as SaveItem does for names of URL type 1; it
        // must not be given a directory.
        file->SetFilename(row.GetString(4));
      } else {
        const Storage* storage = StorageByID(row.GetInt(3));
        const std::string stored =
            storage ? WithoutTrailingDelimiters(storage->storedLocation) : std::string();
        TKestrovaRegExpr expr;
        // The location is tested as stored, without its closing delimiter and without this
        // workstation's mapping.
        if (!stored.empty() && expr.ExecExpressionOn(std::string(kDBServerLocation), stored)) {
          // Items of a file server are named by their ID; the file item keeps the password out
          // of the stored name.
          file->SetFilename(stored + "/" + idText);
        } else {
          // This workstation's location of the storage (the server backend's override).
          const std::string location = storage ? DoGetStorageLocation(row.GetInt(3)) : std::string();
          // The local location ends in "/", so joining is plain concatenation: "/mnt/music/" and
          // "pop\a.mp3" give "/mnt/music/pop/a.mp3". If the storage is unknown, the relative name
          // stands alone.
          file->SetFilename(location + LocalRelativeName(row.GetString(4)));
        }
      }
    }

    // A single artist stored as "A/B" has a count of 1 but is read here, so the name comes whole
    // from its own row. Clearing the list first removes what the joined text may have put there.
    if (artistCount >= 2 || (artistCount == 1 && artists.find('/') != std::string::npos)) {
      Ref<IStrings> list = item->GetArtists();
      list->Clear();
      sql::ResultSet rows =
          RunQuery(connection, "SELECT artist FROM item_artists WHERE item=? ORDER BY pos, artist", {idx});
      while (rows.Next())
        list->Add(rows.GetString(1));
    }

    // The count is 0 or 1, so items without attributes skip the query.
    if (row.GetLong(11) > 0) {
      Ref<IStrings> attributes = item->GetAttributes();
      attributes->Clear();
      sql::ResultSet rows = RunQuery(
          connection, "SELECT name, value FROM item_attributes WHERE item=? ORDER BY name, value", {idx});
      while (rows.Next())
        attributes->Add(rows.GetString(1) + "=" + rows.GetString(2));
    }

    if (item->IsCueable()) {
      Ref<ICueData> cueData = item->GetCueData();
      // One update spans the markers and the other cue data, so the cue data is changed as one
      // step.
      Updating(*cueData, [&] {
        if (row.GetLong(12) > 0) {
          sql::ResultSet rows =
              RunQuery(connection, "SELECT type, value FROM item_cuemarkers WHERE item=?", {idx});
          while (rows.Next()) {
            const std::string name = rows.GetString(1);
            bool found = false;
            // Markers are stored by name, so the names of all cue types are compared in turn. A
            // name that matches none is logged and skipped, and the other markers still load.
            for (std::size_t i = 0; i < EnumCount<TCuePositionType>(); ++i) {
              const auto cueType = static_cast<TCuePositionType>(i);
              if (StoredName(cueType) == name) {
                item->SetCuePosition(cueType, ReadSeconds(rows, 2));
                found = true;
                break;
              }
            }
            if (!found) LogWarning(TrFormat("Item %s: unknown cue point type %s", {idText, name}));
          }
        }
        if (row.GetLong(13) > 0) {
          sql::ResultSet rows =
              RunQuery(connection, "SELECT class, xmldata FROM item_cuedata WHERE item=?", {idx});
          const std::vector<Ref<IFactoryClass>> classes = factory->GetClasses(ICueDataItem::IID);
          while (rows.Next()) {
            // Each entry is tried on its own: an unknown class or unreadable XML costs that entry
            // and a log line, not the item.
            try {
              Ref<ICueDataItem> point =
                  As<ICueDataItem>(CreateObjectByClassName(Instance(), classes, rows.GetString(1)));
              point->LoadFromXML(LoadXMLDocumentFromString(rows.GetString(2))->DocumentElement());
              cueData->Add(point);
            } catch (const Exception& e) {
              LogWarning(TrFormat("Item %s: cue data skipped: %s", {idText, e.what()}));
            }
          }
        }
      });
    }

    // The content goes through LoadItemList, which may load further items by ID and so come back
    // to this method; containers within containers are loaded that way.
    if (Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(item)) {
      sql::ResultSet rows = RunQuery(
          connection, "SELECT subitem, xmldata FROM item_containercontent WHERE item=? ORDER BY pos", {idx});
      Ref<IPlaylist> content = LoadItemList(rows, TrFormat("container %s", {idText}));
      container->GetPlaylist()->Assign(content);
    }
  });
  return item;
}

// Turns rows of item ID and XML into a playlist, for containers and for hours alike. XML without
// an ID is an item that is not from this database, an ID without XML is a stored item taken as it
// is, and both together are a stored item with properties changed in this one place. The caller's
// query must return the two columns in this order and the rows sorted by position; "place" only
// serves the log.
Ref<IPlaylist> TKestrovaDB::LoadItemList(sql::ResultSet& rows, const std::string& place) {
  Ref<IFactory> factory = Instance()->GetFactory();
  Ref<IPlaylist> playlist = factory->CreateTemporaryPlaylist();
  // The position also counts rows that are left out, so the log gives the row's place in the
  // result, not its place in the finished playlist.
  for (std::int64_t position = 0; rows.Next(); ++position) {
    Ref<IPlaylistItem> item;
    // Errors of the SQL layer are no kes::Exception: they pass on and end the load.
    try {
      if (rows.IsNull(1)) {
        item = factory->CreatePlaylistItemFromXMLString(rows.GetString(2));
      } else if (rows.IsNull(2)) {
        item = DoCreatePlaylistItem(rows.GetString(1));
      } else {
        item = factory->CreatePlaylistItemFromXMLString(rows.GetString(2));
        Updating(*item, [&] {
          // The link to the database is set from the row rather than expected in the XML. The
          // customized flag is set again because SaveItem and SavePlaylist depend on it to write
          // the XML next to the ID; without it the changes would be dropped at the next save.
          item->SetDatabase(GetUniqueID());
          item->SetDatabaseID(rows.GetString(1));
          item->SetFlags(item->GetFlags().Include(pifCustomized));
          if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) {
            // The stored item is loaded as well, just for its file name, so a customized entry
            // follows the file if it has been moved or is mapped differently here.
            if (Ref<IFilePlaylistItem> stored =
                    Query<IFilePlaylistItem>(DoCreatePlaylistItem(rows.GetString(1))))
              file->SetFilename(stored->GetFilename());
          }
        });
      }
    } catch (const Exception& e) {
      // With the connection gone each following row would fail as well, and the list would look
      // empty instead of failed, so this error ends the load.
      if (!Connection()) throw;
      // One stale row costs its own item, not the whole list.
      LogWarning(TrFormat("Database %s: %s, position %s: item left out: %s",
                          {GetUniqueID(), place, std::to_string(position), e.Message()}));
      continue;
    }
    playlist->Add(item);
  }
  return playlist;
}

// Updates an item that already belongs to this database, or adds a foreign one if the options
// contain soAddItem. File name, XML and column values are worked out first, so a bad file name
// raises before a transaction starts. The transaction then writes the main row and replaces the
// side rows. The item stays inside its own update throughout, so its properties hold still while
// they are written.
void TKestrovaDB::SaveItem(const Ref<IPlaylistItem>& item, TDBSaveOptions options,
                           std::int32_t defaultFolder) {
  sql::Connection& connection = *Conn();
  Updating(*item, [&] {
    const std::string uniqueID = GetUniqueID();
    bool existing = false;
    std::int32_t id = 0;
    if (item->GetDatabase() == uniqueID && !item->GetDatabaseID().empty()) {
      existing = true;
      id = ParseItemID(item->GetDatabaseID());
      // Customized properties belong to one place in a playlist or container; saving them here
      // would change the item wherever it is used.
      if (item->GetFlags().Contains(pifCustomized))
        throw EMessage(Tr("Cannot update playlist items with customized properties."));
    } else if (!options.Contains(soAddItem)) {
      throw EInvalidItem(Tr("Invalid item."));
    }

    Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item);
    int urlType = 0;
    std::int32_t storage = kNoStorage;
    std::string relative;
    if (file) {
      const std::string fileName = file->GetFilename();
      urlType = GetURLType(fileName);
      // A name of URL type 2 is accepted only for an item already stored here. Its item_filenames
      // row is then left alone further down, since this name is not what the row holds.
      if (urlType == 2 && !existing) throw EInvalidItem(TrFormat("Invalid filename: %s", {fileName}));
      if (urlType == 0) {
        storage = FindStorage(fileName);
        // A plain file has to lie under a known storage, or other workstations could not find it
        // by a relative name.
        if (storage == kNoStorage) throw EStorageNotFound(fileName);
        const Storage* s = StorageByID(storage);
        // The location includes its closing "/", so what remains is relative:
        // "/mnt/music/pop/a.mp3" without the 11 characters of "/mnt/music/" is "pop/a.mp3". For a
        // storage with backslashes it is saved as "pop\a.mp3".
        relative = fileName.substr(DoGetStorageLocation(storage).size());
        if (s->separator != '/')
          for (char& c : relative)
            if (c == '/') c = s->separator;
      } else {
        relative = fileName;
      }
    }

    TPlaylistItemDataFilter filter = EveryPartButInlineData();
    // This document only serves to see whether the filtered XML has any content. If it has none,
    // NULL is stored and LoadItem creates the item from its class name instead.
    Ref<IXMLDocument> document = LoadXMLDocumentFromString("<x/>");
    const XMLNode element = item->SaveAsFilteredXML(document, filter);
    const sql::Value xmlData = element.ChildNodes().empty() ? sql::Value(std::monostate{})
                                                            : sql::Value(item->GetFilteredXML(filter));

    const bool cueable = item->IsCueable();
    Ref<IAmplifyable> amplifyable = Query<IAmplifyable>(item);
    const TPlaylistItemType type = item->GetItemType();
    const sql::Value typeValue =
        type == pitUnknown ? sql::Value(std::monostate{}) : sql::Value(StoredName(type));
    const TTimeValue fade = item->IsPlayable() ? item->GetFadeDuration() : 0;
    // Zero and unset are stored alike: fade, amplification, pitch and tempo become NULL at 0, and
    // LoadItem then leaves the item's own default in place.
    const sql::Value fadeValue = fade > 0 ? sql::Value(Seconds(fade)) : sql::Value(std::monostate{});
    const sql::Value colour =
        item->GetColored() ? sql::Value(ColorToHTMLColor(item->GetColor())) : sql::Value(std::monostate{});
    const std::string iconName = item->GetIconFilename();
    sql::Value iconFile = std::monostate{};
    sql::Value iconData = std::monostate{};
    // The icon data is saved only together with an icon name; without a name both columns become
    // NULL.
    if (!iconName.empty()) {
      iconFile = iconName;
      Ref<IInlineData> icon = item->GetIconData();
      if (icon && icon->HasData()) iconData = icon->GetBase64String();
    }
    const float amplification = amplifyable ? amplifyable->GetAmplification() : 0.0f;
    const sql::Value amplificationValue =
        amplification != 0.0f ? sql::Value(static_cast<double>(amplification)) : sql::Value(std::monostate{});
    const float pitch = cueable ? item->GetPitch() : 0.0f;
    const float tempo = cueable ? item->GetTempo() : 0.0f;
    const sql::Value pitchValue =
        pitch != 0.0f ? sql::Value(static_cast<double>(pitch)) : sql::Value(std::monostate{});
    const sql::Value tempoValue =
        tempo != 0.0f ? sql::Value(static_cast<double>(tempo)) : sql::Value(std::monostate{});
    const std::string title = item->GetTitle();
    // Two lengths are kept. The effective playback duration is what the database tree shows, while
    // the full duration is what LoadItem gives back to the item.
    const double duration = Seconds(item->GetEffectivePlaybackDuration());
    const double totalDuration = Seconds(item->GetDuration());
    const std::string comment = item->GetComment();
    const std::string classID = item->GetXMLNodeName();
    const std::string artistsText = item->GetArtistsString();
    const std::string endType = item->GetEndType();
    const sql::Value externalID = TextOrNull(item->GetExternalID());
    const std::uint32_t station = station_;

    RunInTransaction([&] {
      // The number is drawn inside the body, so a second attempt takes a new one. Every later
      // statement uses the captured id and follows along.
      if (!existing) id = NextVal("items_idx_seq");
      if (existing) {
        Execute(connection,
                "UPDATE items SET title=?, duration=?, totalduration=?, comment=?, xmltype=?, xmldata=?, "
                "artists=?, "
                "type=?, fadeduration=?, endtype=?, color=?, iconfilename=?, icondata=?, amplification=?, "
                "pitch=?, "
                "tempo=?, externalid=? WHERE idx=?",
                {title, duration, totalDuration, comment, classID, xmlData, artistsText, typeValue, fadeValue,
                 endType, colour, iconFile, iconData, amplificationValue, pitchValue, tempoValue, externalID,
                 id});
      } else {
        Execute(connection,
                "INSERT INTO items (idx, title, duration, totalduration, comment, xmltype, xmldata, artists, "
                "type, "
                "created, fadeduration, endtype, color, iconfilename, icondata, amplification, pitch, tempo, "
                "externalid ) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                {id, title, duration, totalDuration, comment, classID, xmlData, artistsText, typeValue,
                 ToSqlTimestamp(Now()), fadeValue, endType, colour, iconFile, iconData, amplificationValue,
                 pitchValue, tempoValue, externalID});
      }

      // Side rows are deleted and written anew, which saves comparing old and new. For a new item
      // these deletes find nothing.
      Execute(connection, "DELETE FROM item_artists WHERE item=?", {id});
      {
        Ref<IStrings> artists = item->GetArtists();
        auto insert =
            connection.PrepareStatement("INSERT INTO item_artists (item, pos, artist) VALUES (?,?,?)");
        const int count = artists->GetCount();
        for (int i = 0; i < count; ++i) {
          insert->SetInt(1, id);
          // The position keeps the order of the artists; LoadItem sorts by it.
          insert->SetInt(2, i);
          insert->SetString(3, artists->GetItem(i));
          insert->ExecuteUpdatePrepared();
        }
      }
      // For URL type 2 the stored name has to survive, because no new row is written for it below.
      if (urlType != 2) Execute(connection, "DELETE FROM item_filenames WHERE item=?", {id});
      Execute(connection, "DELETE FROM item_containercontent WHERE item=?", {id});
      if (file && urlType == 0) {
        Execute(connection, "INSERT INTO item_filenames (item, storage, filename) VALUES(?,?,?)",
                {id, storage, relative});
      } else if (file && urlType == 1) {
        // A NULL storage marks a complete name, which LoadItem then uses unchanged.
        Execute(connection, "INSERT INTO item_filenames (item, storage, filename) VALUES(?,?,?)",
                {id, std::monostate{}, relative});
      }
      // Only a new item is put into a folder; an existing one keeps the folders it has. A default
      // folder of 0 leaves the item among the unsorted ones.
      if (!existing && defaultFolder > 0) {
        Execute(connection, "INSERT INTO item_folders (item, station, folder) VALUES(?,?,?)",
                {id, static_cast<std::int64_t>(station), defaultFolder});
      }

      // Only this station's attributes are replaced. Rows that another station wrote for the same
      // item remain.
      Execute(connection, "DELETE FROM item_attributes WHERE item=? AND station=?",
              {id, static_cast<std::int64_t>(station)});
      {
        Ref<IStrings> attributes = item->GetAttributes();
        auto insert = connection.PrepareStatement(
            "INSERT INTO item_attributes (item, station, name, value) VALUES(?,?,?,?)");
        const int count = attributes->GetCount();
        for (int i = 0; i < count; ++i) {
          insert->SetInt(1, id);
          insert->SetLong(2, station);
          insert->SetString(3, attributes->GetName(i));
          insert->SetString(4, attributes->GetValueFromIndex(i));
          insert->ExecuteUpdatePrepared();
        }
      }

      Execute(connection, "DELETE FROM item_cuemarkers WHERE item=?", {id});
      Execute(connection, "DELETE FROM item_cuedata WHERE item=?", {id});
      // An item that is not cueable has had its old cue rows deleted above and gets no new ones.
      if (cueable) {
        Ref<ICueData> cueData = item->GetCueData();
        // The guard keeps the count and the indexes valid while the entries are read one by one.
        ReadGuard<ICueData> read(*cueData);
        const std::int32_t count = cueData->GetCount();
        for (std::int32_t i = 0; i < count; ++i) {
          Ref<ICueDataItem> point = cueData->GetItem(i);
          // A marker fits into a type name and a number of seconds. Any other cue entry is stored
          // as class name plus XML, from which LoadItem creates it again.
          if (Ref<IMarkerCueDataitem> marker = Query<IMarkerCueDataitem>(point)) {
            Execute(connection, "INSERT INTO item_cuemarkers (item, type, value) VALUES(?,?,?)",
                    {id, StoredName(marker->GetPositionType()), Seconds(marker->GetPosition())});
          } else {
            Execute(connection, "INSERT INTO item_cuedata (item, class, xmldata) VALUES(?,?,?)",
                    {id, point->GetObjectClassID(), point->GetXMLUTF8(ofNone)});
          }
        }
      }

      if (Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(item)) {
        Ref<IPlaylist> content = container->GetPlaylist();
        ReadGuard<IPlaylist> read(*content);
        auto insert = connection.PrepareStatement(
            "INSERT INTO item_containercontent (item, pos, subitem, xmldata) VALUES (?,?,?,?)");
        const std::int32_t count = content->GetCount();
        for (std::int32_t i = 0; i < count; ++i) {
          Ref<IPlaylistItem> sub = content->GetItem(i);
          insert->SetInt(1, id);
          insert->SetInt(2, i);
          // Writes the three forms that LoadItemList reads: a foreign item as XML without an ID,
          // an own item as its ID alone, and a customized own item as ID plus XML. An own item is
          // thus stored by reference, and later changes to it show up in the container.
          if (sub->GetDatabase() != uniqueID || sub->GetDatabaseID().empty()) {
            insert->SetNull(3);
            insert->SetString(4, sub->GetXMLUTF8(ofNone));
          } else {
            insert->SetInt(3, ParseItemID(sub->GetDatabaseID()));
            if (sub->GetFlags().Contains(pifCustomized)) {
              insert->SetString(4, sub->GetFilteredXML({pidFilename, pidDatabaseLink}));
            } else {
              insert->SetNull(4);
            }
          }
          insert->ExecuteUpdatePrepared();
        }
      }
    });
    // Only now: a save that failed leaves the item as it was.
    if (!existing) item->SetDatabaseID(std::to_string(id));
  });
}

void TKestrovaDB::DeleteItem(const Ref<IPlaylistItem>& item) {
  Updating(*this, [&] {
    // The ID is only meaningful within its own database; the same number in another one is a
    // different item, so the origin is checked before anything is deleted.
    if (item->GetDatabase() != GetUniqueID()) throw EMessage(Tr("DeleteItem: Invalid database"));
    if (item->GetFlags().Contains(pifCustomized)) throw EMessage(Tr("Cannot delete customized item."));
    DeleteItemByID(ParseItemID(item->GetDatabaseID()));
  });
}

// Removes the item everywhere it is mentioned: hours of all stations, folders, attributes, cue
// data and the play log. The row in items goes last, after the rows that refer to it. An ID that
// does not exist deletes nothing and raises no error here.
void TKestrovaDB::DeleteItemByID(std::int32_t id) {
  Updating(*this, [&] {
    sql::Connection& connection = *Conn();
    RunInTransaction([&] {
      for (const char* table : {"playlist", "item_folders", "item_filenames", "item_attributes",
                                "item_artists", "item_cuemarkers", "item_cuedata"})
        Execute(connection, std::string("DELETE FROM ") + table + " WHERE item=?", {id});
      // The item may be a container or part of one, so rows are removed on both sides. Other
      // containers lose the entry but stay.
      Execute(connection, "DELETE FROM item_containercontent WHERE item=? OR subitem=?", {id, id});
      Execute(connection, "DELETE FROM playlistlog WHERE item=?", {id});
      Execute(connection, "DELETE FROM items WHERE idx=?", {id});
    });
  });
}

// Deletes many items in one transaction and returns the names of their files, which are not
// deleted here. The IDs go into a temporary table, so each statement can select them with one
// short condition however many there are. The IDs must be distinct, since a duplicate breaks the
// table's primary key and raises. An empty list gives an empty result without touching the
// database.
void TKestrovaDB::DeleteItemsByID(const TIntegerArray& ids, Ref<IStrings>& filenames) {
  filenames = TStringsAdapter::Create();
  if (ids.empty()) return;
  Updating(*this, [&] {
    sql::Connection& connection = *Conn();
    static std::mutex randomMutex;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    {
      // The generator is static and so shared by all database objects, whose own locks do not
      // protect it; this mutex covers both its creation and its use.
      std::lock_guard<std::mutex> lock(randomMutex);
      static std::mt19937 random{std::random_device{}()};
      std::uniform_int_distribution<std::uint32_t> below(0, 0x7FFFFFFE);
      a = below(random);
      b = below(random);
    }
    char name[24];
    // Four letters and twice eight hex digits make 20 characters plus the terminator, which fits
    // the 24 bytes.
    std::snprintf(name, sizeof name, "temp%08X%08X", a, b);
    const std::string table = name;
    connection.CreateStatement()->Execute("CREATE TEMPORARY TABLE " + table + " (idx INT PRIMARY KEY)");
    try {
      {
        auto insert = connection.PrepareStatement("INSERT INTO " + table + " VALUES (?)");
        for (std::int32_t id : ids) {
          insert->SetInt(1, id);
          insert->ExecuteUpdatePrepared();
        }
      }
      const std::string inSet = " IN (SELECT idx FROM " + table + ")";
      // The names have to be read before the deletes below remove their rows.
      sql::ResultSet rows = connection.CreateStatement()->ExecuteQuery(
          "SELECT storage, filename FROM item_filenames WHERE item" + inSet);
      while (rows.Next()) {
        if (rows.IsNull(1)) {
          filenames->Add(rows.GetString(2));
        } else {
          filenames->Add(DoGetStorageLocation(rows.GetInt(1)) + LocalRelativeName(rows.GetString(2)));
        }
      }
      // The table of IDs is filled once, before the transaction, so a repeated attempt deletes by
      // the same set.
      RunInTransaction([&] {
        auto run = [&](const std::string& text) { connection.CreateStatement()->ExecuteUpdate(text); };
        for (const char* side : {"playlist", "item_folders", "item_filenames", "item_attributes",
                                 "item_artists", "item_cuemarkers", "item_cuedata", "playlistlog"})
          run(std::string("DELETE FROM ") + side + " WHERE item" + inSet);
        // Content rows of the deleted items, and rows that held them: left behind they would make
        // the container fail to load.
        run("DELETE FROM item_containercontent WHERE item" + inSet + " OR subitem" + inSet);
        run("DELETE FROM items WHERE idx" + inSet);
      });
    } catch (...) {
      // The table is dropped on failure too, since it would otherwise stay as long as the
      // connection does.
      try {
        connection.CreateStatement()->Execute("DROP TABLE " + table);
      } catch (const std::exception&) {  // the first error is the one that counts
      }
      throw;
    }
    connection.CreateStatement()->Execute("DROP TABLE " + table);
  });
}

// Finds the item for a local file name by undoing the work of LoadItem: storage first, then the
// rest of the name with the storage's own separator. A file outside the storages or without a row
// gives null, not an error. If several items share the file, the first row returned decides.
Ref<IPlaylistItem> TKestrovaDB::DoReverseLookup(const std::string& fileName) {
  const std::int32_t storage = FindStorage(fileName);
  if (storage <= 0) return nullptr;
  const Storage* s = StorageByID(storage);
  if (!s) return nullptr;
  std::string relative = fileName.substr(DoGetStorageLocation(storage).size());
  if (s->separator != '/')
    for (char& c : relative)
      if (c == '/') c = s->separator;
  sql::ResultSet rows = RunQuery(*Conn(), "SELECT item FROM item_filenames WHERE storage=? AND filename=?",
                                 {storage, relative});
  if (!rows.Next()) return nullptr;
  return DoCreatePlaylistItem(rows.GetString(1));
}

void TKestrovaDB::DoExecuteSQL(const std::string& sqlText) {
  // A text that fails is rolled back, and with a backend that retries, it may be executed more
  // than once.
  RunInTransaction([&] { Conn()->CreateStatement()->ExecuteUpdate(sqlText); });
}

std::string TKestrovaDB::GetConfigValue(const std::string& name, const std::string& defaultValue) {
  return Updating(*this, [&] {
    CheckConnected();
    sql::ResultSet rows = RunQuery(*Conn(), "SELECT value FROM config WHERE name=?", {name});
    // The default is used only when there is no row; a value stored as an empty text is returned
    // empty.
    return rows.Next() ? rows.GetString(1) : defaultValue;
  });
}

void TKestrovaDB::SetConfigValue(const std::string& name, const std::string& value) {
  Updating(*this, [&] {
    CheckConnected();
    RunInTransaction([&] { DoSetConfigValue(name, value); });
  });
}

namespace {

/// Node kinds of the own database above ntCustom.
constexpr TDatabaseTreeNodeType ntArtist = ntCustom + 3;
constexpr TDatabaseTreeNodeType ntUnsorted = ntCustom + 31;

/// The start of the hour that holds `time` as slots are stored: rounded to the millisecond like
/// every timestamp written, then cut to the hour (local wall-clock time).
sql::Timestamp HourSlot(TDateTime time) {
  // Rounding before cutting matters near the full hour: 13:59:59.9996 rounds to 14:00:00.000 and
  // belongs to hour 14, whereas cutting first would give 13.
  sql::Timestamp slot = ToSqlTimestamp(time);
  slot.minute = 0;
  slot.second = 0;
  slot.microsecond = 0;
  return slot;
}

std::string HourText(const sql::Timestamp& hour) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:00", hour.year, hour.month, hour.day, hour.hour);
  return text;
}

}  // namespace

void TKestrovaDB::AfterConstruction() {
  TBaseZeosDatabase::AfterConstruction();
  // Without a queue or a logger that can be observed, the database works but writes no play log.
  if (!messageQueue_) return;
  Ref<IUpdateObject> logger = Query<IUpdateObject>(Instance()->GetLogger());
  if (!logger) return;
  // The logger announces every system-log line too; those pass by without taking the
  // database's lock, so a long transaction never holds up the dispatch thread for them.
  const TObjectID loggerID = logger->GetObjectID();
  messageQueue_->SetHandler([this, loggerID](const Ref<IBaseMessage>& message) {
    // Only the logger's messages are filtered by type. Those of any other sender go straight to
    // DispatchMessage.
    if (message->GetSender() == loggerID) {
      const std::string type = message->GetMessageType();
      if (type != "ITEM_START" && type != "ITEM_STOP") return;
    }
    DispatchMessage(message);
  });
  // Subscribing comes last, so the handler with its filter is in place before the first message
  // can arrive.
  logger->AddObserver(messageQueue_->GetHandle());
}

void TKestrovaDB::BeforeDestruction() noexcept {
  try {
    // Unsubscribes before the base class is taken down, so the logger stops sending to a queue
    // that is about to go. Nothing may escape from here because the method is noexcept.
    if (messageQueue_)
      if (Ref<IObservable> logger = Query<IObservable>(Instance()->GetLogger()))
        logger->RemoveObserver(messageQueue_->GetHandle());
  } catch (...) {  // the logger may be going down already; its queue handle dies with ours
  }
  TBaseZeosDatabase::BeforeDestruction();
}

void TKestrovaDB::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

// The base class sees each message first. Starts and stops are then logged only while connected;
// those that arrive in other states are dropped and not made up for later.
void TKestrovaDB::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseZeosDatabase::HandleMessage(message);
  const std::string type = message->GetMessageType();
  if (type != "ITEM_START" && type != "ITEM_STOP") return;
  if (GetState() != dsConnected) return;
  WritePlayLog(message, type == "ITEM_START");
}

// The message carries the item, a text that identifies this one playback and, for a stop, the
// played time in 100-ns units. A start inserts a row and the stop adds the duration to it. Items
// of other databases and items without an ID are passed over, because the log refers to items by
// number. An error ends in the system log and does not reach the caller.
void TKestrovaDB::WritePlayLog(const Ref<IBaseMessage>& message, bool start) {
  // Runs inside the update (the queue locks the database around its handler).
  try {
    Ref<IPlaylistItem> item = message->GetData(0).AsInterfaceOf<IPlaylistItem>();
    if (!item || item->GetDatabase() != GetUniqueID()) return;
    const std::string idText = item->GetDatabaseID();
    if (idText.empty()) return;
    const std::int32_t id = ParseItemID(idText);
    const std::string play = message->GetData(1).AsString();
    sql::Connection& connection = *Conn();
    if (start) {
      // The instance's corrected clock when the logger announced the start (its FakeNow then), not
      // when this queue got to it: a busy dispatch thread must not move the logged start.
      const sql::Timestamp now =
          ToSqlTimestamp(message->GetCreated() + Instance()->GetTimeCorrection().Value);
      const std::int64_t station = station_;
      // The PlayLog kind is handed on to RetryTransaction, so a backend can treat these short
      // writes differently from other transactions.
      RunInTransaction(
          [&] {
            Execute(connection,
                    "INSERT INTO playlistlog (starttime, station, item, uniqueid) VALUES (?, ?, ?, ?)",
                    {now, station, id, play});
          },
          TTransactionKind::PlayLog);
    } else {
      const double seconds = Seconds(message->GetData(2).AsInt64());
      RunInTransaction(
          [&] {
            // The playback text picks out the row its start has written, even if the same item was
            // played several times. If that row is missing, the update matches nothing and the
            // stop leaves no trace.
            Execute(connection, "UPDATE playlistlog SET duration=? WHERE item=? AND uniqueid=?",
                    {seconds, id, play});
          },
          TTransactionKind::PlayLog);
    }
  } catch (const std::exception& e) {
    // Never back to the logger or the player: the line is all.
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(
          lcError, TrFormat("Error writing log entry into database %s: %s", {CaptionNoLock(), e.what()}));
  }
}

// Lists this station's folders depth first, each as "ID=name" with its depth attached as the
// object. Folder 3 "Music" with a child 7 "Pop" gives "3=Music" at depth 0, then "7=Pop" at depth
// 1. Siblings are sorted by name, and a parent comes directly before its children.
Ref<IStrings> TKestrovaDB::GetFolders() {
  return Updating(*this, [&] {
    CheckConnected();
    sql::Connection& connection = *Conn();
    const std::int64_t station = station_;
    struct Folder {
      std::int32_t id;
      std::string name;
    };
    // A level is read whole before descending, so one statement serves every level.
    auto readLevel = [](sql::ResultSet rows) {
      std::vector<Folder> level;
      while (rows.Next())
        level.push_back({rows.GetInt(1), rows.GetString(2)});
      return level;
    };
    // Only the station is bound here. The parent is set anew for each folder before the statement
    // runs again.
    auto children = Prepare(
        connection, "SELECT idx, name FROM folders WHERE station=? AND parent=? ORDER BY name", {station});
    Ref<IStrings> result = TStringsAdapter::Create();
    std::function<void(const std::vector<Folder>&, std::uint32_t)> walk =
        [&](const std::vector<Folder>& level, std::uint32_t depth) {
          for (const Folder& folder : level) {
            result->AddObject(std::to_string(folder.id) + "=" + folder.name, depth);
            children->SetInt(2, folder.id);
            walk(readLevel(children->ExecuteQueryPrepared()), depth + 1);
          }
        };
    walk(readLevel(RunQuery(connection,
                            "SELECT idx, name FROM folders WHERE station=? AND parent IS NULL ORDER BY name",
                            {station})),
         0);
    // Folder 0 stands for items without a folder and comes last, after the real folders.
    result->AddObject("0=" + Tr("Unsorted"), 0);
    return result;
  });
}

std::int32_t TKestrovaDB::CreateFolder(std::int32_t station, std::int32_t parent, const std::string& name) {
  return Updating(*this, [&] {
    CheckConnected();
    sql::Connection& connection = *Conn();
    // The top level is stored as a NULL parent, which is what GetFolders and the tree ask for; a
    // stored 0 would make the folder invisible to both.
    const sql::Value parentValue = parent == 0 ? sql::Value(std::monostate{}) : sql::Value(parent);
    std::int32_t id = 0;
    RunInTransaction([&] {
      id = NextVal("folders_idx_seq");
      Execute(connection, "INSERT INTO folders (idx, parent, name, station) VALUES (?,?,?,?)",
              {id, parentValue, name, station});
    });
    return id;
  });
}

// Expects the item ID in column 1, the title in 2 and the duration last, with the artists between
// them when withArtists is set; a query that uses this must keep that order. Artists and title are
// shortened separately, so the joined "artists - title" may be longer than the limit. An item
// without artists shows its title alone, and a NULL duration counts as 0.
void TKestrovaDB::AddItemNodes(const Ref<IDatabaseTree>& tree, std::uint32_t parent, sql::ResultSet& rows,
                               bool withArtists) {
  const Ref<IDatabase> self(static_cast<IDatabase*>(this));
  const int durationColumn = withArtists ? 4 : 3;
  while (rows.Next()) {
    std::string caption = Utf8Left(rows.GetString(2), kTreeTextMaxChars);
    if (withArtists) {
      const std::string artists = Utf8Left(rows.GetString(3), kTreeTextMaxChars);
      if (!artists.empty()) caption = artists + " - " + caption;
    }
    const TTimeValue duration = rows.IsNull(durationColumn) ? 0 : ReadSeconds(rows, durationColumn);
    tree->AddNode(parent, self, ntItem, caption, false, duration, rows.GetString(1));
  }
}

// Adds the children of one node and no more, so a node's level is read only when it is asked for.
// The data of the parent node is the key for the query: a folder ID, an artist, a type's stored
// name or an attribute. Each case must therefore create its nodes with the data that the case for
// their kind reads back.
void TKestrovaDB::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                     const TDatabaseNodeData& parentData) {
  sql::Connection& connection = *Conn();
  const Ref<IDatabase> self(static_cast<IDatabase*>(this));
  const std::int64_t station = station_;
  const Variant stationParameter(station);
  switch (parentData.NodeType) {
    case ntRoot:
      tree->AddNode(parent, self, ntFolderRoot, Tr("Folders"), true, 0, "");
      tree->AddNode(parent, self, ntArtistRoot, Tr("Artists"), true, 0, "");
      tree->AddNode(parent, self, ntTypeRoot, Tr("Types"), true, 0, "");
      tree->AddNode(parent, self, ntAttributeRoot, Tr("Attributes"), true, 0, "");
      return;
    case ntFolderRoot:
      FillTreeFromQuery(tree, parent,
                        "SELECT idx, name FROM folders WHERE station=? AND parent IS NULL ORDER BY name",
                        {stationParameter}, ntFolder, "%s", {1}, "%s", {0}, 0, true);
      tree->AddNode(parent, self, ntUnsorted, Tr("Unsorted"), true, 0, "");
      return;
    case ntFolder: {
      std::int32_t folder = 0;
      // Data that is no integer adds no children instead of raising an error.
      if (!TryStrToInt(parentData.Data, folder)) return;
      FillTreeFromQuery(tree, parent,
                        "SELECT idx, name FROM folders WHERE station=? AND parent=? ORDER BY name",
                        {stationParameter, Variant(folder)}, ntFolder, "%s", {1}, "%s", {0}, 0, true);
      // Subfolders were added above, so they come before the items of the folder.
      sql::ResultSet rows =
          RunQuery(connection,
                   "SELECT i.idx, i.title, i.artists, i.duration FROM items i JOIN item_folders if "
                   "ON if.station=? AND if.item=i.idx WHERE if.folder=? ORDER BY i.artists, i.title",
                   {station, folder});
      AddItemNodes(tree, parent, rows, true);
      return;
    }
    case ntUnsorted: {
      // The station is part of the join condition, not of the WHERE clause, so items without a
      // matching folder row survive with a NULL folder. An item that has a folder only in another
      // station is therefore unsorted in this one.
      sql::ResultSet rows =
          RunQuery(connection,
                   "SELECT i.idx, i.title, i.artists, i.duration FROM items i LEFT JOIN item_folders "
                   "if ON if.station=? AND if.item=i.idx WHERE if.folder IS NULL ORDER BY i.artists, "
                   "i.title",
                   {station});
      AddItemNodes(tree, parent, rows, true);
      return;
    }
    case ntArtistRoot:
      FillTreeFromQuery(tree, parent, "SELECT DISTINCT artist FROM item_artists ORDER BY artist", {},
                        ntArtist, "%s", {0}, "%s", {0}, 0, true);
      return;
    case ntArtist: {
      sql::ResultSet rows = RunQuery(connection,
                                     "SELECT i.idx, i.title, i.duration FROM items i JOIN item_artists ia ON "
                                     "ia.item=i.idx WHERE ia.artist=? ORDER BY i.title",
                                     {parentData.Data});
      AddItemNodes(tree, parent, rows, false);
      return;
    }
    case ntTypeRoot:
      // Starts at 1, so the type with ordinal 0 gets no node. The node shows the display name but
      // carries the stored name, which the query for ntType compares with the column.
      for (std::size_t i = 1; i < EnumCount<TPlaylistItemType>(); ++i) {
        const auto type = static_cast<TPlaylistItemType>(i);
        tree->AddNode(parent, self, ntType, GetItemTypeDisplayName(type), true, 0, StoredName(type));
      }
      return;
    case ntType: {
      sql::ResultSet rows = RunQuery(
          connection, "SELECT i.idx, i.title, i.duration FROM items i WHERE i.type=? ORDER BY i.title",
          {parentData.Data});
      AddItemNodes(tree, parent, rows, false);
      return;
    }
    case ntAttributeRoot:
      FillTreeFromQuery(tree, parent, "SELECT DISTINCT name FROM item_attributes ORDER BY name", {},
                        ntAttribute, "%s", {0}, "%s", {0}, 0, true);
      return;
    case ntAttribute: {
      // The name goes into the node key here rather than through the select list: a parameter
      // there has no type a server could infer.
      sql::ResultSet rows =
          RunQuery(connection, "SELECT DISTINCT value FROM item_attributes WHERE name=? ORDER BY value",
                   {parentData.Data});
      while (rows.Next()) {
        const std::string value = Utf8Left(rows.GetString(1), kTreeTextMaxChars);
        tree->AddNode(parent, self, ntAttributeValue, value, true, 0,
                      Utf8Left(parentData.Data, kTreeTextMaxChars) + "===" + value);
      }
      return;
    }
    case ntAttributeValue: {
      // As "^(.*)===(.*)$" splits it: the name runs up to the last "===".
      const std::size_t split = parentData.Data.rfind("===");
      if (split == std::string::npos) return;
      // Attributes are kept per station, so the same name and value may exist twice for one item;
      // DISTINCT lists it once.
      sql::ResultSet rows =
          RunQuery(connection,
                   "SELECT DISTINCT i.idx, i.title, i.duration FROM items i JOIN item_attributes ia "
                   "ON ia.item=i.idx WHERE ia.name=? AND ia.value=? ORDER BY i.title",
                   {parentData.Data.substr(0, split), parentData.Data.substr(split + 3)});
      AddItemNodes(tree, parent, rows, false);
      return;
    }
    default:
      return;
  }
}

// Reads the hour that contains the given time, so any moment within the hour gives the same
// playlist. An hour without rows gives an empty playlist, and the base time is the start of the
// hour in either case.
Ref<IPlaylist> TKestrovaDB::LoadHourPlaylist(std::uint32_t station, TDateTime slot) {
  const sql::Timestamp hour = HourSlot(slot);
  sql::ResultSet rows =
      RunQuery(*Conn(), "SELECT item, xmldata FROM playlist WHERE station=? AND slot=? ORDER BY pos",
               {static_cast<std::int64_t>(station), hour});
  Ref<IPlaylist> playlist = LoadItemList(rows, TrFormat("hour %s", {HourText(hour)}));
  playlist->SetBaseTime(FromSqlTimestamp(hour));
  return playlist;
}

Ref<IPlaylist> TKestrovaDB::DoGetPlaylist(TDateTime slot) {
  return LoadHourPlaylist(station_, slot);
}

// Replaces this station's whole hour with the playlist given, inside one transaction, so a failure
// keeps the old hour. An empty playlist simply clears it.
void TKestrovaDB::SavePlaylist(TDateTime slot, const Ref<IPlaylist>& playlist) {
  Updating(*this, [&] {
    CheckConnected();
    sql::Connection& connection = *Conn();
    // Readers look at the start of the hour, so that is where the rows go whatever the caller
    // passed.
    const sql::Timestamp hour = HourSlot(slot);
    const std::int64_t station = station_;
    const std::string uniqueID = GetUniqueID();
    RunInTransaction([&] {
      Execute(connection, "DELETE FROM playlist WHERE station=? AND slot=?", {station, hour});
      // Holds the playlist steady while its count and indexes are used, and is released again
      // before a possible second attempt.
      ReadGuard<IPlaylist> read(*playlist);
      auto insert = connection.PrepareStatement(
          "INSERT INTO playlist (station, slot, pos, item, duration, xmltype, xmldata) "
          "VALUES(?,?,?,?,?,?,?)");
      const std::int32_t count = playlist->GetCount();
      for (std::int32_t i = 0; i < count; ++i) {
        Ref<IPlaylistItem> item = playlist->GetItem(i);
        insert->SetLong(1, station);
        insert->SetValue(2, hour);
        insert->SetInt(3, i);
        // The duration column is left NULL in every row.
        insert->SetNull(5);
        // Uses the same three forms as container content, so LoadItemList can read both. Items
        // from elsewhere are complete XML, while own items are references that follow later
        // changes in the database.
        if (item->GetDatabase() != uniqueID || item->GetDatabaseID().empty()) {
          insert->SetNull(4);
          insert->SetString(6, item->GetXMLNodeName());
          insert->SetString(7, item->GetXMLUTF8(ofNone));
        } else {
          insert->SetInt(4, ParseItemID(item->GetDatabaseID()));
          if (item->GetFlags().Contains(pifCustomized)) {
            insert->SetString(6, item->GetXMLNodeName());
            insert->SetString(7, item->GetFilteredXML({pidFilename, pidDatabaseLink}));
          } else {
            insert->SetNull(6);
            insert->SetNull(7);
          }
        }
        insert->ExecuteUpdatePrepared();
      }
    });
  });
}

Ref<IDBTemplate> TKestrovaDB::CreateTemplate() {
  return Ref<IDBTemplate>(Make<TDBTemplate>(Instance()).get());
}

// Reads the head row first, so an unknown ID raises before any template is created. Everything is
// then filled in within one update of the new template, which nobody else has seen yet.
Ref<IDBTemplate> TKestrovaDB::LoadTemplate(std::int32_t id) {
  return Updating(*this, [&] {
    CheckConnected();
    sql::Connection& connection = *Conn();
    sql::ResultSet head = RunQuery(connection, "SELECT name, description FROM templates WHERE idx=?", {id});
    if (!head.Next()) throw EMessage(TrFormat("Invalid ID: %s", {std::to_string(id)}));
    Ref<TDBTemplate> result = Make<TDBTemplate>(Instance());
    Updating(*result, [&] {
      result->SetID(id);
      result->SetName(head.GetString(1));
      result->SetDescription(head.GetString(2));
      sql::ResultSet rows = RunQuery(
          connection,
          "SELECT folder, itemtype, fixed, optional, pos FROM templateitems WHERE template=? ORDER BY pos",
          {id});
      // Prepared once and run for each item. The item's position, column 5 of the outer query,
      // links it to its attributes.
      auto attributes = connection.PrepareStatement(
          "SELECT name, value FROM templateitem_attributes WHERE template=? AND pos=? ORDER BY name");
      while (rows.Next()) {
        Ref<TDBTemplateItem> item = Make<TDBTemplateItem>(Instance());
        Updating(*item, [&] {
          // NULL folder and NULL type are how SaveTemplate writes 0 and pitUnknown. The two flags
          // are true only for the number 1.
          item->SetFolder(rows.IsNull(1) ? 0 : rows.GetInt(1));
          item->SetItemType(rows.IsNull(2) ? pitUnknown : ItemTypeFromName(rows.GetString(2)));
          item->SetFixed(rows.GetInt(3) == 1);
          item->SetOptional(rows.GetInt(4) == 1);
          attributes->SetInt(1, id);
          attributes->SetInt(2, rows.GetInt(5));
          sql::ResultSet lines = attributes->ExecuteQueryPrepared();
          Ref<IStrings> list = item->GetAttributes();
          while (lines.Next())
            list->Add(lines.GetString(1) + "=" + lines.GetString(2));
        });
        result->Add(Ref<IInterface>(static_cast<IDBTemplateItem*>(item.get())));
      }
    });
    return Ref<IDBTemplate>(result.get());
  });
}

Ref<IPlaylist> TKestrovaDB::GeneratePlaylist(std::int32_t id) {
  return Updating(*this, [&] {
    CheckConnected();
    TDBPlaylistGenerator generator(Instance(), TDateTime(0.0), Ref<IKestrovaDB>(this));
    Ref<IStrings> warnings;
    Ref<IPlaylist> playlist;
    // The generator's warnings end in a local list and are not passed on; the caller gets the
    // playlist alone.
    generator.Generate(id, warnings, playlist, TDateTime(0.0));
    return playlist;
  });
}

// Saves under the given ID, or creates a new template when it is 0, and returns the ID used. The
// template is first copied into plain values under its read lock, so it is not locked while the
// SQL runs and a repeated attempt writes the same content. Items and attributes are replaced as a
// whole, not compared with the old ones.
std::int32_t TKestrovaDB::SaveTemplate(std::int32_t id, const Ref<IDBTemplate>& value) {
  return Updating(*this, [&] {
    CheckConnected();
    sql::Connection& connection = *Conn();
    struct Line {
      std::int32_t folder;
      TPlaylistItemType type;
      bool fixed;
      bool optional;
      std::vector<std::pair<std::string, std::string>> attributes;
    };
    std::string name;
    std::string description;
    std::vector<Line> lines;
    {
      ReadGuard<IDBTemplate> read(*value);
      name = value->GetName();
      description = value->GetDescription();
      const std::int32_t count = value->GetCount();
      for (std::int32_t i = 0; i < count; ++i) {
        Ref<IDBTemplateItem> item = value->GetItem(i);
        Line line{item->GetFolder(), item->GetItemType(), item->GetFixed(), item->GetOptional(), {}};
        Ref<IStrings> attributes = item->GetAttributes();
        // Lines without a name, such as a text with no "=", cannot be stored as name and value and
        // are left out.
        for (int a = 0; a < attributes->GetCount(); ++a)
          if (!attributes->GetName(a).empty())
            line.attributes.emplace_back(attributes->GetName(a), attributes->GetValueFromIndex(a));
        lines.push_back(std::move(line));
      }
    }
    std::int32_t result = id;
    RunInTransaction([&] {
      if (id != 0) {
        // An ID that names no template would leave items without their template.
        if (Prepare(connection, "UPDATE templates SET name=?, description=? WHERE idx=?",
                    {name, description, id})
                ->ExecuteUpdatePrepared() == 0)
          throw EMessage(TrFormat("Invalid ID: %s", {std::to_string(id)}));
        // Attributes go before the items they belong to, and both are written anew below.
        Execute(connection, "DELETE FROM templateitem_attributes WHERE template=?", {id});
        Execute(connection, "DELETE FROM templateitems WHERE template=?", {id});
      } else {
        // Drawn within the transaction, so a repeated attempt uses a fresh number and the result
        // always holds the one committed.
        result = NextVal("templates_idx_seq");
        Execute(connection, "INSERT INTO templates (idx, name, description) VALUES (?,?,?)",
                {result, name, description});
      }
      auto insertItem = connection.PrepareStatement(
          "INSERT INTO templateitems (template, pos, folder, itemtype, fixed, optional) VALUES "
          "(?,?,?,?,?,?)");
      auto insertAttribute = connection.PrepareStatement(
          "INSERT INTO templateitem_attributes (template, pos, name, value) VALUES (?,?,?,?)");
      // Positions are counted from 0 without gaps, whatever the table held before, and tie each
      // attribute row to its item.
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const auto pos = static_cast<std::int32_t>(i);
        insertItem->SetInt(1, result);
        insertItem->SetInt(2, pos);
        if (line.folder == 0) {
          insertItem->SetNull(3);
        } else {
          insertItem->SetInt(3, line.folder);
        }
        if (line.type == pitUnknown) {
          insertItem->SetNull(4);
        } else {
          insertItem->SetString(4, StoredName(line.type));
        }
        insertItem->SetInt(5, line.fixed ? 1 : 0);
        insertItem->SetInt(6, line.optional ? 1 : 0);
        insertItem->ExecuteUpdatePrepared();
        for (const auto& [attributeName, attributeValue] : line.attributes) {
          insertAttribute->SetInt(1, result);
          insertAttribute->SetInt(2, pos);
          insertAttribute->SetString(3, attributeName);
          insertAttribute->SetString(4, attributeValue);
          insertAttribute->ExecuteUpdatePrepared();
        }
      }
    });
    // Only after the commit: a failed save leaves the template as it was.
    value->SetID(result);
    return result;
  });
}

}  // namespace kes
