// The exchange formats of the own database on a real local database file (and the MusicGen plan
// on the private PostgreSQL server): CSV export and import, the other programs' library files
// (SAM4 CSV, DRS2006 HRDat.txt), hour plans (Powergold, MusicGen), DigAS shows and the Raduga
// exports. The fixtures in tests/fixtures/DB/formats each hold one bad line in the middle.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DB/formats/CSVStorage.h"
#include "DB/formats/HourPlanStorage.h"
#include "DB/formats/VendorFormats.h"
#include "DB/own/DBLiteModule.h"
#include "DB/own/DBProModule.h"
#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/tools/FileTools.h"
#include "core/tools/StringList.h"
#include "core/tools/TextTools.h"
#include "core/types/KestrovaEnums.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

// Drives the format importers and exporters against a freshly made database, then compares the
// written files, the stored items and the logged warnings with exact expectations. The fixture's
// set-up fills a factory through the modules, creates the database and publishes it in the
// instance's database list, where plan imports started through the factory look for it. Tests
// store items, run a format object on them and ask the database for the items again. Library
// imports and exports are handed the database directly. A derived fixture repeats the set-up with
// PostgreSQL by swapping the maker that creates the database.
const std::filesystem::path kFixtures = KES_FORMAT_FIXTURES;

// Holds everything a test shares. The members depend on each other in declaration order: the
// instance comes first, the data reference is taken from it, and the factory and database list are
// built from that reference.
class DBFormatsTest : public ::testing::Test {
 public:
  // The modules receive only the instance data, so the factory has to be set in the instance
  // before they initialise. The database joins the list only after its storages are loaded.
  void SetUp() override {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    // The braced list needs one element type, hence the conversion to the base reference. The list
    // also keeps the modules alive until the loop ends.
    for (Ref<TBaseModule> module : {Ref<TBaseModule>(Make<TDBLiteModule>(data_).get()),
                                    Ref<TBaseModule>(Make<TDBProModule>(data_).get()),
                                    Ref<TBaseModule>(Make<TPowergoldModule>(data_).get()),
                                    Ref<TBaseModule>(Make<TDRS2006Module>(data_).get()),
                                    Ref<TBaseModule>(Make<TDigASModule>(data_).get())})
      module->Initialize();
    // The skip leaves SetUp before a connection is tried. GoogleTest still calls TearDown
    // afterwards, so TearDown has to cope with an empty db_ and fixture_.
    if (maker_->NeedsPostgres() && !test::PostgresServer::MissingReason().empty()) GTEST_SKIP();
    db_ = maker_->Make(data_);
    // A second connection for raw SQL, separate from the one the database object uses, lets a test
    // prepare or inspect tables behind that object's back.
    fixture_ = maker_->Connect();
    Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Music', '', '/music/')");
    // The storage row was written by plain SQL, so the database object must be told to read its
    // storages again. Its location /music/ is the folder under which Stored places the items.
    db_->UpdateStorages();
    databases_->SetActive(true);
    databases_->Add(Ref<IInterface>(static_cast<IDatabase*>(db_.get())));
    instance_->SetDatabases(databases_);
  }
  // Undoes SetUp from the outside in: the instance loses the list before the list is emptied, and
  // the raw connection closes before the database is released. The instance holds a plain pointer
  // to factory_, which is destroyed before instance_, so that pointer is cleared here.
  void TearDown() override {
    instance_->SetDatabases(nullptr);
    databases_->SetActive(false);
    databases_->Clear();
    fixture_.reset();
    db_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  void Exec(const std::string& text) { fixture_->CreateStatement()->Execute(text); }
  // Gives the first column of the first row as text; columns count from 1. An empty result means
  // either an empty value or no row at all.
  std::string Column(const std::string& text) {
    sql::ResultSet rows = fixture_->CreateStatement()->ExecuteQuery(text);
    return rows.Next() ? rows.GetString(1) : "";
  }
  /// A stored file item under the storage; its ID.
  std::string Stored(const std::string& name, const std::string& title, double seconds = 200) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetFilename("/music/" + name);
    item->SetTitle(title);
    item->SetDuration(SecondsToTimeValue(seconds));
    // Saving assigns the ID, which is why it is read from the same object afterwards. Only the
    // database entry is made; no audio file is created at the path.
    db_->SavePlaylistItemEx(Ref<IPlaylistItem>(item.get()), {soAddItem}, 0);
    return item->GetDatabaseID();
  }
  // Tests call this again after an import instead of reusing an earlier object, so that the checks
  // see what was stored.
  Ref<IPlaylistItem> Item(const std::string& id) { return db_->CreatePlaylistItem(id); }
  Ref<IKestrovaDB> Own() { return Ref<IKestrovaDB>(db_.get()); }
  // Splitting drops the line ends, so a test that cares about them reads the bytes with
  // ReadWholeFile instead.
  std::vector<std::string> Lines(const std::filesystem::path& file) {
    TStringList lines;
    lines.SetText(ReadTextFile(file));
    std::vector<std::string> out;
    for (int i = 0; i < lines.Count(); ++i)
      out.push_back(lines.Get(i));
    return out;
  }
  // Collects the warnings logged so far in this test, in order. Comparing the whole vector
  // therefore also proves that no further warning appeared.
  std::vector<std::string> Warnings() {
    std::vector<std::string> out;
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.category == lcWarning) out.push_back(entry.text);
    return out;
  }
  // Binary mode keeps "\r\n" as written on every platform. The temporary stream closes at the end
  // of its statement, so the file is complete when the path is returned. An existing file of that
  // name is replaced.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = temp_.File(name);
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  template <class T>
  Ref<T> Storage() {
    return Make<T>(data_);
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  // SQLite is the default; a derived fixture may put another maker here in its constructor, before
  // SetUp uses it.
  std::unique_ptr<test::OwnDatabaseMaker> maker_ = test::MakeSqliteDatabaseMaker();
  Ref<TKestrovaDB> db_;
  std::shared_ptr<sql::Connection> fixture_;
  Ref<TDatabaseList> databases_ = Make<TDatabaseList>(data_);
  test::TempFolder temp_{"kes-formats"};
};

TEST_F(DBFormatsTest, ACSVLineHoldsThePaddedIDTheFieldsAndCueTimesWithThreeDecimals) {
  // Starting the sequence at 41 makes the next ID 42, a two-digit number on which the padding to
  // eight digits shows.
  Exec("INSERT INTO sequences (name, value) VALUES ('items_idx_seq', 41)");
  const std::string id = Stored("Song.mp3", "Song, \"live\"", 200.25);
  ASSERT_EQ(id, "42");
  Ref<IPlaylistItem> item = Item(id);
  item->SetCuePosition(ptCueOut, SecondsToTimeValue(185.5));
  item->GetArtists()->Add("A Band");
  db_->SavePlaylistItem(item);
  const std::string file = temp_.File("library.csv");
  Storage<TCSVDBExporter>()->ExportAll(Own(), file, nullptr);
  const std::string bytes = ReadWholeFile(file);
  // The last line is terminated too, not only separated from the one before.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 1u);
  const TStringList fields = SplitCommaText(lines[0]);
  ASSERT_EQ(fields.Count(), 20);
  struct Case {
    int field;
    const char* text;
  };
  // Field numbers count from zero. The duration of 200.25 s is written as "200.250" and the
  // cue-out of 185.5 s as "185.500", with a point whatever the number of decimals needed.
  for (const Case& c : {Case{0, "00000042"}, Case{2, "/music/Song.mp3"}, Case{3, "Song, \"live\""},
                        Case{4, "A Band"}, Case{7, "200.250"}, Case{8, ""}, Case{18, "185.500"}})
    EXPECT_EQ(fields.Get(c.field), c.text) << c.field;
  // Splitting has already removed the quoting, so the raw line is searched as well: the title is
  // enclosed in quotes because of its comma, and its inner quotes are doubled.
  EXPECT_NE(lines[0].find("\"Song, \"\"live\"\"\""), std::string::npos) << lines[0];
}

TEST_F(DBFormatsTest, CSVImportFindsItemsByIDFileAndExternalIDAndWarnsForEveryLineItSkips) {
  const std::string a = Stored("A.mp3", "Title A"), b = Stored("B.mp3", "Title B"), c = Stored("C.mp3", "C");
  Ref<IPlaylistItem> withExternal = Item(c);
  withExternal->SetExternalID("EXT-C");
  db_->SavePlaylistItem(withExternal);
  // Fills a line up to the 20 columns the importer demands. A "-" means that the stored value
  // stays, so a case names only the leading fields it wants to change.
  auto line = [](std::vector<std::string> head) {
    head.resize(20, "-");
    TStringList fields;
    for (const std::string& f : head)
      fields.Add(f);
    return fields.CommaText();
  };
  // An ID of "0" matches no item and forces the search by file or external ID. The duration "12,5"
  // uses a decimal comma and must be read as 12.5 seconds; CommaText quotes it so that it remains
  // one field.
  const std::string file =
      Write("import.csv",
            line({a}) + "\r\n" +  // 1: every value kept
                line({"0", "", "/music/B.mp3", "New B", "One, Two Three", "", "", "12,5"}) +  // 2: by file
                "\r\n" + "1,2,3\r\n" +                                        // 3: wrong count
                line({"0", "-", "/music/Missing.mp3", "Ghost"}) + "\r\n" +    // 4: not found
                line({"0", "EXT-C", "-", "Found by external ID"}) + "\r\n");  // 5: external ID
  Storage<TCSVDBImporter>()->ImportFile(Own(), file, nullptr);
  EXPECT_EQ(Item(a)->GetTitle(), "Title A");
  EXPECT_EQ(Item(a)->GetDuration(), SecondsToTimeValue(200));
  Ref<IPlaylistItem> newB = Item(b);
  EXPECT_EQ(newB->GetTitle(), "New B");
  EXPECT_EQ(newB->GetDuration(), SecondsToTimeValue(12.5));
  // A comma-separated list: the blank inside "Two Three" stays part of the name.
  EXPECT_EQ(newB->GetArtistsString(), "One/Two Three");
  EXPECT_EQ(Item(c)->GetTitle(), "Found by external ID");
  EXPECT_EQ(Warnings(), (std::vector<std::string>{file + ", line 3: [wrong column count]",
                                                  file + ", line 4: item not found"}));
  EXPECT_EQ(Column("SELECT COUNT(*) FROM items"), "3");
}

TEST_F(DBFormatsTest, ACSVRoundTripChangesOnlyTheItemWhoseLineWasEdited) {
  for (int i = 1; i <= 5; ++i)
    Stored("Song" + std::to_string(i) + ".mp3", "Song " + std::to_string(i), 100 + i);
  const std::string file = temp_.File("library.csv");
  Storage<TCSVDBExporter>()->ExportAll(Own(), file, nullptr);
  const std::vector<std::string> before = Lines(file);
  ASSERT_EQ(before.size(), 5u);
  std::string text = ReadWholeFile(file);
  // The search text includes the quotes, eight characters in all, so only the title matches and
  // not the file name "Song3.mp3". If the title were missing, find would return npos and replace
  // would throw.
  text.replace(text.find("\"Song 3\""), 8, "\"Song three\"");
  Write("library.csv", text);
  Storage<TCSVDBImporter>()->ImportFile(Own(), file, nullptr);
  const std::string again = temp_.File("again.csv");
  Storage<TCSVDBExporter>()->ExportAll(Own(), again, nullptr);
  const std::vector<std::string> after = Lines(again);
  ASSERT_EQ(after.size(), before.size());
  // One comparison covers both directions: the line at index 2, the third song, must differ, and
  // the other four must be identical to the first export.
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i] == before[i], i != 2) << after[i];
  EXPECT_EQ(Item("3")->GetTitle(), "Song three");
}

TEST_F(DBFormatsTest, ADatabaseErrorEndsTheImportNamingTheLineAndKeepsTheLinesBefore) {
  const std::string a = Stored("A.mp3", "A"), b = Stored("B.mp3", "B"), c = Stored("C.mp3", "C");
  // The trigger makes SQLite itself reject one particular update, so the error arises in the
  // middle of a running import and not in the parsing of a line.
  Exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON items WHEN NEW.title='Boom' BEGIN SELECT RAISE(ABORT, "
      "'refused by the server'); END");
  // The title is the fourth field; the "-" in the other columns leaves their values alone, so the
  // title is the only thing a line changes.
  auto line = [](const std::string& id, const std::string& title) {
    return id + ",-,-," + title + ",-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-\r\n";
  };
  const std::string file = Write("boom.csv", line(a, "A2") + line(b, "Boom") + line(c, "C2"));
  try {
    Storage<TCSVDBImporter>()->ImportFile(Own(), file, nullptr);
    ADD_FAILURE() << "the import went on";
  } catch (const std::exception& e) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The database's own message has to survive behind the line number.
    EXPECT_EQ(std::string(e.what()).rfind("Line 2: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("refused by the server"), std::string::npos) << e.what();
  }
  // Each line is saved on its own: the first stays changed, the refused one keeps its old title,
  // and the third is never reached.
  EXPECT_EQ(Item(a)->GetTitle(), "A2");
  EXPECT_EQ(Item(b)->GetTitle(), "B");
  EXPECT_EQ(Item(c)->GetTitle(), "C");
}

TEST_F(DBFormatsTest, TheSAM4ExportSetsArtistTitleCuePointsAndAttributesOfTheItemsFoundByFile) {
  const std::string first = Stored("First.mp3", "old"), second = Stored("Second.mp3", "old");
  // The fade-out is set beforehand to show that a cue point missing from the import line keeps its
  // stored value. Without it, "kept" and "never set" would look the same.
  Ref<IPlaylistItem> withFade = Item(first);
  withFade->SetCuePosition(ptFadeOut, SecondsToTimeValue(100));
  db_->SavePlaylistItem(withFade);
  const std::string file = (kFixtures / "sam4-export.csv").string();
  Storage<TSAM4DBImporter>()->ImportFile(Own(), file, nullptr);
  Ref<IPlaylistItem> a = Item(first);
  EXPECT_EQ(a->GetTitle(), "Let It Be");
  EXPECT_EQ(a->GetArtistsString(), "The Beatles");
  EXPECT_EQ(a->GetComment(), "From the library");
  EXPECT_EQ(a->GetCuePosition(ptCueIn), SecondsToTimeValue(1.5));
  EXPECT_EQ(a->GetCuePosition(ptRamp1), SecondsToTimeValue(12));
  EXPECT_EQ(a->GetCuePosition(ptFadeOut), SecondsToTimeValue(100));  // no "f=" in the cue text
  EXPECT_EQ(a->GetAttributes()->GetValue("Album"), "Let It Be");
  EXPECT_EQ(a->GetAttributes()->GetValue("ISRC"), "GBAYE0601690");
  EXPECT_EQ(a->GetAttributes()->GetValue("Year"), "1970");
  EXPECT_EQ(a->GetAttributes()->GetValue("Genre"), "Rock");
  // The line after the bad one: two artists, the fade-out from "f=".
  Ref<IPlaylistItem> b = Item(second);
  EXPECT_EQ(b->GetTitle(), "Nattura");
  EXPECT_EQ(b->GetArtistsString(), "Björk/Thom Yorke");
  EXPECT_EQ(b->GetCuePosition(ptFadeOut), SecondsToTimeValue(190.25));
  // The header passes silently; the 44-field line is the only warning.
  EXPECT_EQ(Warnings(), (std::vector<std::string>{file + ", line 3: [wrong column count]"}));
}

TEST_F(DBFormatsTest, TheSAM4SwitchesLeaveWhatTheyTurnOff) {
  const std::string first = Stored("First.mp3", "old");
  // The switches are written before the importer is created, so they apply whether it reads them
  // on creation or during the import.
  for (const char* key : {"ImportTitle", "ImportCueIn", "ImportAttributes"})
    instance_->GetConfig()->WriteOnOff(ccMain, "SAM4Import", key, false);
  Storage<TSAM4DBImporter>()->ImportFile(Own(), (kFixtures / "sam4-export.csv").string(), nullptr);
  Ref<IPlaylistItem> a = Item(first);
  EXPECT_EQ(a->GetTitle(), "old");
  EXPECT_EQ(a->GetArtistsString(), "The Beatles");
  // Zero is what an unset cue point returns. The same fixture line gives 1.5 seconds when the
  // switch is on, while the ramp below, whose switch was not touched, still arrives.
  EXPECT_EQ(a->GetCuePosition(ptCueIn), 0);
  EXPECT_EQ(a->GetCuePosition(ptRamp1), SecondsToTimeValue(12));
  EXPECT_EQ(a->GetAttributes()->GetValue("Album"), "");
}

TEST_F(DBFormatsTest, TheDRS2006FileFindsItemsByTheirWindowsPathUnderTheFirstStorage) {
  const std::string first = Stored("Pop/First.mp3", "old"), second = Stored("Pop/Second.mp3", "old");
  // The ramp of 9 seconds must disappear: an unreadable time in the file resets the cue point to 0
  // here, unlike the SAM4 import, where an absent cue entry leaves the stored one.
  Ref<IPlaylistItem> withRamp = Item(second);
  withRamp->SetCuePosition(ptRamp1, SecondsToTimeValue(9));
  db_->SavePlaylistItem(withRamp);
  const std::string file = (kFixtures / "HRDat.txt").string();
  Storage<TDRS2006v3DBImporter>()->ImportFile(Own(), file, nullptr);
  Ref<IPlaylistItem> a = Item(first);
  EXPECT_EQ(a->GetTitle(), "Pour que tu m'aimes encore");
  EXPECT_EQ(a->GetArtistsString(), "Céline Dion");
  EXPECT_EQ(a->GetAttributes()->GetValue("Album"), "D'eux");
  EXPECT_EQ(a->GetAttributes()->GetValue("Year"), "1995");
  EXPECT_EQ(a->GetEndType(), "fade");
  EXPECT_EQ(a->GetComment(), "French");
  EXPECT_EQ(a->GetCuePosition(ptRamp1), SecondsToTimeValue(12));
  EXPECT_EQ(a->GetCuePosition(ptFadeOut), SecondsToTimeValue(185));
  Ref<IPlaylistItem> b = Item(second);
  EXPECT_EQ(b->GetTitle(), "Grüße");
  EXPECT_EQ(b->GetCuePosition(ptRamp1), 0);  // "soon" is no time
  EXPECT_EQ(b->GetCuePosition(ptFadeOut), SecondsToTimeValue(170));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{file + ", line 2: [wrong column count]"}));
}

TEST_F(DBFormatsTest, TheDRS2006ImportWithoutAStorageLocationEndsAtTheFirstLine) {
  // The row is deleted by SQL, so the storages are read again to make the database object forget
  // the location it loaded in SetUp.
  Exec("DELETE FROM storages");
  db_->UpdateStorages();
  try {
    Storage<TDRS2006v3DBImporter>()->ImportFile(Own(), (kFixtures / "HRDat.txt").string(), nullptr);
    ADD_FAILURE() << "the import ran";
  } catch (const std::exception& e) {
    // A missing storage concerns the whole file, so it raises an error at once instead of a
    // warning for each line.
    EXPECT_STREQ(e.what(), "Line 1: Cannot determine storage.");
  }
}

TEST_F(DBFormatsTest, ThePowergoldPlanLoadsByItsExtensionWithTheFixedStartOfEachNewHour) {
  const std::string one = Stored("1.mp3", "One"), two = Stored("2.mp3", "Two"),
                    three = Stored("3.mp3", "Three");
  // The plan file refers to items by number, so its expected titles hold only if the three items
  // got exactly the IDs 1, 2 and 3.
  ASSERT_EQ(one + two + three, "123");
  const std::string file = (kFixtures / "plan.ptm").string();
  // No importer is named: the factory picks it by the extension "ptm".
  Ref<IPlaylist> plan = factory_.CreatePlaylistFromFile(file);
  ASSERT_EQ(plan->GetCount(), 4);
  struct Case {
    const char* title;
    double fixedHour;  // -1: no fixed time
  };
  // Only the first item of a new hour gets a fixed start. "Three" falls into an hour that has
  // already begun and has none. The unknown ID keeps its place in the plan as a substitute item,
  // so the count stays at four.
  const std::vector<Case> expected{{"One", 13}, {"Two", 14}, {"Invalid item ID: 99999", -1}, {"Three", -1}};
  for (std::int32_t i = 0; i < plan->GetCount(); ++i) {
    Ref<IPlaylistItem> item = plan->GetItem(i);
    EXPECT_EQ(item->GetTitle(), expected[i].title) << i;
    // Times are fractions of a day, so 13 o'clock is 13/24, about 0.5417. A negative value means
    // that no fixed time is set.
    const TDateTime fixed = item->GetStartTime(TStartTimeType::sttFixed);
    if (expected[i].fixedHour < 0)
      EXPECT_LT(fixed.Value, 0) << i;
    else
      EXPECT_NEAR(fixed.Value, expected[i].fixedHour / 24.0, 1e-9) << i;
  }
  EXPECT_EQ(plan->GetItem(2)->GetArtistsString(), "Error");
  EXPECT_TRUE(Query<IDummyPlaylistItem>(plan->GetItem(2)));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{file + ", line 5: Invalid item ID: 99999"}));
}

TEST_F(DBFormatsTest, APlanImportWithoutAnyDatabaseSaysSo) {
  // Overrides the list that SetUp published; the database itself stays open, but the importers can
  // no longer reach it through the instance.
  instance_->SetDatabases(nullptr);
  for (const char* name : {"plan.ptm", "plan.log"}) {
    try {
      factory_.CreatePlaylistFromFile((kFixtures / name).string());
      ADD_FAILURE() << name;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("Database not available."), std::string::npos) << e.what();
    }
  }
}

TEST_F(DBFormatsTest, ThePowergoldExportWritesIDTitleArtistsFileAndMilliseconds) {
  const std::string id = Stored("One.mp3", "One, two", 185.1237);
  const std::string file = temp_.File("powergold.txt");
  Storage<TPowergoldDBExporter>()->ExportIDs(Own(), {std::stoi(id)}, file, nullptr);
  // The stored 185.1237 seconds come out as 185123: the part below a millisecond is cut, since
  // rounding would give 185124. The empty third field is the artist list.
  EXPECT_EQ(Lines(file), (std::vector<std::string>{"00000001,\"One, two\",,/music/One.mp3,185123"}));
}

TEST_F(DBFormatsTest, MusicGenLinesAreExactly449CharactersWithTitlesCutAtFortyCharacters) {
  const std::string longTitle = "Überlänge: ein Titel mit fünfzig Zeichen äöü ßxyzw";
  // Counts characters, not bytes: in UTF-8 every byte of the form 10xxxxxx continues a character
  // and is left out. The umlauts take two bytes each, so byte lengths would hide a wrongly cut
  // title.
  ASSERT_EQ(std::count_if(longTitle.begin(), longTitle.end(), [](char ch) { return (ch & 0xC0) != 0x80; }),
            50);
  const std::string a = Stored("Long.mp3", longTitle, 61.5);
  Ref<IPlaylistItem> item = Item(a);
  item->SetCuePosition(ptRamp1, SecondsToTimeValue(7.25));
  db_->SavePlaylistItem(item);
  Stored("Short.mp3", "Short", 3725);
  const std::string file = temp_.File("musicgen.txt");
  Storage<TMusicGenDBExporter>()->ExportAll(Own(), file, nullptr);
  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 3u);
  auto characters = [](const std::string& s) {
    return std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; });
  };
  // The header is one character shorter than the item lines, which have 449.
  EXPECT_EQ(characters(lines[0]), 448);
  // Ten characters for IDENT, a blank, forty for TITEL (5 letters and 35 underscores), a blank and
  // the "I" of the next column make 53.
  EXPECT_EQ(lines[0].substr(0, 53), "IDENT_____ TITEL" + std::string(35, '_') + " I");
  EXPECT_NE(lines[0].find(" CHAR I-CH O-CH SP PR AUX_____________________"), std::string::npos);
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_EQ(characters(lines[i]), 449) << lines[i];
  // The ID stands at the left of its ten-character column; the eleventh character is the
  // separating blank.
  EXPECT_EQ(lines[1].substr(0, 11), "1          ");
  const std::string cut = Utf8Left(longTitle, 40);
  EXPECT_EQ(cut, "Überlänge: ein Titel mit fünfzig Zeichen");
  // The cut title is measured in bytes here because substr counts bytes. It fills its forty
  // characters completely, so the blank after it is the separator and not padding.
  EXPECT_EQ(lines[1].substr(11, cut.size() + 1), cut + " ");
  // RAMP in milliseconds, IC-EOM and TT as clock texts, EOM_MS with eight digits.
  EXPECT_NE(lines[1].find(" 7250  00:01:01 /music/Long.mp3"), std::string::npos) << lines[1];
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds, and 3725000 milliseconds padded to eight
  // digits. In the line before, 61.5 seconds gave 00:01:01, so the clock text drops the fraction.
  EXPECT_NE(lines[2].find(" 01:02:05 03725000 "), std::string::npos) << lines[2];

  // With external IDs, an item without one has an IDENT of ten blanks.
  db_->SetOptions({TDBOption::dboUseExternalIDs});
  Storage<TMusicGenDBExporter>()->ExportAll(Own(), file, nullptr);
  EXPECT_EQ(Lines(file)[1].substr(0, 11), std::string(11, ' '));
}

TEST_F(DBFormatsTest, ARadugaRotationNumbersItsEntriesInFileOrderAlsoWhenShuffled) {
  const std::vector<std::string> ids{Stored("1.mp3", "1"), Stored("2.mp3", "2"), Stored("3.mp3", "3")};
  const TIntegerArray numbers{1, 2, 3};
  const std::string file = temp_.File("list.rotation");
  Storage<TRadugaRotationDBExporter>()->ExportIDs(Own(), numbers, file, nullptr);
  EXPECT_EQ(Lines(file),
            (std::vector<std::string>{"[playlist]", "NumberOfEntries=3", "NextIndex=1", "File1=/music/1.mp3",
                                      "File2=/music/2.mp3", "File3=/music/3.mp3"}));
  std::set<std::string> orders;
  // A shuffle may happen to repeat an order, so a single run proves nothing. The loop stops once
  // two different orders were seen; with six equally likely orders, 40 equal runs are practically
  // impossible.
  for (int run = 0; run < 40 && orders.size() < 2; ++run) {
    Storage<TShuffledRadugaRotationDBExporter>()->ExportIDs(Own(), numbers, file, nullptr);
    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 6u);
    std::string order;
    std::set<std::string> files;
    for (int n = 1; n <= 3; ++n) {
      // Three header lines take the indices 0 to 2, so entry 1 is at index 3. The entry numbers
      // must rise in file order even though the paths behind them are shuffled.
      const std::string& entry = lines[2 + n];
      ASSERT_EQ(entry.rfind("File" + std::to_string(n) + "=/music/", 0), 0u) << entry;
      files.insert(entry.substr(entry.find('=') + 1));
      // Skips the "=" and the seven characters of "/music/" to reach the digit of the file name;
      // three such digits spell the order, for example "312".
      order += entry.substr(entry.find('=') + 8, 1);
    }
    // Three different paths in three entries mean that the shuffle neither lost nor repeated an
    // item.
    EXPECT_EQ(files.size(), 3u);
    orders.insert(order);
  }
  EXPECT_GE(orders.size(), 2u) << "the shuffled export kept one order in 40 runs";
  Storage<TRadugaAlbumDBExporter>()->ExportIDs(Own(), numbers, temp_.File("list.alb"), nullptr);
  EXPECT_EQ(Lines(temp_.File("list.alb")),
            (std::vector<std::string>{"/music/1.mp3", "/music/2.mp3", "/music/3.mp3"}));
}

TEST_F(DBFormatsTest, ARadugaExportOfANonFileItemFailsAndLeavesTheExistingFile) {
  Stored("1.mp3", "1");
  Ref<IPlaylistItem> dummy = factory_.CreateDummyPlaylistItem();
  dummy->SetTitle("Station ID");
  db_->SavePlaylistItemEx(dummy, {soAddItem}, 0);
  // The old content lets the test notice an export that empties or partly overwrites its target
  // before it meets the item it cannot write.
  const std::string file = Write("list.alb", "kept\r\n");
  for (Ref<IDBExporter> exporter : {Ref<IDBExporter>(Storage<TRadugaAlbumDBExporter>().get()),
                                    Ref<IDBExporter>(Storage<TRadugaRotationDBExporter>().get())}) {
    try {
      exporter->ExportAll(Own(), file, nullptr);
      ADD_FAILURE() << "the export ran";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Error: Cannot export the item \"Station ID\" - only files are supported.");
    }
    EXPECT_EQ(ReadWholeFile(file), "kept\r\n");
  }
}

TEST_F(DBFormatsTest, ADigASShowGivesFileItemsAndEmptyContainersWithTitleArtistsAndLinkedStart) {
  Ref<IPlaylist> show = factory_.CreatePlaylistFromFile((kFixtures / "show.xml").string());
  ASSERT_EQ(show->GetCount(), 3);
  // Query gives an empty reference when the item lacks the interface, which tells file items from
  // containers. Nothing was stored in this test, so the items come from the show and not from
  // database entries.
  Ref<IFilePlaylistItem> intro = Query<IFilePlaylistItem>(show->GetItem(0));
  ASSERT_TRUE(intro);
  EXPECT_EQ(intro->GetFilename(), "/music/Intro.wav");
  EXPECT_EQ(show->GetItem(0)->GetTitle(), "Morning Intro");
  EXPECT_EQ(show->GetItem(0)->GetArtistsString(), "Studio Team/Anna Berg");
  EXPECT_FALSE(show->GetItem(0)->GetOptions().Contains(pioLinked));
  Ref<IPlaylistItem> live = show->GetItem(1);
  EXPECT_FALSE(Query<IFilePlaylistItem>(live));
  EXPECT_EQ(As<IContainerPlaylistItem>(live)->GetPlaylist()->GetCount(), 0);
  EXPECT_EQ(live->GetTitle(), "Traffic news (live)");
  EXPECT_TRUE(live->GetOptions().Contains(pioLinked));
  EXPECT_EQ(As<IFilePlaylistItem>(show->GetItem(2))->GetFilename(), "/music/Outro.wav");
}

TEST_F(DBFormatsTest, ADigASFileThatIsNoShowOrNoXMLRaisesAClearError) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The first text is well-formed XML with the wrong root element; the second breaks off inside an
  // element. Only the beginning of the parser's message is expected, as its remainder depends on
  // the parser.
  for (const Case& c : {Case{"<?xml version=\"1.0\"?><PLAYLIST><ITEM/></PLAYLIST>",
                             "Not a valid DigAS Show file. Invalid start tag \"PLAYLIST\""},
                        Case{"<SHOW><ITEM><TITLE>cut off", "XML Error "}}) {
    const std::string file = Write("broken.xml", c.text);
    try {
      Storage<TDigASPlaylistImporter>()->LoadPlaylist(file, nullptr, nullptr);
      ADD_FAILURE() << c.text;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST_F(DBFormatsTest, EveryFormatIsOfferedByItsClassInTheFactory) {
  struct Case {
    Guid category;
    const char* classID;
    const char* extension;
  };
  // A class ID is unique only within its category: "CSV" appears as importer and as exporter. The
  // upper-case extension in the second case checks that letter case is ignored.
  for (const Case& c :
       {Case{IDBImporter::IID, "CSV", "csv"}, Case{IDBExporter::IID, "CSV", "CSV"},
        Case{IDBImporter::IID, "SAM4", "csv"}, Case{IDBImporter::IID, "DRS2006v3", "txt"},
        Case{IDBExporter::IID, "Powergold", "txt"}, Case{IDBExporter::IID, "MusicGen", "txt"},
        Case{IDBExporter::IID, "RadugaAlbum", "alb"}, Case{IDBExporter::IID, "RadugaAlbumShuffled", "alb"},
        Case{IDBExporter::IID, "RadugaRotation", "rotation"},
        Case{IDBExporter::IID, "RadugaRotationShuffled", "rotation"},
        Case{IPlaylistImporter::IID, "Powergold", "ptm"}, Case{IPlaylistImporter::IID, "MusicGen", "log"},
        Case{IPlaylistImporter::IID, "DigASImport", "xml"}}) {
    bool found = false;
    for (const auto& cls : factory_.GetClasses(c.category))
      if (cls->GetClassID() == c.classID) {
        found = true;
        Ref<IFileStorageClass> storage = As<IFileStorageClass>(cls);
        EXPECT_TRUE(storage->SupportsExtension(c.extension)) << c.classID;
        // An extension foreign to these formats must be refused, otherwise a class that accepts
        // everything would pass.
        EXPECT_FALSE(storage->SupportsExtension("kxp")) << c.classID;
        EXPECT_EQ(storage->GetFileFilter()->GetCount(), 1) << c.classID;
      }
    // Without this check a missing class would go unnoticed, because the expectations inside the
    // loop would not run.
    EXPECT_TRUE(found) << c.classID;
  }
}

/// The server backend: the MusicGen plan through the factory with the server database first in
/// the list.
class DBFormatsServerTest : public DBFormatsTest {
 public:
  // The base members are already initialised when this body runs and SetUp follows later, so the
  // replaced maker decides which database the whole fixture uses.
  DBFormatsServerTest() { maker_ = test::MakePostgresDatabaseMaker(); }
};

TEST_F(DBFormatsServerTest, AMusicGenLogLoadsThroughTheServerBackendWithTheFixedStartOfEachNewHour) {
  KES_REQUIRE_POSTGRES();
  for (const char* title : {"First", "Second", "Third"})
    Stored(std::string(title) + ".mp3", title);
  const std::string file = (kFixtures / "plan.log").string();
  Ref<IPlaylist> plan = factory_.CreatePlaylistFromFile(file);
  ASSERT_EQ(plan->GetCount(), 4);
  std::vector<std::string> titles;
  std::vector<double> fixed;
  for (std::int32_t i = 0; i < plan->GetCount(); ++i) {
    titles.push_back(plan->GetItem(i)->GetTitle());
    // Multiplying the day fraction by 24 gives hours; an item without a fixed start stays
    // negative.
    fixed.push_back(plan->GetItem(i)->GetStartTime(TStartTimeType::sttFixed).Value * 24.0);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"First", "Second", "Invalid item ID: 88888", "Third"}));
  // "First" opens the hour at 10 and "Third" the one at 11. "Second" and the substitute for the
  // unknown ID lie between them and have no fixed start.
  EXPECT_NEAR(fixed[0], 10, 1e-6);
  EXPECT_LT(fixed[1], 0);
  EXPECT_LT(fixed[2], 0);
  EXPECT_NEAR(fixed[3], 11, 1e-6);
  // Ties the loaded item to the server database, so a plan resolved by some other database would
  // fail here.
  EXPECT_EQ(plan->GetItem(0)->GetDatabase(), db_->GetUniqueID());
  EXPECT_EQ(Warnings(), (std::vector<std::string>{file + ", line 4: Invalid item ID: 88888"}));
}

}  // namespace
}  // namespace kes
