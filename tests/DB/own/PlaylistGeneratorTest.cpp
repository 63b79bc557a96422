// The playlist generator on a real SQLite file: separation penalties against the stored history
// and against earlier choices of the same run, the early end of the walk, the pick among equal
// candidates, attribute filters, optional items in a full hour, failures per template item,
// opener and closer wrapping, and items shared by two folders.

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "DB/base/SqlVariant.h"
#include "DB/own/DBTemplate.h"
#include "DB/own/PlaylistGenerator.h"
#include "core/factory/Factory.h"
#include "core/log/Logger.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

using test::ErrorOf;

// Times here count in days, so an hour is 1.0 / 24.0. This slot at 11:00 is the default both for
// the start of a generator's run and for the hour it plans.
const TDateTime kSlot = EncodeDateTime(2026, 12, 21, 11, 0, 0);

// One line of a template as the tests write it. The constructor is not explicit, so a bare
// {folder} or {folder, pitUnknown, true} in a list becomes a line; pitUnknown lets items of any
// type through.
struct TemplateLine {
  TemplateLine(std::int32_t folder_, TPlaylistItemType type_ = pitUnknown, bool fixed_ = false,
               bool optional_ = false, std::vector<std::string> attributes_ = {})
      : folder(folder_),
        type(type_),
        fixed(fixed_),
        optional(optional_),
        attributes(std::move(attributes_)) {}
  std::int32_t folder = 0;
  TPlaylistItemType type = pitUnknown;
  bool fixed = false;
  bool optional = false;
  std::vector<std::string> attributes;
};

// Tests fill the database in two ways: through db_, and with plain SQL over a second connection,
// fixture_. The usual path is Folder and Add for the library, Played for history, Template for the
// hour, then Generator and Run. The helper rows use station 1, so a new helper that writes rows
// has to use the same station to be seen together with the others.
class PlaylistGeneratorTest : public ::testing::Test {
 public:
  // The instance gets its factory and logger before the core module is initialized and the
  // database is made, since all of these are built from the same instance data.
  void SetUp() override {
    instance_->SetFactory(&factory_);
    logger_ = Make<TLogger>(data_);
    instance_->SetLogger(Ref<ILogger>(logger_.get()));
    Make<TCoreModule>(data_)->Initialize();
    maker_ = test::MakeSqliteDatabaseMaker();
    db_ = maker_->Make(data_);
    fixture_ = maker_->Connect();
    Exec("INSERT INTO storages (idx, name, description, defaultLocation, importfolder) VALUES (?,?,?,?,?)",
         {1, "Music", "", folder_.File("music"), std::monostate{}});
    // The storage row was written over fixture_ after db_ had been made, so db_ has to be told
    // about it. Its location is the folder in which Add places the file names.
    db_->UpdateStorages();
  }
  // Takes things down in the reverse order of SetUp. The instance holds a plain pointer to
  // factory_, a member that is destroyed before instance_, so the pointer has to be cleared here
  // or the instance would outlive what it points to.
  void TearDown() override {
    fixture_.reset();
    db_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetLogger(nullptr);
    logger_ = nullptr;
    instance_->SetFactory(nullptr);
  }

  // Binds the values to the question marks in order and runs the statement on the fixture's own
  // connection, past any logic in db_.
  void Exec(const std::string& text, std::initializer_list<sql::Value> values) {
    test::Prepared(*fixture_, text, values)->ExecuteUpdatePrepared();
  }
  std::int32_t Folder(const std::string& name) { return db_->CreateFolder(1, 0, name); }
  /// A new file item of the database in `folder` (0: none); answers its ID.
  std::int32_t Add(const std::string& title, const std::vector<std::string>& artists, std::int32_t folder,
                   int seconds = 180, TPlaylistItemType type = pitMusic,
                   const std::vector<std::string>& attributes = {}) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    Updating(*item, [&] {
      // The running number keeps file names apart when tests add several items with one title, as
      // the penalty cases do with "Song".
      item->SetFilename(folder_.File("music") + "/" + title + std::to_string(++files_) + ".mp3");
      item->SetTitle(title);
      for (const std::string& a : artists)
        item->GetArtists()->Add(a);
      item->SetItemType(type);
      item->SetDuration(test::Seconds(seconds));
      for (const std::string& a : attributes)
        item->GetAttributes()->Add(a);
    });
    db_->SavePlaylistItemEx(item, {soAddItem}, folder);
    // The ID exists once the item is saved, and the item carries it as text; the tests need the
    // number for their SQL rows.
    return std::stoi(item->GetDatabaseID());
  }
  // Gives an item a second folder, on top of the one passed to Add. The tests call it before the
  // first run, so a generator finds both memberships when it reads the folders.
  void AlsoIn(std::int32_t item, std::int32_t folder) {
    Exec("INSERT INTO item_folders (item, station, folder) VALUES (?,?,?)", {item, 1, folder});
  }
  /// A row of the hour playlist `hoursBefore` hours before kSlot.
  void Played(std::int32_t item, double hoursBefore) {
    // With hoursBefore 3 the row lands at 08:00, with 0.5 at 10:30. Counting pos_ up gives each
    // row its own position, even when two rows share a slot.
    Exec("INSERT INTO playlist (station, slot, pos, item) VALUES (?,?,?,?)",
         {1, ToSqlTimestamp(kSlot - hoursBefore / 24.0), ++pos_, item});
  }
  // Stores the lines in the given order, which is the order that the slot numbers in error
  // messages and Pick::templateIndex refer to. The name matters as well, because it appears in
  // those messages.
  std::int32_t Template(const std::vector<TemplateLine>& lines, const std::string& name = "Hour") {
    Ref<IDBTemplate> t = db_->CreateTemplate();
    t->SetName(name);
    for (const TemplateLine& line : lines) {
      Ref<TDBTemplateItem> item = Make<TDBTemplateItem>(data_);
      item->SetFolder(line.folder);
      item->SetItemType(line.type);
      item->SetFixed(line.fixed);
      item->SetOptional(line.optional);
      for (const std::string& a : line.attributes)
        item->GetAttributes()->Add(a);
      // The pointer passes through IDBTemplateItem first, which settles by which base the item is
      // turned into an IInterface.
      t->Add(Ref<IInterface>(static_cast<IDBTemplateItem*>(item.get())));
    }
    return db_->SaveTemplate(0, t);
  }
  // The slot given here is where the run starts, and history is what lies before it; the hour to
  // plan is passed separately to Run. A fixed seed makes the choice among equal candidates
  // repeatable.
  std::unique_ptr<TDBPlaylistGenerator> Generator(std::uint32_t seed = 1, TDateTime slot = kSlot) {
    return std::make_unique<TDBPlaylistGenerator>(data_, slot, Ref<IKestrovaDB>(db_.get()), seed);
  }
  /// The titles of `playlist` in order.
  static std::vector<std::string> Titles(const Ref<IPlaylist>& playlist) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < playlist->GetCount(); ++i)
      out.push_back(playlist->GetItem(i)->GetTitle());
    return out;
  }
  // Plans one hour and returns its titles. Calling it again with the same generator continues that
  // run, so earlier choices count as history; a test that wants a fresh start makes a new
  // generator.
  std::vector<std::string> Run(TDBPlaylistGenerator& generator, std::int32_t templateID,
                               TDateTime slot = kSlot) {
    Ref<IStrings> warnings;
    Ref<IPlaylist> playlist;
    generator.Generate(templateID, warnings, playlist, slot);
    // Kept so that a test can look at the warnings afterwards. When Generate throws, this line is
    // not reached and warnings_ still holds the list of the run before.
    warnings_ = warnings;
    return Titles(playlist);
  }

  // The order of these members matters: data_ is built from instance_ and factory_ from data_, and
  // destruction runs backwards, so the temporary folder outlives the database objects declared
  // below it.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TLogger> logger_;
  test::TempFolder folder_{"kestrova-generator"};
  std::unique_ptr<test::OwnDatabaseMaker> maker_;
  Ref<TKestrovaDB> db_;
  std::shared_ptr<sql::Connection> fixture_;
  Ref<IStrings> warnings_;
  int files_ = 0;
  int pos_ = 0;
};

// The penalty of the one item of a folder (title "Song", artist "Ann") against its history,
// with the settings as stored.
struct PenaltyCase {
  // Serves as the trace text and also as the name of the case's folder.
  const char* name;
  double trackHoursBefore;   // < 0: never played
  double artistHoursBefore;  // another item of the same artist; < 0: none
  // Written to the configuration before the run. Whatever is not listed keeps its default:
  // separations of 3 hours for track and title and 2 for the artist, at 2, 1 and 1 points per
  // hour.
  std::map<std::string, std::string> settings;
  // The sum of the track, title and artist penalties; the next field is the track's share of it.
  std::int32_t total;
  std::int32_t track;
};

// Each penalty is (separation - hours since last use) x points per hour, and 0 from the separation
// on. Playing the item itself counts for all three parts: half an hour rounds to 0 hours, so track
// 3 x 2, title 3 x 1 and artist 2 x 1 make 11. A track separation of 5 at 3 points gives (5 - 1) x
// 3 = 12, plus 2 for the title and 1 for the artist, hence 15.
TEST_F(PlaylistGeneratorTest, PenaltiesFollowTheHistoryAndTheSettings) {
  const std::vector<PenaltyCase> cases = {
      {"never played", -1, -1, {}, 0, 0},
      // Track (3 - 1) x 2, title (3 - 1) x 1, artist (2 - 1) x 1.
      {"played one hour before", 1, -1, {}, 7, 4},
      {"played three hours before", 3, -1, {}, 0, 0},
      {"played two hours before", 2, -1, {}, 3, 2},
      {"half an hour rounds to the even 0", 0.5, -1, {}, 11, 6},
      {"an hour and a half rounds to the even 2", 1.5, -1, {}, 3, 2},
      {"the artist one hour before", -1, 1, {}, 1, 0},
      {"the artist two hours before", -1, 2, {}, 0, 0},
      {"settings that are no numbers take the defaults", 1, -1, {{"TrackSeparation", "x"}}, 7, 4},
      {"a longer track separation",
       1,
       -1,
       {{"TrackSeparation", "5"}, {"TrackSeparationPenalty", "3"}},
       15,
       12},
      {"a longer artist separation",
       -1,
       1,
       {{"ArtistSeparation", "4"}, {"ArtistSeparationPenalty", "2"}},
       6,
       0},
  };
  for (const PenaltyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one database, and every case uses the title "Song" and the artist Ann. Rows
    // or settings left from the case before would change the next penalty, so both are removed;
    // the pattern also catches the names that end in Penalty.
    Exec("DELETE FROM playlist", {});
    Exec("DELETE FROM config WHERE name LIKE '%Separation%'", {});
    for (const auto& [name, value] : c.settings)
      db_->SetConfigValue(name, value);
    const std::int32_t folder = Folder(c.name);
    const std::int32_t item = Add("Song", {"Ann"}, folder);
    if (c.trackHoursBefore >= 0) Played(item, c.trackHoursBefore);
    // The other item is put in no folder, so it cannot be picked itself and just gives Ann a
    // recent use. Its title differs, which keeps the title penalty at 0.
    if (c.artistHoursBefore >= 0) Played(Add("Other", {"Ann"}, 0), c.artistHoursBefore);
    const std::int32_t id = Template({{folder}});
    auto generator = Generator();
    EXPECT_EQ(Run(*generator, id), std::vector<std::string>{"Song"});
    EXPECT_EQ(generator->LastPickPenalty(), c.total);
    EXPECT_EQ(generator->LastPickTrackPenalty(), c.track);
  }
}

TEST_F(PlaylistGeneratorTest, AFutureLastUseGivesALargerPenalty) {
  const std::int32_t folder = Folder("F");
  const std::int32_t item = Add("Song", {}, folder);
  Exec("INSERT INTO playlist (station, slot, pos, item) VALUES (?,?,?,?)",
       {1, ToSqlTimestamp(kSlot + 1.0 / 24.0), 1, item});
  const std::int32_t id = Template({{folder}});
  // History is what lies before the run's start; a run that starts later sees the row and the
  // hour before it then has a last use one hour in its future: track (3 + 1) x 2, title 3 + 1.
  auto generator = Generator(1, kSlot + 2.0 / 24.0);
  // The run starts two hours after kSlot but plans kSlot itself, so the distance to the last use
  // is -1 hour. The item has no artist, which leaves 8 for the track and 4 for the title.
  EXPECT_EQ(Run(*generator, id, kSlot), std::vector<std::string>{"Song"});
  EXPECT_EQ(generator->LastPickTrackPenalty(), 8);
  EXPECT_EQ(generator->LastPickPenalty(), 12);
}

// Choices within the hour being planned count at once, at a distance of 0 hours. Y shares Ann with
// X, which costs (2 - 0) x 1 = 2; Bob has no earlier use and adds nothing. Both lines are fixed so
// that the order of the titles is known.
TEST_F(PlaylistGeneratorTest, TheSameArtistTwiceInOneHourCostsTwo) {
  const std::int32_t p = Folder("P");
  const std::int32_t q = Folder("Q");
  Add("X", {"Ann"}, p);
  Add("Y", {"Ann", "Bob"}, q);
  const std::int32_t id = Template({{p, pitUnknown, true}, {q, pitUnknown, true}});
  auto generator = Generator();
  EXPECT_EQ(Run(*generator, id), (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(generator->LastPickPenalty(), 2);
}

// T0 was played 20 hours ago and T7 13 hours ago, so the items stand in the order T0 to T7 with
// the longest unused first. A choice outside the first two would show up as a third key in picks.
TEST_F(PlaylistGeneratorTest, EightEqualItemsStopAfterFourCandidatesAndPickOneOfTheFirstTwo) {
  const std::int32_t folder = Folder("F");
  // Distinct last uses, all beyond every separation: the list order is known, every penalty 0.
  for (int i = 0; i < 8; ++i)
    Played(Add("T" + std::to_string(i), {"A" + std::to_string(i)}, folder), 20 - i);
  const std::int32_t id = Template({{folder}});
  std::map<std::string, int> picks;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    auto generator = Generator(seed);
    const std::vector<std::string> titles = Run(*generator, id);
    ASSERT_EQ(titles.size(), 1u);
    ++picks[titles[0]];
    EXPECT_EQ(generator->LastPickPenalty(), 0);
  }
  // This has to come before the two lookups below, because operator[] on the map would add a
  // missing title and so change the size.
  EXPECT_EQ(picks.size(), 2u);
  // An even choice gives about 100 each out of 200 seeds. The bound of 60 leaves room for chance
  // but still catches a clear lean to one side.
  EXPECT_GT(picks["T0"], 60);
  EXPECT_GT(picks["T1"], 60);
}

// One filter against one item. The filter is written as name=value, and a tilde before the value
// asks for a substring instead of the whole text.
struct FilterCase {
  const char* filter;
  const char* value;  // nullptr: the item lacks the attribute
  bool accepted;
};

// Both forms respect letter case, so "Rock" fails "~rock". An empty value accepts an item that
// lacks the attribute, whereas a tilde with nothing after it does not match "rock".
TEST_F(PlaylistGeneratorTest, AttributeFiltersMatchExactlyOrByTilde) {
  const std::vector<FilterCase> cases = {
      {"Genre=~rock", "rock", true},   {"Genre=~rock", "hardrock", true}, {"Genre=~rock", "Rock", false},
      {"Genre=~rock", nullptr, false}, {"Genre=rock", "hardrock", false}, {"Genre=rock", "rock", true},
      {"Genre=", nullptr, true},       {"Genre=~", "rock", false},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " on " + (c.value ? c.value : "(none)"));
    const std::int32_t folder = Folder(std::string(c.filter) + (c.value ? c.value : ""));
    std::vector<std::string> attributes;
    if (c.value) attributes.push_back(std::string("Genre=") + c.value);
    Add("Song", {}, folder, 180, pitMusic, attributes);
    const std::int32_t id = Template({{folder, pitUnknown, false, false, {c.filter}}});
    auto generator = Generator();
    // The folder holds a single item, so a rejected item leaves nothing to choose.
    // ErrorWhenMissing is not changed here, and the failure therefore arrives as an exception
    // whose text tells a filter miss from an empty folder.
    const std::string error = ErrorOf([&] { Run(*generator, id); });
    if (c.accepted)
      EXPECT_EQ(error, "(no error)");
    else
      EXPECT_EQ(error,
                "Cannot find an item for template \"Hour\", slot \"1\": Did not find any item that matches "
                "all filters.");
  }
}

TEST_F(PlaylistGeneratorTest, TheTypeFilterSkipsOtherTypes) {
  const std::int32_t folder = Folder("F");
  Add("Song", {}, folder, 180, pitMusic);
  Add("Jingle", {}, folder, 10, pitJingle);
  const std::int32_t id = Template({{folder, pitJingle}});
  // Both items have a penalty of 0, so without the type filter the song could come up as well;
  // several seeds keep a lucky choice from hiding that.
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    auto generator = Generator(seed);
    EXPECT_EQ(Run(*generator, id), std::vector<std::string>{"Jingle"});
  }
}

// Long fills the hour with its 3600 seconds, so the optional line after it is dropped. In the
// second template the items take 600 seconds each, 1800 in all, and both optional lines stay.
TEST_F(PlaylistGeneratorTest, OptionalItemsAreLeftOutOnceTheHourIsFull) {
  const std::int32_t longs = Folder("Long");
  const std::int32_t shorts = Folder("Short");
  const std::int32_t extra = Folder("Extra");
  Add("Long", {}, longs, 3600);
  Add("Short", {}, shorts, 600);
  Add("Extra", {}, extra, 600);
  Add("Extra2", {"Other"}, extra, 600);
  auto generator = Generator();
  EXPECT_EQ(Run(*generator, Template({{longs}, {extra, pitUnknown, false, true}})),
            std::vector<std::string>{"Long"});
  auto second = Generator();
  const std::vector<std::string> titles =
      Run(*second, Template({{shorts}, {extra, pitUnknown, true, true}, {extra, pitUnknown, false, true}}));
  // Which of Extra and Extra2 comes first depends on the choice, so just the count and the first
  // title are checked. Short is the one line ahead of the fixed one.
  ASSERT_EQ(titles.size(), 3u);
  EXPECT_EQ(titles[0], "Short");
}

TEST_F(PlaylistGeneratorTest, AnEmptyFolderFailsAMandatoryItemAndDropsAnOptionalOne) {
  const std::int32_t empty = Folder("Empty");
  const std::int32_t full = Folder("Full");
  Add("Song", {}, full);
  auto generator = Generator();
  EXPECT_EQ(Run(*generator, Template({{full}, {empty, pitUnknown, false, true}})),
            std::vector<std::string>{"Song"});
  // A dropped optional item leaves no warning. The call also relies on Generate handing out a list
  // when there is nothing to report.
  EXPECT_EQ(warnings_->GetCount(), 0);
  // The second name shows that the message takes the name from the template; the slot in it counts
  // from 1, so the empty folder in second place is slot "2".
  const std::int32_t mandatory = Template({{full}, {empty}}, "Morning");
  EXPECT_EQ(ErrorOf([&] { Run(*Generator(), mandatory); }),
            "Cannot find an item for template \"Morning\", slot \"2\": The referenced folder is empty.");
  // Without raising, the line goes to the warnings and the hour keeps what was found.
  db_->SetConfigValue("ErrorWhenMissing", "off");
  EXPECT_EQ(Run(*Generator(), mandatory), std::vector<std::string>{"Song"});
  // An assertion instead of an expectation, since reading entry 0 of an empty list makes no sense.
  ASSERT_EQ(warnings_->GetCount(), 1);
  EXPECT_EQ(warnings_->GetItem(0),
            "Cannot find an item for template \"Morning\", slot \"2\": The referenced folder is empty.");
}

TEST_F(PlaylistGeneratorTest, FixedItemsKeepTheirPlacesAndEveryItemIsWrappedByItsFolder) {
  const std::int32_t a = Folder("A");
  const std::int32_t b = Folder("B");
  const std::int32_t jingles = Folder("Jingles");
  const std::int32_t open = Add("Open", {}, jingles, 5, pitJingle);
  const std::int32_t close = Add("Close", {}, jingles, 5, pitJingle);
  Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (?,?,?,?)", {a, 1, "Opener", open});
  Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (?,?,?,?)", {a, 1, "Closer", close});
  // This row differs from the first one in the letter case of its name. It must not displace the
  // real opener: the hour is still expected to begin with Open.
  Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (?,?,?,?)", {a, 1, "opener", 999});
  Add("A1", {"x"}, a);
  Add("B1", {"y"}, b);
  Add("B2", {"z"}, b);
  // Folder A has one item and is asked for twice. Penalties just rank candidates and do not
  // exclude them, so A1 comes up both times. With opener and closer that makes 3 + 1 + 1 + 3 = 8
  // entries.
  const std::int32_t id = Template({{a, pitUnknown, true}, {b}, {b}, {a, pitUnknown, true}});
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<std::string> titles = Run(*Generator(seed), id);
    ASSERT_EQ(titles.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + 3),
              (std::vector<std::string>{"Open", "A1", "Close"}));
    EXPECT_EQ(std::vector<std::string>(titles.end() - 3, titles.end()),
              (std::vector<std::string>{"Open", "A1", "Close"}));
    // The order of B1 and B2 is free, but they must differ: the one already chosen in this hour
    // would cost 6 + 3 + 2 = 11 the second time, the other costs 0.
    EXPECT_NE(titles[3], titles[4]);
  }
}

TEST_F(PlaylistGeneratorTest, ABadOpenerOrAnUnknownTemplateEndsTheRun) {
  const std::int32_t a = Folder("A");
  Add("A1", {}, a);
  Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (?,?,?,?)", {a, 1, "Opener", 4711});
  const std::int32_t id = Template({{a}});
  const std::string error = ErrorOf([&] { Run(*Generator(), id); });
  // Calling rfind with position 0 tests for a prefix. What follows the colon comes from the failed
  // load and is shown on failure but not compared.
  EXPECT_EQ(error.rfind("Error loading opener jingle for folder " + std::to_string(a) + ": ", 0), 0u)
      << error;
  EXPECT_EQ(ErrorOf([&] { Run(*Generator(), 4711); }), "Invalid ID: 4711");
}

TEST_F(PlaylistGeneratorTest, AnItemInTwoFoldersMovesToTheEndOfBoth) {
  // Folder Two: C (artist played an hour ago, penalty 1), S (also in folder One), D (penalty 0),
  // in that order of last use. Once S is chosen from One, the walk of Two must not stop at S.
  const std::int32_t one = Folder("One");
  const std::int32_t two = Folder("Two");
  const std::int32_t c = Add("C", {"Zed"}, two);
  const std::int32_t s = Add("S", {"Sam"}, one);
  const std::int32_t d = Add("D", {"Dan"}, two);
  // Stored uses put folder Two in the order C (7 hours ago), S (6), D (5). After S is picked from
  // One in the same hour it would cost 11, while D still costs 0.
  AlsoIn(s, two);
  Played(c, 7);
  Played(s, 6);
  Played(d, 5);
  // Z is in no folder and serves to give the artist Zed a use one hour ago, which makes C cost (2
  // - 1) x 1 = 1.
  Played(Add("Z", {"Zed"}, 0), 1);
  // Needed because the first template line finds no news and would otherwise end the run with an
  // exception.
  db_->SetConfigValue("ErrorWhenMissing", "off");
  // The first template item only brings folder Two into the cache (no news there).
  const std::int32_t id = Template({{two, pitNews, true}, {one, pitUnknown, true}, {two, pitUnknown, true}});
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    auto generator = Generator(seed);
    // Three lines give two titles, since the news line yields nothing. D is the one item of Two
    // with penalty 0, so the result has to be the same for every seed.
    EXPECT_EQ(Run(*generator, id), (std::vector<std::string>{"S", "D"}));
    EXPECT_EQ(generator->LastPickPenalty(), 0);
  }
}

// The counterpart to the test before, without the news line: folder Two is first needed after S
// has been chosen. Its order then has to take in the choice made in this run, not just the stored
// use 6 hours ago, or S would still stand ahead of D.
TEST_F(PlaylistGeneratorTest, AFolderCachedLaterIsOrderedByTheRunsLastUse) {
  const std::int32_t one = Folder("One");
  const std::int32_t two = Folder("Two");
  const std::int32_t c = Add("C", {"Zed"}, two);
  const std::int32_t s = Add("S", {"Sam"}, one);
  const std::int32_t d = Add("D", {"Dan"}, two);
  AlsoIn(s, two);
  Played(c, 7);
  Played(s, 6);
  Played(d, 5);
  Played(Add("Z", {"Zed"}, 0), 1);
  const std::int32_t id = Template({{one, pitUnknown, true}, {two, pitUnknown, true}});
  auto generator = Generator();
  EXPECT_EQ(Run(*generator, id), (std::vector<std::string>{"S", "D"}));
  EXPECT_EQ(generator->LastPickPenalty(), 0);
}

// Nothing is written to the playlist table here, so the history comes solely from the generator's
// own choices. In the second hour the first choice costs 4 + 2 + 1 = 7 and the other item 0; in
// the third hour it is 3 against 7, so the first one returns.
TEST_F(PlaylistGeneratorTest, EarlierHoursOfOneGeneratorCountAsHistory) {
  const std::int32_t folder = Folder("F");
  Add("A", {"Ann"}, folder);
  Add("B", {"Bob"}, folder);
  const std::int32_t id = Template({{folder}});
  auto generator = Generator();
  const std::vector<std::string> first = Run(*generator, id);
  const std::vector<std::string> second = Run(*generator, id, kSlot + 1.0 / 24.0);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0], second[0]);
  // Two hours later the first choice costs (3 - 2) x 2 + 0 (artist) + (3 - 2) x 1 (title) = 3.
  const std::vector<std::string> third = Run(*generator, id, kSlot + 2.0 / 24.0);
  EXPECT_EQ(third, first);
  EXPECT_EQ(generator->LastPickPenalty(), 3);
}

TEST_F(PlaylistGeneratorTest, GeneratePlaylistPreviewsWithoutHistoryAndStoresNothing) {
  const std::int32_t folder = Folder("F");
  const std::int32_t a = Add("A", {"Ann"}, folder);
  Add("B", {"Bob"}, folder);
  Played(a, 1);
  const std::int32_t id = Template({{folder}, {folder}});
  // The call takes just the template's ID, so the test controls neither slot nor seed. It
  // therefore checks no order, just that two lines on a folder of two items do not repeat one.
  const std::vector<std::string> titles = Titles(db_->GeneratePlaylist(id));
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_NE(titles[0], titles[1]);
  EXPECT_EQ(ErrorOf([&] { db_->GeneratePlaylist(4711); }), "Invalid ID: 4711");
}

// A random library, template and history; one generator over consecutive hours. Every pick must
// pass its filters, cost exactly the least penalty of its folder's passing items (computed here
// from the history and the earlier picks, independently of the generator), be wrapped by its
// folder's opener and closer, and fixed picks must keep their template order.
struct ItemPlan {
  // A number from 0 to 5 that becomes "T0" to "T5". Items may share a title, so one item's use can
  // raise the title penalty of another.
  int title = 0;
  std::vector<int> artists;
  bool jingle = false;
  // An index into kGenres; 0 means that no Genre attribute is stored at all.
  int genre = 0;  // "", "rock", "hardrock", "Rock"
  // An index into folderIDs, not a database ID; the same holds for secondFolder, where -1 means
  // none.
  int folder = 0;
  int secondFolder = -1;
  // Hours before kSlot at which the item was last played, or -1 for never.
  int historyHours = -1;
  int seconds = 180;
};
// One template line in the plan's own terms, kept apart from TemplateLine so that the expected
// result can be worked out from folder indexes without asking the database.
struct LinePlan {
  int folder = 0;
  bool musicOnly = false;
  int filter = 0;  // none, "Genre=~rock", "Genre=rock"
  bool fixed = false;
  bool optional = false;
};

const char* const kGenres[] = {"", "rock", "hardrock", "Rock"};

// The test's own statement of the filter rules. With filter 1, "hardrock" passes while "Rock" and
// an item without a genre do not.
bool Passes(const ItemPlan& item, const LinePlan& line) {
  if (line.musicOnly && item.jingle) return false;
  const std::string genre = kGenres[item.genre];
  if (line.filter == 1) return genre.find("rock") != std::string::npos;
  if (line.filter == 2) return genre == "rock";
  return true;
}

// One part of the penalty. With 1 hour, a separation of 3 and 2 points it gives (3 - 1) x 2 = 4;
// at exactly the separation the product is already 0, and negative hours would raise the result.
std::int32_t Separation(std::int64_t hours, std::int32_t separation, std::int32_t perHour) {
  return hours > separation ? 0 : static_cast<std::int32_t>((separation - hours) * perHour);
}

// Each case draws a plan, rebuilds the library from it, and plans many hours with one generator.
// After every pick the test computes the penalties from its own record of last uses, compares, and
// then adds the pick to that record. At the end of each hour it takes the playlist apart and
// checks wrapping and order.
TEST_F(PlaylistGeneratorTest, PropertyPicksAreTheLeastPenaltyWrappedAndInOrder) {
  // Many small transactions on a shared disk: this file needs no durability.
  db_->GetConnection()->CreateStatement()->Execute("PRAGMA synchronous=OFF");
  // SQLite keeps this setting per connection, so it has to be made on both.
  fixture_->CreateStatement()->Execute("PRAGMA synchronous=OFF");
  // Random plans often contain a line that no item fits. Such a line has to become a warning, or
  // the exception would end the case.
  db_->SetConfigValue("ErrorWhenMissing", "off");
  const rc::detail::TestParams params = rc::detail::configuration().testParams;
  rc::detail::TestMetadata metadata;
  metadata.id = "PlaylistGeneratorTest/Property";
  // Running the property through RapidCheck's own functions keeps all cases inside this one
  // fixture and its database, which is why each case has to clear the tables first.
  const auto result = rc::detail::checkTestable(
      [&] {
        const int folders = *rc::gen::inRange(1, 4);
        const int itemCount = *rc::gen::inRange(1, 13);
        std::vector<ItemPlan> plans;
        for (int i = 0; i < itemCount; ++i) {
          ItemPlan plan;
          plan.title = *rc::gen::inRange(0, 6);
          const int artistCount = *rc::gen::inRange(0, 3);
          // A set drops an artist drawn twice. The expected penalty adds a share for each listed
          // artist, so a duplicate would be counted double there.
          std::set<int> artists;
          for (int a = 0; a < artistCount; ++a)
            artists.insert(*rc::gen::inRange(0, 5));
          plan.artists.assign(artists.begin(), artists.end());
          plan.jingle = *rc::gen::inRange(0, 4) == 0;
          plan.genre = *rc::gen::inRange(0, 4);
          plan.folder = *rc::gen::inRange(0, folders);
          plan.secondFolder = *rc::gen::inRange(-1, folders);
          // Gives -1 to 7. The largest values lie beyond all separations, so the cases cover uses
          // that cost something and uses that no longer matter.
          plan.historyHours = *rc::gen::inRange(0, 9) - 1;
          if (plan.historyHours == 0) plan.historyHours = -1;  // a row at the slot itself is no history
          // With up to five lines an hour can pass 3600 seconds, for example three items of 1300,
          // so full hours that drop optional items come up too.
          plan.seconds = *rc::gen::inRange(60, 1500);
          plans.push_back(plan);
        }
        std::vector<LinePlan> lines(static_cast<std::size_t>(*rc::gen::inRange(1, 6)));
        for (LinePlan& line : lines) {
          line.folder = *rc::gen::inRange(0, folders);
          line.musicOnly = *rc::gen::arbitrary<bool>();
          line.filter = *rc::gen::inRange(0, 3);
          line.fixed = *rc::gen::arbitrary<bool>();
          line.optional = *rc::gen::arbitrary<bool>();
        }
        std::vector<bool> openers, closers;
        for (int f = 0; f < folders; ++f) {
          openers.push_back(*rc::gen::arbitrary<bool>());
          closers.push_back(*rc::gen::arbitrary<bool>());
        }
        // Between 6 and 30 hours: long enough for a choice to pass every separation and become
        // free again, and in longer runs for the slots to cross midnight.
        const int hours = *rc::gen::inRange(6, 31);

        // An empty library in the test's database (a new file per case would cost a schema setup).
        for (const char* table :
             {"playlist", "item_folders", "item_artists", "item_attributes", "item_filenames",
              "item_cuemarkers", "item_cuedata", "item_containercontent", "items", "artists", "folder_config",
              "templateitem_attributes", "templateitems", "templates", "folders"})
          Exec(std::string("DELETE FROM ") + table, {});
        std::vector<std::int32_t> folderIDs;
        // 0 stands for a folder without an opener or closer. The groups read back from the
        // playlist use the same 0, so the two sides can be compared directly.
        std::vector<std::int32_t> openerIDs(folders, 0), closerIDs(folders, 0);
        for (int f = 0; f < folders; ++f) {
          folderIDs.push_back(Folder("F" + std::to_string(f)));
          if (openers[f]) {
            // Openers and closers are added to no folder and are left out of byID, so they are
            // neither candidates for a line nor part of the expected minimum.
            openerIDs[f] = Add("Open" + std::to_string(f), {}, 0, 5, pitJingle);
            Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (?,?,?,?)",
                 {folderIDs[f], 1, "Opener", openerIDs[f]});
          }
          if (closers[f]) {
            closerIDs[f] = Add("Close" + std::to_string(f), {}, 0, 5, pitJingle);
            Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (?,?,?,?)",
                 {folderIDs[f], 1, "Closer", closerIDs[f]});
          }
        }
        std::map<std::int32_t, ItemPlan> byID;
        for (const ItemPlan& plan : plans) {
          std::vector<std::string> artists;
          for (int a : plan.artists)
            artists.push_back("A" + std::to_string(a));
          std::vector<std::string> attributes;
          if (plan.genre != 0) attributes.push_back(std::string("Genre=") + kGenres[plan.genre]);
          const std::int32_t id = Add("T" + std::to_string(plan.title), artists, folderIDs[plan.folder],
                                      plan.seconds, plan.jingle ? pitJingle : pitMusic, attributes);
          // The second folder may be drawn equal to the first; the check avoids a duplicate
          // membership row.
          if (plan.secondFolder >= 0 && plan.secondFolder != plan.folder)
            AlsoIn(id, folderIDs[plan.secondFolder]);
          if (plan.historyHours >= 0) Played(id, plan.historyHours);
          byID[id] = plan;
        }
        std::vector<TemplateLine> templateLines;
        for (const LinePlan& line : lines) {
          std::vector<std::string> filter;
          if (line.filter == 1) filter.push_back("Genre=~rock");
          if (line.filter == 2) filter.push_back("Genre=rock");
          templateLines.emplace_back(folderIDs[line.folder], line.musicOnly ? pitMusic : pitUnknown,
                                     line.fixed, line.optional, filter);
        }
        const std::int32_t templateID = Template(templateLines);

        // The oracle's history, in hours relative to kSlot.
        std::map<std::int32_t, int> trackUse;
        std::map<std::string, int> artistUse, titleUse;
        // Keeps the latest hour per key. If two items of one artist were played 5 and 2 hours
        // before kSlot, the entry ends up as -2, whichever comes first.
        auto note = [](auto& map, const auto& key, int hour) {
          auto found = map.find(key);
          if (found == map.end() || found->second < hour) map[key] = hour;
        };
        for (const auto& [id, plan] : byID) {
          if (plan.historyHours < 0) continue;
          note(trackUse, id, -plan.historyHours);
          for (int a : plan.artists)
            note(artistUse, "A" + std::to_string(a), -plan.historyHours);
          note(titleUse, "T" + std::to_string(plan.title), -plan.historyHours);
        }
        // Adds up the three parts with the default settings, which the test leaves untouched. For
        // hour 0 and a last use at -1, an item with one artist costs 4 + 1 + 2 = 7. A key that was
        // never used adds nothing.
        auto penalty = [&](std::int32_t id, int hour) {
          const ItemPlan& plan = byID.at(id);
          std::int32_t total = 0;
          if (auto t = trackUse.find(id); t != trackUse.end()) total += Separation(hour - t->second, 3, 2);
          for (int a : plan.artists)
            if (auto u = artistUse.find("A" + std::to_string(a)); u != artistUse.end())
              total += Separation(hour - u->second, 2, 1);
          if (auto u = titleUse.find("T" + std::to_string(plan.title)); u != titleUse.end())
            total += Separation(hour - u->second, 3, 1);
          return total;
        };
        auto inFolder = [&](const ItemPlan& plan, int folder) {
          return plan.folder == folder || plan.secondFolder == folder;
        };

        // One generator serves all hours of the case, so its earlier choices have to count as
        // history just as they do in trackUse, artistUse and titleUse.
        TDBPlaylistGenerator generator(data_, kSlot, Ref<IKestrovaDB>(db_.get()),
                                       *rc::gen::arbitrary<std::uint32_t>());
        for (int hour = 0; hour < hours; ++hour) {
          const TDateTime slot = kSlot + hour / 24.0;
          Ref<IStrings> warnings;
          Ref<IPlaylist> playlist;
          generator.Generate(templateID, warnings, playlist, slot);
          // A multiset, because one item may be chosen more than once in an hour and each time
          // must appear in the playlist.
          std::multiset<std::tuple<std::int32_t, std::int32_t, std::int32_t>> expected;
          std::vector<std::int32_t> fixedOrder;
          // The picks have to be taken in the order they were made: each is judged against the
          // ones before it, in this hour and in earlier ones.
          for (const TDBPlaylistGenerator::Pick& pick : generator.LastPicks()) {
            const LinePlan& line = lines.at(static_cast<std::size_t>(pick.templateIndex));
            RC_ASSERT(byID.count(pick.itemID) == 1u);
            const ItemPlan& chosen = byID.at(pick.itemID);
            RC_ASSERT(inFolder(chosen, line.folder));
            RC_ASSERT(Passes(chosen, line));
            std::int32_t least = std::numeric_limits<std::int32_t>::max();
            // The chosen item has already been shown to be in the folder and to pass, so the loop
            // finds at least one candidate and least does not stay at its starting value.
            for (const auto& [id, plan] : byID)
              if (inFolder(plan, line.folder) && Passes(plan, line))
                least = std::min(least, penalty(id, hour));
            // Two separate checks: the generator must report the minimum, and the item it chose
            // must really cost that much by the test's own count.
            RC_ASSERT(pick.penalty == least);
            RC_ASSERT(penalty(pick.itemID, hour) == least);
            // Must follow the checks above, or the pick would be charged for its own use. Plain
            // assignment is enough here, since hours only grow and stored history is negative.
            trackUse[pick.itemID] = hour;
            for (int a : chosen.artists)
              artistUse["A" + std::to_string(a)] = hour;
            titleUse["T" + std::to_string(chosen.title)] = hour;
            expected.insert({pick.itemID, openerIDs[line.folder], closerIDs[line.folder]});
            if (line.fixed) fixedOrder.push_back(pick.templateIndex);
          }
          // Read the playlist as groups of [opener] item [closer].
          std::set<std::int32_t> jingles(openerIDs.begin(), openerIDs.end());
          jingles.insert(closerIDs.begin(), closerIDs.end());
          std::multiset<std::tuple<std::int32_t, std::int32_t, std::int32_t>> found;
          std::vector<std::int32_t> order;
          const std::int32_t count = playlist->GetCount();
          for (std::int32_t i = 0; i < count;) {
            auto idAt = [&](std::int32_t at) { return std::stoi(playlist->GetItem(at)->GetDatabaseID()); };
            std::int32_t opener = 0, closer = 0;
            // Accepts the opener of whichever folder; whether it belongs to this item's folder is
            // decided when found is compared with expected.
            if (std::find(openerIDs.begin(), openerIDs.end(), idAt(i)) != openerIDs.end()) opener = idAt(i++);
            // An opener at the very end, with no item after it, fails here before idAt could read
            // past the list.
            RC_ASSERT(i < count);
            const std::int32_t item = idAt(i++);
            RC_ASSERT(jingles.count(item) == 0u);
            // The marker attribute must not be left on the items handed out; a negative index
            // means that the name was not found.
            RC_ASSERT(playlist->GetItem(i - 1)->GetAttributes()->IndexOfName("$$$FROMFOLDER$$$") < 0);
            if (i < count && std::find(closerIDs.begin(), closerIDs.end(), idAt(i)) != closerIDs.end())
              closer = idAt(i++);
            found.insert({item, opener, closer});
            order.push_back(item);
          }
          RC_ASSERT(found == expected);
          // The fixed picks, by template position, are a subsequence of the playlist's items.
          std::sort(fixedOrder.begin(), fixedOrder.end());
          std::size_t next = 0;
          std::vector<std::int32_t> fixedItems;
          for (int index : fixedOrder)
            for (const auto& pick : generator.LastPicks())
              if (pick.templateIndex == index) fixedItems.push_back(pick.itemID);
          // Walks the playlist once and moves on at each match. Fixed items 5, 9 in an hour 5, 7,
          // 9 bring next to 2, which is all of them; taking the earliest match is enough to decide
          // whether the order holds.
          for (std::int32_t item : order)
            if (next < fixedItems.size() && item == fixedItems[next]) ++next;
          RC_ASSERT(next == fixedItems.size());
        }
      },
      metadata, params);
  // The result is returned, not thrown, so without this check a failed property would pass
  // unnoticed. The message goes into the failure text of the surrounding test.
  if (!result.template is<rc::detail::SuccessResult>()) {
    std::ostringstream text;
    rc::detail::printResultMessage(result, text);
    FAIL() << text.str();
  }
}

}  // namespace
}  // namespace kes
