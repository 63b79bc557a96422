// The behaviour every driver shares, run against an SQLite file, the private PostgreSQL server
// and the private MariaDB server.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/sql/SqlTestEnv.h"

namespace kes::sql {
namespace {

using test::TempFolder;

// The parameter of the suite: each TEST_P below runs once per value, and the tests branch on it
// where the databases differ.
enum class Backend { Sqlite, Postgres, MariaDb };

// Gives the instantiated tests a readable suffix in place of an index. The final return is reached
// only by a value outside the enum.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::Sqlite:
      return "Sqlite";
    case Backend::Postgres:
      return "Postgres";
    case Backend::MariaDb:
      return "MariaDb";
  }
  return "Unknown";
}

// gtest builds a new fixture for each test, so every test starts with its own connection and an
// empty items table.
class EveryDriver : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::Postgres) {
      KES_REQUIRE_POSTGRES();
      connection_ = test::ConnectPostgres();
      // Tables on a server can outlast the test that made them, so leftovers are dropped before
      // items is created again. The SQLite branch drops nothing, as its database file lies in the
      // fixture's own folder.
      Exec("DROP TABLE IF EXISTS items");
      Exec("DROP TABLE IF EXISTS roundtrip");
    } else if (GetParam() == Backend::MariaDb) {
      KES_REQUIRE_MARIADB();
      connection_ = test::ConnectMariaDb();
      Exec("DROP TABLE IF EXISTS items");
      Exec("DROP TABLE IF EXISTS roundtrip");
      // APreparedStatementRunsAgainWithNewValues creates this table and leaves it behind; its
      // CREATE TABLE would fail if the table were still there.
      Exec("DROP TABLE IF EXISTS other");
    } else {
      connection_ = DriverManager::Default().GetConnection("zdbc:sqlite-3:" + folder_.File("k.db"));
    }
    // The primary key matters beyond this line: the duplicate-key check in
    // AnSqlErrorCarriesTheStatementAndTheConnectionStaysUsable relies on it.
    Exec("CREATE TABLE items (idx INTEGER PRIMARY KEY, title TEXT, duration DOUBLE PRECISION)");
  }

  void Exec(const std::string& sql) { connection_->CreateStatement()->Execute(sql); }

  // The default condition 1=1 is true for each row and keeps the text valid when no filter is
  // given. `where` is pasted into the SQL as it stands, so pass fixed text and not data. Columns
  // are numbered from 1.
  std::int64_t Count(const std::string& where = "1=1") {
    ResultSet rs = connection_->CreateStatement()->ExecuteQuery("SELECT COUNT(*) FROM items WHERE " + where);
    EXPECT_TRUE(rs.Next());
    return rs.GetLong(1);
  }

  // The wording differs per database on purpose: InTransaction has to turn true after any of the
  // three forms, although each is sent as plain SQL.
  std::string BeginStatement() const {
    switch (GetParam()) {
      case Backend::Sqlite:
        return "BEGIN TRANSACTION";
      case Backend::Postgres:
        return "START TRANSACTION ISOLATION LEVEL SERIALIZABLE";
      case Backend::MariaDb:
        return "START TRANSACTION";
    }
    return {};
  }

  /// The column type for a round trip: MariaDB's TIMESTAMP is zoned and whole seconds, its
  /// DATETIME(6) is the civil timestamp with microseconds.
  std::string ColumnType(const char* portable) const {
    if (GetParam() == Backend::MariaDb && std::string(portable) == "TIMESTAMP") return "DATETIME(6)";
    return portable;
  }

  TempFolder folder_;
  std::shared_ptr<Connection> connection_;
};

INSTANTIATE_TEST_SUITE_P(Sql, EveryDriver,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres, Backend::MariaDb),
                         BackendName);

// The title would end the literal and drop the table if it were pasted into the SQL. Bound as a
// parameter it comes back unchanged, also finds its row in a comparison, and the final Count shows
// that items still exists.
TEST_P(EveryDriver, ATitleWithQuotesAndSemicolonsArrivesIntact) {
  const std::string title = "Rock 'n' Roll\"; DROP TABLE items; -- ?ü€";
  auto insert = connection_->PrepareStatement("INSERT INTO items (idx, title) VALUES (?, ?)");
  insert->SetInt(1, 1);
  insert->SetString(2, title);
  EXPECT_EQ(insert->ExecuteUpdatePrepared(), 1);

  auto select = connection_->PrepareStatement("SELECT title FROM items WHERE title = ?");
  select->SetString(1, title);
  ResultSet rs = select->ExecuteQueryPrepared();
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetString(1), title);
  EXPECT_FALSE(rs.Next());
  EXPECT_EQ(Count(), 1);
}

// Runs one insert four times with changed values, then covers rebinding a query, update counts and
// wrong parameter use. Each later count rests on the rows written before it, so the order of the
// blocks matters.
TEST_P(EveryDriver, APreparedStatementRunsAgainWithNewValues) {
  auto insert = connection_->PrepareStatement("INSERT INTO items (idx, title, duration) VALUES (?, ?, ?)");
  ASSERT_EQ(insert->GetParameterCount(), 3);
  for (int i = 1; i <= 3; ++i) {
    insert->SetInt(1, i);
    insert->SetString(2, "Title " + std::to_string(i));
    insert->SetDouble(3, i * 1.5);
    EXPECT_EQ(insert->ExecuteUpdatePrepared(), 1);
  }
  // A parameter keeps its value until it is set again.
  insert->SetInt(1, 4);
  // Only the index was set again, so row 4 repeats the third round: title "Title 3" and duration 3
  // * 1.5 = 4.5. The reads below check exactly that.
  insert->ExecuteUpdatePrepared();

  // No space separates the marker from ORDER. A driver that puts its own placeholder there must
  // still keep the two apart.
  auto select =
      connection_->PrepareStatement("SELECT idx, title, duration FROM items WHERE idx >= ?ORDER BY idx");
  select->SetInt(1, 3);
  ResultSet rs = select->ExecuteQueryPrepared();
  ASSERT_EQ(rs.GetRowCount(), 2u);
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetInt(1), 3);
  EXPECT_EQ(rs.GetString(2), "Title 3");
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetInt(1), 4);
  EXPECT_EQ(rs.GetString(2), "Title 3");
  EXPECT_DOUBLE_EQ(rs.GetDouble(3), 4.5);

  // The same statement is bound again after its first result was read. From 3 upwards it found
  // rows 3 and 4; from 2 upwards it finds three.
  select->SetInt(1, 2);
  EXPECT_EQ(select->ExecuteQueryPrepared().GetRowCount(), 3u);

  auto update = connection_->PrepareStatement("UPDATE items SET title = ? WHERE idx <= ?");
  update->SetString(1, "x");
  update->SetInt(2, 2);
  EXPECT_EQ(update->ExecuteUpdatePrepared(), 2);
  // A command that touches no rows reports 0 from ExecuteUpdate, not an error.
  EXPECT_EQ(connection_->CreateStatement()->ExecuteUpdate("CREATE TABLE other (a INTEGER)"), 0);

  // Clearing leaves the three parameters without values, and running the statement then is an
  // error rather than an insert of nulls. Indexes run from 1 to 3, so 4 and 0 are both refused.
  insert->ClearParameters();
  EXPECT_THROW(insert->ExecutePrepared(), SqlError);
  EXPECT_THROW(insert->SetInt(4, 1), SqlError);
  EXPECT_THROW(insert->SetInt(0, 1), SqlError);
}

struct RoundTripCase {
  const char* name;
  const char* columnType;
  // The alternative held here selects both the setter behaviour and the check in ExpectReadsBack;
  // monostate stands for SQL NULL.
  Value value;
};

// Expects `rs` to stand on a row already. A variant holds one alternative at a time, so at most
// one of the typed checks below applies.
void ExpectReadsBack(const ResultSet& rs, const Value& bound) {
  // A null reads as an empty string or as 0 without an error, so IsNull is what tells it from a
  // real empty value. The "empty string" case checks the other side, where IsNull must be false.
  if (std::holds_alternative<std::monostate>(bound)) {
    EXPECT_TRUE(rs.IsNull(1));
    EXPECT_EQ(rs.GetString(1), "");
    EXPECT_EQ(rs.GetInt(1), 0);
    return;
  }
  EXPECT_FALSE(rs.IsNull(1));
  if (const auto* b = std::get_if<bool>(&bound)) {
    EXPECT_EQ(rs.GetBoolean(1), *b);
  }
  if (const auto* i = std::get_if<std::int32_t>(&bound)) {
    EXPECT_EQ(rs.GetInt(1), *i);
    EXPECT_EQ(rs.GetString(1), std::to_string(*i));
  }
  if (const auto* l = std::get_if<std::int64_t>(&bound)) {
    EXPECT_EQ(rs.GetLong(1), *l);
  }
  // Compared exactly and not within a tolerance: a double has to survive the trip without losing a
  // bit, even 0.1, which has no finite binary form.
  if (const auto* d = std::get_if<double>(&bound)) {
    EXPECT_EQ(rs.GetDouble(1), *d);
  }
  if (const auto* s = std::get_if<std::string>(&bound)) {
    EXPECT_EQ(rs.GetString(1), *s);
  }
  // The text form is checked too, so each driver has to deliver the layout of FormatTimestamp
  // whatever its server prints.
  if (const auto* t = std::get_if<Timestamp>(&bound)) {
    EXPECT_EQ(rs.GetTimestamp(1), *t);
    EXPECT_EQ(rs.GetString(1), FormatTimestamp(*t));
  }
  if (const auto* dt = std::get_if<Date>(&bound)) {
    EXPECT_EQ(rs.GetDate(1), *dt);
  }
}

TEST_P(EveryDriver, EveryTypeRoundTrips) {
  // The values sit where conversions tend to break: 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, the minimum integers have no positive counterpart, and 29 February exists only in
  // leap years.
  const RoundTripCase cases[] = {
      {"null", "TEXT", std::monostate{}},
      {"true", "BOOLEAN", true},
      {"false", "BOOLEAN", false},
      {"int32 min", "INTEGER", std::numeric_limits<std::int32_t>::min()},
      {"int64 beyond double", "BIGINT", std::int64_t{9007199254740993}},
      {"int64 min", "BIGINT", std::numeric_limits<std::int64_t>::min()},
      {"double", "DOUBLE PRECISION", 0.1},
      {"large double", "DOUBLE PRECISION", -1.2345678901234567e300},
      {"string", "TEXT", std::string("Grüße, 'quoted' \\ back\\slash")},
      {"empty string", "TEXT", std::string()},
      {"timestamp", "TIMESTAMP", Timestamp{2026, 12, 21, 13, 5, 9, 0}},
      {"timestamp with microseconds", "TIMESTAMP", Timestamp{1999, 1, 31, 23, 59, 59, 123456}},
      {"date", "DATE", Date{2024, 2, 29}},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The column type changes from case to case, so the table is made anew each time; this also
    // leaves exactly one row for the count below.
    Exec("DROP TABLE IF EXISTS roundtrip");
    Exec("CREATE TABLE roundtrip (v " + ColumnType(c.columnType) + ")");
    auto insert = connection_->PrepareStatement("INSERT INTO roundtrip (v) VALUES (?)");
    insert->SetValue(1, c.value);
    EXPECT_EQ(insert->ExecuteUpdatePrepared(), 1);
    ResultSet rs = connection_->CreateStatement()->ExecuteQuery("SELECT v FROM roundtrip");
    ASSERT_TRUE(rs.Next());
    ExpectReadsBack(rs, c.value);
    // The same value also finds its row when bound in a comparison.
    if (!std::holds_alternative<std::monostate>(c.value)) {
      // Null is left out because in SQL `v = NULL` is not true even for a null, so the count would
      // be 0.
      auto select = connection_->PrepareStatement("SELECT COUNT(*) FROM roundtrip WHERE v = ?");
      select->SetValue(1, c.value);
      ResultSet found = select->ExecuteQueryPrepared();
      ASSERT_TRUE(found.Next());
      EXPECT_EQ(found.GetInt(1), 1);
    }
  }
}

// Follows InTransaction through three transactions: one rolled back, one committed by Commit, one
// committed by a plain SQL statement. Outside a transaction Commit and Rollback return without an
// error.
TEST_P(EveryDriver, CommitAndRollbackOutsideATransactionDoNothing) {
  EXPECT_FALSE(connection_->InTransaction());
  connection_->SetAutoCommit(false);
  EXPECT_NO_THROW(connection_->Commit());
  EXPECT_NO_THROW(connection_->Rollback());
  // Auto-commit off opens no transaction by itself: the insert is visible to another connection.
  connection_->CreateStatement()->ExecuteUpdate("INSERT INTO items (idx, title) VALUES (1, 'a')");
  EXPECT_FALSE(connection_->InTransaction());

  Exec(BeginStatement());
  EXPECT_TRUE(connection_->InTransaction());
  Exec("INSERT INTO items (idx, title) VALUES (2, 'b')");
  connection_->Rollback();
  EXPECT_FALSE(connection_->InTransaction());
  // Row 1 was written before the transaction began, so the rollback takes back row 2 and leaves
  // row 1.
  EXPECT_EQ(Count(), 1);

  Exec(BeginStatement());
  Exec("INSERT INTO items (idx, title) VALUES (3, 'c')");
  connection_->Commit();
  EXPECT_FALSE(connection_->InTransaction());
  EXPECT_EQ(Count(), 2);

  // Transaction statements pass through as they are written.
  Exec(BeginStatement());
  Exec("INSERT INTO items (idx, title) VALUES (4, 'd')");
  // Commit() is not called here; the connection has to notice the end of the transaction although
  // it came as ordinary SQL, in SQLite's longer wording too.
  Exec(GetParam() == Backend::Sqlite ? "COMMIT TRANSACTION" : "COMMIT");
  EXPECT_FALSE(connection_->InTransaction());
  EXPECT_EQ(Count(), 3);
}

// An event is sent per execution and not for preparing, so one prepared insert and one plain
// select give two entries. The bound title must not show up: the recorded text still has its
// question marks.
TEST_P(EveryDriver, ListenersSeeEachStatementWithMarkersNotValues) {
  std::vector<std::pair<std::string, bool>> seen;
  const int id = connection_->AddStatementListener(
      [&](const StatementEvent& e) { seen.emplace_back(std::string(e.sql), e.prepared); });
  auto insert = connection_->PrepareStatement("INSERT INTO items (idx, title) VALUES (?, ?)");
  insert->SetInt(1, 7);
  insert->SetString(2, "secret title");
  insert->ExecuteUpdatePrepared();
  connection_->CreateStatement()->Execute("SELECT 1");
  // SELECT 2 must go unseen after this. The listener also refers to the local `seen`, while the
  // connection belongs to the fixture and lives longer, so it should not stay registered.
  connection_->RemoveStatementListener(id);
  connection_->CreateStatement()->Execute("SELECT 2");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("INSERT INTO items (idx, title) VALUES (?, ?)"), true));
  EXPECT_EQ(seen[1], std::make_pair(std::string("SELECT 1"), false));
}

// A read needs a current row: before the first Next and after the last one it throws. 3000000000
// fits 64 bits but exceeds the 32-bit maximum of 2147483647, so GetInt throws instead of cutting
// it down, and it also refuses the text 'x'.
TEST_P(EveryDriver, ReadsAreRangeCheckedAndNeedARow) {
  ResultSet rs = connection_->CreateStatement()->ExecuteQuery("SELECT 3000000000, 'x', NULL");
  EXPECT_THROW(rs.GetLong(1), SqlError);
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetLong(1), 3000000000);
  EXPECT_THROW(rs.GetInt(1), SqlError);
  EXPECT_THROW(rs.GetInt(2), SqlError);
  EXPECT_TRUE(rs.IsNull(3));
  EXPECT_FALSE(rs.Next());
  EXPECT_THROW(rs.GetString(2), SqlError);
}

TEST_P(EveryDriver, AnSqlErrorCarriesTheStatementAndTheConnectionStaysUsable) {
  const std::string bad = "INSERT INTO no_such_table VALUES (1)";
  try {
    connection_->CreateStatement()->Execute(bad);
    FAIL() << "no error";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.Statement(), bad);
    EXPECT_FALSE(e.ConnectionLost());
    EXPECT_NE(e.NativeCode(), 0);
    // Each server has its own code for a missing table, so the check is split. For SQLite only the
    // non-zero native code is required.
    if (GetParam() == Backend::Postgres) {
      EXPECT_EQ(e.SqlState(), "42P01");
    }
    if (GetParam() == Backend::MariaDb) {
      EXPECT_EQ(e.SqlState(), "42S02");
    }
  }
  Exec("INSERT INTO items (idx) VALUES (1)");
  try {
    Exec("INSERT INTO items (idx) VALUES (1)");
    FAIL() << "duplicate key accepted";
  } catch (const SqlError& e) {
    // One code for a duplicate key on all three backends. MariaDB itself reports 23000 and SQLite
    // has no SQLSTATE, so their drivers have to translate.
    EXPECT_EQ(e.SqlState(), "23505") << e.what();
  }
  EXPECT_EQ(connection_->PingServer(), 0);
  EXPECT_EQ(Count(), 1);
}

// Four threads each prepare their own insert on the shared connection and mix it with pings. Keys
// are t * 1000 + i, so the ranges 0 to 24, 1000 to 1024 and so on cannot collide, and a failure
// points to the sharing itself.
TEST_P(EveryDriver, ThreadsShareOneConnection) {
  constexpr int kThreads = 4;
  constexpr int kRowsEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The catch has to
    // stay inside the thread: an exception leaving a thread's function ends the whole process.
    threads.emplace_back([&, t] {
      try {
        auto insert = connection_->PrepareStatement("INSERT INTO items (idx, title) VALUES (?, ?)");
        for (int i = 0; i < kRowsEach; ++i) {
          insert->SetInt(1, t * 1000 + i);
          insert->SetString(2, "thread " + std::to_string(t));
          insert->ExecuteUpdatePrepared();
          connection_->PingServer();
        }
      } catch (const SqlError&) {
        ++failures;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Count(), kThreads * kRowsEach);

  // A result set read whole may be read on another thread while the connection goes on.
  ResultSet rs = connection_->CreateStatement()->ExecuteQuery("SELECT idx FROM items ORDER BY idx");
  std::int64_t sum = 0;
  std::thread reader([&] {
    while (rs.Next())
      sum += rs.GetLong(1);
  });
  Exec("DELETE FROM items");
  // The join comes before `sum` is read, as it is a plain integer written by the other thread.
  reader.join();
  // The starts of the ranges give 6000 * 25 = 150000, and 0 to 24 adds 300 for each of four
  // threads, so the sum is 151200. Rows lost to the DELETE would make it smaller.
  EXPECT_EQ(sum, (0 + 1000 + 2000 + 3000) * kRowsEach + kThreads * (kRowsEach * (kRowsEach - 1) / 2));
}

// Both spellings of UTF-8 are accepted, and another encoding is refused with 22023, the SQLSTATE
// for an invalid parameter value. The insert afterwards shows that the refusal left the connection
// working and its encoding unchanged.
TEST_P(EveryDriver, OnlyUtf8IsAcceptedAsClientEncoding) {
  EXPECT_NO_THROW(connection_->SetClientEncoding("UTF8"));
  EXPECT_NO_THROW(connection_->SetClientEncoding("utf-8"));
  try {
    connection_->SetClientEncoding("WIN1252");
    FAIL() << "WIN1252 accepted";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.SqlState(), "22023");
  }
  auto insert = connection_->PrepareStatement("INSERT INTO items (idx, title) VALUES (1, ?)");
  insert->SetString(1, "Ä€");
  insert->ExecutePrepared();
  ResultSet rs = connection_->CreateStatement()->ExecuteQuery("SELECT title FROM items");
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetString(1), "Ä€");
}

// The statement is prepared before Close, so it has to notice that its connection has gone.
// PingServer reports the closed state by its return value, while running or creating a statement
// throws.
TEST_P(EveryDriver, AClosedConnectionRefusesWorkAndPingsNonZero) {
  auto select = connection_->PrepareStatement("SELECT COUNT(*) FROM items");
  connection_->Close();
  EXPECT_TRUE(connection_->IsClosed());
  EXPECT_NE(connection_->PingServer(), 0);
  EXPECT_THROW(select->ExecuteQueryPrepared(), SqlError);
  EXPECT_THROW(connection_->CreateStatement(), SqlError);
}

}  // namespace
}  // namespace kes::sql
