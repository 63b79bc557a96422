// The eldoDB store on SQLite and on the private MariaDB server: items with their cue rows, the
// browse tree of every parent kind, hour playlists, searches with wildcards and saves that
// leave nothing half written.

#include "DB/vendors/EldoDBDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DB/base/SqlVariant.h"
#include "core/factory/Factory.h"
#include "core/types/DateTime.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "tests/DB/vendors/VendorTestSupport.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

// Runs each test below against a freshly loaded eldoDB store, once per backend, so every
// expectation must hold for both SQL dialects.
class EldoDB : public test::VendorStoreTest<TEldoDBDatabase, ::testing::TestWithParam<test::Backend>> {
 protected:
  EldoDB() : VendorStoreTest("kestrova-eldodb") {}

  // The order matters: the store object must exist before it is configured, and the fixture needs
  // a live connection. The ASSERT leaves SetUp() on a failed connect, and the test body is then
  // not run.
  void SetUp() override {
    MakeStore();
    if (GetParam() == test::Backend::MariaDB) KES_REQUIRE_MARIADB();
    test::ConfigureBackend(*db_, GetParam(), folder_.File("eldo.db"));
    db_->SetActiveSync();
    ASSERT_EQ(db_->GetState(), dsConnected) << db_->GetErrorMessage();
    LoadFixture({"artists", "rotations", "songs", "songData", "playlistItems"}, "eldodb.sql");
  }

  /// This store finds a parent's children by its data.
  std::vector<std::string> Children(TDatabaseTreeNodeType kind, const std::string& data) {
    // Only the kind and the data are filled in; a test that needs another field of the parent must
    // set it here.
    TDatabaseNodeData parent;
    parent.NodeType = kind;
    parent.Data = data;
    return ChildrenOf(parent);
  }

  /// "attribute=value" of a song's cue rows, sorted.
  std::vector<std::string> CueRows(int song) {
    auto select =
        db_->GetConnection()->PrepareStatement("SELECT attribute, value FROM songData WHERE songId=?");
    select->SetInt(1, song);
    // The query has no ORDER BY, so the backends may return the rows in different orders. Sorting
    // the finished lines makes them comparable with a fixed list.
    sql::ResultSet rows = select->ExecuteQueryPrepared();
    std::vector<std::string> lines;
    while (rows.Next())
      lines.push_back(rows.GetString(1) + "=" + rows.GetString(2));
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

INSTANTIATE_TEST_SUITE_P(Vendors, EldoDB, ::testing::Values(test::Backend::SQLite, test::Backend::MariaDB),
                         test::BackendName);

TEST_P(EldoDB, IdentityAndCaptionComeFromHostAndDatabase) {
  // Expected texts are built from the store's own host and database, so the same test fits both
  // backends.
  EXPECT_EQ(db_->GetUniqueID(), "eldoDB:" + db_->GetHost() + ":" + db_->GetDatabase());
  EXPECT_EQ(db_->GetCaption(), "eldoDB (" + db_->GetHost() + ")");
  db_->SetCustomCaption("Music");
  // A custom caption replaces the built one entirely, with no host added to it.
  EXPECT_EQ(db_->GetCaption(), "Music");
  EXPECT_TRUE(db_->GetCapabilities().Contains(TDatabaseCapability::dcUpdateItem));
  EXPECT_FALSE(db_->GetCapabilities().Contains(TDatabaseCapability::dcReverseLookup));
}

TEST_P(EldoDB, ASongBecomesAFileItemWithItsCueRows) {
  struct Case {
    const char* baseDir;
    const char* stored;
    std::string expected;
  };
  // Maps the Windows prefix to a local folder. In the last case base and name join to
  // "D:\eldo\music\a.mp3", the prefix is replaced and the remaining backslashes become slashes.
  // The two "/srv" cases do not match the prefix and stay as they are.
  instance_->Config().WriteString(ccMain, "PathMapping", "D:\\eldo", folder_.File("eldo"));
  // Base folder and stored name are joined as plain text: without a trailing separator "/srv/eldo"
  // and "music/a.mp3" run together as "/srv/eldomusic/a.mp3". The first case pins this down.
  const Case cases[] = {
      {"/srv/eldo", "music/a.mp3", "/srv/eldomusic/a.mp3"},
      {"/srv/eldo/", "music/a.mp3", "/srv/eldo/music/a.mp3"},
      // Names written on Windows go through the configured path mapping.
      {"D:\\eldo\\", "music\\a.mp3", folder_.File("eldo") + "/music/a.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baseDir);
    db_->SetBaseDir(c.baseDir);
    // Each round rewrites the file name of song 10 and then builds a new item, so the path has to
    // come from the current row and base folder.
    auto update = db_->GetConnection()->PrepareStatement("UPDATE songs SET filename=? WHERE idx=10");
    update->SetString(1, c.stored);
    update->ExecutePrepared();
    Ref<IPlaylistItem> item = db_->CreatePlaylistItem("10");
    Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item);
    // Stops the test here, because the next line would use a null reference.
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetFilename(), c.expected);
    EXPECT_EQ(item->GetArtistsString(), "Queen");
    EXPECT_EQ(item->GetTitle(), "Radio Ga Ga");
    EXPECT_EQ(item->GetComment(), "loud");
    EXPECT_EQ(item->GetDuration(), 180 * kTimeValuePerSecond);
    // Positions count 100 ns units: 5000000 is 0.5 s and 1500000000 is 150 s, inside the 180 s
    // song.
    EXPECT_EQ(item->GetCuePosition(ptCueIn), 5000000);
    EXPECT_EQ(item->GetCuePosition(ptOutro), 1500000000);
    EXPECT_EQ(item->GetEndType(), "fade");
    EXPECT_EQ(item->GetDatabase(), db_->GetUniqueID());
    EXPECT_EQ(item->GetDatabaseID(), "10");
    EXPECT_EQ(item->GetPersistentDatabaseID(), "10");
  }
  // No stored duration keeps the item's own; the other cue rows.
  Ref<IPlaylistItem> fresh = Query<IPlaylistItem>(factory_.CreateFilePlaylistItem("/x/b.mp3", {}));
  Ref<IPlaylistItem> innuendo = db_->CreatePlaylistItem("11");
  // Compared with a newly made file item instead of a number, so the test does not depend on what
  // the default duration is.
  EXPECT_EQ(innuendo->GetDuration(), fresh->GetDuration());
  EXPECT_EQ(innuendo->GetCuePosition(ptRamp1), 20000000);
  EXPECT_EQ(innuendo->GetCuePosition(ptFadeOut), 30000000);
  EXPECT_EQ(innuendo->GetCuePosition(ptCueOut), 40000000);
  // Song 11 is expected to have no cue-in, which reads as 0 and not as an error.
  EXPECT_EQ(innuendo->GetCuePosition(ptCueIn), 0);
}

TEST_P(EldoDB, BadIDsAreRefusedNamingTheID) {
  // A well-formed number without a row has a fixed message. For IDs that are not numbers only the
  // ID itself must appear, so their wording may differ.
  EXPECT_EQ(test::ErrorOf([&] { db_->CreatePlaylistItem("99"); }), "Invalid song id: 99");
  EXPECT_NE(
      test::ErrorOf([&] { db_->CreatePlaylistItem("1; DROP TABLE songs"); }).find("1; DROP TABLE songs"),
      std::string::npos);
  EXPECT_NE(test::ErrorOf([&] { db_->CreatePlaylistItem("abc"); }).find("abc"), std::string::npos);
  // Song 12 still loads after the refused IDs, which shows that the statement text inside one of
  // them was not run.
  EXPECT_EQ(db_->CreatePlaylistItem("12")->GetTitle(), "Waterloo");
}

TEST_P(EldoDB, EveryParentKindHasItsChildren) {
  // Each line reads kind, caption, data, duration in seconds and a mark that is "+" for the
  // folders and "-" for the songs here. The data of one level opens the next: "130|Queen|2|0|+" is
  // followed by asking for artist "2".
  EXPECT_EQ(Children(ntRoot, ""), (std::vector<std::string>{"129|Artists||0|+", "131|Rotations||0|+"}));
  EXPECT_EQ(Children(ntVendorArtists, ""),
            (std::vector<std::string>{"130|ABBA|1|0|+", "130|A_B|3|0|+", "130|Queen|2|0|+"}));
  EXPECT_EQ(Children(ntVendorArtist, "2"),
            (std::vector<std::string>{"1|Innuendo|11|0|-", "1|Radio Ga Ga|10|180|-"}));
  EXPECT_EQ(Children(ntVendorRotations, ""),
            (std::vector<std::string>{"132|Hits|1|0|+", "132|Oldies|2|0|+"}));
  // A rotation: its child rotations, then its songs by artist and title (a song without artist
  // shows its title alone).
  EXPECT_EQ(Children(ntVendorRotation, "1"),
            (std::vector<std::string>{"132|Hits 80s|3|0|+", "1|Lonely 100%|13|1|-",
                                      "1|ABBA - Waterloo|12|169|-", "1|Queen - Radio Ga Ga|10|180|-"}));
  // A rotation without content, a song and an unknown kind all answer an empty list instead of an
  // error.
  EXPECT_EQ(Children(ntVendorRotation, "2"), std::vector<std::string>{});
  EXPECT_EQ(Children(ntItem, "10"), std::vector<std::string>{});
  EXPECT_EQ(Children(ntCustom + 9, "10"), std::vector<std::string>{});
}

TEST_P(EldoDB, AnHourPlaylistHoldsTheHoursSongsInOrder) {
  // Minutes, seconds and milliseconds must not matter: 14:37:12.500 selects the playlist of hour
  // 14, while 15:00 sharp already belongs to hour 15.
  const TDateTime at1437 = EncodeDateTime(2026, 12, 21, 14, 37, 12, 500);
  EXPECT_EQ(Titles(db_->GetPlaylist(at1437)), (std::vector<std::string>{"Radio Ga Ga", "Waterloo"}));
  EXPECT_EQ(Titles(db_->GetPlaylist(EncodeDateTime(2026, 12, 21, 15, 0, 0, 0))),
            (std::vector<std::string>{"Innuendo"}));
  // An hour without entries still gives a playlist object, with a count of 0.
  EXPECT_EQ(db_->GetPlaylist(EncodeDateTime(2026, 12, 21, 17, 0, 0, 0))->GetCount(), 0);
  // A song that is gone ends the whole call.
  EXPECT_EQ(test::ErrorOf([&] { db_->GetPlaylist(EncodeDateTime(2026, 12, 21, 16, 59, 0, 0)); }),
            "Invalid song id: 99");
}

TEST_P(EldoDB, SearchTextsKeepTheirWildcards) {
  struct Case {
    const char* text;
    std::vector<std::string> titles;
  };
  // The texts act as patterns matched anywhere in artist or title and without regard to case.
  // "A_B" fits the "ABB" in "ABBA", so Waterloo is found through its artist. In "100%" the
  // wildcard may match nothing, so a title ending in "100" and a percent sign fits too.
  const Case cases[] = {
      // "_" matches any one letter: "A_B" finds ABBA's song as well as the artist A_B.
      {"A_B", {"Waterloo", "Xylophone"}},
      {"100%", {"Lonely 100%"}},
      {"ga ga", {"Radio Ga Ga"}},
      {"nothing like it", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The recorder must exist before the search starts, or a quick search could send its message
    // before anyone listens.
    test::MessageRecorder recorder(data_);
    Ref<IPlaylist> result = factory_.CreateTemporaryPlaylist();
    Ref<IDatabaseSearchHandler> handler = db_->SearchItems(c.text, result);
    // The result is read only after SEARCH_DONE, as the search may still be filling the playlist
    // until then. The handler's object ID ties the message to this search, and ten seconds is the
    // longest wait.
    ASSERT_TRUE(recorder.WaitFor("SEARCH_DONE", handler->GetObjectID(), 1, std::chrono::seconds(10)));
    EXPECT_EQ(Titles(result), c.titles);
  }
}

TEST_P(EldoDB, ASaveWritesTitleCommentAndOnlyThePositiveCuePoints) {
  Ref<IPlaylistItem> item = db_->CreatePlaylistItem("10");
  item->SetTitle("Radio Ga Ga (Live)");
  item->SetComment("it's \"quoted\"; really");
  // Zero means that the cue point is not set, so its row must disappear and not be stored as 0.
  // Cue-in was 5000000 before, which makes the removal visible.
  item->SetCuePosition(ptCueIn, 0);
  item->SetCuePosition(ptOutro, 5000000);
  item->SetEndType("stop");
  db_->SavePlaylistItem(item);
  // Rows of other attributes stay.
  EXPECT_EQ(CueRows(10), (std::vector<std::string>{"ENDTYPE=stop", "MOOD=7", "OUTRO=5000000"}));
  Ref<IPlaylistItem> again = db_->CreatePlaylistItem("10");
  EXPECT_EQ(again->GetTitle(), "Radio Ga Ga (Live)");
  EXPECT_EQ(again->GetComment(), "it's \"quoted\"; really");
  EXPECT_EQ(again->GetCuePosition(ptCueIn), 0);
  // The save must have closed its transaction, because later statements share this connection.
  EXPECT_FALSE(db_->GetConnection()->InTransaction());

  // An empty end type and a negative position count as unset, just like zero, so only the
  // unrelated MOOD row is left.
  item->SetEndType("");
  item->SetCuePosition(ptOutro, -1);
  db_->SavePlaylistItem(item);
  EXPECT_EQ(CueRows(10), (std::vector<std::string>{"MOOD=7"}));
}

TEST_P(EldoDB, AFailureAfterTheDeleteLeavesTheSongAsItWas) {
  // Taken before any change, so the comparison after the failed save covers every cue row of the
  // song.
  const std::vector<std::string> before = CueRows(10);
  Ref<IPlaylistItem> item = db_->CreatePlaylistItem("10");
  item->SetTitle("changed");
  item->SetCuePosition(ptOutro, 7000000);
  std::shared_ptr<sql::Connection> connection = db_->GetConnection();
  // The listener throws at the first insert into songData and lets other statements pass, which
  // imitates a database error in the middle of a save. It matches the opening text exactly, so
  // rewording that statement in the store would stop the failure from happening.
  const int listener = connection->AddStatementListener([](const sql::StatementEvent& e) {
    if (std::string_view(e.sql).starts_with("INSERT INTO songData")) throw Exception("disk full");
  });
  EXPECT_EQ(test::ErrorOf([&] { db_->SavePlaylistItem(item); }), "disk full");
  // Must go before the last save, which would otherwise fail in the same way. The number belongs
  // to this connection, hence the pointer kept above.
  connection->RemoveStatementListener(listener);
  EXPECT_FALSE(connection->InTransaction());
  EXPECT_EQ(CueRows(10), before);
  // The title is checked as well as the cue rows, since both belong to the one save that has to be
  // undone.
  EXPECT_EQ(db_->CreatePlaylistItem("10")->GetTitle(), "Radio Ga Ga");
  // The connection goes on: the next save is whole.
  db_->SavePlaylistItem(item);
  // The item in memory still carries its changes after the failure, so saving it again is enough
  // to store the 7000000.
  EXPECT_EQ(db_->CreatePlaylistItem("10")->GetCuePosition(ptOutro), 7000000);
}

}  // namespace
}  // namespace kes
