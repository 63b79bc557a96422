/*
 * Reads a music player's XML library file once into memory and answers item, playlist, search and
 * browse requests from those lists. DoConnect empties the lists and has ReadLibrary fill the
 * tracks first, then the index from track ID to position, then the playlists, which hold positions
 * in the track list and so depend on both. Every item handed out is built anew by MakeItem, which
 * applies the path substitution and mapping at that moment. The browse tree grows one level per
 * call, each node carrying in its data string whatever the next level needs to select its tracks.
 */
#include "DB/files/iTunesDatabase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "DB/files/TextMatch.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IStrings.h"
#include "core/tools/FileTools.h"
#include "core/tools/PathMapping.h"
#include "core/tools/Placeholders.h"
#include "core/tools/StringList.h"
#include "core/tools/TextTools.h"
#include "core/tools/XmlTools.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"

namespace kes {

namespace {

constexpr std::string_view kLocalFilePrefix = "file://localhost/";
constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
// Factor from the milliseconds of TotalTime to the time values that items and tree nodes take.
constexpr std::int64_t kTimeValuePerMillisecond = kTimeValuePerSecond / 1000;

// Returns -1 for a character that is no hexadecimal digit, so the caller can tell it from the
// valid digit 0.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on single bytes, so the result may be in any encoding; ITunesLocationToFileName converts
// it afterwards. "a%20b+c" becomes "a b c". An escaped plus, "%2B", stays a plus because the
// escape branch appends the byte directly and skips the "+" replacement.
std::string DecodeFileURLPath(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: in "%41" at position 0 the last index read is 2, while
    // a "%4" at the end falls through and is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    result.push_back(c == '+' ? ' ' : c);
  }
  return result;
}

/// The element after `node` among its siblings (no text in between counts: white space is not
/// kept), or null.
pugi::xml_node NextElement(pugi::xml_node node) {
  for (pugi::xml_node next = node.next_sibling(); next; next = next.next_sibling())
    if (next.type() == pugi::node_element) return next;
  return {};
}

/// The first following sibling element of `node` named `name`, or null.
pugi::xml_node FindNextSiblingByName(pugi::xml_node node, const char* name) {
  // Unlike NextElement this passes over elements of other names, so it suits only places where the
  // wanted element need not follow directly.
  for (pugi::xml_node next = node.next_sibling(); next; next = next.next_sibling())
    if (next.type() == pugi::node_element && std::string_view(next.name()) == name) return next;
  return {};
}

/// The values of a plist dict by key: the element after the first "key" of each text.
class PlistDict {
 public:
  // Holds node handles, not copies, so the XML document must outlive this object. Only direct
  // children are visited, which keeps the keys of nested dicts out. A key with no element after it
  // is stored with a null node and reads as empty.
  explicit PlistDict(pugi::xml_node dict) {
    for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
      pugi::xml_node value = NextElement(key);
      values_.emplace(key.child_value(), value);
    }
  }
  // A missing key and an empty value both give an empty string; callers cannot tell them apart.
  std::string String(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() || !it->second ? std::string() : std::string(it->second.text().get());
  }
  // Gives 0 for a missing key as well as for text that TryStrToInt refuses, so a track without a
  // number counts as number 0.
  std::int32_t Integer(const std::string& key) const {
    std::int32_t value = 0;
    return TryStrToInt(String(key), value) ? value : 0;
  }
  pugi::xml_node Node(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? pugi::xml_node() : it->second;
  }

 private:
  std::unordered_map<std::string, pugi::xml_node> values_;  // the first key of a text wins
};

/// The one key element with text `text` directly under the top dict of the document, or null.
pugi::xml_node TopLevelKey(const Ref<IXMLDocument>& document, const std::string& text) {
  // The absolute path keeps a key of the same text deeper in the file from matching. The text goes
  // into the quoted expression unescaped, so it must not contain an apostrophe; the callers pass
  // fixed words.
  const std::vector<XMLNode> nodes =
      document->DocumentElement().SelectNodes("/plist/dict/key[.='" + text + "']");
  return nodes.empty() ? pugi::xml_node() : nodes.front().Native();
}

/// Which tracks a tree level lists: every field given must equal (with case).
struct Filter {
  // Null means the field is not tested, while a pointer to an empty string would accept only
  // tracks whose field is empty. The strings are not owned and must live as long as the filter is
  // used.
  const std::string* genre = nullptr;
  const std::string* artist = nullptr;
  const std::string* album = nullptr;
  bool Passes(const TiTunesTrack& t) const {
    return (!genre || t.Genre == *genre) && (!artist || t.Artist == *artist) && (!album || t.Album == *album);
  }
};

// Packs several names into one node data string. DoFillDatabaseTree takes them apart again with
// SetCommaText and reads them by index, so the order of the parts is a contract between a parent
// level and its child level.
std::string CommaText(std::initializer_list<std::string> parts) {
  TStringList list;
  for (const std::string& part : parts)
    list.Add(part);
  return list.CommaText();
}

// Only a leading "$HOME" is replaced, 5 being its length: with home "/home/u", "$HOME/Music"
// becomes "/home/u/Music". Other values pass unchanged.
std::string ExpandHome(std::string value, const std::string& home) {
  if (value.starts_with("$HOME")) value = home + value.substr(5);
  return value;
}

}  // namespace

std::string ITunesLocationToFileName(std::string_view location) {
  if (!location.starts_with(kLocalFilePrefix)) return {};
  // Unescaping comes first because the encoding can only be judged on the real bytes, not on their
  // percent escapes.
  std::string rest = LegacyTextToUtf8(DecodeFileURLPath(location.substr(kLocalFilePrefix.size())));
  if (rest.size() >= 2 && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
      rest[1] == ':') {
    for (char& c : rest)
      if (c == '/') c = '\\';
    return rest;
  }
  return "/" + rest;
}

std::string DefaultITunesLibrary() {
  const char* homeVar = std::getenv("HOME");
  const std::string home = homeVar ? homeVar : "";
  std::string music;
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // An XDG_CONFIG_HOME that is set but empty counts as not set.
  const std::string dirsFile =
      (configHome && *configHome ? std::string(configHome) : home + "/.config") + "/user-dirs.dirs";
  try {
    if (FileExists(dirsFile)) {
      TStringList lines;
      lines.SetText(ReadTextFile(dirsFile, kMaxSettingsFileBytes));
      for (int i = 0; i < lines.Count(); ++i) {
        const std::string& line = lines.Get(i);
        if (!line.starts_with("XDG_MUSIC_DIR=")) continue;
        // 14 is the length of "XDG_MUSIC_DIR=". The loop runs on after a hit, so the last such
        // line of the file decides.
        std::string value = line.substr(14);
        // Quotes are removed only as a pair; the length test keeps a single quote character from
        // counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
          value = value.substr(1, value.size() - 2);
        music = ExpandHome(value, home);
      }
    }
  } catch (const std::exception&) {
    music.clear();  // an unreadable file of the desktop gives the usual folder
  }
  if (music.empty()) {
    // With neither a configured folder nor HOME there is no place to look, and the library name
    // stays empty.
    if (home.empty()) return {};
    music = home + "/Music";
  }
  const std::string library = music + "/iTunes/iTunes Music Library.xml";
  return FileExists(library) ? library : std::string();
}

TiTunesDatabase::TiTunesDatabase(Ref<IInstanceData> instance)
    : TBaseDatabase(std::move(instance)), musicLibrary_(DefaultITunesLibrary()) {}

// MakeItem writes this ID into its items, so items made before and after a change of the library
// file carry different database IDs.
std::string TiTunesDatabase::GetUniqueID() {
  return "iTunes:" + GetMusicLibrary();
}

// The lists keep their content here; the new file is read at the next DoConnect, the only caller
// of ReadLibrary.
void TiTunesDatabase::SetMusicLibrary(const std::string& value) {
  SetStringValue(musicLibrary_, value, kAllChangeFlags);
}
// Both substitution settings are applied when an item is made, not when the library is read, so a
// change needs no new reading to affect later items.
void TiTunesDatabase::SetSubstPathFrom(const std::string& value) {
  SetStringValue(substPathFrom_, value, kAllChangeFlags);
}
void TiTunesDatabase::SetSubstPathTo(const std::string& value) {
  SetStringValue(substPathTo_, value, kAllChangeFlags);
}
void TiTunesDatabase::SetPlaylistPattern(const std::string& value) {
  SetStringValue(playlistPattern_, value, kAllChangeFlags);
}

// A missing library or pattern entry keeps the current value, so the defaults set at construction
// survive, whereas a missing substitution entry becomes empty, which turns the substitution off.
// The entry names must match those in DoSaveConfig.
void TiTunesDatabase::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseDatabase::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetMusicLibrary(config->ReadString(category, section, "MusicLibrary", GetMusicLibrary()));
  SetSubstPathFrom(config->ReadString(category, section, "SubstPathFrom", ""));
  SetSubstPathTo(config->ReadString(category, section, "SubstPathTo", ""));
  SetPlaylistPattern(config->ReadString(category, section, "PlaylistPattern", GetPlaylistPattern()));
}

void TiTunesDatabase::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseDatabase::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "MusicLibrary", GetMusicLibrary());
  config->WriteString(category, section, "SubstPathFrom", GetSubstPathFrom());
  config->WriteString(category, section, "SubstPathTo", GetSubstPathTo());
  config->WriteString(category, section, "PlaylistPattern", GetPlaylistPattern());
}

void TiTunesDatabase::DoConnect() {
  // ReadLibrary only appends, so without this a second connect would double the tracks and leave
  // the index pointing at the old ones.
  DoDisconnect();
  try {
    ReadLibrary();
  } catch (...) {
    DoDisconnect();  // nothing of a half-read file stays in memory
    throw;
  }
}

// The Tracks part must come before the Playlists part, because playlist entries are resolved
// through trackIndex_. The document stays referenced to the end, which keeps the node handles used
// here valid.
void TiTunesDatabase::ReadLibrary() {
  // Bounded read of a regular file; a parse error names its place.
  Ref<IXMLDocument> document = LoadXMLDocument(musicLibrary_);
  pugi::xml_node tracksKey = TopLevelKey(document, "Tracks");
  if (!tracksKey) throw Exception(Tr("iTunes: No Tracks node found."));
  pugi::xml_node tracksDict = FindNextSiblingByName(tracksKey, "dict");
  if (!tracksDict) throw Exception(Tr("iTunes: No Tracks node found."));

  std::int32_t skipped = 0;
  std::string firstSkipped;
  for (pugi::xml_node key = tracksDict.child("key"); key; key = key.next_sibling("key")) {
    // The track's dict is the element right after its key: taking a later one would give the
    // key the next track's data.
    pugi::xml_node dict = NextElement(key);
    if (!dict || std::string_view(dict.name()) != "dict")
      throw Exception(TrFormat("iTunes: No track data after the track key %s", {key.child_value()}));
    const PlistDict values(dict);
    TiTunesTrack track;
    track.TrackID = values.String("Track ID");
    track.Name = values.String("Name");
    track.Artist = values.String("Artist");
    track.Album = values.String("Album");
    track.TrackNumber = values.Integer("Track Number");
    track.TotalTime = values.Integer("Total Time");  // 32 bits in the file, sign-extended
    track.Genre = values.String("Genre");
    const std::string location = values.String("Location");
    track.Location = ITunesLocationToFileName(location);
    // Such a track gets neither a list entry nor an index entry, so playlist entries that name it
    // drop out below as well.
    if (track.Location.empty() || track.Location == "/") {
      if (skipped++ == 0) firstSkipped = location;
      continue;
    }
    // The index entry is made before the push, when the size is still the position the track is
    // about to get, and before the move, which may empty TrackID. If an ID occurs twice, the index
    // keeps the first track.
    trackIndex_.emplace(LowerCaseAscii(track.TrackID), tracks_.size());
    tracks_.push_back(std::move(track));
  }
  if (skipped > 0)
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcWarning, TrFormat("iTunes: %s tracks without a local file left out, the first: %s",
                                            {std::to_string(skipped), firstSkipped}));

  // Playlists are optional, unlike tracks: without the key, or without an array after it, the list
  // just stays empty.
  if (pugi::xml_node playlistsKey = TopLevelKey(document, "Playlists")) {
    std::unordered_map<std::string, bool> names;
    for (pugi::xml_node dict = FindNextSiblingByName(playlistsKey, "array").child("dict"); dict;
         dict = dict.next_sibling("dict")) {
      const PlistDict values(dict);
      Playlist playlist{values.String("Name"), {}};
      // Of several playlists whose names differ only in ASCII case, the first in the file is kept,
      // so the lookup by name in DoGetPlaylist has at most one match.
      if (!names.emplace(LowerCaseAscii(playlist.name), true).second) continue;
      pugi::xml_node items = values.Node("Playlist Items");
      if (items && std::string_view(items.name()) == "array") {
        for (pugi::xml_node entry = items.child("dict"); entry; entry = entry.next_sibling("dict")) {
          // Entries keep the file's order and may repeat a track; an ID not in the index is passed
          // over. A playlist left with no entries is still listed.
          auto found = trackIndex_.find(LowerCaseAscii(PlistDict(entry).String("Track ID")));
          if (found != trackIndex_.end()) playlist.tracks.push_back(found->second);
        }
      }
      playlists_.push_back(std::move(playlist));
    }
    // Positions in this sorted list serve as playlist IDs in the browse tree and in
    // DoGetPlaylistByID. They hold only until the next connect, as a changed library can shift
    // them.
    std::stable_sort(playlists_.begin(), playlists_.end(), [](const Playlist& a, const Playlist& b) {
      return CompareTextAscii(a.name, b.name) < 0;
    });
  }
}

// The three are emptied together because the index and the playlists hold positions in tracks_
// that would otherwise point past its end. The settings are kept.
void TiTunesDatabase::DoDisconnect() {
  tracks_.clear();
  trackIndex_.clear();
  playlists_.clear();
}

std::string TiTunesDatabase::FileNameOf(const TiTunesTrack& track) {
  std::string path = track.Location;
  const std::string from = GetSubstPathFrom();
  // A plain text prefix without regard to ASCII case, not a comparison by folder, so both settings
  // should end with a separator or neither. From "C:\Music" to "/srv/music", "c:\music\a.mp3"
  // becomes "/srv/music\a.mp3", which then goes through MapLegacyPath.
  if (!from.empty() && path.size() >= from.size() &&
      SameTextAscii(std::string_view(path).substr(0, from.size()), from))
    path = GetSubstPathTo() + path.substr(from.size());
  return MapLegacyPath(Instance(), path);
}

Ref<IPlaylistItem> TiTunesDatabase::MakeItem(const TiTunesTrack& track) {
  Ref<IFilePlaylistItem> item = Instance()->GetFactory()->CreateFilePlaylistItem(
      FileNameOf(track), {fitTags, fitNativeTags, fitDuration, fitAutoCue, fitDatabaseLookup});
  const std::string uniqueID = GetUniqueID();
  // The database ID and the track ID set here are what identifies the track later:
  // DoCreatePlaylistItem finds it again by the track ID, in whatever ASCII case it arrives.
  Updating(*item, [&] {
    item->SetTitle(track.Name);
    item->GetArtists()->SetText(track.Artist);
    item->SetDuration(track.TotalTime * kTimeValuePerMillisecond);
    item->SetDatabase(uniqueID);
    item->SetDatabaseID(track.TrackID);
  });
  return Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get()));
}

Ref<IPlaylistItem> TiTunesDatabase::DoCreatePlaylistItem(const std::string& id) {
  auto found = trackIndex_.find(LowerCaseAscii(id));
  if (found == trackIndex_.end()) throw Exception(TrFormat("Invalid track id: %s", {id}));
  return MakeItem(tracks_[found->second]);
}

// Makes new items on each call, so playlists handed out share no items with each other or with
// this database.
Ref<IPlaylist> TiTunesDatabase::PlaylistOf(const Playlist& playlist) {
  Ref<IPlaylist> result = Instance()->GetFactory()->CreatePlaylist();
  for (std::size_t track : playlist.tracks)
    result->Add(MakeItem(tracks_[track]));
  return result;
}

// The pattern is expanded for the given slot and compared with the playlist names without regard
// to ASCII case. A slot with no matching playlist gives an empty playlist, not an error.
Ref<IPlaylist> TiTunesDatabase::DoGetPlaylist(TDateTime slot) {
  const std::string name = ExpandPlaceholders(playlistPattern_, Instance(), nullptr, 0, slot, "");
  for (const Playlist& playlist : playlists_)
    if (SameTextAscii(playlist.name, name)) return PlaylistOf(playlist);
  return Instance()->GetFactory()->CreatePlaylist();
}

Ref<IPlaylist> TiTunesDatabase::DoGetPlaylistByID(const std::string& id) {
  std::int32_t position = -1;
  // The negative test has to come before the cast, which would turn -1 into a huge unsigned
  // number. With three playlists the valid IDs are "0" to "2".
  if (!TryStrToInt(id, position) || position < 0 || static_cast<std::size_t>(position) >= playlists_.size())
    throw Exception(TrFormat("Invalid playlist id: %s", {id}));
  return PlaylistOf(playlists_[static_cast<std::size_t>(position)]);
}

// The whole search runs before the handler is returned, so the result playlist is already filled
// by then. An empty search string matches every track.
Ref<IDatabaseSearchHandler> TiTunesDatabase::DoSearchItems(const std::string& searchString,
                                                           const Ref<IPlaylist>& resultPlaylist) {
  for (const TiTunesTrack& track : tracks_)
    if (ContainsTextAscii(track.Name, searchString) || ContainsTextAscii(track.Artist, searchString))
      resultPlaylist->Add(MakeItem(track));
  return Ref<IDatabaseSearchHandler>(Make<TSyncDatabaseSearchHandler>(Instance()).get());
}

// Adds only the children of one node, chosen by its kind. Each child's data must hold all the
// names its own level filters by, since nothing is remembered between calls: a genre node carries
// the genre, an artist below it genre and artist, an album below that all three.
void TiTunesDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                         const TDatabaseNodeData& parentData) {
  const Ref<IDatabase> self(static_cast<IDatabase*>(this));
  auto leaf = [&](const TiTunesTrack& t, const std::string& caption) {
    tree->AddNode(parent, self, ntItem, caption, false, t.TotalTime * kTimeValuePerMillisecond, t.TrackID);
  };
  auto byName = [&](const Filter& filter) {
    // Sorting pointers spares copying the tracks; they stay valid because tracks_ does not change
    // during the call.
    std::vector<const TiTunesTrack*> list;
    for (const TiTunesTrack& t : tracks_)
      if (filter.Passes(t)) list.push_back(&t);
    std::stable_sort(list.begin(), list.end(), [](const TiTunesTrack* a, const TiTunesTrack* b) {
      return CompareTextAscii(a->Name, b->Name) < 0;
    });
    for (const TiTunesTrack* t : list)
      leaf(*t, t->Name);
  };
  auto byNumber = [&](const Filter& filter) {
    std::vector<std::pair<std::string, const TiTunesTrack*>> list;
    for (const TiTunesTrack& t : tracks_) {
      if (!filter.Passes(t)) continue;
      char number[16];
      // Padding to ten digits makes the text order follow the number: 2 and 10 become "0000000002
      // " and "0000000010 ", where unpadded "10" would come before "2". The name behind it orders
      // tracks of equal number. The longest result, a sign with ten digits and the blank, fits the
      // 16 bytes.
      std::snprintf(number, sizeof number, "%.10d ", t.TrackNumber);
      list.emplace_back(number + t.Name, &t);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return CompareTextAscii(a.first, b.first) < 0; });
    for (const auto& [key, t] : list)
      leaf(*t, t->Name);
  };
  // The distinct non-empty values of a field among the tracks that pass, each as first spelled.
  auto values = [&](std::string TiTunesTrack::*field, const Filter& filter) {
    std::vector<std::string> list;
    for (const TiTunesTrack& t : tracks_)
      if (filter.Passes(t) && !(t.*field).empty()) list.push_back(t.*field);
    SortDistinctAscii(list, [](const std::string& s) -> const std::string& { return s; });
    return list;
  };
  auto all = [&](TDatabaseTreeNodeType kind, const std::string& data) {
    tree->AddNode(parent, self, kind, Tr("All"), true, 0, data);
  };
  // Only levels with two or three names may use the parts, after checking their count. Levels with
  // a single name use the raw data, which was never packed: an artist such as "Earth, Wind & Fire"
  // would be split at the comma.
  TStringList parts;
  parts.SetCommaText(parentData.Data);
  auto part = [&](int i) -> const std::string& { return parts.Get(i); };
  const std::string& data = parentData.Data;

  switch (parentData.NodeType) {
    case ntRoot:
      tree->AddNode(parent, self, ntPlaylistRoot, Tr("Playlists"), true, 0, "");
      tree->AddNode(parent, self, ntITunesArtists, Tr("Artists"), true, 0, "");
      tree->AddNode(parent, self, ntITunesAlbums, Tr("Albums"), true, 0, "");
      tree->AddNode(parent, self, ntITunesSongs, Tr("Songs"), true, 0, "");
      tree->AddNode(parent, self, ntITunesGenres, Tr("Genres"), true, 0, "");
      break;
    case ntPlaylistRoot:
      for (std::size_t i = 0; i < playlists_.size(); ++i)
        tree->AddNode(parent, self, ntPlaylist, playlists_[i].name, true, 0, std::to_string(i));
      break;
    case ntPlaylist: {
      std::int32_t position = -1;
      // A position that does not exist lists nothing here, while DoGetPlaylistByID throws for it.
      if (!TryStrToInt(data, position) || position < 0 ||
          static_cast<std::size_t>(position) >= playlists_.size())
        break;
      for (std::size_t track : playlists_[static_cast<std::size_t>(position)].tracks)
        leaf(tracks_[track], tracks_[track].Name);
      break;
    }
    case ntITunesArtists:
      all(ntITunesSongs, "");
      for (const std::string& artist : values(&TiTunesTrack::Artist, {}))
        tree->AddNode(parent, self, ntITunesArtist, artist, true, 0, artist);
      break;
    case ntITunesArtist:
      // The "All" node passes the artist on, so its level lists all songs of this artist,
      // including those without an album, which get no album node below.
      all(ntITunesArtistSongs, data);
      for (const std::string& album : values(&TiTunesTrack::Album, {.artist = &data}))
        tree->AddNode(parent, self, ntITunesArtistAlbum, album, true, 0, CommaText({data, album}));
      break;
    case ntITunesAlbums:
      all(ntITunesSongs, "");
      for (const std::string& album : values(&TiTunesTrack::Album, {}))
        tree->AddNode(parent, self, ntITunesAlbum, album, true, 0, album);
      break;
    case ntITunesAlbum:
      byNumber({.album = &data});
      break;
    case ntITunesSongs:
      byName({});
      break;
    case ntITunesArtistSongs:
      byName({.artist = &data});
      break;
    case ntITunesArtistAlbum:
      if (parts.Count() == 2) byNumber({.artist = &part(0), .album = &part(1)});
      break;
    case ntITunesGenres:
      // "All" reuses the general artist level, so from there on the genre no longer restricts
      // anything.
      all(ntITunesArtists, "");
      for (const std::string& genre : values(&TiTunesTrack::Genre, {}))
        tree->AddNode(parent, self, ntITunesGenre, genre, true, 0, genre);
      break;
    case ntITunesGenre:
      // "All" here leads to the albums of the genre across its artists, the artist nodes beside it
      // to those of one artist.
      all(ntITunesGenreAll, data);
      for (const std::string& artist : values(&TiTunesTrack::Artist, {.genre = &data}))
        tree->AddNode(parent, self, ntITunesGenreArtist, artist, true, 0, CommaText({data, artist}));
      break;
    case ntITunesGenreAll:
      all(ntITunesGenreSongs, data);
      for (const std::string& album : values(&TiTunesTrack::Album, {.genre = &data}))
        tree->AddNode(parent, self, ntITunesGenreAlbum, album, true, 0, CommaText({data, album}));
      break;
    case ntITunesGenreArtist:
      if (parts.Count() != 2) break;
      // The data is already the packed pair of genre and artist and is passed on as it is; packing
      // it again would make it a single part and fail the count test of the songs level.
      all(ntITunesGenreArtistSongs, data);
      for (const std::string& album : values(&TiTunesTrack::Album, {.genre = &part(0), .artist = &part(1)}))
        tree->AddNode(parent, self, ntITunesGenreArtistAlbum, album, true, 0,
                      CommaText({part(0), part(1), album}));
      break;
    case ntITunesGenreArtistAlbum:
      // The indexes follow the order in which the genre and artist level packed them: genre,
      // artist, album.
      if (parts.Count() == 3) byNumber({.genre = &part(0), .artist = &part(1), .album = &part(2)});
      break;
    case ntITunesGenreArtistSongs:
      if (parts.Count() == 2) byName({.genre = &part(0), .artist = &part(1)});
      break;
    case ntITunesGenreSongs:
      byName({.genre = &data});
      break;
    case ntITunesGenreAlbum:
      if (parts.Count() == 2) byNumber({.genre = &part(0), .album = &part(1)});
      break;
    // Kinds without children of their own, such as ntItem, add nothing.
    default:
      break;
  }
}

}  // namespace kes
