// The music player's library file as a database: the fixture library (three tracks of one album
// numbered 2, 10 and 1, artists "Band" and "band", escaped locations, a Windows location, a
// stream, three hour-named playlists), its browse tree, searches, hour playlists and bad files.

#include "DB/files/iTunesDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/types/DateTime.h"
#include "playout/engine/CoreModule.h"
#include "tests/DB/files/FileDatabaseTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

// Reads a fixture library and checks what comes out as tree lines, titles and file names, largely
// through tables of cases run in a loop. Connect is the way in: it sets the library file, connects
// synchronously and turns a failure into its text. Each test starts with a fresh, unconnected db_,
// but the cases within one table share it, so a case that changes settings has to put them back,
// and a case that counts log entries depends on its place. Settings and the default library are
// tested without connecting.
const std::string kFixtures = KES_ITUNES_FIXTURES;

class ITunes : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    db_ = Make<TiTunesDatabase>(data_);
  }
  void TearDown() override {
    db_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }
  /// Connects to `file`; the error text, empty when connected.
  std::string Connect(const std::string& file) {
    db_->SetMusicLibrary(file);
    try {
      db_->SetActiveSync();
    } catch (const std::exception& e) {
      EXPECT_NE(db_->GetState(), dsConnected);
      return e.what();
    }
    EXPECT_EQ(db_->GetState(), dsConnected);
    return "";
  }
  // ASSERT_EQ leaves just this helper when it fails; the calling test goes on.
  void ConnectLibrary() { ASSERT_EQ(Connect(kFixtures + "/library.xml"), ""); }
  std::vector<std::string> Children(TDatabaseTreeNodeType kind, const std::string& data) {
    return test::TreeChildren(*db_, kind, data);
  }
  std::string FileOf(const std::string& id) {
    // The name is read from a newly made item, so it reflects the path mapping configured at the
    // time of the call.
    Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(db_->CreatePlaylistItem(id));
    return file ? file->GetFilename() : "(no file item)";
  }
  std::vector<std::string> Log(TLogCategory category) {
    std::vector<std::string> texts;
    for (const auto& e : instance_->Logger().Entries())
      if (e.category == category) texts.push_back(e.text);
    return texts;
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  test::TempFolder folder_{"kestrova-itunes"};
  Ref<TiTunesDatabase> db_;
};

using Lines = std::vector<std::string>;

TEST_F(ITunes, TheLibrarysEdgeCases) {
  ConnectLibrary();
  // The actual value is a function, so that it is computed in the loop below, in table order and
  // under its own trace.
  struct Case {
    const char* what;
    std::function<Lines()> actual;
    Lines expected;
  };
  const Case cases[] = {
      {"the stream is left out with one warning naming it",
       [&] {
         // This case has to run before the substitution case, whose two reconnects log further
         // warnings. With any count but one, the text shows the number instead.
         return Lines{Log(lcWarning).size() == 1 ? Log(lcWarning)[0]
                                                 : "warnings: " + std::to_string(Log(lcWarning).size()),
                      test::ErrorOf([&] { db_->CreatePlaylistItem("105"); })};
       },
       {"iTunes: 1 tracks without a local file left out, the first: http://stream.example.org/live",
        "Invalid track id: 105"}},
      {"a blank and a plus sign decode to blanks, %C3%A9 through UTF-8",
       [&] {
         // %C3%A9 stands for the two UTF-8 bytes of é; taken one by one as characters they would
         // give two letters instead of one.
         return Lines{FileOf("101"), FileOf("102")};
       },
       {"/music/Band/02 Second.mp3", "/music/Band/10 Café.mp3"}},
      {"a % without two hexadecimal digits stays as written",
       [&] { return Lines{FileOf("106")}; },
       {"/music/solo/bonus%2.mp3%"}},
      {"a drive letter gives a Windows name, unmapped without a mapping",
       [&] { return Lines{FileOf("103")}; },
       {"C:\\Users\\x\\Music\\First.mp3"}},
      {"the substitution's prefix matches in other letter case; the mapping comes after it",
       [&] {
         // Each change restarts the connection: the connect thread makes it again.
         db_->SetSubstPathFrom("c:\\users\\X\\MUSIC");
         // The library gives C:\Users\x\Music\First.mp3. Its first 16 characters match the prefix
         // apart from letter case, and the rest, \First.mp3, is put behind the new prefix, giving
         // \\nas\music\First.mp3.
         db_->SetSubstPathTo("\\\\nas\\music");
         EXPECT_TRUE(db_->RunConnectCycleNow());
         const std::string substituted = FileOf("103");
         instance_->Config().WriteString(ccMain, "PathMapping", "\\\\nas\\music", "/mnt/nas");
         // No reconnect is needed here: the mapping is applied when an item is made, while the
         // substitution takes effect with a connect.
         const std::string mapped = FileOf("103");
         instance_->Config().WriteString(ccMain, "PathMapping", "\\\\nas\\music", "");
         // SubstPathTo stays set. The name of track 101 shows that an empty SubstPathFrom means no
         // substitution, not a prefix that fits every name.
         db_->SetSubstPathFrom("");
         EXPECT_TRUE(db_->RunConnectCycleNow());
         return Lines{substituted, mapped, FileOf("101")};
       },
       {"\\\\nas\\music\\First.mp3", "/mnt/nas/First.mp3", "/music/Band/02 Second.mp3"}},
      {"the hour playlist of 2024-03-05 07:30 under the default pattern, the unknown ID left out",
       [&] { return test::TitlesOf(db_->GetPlaylist(EncodeDateTime(2024, 3, 5, 7, 30))); },
       {"First", "Second"}},
      {"an hour without its playlist is empty",
       [&] { return test::TitlesOf(db_->GetPlaylist(EncodeDateTime(2024, 3, 5, 8, 0))); },
       {}},
      {"an album lists by track number 1, 2, 10",
       [&] { return Children(ntITunesAlbum, "Album A"); },
       {"1|First|103|100|-", "1|Second|101|185|-", "1|Tenth|102|200|-"}},
      {"Songs lists by name",
       [&] { return Children(ntITunesSongs, ""); },
       {"1|Another|104|150|-", "1|Bonus|106|60|-", "1|First|103|100|-", "1|Second|101|185|-",
        "1|Tenth|102|200|-"}},
      {"Band and band give one artist node Band",
       [&] { return Children(ntITunesArtists, ""); },
       {"133|All||0|+", "130|Band|Band|0|+", "130|Solo|Solo|0|+"}},
      {"the Band node lists only exact Band tracks",
       [&] { return Children(ntITunesArtistSongs, "Band"); },
       {"1|First|103|100|-", "1|Second|101|185|-", "1|Tenth|102|200|-"}},
      {"185,000 ms are 185 s as an item",
       [&] {
         return Lines{std::to_string(db_->CreatePlaylistItem("101")->GetDuration() / kTimeValuePerSecond)};
       },
       {"185"}},
      {"an empty search returns every track, in file order",
       [&] {
         Ref<IPlaylist> found = factory_.CreatePlaylist();
         db_->SearchItems("", found);
         return test::TitlesOf(found);
       },
       {"Second", "Tenth", "First", "Another", "Bonus"}},
      {"a search matches title or artist without regard to case",
       [&] {
         Ref<IPlaylist> found = factory_.CreatePlaylist();
         db_->SearchItems("BAND", found);
         Ref<IPlaylist> byTitle = factory_.CreatePlaylist();
         db_->SearchItems("onu", byTitle);
         Lines titles = test::TitlesOf(found);
         // The slash keeps the two results apart; without it, a title moving from one to the other
         // could go unnoticed.
         titles.push_back("/");
         for (const std::string& t : test::TitlesOf(byTitle))
           titles.push_back(t);
         return titles;
       },
       {"Second", "Tenth", "First", "Another", "/", "Bonus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.actual(), c.expected);
  }
  // One warning per connect: the first and the two restarts of the substitution case.
  EXPECT_EQ(Log(lcWarning).size(), 3U);
  Ref<IPlaylistItem> item = db_->CreatePlaylistItem("101");
  EXPECT_EQ(item->GetTitle(), "Second");
  EXPECT_EQ(item->GetArtistsString(), "Band");
  EXPECT_EQ(item->GetDatabase(), "iTunes:" + kFixtures + "/library.xml");
  EXPECT_EQ(item->GetDatabaseID(), "101");
}

TEST_F(ITunes, EveryParentKindHasItsChildren) {
  ConnectLibrary();
  struct Case {
    TDatabaseTreeNodeType kind;
    std::string data;
    Lines expected;
  };
  // The data of a lower node is a comma-separated path from the top, with the album names in
  // quotes: Pop,Solo,"Album B" is genre, artist and album. The number of fields must fit the kind,
  // so for a genre and artist neither Pop alone nor Pop,band,x gives children. Names are compared
  // exactly here: Band leads to Album A and band to Album B, although the artist list shows one
  // node for both.
  const Case cases[] = {
      {ntRoot,
       "",
       {"2|Playlists||0|+", "129|Artists||0|+", "131|Albums||0|+", "133|Songs||0|+", "136|Genres||0|+"}},
      // By name; the second playlist of the same name is dropped.
      {ntPlaylistRoot, "", {"3|Kestrova-2024-03-05-07|0|0|+", "3|Morning|1|0|+", "3|Zero|2|0|+"}},
      {ntPlaylist, "1", {"1|Another|104|150|-", "1|Tenth|102|200|-"}},
      {ntPlaylist, "2", {}},
      {ntPlaylist, "3", {}},
      {ntITunesArtists, "", {"133|All||0|+", "130|Band|Band|0|+", "130|Solo|Solo|0|+"}},
      {ntITunesArtist, "Band", {"134|All|Band|0|+", "135|Album A|Band,\"Album A\"|0|+"}},
      {ntITunesArtist, "band", {"134|All|band|0|+", "135|Album B|band,\"Album B\"|0|+"}},
      {ntITunesAlbums, "", {"133|All||0|+", "132|Album A|Album A|0|+", "132|Album B|Album B|0|+"}},
      {ntITunesAlbum, "Album B", {"1|Another|104|150|-", "1|Bonus|106|60|-"}},
      {ntITunesArtistSongs, "band", {"1|Another|104|150|-"}},
      {ntITunesArtistAlbum,
       "Band,\"Album A\"",
       {"1|First|103|100|-", "1|Second|101|185|-", "1|Tenth|102|200|-"}},
      {ntITunesArtistAlbum, "Band", {}},
      {ntITunesGenres, "", {"129|All||0|+", "137|Pop|Pop|0|+", "137|Rock|Rock|0|+"}},
      {ntITunesGenre, "Pop", {"138|All|Pop|0|+", "139|band|Pop,band|0|+", "139|Solo|Pop,Solo|0|+"}},
      {ntITunesGenreAll, "Pop", {"142|All|Pop|0|+", "143|Album B|Pop,\"Album B\"|0|+"}},
      {ntITunesGenreArtist, "Pop,Solo", {"141|All|Pop,Solo|0|+", "140|Album B|Pop,Solo,\"Album B\"|0|+"}},
      {ntITunesGenreArtist, "Pop", {}},
      {ntITunesGenreArtistAlbum,
       "Rock,Band,\"Album A\"",
       {"1|First|103|100|-", "1|Second|101|185|-", "1|Tenth|102|200|-"}},
      {ntITunesGenreArtistAlbum, "Rock,Band", {}},
      {ntITunesGenreArtistSongs, "Pop,band", {"1|Another|104|150|-"}},
      {ntITunesGenreArtistSongs, "Pop,band,x", {}},
      {ntITunesGenreSongs, "Pop", {"1|Another|104|150|-", "1|Bonus|106|60|-"}},
      {ntITunesGenreAlbum, "Pop,\"Album B\"", {"1|Another|104|150|-", "1|Bonus|106|60|-"}},
      {ntITunesGenreAlbum, "Rock,\"Album B\"", {}},
      {ntITunesGenreAlbum, "\"Album B\"", {}},
      {ntCustom + 16, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.data);
    EXPECT_EQ(Children(c.kind, c.data), c.expected);
  }
  EXPECT_EQ(test::TitlesOf(db_->GetPlaylistByID("0")), (Lines{"First", "Second"}));
  // Playlist 2 exists and is empty, which is a valid answer, unlike the IDs below.
  EXPECT_EQ(test::TitlesOf(db_->GetPlaylistByID("2")), Lines{});
  // The playlists have the IDs 0 to 2, so 3 is one past the last. The tree shows no children for
  // it, but asking for it by ID is an error, as for a negative, non-numeric or empty ID.
  for (const char* id : {"3", "-1", "x", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(test::ErrorOf([&] { db_->GetPlaylistByID(id); }), std::string("Invalid playlist id: ") + id);
  }
}

TEST_F(ITunes, ABadLibraryFileFailsTheConnectWithAClearError) {
  const std::string broken = folder_.File("broken.xml");
  std::ofstream(broken) << "<plist>\n<dict><key>Tracks</key>\n<dict></plist>";
  const std::string empty = folder_.File("empty.xml");
  std::ofstream(empty) << "";
  // A track nested 200,000 levels deep: read without recursion, left out for its missing file.
  const std::string deep = folder_.File("deep.xml");
  {
    // The inner block closes the stream, so the whole file is written out before Connect reads it.
    std::ofstream out(deep);
    out << "<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key>";
    // At 7 characters to open a level and 8 to close it, the file comes to about 3 MB. A reader
    // that called itself for each level could run out of stack.
    for (int i = 0; i < 200'000; ++i)
      out << "<array>";
    for (int i = 0; i < 200'000; ++i)
      out << "</array>";
    out << "</dict></dict></dict></plist>";
  }
  struct Case {
    std::string file;
    // Just the start of the message is compared, as the rest may carry parser details or a path.
    // An empty start stands for a connect that must succeed.
    std::string expectedStart;
  };
  const Case cases[] = {
      {broken, "XML Error "},
      {empty, "XML Error "},
      {kFixtures + "/no-tracks.xml", "iTunes: No Tracks node found."},
      {kFixtures + "/key-without-dict.xml", "iTunes: No track data after the track key 7"},
      // Not a regular file: refused without reading.
      {"/dev/zero", "Cannot read file \"/dev/zero\": it is a device"},
      {folder_.File("missing.xml"), "Cannot open file \""},
      {deep, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string error = Connect(c.file);
    EXPECT_TRUE(error.starts_with(c.expectedStart)) << error;
    // Every text starts with the empty string, so for the file that must connect the check above
    // proves nothing and the state decides.
    if (c.expectedStart.empty())
      EXPECT_EQ(db_->GetState(), dsConnected);
    else
      EXPECT_EQ(db_->GetErrorMessage(), error);
    db_->SetActive(false);
  }
  // A good file afterwards connects with nothing left of the failed attempts.
  ConnectLibrary();
  Ref<IPlaylist> found = factory_.CreatePlaylist();
  db_->SearchItems("", found);
  // Five is the number of tracks with a local file; tracks left over from an earlier attempt would
  // raise it.
  EXPECT_EQ(found->GetCount(), 5);
}

TEST_F(ITunes, SettingsRoundTripAndTheDefaultLibraryComesFromTheMusicFolder) {
  auto& config = instance_->Config();
  config.WriteString(ccDatabase, "Database0", "MusicLibrary", "/srv/lib.xml");
  config.WriteString(ccDatabase, "Database0", "SubstPathFrom", "C:\\Music");
  config.WriteString(ccDatabase, "Database0", "SubstPathTo", "/music");
  db_->LoadConfig(std::string(ccDatabase), "Database0");
  EXPECT_EQ(db_->GetMusicLibrary(), "/srv/lib.xml");
  EXPECT_EQ(db_->GetSubstPathFrom(), "C:\\Music");
  EXPECT_EQ(db_->GetSubstPathTo(), "/music");
  // The pattern was not in the configuration, so this is the default. For 2024-03-05 07:30 its
  // date fields give 2024-03-05-07, so the minutes play no part.
  EXPECT_EQ(db_->GetPlaylistPattern(), "Kestrova-%Y-%M-%D-%h");
  EXPECT_EQ(db_->GetUniqueID(), "iTunes:/srv/lib.xml");
  EXPECT_EQ(db_->GetCaption(), "iTunes");
  EXPECT_TRUE(db_->GetCapabilities().Empty());
  db_->SetPlaylistPattern("Hour %h");
  db_->SaveConfig(std::string(ccDatabase), "Database1");
  EXPECT_EQ(config.ReadString(ccDatabase, "Database1", "PlaylistPattern", ""), "Hour %h");
  EXPECT_EQ(config.ReadString(ccDatabase, "Database1", "SubstPathTo", ""), "/music");

  // The desktop's music folder, else $HOME/Music; only a library file that exists counts.
  const std::optional<std::string> oldHome =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  // The value is copied into a string, as the pointer from getenv need not stay valid after a
  // later setenv. The variable is cleared below so that the user-dirs file is looked for in
  // .config under the temporary home.
  const std::optional<std::string> oldConfig =
      std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME"))
                                     : std::nullopt;
  const std::string home = folder_.File("home");
  // The folders exist from the start, so the first empty result is due to the missing library file
  // alone.
  std::filesystem::create_directories(home + "/.config");
  std::filesystem::create_directories(home + "/Music/iTunes");
  std::filesystem::create_directories(home + "/Musik/iTunes");
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  const std::string inMusic = home + "/Music/iTunes/iTunes Music Library.xml";
  const std::string inMusik = home + "/Musik/iTunes/iTunes Music Library.xml";
  EXPECT_EQ(DefaultITunesLibrary(), "");
  std::ofstream(inMusic) << "<plist/>";
  EXPECT_EQ(DefaultITunesLibrary(), inMusic);
  std::ofstream(home + "/.config/user-dirs.dirs")
      << "# written by the desktop\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n";
  // The user-dirs file now names Musik, and the existing library in Music is no fallback.
  EXPECT_EQ(DefaultITunesLibrary(), "");
  std::ofstream(inMusik) << "<plist/>";
  EXPECT_EQ(DefaultITunesLibrary(), inMusik);
  // A new database takes the default library at construction, without LoadConfig.
  EXPECT_EQ(Make<TiTunesDatabase>(data_)->GetMusicLibrary(), inMusik);
  // The environment belongs to the whole process, so later tests need the former values back.
  if (oldHome) ::setenv("HOME", oldHome->c_str(), 1);
  if (oldConfig) ::setenv("XDG_CONFIG_HOME", oldConfig->c_str(), 1);
}

}  // namespace
}  // namespace kes
