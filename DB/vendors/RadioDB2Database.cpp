/*
 * Turns rows of a PostgreSQL radio schedule into playlist items and writes edited titles back.
 * Searches, hourly playlists and the item nodes of the tree each reduce a row to a text ID of kind
 * and number. DoCreatePlaylistItem parses that ID again to choose the table to read, so the places
 * that build IDs and ParseID must change together. File names pass through LocalPath, which reads
 * the path settings on each call, so these must be loaded before items are made. Times are
 * multiplied by kTimeValuePerStoreUnit on reading and divided by it on saving.
 */
#include "DB/vendors/RadioDB2Database.h"

#include <array>
#include <cstdio>
#include <limits>
#include <utility>

#include "DB/base/SqlVariant.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylist.h"
#include "core/tools/TextTools.h"
#include "core/types/DateTime.h"
#include "core/types/Numbers.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

// Element kinds of the store.
constexpr std::int32_t kTitle = 1;
// Read and saved exactly like kTitle. The search and the tree hand out kTitle only, so this kind
// arrives through schedule rows or an ID given by the caller.
constexpr std::int32_t kTitle2 = 2;
constexpr std::int32_t kMultilist = 3;
constexpr std::int32_t kText = 4;
constexpr std::int32_t kEditorial = 5;
// Read in the same way as kText. DoGetPlaylist also gives this kind to editorial rows whose dbid
// is 0.
constexpr std::int32_t kText2 = 6;
constexpr std::int32_t kPackaging = 4097;

/// Store times are microseconds.
constexpr std::int64_t kTimeValuePerStoreUnit = 10;

// Kind and element fit 32 bits because ParseID checks them. The colour stays 64 bits wide since it
// may reach the unsigned 32-bit maximum; 0 means that no colour was given.
struct ElementID {
  std::int32_t kind = 0;
  std::int32_t element = 0;
  std::int64_t color = 0;
};

// The digit test refuses a sign, so a parsed value is never negative and ParseID has to check
// upper bounds only.
bool ParseNumber(std::string_view text, std::int64_t& out) {
  return IsAllDigits(text) && TryStrToInt64(text, out);
}

/// "<kind>-<element>" with an optional "-<colour>", all decimal.
ElementID ParseID(const std::string& id) {
  // For "1-42-255" the dashes are at 1 and 4, giving kind 1, element 42 and colour 255. For "1-42"
  // there is no second dash, so the element runs to the end of the text and the colour stays 0.
  ElementID parsed;
  const std::size_t first = id.find('-');
  const std::size_t second = first == std::string::npos ? std::string::npos : id.find('-', first + 1);
  std::int64_t kind = 0, element = 0, color = 0;
  const std::string_view text(id);
  // The first test must stay in front: without a dash, first is npos and first + 1 would wrap to
  // 0. The limits are compared in 64 bits before the casts below, so element 2147483648 is refused
  // instead of turning into another number.
  const bool ok = first != std::string::npos && ParseNumber(text.substr(0, first), kind) &&
                  ParseNumber(text.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                 : second - first - 1),
                              element) &&
                  (second == std::string::npos || ParseNumber(text.substr(second + 1), color)) &&
                  kind <= std::numeric_limits<std::int32_t>::max() &&
                  element <= std::numeric_limits<std::int32_t>::max() &&
                  color <= std::numeric_limits<std::uint32_t>::max();
  if (!ok) throw Exception(TrFormat("RadioDB2: Invalid ID: %s", {id}));
  parsed.kind = static_cast<std::int32_t>(kind);
  parsed.element = static_cast<std::int32_t>(element);
  parsed.color = color;
  return parsed;
}

/// The cue points written back, in the order of the UPDATE's parameters 2 to 8.
constexpr std::array<std::pair<TCuePositionType, const char*>, 7> kSavedCues = {{
    {ptCueIn, "Cue"},
    {ptRamp1, "Ramp"},
    {ptRamp2, "Ramp2"},
    {ptRamp3, "Ramp3"},
    {ptOutro, "Outro"},
    {ptFadeOut, "Fadeout"},
    {ptCueOut, "Cueout"},
}};

}  // namespace

// The prefix is removed before separators are changed, so StripPath must be written with the
// store's own separator. With StripPath "M:\Audio\", delimiter "\" and BaseDir "/srv/music/", the
// stored "M:\Audio\pop\a.mp3" becomes "/srv/music/pop/a.mp3". No separator is added at the join,
// so BaseDir has to end with one unless the remaining path starts with it.
std::string TRadioDB2Database::LocalPath(const std::string& stored) {
  std::string path = stored;
  const std::string strip = GetStripPath();
  if (!strip.empty() && path.starts_with(strip)) path.erase(0, strip.size());
  // The store names files with its machines' separator; here the separator is "/".
  const std::string delimiter = GetPathDelimiter();
  // An empty delimiter would match at every position without moving i forward, and the loop would
  // not end. With "/" there is nothing to change.
  if (!delimiter.empty() && delimiter != "/") {
    std::string out;
    for (std::size_t i = 0; i < path.size();) {
      // A match consumes the whole delimiter, so one of several characters still gives a single
      // slash: with "::" the name "a::b" becomes "a/b".
      if (path.compare(i, delimiter.size(), delimiter) == 0) {
        out += '/';
        i += delimiter.size();
      } else {
        out += path[i++];
      }
    }
    path = std::move(out);
  }
  return GetBaseDir() + path;
}

void TRadioDB2Database::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseConfigurableZeosDatabase::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  // Each setting defaults to an empty string, which switches its step off: nothing is put before
  // the path, nothing is stripped, separators stay as stored, and DoConnect requests no encoding.
  SetBaseDir(config->ReadString(category, section, "BaseDir", ""));
  SetStripPath(config->ReadString(category, section, "StripPath", ""));
  SetPathDelimiter(config->ReadString(category, section, "PathDelimiter", ""));
  SetEncoding(config->ReadString(category, section, "Encoding", ""));
}

void TRadioDB2Database::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseConfigurableZeosDatabase::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  // The key names must match those in DoLoadConfig, or a setting is lost on the next load.
  config->WriteString(category, section, "BaseDir", GetBaseDir());
  config->WriteString(category, section, "StripPath", GetStripPath());
  config->WriteString(category, section, "PathDelimiter", GetPathDelimiter());
  config->WriteString(category, section, "Encoding", GetEncoding());
}

void TRadioDB2Database::DoConnect() {
  // The inherited connect comes first because the encoding is requested on the session it opens.
  TBaseConfigurableZeosDatabase::DoConnect();
  // Strings are UTF-8 throughout: the session stays on UTF8 (the server converts from the
  // store's encoding), and a setting for another character set only earns a warning. Without a
  // setting there is no Windows code page to choose one from.
  const std::string encoding = GetEncoding();
  if (encoding.empty()) return;
  // Only an SQL error is absorbed here, so a refused encoding still leaves the database connected.
  // Without a logger the refusal passes silently.
  try {
    Connection()->SetClientEncoding(encoding);
  } catch (const sql::SqlError& e) {
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(TLogCategory::lcWarning,
                        TrFormat("%s: client encoding %s is not used, the connection stays on UTF8",
                                 {CaptionNoLock(), encoding}));
  }
}

Ref<IPlaylistItem> TRadioDB2Database::DoCreatePlaylistItem(const std::string& id) {
  // Parsing comes before any database access, so a malformed ID throws without running a query.
  const ElementID parsed = ParseID(id);
  sql::Connection& connection = Conn();
  Ref<IFactory> factory = Instance()->GetFactory();
  Ref<IPlaylistItem> item;
  // Runs a query whose only parameter is the element number and returns the result set placed on
  // its first row. The branches below read their columns straight from it, without calling Next
  // themselves.
  auto firstRow = [&](const char* sql) {
    auto select = connection.PrepareStatement(sql);
    select->SetInt(1, parsed.element);
    sql::ResultSet rows = select->ExecuteQueryPrepared();
    rows.Next();  // without a row the first read raises the layer's error
    return rows;
  };
  const std::string uniqueID = GetUniqueID();
  switch (parsed.kind) {
    case kTitle:
    case kTitle2: {
      // The end type is joined with LEFT JOIN, so a title without one is still found. The artist
      // is an inner join: a title whose InterpretID matches no artist gives no row, and reading it
      // fails.
      sql::ResultSet row = firstRow(
          "SELECT i.\"Interpret\", t.\"Titel\", t.datei, t.\"Laenge\", t.\"Cue\", t.\"Ramp\", t.\"Outro\", "
          "t.\"Fadeout\", t.\"Cueout\", t.\"Bemerkung\", e.\"End\", t.\"Ramp2\", t.\"Ramp3\", t.\"HookIn\", "
          "t.\"HookFade\", t.\"HookOut\", t.\"StartNext\" FROM interpret i JOIN titel t ON "
          "i.\"InterpretID\"=t.\"InterpretID\" LEFT JOIN \"end\" e ON e.\"EndID\"=t.\"EndID\" WHERE "
          "t.\"TitelID\"=?");
      const std::string file = LocalPath(row.GetString(3));
      Ref<IFilePlaylistItem> fileItem = factory->CreateFilePlaylistItem(file, {});
      item = Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(fileItem.get()));
      Updating(*item, [&] {
        // The ID is kept exactly as passed in, colour part included. DoSavePlaylistItem parses it
        // again later and ignores the colour.
        item->SetDatabaseID(id);
        item->SetPersistentDatabaseID(id);
        item->GetArtists()->SetText(row.GetString(1));
        item->SetTitle(row.GetString(2));
        item->SetDuration(row.GetLong(4) * kTimeValuePerStoreUnit);
        // The numbers are positions in the SELECT list, counted from 1, and must follow any change
        // to it; column 12, for example, is "Ramp2". A stored 1500000, which is 1.5 seconds,
        // becomes 15000000.
        const std::pair<int, TCuePositionType> cues[] = {
            {5, ptCueIn},  {6, ptRamp1},   {7, ptOutro},     {8, ptFadeOut},  {9, ptCueOut},    {12, ptRamp2},
            {13, ptRamp3}, {14, ptHookIn}, {15, ptHookFade}, {16, ptHookOut}, {17, ptStartNext}};
        for (const auto& [column, type] : cues)
          item->SetCuePosition(type, row.GetLong(column) * kTimeValuePerStoreUnit);
        item->SetComment(row.GetString(10));
        item->SetEndType(row.GetString(11));
        item->SetDatabase(uniqueID);
      });
      break;
    }
    case kMultilist:
    case kEditorial:
    case kPackaging: {
      const char* sql =
          parsed.kind == kMultilist ? "SELECT \"Name\", datei, laenge, startposition, fade, fadeduration "
                                      "FROM multilistelement WHERE "
                                      "\"MultilistelementID\"=?"
          : parsed.kind == kEditorial
              ? "SELECT \"Name\", datei, laenge, startposition, fade, fadeduration FROM redaktion WHERE "
                "\"ElementID\"=?"
              : "SELECT \"Name\", datei, laenge, startposition, fade, fadeduration FROM verpackung WHERE "
                "\"ElementID\"=?";
      // The three queries return the same columns in the same order, so one block can read them
      // all. A column added to one has to be added to the others.
      sql::ResultSet row = firstRow(sql);
      Ref<IFilePlaylistItem> fileItem = factory->CreateFilePlaylistItem(LocalPath(row.GetString(2)), {});
      item = Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(fileItem.get()));
      Updating(*item, [&] {
        item->SetDatabaseID(id);
        item->SetPersistentDatabaseID(id);
        item->GetArtists()->SetText("");
        item->SetTitle(row.GetString(1));
        item->SetDuration(row.GetLong(3) * kTimeValuePerStoreUnit);
        item->SetCuePosition(ptCueIn, row.GetLong(4) * kTimeValuePerStoreUnit);
        item->SetCuePosition(ptFadeOut, row.GetLong(5) * kTimeValuePerStoreUnit);
        // Fade durations are scaled differently from the positions above: microseconds are divided
        // down to milliseconds, so a stored 2500000 becomes 2500.
        item->SetFadeDuration(row.GetLong(6) / 1000);
        item->SetDatabase(uniqueID);
      });
      break;
    }
    case kText:
    case kText2: {
      // For text kinds the element number is the PlaylistID of a schedule row, not the key of an
      // element table. The item has no file, and this branch sets no database ID, artist or
      // comment on it.
      sql::ResultSet row =
          firstRow("SELECT playlist.text, playlist.laenge FROM playlist WHERE \"PlaylistID\"=?");
      item = factory->CreateDummyPlaylistItem();
      Updating(*item, [&] {
        item->SetTitle(row.GetString(1));
        item->SetDuration(row.GetLong(2) * kTimeValuePerStoreUnit);
      });
      break;
    }
    default: {
      std::string text = Tr("RadioDB2: Invalid element type: %d");
      // The number is put in by hand, and only if the translated text still contains the
      // placeholder; replacing at npos would throw a different exception and hide this message.
      if (const std::size_t at = text.find("%d"); at != std::string::npos)
        text.replace(at, 2, std::to_string(parsed.kind));
      throw Exception(text);
    }
  }
  // Applied after the switch, so it holds for every kind. Colour 0 counts as none and leaves the
  // item unmarked.
  if (parsed.color != 0) {
    Updating(*item, [&] {
      item->SetColor(static_cast<TColor>(parsed.color));
      item->SetColored(true);
    });
  }
  return item;
}

Ref<IPlaylist> TRadioDB2Database::DoGetPlaylist(TDateTime slot) {
  Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
  // Only the date and the hour select the slot; a time of 14:37 looks for that day with zeit 14.
  const sql::Timestamp time = ToSqlTimestamp(slot);
  sql::Connection& connection = Conn();
  auto findSlot =
      connection.PrepareStatement("SELECT \"ProgrammplatzID\" FROM programmplatz WHERE tag=? AND zeit=?");
  findSlot->SetDate(1, sql::Date{time.year, time.month, time.day});
  findSlot->SetInt(2, time.hour);
  sql::ResultSet slots = findSlot->ExecuteQueryPrepared();
  // An hour without a programme slot gives an empty playlist, not null. If several rows match, the
  // first one is used.
  if (!slots.Next()) return playlist;
  auto entries = connection.PrepareStatement(
      "SELECT playlist.elementtyp, playlist.dbid, playlist.\"PlaylistID\", playlist.color FROM playlist "
      "WHERE "
      "playlist.\"ProgrammplatzID\"=? ORDER BY playlist.playlisttyp, playlist.\"PlaylistID\"");
  entries->SetLong(1, slots.GetLong(1));
  sql::ResultSet rows = entries->ExecuteQueryPrepared();
  while (rows.Next()) {
    // The try block sits inside the loop so that the remaining rows are still read after a
    // failure. Errors from the two queries themselves lie outside it and reach the caller.
    try {
      std::int64_t kind = rows.GetLong(1);
      std::int64_t element = rows.GetLong(2);
      const std::string colorText = rows.GetString(4);
      // The column holds the HTML colour without its leading "#", which is added before
      // conversion. An empty text becomes 0, the value for no colour.
      const std::int64_t color =
          colorText.empty() ? 0 : static_cast<std::int64_t>(HTMLColorToColor("#" + colorText, 0));
      if (kind == kText || kind == kText2) element = rows.GetLong(3);
      // An editorial row without an element is turned into a text entry of the schedule row
      // itself. With PlaylistID 900 and no colour, the ID built below is "6-900-0".
      if (kind == kEditorial && element == 0) {
        kind = kText2;
        element = rows.GetLong(3);
      }
      playlist->Add(DoCreatePlaylistItem(std::to_string(kind) + "-" + std::to_string(element) + "-" +
                                         std::to_string(color)));
    } catch (const std::exception&) {
      // One row that cannot be made costs its own entry, as the store's own program does.
    }
  }
  return playlist;
}

Ref<IDatabaseSearchHandler> TRadioDB2Database::DoSearchItems(const std::string& searchString,
                                                             const Ref<IPlaylist>& resultPlaylist) {
  // "%" and "_" in the text stay wildcards of ILIKE; the text is bound, never part of the SQL.
  auto statement = Conn().PrepareStatement(
      "SELECT titel.\"TitelID\", ? FROM titel LEFT JOIN interpret ON "
      "interpret.\"InterpretID\"=titel.\"InterpretID\" "
      "WHERE titel.\"Titel\" ILIKE ? OR interpret.\"Interpret\" ILIKE ? UNION SELECT \"MultilistelementID\", "
      "? "
      "FROM multilistelement WHERE \"Name\" ILIKE ? UNION SELECT \"ElementID\", ? FROM redaktion WHERE "
      "\"Name\" "
      "ILIKE ? UNION SELECT \"ElementID\", ? FROM verpackung WHERE \"Name\" ILIKE ?");
  // An empty search text gives "%%", which matches every name that is not null.
  const std::string pattern = "%" + searchString + "%";
  // Each SELECT returns its element kind as a bound second column. UNION drops equal rows, and the
  // kind keeps elements of different tables apart when they share a number. The parameters
  // alternate between kinds and patterns in the order of the SQL text, so adding a SELECT shifts
  // those after it.
  statement->SetInt(1, kTitle);
  statement->SetString(2, pattern);
  statement->SetString(3, pattern);
  statement->SetInt(4, kMultilist);
  statement->SetString(5, pattern);
  statement->SetInt(6, kEditorial);
  statement->SetString(7, pattern);
  statement->SetInt(8, kPackaging);
  statement->SetString(9, pattern);
  sql::ResultSet rows = statement->ExecuteQueryPrepared();
  Ref<IDatabaseSearchHandler> handler(Make<TSyncDatabaseSearchHandler>(Instance()).get());
  // The kind is column 2 and the number column 1, so title 42 becomes "1-42". There is no catch
  // here: unlike in DoGetPlaylist, an item that fails ends the search, and the items added before
  // it stay in resultPlaylist.
  while (rows.Next())
    resultPlaylist->Add(DoCreatePlaylistItem(rows.GetString(2) + "-" + rows.GetString(1)));
  return handler;
}

void TRadioDB2Database::DoSavePlaylistItem(const Ref<IPlaylistItem>& item) {
  std::string id, title, comment;
  std::array<TTimeValue, kSavedCues.size()> positions{};
  // Everything needed from the item is copied in one Updating call; the checks and the SQL
  // afterwards work on these copies alone.
  Updating(*item, [&] {
    id = item->GetDatabaseID();
    title = item->GetTitle();
    comment = item->GetComment();
    for (std::size_t i = 0; i < kSavedCues.size(); ++i)
      positions[i] = item->GetCuePosition(kSavedCues[i].first);
  });
  // An item with an empty database ID fails here, because the ID has no dash.
  const ElementID parsed = ParseID(id);
  if (parsed.kind != kTitle && parsed.kind != kTitle2)
    throw Exception(Tr("Database update is not possible for this item type."));
  // Every value is checked before the UPDATE, so a cue point that does not fit writes nothing.
  std::array<std::int32_t, kSavedCues.size()> stored{};
  for (std::size_t i = 0; i < kSavedCues.size(); ++i) {
    // The division drops what is finer than a microsecond: 123456789 is stored as 12345678 and
    // reads back as 123456780. The 32-bit limit of 2147483647 microseconds allows positions up to
    // about 35 minutes and 47 seconds.
    const TTimeValue value = positions[i] / kTimeValuePerStoreUnit;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
      throw Exception(TrFormat("RadioDB2: cue point %s of %s is out of range: %s",
                               {kSavedCues[i].second, id, std::to_string(positions[i])}));
    stored[i] = static_cast<std::int32_t>(value);
  }
  sql::Connection& connection = Conn();
  auto update = connection.PrepareStatement(
      "UPDATE titel SET \"Titel\"=?, \"Cue\"=?, \"Ramp\"=?, \"Ramp2\"=?, \"Ramp3\"=?, \"Outro\"=?, "
      "\"Fadeout\"=?, "
      "\"Cueout\"=?, \"Bemerkung\"=? WHERE \"TitelID\"=?");
  update->SetString(1, title);
  // Index 0 goes to parameter 2 and index 6 to parameter 8, so the order of kSavedCues must stay
  // that of the SET list. Artist, duration, end type, hook points and the start of the next title
  // are not written.
  for (std::size_t i = 0; i < stored.size(); ++i)
    update->SetInt(static_cast<int>(i) + 2, stored[i]);
  update->SetString(9, comment);
  update->SetInt(10, parsed.element);
  update->ExecuteUpdatePrepared();
  // Reached only when the UPDATE has not thrown.
  connection.Commit();
}

void TRadioDB2Database::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                           const TDatabaseNodeData& parentData) {
  const Ref<IDatabase> self(static_cast<IDatabase*>(this));
  // The text stored with the parent node, such as an artist or category ID, becomes the filter
  // value of the query for its children.
  const Variant data(parentData.Data);
  // Each call adds just one level below the parent. The child nodes carry the kind and data that a
  // later call needs to go one level deeper.
  switch (parentData.NodeType) {
    case ntRoot:
      tree->AddNode(parent, self, ntVendorArtists, Tr("Artists"), true, 0, "");
      tree->AddNode(parent, self, ntRadioDB2Categories, Tr("Categories"), true, 0, "");
      tree->AddNode(parent, self, ntRadioDB2Rotations, Tr("Rotations"), true, 0, "");
      tree->AddNode(parent, self, ntRadioDB2Jingles, Tr("Jingles"), true, 0, "");
      break;
    case ntVendorArtists:
      FillTreeFromQuery(tree, parent,
                        "SELECT \"InterpretID\", \"Interpret\" FROM interpret ORDER BY \"Interpret\"", {},
                        ntVendorArtist, "%s", {1}, "%s", {0}, 0, true);
      break;
    case ntVendorArtist:
      // The lists in braces count columns from 0, unlike the result set reads above. The kind is
      // selected as column 2, so "%s-%s" with {2, 0} yields an ID such as "1-42", ready for
      // ParseID.
      FillTreeFromQuery(
          tree, parent,
          "SELECT \"TitelID\", \"Titel\", ? FROM titel WHERE \"InterpretID\"=? ORDER BY \"Titel\"",
          {Variant(std::int32_t{kTitle}), data}, ntItem, "%s", {1}, "%s-%s", {2, 0}, 0, false);
      break;
    case ntRadioDB2Categories:
      FillTreeFromQuery(tree, parent,
                        "SELECT \"KategorieID\", \"Kategorie\" FROM kategorie ORDER BY \"Kategorie\"", {},
                        ntRadioDB2Category, "%s", {1}, "%s", {0}, 0, true);
      break;
    case ntRadioDB2Category:
      // The caption takes artist and title from columns 2 and 1, as "Artist - Title", while the ID
      // is built from the kind in column 3 and the number in column 0.
      FillTreeFromQuery(
          tree, parent,
          "SELECT titel.\"TitelID\", titel.\"Titel\", interpret.\"Interpret\", ? FROM titel JOIN "
          "Interpret ON titel.\"InterpretID\"=interpret.\"InterpretID\" WHERE titel.\"KategorieID\"=? "
          "ORDER BY interpret.\"Interpret\",titel.\"Titel\"",
          {Variant(std::int32_t{kTitle}), data}, ntItem, "%s - %s", {2, 1}, "%s-%s", {3, 0}, 0, false);
      break;
    case ntRadioDB2Rotations:
      FillTreeFromQuery(tree, parent,
                        "SELECT \"RotationID\", \"Rotation\" FROM rotation ORDER BY \"Rotation\"", {},
                        ntRadioDB2Rotation, "%s", {1}, "%s", {0}, 0, true);
      break;
    case ntRadioDB2Rotation:
      FillTreeFromQuery(
          tree, parent,
          "SELECT titel.\"TitelID\", titel.\"Titel\", interpret.\"Interpret\", ? FROM titel JOIN "
          "interpret ON titel.\"InterpretID\"=interpret.\"InterpretID\" WHERE titel.\"RotationID\"=? "
          "ORDER BY interpret.\"Interpret\",titel.\"Titel\"",
          {Variant(std::int32_t{kTitle}), data}, ntItem, "%s - %s", {2, 1}, "%s-%s", {3, 0}, 0, false);
      break;
    case ntRadioDB2Jingles: {
      // The position in this array decides the typ value looked up later: "Jingles" gets data "1"
      // and "Other" gets "5". Reordering the names would show elements under the wrong group. Only
      // the caption is translated, so the lookup does not depend on the language.
      const char* groups[] = {"Jingles", "Drops", "Beds", "Promos", "Other"};
      for (int i = 0; i < 5; ++i)
        tree->AddNode(parent, self, ntRadioDB2JingleGroup, Tr(groups[i]), true, 0, std::to_string(i + 1));
      break;
    }
    case ntRadioDB2JingleGroup:
      FillTreeFromQuery(
          tree, parent, "SELECT \"ElementID\", \"Name\", ? FROM verpackung WHERE typ=? ORDER BY \"Name\"",
          {Variant(std::int32_t{kPackaging}), data}, ntItem, "%s", {1}, "%s-%s", {2, 0}, 0, false);
      break;
    default:
      break;
  }
}

}  // namespace kes
