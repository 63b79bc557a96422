// What only PostgreSQL does: untyped string parameters, the placeholder translation against a
// real parser, serialization failures, lost connections, logins and connect time-outs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/platform/sql/SqlTestEnv.h"
#include "tests/support/ServerSupport.h"

namespace kes::sql {
namespace {

using kes::test::FreeLoopbackPort;

// Used as the wrong password and as the text that no error may contain, so it has to differ from
// the real password of the server.
constexpr const char* kSecret = "pw-Secret-7x!";

using Postgres = test::ServerTest<kes::test::PostgresServer>;

// A string parameter is sent without a type and the server picks one from where it stands. Sent as
// text, "1" would be refused for an INTEGER column, and a TIMESTAMP column could not be compared
// with it.
TEST_F(Postgres, UntypedStringsTakeTheirTypeFromTheContext) {
  Exec(connection_, "CREATE TABLE playlist (station INTEGER, slot TIMESTAMP, item INTEGER)");
  Exec(connection_, "CREATE SEQUENCE gen_items");
  auto insert = connection_->PrepareStatement("INSERT INTO playlist VALUES (?, ?, ?)");
  insert->SetString(1, "1");
  insert->SetString(2, "2026-12-21 13:00:00");
  insert->SetString(3, "42");
  insert->ExecuteUpdatePrepared();

  auto bySlot = connection_->PrepareStatement("SELECT item FROM playlist WHERE station=? AND slot=?");
  bySlot->SetInt(1, 1);
  bySlot->SetString(2, "2026-12-21 13:00:00");
  ResultSet rs = bySlot->ExecuteQueryPrepared();
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetInt(1), 42);

  // A select list gives the server no column to take a type from; it falls back to text, and the
  // value must still come back as it was bound.
  auto selectList = connection_->PrepareStatement("SELECT DISTINCT item, ? FROM playlist");
  selectList->SetString(1, "constant");
  rs = selectList->ExecuteQueryPrepared();
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetString(2), "constant");

  // NEXTVAL takes a reference to a sequence, so the bound name has to be resolved to gen_items. A
  // new sequence starts at 1.
  auto nextVal = connection_->PrepareStatement("SELECT NEXTVAL(?)");
  nextVal->SetString(1, "gen_items");
  rs = nextVal->ExecuteQueryPrepared();
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetLong(1), 1);
}

// With the setting off, a backslash escapes the quote in 'it\'s ?', so the literal goes on to the
// next quote. A scanner that ignored the setting would end it early and misread the rest. The
// setting is changed before the statement is prepared for that reason.
TEST_F(Postgres, MarkersInLiteralsStayTextAlsoWithStandardConformingStringsOff) {
  Exec(connection_, "SET standard_conforming_strings TO off");
  // Seven question marks stand in literals, quoted names, a dollar-quoted string and comments; the
  // one after the block comment is the real parameter. The line break ends the `--` comment,
  // without which the FROM clause would be swallowed.
  auto select = connection_->PrepareStatement(
      "SELECT 'it\\'s ?' AS a, E'\\\\?' AS b, \"?\".x, $$?$$ /* ? */, ? -- ?\n FROM (SELECT 1 AS x) AS "
      "\"?\"");
  ASSERT_EQ(select->GetParameterCount(), 1);
  select->SetString(1, "value");
  ResultSet rs = select->ExecuteQueryPrepared();
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetString(1), "it's ?");
  EXPECT_EQ(rs.GetString(2), "\\?");
  EXPECT_EQ(rs.GetInt(3), 1);
  EXPECT_EQ(rs.GetString(4), "?");
  EXPECT_EQ(rs.GetString(5), "value");
}

// Forces a conflict at a fixed point, without threads: a listener on the first connection lets a
// second one change the same row just before the first one's update runs.
TEST_F(Postgres, ASerializationFailureIsReportedOnceAndTheConnectionRecovers) {
  Exec(connection_, "CREATE TABLE counters (id INTEGER PRIMARY KEY, v INTEGER)");
  Exec(connection_, "INSERT INTO counters VALUES (1, 0)");
  auto other = test::ConnectPostgres();
  auto otherUpdate = other->PrepareStatement("UPDATE counters SET v = ? WHERE id = 1");

  int updatesSent = 0;
  // The listener sits on `connection_` alone, so the update sent through `other` does not call it
  // again. `other` has no open transaction, which means that its change is committed at once.
  connection_->AddStatementListener([&](const StatementEvent& e) {
    if (e.sql.starts_with("UPDATE counters")) {
      ++updatesSent;
      // The other workstation commits its change between our snapshot and our write.
      otherUpdate->SetInt(1, 1);
      otherUpdate->ExecuteUpdatePrepared();
    }
  });
  Exec(connection_, "START TRANSACTION ISOLATION LEVEL SERIALIZABLE");
  // PostgreSQL takes the snapshot at the first query, not at START TRANSACTION. Without this
  // select the other change would already be visible and no conflict would arise.
  ResultSet snapshot = connection_->CreateStatement()->ExecuteQuery("SELECT v FROM counters WHERE id = 1");
  ASSERT_TRUE(snapshot.Next());
  EXPECT_EQ(snapshot.GetInt(1), 0);

  auto update = connection_->PrepareStatement("UPDATE counters SET v = ? WHERE id = 1");
  update->SetInt(1, 2);
  try {
    update->ExecuteUpdatePrepared();
    FAIL() << "no serialization failure";
  } catch (const SqlError& e) {
    EXPECT_TRUE(e.IsSerializationFailure()) << e.SqlState() << " " << e.what();
    EXPECT_FALSE(e.ConnectionLost());
  }
  // A count of 2 would mean that the driver had repeated the statement by itself. A retry has to
  // restart the whole transaction, as the old snapshot stays in force and the transaction is
  // already aborted.
  EXPECT_EQ(updatesSent, 1);
  EXPECT_TRUE(connection_->InTransaction());
  // Committing the aborted transaction must not look like success.
  try {
    // The server answers COMMIT in an aborted transaction with a rollback and no error. The driver
    // therefore has to raise 25P02 itself, or the caller would believe that the data was saved.
    connection_->Commit();
    FAIL() << "commit of an aborted transaction succeeded";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.SqlState(), "25P02");
  }
  // The failed commit has still ended the transaction, so the Rollback that follows finds nothing
  // to do and must not throw.
  EXPECT_FALSE(connection_->InTransaction());
  connection_->Rollback();

  ResultSet after = connection_->CreateStatement()->ExecuteQuery("SELECT v FROM counters WHERE id = 1");
  ASSERT_TRUE(after.Next());
  // The value is 1, from the other connection; the 2 of the failed update was not stored.
  EXPECT_EQ(after.GetInt(1), 1);
  EXPECT_EQ(connection_->PingServer(), 0);
}

// Each side first locks its own row and then asks for the other's, which makes a cycle. One side
// gets the deadlock error and the other's waiting update goes through.
TEST_F(Postgres, ADeadlockIsReportedToOneSideAndNotRetried) {
  Exec(connection_, "CREATE TABLE rows2 (id INTEGER PRIMARY KEY, v INTEGER)");
  Exec(connection_, "INSERT INTO rows2 VALUES (1, 0), (2, 0)");
  auto other = test::ConnectPostgres();
  for (const auto& c : {connection_, other}) {
    // The server looks for a deadlock only after a lock wait has lasted this long. The default is
    // one second, so the shorter time speeds up the test.
    Exec(c, "SET deadlock_timeout = '100ms'");
    Exec(c, "BEGIN");
  }
  Exec(connection_, "UPDATE rows2 SET v = 1 WHERE id = 1");
  Exec(other, "UPDATE rows2 SET v = 2 WHERE id = 2");
  // Each now writes the other's row; whichever order the two waits take, the server finds the
  // cycle and fails exactly one of them.
  std::vector<std::string> states(2);
  // Runs on two threads at once, each with its own connection and its own element of `states`, so
  // no lock is needed. The rollback ends the loser's aborted transaction; otherwise its Commit
  // below would fail with 25P02.
  auto cross = [&](const std::shared_ptr<Connection>& c, int row, std::string& state) {
    try {
      Exec(c, "UPDATE rows2 SET v = 3 WHERE id = " + std::to_string(row));
      state = "ok";
    } catch (const SqlError& e) {
      state = e.IsDeadlock() ? "deadlock" : e.SqlState();
      c->Rollback();
    }
  };
  // One of the two updates needs a thread of its own because both block: run one after the other,
  // the first would wait for a lock that the second side never gets to release.
  std::thread first([&] { cross(connection_, 2, states[0]); });
  cross(other, 1, states[1]);
  first.join();
  // Which side loses is up to the server, so the outcomes are sorted before they are compared.
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states, (std::vector<std::string>{"deadlock", "ok"}));
  // For the winner this stores its changes; for the loser, already rolled back, it does nothing.
  // The test needs no knowledge of which is which.
  connection_->Commit();
  other->Commit();
  EXPECT_FALSE(connection_->InTransaction());
  EXPECT_FALSE(other->InTransaction());
}

TEST_F(Postgres, PingNoticesATerminatedBackendAtOnce) {
  ResultSet pid = connection_->CreateStatement()->ExecuteQuery("SELECT pg_backend_pid()");
  ASSERT_TRUE(pid.Next());
  auto admin = test::ConnectPostgres();
  // The time-out makes the call wait until the backend has really gone.
  auto terminate = admin->PrepareStatement("SELECT pg_terminate_backend(?, 10000)");
  terminate->SetInt(1, pid.GetInt(1));
  ResultSet done = terminate->ExecuteQueryPrepared();
  ASSERT_TRUE(done.Next());
  // True means that the backend ended within the 10000 milliseconds. On false the ping that
  // follows could still reach a living session and prove nothing.
  ASSERT_TRUE(done.GetBoolean(1));
  test::ExpectSessionLost(*connection_, *admin);
}

// Stops the shared server, so both the old connection and a new login must fail while it is down.
// It has to be started again before the test ends, since other tests use the same server.
TEST_F(Postgres, AServerOutageLeavesTheConnectionLostUntilANewOneIsMade) {
  auto& server = test::SharedPostgres();
  server.Stop();
  EXPECT_NE(connection_->PingServer(), 0);
  EXPECT_TRUE(connection_->IsConnectionLost());
  EXPECT_THROW(
      DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), server.Password()),
      SqlError);
  server.Start();
  // The layer never reconnects by itself: the database above decides when to connect again.
  EXPECT_NE(connection_->PingServer(), 0);
  auto fresh = test::ConnectPostgres();
  EXPECT_EQ(fresh->PingServer(), 0);
}

// 28P01 is PostgreSQL's code for an invalid password. The server's own message must stay readable
// in the text, but without the LOCATION field, which names a place in the server's source.
TEST_F(Postgres, AWrongPasswordGivesSqlState28P01) {
  auto& server = test::SharedPostgres();
  try {
    DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), kSecret);
    FAIL() << "logged in with a wrong password";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.SqlState(), "28P01") << e.what();
    EXPECT_NE(std::string(e.what()).find("password authentication failed"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("LOCATION"), std::string::npos) << e.what();
  }
  // The login is checked: no password at all is refused as well.
  EXPECT_THROW(DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), ""), SqlError);
  // The URL's own parameters log in when no login is given.
  auto viaUrl = DriverManager::Default().GetConnection(server.Url() + "?user=" + server.User() +
                                                       ";password=" + server.Password());
  EXPECT_EQ(viaUrl->PingServer(), 0);
  EXPECT_EQ(viaUrl->GetUrl().find(server.Password()), std::string::npos) << viaUrl->GetUrl();
}

TEST(PostgresConnect, FailsWithinTheConnectTimeOut) {
  test::ExpectConnectFailsWithinTheTimeOut("postgresql", kSecret,
                                           [](const SqlError& e) { EXPECT_FALSE(e.SqlState().empty()); });
}

// Five of the failing paths go through a server address or a statement; the one with an unknown
// protocol fails in the DriverManager before any driver is chosen, so its error has to keep the
// URL's password out as well. The ALTER ROLE parses and fails on the missing role, the CREATE ROLE
// already fails in the parser.
TEST_F(Postgres, APasswordNeverAppearsInAnErrorText) {
  auto& server = test::SharedPostgres();
  const std::string wrongPort =
      "zdbc:postgresql://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/postgres";
  test::ExpectSecretNeverInErrors(
      kSecret,
      {
          [&] { DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), kSecret); },
          [&] { DriverManager::Default().GetConnection(wrongPort + "?user=u;password=" + kSecret); },
          [&] {
            DriverManager::Default().GetConnection(server.Url() + "?user=nobody;password='" + kSecret + "'");
          },
          [&] {
            DriverManager::Default().GetConnection("zdbc:nodriver://h/db?password=" + std::string(kSecret));
          },
          [&] { Exec(connection_, std::string("ALTER ROLE no_such_role PASSWORD '") + kSecret + "'"); },
          [&] { Exec(connection_, std::string("CREATE ROLE x PASSWORD '") + kSecret + "' SYNTAX ERROR"); },
      });
}

// The counts build on each other: five rows go in, 4 and 5 are deleted, and adding 10 leaves 11,
// 12 and 13. Execute returns false for a command without rows and true when the last statement
// gives a result set.
TEST_F(Postgres, AffectedRowsAndCommandsWithoutRows) {
  Exec(connection_, "CREATE TABLE t (a INTEGER)");
  auto statement = connection_->CreateStatement();
  EXPECT_EQ(statement->ExecuteUpdate("INSERT INTO t SELECT generate_series(1, 5)"), 5);
  EXPECT_FALSE(statement->Execute("DELETE FROM t WHERE a > 3"));
  EXPECT_EQ(statement->GetUpdateCount(), 2);
  // Several statements in one text: the result is the last one's.
  EXPECT_TRUE(statement->Execute("UPDATE t SET a = a + 10; SELECT a FROM t ORDER BY a"));
  ResultSet rs = statement->GetResultSet();
  ASSERT_EQ(rs.GetRowCount(), 3u);
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetInt(1), 11);
  // A prepared statement holds exactly one statement: nothing is smuggled in after a semicolon.
  auto twoInOne = connection_->PrepareStatement("DELETE FROM t WHERE a = ?; DELETE FROM t");
  twoInOne->SetInt(1, 11);
  EXPECT_THROW(twoInOne->ExecutePrepared(), SqlError);
  EXPECT_EQ(statement->ExecuteQuery("SELECT COUNT(*) FROM t").GetRowCount(), 1u);
  ResultSet count = statement->ExecuteQuery("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count.Next());
  // All three rows are still there: the refused text ran neither of its two deletes, not even the
  // valid first one for a = 11.
  EXPECT_EQ(count.GetInt(1), 3);
}

}  // namespace
}  // namespace kes::sql
