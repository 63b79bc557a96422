// The SAM Broadcaster v4 store on SQLite and on the private MariaDB server: items with their
// cross-fade cue points, the browse tree, synchronous searches and reverse lookups.

#include "DB/vendors/SAM4Database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/types/Clock.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "tests/DB/vendors/VendorTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

// Runs each test once per backend, against a store filled from the same SQL fixture, so a
// difference in SQL dialect or text comparison shows up as a failure under one backend's name.
class SAM4 : public test::VendorStoreTest<TSAM4Database, ::testing::TestWithParam<test::Backend>> {
 protected:
  SAM4() : VendorStoreTest("kestrova-sam") {}

  void SetUp() override {
    MakeStore();
    if (GetParam() == test::Backend::MariaDB) KES_REQUIRE_MARIADB();
    // Protocol, host and database have to be set before SetActiveSync, which connects with them.
    // The SQLite file lies in the test's own temporary folder.
    test::ConfigureBackend(*db_, GetParam(), folder_.File("sam.db"));
    // Connecting is finished when this call returns, so the state can be checked on the next line
    // without waiting.
    db_->SetActiveSync();
    ASSERT_EQ(db_->GetState(), dsConnected) << db_->GetErrorMessage();
    // The MariaDB server is shared between tests, so `songlist` may still be there from an earlier
    // one. LoadFixture drops it first, and every test starts from the same rows.
    LoadFixture({"songlist"}, "sam.sql");
  }

  /// This store finds a parent's children by its caption.
  std::vector<std::string> Children(TDatabaseTreeNodeType kind, const std::string& caption) {
    TDatabaseNodeData parent;
    parent.NodeType = kind;
    parent.Caption = caption;
    return ChildrenOf(parent);
  }
};

INSTANTIATE_TEST_SUITE_P(Vendors, SAM4, ::testing::Values(test::Backend::SQLite, test::Backend::MariaDB),
                         test::BackendName);

TEST_P(SAM4, IdentityCaptionAndCapabilities) {
  // The expected texts are built from the store's own settings, so they hold on both backends.
  // With the SQLite settings the caption reads "SAM Broadcaster v4 (studio)".
  EXPECT_EQ(db_->GetUniqueID(), "SAM4:" + db_->GetHost() + ":" + db_->GetDatabase());
  EXPECT_EQ(db_->GetCaption(), "SAM Broadcaster v4 (" + db_->GetHost() + ")");
  EXPECT_TRUE(db_->GetCapabilities().Contains(TDatabaseCapability::dcReverseLookup));
  EXPECT_FALSE(db_->GetCapabilities().Contains(TDatabaseCapability::dcUpdateItem));
}

TEST_P(SAM4, ARowBecomesAnItemWithItsCrossFadeCuePoints) {
  struct Case {
    const char* id;
    const char* file;
    const char* title;
    TTimeValue duration;
    // A cue point that is missing from the row is expected to read as 0.
    TTimeValue cueIn, ramp, fadeOut;
  };
  const Case cases[] = {
      {"1", "/music/q1.mp3", "Radio Ga Ga", 185 * kTimeValuePerSecond, 15'000'000, 40'000'000, 0},
      {"2", "/music/q2.mp3", "Innuendo", 390 * kTimeValuePerSecond, 0, 0, 25'000'000},
      {"3", "/music/a.mp3", "Waterloo", 169 * kTimeValuePerSecond, 0, 0, 0},
      // The patterns are found anywhere in the text; "i=" without digits sets nothing.
      {"4", "/music/X.mp3", "Xylophone", 20 * kTimeValuePerSecond, 100'000, 0, 200'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Ref<IPlaylistItem> item = db_->CreatePlaylistItem(c.id);
    Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item);
    // Stops the whole test, not just this case, because the lines below would use a null
    // reference.
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetFilename(), c.file);
    EXPECT_EQ(item->GetTitle(), c.title);
    EXPECT_EQ(item->GetDuration(), c.duration);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), c.cueIn);
    EXPECT_EQ(item->GetCuePosition(ptRamp1), c.ramp);
    EXPECT_EQ(item->GetCuePosition(ptFadeOut), c.fadeOut);
    EXPECT_EQ(item->GetDatabase(), "");
    EXPECT_EQ(item->GetDatabaseID(), "");
  }
  Ref<IPlaylistItem> first = db_->CreatePlaylistItem("1");
  EXPECT_EQ(first->GetArtistsString(), "Queen");
  EXPECT_EQ(first->GetComment(), "live");
  // 77 is a well-formed id without a row and has a fixed message. "x1" is not a number, and there
  // only the mention of the offending id is checked.
  EXPECT_EQ(test::ErrorOf([&] { db_->CreatePlaylistItem("77"); }), "Invalid id: 77");
  EXPECT_NE(test::ErrorOf([&] { db_->CreatePlaylistItem("x1"); }).find("x1"), std::string::npos);
}

TEST_P(SAM4, EveryParentKindHasItsChildren) {
  // The fields are type, caption, data, seconds and "+" for a node that can be opened. The root
  // therefore has a single node of type 129 without data or duration.
  EXPECT_EQ(Children(ntRoot, ""), (std::vector<std::string>{"129|Artists||0|+"}));
  // The order matters: ABBA comes before A_B because "B" (66) sorts before "_" (95).
  EXPECT_EQ(Children(ntVendorArtists, "Artists"),
            (std::vector<std::string>{"130|ABBA||0|+", "130|A_B||0|+", "130|Queen||0|+"}));
  // 185,000 ms last 185 s in the tree as well.
  EXPECT_EQ(Children(ntVendorArtist, "Queen"),
            (std::vector<std::string>{"1|Innuendo|2|390|-", "1|Radio Ga Ga|1|185|-"}));
  // An unknown artist gives an empty list and no error.
  EXPECT_EQ(Children(ntVendorArtist, "Nobody"), std::vector<std::string>{});
  EXPECT_EQ(Children(ntVendorRotations, ""), std::vector<std::string>{});
  // The kind decides before the caption does: "Queen" is a known artist, but an item node has no
  // children.
  EXPECT_EQ(Children(ntItem, "Queen"), std::vector<std::string>{});
}

TEST_P(SAM4, SearchesAreDoneOnReturnAndKeepTheirWildcards) {
  struct Case {
    const char* text;
    std::vector<std::string> titles;
  };
  // The text is matched as a pattern and "_" stands for one character, so "A_B" also matches the
  // "ABB" in ABBA and finds Waterloo. "%" matches every row, and "queen" shows that case is
  // ignored.
  const Case cases[] = {
      {"A_B", {"Waterloo", "Xylophone"}},
      {"queen", {"Innuendo", "Radio Ga Ga"}},
      {"%", {"Innuendo", "Radio Ga Ga", "Waterloo", "Xylophone"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Ref<IPlaylist> result = factory_.CreateTemporaryPlaylist();
    Ref<IDatabaseSearchHandler> handler = db_->SearchItems(c.text, result);
    // The handler is already inactive here, so the playlist can be read at once without running a
    // dispatcher.
    EXPECT_FALSE(handler->IsActive());
    EXPECT_EQ(Titles(result), c.titles);
  }
}

TEST_P(SAM4, AReverseLookupFindsTheSongOfAFile) {
  Ref<IPlaylistItem> found = db_->ReverseLookup("/music/q2.mp3");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetTitle(), "Innuendo");
  // A file without a row gives null, not an exception.
  EXPECT_FALSE(db_->ReverseLookup("/music/none.mp3"));
  // The quotes belong to the name being looked up. If they ended the SQL string, the OR would hold
  // for every row and a song would come back.
  EXPECT_FALSE(db_->ReverseLookup("/music/q2.mp3' OR '1'='1"));
}

TEST_P(SAM4, SavingIsRefusedAndHoursAreEmpty) {
  Ref<IPlaylistItem> item = db_->CreatePlaylistItem("1");
  // Agrees with the missing dcUpdateItem capability: the store can be read, but saving raises an
  // error.
  EXPECT_EQ(test::ErrorOf([&] { db_->SavePlaylistItem(item); }), "not implemented");
  // The store returns an empty playlist and not null, so callers can ask for its count directly.
  EXPECT_EQ(db_->GetPlaylist(Now())->GetCount(), 0);
}

}  // namespace
}  // namespace kes
