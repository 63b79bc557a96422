// What only the MariaDB driver does: a session killed from another connection, logins and
// connect time-outs, MySQL-family quoting, and the protocols it answers to.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tests/platform/sql/SqlTestEnv.h"
#include "tests/support/ServerSupport.h"

namespace kes::sql {
namespace {

using kes::test::FreeLoopbackPort;

// Used both as a wrong password and as the text searched for in errors, so it must differ from the
// server's real password and from words a message could contain.
constexpr const char* kSecret = "pw-Secret-7x!";

using MariaDb = test::ServerTest<kes::test::MariaDbServer>;

// The session is killed while a transaction is open, so the loss is noticed with InTransaction
// still true on the client. The server's id for the session has to be read before the kill, on the
// connection that will be killed.
TEST_F(MariaDb, PingNoticesASessionKilledFromAnotherConnection) {
  Exec(connection_, "START TRANSACTION");
  ASSERT_TRUE(connection_->InTransaction());
  ResultSet id = connection_->CreateStatement()->ExecuteQuery("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id.Next());
  auto admin = test::ConnectMariaDb();
  Exec(admin, "KILL CONNECTION " + std::to_string(id.GetLong(1)));
  test::ExpectSessionLost(*connection_, *admin);
}

TEST_F(MariaDb, AStatementOnAKilledSessionReportsTheLostConnection) {
  ResultSet id = connection_->CreateStatement()->ExecuteQuery("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id.Next());
  // Prepared before the kill, so that running it is what meets the dead session. The error must be
  // marked as a lost connection, and the connection itself must remember the loss afterwards.
  auto select = connection_->PrepareStatement("SELECT ?");
  auto admin = test::ConnectMariaDb();
  Exec(admin, "KILL CONNECTION " + std::to_string(id.GetLong(1)));
  select->SetInt(1, 1);
  try {
    select->ExecutePrepared();
    FAIL() << "a killed session ran a statement";
  } catch (const SqlError& e) {
    EXPECT_TRUE(e.ConnectionLost()) << e.what() << " " << e.NativeCode();
    EXPECT_FALSE(e.SqlState().empty());
  }
  EXPECT_TRUE(connection_->IsConnectionLost());
}

// 1045 is the server's own "access denied" number and 28000 the matching SQLSTATE. The message is
// also searched for the password that was tried.
TEST_F(MariaDb, AWrongPasswordGivesSqlState28000) {
  auto& server = test::SharedMariaDb();
  try {
    DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), kSecret);
    FAIL() << "logged in with a wrong password";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.SqlState(), "28000") << e.what();
    EXPECT_EQ(e.NativeCode(), 1045) << e.what();
    EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos) << e.what();
  }
  EXPECT_THROW(DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), ""), SqlError);
  // The URL's own parameters log in when no login is given, under every protocol name.
  for (const char* protocol : {"mysql", "mysql-5", "mariadb"}) {
    SCOPED_TRACE(protocol);
    auto viaUrl = DriverManager::Default().GetConnection(
        server.Url("kestrova", protocol) + "?user=" + server.User() + ";password=" + server.Password());
    EXPECT_EQ(viaUrl->PingServer(), 0);
    // The password was part of the URL passed in, so GetUrl must hand the URL back without it.
    EXPECT_EQ(viaUrl->GetUrl().find(server.Password()), std::string::npos) << viaUrl->GetUrl();
  }
}

TEST(MariaDbConnect, FailsWithinTheConnectTimeOut) {
  // 08001 is the SQLSTATE for a client that could not establish a connection, so a time-out is
  // told apart from a refused login with its 28000.
  test::ExpectConnectFailsWithinTheTimeOut(
      "mariadb", kSecret, [](const SqlError& e) { EXPECT_EQ(e.SqlState(), "08001") << e.what(); });
  EXPECT_THROW(DriverManager().GetConnection("zdbc:mariadb://127.0.0.1:1/k?connect_timeout=0"), SqlError);
}

// Takes the secret through four failing paths: a refused login, a port with no server, a quoted
// password inside the URL, and a statement that contains it. In the last one the secret is part of
// the SQL, which a server may quote in a syntax error.
TEST_F(MariaDb, APasswordNeverAppearsInAnErrorText) {
  auto& server = test::SharedMariaDb();
  const std::string wrongPort = "zdbc:mysql://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/kestrova";
  test::ExpectSecretNeverInErrors(
      kSecret,
      {
          [&] { DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), kSecret); },
          [&] { DriverManager::Default().GetConnection(wrongPort + "?user=u;password=" + kSecret); },
          [&] {
            DriverManager::Default().GetConnection(server.Url() + "?user=nobody;password='" + kSecret + "'");
          },
          [&] {
            Exec(connection_, std::string("CREATE USER x IDENTIFIED BY '") + kSecret + "' SYNTAX ERROR");
          },
      });
}

// MariaDB reads "CUE" as a string unless the ANSI_QUOTES mode is set; standard SQL would take it
// for a column name and the query would fail. So the driver must leave that mode off for its
// sessions.
TEST_F(MariaDb, DoubleQuotedTextComparesAsAStringAndZeroBytesSurvive) {
  Exec(connection_, "DROP TABLE IF EXISTS songData");
  Exec(connection_, "CREATE TABLE songData (songID INTEGER, attribute VARCHAR(20), value VARBINARY(40))");
  Exec(connection_, "INSERT INTO songData VALUES (1, 'CUE', '0'), (1, 'OUTRO', '5000')");
  ResultSet rs =
      connection_->CreateStatement()->ExecuteQuery("SELECT value FROM songData WHERE attribute=\"CUE\"");
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetString(1), "0");
  EXPECT_FALSE(rs.Next());

  // The length 3 is needed: built from the pointer alone, the string would stop at the zero byte
  // and hold just "a". The column is VARBINARY, so the bytes are stored without any character set
  // conversion.
  const std::string withZero("a\0b", 3);
  auto insert = connection_->PrepareStatement("INSERT INTO songData VALUES (2, 'X', ?)");
  insert->SetString(1, withZero);
  insert->ExecutePrepared();
  auto select = connection_->PrepareStatement("SELECT value, songID FROM songData WHERE songID=?");
  select->SetLong(1, 2);
  rs = select->ExecuteQueryPrepared();
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.GetString(1), withZero);
  EXPECT_EQ(rs.GetInt(2), 2);
}

// Rows 1 and 2 already hold b = 0 and only row 3 changes. MariaDB by default would report 1
// changed row; the test asks for the 3 rows that matched.
TEST_F(MariaDb, AffectedRowsCountMatchedRowsLikeTheOtherDrivers) {
  Exec(connection_, "DROP TABLE IF EXISTS t");
  Exec(connection_, "CREATE TABLE t (a INTEGER, b INTEGER)");
  auto statement = connection_->CreateStatement();
  EXPECT_EQ(statement->ExecuteUpdate("INSERT INTO t VALUES (1, 0), (2, 0), (3, 5)"), 3);
  // Rows that already hold the value count as well, as on SQLite and PostgreSQL.
  EXPECT_EQ(statement->ExecuteUpdate("UPDATE t SET b = 0 WHERE a <= 3"), 3);
  // Execute returns false when the statement gave no result set, and the count is then fetched
  // with GetUpdateCount. Row 3 goes here, which leaves the two rows counted at the end.
  EXPECT_FALSE(statement->Execute("DELETE FROM t WHERE a > 2"));
  EXPECT_EQ(statement->GetUpdateCount(), 1);
  // Several statements: the last one's result.
  EXPECT_TRUE(statement->Execute("UPDATE t SET b = 1; SELECT a FROM t ORDER BY a"));
  EXPECT_EQ(statement->GetResultSet().GetRowCount(), 2u);
}

}  // namespace
}  // namespace kes::sql
