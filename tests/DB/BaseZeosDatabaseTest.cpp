/*
 * Checks the SQL database base class against live SQLite and PostgreSQL backends through a small
 * concrete subclass. In the parameterized half a test connects synchronously, creates its tables
 * and lets the tree filler turn query rows into nodes, which a recording tree keeps for
 * comparison. The other half runs the connect cycle by hand and has a second connection kill the
 * server process, to show when a lost connection is noticed. PostgreSQL tables can outlive a test
 * because the server is shared within the process, so tables are dropped before they are created.
 */
#include "DB/base/BaseZeosDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sql/Sql.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

/// An SQL database on a fixed URL and login; only the test hook runs its connect cycles. The
/// tree filler is opened up for the tests. Any thread, as its base.
class TTestSQLDatabase final : public TBaseZeosDatabase {
  KES_CLASS(TTestSQLDatabase, TBaseZeosDatabase)
 public:
  TTestSQLDatabase(Ref<IInstanceData> instance, std::string url, std::string user, std::string password)
      : TBaseZeosDatabase(std::move(instance)),
        url_(std::move(url)),
        user_(std::move(user)),
        password_(std::move(password)) {
    // One hour in milliseconds, far longer than a test, so no timed cycle slips in between the
    // cycles a test runs and counts.
    SetConnectCycleMs(3'600'000);
  }
  std::string GetUniqueID() override { return "SQLTest"; }

  // Query is either the SQL text as a std::string or a prepared statement; it is taken by
  // non-const reference, so the tests pass a named variable or a dereferenced pointer. The node
  // type is fixed at ntCustom + 1.
  template <class Query>
  void Fill(const Ref<IDatabaseTree>& tree, std::uint32_t parent, Query& query,
            const TVariantArray& parameters, const std::string& captionFormat,
            const std::vector<int>& captionColumns, const std::string& dataFormat,
            const std::vector<int>& dataColumns, int durationColumn) {
    Updating(*this, [&] {
      FillTreeFromQuery(tree, parent, query, parameters, ntCustom + 1, captionFormat, captionColumns,
                        dataFormat, dataColumns, durationColumn, true);
    });
  }

 protected:
  std::string DoGetCaption() override { return "SQL test"; }
  // A failed login leaves by exception before SetConnection is reached, so no connection is
  // stored; the connect cycle catches the exception and logs it.
  void DoConnect() override {
    SetConnection(sql::DriverManager::Default().GetConnectionWithLogin(url_, user_, password_));
  }

 private:
  std::string url_;
  std::string user_;
  std::string password_;
};
KES_DEFINE_CLASS(TTestSQLDatabase)

/// A browse tree that keeps what was added, with each node's parent. Test thread.
class TRecordingTree final : public TInterfacedObject, public virtual IDatabaseTree {
 public:
  void AddNode(std::uint32_t parent, const Ref<IDatabase>& database, TDatabaseTreeNodeType nodeType,
               const std::string& caption, bool expectChildren, TTimeValue duration,
               const std::string& data) override {
    parents.push_back(parent);
    nodes.push_back({database, nodeType, caption, duration, expectChildren, data});
  }
  TDatabaseNodeData GetDataOfNode(std::uint32_t node) override { return nodes.at(node); }

  std::vector<std::uint32_t> parents;
  std::vector<TDatabaseNodeData> nodes;
};

/// "caption|data|duration" of every node.
std::vector<std::string> Lines(const TRecordingTree& tree) {
  std::vector<std::string> lines;
  for (const auto& n : tree.nodes)
    lines.push_back(n.Caption + "|" + n.Data + "|" + std::to_string(n.Duration));
  return lines;
}

// One private server per test process (ctest runs every test in its own process).
test::PostgresServer& SharedPostgres() {
  auto& server = test::SharedServer<test::PostgresServer>();
  server.Start();  // again, after a test that stopped it
  return server;
}

enum class Backend { SQLite, PostgreSQL };

class ZeosDatabaseTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::PostgreSQL) {
      KES_REQUIRE_POSTGRES();
      test::PostgresServer& server = SharedPostgres();
      db_ = Make<TTestSQLDatabase>(Instance(), server.Url(), server.User(), server.Password());
    } else {
      db_ = Make<TTestSQLDatabase>(Instance(), "zdbc:sqlite-3:" + (folder_ / "music.db").string(), "", "");
    }
  }
  void TearDown() override { db_ = nullptr; }
  Ref<IInstanceData> Instance() { return Ref<IInstanceData>(instance_.get()); }
  /// Artists 1 "ABBA" and 2 "Queen", songs of Queen with durations.
  void CreateMusic() {
    db_->SetActiveSync();
    // Queen is inserted before ABBA, so a sorted result shows that ORDER BY was applied rather
    // than insertion order. The durations need BIGINT: 3430000000 is above 2147483647, the largest
    // signed 32-bit value.
    for (const char* sql :
         {"DROP TABLE IF EXISTS artists", "DROP TABLE IF EXISTS songs",
          "CREATE TABLE artists (idx INTEGER PRIMARY KEY, name VARCHAR(2000))",
          "CREATE TABLE songs (idx INTEGER PRIMARY KEY, artist INTEGER, title VARCHAR(2000), duration "
          "BIGINT)",
          "INSERT INTO artists VALUES (2, 'Queen')", "INSERT INTO artists VALUES (1, 'ABBA')",
          "INSERT INTO songs VALUES (10, 2, 'Radio Ga Ga', 3430000000)",
          "INSERT INTO songs VALUES (11, 2, 'Innuendo', 3910000000)",
          "INSERT INTO songs VALUES (12, 1, 'Waterloo', 1690000000)"})
      db_->ExecuteSQL(sql);
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  test::TempFolder folder_;
  Ref<TTestSQLDatabase> db_;
  // The recorded nodes carry the database, and as the last member the tree is destroyed first,
  // while the folder and the instance still exist.
  Ref<TRecordingTree> tree_ = Make<TRecordingTree>();
};

TEST_P(ZeosDatabaseTest, TheConnectionAndSQLNeedAConnection) {
  EXPECT_THROW(db_->GetConnection(), Exception);
  try {
    db_->ExecuteSQL("CREATE TABLE t (a INTEGER)");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Not connected.");
  }
  db_->SetActiveSync();
  const std::shared_ptr<sql::Connection> connection = db_->GetConnection();
  ASSERT_TRUE(connection);
  db_->ExecuteSQL("DROP TABLE IF EXISTS t");
  db_->ExecuteSQL("CREATE TABLE t (a INTEGER)");
  // The failed insert must not spoil the connection: the insert after it still succeeds on the
  // same connection and reports one affected row. PostgreSQL would refuse it inside a transaction
  // left in the failed state.
  EXPECT_THROW(db_->ExecuteSQL("INSERT INTO nowhere VALUES (1)"), std::exception);
  EXPECT_EQ(connection->CreateStatement()->ExecuteUpdate("INSERT INTO t VALUES (5)"), 1);
  db_->SetActive(false);
  // The local shared_ptr still holds the old connection object, yet the database no longer hands
  // it out once inactive.
  EXPECT_THROW(db_->GetConnection(), Exception);
}

TEST_P(ZeosDatabaseTest, ArtistsAndTheirSongsFillTwoLevels) {
  CreateMusic();
  std::string artists = "SELECT idx, name FROM artists ORDER BY name";
  // The column lists count from 0 and the duration column from 1, with 0 for none. The row (2,
  // 'Queen') thus gives the caption "Queen" from column 1, the key "2" from column 0 and the
  // duration 0.
  db_->Fill(Ref<IDatabaseTree>(tree_), 0, artists, {}, "%s", {1}, "%s", {0}, 0);
  EXPECT_EQ(Lines(*tree_), (std::vector<std::string>{"ABBA|1|0", "Queen|2|0"}));
  for (const auto& n : tree_->nodes) {
    EXPECT_EQ(n.Database.get(), static_cast<IDatabase*>(db_.get()));
    EXPECT_EQ(n.NodeType, ntCustom + 1);
    EXPECT_TRUE(n.ExpectChildren);
  }

  // The song level binds the artist's key and names the 1-based duration column.
  tree_ = Make<TRecordingTree>();
  const std::shared_ptr<sql::Connection> connection = db_->GetConnection();
  auto songs =
      connection->PrepareStatement("SELECT idx, title, duration FROM songs WHERE artist=? ORDER BY title");
  // Each %s takes the next column of its list, so {1, 0} puts the title before the key: the row
  // (11, 'Innuendo', 3910000000) becomes "Innuendo (#11)" with the key "song-11". The parent 7 is
  // passed through to both nodes and need not exist in the tree.
  db_->Fill(Ref<IDatabaseTree>(tree_), 7, *songs, {Variant(std::int32_t{2})}, "%s (#%s)", {1, 0}, "song-%s",
            {0}, 3);
  EXPECT_EQ(Lines(*tree_), (std::vector<std::string>{"Innuendo (#11)|song-11|3910000000",
                                                     "Radio Ga Ga (#10)|song-10|3430000000"}));
  EXPECT_EQ(tree_->parents, (std::vector<std::uint32_t>{7, 7}));

  // Without data columns every node has an empty key; a query without rows adds nothing.
  tree_ = Make<TRecordingTree>();
  std::string byName = "SELECT idx, name FROM artists WHERE name=?";
  db_->Fill(Ref<IDatabaseTree>(tree_), 0, byName, {Variant("ABBA")}, "%s", {1}, "%s", {}, 0);
  EXPECT_EQ(Lines(*tree_), (std::vector<std::string>{"ABBA||0"}));
  tree_ = Make<TRecordingTree>();
  db_->Fill(Ref<IDatabaseTree>(tree_), 0, byName, {Variant("Nobody")}, "%s", {1}, "%s", {0}, 0);
  EXPECT_TRUE(tree_->nodes.empty());
}

TEST_P(ZeosDatabaseTest, LongCaptionsAreCutAtWholeCharacters) {
  CreateMusic();
  std::string longName;
  for (int i = 0; i < 150; ++i)
    longName += "\xC3\xA4\xE2\x82\xAC";  // "ä€": 300 characters, 750 bytes
  const std::shared_ptr<sql::Connection> connection = db_->GetConnection();
  auto insert = connection->PrepareStatement("INSERT INTO artists VALUES (3, ?)");
  insert->SetString(1, longName);
  insert->ExecuteUpdatePrepared();
  std::string query = "SELECT name, name FROM artists WHERE idx=3";
  db_->Fill(Ref<IDatabaseTree>(tree_), 0, query, {}, "%s", {0}, "%s", {1}, 0);
  ASSERT_EQ(tree_->nodes.size(), 1u);
  // The limit counts characters, not bytes: 127 pairs are 254 characters and one more "ä" makes
  // 255, which is 637 bytes. A limit of 255 bytes would have kept only 51 pairs, or 102
  // characters.
  std::string expected;
  for (int i = 0; i < 127; ++i)
    expected += "\xC3\xA4\xE2\x82\xAC";
  expected += "\xC3\xA4";  // the 255th character
  EXPECT_EQ(tree_->nodes[0].Caption, expected);
  EXPECT_EQ(tree_->nodes[0].Data, expected);
}

TEST_P(ZeosDatabaseTest, AColumnOutsideTheResultRaisesAndAddsNoNode) {
  CreateMusic();
  std::string artists = "SELECT idx, name FROM artists ORDER BY name";
  // Two columns are selected, so the valid indexes are 0 and 1 for the lists and 1 and 2 for the
  // duration. Both calls must raise before the first row's node is added, although the query does
  // return rows.
  EXPECT_THROW(db_->Fill(Ref<IDatabaseTree>(tree_), 0, artists, {}, "%s", {1}, "%s", {5}, 0), sql::SqlError);
  EXPECT_THROW(db_->Fill(Ref<IDatabaseTree>(tree_), 0, artists, {}, "%s", {1}, "%s", {0}, 9), sql::SqlError);
  EXPECT_TRUE(tree_->nodes.empty());
  std::string broken = "SELECT idx FROM nowhere";
  EXPECT_THROW(db_->Fill(Ref<IDatabaseTree>(tree_), 0, broken, {}, "%s", {0}, "%s", {0}, 0), sql::SqlError);
}

INSTANTIATE_TEST_SUITE_P(Backends, ZeosDatabaseTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const auto& param) {
                           return param.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
                         });

/// The private PostgreSQL server with a database whose server process a second connection ends.
class ZeosPingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KES_REQUIRE_POSTGRES();
    test::PostgresServer& server = SharedPostgres();
    db_ = Make<TTestSQLDatabase>(Ref<IInstanceData>(instance_.get()), server.Url(), server.User(),
                                 server.Password());
    // Uses the same login as the database, because PostgreSQL lets an ordinary role terminate only
    // backends of its own role.
    admin_ =
        sql::DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), server.Password());
    db_->SetActive(true);
    ASSERT_TRUE(db_->RunConnectCycleNow());
    ASSERT_EQ(db_->GetState(), dsConnected);
  }
  void TearDown() override { db_ = nullptr; }

  /// Ends the server process of the database's current connection.
  void TerminateBackend() {
    // The process number must be asked for on the database's own connection; asked on admin_, it
    // would name the admin's process.
    sql::ResultSet pid = db_->GetConnection()->CreateStatement()->ExecuteQuery("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid.Next());
    auto terminate = admin_->PrepareStatement("SELECT pg_terminate_backend(?)");
    terminate->SetInt(1, pid.GetInt(1));
    sql::ResultSet done = terminate->ExecuteQueryPrepared();
    ASSERT_TRUE(done.Next());
    ASSERT_TRUE(done.GetBoolean(1));
  }
  std::vector<std::string> Errors() {
    std::vector<std::string> texts;
    for (const auto& e : instance_->Logger().Entries())
      if (e.category == lcError) texts.push_back(e.text);
    return texts;
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  test::MessageRecorder recorder_{Ref<IInstanceData>(instance_.get())};
  Ref<TTestSQLDatabase> db_;
  std::shared_ptr<sql::Connection> admin_;
};

TEST_F(ZeosPingTest, AFailingLoginStaysInTheThreadAndKeepsThePasswordOutOfTheLog) {
  constexpr const char* kWrongPassword = "wrong-secret-4711";
  test::PostgresServer& server = SharedPostgres();
  // A second database on the fixture's instance, so its errors land in the same logger. The
  // fixture's own database stays connected and adds none, which leaves one error for each of the
  // two cycles.
  const Ref<TTestSQLDatabase> db = Make<TTestSQLDatabase>(Ref<IInstanceData>(instance_.get()), server.Url(),
                                                          server.User(), kWrongPassword);
  db->SetActive(true);
  ASSERT_TRUE(db->RunConnectCycleNow());
  ASSERT_TRUE(db->RunConnectCycleNow());  // the thread goes on after a failed login
  EXPECT_EQ(db->GetState(), dsConnecting);
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  for (const std::string& text : errors) {
    EXPECT_EQ(text.rfind("Error connecting to SQL test: ", 0), 0u) << text;
    // The test password does not contain the word "password", so this check and the next cannot
    // contradict each other.
    EXPECT_EQ(text.find(kWrongPassword), std::string::npos) << text;
    EXPECT_NE(text.find("password"), std::string::npos) << text;  // says why
  }
}

TEST_F(ZeosPingTest, WithoutPingATerminatedBackendStillCountsAsAlive) {
  TerminateBackend();
  // Ping has not been switched on here, so the cycle does not ask the server and keeps the state
  // it had.
  ASSERT_TRUE(db_->RunConnectCycleNow());
  EXPECT_EQ(db_->GetState(), dsConnected);
  EXPECT_TRUE(Errors().empty());
  EXPECT_THROW(db_->ExecuteSQL("SELECT 1"), std::exception);  // the next statement finds out
}

TEST_F(ZeosPingTest, WithPingATerminatedBackendIsLostAndReconnectedInTheSameCycle) {
  db_->SetPingConnection(true);
  const std::shared_ptr<sql::Connection> before = db_->GetConnection();
  TerminateBackend();
  // Drops the DATABASE_CONNECTED message from SetUp, so the recorded sequence begins with the
  // loss.
  recorder_.Clear();
  ASSERT_TRUE(db_->RunConnectCycleNow());
  EXPECT_EQ(db_->GetState(), dsConnected);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Lost connection to SQL test: connection lost"}));
  EXPECT_TRUE(recorder_.ExpectSequence({"DATABASE_DISCONNECTED", "DATABASE_CONNECTED"}, db_->GetObjectID()));
  // The variable before keeps the old object alive, so a new connection cannot land at the same
  // address and pass for the old one.
  EXPECT_NE(db_->GetConnection(), before);
  EXPECT_NO_THROW(db_->ExecuteSQL("SELECT 1"));
}

}  // namespace
}  // namespace kes
