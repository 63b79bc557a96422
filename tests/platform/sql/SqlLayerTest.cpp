// Connection URLs, placeholder translation, password masking, value texts and result-set
// reading: the parts of the layer that need no database.

#include <gtest/gtest.h>

#include <charconv>
#include <limits>

#include "platform/sql/Sql.h"

namespace kes::sql {
namespace {

struct UrlCase {
  const char* url;
  const char* protocol;
  bool serverForm;
  const char* host;
  std::optional<int> port;
  const char* database;
};

class UrlTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTable, ParsesIntoItsParts) {
  const UrlCase& c = GetParam();
  const ConnectionUrl url = ConnectionUrl::Parse(c.url);
  EXPECT_EQ(url.protocol, c.protocol);
  EXPECT_EQ(url.serverForm, c.serverForm);
  EXPECT_EQ(url.host, c.host);
  EXPECT_EQ(url.port, c.port);
  EXPECT_EQ(url.database, c.database);
}

INSTANTIATE_TEST_SUITE_P(
    Sql, UrlTable,
    ::testing::Values(
        UrlCase{"zdbc:sqlite-3:/srv/db/kestrova.db", "sqlite-3", false, "", {}, "/srv/db/kestrova.db"},
        UrlCase{"zdbc:sqlite-3:C:\\Data\\k.db", "sqlite-3", false, "", {}, "C:\\Data\\k.db"},
        UrlCase{"zdbc:postgresql-7://db1:5433/kestrova", "postgresql-7", true, "db1", 5433, "kestrova"},
        UrlCase{"zdbc:postgresql-7://db1/kestrova", "postgresql-7", true, "db1", {}, "kestrova"},
        UrlCase{"zdbc:sqlite-3:////srv/x/eldo.db", "sqlite-3", true, "", {}, "/srv/x/eldo.db"},
        UrlCase{"zdbc:postgresql://[::1]:5432/k", "postgresql", true, "::1", 5432, "k"},
        UrlCase{"ZDBC:PostgreSQL-8://h/db?user=u;password=p", "postgresql-8", true, "h", {}, "db"},
        UrlCase{"zdbc:sqlite:relative/file.db", "sqlite", false, "", {}, "relative/file.db"}));

TEST(SqlUrl, ParametersAfterTheQuestionMarkAreKeptByLowerCaseKey) {
  const ConnectionUrl url = ConnectionUrl::Parse("zdbc:postgresql://h:1/db?Connect_Timeout=3;user=me&x");
  EXPECT_EQ(url.Parameter("connect_timeout"), "3");
  EXPECT_EQ(url.Parameter("USER"), "me");
  EXPECT_EQ(url.Parameter("x"), "");
  EXPECT_EQ(url.Parameter("password"), std::nullopt);
}

TEST(SqlUrl, MalformedUrlsRaiseWithoutTheirPassword) {
  for (const char* bad :
       {"jdbc:postgresql://h/db", "zdbc:", "zdbc:postgresql://h:0/db", "zdbc:postgresql://h:x/db",
        "zdbc:postgresql://h:70000/db", "zdbc:postgresql://h", "zdbc:postgresql://[::1/db",
        "zdbc:postgresql://me:pw-Secret-7x@h/db?password=pw-Secret-7x"}) {
    SCOPED_TRACE(bad);
    try {
      ConnectionUrl::Parse(bad);
      ADD_FAILURE() << "parsed";
    } catch (const SqlError& e) {
      EXPECT_EQ(std::string(e.what()).find("pw-Secret-7x"), std::string::npos) << e.what();
    }
  }
}

TEST(SqlUrl, AnUnknownProtocolHasNoDriver) {
  DriverManager manager;
  EXPECT_EQ(manager.GetDriver("zdbc:firebird://h/x"), nullptr);
  try {
    manager.GetConnection("zdbc:firebird://h/x?password=pw-Secret-7x");
    FAIL() << "connected";
  } catch (const SqlError& e) {
    EXPECT_NE(std::string(e.what()).find("No suitable driver"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("pw-Secret-7x"), std::string::npos) << e.what();
  }
}

TEST(SqlUrl, EveryProtocolOfTheBuiltInDriversFindsItsDriver) {
  DriverManager manager;
  std::vector<std::string> protocols;
  for (const auto& driver : manager.GetDrivers())
    for (const auto& protocol : driver->GetSupportedProtocols())
      protocols.push_back(protocol);
  EXPECT_EQ(protocols,
            (std::vector<std::string>{"sqlite", "sqlite-3", "postgresql", "postgresql-7", "postgresql-8",
                                      "postgresql-9", "mysql", "mysql-5", "mariadb"}));
  EXPECT_EQ(manager.GetDriver("zdbc:sqlite-3:/x.db")->GetName(), "sqlite");
  EXPECT_EQ(manager.GetDriver("zdbc:mysql-5://h:3306/x")->GetName(), "mariadb");
  EXPECT_EQ(manager.GetDriver("zdbc:postgresql-9://h/x")->GetName(), "postgresql");
}

struct PlaceholderCase {
  const char* sql;
  bool standardConformingStrings;
  const char* expected;
  int count;
};

class PlaceholderTable : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(PlaceholderTable, NumbersMarkersOutsideLiteralsAndComments) {
  const PlaceholderCase& c = GetParam();
  const PlaceholderTranslation t = TranslatePlaceholders(c.sql, c.standardConformingStrings);
  EXPECT_EQ(t.sql, c.expected);
  EXPECT_EQ(t.parameterCount, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Sql, PlaceholderTable,
    ::testing::Values(
        PlaceholderCase{"SELECT i.idx FROM items i WHERE i.type=?ORDER BY i.title", true,
                        "SELECT i.idx FROM items i WHERE i.type=$1 ORDER BY i.title", 1},
        PlaceholderCase{"INSERT INTO t VALUES (?,?)", true, "INSERT INTO t VALUES ($1 ,$2 )", 2},
        PlaceholderCase{"SELECT '?', ? FROM t", true, "SELECT '?', $1  FROM t", 1},
        PlaceholderCase{"SELECT 'it''s ?', ?", true, "SELECT 'it''s ?', $1 ", 1},
        PlaceholderCase{"SELECT E'a\\'?', ?", true, "SELECT E'a\\'?', $1 ", 1},
        PlaceholderCase{"SELECT e'\\\\', ?", true, "SELECT e'\\\\', $1 ", 1},
        // With standard_conforming_strings on, a backslash is an ordinary character.
        PlaceholderCase{"SELECT 'a\\', ?", true, "SELECT 'a\\', $1 ", 1},
        // With it off, the backslash escapes the quote and the literal goes on.
        PlaceholderCase{"SELECT 'a\\'?', ?", false, "SELECT 'a\\'?', $1 ", 1},
        PlaceholderCase{"SELECT \"?\" FROM \"a\"\"?\" WHERE x=?", true,
                        "SELECT \"?\" FROM \"a\"\"?\" WHERE x=$1 ", 1},
        PlaceholderCase{"SELECT 1 -- why?\nWHERE x=?", true, "SELECT 1 -- why?\nWHERE x=$1 ", 1},
        PlaceholderCase{"SELECT /* ? /* nested ? */ ? */ ?", true, "SELECT /* ? /* nested ? */ ? */ $1 ", 1},
        PlaceholderCase{"SELECT $$?$$, $tag$ ? $$ ? $tag$, ?", true, "SELECT $$?$$, $tag$ ? $$ ? $tag$, $1 ",
                        1},
        PlaceholderCase{"SELECT a$b, ?", true, "SELECT a$b, $1 ", 1},
        PlaceholderCase{"SELECT NEXTVAL(?)", true, "SELECT NEXTVAL($1 )", 1},
        PlaceholderCase{"SELECT 'unterminated ?", true, "SELECT 'unterminated ?", 0}));

TEST(SqlPlaceholders, MySqlMarkersGetABlankBeforeAWordOutsideLiteralsAndComments) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT idx FROM t WHERE type=?ORDER BY title", "SELECT idx FROM t WHERE type=? ORDER BY title"},
      {"INSERT INTO t VALUES (?,?)", "INSERT INTO t VALUES (?,?)"},
      {"SELECT '?x', \"?y\", `?z` FROM t WHERE a=?b", "SELECT '?x', \"?y\", `?z` FROM t WHERE a=? b"},
      // Backslash escapes and doubled quotes keep the literal going.
      {"SELECT 'a\\'?x', 'b''?y', ?c", "SELECT 'a\\'?x', 'b''?y', ? c"},
      {"SELECT 1 # ?x\nWHERE a=?AND b=?", "SELECT 1 # ?x\nWHERE a=? AND b=?"},
      {"SELECT 1 -- ?x\nWHERE a=?", "SELECT 1 -- ?x\nWHERE a=?"},
      {"SELECT /* ?x */ ?y", "SELECT /* ?x */ ? y"},
      {"SELECT 'unterminated ?x", "SELECT 'unterminated ?x"},
  };
  for (const auto& [sql, expected] : cases)
    EXPECT_EQ(SpaceAfterMySqlMarkers(sql), expected) << sql;
}

struct RedactCase {
  const char* text;
  const char* expected;
};

class RedactTable : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTable, MasksPasswordsOnly) {
  EXPECT_EQ(RedactSecrets(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sql, RedactTable,
    ::testing::Values(RedactCase{"zdbc:postgresql://h/db?user=u;password=s3cret;x=1",
                                 "zdbc:postgresql://h/db?user=u;password=***;x=1"},
                      RedactCase{"host=h PASSWORD = 's3 cret' dbname=d", "host=h PASSWORD = '***' dbname=d"},
                      RedactCase{"a?pwd=x&passwd=y", "a?pwd=***&passwd=***"},
                      RedactCase{"postgresql://me:s3cret@db1:5432/k", "postgresql://me:***@db1:5432/k"},
                      RedactCase{"ALTER ROLE r PASSWORD 'it''s'", "ALTER ROLE r PASSWORD '***'"},
                      RedactCase{"password authentication failed for user \"u\"",
                                 "password authentication failed for user \"u\""},
                      RedactCase{"column \"password\" does not exist", "column \"password\" does not exist"},
                      RedactCase{"mypassword=x", "mypassword=x"},
                      RedactCase{"CREATE USER 'u'@'%' IDENTIFIED BY 's3cr''et' x",
                                 "CREATE USER 'u'@'%' IDENTIFIED BY '***' x"},
                      RedactCase{"SET PASSWORD = PASSWORD( 's3cret')", "SET PASSWORD = PASSWORD( '***')"},
                      RedactCase{"unidentified by 'x'", "unidentified by 'x'"}));

TEST(SqlRedact, AKnownSecretIsMaskedWhereverItStands) {
  EXPECT_EQ(RedactSecrets("server said: Tr0ub4dor was wrong", "Tr0ub4dor"), "server said: *** was wrong");
  EXPECT_EQ(RedactSecrets("an ordinary text", "a"), "an ordinary text");
}

TEST(SqlRedact, SqlErrorMasksMessageAndStatement) {
  const SqlError e("bad password='abc123'", 7, "42601", "CREATE ROLE x PASSWORD 'abc123'");
  EXPECT_EQ(std::string(e.what()).find("abc123"), std::string::npos);
  EXPECT_EQ(e.Statement().find("abc123"), std::string::npos);
  EXPECT_EQ(e.NativeCode(), 7);
  EXPECT_EQ(e.SqlState(), "42601");
  EXPECT_EQ(e.ClassName(), "SqlError");
  const std::exception& root = e;
  EXPECT_STREQ(root.what(), "bad password='***'");
}

TEST(SqlValue, TimestampTextsRoundTrip) {
  struct Case {
    const char* text;
    std::optional<Timestamp> value;
    const char* formatted;
  };
  const Case cases[] = {
      {"2026-12-21 13:05:09", Timestamp{2026, 12, 21, 13, 5, 9, 0}, "2026-12-21 13:05:09"},
      {"2026-12-21T13:05:09.5", Timestamp{2026, 12, 21, 13, 5, 9, 500000}, "2026-12-21 13:05:09.500000"},
      {"2024-02-29", Timestamp{2024, 2, 29, 0, 0, 0, 0}, "2024-02-29 00:00:00"},
      {"2026-12-21 13:05:09.123456+01", Timestamp{2026, 12, 21, 13, 5, 9, 123456},
       "2026-12-21 13:05:09.123456"},
      {"2026-12-21 13:05", Timestamp{2026, 12, 21, 13, 5, 0, 0}, "2026-12-21 13:05:00"},
      {"2023-02-29", std::nullopt, ""},
      {"2026-12-21 24:00:00", std::nullopt, ""},
      {"21.12.2026", std::nullopt, ""},
      {"2026-12-21 13:05:09 junk", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseTimestamp(c.text), c.value);
    if (c.value) {
      EXPECT_EQ(FormatTimestamp(*c.value), c.formatted);
    }
  }
}

TEST(SqlValue, DoublesPrintAsTheirShortestRoundTripText) {
  for (const double v : {0.1, 1e300, -2.5, 1.0 / 3.0, 5e-324}) {
    const std::string text = FormatDouble(v);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, v) << text;
  }
  EXPECT_EQ(FormatDouble(0.1), "0.1");
  EXPECT_EQ(FormatDouble(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(FormatDouble(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(SqlSynchronousMode, OnlyTheKnownModesReachTheSqlText) {
  EXPECT_EQ(SynchronousPragma(" normal "), "PRAGMA synchronous=NORMAL");
  EXPECT_EQ(SynchronousPragma("2"), "PRAGMA synchronous=2");
  EXPECT_EQ(CheckedSynchronousMode("Extra"), "EXTRA");
  for (const char* bad : {"", "FULL; DROP TABLE items", "4", "normal--", "ON"})
    EXPECT_THROW(SynchronousPragma(bad), SqlError) << bad;
}

ResultSet SampleRows() {
  return ResultSet({"idx", "Title", "big", "real", "flag", "slot"},
                   {{std::int64_t{1}, std::string("A"), std::int64_t{3000000000}, 2.75, std::string("t"),
                     std::string("2026-12-21 13:00:00")},
                    {std::monostate{}, std::monostate{}, std::string("-12"), std::string("1e3"),
                     std::int64_t{0}, std::monostate{}}});
}

TEST(SqlResultSet, ReadingNeedsACurrentRow) {
  ResultSet rs = SampleRows();
  try {
    rs.GetString(1);
    FAIL() << "read before Next";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.SqlState(), "24000");
  }
  ASSERT_TRUE(rs.Next());
  ASSERT_TRUE(rs.Next());
  EXPECT_FALSE(rs.Next());
  EXPECT_FALSE(rs.Next());
  EXPECT_THROW(rs.GetInt(1), SqlError);
  rs.BeforeFirst();
  ASSERT_TRUE(rs.Next());
  EXPECT_THROW(rs.GetString(0), SqlError);
  EXPECT_THROW(rs.GetString(7), SqlError);
}

TEST(SqlResultSet, ConvertsOnReadingAndChecksRanges) {
  ResultSet rs = SampleRows();
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.FindColumn("title"), 2);
  EXPECT_EQ(rs.FindColumn("nothing"), 0);
  EXPECT_EQ(rs.GetString(1), "1");
  EXPECT_EQ(rs.GetInt(1), 1);
  EXPECT_EQ(rs.GetLong(3), 3000000000);
  try {
    rs.GetInt(3);
    FAIL() << "3000000000 read as a 32-bit integer";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.SqlState(), "22003");
  }
  EXPECT_EQ(rs.GetInt(4), 2);  // reals truncate
  EXPECT_EQ(rs.GetString(4), "2.75");
  EXPECT_TRUE(rs.GetBoolean(5));
  EXPECT_EQ(rs.GetTimestamp(6), (Timestamp{2026, 12, 21, 13, 0, 0, 0}));
  EXPECT_THROW(rs.GetTimestamp(4), SqlError);
  EXPECT_THROW(rs.GetInt(2), SqlError);  // "A" is no number

  ASSERT_TRUE(rs.Next());
  EXPECT_TRUE(rs.IsNull(1));
  EXPECT_EQ(rs.GetString(1), "");
  EXPECT_EQ(rs.GetInt(1), 0);
  EXPECT_EQ(rs.GetInt(3), -12);
  EXPECT_EQ(rs.GetDouble(4), 1000.0);
  EXPECT_FALSE(rs.GetBoolean(5));
  EXPECT_EQ(rs.GetTimestamp(6), Timestamp{});
  EXPECT_THROW(rs.GetByte(3), SqlError);
}

}  // namespace
}  // namespace kes::sql
