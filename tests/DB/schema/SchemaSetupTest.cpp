// The own database's schema: created fresh in both variants, upgraded step by step from the
// oldest versions to one equal to a fresh database, the failures of the setup functions, and the
// security roles of the server form on a private PostgreSQL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DB/schema/SchemaSetup.h"
#include "DB/schema/SqlResources.h"
#include "platform/sql/Sql.h"
#include "tests/DB/schema/SchemaCatalogue.h"
#include "tests/platform/sql/SqlTestEnv.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

using test::CompareCatalogues;
using test::Rows;
using test::TempFolder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reads in binary mode, so the line ends of the script reach RunSQLText just as they are stored. A
// fixture that cannot be opened throws, since an empty text would only show up later as a puzzling
// schema version.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KES_DB_SCHEMA_FIXTURES) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using test::ErrorOf;

/// Opens empty databases of one variant: SQLite files in a temporary folder, or databases of the
/// private PostgreSQL server of this test process.
class Databases {
 public:
  // The variant is "lite" or "pro", the same word that SetupDatabase and UpgradeDatabase take.
  // Anything but "pro" is opened as SQLite.
  explicit Databases(std::string variant) : variant_(std::move(variant)) {}
  const std::string& Variant() const { return variant_; }
  bool IsPro() const { return variant_ == "pro"; }

  // The name goes unquoted into the DROP and CREATE statements. PostgreSQL folds such names to
  // lower case while the URL keeps them as written, so a name must be a plain lower-case
  // identifier. Within one test each call needs a name of its own, because the server does not
  // drop a database that still has a session.
  std::shared_ptr<sql::Connection> Open(const std::string& name) {
    if (!IsPro())
      return sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + folder_.File(name + ".db"));
    auto& server = sql::test::SharedPostgres();
    // ctest runs every test in a process and server of its own; a whole run of the binary
    // shares one server, so a name of an earlier test is dropped first.
    auto admin = sql::test::ConnectPostgres();
    // DROP and CREATE go out as two calls, because PostgreSQL refuses either of them inside a
    // transaction, and several statements sent in one string count as one.
    admin->CreateStatement()->Execute("DROP DATABASE IF EXISTS " + name);
    admin->CreateStatement()->Execute("CREATE DATABASE " + name);
    // The admin session is connected elsewhere and ends with this function; the caller gets a
    // session on the new, empty database.
    return sql::DriverManager::Default().GetConnectionWithLogin(server.Url(name), server.User(),
                                                                server.Password());
  }

  // Both readers fill the same structure, so the tests can compare schemas without knowing the
  // backend.
  test::SchemaCatalogue Catalogue(sql::Connection& c) {
    return IsPro() ? test::ReadPostgresCatalogue(c) : test::ReadSqliteCatalogue(c);
  }

 private:
  std::string variant_;
  // Holds the SQLite files, so a Databases object has to outlive the connections it opened. The
  // tests declare it before them, which makes it the last to go.
  TempFolder folder_;
};

// Must stay in byte order, where '_' comes before the letters: it is compared element by element
// with a std::set. That is why "playlist_attributes" stands before "playlistlog". The role test
// also walks this list to check what kestrova_readonly may do, so a new table needs a grant as
// well as an entry here.
constexpr const char* kTables[] = {"artists",
                                   "config",
                                   "folder_config",
                                   "folders",
                                   "item_artists",
                                   "item_attributes",
                                   "item_containercontent",
                                   "item_cuedata",
                                   "item_cuemarkers",
                                   "item_filenames",
                                   "item_folders",
                                   "items",
                                   "playlist",
                                   "playlist_attributes",
                                   "playlistlog",
                                   "sequences",
                                   "stations",
                                   "storages",
                                   "template_assignment",
                                   "templateitem_attributes",
                                   "templateitems",
                                   "templates"};

class SchemaVariant : public ::testing::TestWithParam<std::string> {
 protected:
  // Only the pro runs ask for a server; the lite runs go ahead on a machine without PostgreSQL.
  void SetUp() override {
    if (GetParam() == "pro") KES_REQUIRE_POSTGRES();
  }
};

// Without a name generator the runs are numbered, so a failure under "/0" is the lite variant and
// one under "/1" is pro.
INSTANTIATE_TEST_SUITE_P(Both, SchemaVariant, ::testing::Values("lite", "pro"));

// SetupDatabase answers the new database's ID, and the test looks for the same ID in the config
// table. Lists are matched whole, so one table, station or config row too many fails just like a
// missing one.
TEST_P(SchemaVariant, FreshDatabaseHoldsTheTablesOneStationAndItsIdentity) {
  Databases dbs(GetParam());
  auto c = dbs.Open("fresh");
  const std::string id = SetupDatabase(*c, GetParam());

  const test::SchemaCatalogue cat = dbs.Catalogue(*c);
  EXPECT_THAT(std::vector<std::string>(cat.tables.begin(), cat.tables.end()), ElementsAreArray(kTables));
  EXPECT_TRUE(cat.views.empty());
  EXPECT_THAT(Rows(*c, "SELECT idx, name FROM stations"), ElementsAre("1|Default"));
  // The counter must already stand at 1, since station 1 did not draw its number from it.
  EXPECT_THAT(Rows(*c, "SELECT name, value FROM sequences"), ElementsAre("stations_idx_seq|1"));
  EXPECT_THAT(Rows(*c, "SELECT name, value FROM config ORDER BY name"),
              ElementsAre("dbid|" + id, "schemaversion|16"));
  // regex_match takes the whole string, so the ID has exactly 32 digits, with letters in upper
  // case only.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;
  EXPECT_EQ(GetSchemaVersion(*c), 16);
  // On a database that is already at the newest version the upgrade has no step to run and just
  // answers that version.
  EXPECT_EQ(UpgradeDatabase(*c, GetParam()), 16);

  // A second setup in the same instant must not repeat the ID: it is what keeps a connection
  // from opening the wrong database.
  auto other = dbs.Open("other");
  EXPECT_NE(SetupDatabase(*other, GetParam()), id);

  if (dbs.IsPro()) {
    // Station 1 went in with its key; the next station must get 2, not collide with it.
    EXPECT_THAT(Rows(*c, "SELECT NEXTVAL('stations_idx_seq')"), ElementsAre("2"));
    // The insert names no idx and leaves the key to the database. The NEXTVAL above has already
    // used up 2, so this row gets a later number.
    EXPECT_EQ(c->CreateStatement()->ExecuteUpdate("INSERT INTO stations (name) VALUES ('Second')"), 1);
  }
}

// One run of the upgrade test: the variant, the script that builds the old database, and whether
// the upgrade is interrupted on its way.
struct UpgradeCase {
  std::string variant;
  std::string fixture;
  // Checked against what the loaded fixture says of itself, because the expected list of steps is
  // counted from here.
  int fixtureVersion;
  /// 0: straight to 16; else the upgrade stops there, rows of that version are added, and a
  /// second upgrade goes on to 16.
  int pauseAt;
  std::vector<std::string> templateItems;  // expected rows of templateitems at the end
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of UpgradeCase;
// otherwise a failing case is printed as raw bytes. The last fixture case reads "pro from 4 via
// 11".
void PrintTo(const UpgradeCase& c, std::ostream* os) {
  *os << c.variant << " from " << c.fixtureVersion
      << (c.pauseAt != 0 ? " via " + std::to_string(c.pauseAt) : "");
}

class SchemaUpgrade : public ::testing::TestWithParam<UpgradeCase> {
 protected:
  void SetUp() override {
    if (GetParam().variant == "pro") KES_REQUIRE_POSTGRES();
  }
};

// A type of its own, unrelated to std::exception, so that Upgrade swallows just the deliberate
// stop. A real error of a step passes through and fails the test.
struct PauseUpgrade {};

// Answers the versions reached, in order. Throwing from the progress callback is what ends the run
// early: from version 1 with pauseAt 3 the result is 2, 3. No step has the number 0, so pauseAt 0
// runs to the end. The callers then find the database at pauseAt, which relies on the callback
// coming after the step has been stored.
std::vector<int> Upgrade(sql::Connection& c, const std::string& variant, int pauseAt) {
  std::vector<int> steps;
  try {
    UpgradeDatabase(c, variant, [&](int version) {
      // Recorded before the throw, so the version at which the run stops is part of the answer.
      steps.push_back(version);
      if (version == pauseAt) throw PauseUpgrade{};
    });
  } catch (const PauseUpgrade&) {
  }
  return steps;
}

// Both ends are included: Range(2, 3) gives 2, 3. If from is above to, the list is empty.
std::vector<int> Range(int from, int to) {
  std::vector<int> r;
  for (int v = from; v <= to; ++v)
    r.push_back(v);
  return r;
}

// Builds two databases of one variant, one fresh and one from the fixture, upgrades the second and
// compares first the schemas and then the rows. The row checks matter on their own, since a step
// that rebuilds a table could end with the right columns and lose the content.
TEST_P(SchemaUpgrade, OldDatabaseUpgradesStepByStepToTheFreshSchemaAndKeepsItsRows) {
  const UpgradeCase& p = GetParam();
  Databases dbs(p.variant);
  auto fresh = dbs.Open("fresh");
  SetupDatabase(*fresh, p.variant);
  auto old = dbs.Open("upgraded");
  RunSQLText(*old, ReadFixture(p.fixture));
  // An ASSERT, because with a wrong starting version all later expectations would be off.
  ASSERT_EQ(GetSchemaVersion(*old), p.fixtureVersion);

  if (p.pauseAt != 0) {
    // From version 1 with a pause at 11 this expects the steps 2 to 11, each reported once and in
    // order.
    ASSERT_EQ(Upgrade(*old, p.variant, p.pauseAt), Range(p.fixtureVersion + 1, p.pauseAt));
    ASSERT_EQ(GetSchemaVersion(*old), p.pauseAt);
    // These rows refer to item 1 and folder 1, which come from the fixture. itemtype and optional
    // are not given and are read back below as NULL and 0. The cue marker is inserted without a
    // column list, so it depends on the column order that item_cuemarkers has at version 11.
    RunSQLText(*old,
               "INSERT INTO templates (idx, name, description) VALUES (7, 'Hour', 'Added at 11');"
               "INSERT INTO templateitems (template, pos, folder, fixed) VALUES (7, 0, 1, 1);"
               "INSERT INTO item_cuemarkers VALUES (1, 'CueIn', 1.5)");
  }
  // After a pause at 11 only 12 to 16 may run. Without one the whole way is expected: 2 to 16 for
  // the lite fixture, 5 to 16 for the pro one.
  EXPECT_EQ(Upgrade(*old, p.variant, 0), Range((p.pauseAt != 0 ? p.pauseAt : p.fixtureVersion) + 1, 16));

  // The complete list of differences an upgraded database may show. A new difference fails the
  // test, and so does one that has gone away, so a change to an upgrade script or to the fresh
  // schema may need a change here.
  std::vector<std::string> expected = {"column order of items", "column order of templateitems",
                                       "index items_externalid only in fresh"};
  if (p.variant == "lite") {
    // SQLite keeps a column's type as the text it was declared with, so INT and INT(1) count as
    // different although they store the same values.
    expected.push_back(
        "column templateitems.fixed: fresh \"INT NOT NULL DEFAULT '0'\", upgraded \"INT(1) NOT NULL "
        "DEFAULT '0'\"");
  } else {
    expected.push_back("index playlistlog_item only in upgraded");
    expected.push_back("index playlistlog_station only in upgraded");
  }
  // CompareCatalogues answers its lines sorted. The lite line about templateitems.fixed is
  // appended last but sorts before the "index" line.
  std::sort(expected.begin(), expected.end());
  // The order of the arguments matters: the first catalogue is called "fresh" in the lines and the
  // second "upgraded".
  EXPECT_THAT(CompareCatalogues(dbs.Catalogue(*fresh), dbs.Catalogue(*old)), ElementsAreArray(expected));
  // Apart from their order, the columns are the same: the fresh schema lists them by meaning,
  // the upgrade appends each new one.
  const test::SchemaCatalogue cat = dbs.Catalogue(*old);
  // Each entry begins with the column name and a space, so the space in the prefix closes the
  // name, and "type " would not accept a column called "typename". Types are left to the
  // comparison above; here only names and order count. at() throws if the table is missing
  // altogether.
  EXPECT_THAT(
      cat.columns.at("items"),
      ElementsAre(StartsWith("idx "), StartsWith("title "), StartsWith("duration "), StartsWith("xmltype "),
                  StartsWith("xmldata "), StartsWith("created "), StartsWith("totalduration "),
                  StartsWith("comment "), StartsWith("artists "), StartsWith("type "),
                  StartsWith("fadeduration "), StartsWith("endtype "), StartsWith("color "),
                  StartsWith("iconfilename "), StartsWith("icondata "), StartsWith("amplification "),
                  StartsWith("pitch "), StartsWith("tempo "), StartsWith("externalid ")));

  EXPECT_THAT(Rows(*old, "SELECT idx, title, artists FROM items ORDER BY idx"),
              ElementsAre("1|Kept Song|Band/Singer"));
  // The rows must still agree with the text in items.artists: "Band/Singer" stands against Band at
  // position 0 and Singer at position 1.
  EXPECT_THAT(Rows(*old, "SELECT item, pos, artist FROM item_artists ORDER BY item, pos"),
              ElementsAre("1|0|Band", "1|1|Singer"));
  EXPECT_THAT(Rows(*old, "SELECT station, slot, pos, item, xmldata FROM playlist"),
              ElementsAre("1|2005-03-01 10:00:00|0|1|NULL"));
  EXPECT_THAT(Rows(*old, "SELECT item, station, folder FROM item_folders"), ElementsAre("1|1|1"));
  EXPECT_THAT(Rows(*old, "SELECT item, storage, filename FROM item_filenames"),
              ElementsAre("1|1|rock/kept.mp3"));
  EXPECT_THAT(Rows(*old, "SELECT item, station, name, value FROM item_attributes"),
              ElementsAre("1|1|Mood|Happy"));
  EXPECT_THAT(Rows(*old, "SELECT idx, name, description, defaultlocation, importfolder FROM storages"),
              ElementsAre("1|Music|Main archive|/srv/music/|NULL"));
  // Sorting by template alone is enough while each template in these cases has a single item. A
  // case with two would need pos in the ORDER BY as well.
  EXPECT_THAT(
      Rows(*old,
           "SELECT template, pos, folder, itemtype, fixed, optional FROM templateitems ORDER BY template"),
      ElementsAreArray(p.templateItems));
  if (p.pauseAt != 0) {
    EXPECT_THAT(Rows(*old, "SELECT item, type, value FROM item_cuemarkers"), ElementsAre("1|CueIn|1.5"));
  }
  // The ID is the one from the fixture: an upgrade must not give the database a new identity.
  EXPECT_THAT(Rows(*old, "SELECT name, value FROM config ORDER BY name"),
              ElementsAre("dbid|0123456789ABCDEF0123456789ABCDEF", "schemaversion|16"));
}

// Each fixture runs once straight through and once with a pause at 11. The lite fixture brings no
// template items, so its straight run expects none; the pro fixture brings the one of template 1,
// and the pause adds template 7.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, SchemaUpgrade,
    ::testing::Values(UpgradeCase{"lite", "v1_lite.sql", 1, 0, {}},
                      UpgradeCase{"lite", "v1_lite.sql", 1, 11, {"7|0|1|NULL|1|0"}},
                      UpgradeCase{"pro", "v4_pro.sql", 4, 0, {"1|0|1|NULL|1|0"}},
                      UpgradeCase{"pro", "v4_pro.sql", 4, 11, {"1|0|1|NULL|1|0", "7|0|1|NULL|1|0"}}),
    [](const ::testing::TestParamInfo<UpgradeCase>& param) {
      // Test names may hold only letters, digits and underscores and must be unique, so two cases
      // must differ in variant, fixture version or pause. The second case becomes
      // "lite_from_1_via_11".
      const UpgradeCase& c = param.param;
      return c.variant + "_from_" + std::to_string(c.fixtureVersion) +
             (c.pauseAt != 0 ? "_via_" + std::to_string(c.pauseAt) : "");
    });

// The script mixes line ends and puts blanks around the semicolons, so the splitting is tested
// along with the stop. RunSQLText puts no transaction around the script: row 1 stays, and row 3 is
// never reached.
TEST_P(SchemaVariant, ScriptStopsAtTheBrokenStatementAndKeepsTheOnesBefore) {
  Databases dbs(GetParam());
  auto c = dbs.Open("script");
  const std::string error = ErrorOf([&] {
    RunSQLText(
        *c,
        "CREATE TABLE t (x INT);\r\nINSERT INTO t VALUES (1) ;\n INSERT INTO missing_table VALUES (2);\n"
        "INSERT INTO t VALUES (3);\n");
  });
  // The backend's own message stands between this start and the query, and its wording differs, so
  // only the frame and the table name are checked.
  EXPECT_THAT(error, StartsWith("SQL Error: \""));
  EXPECT_THAT(error, HasSubstr("missing_table"));
  // The failing statement is quoted without the line break and blank before it and without its
  // semicolon.
  EXPECT_THAT(error, HasSubstr("\". Query: \"INSERT INTO missing_table VALUES (2)\""));
  EXPECT_THAT(Rows(*c, "SELECT x FROM t"), ElementsAre("1"));
}

// Works on a bare config table, which is all that reading the version needs. It goes from no row
// over a text that is no number to a version above 16.
TEST_P(SchemaVariant, SchemaVersionThatIsMissingOrNoNumberIsRefused) {
  Databases dbs(GetParam());
  auto c = dbs.Open("version");
  RunSQLText(*c, "CREATE TABLE config (name VARCHAR, value VARCHAR)");
  EXPECT_EQ(ErrorOf([&] { GetSchemaVersion(*c); }), "Cannot retrieve schema version.");
  RunSQLText(*c, "INSERT INTO config VALUES ('schemaversion', '1x')");
  // A number with something after it is refused as a whole and not read as 1; the message quotes
  // the value found.
  EXPECT_EQ(ErrorOf([&] { GetSchemaVersion(*c); }), "Cannot retrieve schema version. \"1x\"");
  // The upgrade reads the version before its first step, so the error comes out without the "Error
  // upgrading to version" in front.
  EXPECT_EQ(ErrorOf([&] { UpgradeDatabase(*c, GetParam()); }), "Cannot retrieve schema version. \"1x\"");
  RunSQLText(*c, "UPDATE config SET value='17'");
  // A newer schema than this program knows is never touched.
  std::vector<int> steps;
  EXPECT_EQ(UpgradeDatabase(*c, GetParam(), [&](int v) { steps.push_back(v); }), 17);
  EXPECT_TRUE(steps.empty());
  EXPECT_THAT(Rows(*c, "SELECT value FROM config"), ElementsAre("17"));
}

// Runs on SQLite alone, since the expected text quotes SQLite's message. It relies on SQLite
// taking back ALTER TABLE together with the rest of a transaction.
TEST(SchemaUpgradeFailure, FailingStepLeavesTheDatabaseAtTheLastGoodStepAndCanBeRepeated) {
  Databases dbs("lite");
  auto c = dbs.Open("failing");
  RunSQLText(*c, ReadFixture("v1_lite.sql"));
  Upgrade(*c, "lite", 14);
  ASSERT_EQ(GetSchemaVersion(*c), 14);
  // The last statement of step 15 will fail; its first ones must not stay behind.
  RunSQLText(*c, "ALTER TABLE storages ADD COLUMN importfolder VARCHAR");

  const std::string error = ErrorOf([&] { UpgradeDatabase(*c, "lite"); });
  // The step's error is wrapped with the version it was meant to reach, which is 15 and not the 14
  // the database stays at.
  EXPECT_THAT(
      error, StartsWith("Error upgrading to version 15: SQL Error: \"duplicate column name: importfolder\""));
  EXPECT_EQ(GetSchemaVersion(*c), 14);
  // fadeduration would be there if the earlier statements of step 15 had stayed. No row means that
  // the whole step was undone.
  EXPECT_THAT(Rows(*c, "SELECT name FROM pragma_table_info('items') WHERE name='fadeduration'"),
              ElementsAre());

  // With the column in the way removed, the same call runs steps 15 and 16. This only works
  // because nothing of the failed attempt is left to collide with.
  RunSQLText(*c, "ALTER TABLE storages DROP COLUMN importfolder");
  EXPECT_EQ(UpgradeDatabase(*c, "lite"), 16);
}

// The upgrade is stopped at 3 to add a playlist row whose item is NULL, so that its XML is all
// there is to describe it. A rebuild that copied rows by joining them to items would lose it; the
// row of item 1 from the fixture shows the ordinary case beside it.
TEST(SchemaUpgradeRows, PlaylistRowOfAnItemOfNoDatabaseKeepsItsXmlThroughTheRebuildOfStep4) {
  Databases dbs("lite");
  auto c = dbs.Open("foreign");
  RunSQLText(*c, ReadFixture("v1_lite.sql"));
  ASSERT_EQ(Upgrade(*c, "lite", 3), Range(2, 3));
  RunSQLText(*c,
             "INSERT INTO playlist (station, slot, pos, item, xmldata) VALUES "
             "(1, '2005-03-01 11:00:00', 0, NULL, '<Item Class=\"TFilePlaylistItem\"/>')");
  EXPECT_EQ(UpgradeDatabase(*c, "lite"), 16);
  EXPECT_THAT(Rows(*c, "SELECT slot, item, duration, xmltype, xmldata FROM playlist ORDER BY slot"),
              ElementsAre("2005-03-01 10:00:00|1|NULL|NULL|NULL",
                          "2005-03-01 11:00:00|NULL|NULL|NULL|<Item Class=\"TFilePlaylistItem\"/>"));
}

// The pro scripts begin at step 5, so a database at 3 asks for step 4 and finds no resource. The
// version must stay at 3, and the failure must not leave a transaction open on the caller's
// connection.
TEST(SchemaUpgradeFailure, ServerDatabaseBelowVersionFourHasNoFirstStep) {
  KES_REQUIRE_POSTGRES();
  Databases dbs("pro");
  auto c = dbs.Open("tooold");
  RunSQLText(
      *c,
      "CREATE TABLE config (name VARCHAR, value VARCHAR); INSERT INTO config VALUES ('schemaversion', '3')");
  EXPECT_EQ(ErrorOf([&] { UpgradeDatabase(*c, "pro"); }),
            "Error upgrading to version 4: Resource db_upgrade_4_pro not found");
  EXPECT_EQ(GetSchemaVersion(*c), 3);
  EXPECT_FALSE(c->InTransaction());
}

// Needs a real file, since the size on disk is what is measured.
TEST(SchemaVacuum, VacuumGivesTheSpaceOfDeletedRowsBackToTheFileSystem) {
  TempFolder folder;
  const std::string file = folder.File("vacuum.db");
  auto c = sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file);
  SetupDatabase(*c, "lite");
  // One transaction around all inserts, as otherwise SQLite would commit each of the 200 rows to
  // disk separately.
  c->CreateStatement()->Execute("BEGIN");
  auto insert = c->PrepareStatement("INSERT INTO items (idx, comment) VALUES (?, ?)");
  for (int i = 1; i <= 200; ++i) {
    insert->SetInt(1, i);
    // 200 rows of 4000 characters make about 800 000 bytes, far more than the empty schema takes.
    insert->SetString(2, std::string(4000, 'x'));
    insert->ExecuteUpdatePrepared();
  }
  c->Commit();
  RunSQLText(*c, "DELETE FROM items");
  // Measured after the DELETE: SQLite keeps freed pages in the file for later use, so the size is
  // still that of the full table.
  const auto before = std::filesystem::file_size(file);
  Vacuum(*c);
  // The file must shrink below a quarter: from 800 000 bytes to under 200 000. The margin leaves
  // room for the pages of the schema itself.
  EXPECT_LT(std::filesystem::file_size(file) * 4, before);
  EXPECT_EQ(GetSchemaVersion(*c), 16);
}

// Lists the scripts by rule: lite upgrades from 2, pro upgrades from 5, both up to 16, and three
// others, 30 names in all. A new schema version has to raise both loops.
TEST(SqlResources, EveryScriptOfBothVariantsIsBuiltInAndFoundWithoutRegardToCase) {
  std::vector<std::string> expected = {"db_permissions", "sql_schema_lite", "sql_schema_pro"};
  for (int v = 2; v <= 16; ++v)
    expected.push_back("db_upgrade_" + std::to_string(v) + "_lite");
  for (int v = 5; v <= 16; ++v)
    expected.push_back("db_upgrade_" + std::to_string(v) + "_pro");
  // Sorted as text, which puts "db_upgrade_10_lite" before "db_upgrade_2_lite".
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SqlResourceNames(), expected);
  EXPECT_EQ(GetSqlResource("SQL_SCHEMA_LITE"), GetSqlResource("sql_schema_lite"));
  EXPECT_THAT(std::string(GetSqlResource("Db_Upgrade_16_Pro")), HasSubstr("ADD COLUMN externalid"));
  EXPECT_THROW(GetSqlResource("db_upgrade_17_lite"), EResNotFound);
  // "lite2" begins with a known variant, so a check of the beginning alone would let it through.
  EXPECT_EQ(ErrorOf([] {
              SetupDatabase(*sql::DriverManager::Default().GetConnection("zdbc:sqlite-3::memory:"), "lite2");
            }),
            "Unknown database schema variant \"lite2\"");
}

// Looks at the statements as text, without a server. Each must name a known role, and the roles
// must come in ascending level.
TEST(SecurityRoles, EmptyPermissionLinesGiveNoStatementAndLevelsRunLowestFirst) {
  const std::vector<std::string> statements = RolePermissionStatements();
  ASSERT_FALSE(statements.empty());
  EXPECT_EQ(statements.front(), "GRANT SELECT ON \"config\" TO \"kestrova_readonly\"");
  EXPECT_EQ(statements.back(), "GRANT ALL ON \"templates_idx_seq\" TO \"kestrova_admin\"");
  int lastLevel = 0;
  for (const std::string& s : statements) {
    // Stays -1 if no role fits. As lastLevel is never below 0, the ASSERT_GE then fails, so an
    // unknown role is caught by the same check as a wrong order.
    int level = -1;
    for (TDBUserLevel l : kDBUserLevels)
      if (s.ends_with(" TO \"" + DBUserLevelToRoleName(l) + "\"")) level = static_cast<int>(l);
    ASSERT_GE(level, lastLevel) << s;
    lastLevel = level;
    EXPECT_FALSE(s.starts_with("GRANT ALL") && level == static_cast<int>(ulReadOnly)) << s;
    EXPECT_FALSE(s.starts_with("GRANT SELECT") && level == static_cast<int>(ulAdmin)) << s;
  }
}

// PostgreSQL roles belong to the whole server and not to one database, so the new database of this
// test does not by itself bring a clean set. The first call expects that none of the six exists
// yet.
TEST(SecurityRoles, RolesAreCreatedOnceAndGetExactlyTheirGrants) {
  KES_REQUIRE_POSTGRES();
  Databases dbs("pro");
  auto c = dbs.Open("secured");
  SetupDatabase(*c, "pro");

  EXPECT_THAT(CreateSecurityRoles(*c), ElementsAre("kestrova_readonly: created", "kestrova_studio: created",
                                                   "kestrova_dj: created", "kestrova_foldermanager: created",
                                                   "kestrova_manager: created", "kestrova_admin: created"));
  EXPECT_THAT(CreateSecurityRoles(*c),
              ElementsAre("kestrova_readonly: already exists", "kestrova_studio: already exists",
                          "kestrova_dj: already exists", "kestrova_foldermanager: already exists",
                          "kestrova_manager: already exists", "kestrova_admin: already exists"));
  // Called twice because granting has to be repeatable: the second run must neither fail nor
  // change the result.
  SetRolePermissions(*c);
  SetRolePermissions(*c);

  struct Privilege {
    const char* role;
    const char* object;
    const char* privilege;
    bool sequence;
    bool granted;
  };
  // Mostly pairs on both sides of a boundary: a studio may write playlistlog but not items, a
  // manager may read config but only an admin may change it. The refusals matter as much as the
  // grants, since they show a permission line that is too wide.
  const Privilege cases[] = {
      {"kestrova_studio", "playlistlog", "INSERT", false, true},
      {"kestrova_studio", "items", "INSERT", false, false},
      {"kestrova_studio", "items", "SELECT", false, true},
      {"kestrova_dj", "playlist", "DELETE", false, true},
      {"kestrova_dj", "item_folders", "INSERT", false, false},
      {"kestrova_foldermanager", "item_folders", "INSERT", false, true},
      {"kestrova_foldermanager", "items", "UPDATE", false, false},
      {"kestrova_manager", "config", "UPDATE", false, false},
      {"kestrova_manager", "config", "SELECT", false, true},
      {"kestrova_manager", "items", "UPDATE", false, true},
      {"kestrova_admin", "config", "UPDATE", false, true},
      {"kestrova_admin", "artists", "INSERT", false, true},
      {"kestrova_manager", "artists", "SELECT", false, false},
      {"kestrova_foldermanager", "artists", "SELECT", false, false},
      {"kestrova_dj", "artists", "SELECT", false, false},
      {"kestrova_studio", "artists", "SELECT", false, false},
      {"kestrova_readonly", "artists", "SELECT", false, false},
      {"kestrova_readonly", "playlistlog", "INSERT", false, false},
      {"kestrova_dj", "items_idx_seq", "USAGE", true, false},
      {"kestrova_dj", "items_idx_seq", "SELECT", true, true},
      {"kestrova_admin", "items_idx_seq", "USAGE", true, true},
      {"kestrova_manager", "stations_idx_seq", "USAGE", true, true},
  };
  // The casts are needed because the function exists in several forms, by name and by number, and
  // an untyped parameter would not tell PostgreSQL which one is meant.
  auto tableQuery =
      c->PrepareStatement("SELECT has_table_privilege(CAST(? AS name), CAST(? AS text), CAST(? AS text))");
  // Sequences need a function of their own: has_table_privilege does not know USAGE and raises an
  // error for it.
  auto sequenceQuery =
      c->PrepareStatement("SELECT has_sequence_privilege(CAST(? AS name), CAST(? AS text), CAST(? AS text))");
  // Sets all three parameters on each call, so the two prepared queries can be used again for
  // every case. An answer without a row counts as not granted.
  auto granted = [&](sql::PreparedStatement& query, const std::string& role, const std::string& object,
                     const std::string& privilege) {
    query.SetString(1, role);
    query.SetString(2, object);
    query.SetString(3, privilege);
    sql::ResultSet rs = query.ExecuteQueryPrepared();
    return rs.Next() && rs.GetBoolean(1);
  };
  for (const Privilege& p : cases) {
    EXPECT_EQ(granted(p.sequence ? *sequenceQuery : *tableQuery, p.role, p.object, p.privilege), p.granted)
        << p.role << " " << p.privilege << " on " << p.object;
  }
  // Covers the tables the cases above do not name, so that a table added to the schema without a
  // read grant is noticed. artists is left out because the cases above expect it to be refused.
  for (const char* table : kTables) {
    if (std::string(table) == "artists" || std::string(table) == "sequences") continue;
    EXPECT_TRUE(granted(*tableQuery, "kestrova_readonly", table, "SELECT")) << table;
    EXPECT_FALSE(granted(*tableQuery, "kestrova_readonly", table, "UPDATE")) << table;
  }
}

}  // namespace
}  // namespace kes
