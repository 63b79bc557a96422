#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/database/BaseDatabase.h"
#include "core/interfaces/IFileDatabases.h"

namespace kes {

/// Browse tree kinds of the library-file database (besides ntPlaylistRoot and ntPlaylist).
inline constexpr TDatabaseTreeNodeType ntITunesArtists = ntCustom + 1;
inline constexpr TDatabaseTreeNodeType ntITunesArtist = ntCustom + 2;
inline constexpr TDatabaseTreeNodeType ntITunesAlbums = ntCustom + 3;
inline constexpr TDatabaseTreeNodeType ntITunesAlbum = ntCustom + 4;
inline constexpr TDatabaseTreeNodeType ntITunesSongs = ntCustom + 5;
inline constexpr TDatabaseTreeNodeType ntITunesArtistSongs = ntCustom + 6;
inline constexpr TDatabaseTreeNodeType ntITunesArtistAlbum = ntCustom + 7;
inline constexpr TDatabaseTreeNodeType ntITunesGenres = ntCustom + 8;
inline constexpr TDatabaseTreeNodeType ntITunesGenre = ntCustom + 9;
inline constexpr TDatabaseTreeNodeType ntITunesGenreAll = ntCustom + 10;
inline constexpr TDatabaseTreeNodeType ntITunesGenreArtist = ntCustom + 11;
inline constexpr TDatabaseTreeNodeType ntITunesGenreArtistAlbum = ntCustom + 12;
inline constexpr TDatabaseTreeNodeType ntITunesGenreArtistSongs = ntCustom + 13;
inline constexpr TDatabaseTreeNodeType ntITunesGenreSongs = ntCustom + 14;
inline constexpr TDatabaseTreeNodeType ntITunesGenreAlbum = ntCustom + 15;

/// One track of the library file. Plain value.
struct TiTunesTrack {
  std::string TrackID;
  std::string Name;
  std::string Artist;
  std::string Album;
  std::int32_t TrackNumber = 0;
  /// Milliseconds.
  std::int64_t TotalTime = 0;
  /// The local file name ("/music/a.mp3", or a Windows name "C:\Music\a.mp3" that the path
  /// substitution and the path mapping turn into a local one when an item is made).
  std::string Location;
  std::string Genre;
};

/// The location of a library-file track as a file name: "file://localhost/" removed, percent
/// escapes decoded (a "%" not followed by two hexadecimal digits stays as written, so no escape
/// can put a NUL byte into a name), "+" as a blank, Windows-1252 read when the bytes are not
/// UTF-8; a rest starting with a drive letter becomes a Windows name with "\", any other rest an
/// absolute path. Empty for a location that is no local file (streams, cloud tracks).
std::string ITunesLocationToFileName(std::string_view location);

/// The library file of the user's music player, where it keeps it by default: the XDG music
/// folder (XDG_MUSIC_DIR of user-dirs.dirs, else $HOME/Music) + "/iTunes/iTunes Music
/// Library.xml" when that file exists, else empty.
std::string DefaultITunesLibrary();

/// A music player's library file (an XML property list) as a read-only database: tracks and
/// playlists read whole at connect, browsing by playlist, artist, album, song and genre, search
/// by title and artist, hour playlists by a name pattern. Any thread; the lists are touched
/// only inside the update. Nothing is written back.
class TiTunesDatabase : public TBaseDatabase, public virtual IiTunesDatabase {
  KES_CLASS(TiTunesDatabase, TBaseDatabase)
 public:
  explicit TiTunesDatabase(Ref<IInstanceData> instance);

  /// "iTunes:" and the library file.
  std::string GetUniqueID() override;
  std::string GetMusicLibrary() override { return GetStringValue(musicLibrary_); }
  void SetMusicLibrary(const std::string& value) override;
  std::string GetSubstPathFrom() override { return GetStringValue(substPathFrom_); }
  void SetSubstPathFrom(const std::string& value) override;
  std::string GetSubstPathTo() override { return GetStringValue(substPathTo_); }
  void SetSubstPathTo(const std::string& value) override;
  std::string GetPlaylistPattern() override { return GetStringValue(playlistPattern_); }
  void SetPlaylistPattern(const std::string& value) override;

  /// The file name an item of `track` gets: the substitution, then the configured path mapping.
  std::string FileNameOf(const TiTunesTrack& track);

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Reads the whole file; a file that does not parse, has no Tracks node or a track key without
  /// its dict fails. Tracks without a local file are left out with one warning.
  void DoConnect() override;
  void DoDisconnect() override;
  /// "Invalid track id: %s" for an unknown ID.
  Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
  Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override;
  /// "Invalid playlist id: %s" for anything but a position of the name-sorted playlists.
  Ref<IPlaylist> DoGetPlaylistByID(const std::string& id) override;
  Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& searchString,
                                            const Ref<IPlaylist>& resultPlaylist) override;
  void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                          const TDatabaseNodeData& parentData) override;

 private:
  struct Playlist {
    std::string name;
    std::vector<std::size_t> tracks;  // positions in tracks_
  };
  /// Fills the tracks and playlists from the library file; inside the update.
  void ReadLibrary();
  Ref<IPlaylistItem> MakeItem(const TiTunesTrack& track);
  Ref<IPlaylist> PlaylistOf(const Playlist& playlist);

  std::string musicLibrary_;
  std::string substPathFrom_;
  std::string substPathTo_;
  std::string playlistPattern_ = "Kestrova-%Y-%M-%D-%h";

  std::vector<TiTunesTrack> tracks_;
  std::unordered_map<std::string, std::size_t> trackIndex_;  // lower-case track ID -> position
  std::vector<Playlist> playlists_;                          // by name, without regard to case
};

struct TiTunesDatabase::Class : ClassOf<TiTunesDatabase, TBaseDatabase::Class> {
  std::string GetClassID() const override { return "iTunes"; }
  std::string GetClassDescription() const override { return "iTunes"; }
};
KES_CLASS_FUNCS(TiTunesDatabase)

}  // namespace kes
