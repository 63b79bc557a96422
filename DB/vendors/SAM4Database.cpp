/*
 * Reads songs from a single table and makes playlist items from them, with cue points taken out of
 * a cross-fade text. Search and reverse lookup first find song IDs and then pass each to
 * DoCreatePlaylistItem, which runs its own query, so an item is filled the same way whichever path
 * led to it. The tree goes from artists to songs and uses the artist's name itself as the link
 * between the two levels.
 */
#include "DB/vendors/SAM4Database.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylist.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

/// SAM Broadcaster keeps durations in milliseconds.
constexpr std::int64_t kTimeValuePerMillisecond = kTimeValuePerSecond / 1000;

/// The milliseconds of the first "<key>=<digits>" anywhere in the cross-fade text, as a search
/// for the pattern "<key>=(\d+)" finds them; empty without one (or beyond int64).
std::optional<std::int64_t> XfadeValue(std::string_view text, char key) {
  // Adding 2 to i, rather than subtracting it from the size, keeps texts shorter than three
  // characters from wrapping around. In "c=120;f=9500" the key f matches at 6, the digits run from
  // 8 to 12, and the result is 9500. A key followed by something other than a digit is passed over
  // and the search goes on.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != key || text[i + 1] != '=' || text[i + 2] < '0' || text[i + 2] > '9') continue;
    std::size_t end = i + 2;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
      ++end;
    std::int64_t value = 0;
    if (!TryStrToInt64(text.substr(i + 2, end - i - 2), value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

Ref<IPlaylistItem> TSAM4Database::DoCreatePlaylistItem(const std::string& id) {
  const std::int64_t songID = StrToInt64(id);
  auto select = Conn().PrepareStatement(
      "SELECT artist, title, filename, duration, info, xfade FROM songlist WHERE ID=?");
  select->SetLong(1, songID);
  sql::ResultSet song = select->ExecuteQueryPrepared();
  if (!song.Next()) throw Exception(TrFormat("Invalid id: %s", {id}));
  // The stored file name is used unchanged, and the item is made from the file before the database
  // values are set on it.
  Ref<IPlaylistItem> item = Instance()->GetFactory()->CreatePlaylistItemFromFile(song.GetString(3), {});
  const std::string xfade = song.GetString(6);
  Updating(*item, [&] {
    item->GetArtists()->SetText(song.GetString(1));
    item->SetTitle(song.GetString(2));
    item->SetDuration(song.GetLong(4) * kTimeValuePerMillisecond);
    item->SetComment(song.GetString(5));
    // A key missing from the text leaves that cue position as the new item had it, whereas a value
    // of 0 sets it to 0. A value of 1500 becomes 1.5 seconds.
    for (const auto& [key, type] :
         {std::pair{'c', ptCueIn}, std::pair{'i', ptRamp1}, std::pair{'f', ptFadeOut}})
      if (const auto ms = XfadeValue(xfade, key))
        item->SetCuePosition(type, SecondsToTimeValue(static_cast<double>(*ms) / 1000.0));
  });
  return item;
}

Ref<IDatabaseSearchHandler> TSAM4Database::DoSearchItems(const std::string& searchString,
                                                         const Ref<IPlaylist>& resultPlaylist) {
  // "%" and "_" in the text stay wildcards of LIKE; the text is bound, never part of the SQL.
  auto statement = Conn().PrepareStatement(
      "SELECT ID FROM songlist WHERE artist LIKE ? OR title LIKE ? ORDER BY title, artist");
  const std::string pattern = "%" + searchString + "%";
  statement->SetString(1, pattern);
  statement->SetString(2, pattern);
  sql::ResultSet rows = statement->ExecuteQueryPrepared();
  Ref<IDatabaseSearchHandler> handler(Make<TSyncDatabaseSearchHandler>(Instance()).get());
  // Each match runs another SELECT through DoCreatePlaylistItem while these rows are still being
  // read.
  while (rows.Next())
    resultPlaylist->Add(DoCreatePlaylistItem(rows.GetString(1)));
  return handler;
}

void TSAM4Database::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                       const TDatabaseNodeData& parentData) {
  switch (parentData.NodeType) {
    case ntRoot:
      tree->AddNode(parent, Ref<IDatabase>(static_cast<IDatabase*>(this)), ntVendorArtists, Tr("Artists"),
                    true, 0, "");
      break;
    case ntVendorArtists:
      // Artist nodes carry no data of their own, since the ID format is empty; their caption is
      // what identifies them.
      FillTreeFromQuery(tree, parent, "SELECT DISTINCT artist FROM songlist ORDER BY artist", {},
                        ntVendorArtist, "%s", {0}, "", {}, 0, true);
      break;
    case ntVendorArtist:
      // The caption is compared with the artist column, so it must remain the exact stored name.
      // The factor 10000 brings milliseconds to time values within the query: 215000 becomes
      // 2150000000.
      FillTreeFromQuery(tree, parent,
                        "SELECT ID, title, duration * 10000 FROM songlist WHERE artist=? ORDER BY title",
                        {Variant(parentData.Caption)}, ntItem, "%s", {1}, "%s", {0}, 3, false);
      break;
    default:
      break;
  }
}

Ref<IPlaylistItem> TSAM4Database::DoReverseLookup(const std::string& fileName) {
  auto select = Conn().PrepareStatement("SELECT ID FROM songlist WHERE filename=?");
  select->SetString(1, fileName);
  sql::ResultSet rows = select->ExecuteQueryPrepared();
  // An unknown file name gives null rather than an exception. The comparison is with the whole
  // stored name, and if several songs share it the first row returned is used.
  if (!rows.Next()) return nullptr;
  return DoCreatePlaylistItem(rows.GetString(1));
}

}  // namespace kes
