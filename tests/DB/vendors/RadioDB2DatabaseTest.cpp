// The radioDB2 store on the private PostgreSQL server: element IDs of every kind, path mapping,
// the browse tree, hour playlists from programme slots, searches and cue point saves that
// write nothing when a value does not fit.

#include "DB/vendors/RadioDB2Database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/types/DateTime.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "tests/DB/vendors/VendorTestSupport.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

test::PostgresServer& SharedPostgres() {
  return test::SharedServer<test::PostgresServer>();
}

// Gives each test a connected store with freshly loaded tables and a working set of path settings.
// It uses the PostgreSQL server only, so these are plain tests without a backend parameter.
class RadioDB2 : public test::VendorStoreTest<TRadioDB2Database> {
 protected:
  RadioDB2() : VendorStoreTest("kestrova-radiodb2") {}

  void SetUp() override {
    KES_REQUIRE_POSTGRES();
    MakeStore();
    Connect(*db_);
    ASSERT_EQ(db_->GetState(), dsConnected) << db_->GetErrorMessage();
    // "end" carries its own double quotes because END is a reserved word in PostgreSQL and names a
    // table only when quoted.
    LoadFixture({"interpret", "kategorie", "rotation", "\"end\"", "titel", "multilistelement", "redaktion",
                 "verpackung", "programmplatz", "playlist"},
                "radiodb2.sql");
    // Together these three settings turn "X:\Music\queen\rgg.mp3" into "/srv/radio/queen/rgg.mp3":
    // the prefix is cut, the delimiter becomes a slash and the base folder goes in front. Tests
    // that look at paths may replace them.
    db_->SetStripPath("X:\\Music\\");
    db_->SetPathDelimiter("\\");
    db_->SetBaseDir("/srv/radio/");
  }
  // Takes the store as a parameter so that a test can connect a second one to the same server. The
  // settings must be in place before SetActiveSync(). The resulting state is not checked here;
  // callers do that.
  void Connect(TRadioDB2Database& db) {
    test::PostgresServer& server = SharedPostgres();
    db.SetProtocol("postgresql");
    db.SetHost("127.0.0.1:" + std::to_string(server.Port()));
    db.SetDatabase("postgres");
    db.SetUser(server.User());
    db.SetPassword(server.Password());
    db.SetActiveSync();
  }

  /// This store finds a parent's children by its data; its tree shows no durations.
  std::vector<std::string> Children(TDatabaseTreeNodeType kind, const std::string& data) {
    TDatabaseNodeData parent;
    parent.NodeType = kind;
    parent.Data = data;
    // The false leaves the duration out, so these lines have four fields.
    return ChildrenOf(parent, false);
  }
};

TEST_F(RadioDB2, IdentityCaptionAndCapabilities) {
  EXPECT_EQ(db_->GetUniqueID(), "radioDB2:" + db_->GetHost() + ":postgres");
  EXPECT_EQ(db_->GetCaption(), "radioDB2 (" + db_->GetHost() + ")");
  EXPECT_TRUE(db_->GetCapabilities().Contains(TDatabaseCapability::dcUpdateItem));
  // This very path belongs to title 17 under the settings of SetUp(), and still the lookup finds
  // nothing.
  EXPECT_FALSE(db_->ReverseLookup("/srv/radio/queen/rgg.mp3"));
}

TEST_F(RadioDB2, StoredPathsBecomeLocalOnes) {
  instance_->Config().WriteString(ccMain, "PathMapping", "M:\\Radio", folder_.File("radio"));
  struct Case {
    const char* strip;
    const char* delimiter;
    const char* baseDir;
    int titel;
    std::string expected;
  };
  // Case by case: title 17 loses its prefix and gets slashes. Title 18 is stored with a lower-case
  // prefix, so nothing is cut and only the delimiters change. An empty prefix cuts nothing, and an
  // empty delimiter leaves the backslash in "queen\rgg.mp3". The last case joins to a path under
  // "M:\Radio", which the mapping then moves to the local folder.
  const Case cases[] = {
      {"X:\\Music\\", "\\", "/srv/radio/", 17, "/srv/radio/queen/rgg.mp3"},
      // StripPath is compared with case.
      {"X:\\Music\\", "\\", "/srv/radio/", 18, "/srv/radio/x:/music/abba/w.mp3"},
      {"", "\\", "/srv/", 19, "/srv/other/i.mp3"},
      {"X:\\Music\\", "", "/srv/", 17, "/srv/queen\\rgg.mp3"},
      // A Windows base folder goes through the configured path mapping.
      {"X:\\Music\\", "\\", "M:\\Radio\\", 17, folder_.File("radio") + "/queen/rgg.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The settings apply to the next item created; no reconnect is needed between the rounds.
    db_->SetStripPath(c.strip);
    db_->SetPathDelimiter(c.delimiter);
    db_->SetBaseDir(c.baseDir);
    Ref<IFilePlaylistItem> file =
        Query<IFilePlaylistItem>(db_->CreatePlaylistItem("1-" + std::to_string(c.titel)));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetFilename(), c.expected);
  }
}

TEST_F(RadioDB2, ATitleCarriesEveryStoredTimeAndItsColour) {
  // An ID is an element type, a row number and an optional colour, joined by dashes. Types 1 and 2
  // both lead to title 17 here, and the third form adds colour 255.
  for (const char* id : {"1-17", "2-17", "1-17-255"}) {
    SCOPED_TRACE(id);
    Ref<IPlaylistItem> item = db_->CreatePlaylistItem(id);
    EXPECT_EQ(item->GetArtistsString(), "Queen");
    EXPECT_EQ(item->GetTitle(), "Radio Ga Ga");
    EXPECT_EQ(item->GetDuration(), 180 * kTimeValuePerSecond);
    // Every position has a different value, so two swapped columns would be noticed. The unit is
    // 100 ns: 5'000'000 is 0.5 s and 1'790'000'000 is 179 s of the 180 s title.
    const std::pair<TCuePositionType, TTimeValue> cues[] = {
        {ptCueIn, 5'000'000},       {ptRamp1, 20'000'000},       {ptOutro, 1'700'000'000},
        {ptFadeOut, 1'750'000'000}, {ptCueOut, 1'790'000'000},   {ptRamp2, 30'000'000},
        {ptRamp3, 40'000'000},      {ptHookIn, 600'000'000},     {ptHookFade, 610'000'000},
        {ptHookOut, 700'000'000},   {ptStartNext, 1'780'000'000}};
    for (const auto& [type, value] : cues)
      EXPECT_EQ(item->GetCuePosition(type), value) << static_cast<int>(type);
    EXPECT_EQ(item->GetComment(), "loud");
    EXPECT_EQ(item->GetEndType(), "fade");
    EXPECT_EQ(item->GetDatabase(), db_->GetUniqueID());
    // The item keeps the ID exactly as it was asked for, including type 2 and the colour part, so
    // loading it again by that ID gives the same colour.
    EXPECT_EQ(item->GetDatabaseID(), id);
    EXPECT_EQ(item->GetPersistentDatabaseID(), id);
    EXPECT_EQ(item->GetColored(), std::string(id) == "1-17-255");
    // The colour is compared only where one was given; what an uncoloured item answers is left
    // open.
    if (item->GetColored()) {
      EXPECT_EQ(item->GetColor(), 255);
    }
  }
}

TEST_F(RadioDB2, EveryOtherKindBecomesItsItem) {
  struct Case {
    const char* id;
    const char* title;
    TTimeValue duration, cueIn, fadeOut, fadeDuration;
    bool file;
  };
  // Types 3, 5 and 4097 become file items with cue points, while 4 and 6 become items without a
  // file. The zeros in the last two rows are fillers that the loop does not compare.
  const Case cases[] = {
      {"3-5", "Multi", 100'000'000, 1'000'000, 90'000'000, 2000, true},
      {"5-7", "News intro", 50'000'000, 0, 40'000'000, 1000, true},
      // Fade durations are divided by 1000, not multiplied by 10.
      {"4097-3", "ID Jingle", 30'000'000, 0, 25'000'000, 2000, true},
      {"4-102", "Weather", 300'000'000, 0, 0, 0, false},
      {"6-101", "Say hello", 200'000'000, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Ref<IPlaylistItem> item = db_->CreatePlaylistItem(c.id);
    EXPECT_EQ(item->GetTitle(), c.title);
    EXPECT_EQ(item->GetDuration(), c.duration);
    EXPECT_EQ(bool(Query<IFilePlaylistItem>(item)), c.file);
    if (!c.file) {
      // Items without a file carry no database ID, even though they were created from one. The
      // file-only checks below are skipped for them.
      EXPECT_EQ(item->GetDatabaseID(), "");
      continue;
    }
    EXPECT_EQ(item->GetArtistsString(), "");
    EXPECT_EQ(item->GetCuePosition(ptCueIn), c.cueIn);
    EXPECT_EQ(item->GetCuePosition(ptFadeOut), c.fadeOut);
    EXPECT_EQ(item->GetFadeDuration(), c.fadeDuration);
    EXPECT_EQ(item->GetDatabaseID(), c.id);
  }
}

TEST_F(RadioDB2, BadIDsAreRefused) {
  // Only two or three numbers joined by single dashes are an ID. The list covers a missing part, a
  // letter, a dash at either end, an empty part, an empty text, a fourth part and a trailing
  // space.
  for (const char* id : {"17", "1-x", "1-17-", "-1-17", "1--17", "", "1-17-2-3", "1-17 "})
    EXPECT_EQ(test::ErrorOf([&] { db_->CreatePlaylistItem(id); }),
              std::string("RadioDB2: Invalid ID: ") + id);
  // "8-1" has a valid form, so it passes the parser and fails later, at the choice of the element
  // type, with a different message.
  EXPECT_EQ(test::ErrorOf([&] { db_->CreatePlaylistItem("8-1"); }), "RadioDB2: Invalid element type: 8");
  // A missing row fails when its first column is read.
  EXPECT_NE(test::ErrorOf([&] { db_->CreatePlaylistItem("1-999"); }), "(no error)");
}

TEST_F(RadioDB2, EveryParentKindHasItsChildren) {
  // Each line reads kind, caption, data and the "+" or "-" mark. The data of a folder opens its
  // children, and the data of an element is the ID that CreatePlaylistItem() takes, such as
  // "1-19".
  EXPECT_EQ(Children(ntRoot, ""), (std::vector<std::string>{"129|Artists||+", "131|Categories||+",
                                                            "133|Rotations||+", "135|Jingles||+"}));
  EXPECT_EQ(Children(ntVendorArtists, ""), (std::vector<std::string>{"130|ABBA|1|+", "130|Queen|2|+"}));
  EXPECT_EQ(Children(ntVendorArtist, "2"),
            (std::vector<std::string>{"1|Innuendo|1-19|-", "1|Radio Ga Ga|1-17|-"}));
  EXPECT_EQ(Children(ntRadioDB2Categories, ""), (std::vector<std::string>{"132|Pop|1|+", "132|Rock|2|+"}));
  // Categories and rotations mix artists, so their captions include the artist; below a single
  // artist the title alone is enough.
  EXPECT_EQ(Children(ntRadioDB2Category, "2"),
            (std::vector<std::string>{"1|Queen - Innuendo|1-19|-", "1|Queen - Radio Ga Ga|1-17|-"}));
  EXPECT_EQ(Children(ntRadioDB2Rotations, ""), (std::vector<std::string>{"134|Heavy|1|+", "134|Light|2|+"}));
  EXPECT_EQ(Children(ntRadioDB2Rotation, "1"),
            (std::vector<std::string>{"1|ABBA - Waterloo|1-18|-", "1|Queen - Radio Ga Ga|1-17|-"}));
  // The five jingle groups come in the order of their numbers, not by name: Drops stands before
  // Beds.
  EXPECT_EQ(Children(ntRadioDB2Jingles, ""),
            (std::vector<std::string>{"136|Jingles|1|+", "136|Drops|2|+", "136|Beds|3|+", "136|Promos|4|+",
                                      "136|Other|5|+"}));
  EXPECT_EQ(Children(ntRadioDB2JingleGroup, "3"), (std::vector<std::string>{"1|Bed|4097-4|-"}));
  EXPECT_EQ(Children(ntItem, "1-17"), std::vector<std::string>{});
}

TEST_F(RadioDB2, AnHourPlaylistComesFromItsProgrammeSlot) {
  // 14:40 has to find the slot of hour 14, so the minutes play no part.
  Ref<IPlaylist> hour = db_->GetPlaylist(EncodeDateTime(2026, 12, 21, 14, 40, 0, 0));
  std::vector<std::string> lines;
  for (std::int32_t i = 0; i < hour->GetCount(); ++i) {
    Ref<IPlaylistItem> item = hour->GetItem(i);
    // Collects title, ID and colour mark in one line, so order, identity and colouring are checked
    // by a single comparison.
    lines.push_back(item->GetTitle() + "|" + item->GetDatabaseID() + "|" + (item->GetColored() ? "c" : "-"));
  }
  // The packaging row sorts first by playlist type; the kind-5 row without dbid is a text entry;
  // the row of a title that is gone is left out.
  EXPECT_EQ(lines, (std::vector<std::string>{"ID Jingle|4097-3-65280|c", "Radio Ga Ga|1-17-255|c",
                                             "Say hello||-", "Weather||-"}));
  EXPECT_EQ(hour->GetItem(1)->GetColor(), 255);  // "FF0000" read as RRGGBB
  // The next hour and the same hour of the next day are both empty, so the slot depends on the day
  // as well as the hour. Neither is an error.
  EXPECT_EQ(db_->GetPlaylist(EncodeDateTime(2026, 12, 21, 15, 0, 0, 0))->GetCount(), 0);
  EXPECT_EQ(db_->GetPlaylist(EncodeDateTime(2026, 12, 22, 14, 0, 0, 0))->GetCount(), 0);
}

TEST_F(RadioDB2, SearchesLookInEveryElementTable) {
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  // Matching ignores case and keeps the wildcards: "ga_ga" fits "Ga Ga" because "_" stands for the
  // space. "in" occurs in Innuendo, ID Jingle and News intro, and "queen" is found through the
  // artist. Even "%" does not return Weather or Say hello, the items without a file.
  const Case cases[] = {
      {"RADIO ga", {"1-17"}},
      {"ga_ga", {"1-17"}},
      {"in", {"1-19", "4097-3", "5-7"}},
      {"queen", {"1-17", "1-19"}},
      {"%", {"1-17", "1-18", "1-19", "3-5", "4097-3", "4097-4", "5-7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Ref<IPlaylist> result = factory_.CreateTemporaryPlaylist();
    // The search has already ended when SearchItems() returns, so the result can be read at once
    // without waiting for a message.
    EXPECT_FALSE(db_->SearchItems(c.text, result)->IsActive());
    std::vector<std::string> ids;
    for (std::int32_t i = 0; i < result->GetCount(); ++i)
      ids.push_back(result->GetItem(i)->GetDatabaseID());
    // The IDs are sorted as text, so "4097-3" stands between "3-5" and "5-7". The expected lists
    // must follow the same order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(RadioDB2, ASaveWritesTitleCommentAndCuePointsOfTitlesOnly) {
  // Loaded with a colour in its ID but saved to plain title 17, where the next read without a
  // colour finds the changes.
  Ref<IPlaylistItem> item = db_->CreatePlaylistItem("1-17-255");
  item->SetTitle("Radio Ga Ga (Live)");
  item->SetComment("it's \"live\"");
  // Positions are stored as a tenth of their value, here 1'234'567. A multiple of ten therefore
  // comes back unchanged.
  item->SetCuePosition(ptCueIn, 12'345'670);
  item->SetCuePosition(ptRamp2, 0);
  db_->SavePlaylistItem(item);
  Ref<IPlaylistItem> again = db_->CreatePlaylistItem("1-17");
  EXPECT_EQ(again->GetTitle(), "Radio Ga Ga (Live)");
  EXPECT_EQ(again->GetComment(), "it's \"live\"");
  EXPECT_EQ(again->GetCuePosition(ptCueIn), 12'345'670);
  EXPECT_EQ(again->GetCuePosition(ptRamp2), 0);
  // This cue point was not touched, and saving the others must not disturb it.
  EXPECT_EQ(again->GetCuePosition(ptHookIn), 600'000'000);

  // A jingle can be loaded but not saved, and the refusal has to be an error the caller sees, not
  // a silent no-op.
  EXPECT_EQ(test::ErrorOf([&] { db_->SavePlaylistItem(db_->CreatePlaylistItem("4097-3")); }),
            "Database update is not possible for this item type.");

  // A tenth that does not fit 32 bits names its cue point and writes nothing.
  item->SetTitle("not written");
  // 2^36 is 68'719'476'736, and a tenth of it, about 6'871'947'673, is far above the 32-bit limit
  // of 2'147'483'647.
  item->SetCuePosition(ptOutro, TTimeValue{1} << 36);
  const std::string error = test::ErrorOf([&] { db_->SavePlaylistItem(item); });
  EXPECT_NE(error.find("Outro"), std::string::npos) << error;
  // The new title would have fitted, yet it must not be stored either: title and cue points are
  // written together or not at all.
  EXPECT_EQ(db_->CreatePlaylistItem("1-17")->GetTitle(), "Radio Ga Ga (Live)");
}

TEST_F(RadioDB2, AnEncodingOtherThanUtf8IsAWarningNotAFailedConnect) {
  Ref<TRadioDB2Database> other = Make<TRadioDB2Database>(data_);
  // Has to be set before Connect(), because the encoding is judged while connecting.
  other->SetEncoding("WIN1252");
  // Emptied first, so that the count below covers this connect alone and not messages left from
  // SetUp().
  instance_->Logger().Clear();
  Connect(*other);
  EXPECT_EQ(other->GetState(), dsConnected) << other->GetErrorMessage();
  EXPECT_EQ(instance_->Logger().Count(TLogCategory::lcWarning), 1u);
  // The session stays on UTF-8.
  EXPECT_EQ(Query<IPlaylistItem>(other->CreatePlaylistItem("1-17"))->GetTitle(), "Radio Ga Ga");
  // Asks the server itself for the encoding of this session, which the store's own setting could
  // not prove.
  sql::ResultSet rs = other->GetConnection()->CreateStatement()->ExecuteQuery("SHOW client_encoding");
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetString(1), "UTF8");
}

}  // namespace
}  // namespace kes
