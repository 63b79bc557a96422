// What only SQLite does: busy time-outs between connections to one file, the synchronous
// pragma, foreign keys left off, and files that cannot be opened.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include "tests/platform/sql/SqlTestEnv.h"

namespace kes::sql {
namespace {

using test::TempFolder;

std::int64_t QueryLong(const std::shared_ptr<Connection>& c, const std::string& sql) {
  ResultSet rs = c->CreateStatement()->ExecuteQuery(sql);
  EXPECT_TRUE(rs.Next());
  return rs.GetLong(1);
}

TEST(Sqlite, EveryConnectionWaitsForTheLockBeforeFailing) {
  TempFolder folder;
  const std::string url = "zdbc:sqlite-3:" + folder.File("k.db");
  auto first = DriverManager::Default().GetConnection(url);
  EXPECT_EQ(QueryLong(first, "PRAGMA busy_timeout"), 5000);
  auto second = DriverManager::Default().GetConnection(url + "?busy_timeout=200");
  EXPECT_EQ(QueryLong(second, "PRAGMA busy_timeout"), 200);

  first->CreateStatement()->Execute("CREATE TABLE items (idx INTEGER PRIMARY KEY)");
  first->CreateStatement()->Execute("BEGIN IMMEDIATE");
  first->CreateStatement()->Execute("INSERT INTO items VALUES (1)");

  auto insert = second->PrepareStatement("INSERT INTO items VALUES (?)");
  insert->SetInt(1, 2);
  const auto start = std::chrono::steady_clock::now();
  try {
    insert->ExecuteUpdatePrepared();
    FAIL() << "wrote while the other connection held the lock";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.NativeCode() & 0xff, SQLITE_BUSY) << e.what();
  }
  // It waited for the busy time-out instead of failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  first->Commit();
  EXPECT_EQ(insert->ExecuteUpdatePrepared(), 1);
  EXPECT_EQ(QueryLong(first, "SELECT COUNT(*) FROM items"), 2);
}

TEST(Sqlite, APingAnswersNonZeroOnceTheFileIsDeletedRenamedOrReplaced) {
  TempFolder folder;
  const std::string file = folder.File("k.db");
  struct Case {
    const char* name;
    void (*change)(const std::string& file);
  };
  const Case cases[] = {
      {"deleted", [](const std::string& f) { std::filesystem::remove(f); }},
      {"renamed", [](const std::string& f) { std::filesystem::rename(f, f + ".old"); }},
      {"replaced",
       [](const std::string& f) {
         std::filesystem::remove(f);
         DriverManager::Default()
             .GetConnection("zdbc:sqlite-3:" + f)
             ->CreateStatement()
             ->Execute("CREATE TABLE t (x INTEGER)");
       }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    auto connection = DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file);
    connection->CreateStatement()->Execute("CREATE TABLE IF NOT EXISTS t (x INTEGER)");
    EXPECT_EQ(connection->PingServer(), 0) << c.name;
    c.change(file);
    EXPECT_NE(connection->PingServer(), 0) << c.name;
  }
  // A database in memory has no file to lose.
  EXPECT_EQ(DriverManager::Default().GetConnection("zdbc:sqlite-3::memory:")->PingServer(), 0);
}

TEST(Sqlite, TheSynchronousModeIsCheckedBeforeItReachesThePragma) {
  TempFolder folder;
  auto c = DriverManager::Default().GetConnection("zdbc:sqlite-3:" + folder.File("k.db"));
  c->CreateStatement()->Execute(SynchronousPragma("off"));
  EXPECT_EQ(QueryLong(c, "PRAGMA synchronous"), 0);
  c->CreateStatement()->Execute(SynchronousPragma("FULL"));
  EXPECT_EQ(QueryLong(c, "PRAGMA synchronous"), 2);
  EXPECT_THROW(SynchronousPragma("OFF; DROP TABLE x"), SqlError);
  // Foreign keys stay off: the local schema's keys document intent only.
  EXPECT_EQ(QueryLong(c, "PRAGMA foreign_keys"), 0);
}

TEST(Sqlite, PlainTextRunsEveryStatementAndPreparedTextOnlyOne) {
  TempFolder folder;
  auto c = DriverManager::Default().GetConnection("zdbc:sqlite:" + folder.File("k.db"));
  auto statement = c->CreateStatement();
  EXPECT_TRUE(
      statement->Execute("CREATE TABLE t (a); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); "
                         "SELECT a FROM t ORDER BY a; -- done"));
  EXPECT_EQ(statement->GetResultSet().GetRowCount(), 2u);
  EXPECT_EQ(statement->ExecuteUpdate("UPDATE t SET a = a + 1"), 2);
  EXPECT_EQ(statement->ExecuteUpdate("CREATE TABLE u (b)"), 0);
  EXPECT_THROW(c->PrepareStatement("DELETE FROM t WHERE a = ?; DELETE FROM t"), SqlError);
  EXPECT_NO_THROW(c->PrepareStatement("DELETE FROM t WHERE a = ?; -- trailing comment"));
  EXPECT_EQ(QueryLong(c, "SELECT COUNT(*) FROM t"), 2);
}

TEST(Sqlite, AFileThatCannotBeOpenedRaisesWithoutThePassword) {
  TempFolder folder;
  try {
    DriverManager::Default().GetConnection("zdbc:sqlite-3:" + folder.File("missing/dir/k.db") +
                                           "?password=pw-Secret-7x");
    FAIL() << "opened";
  } catch (const SqlError& e) {
    EXPECT_NE(e.NativeCode(), 0);
    EXPECT_NE(std::string(e.what()).find("k.db"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("pw-Secret-7x"), std::string::npos) << e.what();
  }
  EXPECT_THROW(
      DriverManager::Default().GetConnection("zdbc:sqlite-3:" + folder.File("k.db") + "?busy_timeout=x"),
      SqlError);
}

TEST(Sqlite, StatementsKeepTheirConnectionAlive) {
  TempFolder folder;
  std::unique_ptr<PreparedStatement> select;
  {
    auto c = DriverManager::Default().GetConnection("zdbc:sqlite-3:" + folder.File("k.db"));
    c->CreateStatement()->Execute("CREATE TABLE t (a); INSERT INTO t VALUES (5)");
    select = c->PrepareStatement("SELECT a FROM t WHERE a = ?");
  }
  select->SetLong(1, 5);
  ResultSet rs = select->ExecuteQueryPrepared();
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetInt(1), 5);
}

}  // namespace
}  // namespace kes::sql
