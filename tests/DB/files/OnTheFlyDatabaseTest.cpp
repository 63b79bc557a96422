// A folder of tiny WAV files as a database: scan order (names without regard to case, hidden
// files, sub-folders at their place, a link loop walked once), the cache file, rescans that
// drop deleted files, saves that land on their own file's entry, the browse tree and bad caches.

#include "DB/files/OnTheFlyDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/tools/FileTools.h"
#include "playout/engine/CoreModule.h"
#include "tests/DB/files/FileDatabaseTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/WavWriter.h"

namespace fs = std::filesystem;

namespace kes {
namespace {

using Lines = std::vector<std::string>;

// Checks how positions in a scanned folder relate to the files behind them, across scan, cache,
// rescan and save. SetUp builds the same small folder for each test and leaves db_ unconnected, so
// a test can change files or settings first. Connect and Files turn the outcome into plain text:
// an error message, or lines of ID and relative name. Further databases made by MakeDatabase share
// with db_ just the instance and the folder with its cache file, which is how a test tells stored
// state from state in memory.
class OnTheFly : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    instance_->GetSupportedFileExtensions()->Add(".wav");
    for (const char* name : {"a.wav", "B.wav", "c/d.wav", ".hidden.wav"})
      Wav(name);
    std::ofstream(Path("x.txt")) << "a note";
    fs::create_symlink(music_, Path("loop"));  // back to the top: must not be walked again
    // c sorts before c-again, so d.wav is listed as c/d.wav; following this link as well would
    // list it twice.
    fs::create_symlink(Path("c"), Path("c-again"));
    db_ = MakeDatabase();
  }
  void TearDown() override {
    // The database goes first, while the dispatcher and the factory it was made with still work.
    // The factory pointer is cleared because factory_ is destroyed before instance_.
    db_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }
  Ref<TOnTheFlyDatabase> MakeDatabase() {
    Ref<TOnTheFlyDatabase> db = Make<TOnTheFlyDatabase>(data_);
    db->SetDirectory(music_);
    return db;
  }
  std::string Path(const std::string& name) const { return music_ + "/" + name; }
  void Wav(const std::string& name) {
    fs::create_directories(fs::path(Path(name)).parent_path());
    // 800 frames at 8000 Hz last 0.1 s, which is why the tree lines expected in these tests show 0
    // whole seconds.
    test::WriteWavFile(
        Path(name), 1, 800, false, [](std::int64_t, int) { return 0.0; }, 8000);
  }
  std::string Connect(TOnTheFlyDatabase& db) {
    try {
      db.SetActiveSync();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  /// The file names of the list in list order (relative to the folder), with their IDs.
  Lines Files(TOnTheFlyDatabase& db) {
    Ref<IPlaylist> found = factory_.CreatePlaylist();
    db.SearchItems("", found);
    Lines names;
    for (std::int32_t i = 0; i < found->GetCount(); ++i) {
      Ref<IPlaylistItem> item = found->GetItem(i);
      Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item);
      std::string name = file ? file->GetFilename() : "(no file)";
      // Cuts the folder and the slash after it: music_/c/d.wav becomes c/d.wav. A name outside the
      // folder stays whole and so would show up in a comparison.
      if (name.starts_with(music_ + "/")) name = name.substr(music_.size() + 1);
      names.push_back(item->GetDatabaseID() + ":" + name);
    }
    return names;
  }
  Lines Log(TLogCategory category) {
    Lines texts;
    for (const auto& e : instance_->Logger().Entries())
      if (e.category == category) texts.push_back(e.text);
    return texts;
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  test::TempFolder folder_{"kestrova-onthefly"};
  std::string music_ = folder_.File("music");
  Ref<TOnTheFlyDatabase> db_;
};

// The number is the position, which is also the item's ID. Comparing bytes would put B (66) before
// a (97); ignoring case puts a.wav first.
const Lines kFirstScan{"0:.hidden.wav", "1:a.wav", "2:B.wav", "3:c/d.wav"};

TEST_F(OnTheFly, TheFirstConnectScansInNameOrderWalksEachFolderOnceAndWritesTheCache) {
  ASSERT_EQ(Connect(*db_), "");
  EXPECT_EQ(Files(*db_), kFirstScan);
  // Four lines and no more: x.txt has no registered extension, and d.wav is reported once although
  // both links lead to it again.
  EXPECT_EQ(Log(lcStatus), (Lines{"Adding to database: .hidden.wav", "Adding to database: a.wav",
                                  "Adding to database: B.wav", "Adding to database: d.wav"}));
  EXPECT_TRUE(FileExists(Path("OnTheFlyCache.kxp")));
  EXPECT_EQ(db_->GetUniqueID(), "OnTheFly: " + music_);
  EXPECT_EQ(db_->GetCaption(), music_ + " (on the fly)");
  EXPECT_TRUE(db_->GetCapabilities().Contains(TDatabaseCapability::dcUpdateItem));
  db_->SetCached(false);
  EXPECT_TRUE(db_->GetCapabilities().Empty());

  // Items are clones carrying the database and their position.
  Ref<IPlaylistItem> b = db_->CreatePlaylistItem("2");
  EXPECT_EQ(b->GetTitle(), "B");
  EXPECT_EQ(b->GetDatabase(), db_->GetUniqueID());
  EXPECT_EQ(b->GetDatabaseID(), "2");
  // Four items give the IDs 0 to 3, so 4 is one past the end; a negative number and a text that is
  // no number get the same error.
  for (const char* id : {"4", "-1", "x"})
    EXPECT_EQ(test::ErrorOf([&] { db_->CreatePlaylistItem(id); }), std::string("Invalid item id: ") + id);
}

TEST_F(OnTheFly, AConnectWithoutRescanKeepsToTheCacheAndARescanDropsDeletedFiles) {
  ASSERT_EQ(Connect(*db_), "");
  db_->SetActive(false);
  fs::remove(Path("a.wav"));
  Wav("e.wav");

  Ref<TOnTheFlyDatabase> cached = MakeDatabase();
  cached->SetAutoRescan(false);
  // Removes the four lines of the first connect, so the empty log below speaks for this connect
  // alone.
  instance_->Logger().Clear();
  ASSERT_EQ(Connect(*cached), "");
  EXPECT_EQ(Files(*cached), kFirstScan);  // the folder was not looked at
  EXPECT_TRUE(Log(lcStatus).empty());
  cached->SetActive(false);

  Ref<TOnTheFlyDatabase> rescanned = MakeDatabase();
  ASSERT_EQ(Connect(*rescanned), "");
  // a.wav's item is gone and the later positions moved up; the new file comes last.
  EXPECT_EQ(Files(*rescanned), (Lines{"0:.hidden.wav", "1:B.wav", "2:c/d.wav", "3:e.wav"}));
  EXPECT_EQ(Log(lcStatus), (Lines{"Adding to database: e.wav"}));
}

TEST_F(OnTheFly, ASaveLandsOnItsOwnFilesEntryEvenAfterARescanMovedIt) {
  ASSERT_EQ(Connect(*db_), "");
  Ref<IPlaylistItem> b = db_->CreatePlaylistItem("2");  // B.wav, handed out before the rescan
  db_->SetActive(false);
  fs::remove(Path("a.wav"));
  ASSERT_EQ(Connect(*db_), "");
  ASSERT_EQ(Files(*db_), (Lines{"0:.hidden.wav", "1:B.wav", "2:c/d.wav"}));

  b->SetTitle("B renamed");
  b->SetHistoryFlag(true);
  // The item still carries ID 2, which now belongs to c/d.wav. The save has to find the entry by
  // its file, giving entry 1, or it would overwrite the wrong track.
  db_->SavePlaylistItem(b);
  EXPECT_EQ(db_->CreatePlaylistItem("1")->GetTitle(), "B renamed");
  // The history flag set on the item is not carried into the stored entry, unlike the title.
  EXPECT_FALSE(db_->CreatePlaylistItem("1")->GetHistoryFlag());
  EXPECT_EQ(db_->CreatePlaylistItem("2")->GetTitle(), "d");  // c/d.wav kept its own entry
  EXPECT_EQ(Files(*db_), (Lines{"0:.hidden.wav", "1:B.wav", "2:c/d.wav"}));

  // The cache file was written at once: a connect from it alone sees the save.
  Ref<TOnTheFlyDatabase> cached = MakeDatabase();
  cached->SetAutoRescan(false);
  ASSERT_EQ(Connect(*cached), "");
  EXPECT_EQ(cached->CreatePlaylistItem("1")->GetTitle(), "B renamed");
  EXPECT_EQ(Files(*cached), (Lines{"0:.hidden.wav", "1:B.wav", "2:c/d.wav"}));

  Ref<IPlaylistItem> stranger = As<IPlaylistItem>(factory_.CreateFilePlaylistItem(Path("a.wav"), {}));
  // ID 0 is valid here but belongs to .hidden.wav. Since a.wav has no entry any more, the save is
  // refused instead of falling back on the ID.
  stranger->SetDatabaseID("0");
  EXPECT_EQ(test::ErrorOf([&] { db_->SavePlaylistItem(stranger); }), "Item not found in database.");
  EXPECT_EQ(db_->CreatePlaylistItem("0")->GetTitle(), ".hidden");
}

TEST_F(OnTheFly, TheTreeGroupsByArtistAndListsEachCaptionOnce) {
  ASSERT_EQ(Connect(*db_), "");
  const struct {
    const char* id;
    const char* title;
    const char* artist;
  } edits[] = {{"0", "Song", "Band"}, {"1", "Song", "band"}, {"2", "Other", "BAND"}};
  for (const auto& e : edits) {
    Ref<IPlaylistItem> item = db_->CreatePlaylistItem(e.id);
    item->SetTitle(e.title);
    item->GetArtists()->SetText(e.artist);
    // CreatePlaylistItem returns a clone, so the edit reaches the list through this save and not
    // before.
    db_->SavePlaylistItem(item);
  }
  const TDatabaseTreeNodeType artists = ntListArtists, all = ntListAllItems, artist = ntListArtist;
  EXPECT_EQ(test::TreeChildren(*db_, ntRoot, ""), (Lines{"129|Artists||0|+", "130|All Files||0|+"}));
  // Three spellings give one node with the spelling met first, Band from item 0. The item without
  // an artist gets a node of its own.
  EXPECT_EQ(test::TreeChildren(*db_, artists, ""), (Lines{"131|(no artist)||0|+", "131|Band||0|+"}));
  // The captions of items 0 and 1 differ in letter case alone, so one line remains, with the data
  // of item 0.
  EXPECT_EQ(test::TreeChildren(*db_, all, ""),
            (Lines{"1|d|3|0|-", "1|Other - BAND|2|0|-", "1|Song - Band|0|0|-"}));
  EXPECT_EQ(test::TreeChildren(*db_, artist, "", "Band"), (Lines{"1|Other|2|0|-", "1|Song|0|0|-"}));
  EXPECT_EQ(test::TreeChildren(*db_, artist, "", "(no artist)"), (Lines{"1|d|3|0|-"}));
  EXPECT_EQ(test::TreeChildren(*db_, ntCustom + 4, ""), Lines{});

  Ref<IPlaylist> found = factory_.CreatePlaylist();
  // Unlike the tree, a search keeps both items of the same name.
  db_->SearchItems("SONG", found);
  EXPECT_EQ(test::TitlesOf(found), (Lines{"Song", "Song"}));
}

TEST_F(OnTheFly, ABadCacheOrNoFolderFailsTheConnectAndLeavesTheFileAlone) {
  const std::string garbage = "<Playlist><PlaylistItem Class=";
  std::ofstream(Path("OnTheFlyCache.kxp")) << garbage;
  // A cache that can't be parsed stops the connect before anything is written. Scanning afresh
  // would replace the file and lose saved edits.
  const std::string error = Connect(*db_);
  EXPECT_TRUE(error.starts_with("Error loading playlist")) << error;
  EXPECT_NE(db_->GetState(), dsConnected);
  EXPECT_EQ(ReadWholeFile(Path("OnTheFlyCache.kxp")), garbage);

  Ref<TOnTheFlyDatabase> unset = Make<TOnTheFlyDatabase>(data_);
  EXPECT_EQ(Connect(*unset), "Directory not set.");

  // A folder that is not there scans to nothing; without the cache nothing is written.
  Ref<TOnTheFlyDatabase> missing = Make<TOnTheFlyDatabase>(data_);
  missing->SetDirectory(folder_.File("gone"));
  missing->SetCached(false);
  EXPECT_EQ(Connect(*missing), "");
  EXPECT_EQ(Files(*missing), Lines{});
}

TEST_F(OnTheFly, SettingsRoundTrip) {
  auto& config = instance_->Config();
  config.WriteString(ccDatabase, "Database0", "Directory", "/srv/music");
  config.WriteOnOff(ccDatabase, "Database0", "Cached", false);
  config.WriteOnOff(ccDatabase, "Database0", "AutoRescan", false);
  Ref<TOnTheFlyDatabase> db = Make<TOnTheFlyDatabase>(data_);
  EXPECT_TRUE(db->GetCached());
  EXPECT_TRUE(db->GetAutoRescan());
  db->LoadConfig(std::string(ccDatabase), "Database0");
  EXPECT_EQ(db->GetDirectory(), "/srv/music");
  EXPECT_FALSE(db->GetCached());
  EXPECT_FALSE(db->GetAutoRescan());
  db->SetAutoRescan(true);
  db->SaveConfig(std::string(ccDatabase), "Database1");
  EXPECT_EQ(config.ReadString(ccDatabase, "Database1", "Directory", ""), "/srv/music");
  // The fallback is the opposite of the expected value, so a key that wasn't saved fails the
  // check.
  EXPECT_FALSE(config.ReadOnOff(ccDatabase, "Database1", "Cached", true));
  EXPECT_TRUE(config.ReadOnOff(ccDatabase, "Database1", "AutoRescan", false));
}

}  // namespace
}  // namespace kes
