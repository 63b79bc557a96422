/*
 * Maps the songs, cue data, hourly playlists and rotations of an SQL store onto playlist items,
 * playlists, searches and a browse tree. The song's idx, carried as text, ties these together:
 * tree nodes hold it as their data, playlist rows pass it to DoCreatePlaylistItem, and the item
 * keeps it as its database ID for DoSavePlaylistItem to read back. The queries go through the
 * inherited connection, which must be open. Saving writes title, comment, cue points and end type,
 * but not artist, duration or file name.
 */
#include "DB/vendors/EldoDBDatabase.h"

#include <array>
#include <string_view>
#include <utility>

#include "DB/base/SQLDatabaseSearchHandler.h"
#include "DB/base/SqlVariant.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylist.h"
#include "core/tools/TextTools.h"
#include "core/types/Numbers.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

/// The cue rows of songData and the cue points they hold, in the order they are written.
constexpr std::array<std::pair<std::string_view, TCuePositionType>, 5> kCueAttributes = {{
    {"CUE", ptCueIn},
    {"RAMP", ptRamp1},
    {"OUTRO", ptOutro},
    {"FADEOUT", ptFadeOut},
    {"CUEOUT", ptCueOut},
}};
// Kept out of kCueAttributes because its value is text, not a position to be parsed as a number.
constexpr std::string_view kEndTypeAttribute = "ENDTYPE";

/// The start of the hour that holds `slot`, as the airplay lists store it.
sql::Timestamp HourStart(TDateTime slot) {
  // A slot of 14:37:25 becomes 14:00:00 on the same day. The microseconds have to go as well,
  // since DoGetPlaylist compares for equality.
  sql::Timestamp hour = ToSqlTimestamp(slot);
  hour.minute = 0;
  hour.second = 0;
  hour.microsecond = 0;
  return hour;
}

}  // namespace

TEldoDBDatabase::TEldoDBDatabase(Ref<IInstanceData> instance)
    : TBaseConfigurableZeosDatabase(std::move(instance)) {
  // The base constructor has switched this off, so the call has to come after it, here in the
  // body.
  SetPingConnection(true);
}

void TEldoDBDatabase::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseConfigurableZeosDatabase::DoLoadConfig(category, section);
  SetBaseDir(Instance()->GetConfig()->ReadString(category, section, "BaseDir", ""));
}

void TEldoDBDatabase::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseConfigurableZeosDatabase::DoSaveConfig(category, section);
  Instance()->GetConfig()->WriteString(category, section, "BaseDir", GetBaseDir());
}

// Builds the item from two queries: one for the song row, one for its cue rows. The LEFT JOIN
// keeps songs that have no matching artist, so a missing artist does not make the ID invalid.
Ref<IPlaylistItem> TEldoDBDatabase::DoCreatePlaylistItem(const std::string& id) {
  const std::int64_t songID = StrToInt64(id);
  sql::Connection& connection = Conn();
  auto select = connection.PrepareStatement(
      "SELECT artists.name, songs.title, songs.filename, songs.duration, songs.comment FROM songs LEFT JOIN "
      "artists ON songs.artist=artists.idx WHERE songs.idx=?");
  select->SetLong(1, songID);
  sql::ResultSet song = select->ExecuteQueryPrepared();
  // Next() also moves onto the row, so it must run before any column is read.
  if (!song.Next()) throw Exception(TrFormat("Invalid song id: %s", {id}));

  // The folder is put before the stored name as text: a separator is the folder's to bring.
  const std::string fileName = GetBaseDir() + song.GetString(3);
  Ref<IFilePlaylistItem> item = Instance()->GetFactory()->CreateFilePlaylistItem(fileName, {});

  auto cues = connection.PrepareStatement("SELECT attribute,value FROM songData WHERE songId=?");
  cues->SetLong(1, songID);
  sql::ResultSet cueRows = cues->ExecuteQueryPrepared();

  // Read before the item's update begins, so the database's own guarded fields are not accessed
  // inside it.
  const std::string uniqueID = GetUniqueID();
  Updating(*item, [&] {
    item->GetArtists()->SetText(song.GetString(1));
    item->SetTitle(song.GetString(2));
    item->SetFilename(fileName);
    // Tested as text to tell a missing duration from a stored 0: "0" is still set, while an empty
    // value leaves the item's duration as the factory made it.
    if (!song.GetString(4).empty()) item->SetDuration(song.GetLong(4));
    item->SetComment(song.GetString(5));
    item->SetDatabase(uniqueID);
    item->SetDatabaseID(id);
    item->SetPersistentDatabaseID(id);
    while (cueRows.Next()) {
      const std::string attribute = cueRows.GetString(1);
      if (attribute == kEndTypeAttribute) {
        item->SetEndType(cueRows.GetString(2));
        continue;
      }
      // Attributes not in the table match nothing and are skipped. If a song has two rows for one
      // attribute, the one read last wins.
      for (const auto& [name, type] : kCueAttributes)
        if (attribute == name) item->SetCuePosition(type, StrToInt64(cueRows.GetString(2)));
    }
  });
  return Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get()));
}

// Every slot within an hour yields the same list. Each row costs two further queries through
// DoCreatePlaylistItem, and a row whose song no longer exists raises there, so the whole list
// fails instead of coming back shortened.
Ref<IPlaylist> TEldoDBDatabase::DoGetPlaylist(TDateTime slot) {
  Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
  auto select = Conn().PrepareStatement("SELECT songID FROM playlistItems WHERE airDate=? ORDER BY pos");
  select->SetTimestamp(1, HourStart(slot));
  sql::ResultSet rows = select->ExecuteQueryPrepared();
  while (rows.Next())
    playlist->Add(DoCreatePlaylistItem(rows.GetString(1)));
  return playlist;
}

// Searching for "love" binds "%love%" to both placeholders. A song without an artist can still be
// found by its title, because a NULL name only makes its own side of the OR fail to match.
Ref<IDatabaseSearchHandler> TEldoDBDatabase::DoSearchItems(const std::string& searchString,
                                                           const Ref<IPlaylist>& resultPlaylist) {
  // "%" and "_" in the text stay wildcards of LIKE; the text is bound, never part of the SQL.
  auto statement = Conn().PrepareStatement(
      "SELECT songs.idx FROM songs LEFT JOIN artists ON songs.artist=artists.idx WHERE artists.name LIKE ? "
      "OR "
      "songs.title LIKE ? ORDER BY songs.title, artists.name");
  const std::string pattern = "%" + searchString + "%";
  statement->SetString(1, pattern);
  statement->SetString(2, pattern);
  sql::ResultSet rows = statement->ExecuteQueryPrepared();
  // No row is read here: the open result set moves into the handler, together with the playlist
  // meant for the results.
  return Ref<IDatabaseSearchHandler>(
      Make<TSQLDatabaseSearchHandler>(Instance(), std::move(rows),
                                      Ref<IDatabase>(static_cast<IDatabase*>(this)), resultPlaylist)
          .get());
}

// Replaces the song's cue rows instead of updating them one by one, so a cue removed from the item
// also disappears from the store.
void TEldoDBDatabase::DoSavePlaylistItem(const Ref<IPlaylistItem>& item) {
  std::string title, comment, endType, id;
  std::array<TTimeValue, kCueAttributes.size()> positions{};
  // Copies everything needed first, so that no SQL runs inside the item's update.
  Updating(*item, [&] {
    id = item->GetDatabaseID();
    title = item->GetTitle();
    comment = item->GetComment();
    endType = item->GetEndType();
    for (std::size_t i = 0; i < kCueAttributes.size(); ++i)
      positions[i] = item->GetCuePosition(kCueAttributes[i].second);
  });
  const std::int64_t songID = StrToInt64(id);
  sql::Connection& connection = Conn();
  // The connections run in auto-commit: without a transaction of its own, a failure after the
  // DELETE would lose the song's cue rows.
  connection.CreateStatement()->Execute("BEGIN");
  try {
    auto update = connection.PrepareStatement("UPDATE songs SET title=?, comment=? WHERE idx=?");
    update->SetString(1, title);
    update->SetString(2, comment);
    update->SetLong(3, songID);
    update->ExecuteUpdatePrepared();
    // The names listed here must cover kCueAttributes and kEndTypeAttribute. One added to the
    // table alone would be inserted again on each save without its old row being removed. Other
    // attributes of the song stay untouched.
    auto remove = connection.PrepareStatement(
        "DELETE FROM songData WHERE songId=? AND (attribute=\"CUE\" OR attribute=\"RAMP\" OR "
        "attribute=\"OUTRO\" "
        "OR attribute=\"FADEOUT\" OR attribute=\"CUEOUT\" OR attribute=\"ENDTYPE\")");
    remove->SetLong(1, songID);
    remove->ExecuteUpdatePrepared();
    // Without column names, this relies on songData having exactly three columns in the order song
    // ID, attribute, value.
    auto insert = connection.PrepareStatement("INSERT INTO songData VALUES (?, ?, ?)");
    auto write = [&](std::string_view attribute, const std::string& value) {
      insert->SetLong(1, songID);
      insert->SetString(2, std::string(attribute));
      insert->SetString(3, value);
      insert->ExecuteUpdatePrepared();
    };
    // Positions of 0 or below count as not set and get no row.
    for (std::size_t i = 0; i < kCueAttributes.size(); ++i)
      if (positions[i] > 0) write(kCueAttributes[i].first, std::to_string(positions[i]));
    if (!endType.empty()) write(kEndTypeAttribute, endType);
    // Inside the try block, so that a failing COMMIT also leads to the rollback.
    connection.CreateStatement()->Execute("COMMIT");
  } catch (...) {
    try {
      connection.Rollback();
    } catch (const std::exception&) {
      // The first error is the one to report; a lost connection has dropped the transaction.
    }
    throw;
  }
}

// Adds the children of one node, chosen by its kind. For an artist or rotation node,
// parentData.Data holds the idx that an earlier call stored there, and it becomes the parameter of
// the child query.
void TEldoDBDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                         const TDatabaseNodeData& parentData) {
  const Ref<IDatabase> self(static_cast<IDatabase*>(this));
  switch (parentData.NodeType) {
    case ntRoot:
      tree->AddNode(parent, self, ntVendorArtists, Tr("Artists"), true, 0, "");
      tree->AddNode(parent, self, ntVendorRotations, Tr("Rotations"), true, 0, "");
      break;
    case ntVendorArtists:
      FillTreeFromQuery(tree, parent, "SELECT idx, name FROM artists ORDER BY name", {}, ntVendorArtist, "%s",
                        {1}, "%s", {0}, 0, true);
      break;
    case ntVendorArtist:
      FillTreeFromQuery(tree, parent, "SELECT idx, title, duration FROM songs WHERE artist=? ORDER BY title",
                        {Variant(parentData.Data)}, ntItem, "%s", {1}, "%s", {0}, 3, false);
      break;
    // Top-level rotations are those without a parent; deeper ones come from the ntVendorRotation
    // case, which repeats for each level.
    case ntVendorRotations:
      FillTreeFromQuery(tree, parent, "SELECT idx, name FROM rotations WHERE parent IS NULL ORDER BY name",
                        {}, ntVendorRotation, "%s", {1}, "%s", {0}, 0, true);
      break;
    // A rotation can hold both kinds of children, so its sub-rotations are added first and its
    // songs after them.
    case ntVendorRotation: {
      FillTreeFromQuery(tree, parent, "SELECT idx, name FROM rotations WHERE parent=? ORDER BY name",
                        {Variant(parentData.Data)}, ntVendorRotation, "%s", {1}, "%s", {0}, 0, true);
      auto songs = Conn().PrepareStatement(
          "SELECT songs.idx, songs.title, artists.name, songs.duration FROM songs LEFT JOIN artists ON "
          "songs.artist=artists.idx WHERE songs.rotation=? ORDER BY artists.name, songs.title");
      songs->SetLong(1, StrToInt64(parentData.Data));
      sql::ResultSet rows = songs->ExecuteQueryPrepared();
      while (rows.Next()) {
        const std::string artist = rows.GetString(3);
        const std::string title = rows.GetString(2);
        // The caption depends on whether there is an artist: "Artist - Title" with one, the bare
        // title without. The cut to kTreeTextMaxChars applies to the joined text, so a long artist
        // name can push the title out.
        const std::string caption =
            Utf8Left(artist.empty() ? title : artist + " - " + title, kTreeTextMaxChars);
        const std::string data = rows.GetString(1);
        const TTimeValue duration = rows.GetLong(4);
        tree->AddNode(parent, self, ntItem, caption, false, duration, data);
      }
      break;
    }
    // Other kinds, songs (ntItem) among them, get no children.
    default:
      break;
  }
}

}  // namespace kes
