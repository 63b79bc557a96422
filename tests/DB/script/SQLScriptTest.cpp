// Scripts running SQL: on a configured database's connection (SQLite file and the private
// PostgreSQL server) and on connections of their own through the driver manager; transactions,
// the errors scripts see, passwords kept out of them, the database's read section, and the own
// database's interfaces.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DB/SQLDatabasesModule.h"
#include "DB/own/DBLiteModule.h"
#include "DB/own/DBTemplate.h"
#include "DB/own/KestrovaDB.h"
#include "DB/script/DBImport.h"
#include "DB/script/ZDbcImport.h"
#include "core/interfaces/IDBTemplate.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "scripting/api/ClassesImport.h"
#include "scripting/api/KestrovaInterfacesImport.h"
#include "scripting/api/KestrovaTypesImport.h"
#include "scripting/api/XMLInterfaceImport.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/scripting/ScriptImportChecks.h"
#include "tests/scripting/ScriptTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace kes::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What the test plug-in hands scripts: the database of the test, and a hook the script calls
// between two of its statements (another session's work, a lock taken by the test).
struct ScriptWorld {
  // What TestDatabase answers to the script. It stays empty in tests whose scripts open
  // connections of their own.
  Ref<IDatabase> database;
  std::function<void(std::int32_t)> hook;
};
// The plug-in is made by the class factory, which knows nothing of the test, so it reaches the
// test's world through this pointer. Only one fixture can be alive at a time.
ScriptWorld* gWorld = nullptr;

class TTestWorldPlugin final : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TTestWorldPlugin, TInstanceObject)
 public:
  explicit TTestWorldPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost&) override {}
  // The headings are what the script compiler sees and must fit the C++ methods bound to them:
  // Integer stands for std::int32_t. Each binding gets a reference to the plug-in itself.
  void RegisterFunctions(IScriptHost& host) override {
    Ref<TTestWorldPlugin> self(this);
    host.AddMethod("function TestDatabase: IDatabase;", bindNative<&TTestWorldPlugin::Database>(self));
    host.AddMethod("procedure Hook(n: Integer);", bindNative<&TTestWorldPlugin::Hook>(self));
  }
  void FinalizePlugin() override {}
  // Reads gWorld without a check, so a script may run only while its fixture exists.
  Ref<IDatabase> Database() { return gWorld->database; }
  // Runs on the script's thread, inside the running statement, so the script waits until the hook
  // returns. Without a hook the call does nothing.
  void Hook(std::int32_t n) {
    if (gWorld->hook) gWorld->hook(n);
  }
};
KES_DEFINE_CLASS(TTestWorldPlugin)

// A script text with `"` standing for the quote, so that SQL inside Pascal stays readable.
std::string Pascal(std::string text) {
  // Each double quote is replaced, so a doubled one becomes Pascal's doubled quote: "O""Brien"
  // turns into 'O''Brien', which is the text O'Brien. A script written this way cannot hold a
  // double quote itself.
  for (char& ch : text)
    if (ch == '"') ch = '\'';
  return text;
}

// Gives each test an instance with the core, SQL and own-database modules, plus the plug-in that
// connects script and test. A test sets its database or hook first and then runs a program, whose
// "> " lines are what it compares.
class SQLScriptTest : public ScriptFixture {
 protected:
  // withSqlModule leaves the SQL module out for the test of what scripts can use without it. The
  // body already uses data_, which works because members are made before it runs.
  explicit SQLScriptTest(bool withSqlModule = true) {
    Make<TCoreModule>(data_)->Initialize();
    if (withSqlModule) Make<TSQLDatabasesModule>(data_)->Initialize();
    Make<TDBLiteModule>(data_)->Initialize();
    // Registered before a host is made, so that the test's functions are known when the script is
    // compiled.
    factory_.RegisterClass(IScriptPlugin::IID, TTestWorldPlugin::ClassRef().GetFactoryClass(), 0);
    gWorld = &world_;
  }
  // Lets go of the hook and of both references to the database while the instance of the base
  // class still exists. Left to the members' own destruction, gWorld would point to a world that
  // is gone.
  ~SQLScriptTest() override {
    world_ = {};
    gWorld = nullptr;
    database_ = nullptr;
  }

  // Runs the program and answers the lines it logged with "> " (what the database logs itself
  // is left out).
  std::vector<std::string> Run(const std::string& program) {
    // Logged() gathers everything since the log was last cleared, so a test that runs several
    // programs has to clear the log between them or it gets the old lines again.
    Write("t.kxs", Pascal(program));
    auto host = HostFor("t.kxs");
    host->CompileScript();
    host->ExecuteScript();
    std::vector<std::string> lines;
    for (const std::string& line : Logged())
      if (line.rfind("> ", 0) == 0) lines.push_back(line.substr(2));
    return lines;
  }
  // Keeps two references to the same object: the class for the test's own calls, the interface for
  // the script. The second is taken from database_, as the parameter is empty after the move.
  void UseDatabase(Ref<TKestrovaDB> database) {
    database_ = std::move(database);
    world_.database = Ref<IDatabase>(database_.get());
  }

  Ref<IInstanceData> data_{instance_.get()};
  ScriptWorld world_;
  Ref<TKestrovaDB> database_;
};

// The design's own example: a configured database, its connection, a prepared query, the rows.
const char* const kPreparedQueryScript = R"kxs(
var db: ISQLDatabase; c: IZConnection; s: IZPreparedStatement; r: IZResultSet;
begin
  db := TestDatabase as ISQLDatabase;
  c := db.GetConnection;
  s := c.PrepareStatement("insert into items (idx, title) values (?, ?)");
  s.SetInt(1, 4);
  s.SetString(2, "O""Brien; drop table items; --");
  SystemLog("> inserted " + IntToStr(s.ExecuteUpdatePrepared));
  s := c.PrepareStatement("select title from items where idx > ? order by idx");
  s.SetInt(1, 1);
  r := s.ExecuteQueryPrepared;
  while r.Next do SystemLog("> " + r.GetString(1));
  r := c.CreateStatement.ExecuteQuery("select count(*) from items");
  r.Next;
  SystemLog("> rows " + IntToStr(r.GetInt(1)));
end.
)kxs";

// The parameter chooses the backend: true for the PostgreSQL server, false for SQLite.
class SQLScriptBackendTest : public SQLScriptTest, public ::testing::WithParamInterface<bool> {};

// Three rows are put in from outside and the script adds row 4, then reads all above 1: Two, Three
// and its own, four rows in total. The title with a quote and a DROP in it must come back
// unchanged, which shows that a bound parameter is never read as SQL.
TEST_P(SQLScriptBackendTest, APreparedQueryOnTheDatabaseConnectionGivesTheSameLinesOnBothBackends) {
  const bool postgres = GetParam();
  // Comes before the maker, which needs the server.
  if (postgres) KES_REQUIRE_POSTGRES();
  std::unique_ptr<OwnDatabaseMaker> maker =
      postgres ? MakePostgresDatabaseMaker() : MakeSqliteDatabaseMaker();
  UseDatabase(maker->Make(data_));
  {
    // The block ends this connection before the script starts, so the script works on rows that
    // are already committed.
    std::shared_ptr<sql::Connection> c = maker->Connect();
    Prepared(*c, "INSERT INTO items (idx, title) VALUES (?, ?)", {1, "One"})->ExecuteUpdatePrepared();
    Prepared(*c, "INSERT INTO items (idx, title) VALUES (?, ?)", {2, "Two"})->ExecuteUpdatePrepared();
    Prepared(*c, "INSERT INTO items (idx, title) VALUES (?, ?)", {3, "Three"})->ExecuteUpdatePrepared();
  }
  EXPECT_EQ(Run(kPreparedQueryScript), (std::vector<std::string>{"inserted 1", "Two", "Three",
                                                                 "O'Brien; drop table items; --", "rows 4"}));
}

// Names the runs after their backend instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Backends, SQLScriptBackendTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "PostgreSQL" : "SQLite"; });

// Row 1 goes in with auto-commit on; rows 2 and 3 are rolled back, so the count is 1. The Commit
// then ends the transaction in which the count ran, and row 4 is committed by itself once
// auto-commit is back on. The file ends up with rows 1 and 4.
TEST_F(SQLScriptTest, AnOwnConnectionRollsBackATransactionAndKeepsTheRowsCommittedBefore) {
  const std::string file = folder_.File("own.db");
  // The text is cut open only to insert the file name. Inside the SQL strings a doubled quote
  // becomes a single one for SQLite, so ""kept"" arrives as 'kept'.
  const std::vector<std::string> lines = Run(R"kxs(
var c: IZConnection; st: IZStatement; r: IZResultSet;
begin
  c := ZeosDriverManager.GetConnection("zdbc:sqlite-3:)kxs" +
                                             file + R"kxs(");
  st := c.CreateStatement;
  st.ExecuteUpdate("create table t (n integer primary key, title varchar)");
  st.ExecuteUpdate("insert into t (n, title) values (1, ""kept"")");
  c.SetAutoCommit(False);
  st.ExecuteUpdate("insert into t (n, title) values (2, ""gone"")");
  st.ExecuteUpdate("insert into t (n, title) values (3, ""gone"")");
  c.Rollback;
  r := st.ExecuteQuery("select count(*) from t");
  r.Next;
  SystemLog("> " + IntToStr(r.GetInt(1)));
  c.Commit;
  c.SetAutoCommit(True);
  st.ExecuteUpdate("insert into t (n, title) values (4, ""auto"")");
  c.Close;
  if c.IsClosed then SystemLog("> closed");
end.
)kxs");
  EXPECT_EQ(lines, (std::vector<std::string>{"1", "closed"}));
  // A second program sees what was committed, and the script's closed connection locks nothing.
  auto check = sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file);
  sql::ResultSet rows = check->CreateStatement()->ExecuteQuery("SELECT n FROM t ORDER BY n");
  std::vector<std::int32_t> kept;
  while (rows.Next())
    kept.push_back(rows.GetInt(1));
  EXPECT_EQ(kept, (std::vector<std::int32_t>{1, 4}));
}

// Each case runs in the same frame: it makes its table, performs one faulty action, logs the
// message and counts the rows. The count shows that the connection still works after the error.
TEST_F(SQLScriptTest, BadInputRaisesTheErrorScriptsCanReadAndTheConnectionStaysUsable) {
  const std::string file = folder_.File("bad.db");
  struct Case {
    const char* statements;
    const char* expected;
  };
  // Columns are counted from 1, so in a query of two columns both 0 and 3 are out of range. The
  // statements carry no final semicolon, as the frame adds it.
  const Case cases[] = {
      {"r := st.ExecuteQuery(\"select n, title from t\"); r.Next; r.GetString(3)",
       "Column index out of range (3)"},
      {"r := st.ExecuteQuery(\"select n, title from t\"); r.Next; r.GetInt(0)",
       "Column index out of range (0)"},
      {"r := st.ExecuteQuery(\"select n from t\"); r.Close; r.Next", "Result set is closed"},
      {"r := st.ExecuteQuery(\"select n from t\"); r.GetInt(1)", "SQLSTATE 24000"},
      {"st.ExecuteUpdate(\"insert into t (n, title) values (1, \"\"again\"\")\")",
       "(SQLSTATE 23505, native code 1555)"},
      {"st.ExecuteQuery(\"select missing from t\")", "no such column: missing (native code 1)"},
      {"r := st.ExecuteQuery(\"select title from t\"); r.Next; r.GetStringByName(\"nothing\")",
       "Column with name \"nothing\" not found"},
      {"p := c.PrepareStatement(\"select n from t where n = ?\"); p.SetInt(2, 1)", "SQLSTATE"},
      {"c.SetAutoCommit(False); st.ExecuteUpdate(\"insert into t (n) values (7)\"); c.Close; "
       "c.CreateStatement",
       "Connection is closed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.statements);
    // All cases share one file, so the table is made only if it is missing and row 1 is ignored if
    // it is already there. Each case thus starts from the same single row.
    const std::vector<std::string> lines = Run(std::string(R"kxs(
var c: IZConnection; st: IZStatement; p: IZPreparedStatement; r: IZResultSet;
begin
  c := ZeosDriverManager.GetConnection("zdbc:sqlite-3:)kxs") +
                                               file + R"kxs(");
  st := c.CreateStatement;
  st.ExecuteUpdate("create table if not exists t (n integer primary key, title varchar)");
  st.ExecuteUpdate("insert or ignore into t (n, title) values (1, ""one"")");
  try
    )kxs" + k.statements + R"kxs(;
    SystemLog("> no error");
  except
    SystemLog("> " + ExceptionMessage);
  end;
  if not c.IsClosed then begin
    r := c.CreateStatement.ExecuteQuery("select count(*) from t");
    r.Next;
    SystemLog("> rows " + IntToStr(r.GetInt(1)));
  end;
end.
)kxs");
    // "no error" is logged if nothing was raised, so a case that wrongly succeeds fails here with
    // a readable line.
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), HasSubstr(k.expected));
    // The case that closes its connection logs no count; the others must still find exactly row 1.
    if (lines.size() > 1) {
      EXPECT_EQ(lines.back(), "rows 1");
    }
    // Without this the next case would find the first line of this one at the front.
    instance_->Logger().Clear();
  }
}

// The script is compiled but never run, so no database file is opened. A method that is not
// declared must be refused at this point and not only when the call is reached.
TEST_F(SQLScriptTest, AMethodTheFacadeDoesNotOfferFailsToCompile) {
  Write("t.kxs", Pascal(R"kxs(
var c: IZConnection;
begin
  c := ZeosDriverManager.GetConnection("zdbc:sqlite-3:x.db");
  c.PrepareCall("select 1");
end.
)kxs"));
  auto host = HostFor("t.kxs");
  EXPECT_THAT(ScriptErrorOf([&] { host->CompileScript(); }), HasSubstr("Unknown identifier"));
}

// The script stops in Hook(1) with the connection already in its hands, and meanwhile the test
// begins an update. The query may run only after EndUpdate. This also shows that merely holding
// the connection does not block the update, as BeginUpdate would otherwise never return.
TEST_F(SQLScriptTest, TheDatabaseConnectionRunsInsideTheDatabaseReadSection) {
  UseDatabase(MakeSqliteDatabaseMaker()->Make(data_));
  // Atomic, because the script thread and the test thread both use these flags without another
  // lock.
  std::atomic<bool> queried{false};
  std::atomic<bool> inHook{false};
  std::atomic<bool> release{false};
  world_.hook = [&](std::int32_t n) {
    // Parks the script thread between GetConnection and the query until the test lets it go; the
    // other value only notes that the query has returned.
    if (n == 1) {
      inHook = true;
      while (!release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      queried = true;
    }
  };
  Write("t.kxs", Pascal(R"kxs(
var c: IZConnection; r: IZResultSet;
begin
  c := (TestDatabase as ISQLDatabase).GetConnection;
  Hook(1);
  r := c.CreateStatement.ExecuteQuery("select count(*) from items");
  Hook(2);
end.
)kxs"));
  auto host = HostFor("t.kxs");
  host->CompileScript();
  // The script needs a thread of its own, since the test has to act while the script is in the
  // middle of its run.
  std::thread script([&] { host->ExecuteScript(); });
  while (!inHook)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Taken before release is set. The other way round the query could run first and the test would
  // prove nothing.
  database_->BeginUpdate();
  release = true;
  // Whatever the scheduling, the query cannot have run while the test holds the update.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(queried);
  database_->EndUpdate();
  // Joined before the last check, so that queried has its final value, and before the flags the
  // hook refers to go out of scope.
  script.join();
  EXPECT_TRUE(queried);
}

// The connection a script gets here is shared with the database, so changes of its mode are
// refused. Close is allowed but ends only the script's hold on it.
TEST_F(SQLScriptTest, TheDatabaseConnectionKeepsTheDatabaseSession) {
  UseDatabase(MakeSqliteDatabaseMaker()->Make(data_));
  const std::vector<std::string> lines = Run(R"kxs(
var c: IZConnection;
begin
  c := (TestDatabase as ISQLDatabase).GetConnection;
  try c.SetAutoCommit(False); except SystemLog("> " + ExceptionMessage); end;
  try c.SetReadOnly(True); except SystemLog("> " + ExceptionMessage); end;
  c.Close;
  if c.IsClosed then SystemLog("> let go");
end.
)kxs");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("Not supported on a database's own connection"));
  EXPECT_THAT(lines[1], HasSubstr("Not supported on a database's own connection"));
  // Closing the script's view leaves the database's connection open for the database.
  EXPECT_FALSE(database_->GetConnection()->IsClosed());
  // IsClosed alone could be a mere flag, so a query proves that the session still answers.
  EXPECT_EQ(database_->GetConnection()->CreateStatement()->ExecuteQuery("SELECT 1").GetRowCount(), 1u);
}

// Adds a second session on the server, which the hooks use to interfere with the script's
// connection between two of its statements.
class SQLScriptPostgresTest : public SQLScriptTest {
 protected:
  void SetUp() override {
    KES_REQUIRE_POSTGRES();
    server_ = &SharedOwnPostgres();
    admin_ = sql::DriverManager::Default().GetConnectionWithLogin(server_->Url(), server_->User(),
                                                                  server_->Password());
  }
  // The three arguments of GetConnectionWithLogin as script text. They are in double quotes, so
  // they must go into the program before Pascal() converts it, as happens in Run.
  std::string Login() const {
    return "\"" + server_->Url() + "\", \"" + server_->User() + "\", \"" + server_->Password() + "\"";
  }
  PostgresServer* server_ = nullptr;
  std::shared_ptr<sql::Connection> admin_;
};

// The script's first SELECT fixes its snapshot at n = 0, then the hook commits n = 5 from the
// other session. The script's UPDATE now meets a row changed after its snapshot and fails with
// 40001. After that PostgreSQL refuses everything until the rollback, and a new transaction reads
// 5, not 15.
TEST_F(SQLScriptPostgresTest, ASerializationFailureReachesTheScriptWithItsStateAndRollbackRecovers) {
  admin_->CreateStatement()->Execute(
      "CREATE TABLE acct (id int PRIMARY KEY, n int); INSERT INTO acct VALUES (1, 0)");
  // Runs with auto-commit on, so the change is committed before the script goes on; an open
  // transaction would make the script's UPDATE wait instead of fail.
  world_.hook = [&](std::int32_t) {
    admin_->CreateStatement()->ExecuteUpdate("UPDATE acct SET n = 5 WHERE id = 1");
  };
  const std::vector<std::string> lines = Run(R"kxs(
var c: IZConnection; r: IZResultSet;
begin
  c := ZeosDriverManager.GetConnectionWithLogin()kxs" +
                                             Login() + R"kxs();
  c.SetTransactionIsolation(tiSerializable);
  c.SetAutoCommit(False);
  r := c.CreateStatement.ExecuteQuery("select n from acct where id = 1");
  r.Next;
  SystemLog("> read " + IntToStr(r.GetInt(1)));
  Hook(0);
  try
    c.CreateStatement.ExecuteUpdate("update acct set n = n + 10 where id = 1");
    SystemLog("> updated");
  except
    SystemLog("> " + ExceptionMessage);
  end;
  c.Rollback;
  r := c.CreateStatement.ExecuteQuery("select n from acct where id = 1");
  r.Next;
  SystemLog("> after " + IntToStr(r.GetInt(1)));
  c.Commit;
end.
)kxs");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "read 0");
  EXPECT_THAT(lines[1], HasSubstr("SQLSTATE 40001"));
  EXPECT_EQ(lines[2], "after 5");
}

// The script passes its own server process number to the hook, and the admin session ends that
// process. Two attempts follow: a connection that quietly opened itself again would answer at the
// latest on the second.
TEST_F(SQLScriptPostgresTest, ALostConnectionIsReportedAtEveryCallAndNeverReopened) {
  world_.hook = [&](std::int32_t pid) {
    auto s = admin_->PrepareStatement("SELECT pg_terminate_backend(?)");
    s->SetInt(1, pid);
    s->ExecuteQueryPrepared();
  };
  const std::vector<std::string> lines = Run(R"kxs(
var c: IZConnection; r: IZResultSet; i: Integer;
begin
  c := ZeosDriverManager.GetConnectionWithLogin()kxs" +
                                             Login() + R"kxs();
  r := c.CreateStatement.ExecuteQuery("select pg_backend_pid()");
  r.Next;
  Hook(r.GetInt(1));
  for i := 1 to 2 do
    try
      c.CreateStatement.ExecuteQuery("select 1");
      SystemLog("> answered");
    except
      SystemLog("> " + ExceptionMessage);
    end;
end.
)kxs");
  // Exactly one line for each attempt, and both must report the loss.
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines)
    EXPECT_THAT(line, HasSubstr("the connection is lost"));
}

// The secret is a wrong password, so each connection attempt must fail with a message that could
// repeat what it was given. Both ways out are searched: the error that leaves the script and all
// lines in the log.
TEST_F(SQLScriptPostgresTest, APasswordNeverReachesScriptErrorsOrTheLog) {
  const std::string secret = "Wr0ng-Secret-Pw";
  const std::string url = server_->Url();
  // The password travels once as an argument of its own and twice inside the URL, where a message
  // that quotes the URL would give it away.
  const std::string programs[] = {
      "ZeosDriverManager.GetConnectionWithLogin(\"" + url + "\", \"" + server_->User() + "\", \"" + secret +
          "\")",
      "ZeosDriverManager.GetConnection(\"" + url + "?user=" + server_->User() + ";password=" + secret + "\")",
      "ZeosDriverManager.GetConnection(\"zdbc:postgresql://127.0.0.1:1/x?password=" + secret + "\")",
  };
  for (const std::string& call : programs) {
    SCOPED_TRACE(call);
    // The same call stands in the program twice. The first is caught, so its message goes to the
    // log through ExceptionMessage; the second is not, so its error ends the script and reaches
    // the host.
    Write("t.kxs",
          Pascal("var c: IZConnection;\nbegin\n  try c := " + call +
                 "; except SystemLog(\"> \" + ExceptionMessage); end;\n  c := " + call + ";\nend.\n"));
    auto host = HostFor("t.kxs");
    host->CompileScript();
    const std::string error = ScriptErrorOf([&] { host->ExecuteScript(); });
    EXPECT_THAT(error, HasSubstr("SQLSTATE"));
    EXPECT_THAT(error, Not(HasSubstr(secret)));
    // Makes sure that the script really logged its caught error. Without that line the search for
    // the secret in the log would pass for want of anything to search.
    bool caught = false;
    for (const std::string& line : Logged()) {
      EXPECT_THAT(line, Not(HasSubstr(secret)));
      caught = caught || line.rfind("> ", 0) == 0;
    }
    EXPECT_TRUE(caught);
    instance_->Logger().Clear();
  }
}

// The test builds storage, folder, items and template through the C++ class, then a script reads
// the template and generates a playlist through the interface, on the same object.
TEST_F(SQLScriptTest, AScriptDrivesTheOwnDatabaseThroughIKestrovaDB) {
  std::unique_ptr<OwnDatabaseMaker> maker = MakeSqliteDatabaseMaker();
  UseDatabase(maker->Make(data_));
  Prepared(*maker->Connect(),
           "INSERT INTO storages (idx, name, description, defaultLocation) VALUES (?,?,?,?)",
           {1, "Music", "", folder_.File("music")})
      ->ExecuteUpdatePrepared();
  // The storage row went in on another connection, past the database object, so this call comes
  // before anything uses the storage.
  database_->UpdateStorages();
  const std::int32_t folder = database_->CreateFolder(1, 0, "Songs");
  for (const char* title : {"Alpha", "Beta"}) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    // The files are placed below the location given for the storage above.
    item->SetFilename(folder_.File("music") + "/" + title + ".mp3");
    item->SetTitle(title);
    database_->SavePlaylistItemEx(item, {soAddItem}, folder);
  }
  Ref<IDBTemplate> hour = database_->CreateTemplate();
  // Two template lines on a folder with two titles.
  for (int i = 0; i < 2; ++i) {
    Ref<TDBTemplateItem> line = Make<TDBTemplateItem>(data_);
    line->SetFolder(folder);
    hour->Add(Ref<IInterface>(static_cast<IDBTemplateItem*>(line.get())));
  }
  // The number it answers is written into the script as text, for LoadTemplate as well as for
  // GeneratePlaylist.
  const std::int32_t id = database_->SaveTemplate(0, hour);
  const std::vector<std::string> lines = Run(R"kxs(
var k: IKestrovaDB; p: IPlaylist; i: Integer;
begin
  k := TestDatabase as IKestrovaDB;
  SystemLog("> station " + IntToStr(k.GetStation));
  SystemLog("> level " + IntToStr(Ord(k.GetUserLevel)));
  if k.LoadTemplate()kxs" + std::to_string(id) +
                                             R"kxs().GetCount = 2 then SystemLog("> template");
  p := k.GeneratePlaylist()kxs" + std::to_string(id) +
                                             R"kxs();
  for i := 0 to p.GetCount - 1 do SystemLog("> " + p.GetItem(i).GetTitle);
  if (ccDB = "KestrovaDB") and (DefaultDBSchedulerOptions = 1) and (DefaultTrackSeparationPenalty = 2) then
    SystemLog("> constants");
end.
)kxs");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "station " + std::to_string(database_->GetStation()));
  EXPECT_EQ(lines[1], "level " + std::to_string(static_cast<int>(database_->GetUserLevel())));
  EXPECT_EQ(lines[2], "template");
  // Each title must come up once, but either may be first, so the order is not checked.
  EXPECT_THAT((std::vector<std::string>{lines[3], lines[4]}),
              ::testing::UnorderedElementsAre("Alpha", "Beta"));
  EXPECT_EQ(lines[5], "constants");
}

class WithoutSqlModuleTest : public SQLScriptTest {
 protected:
  WithoutSqlModuleTest() : SQLScriptTest(false) {}
};

// Checked when compiling: the type itself must be unknown, so the script fails before TestDatabase
// is ever called. The second script shows that user levels are still there for scripts that use no
// SQL.
TEST_F(WithoutSqlModuleTest, IKestrovaDBIsUnknownWithoutTheSqlPlugin) {
  Write("t.kxs", "var k: IKestrovaDB;\nbegin\n  k := TestDatabase as IKestrovaDB;\nend.\n");
  auto host = HostFor("t.kxs");
  EXPECT_THAT(ScriptErrorOf([&] { host->CompileScript(); }), HasSubstr("IKestrovaDB"));
  // The own database's plain types do not need the SQL import.
  Write("u.kxs", "begin\n  if Ord(ulAdmin) = 5 then SystemLog('> admin');\nend.\n");
  auto plain = HostFor("u.kxs");
  plain->CompileScript();
  plain->ExecuteScript();
  // Looks at the raw log, so the "> " that Run would cut off is still part of the line.
  EXPECT_THAT(Logged(), ::testing::Contains("> admin"));
}

// Loads the script declarations without an instance or a database, so a heading without a matching
// native is found here and not by a script that happens to call it.
TEST(SQLScriptImports, EveryDeclarationResolvesAndEveryNativeMatchesItsHeading) {
  kpascal::HostRegistry registry;
  kpascal::ImportHost host{registry};
  // The class library first, whose TStream the XML functions name.
  host.Add(std::make_shared<TPSImport_Classes>());
  host.Add(std::make_shared<TPSImport_XMLInterface>());
  host.Add(std::make_shared<TPSImport_KestrovaTypes>());
  host.Add(std::make_shared<TPSImport_KestrovaInterfaces>());
  // Collects names from two places: what each Add answers for its own component, and what
  // ResolveAll still finds open once all are loaded. A failure then lists every name at once.
  std::vector<std::string> unresolved;
  for (const std::shared_ptr<kpascal::ImportComponent>& c :
       std::vector<std::shared_ptr<kpascal::ImportComponent>>{
           std::make_shared<TPSImport_fakeIZInterface>(), std::make_shared<TPSImport_ZDbcIntfs>(),
           std::make_shared<TPSImport_SQLInterface>(), std::make_shared<TPSImport_DBTypes>(),
           std::make_shared<TPSImport_DBInterfaces>()})
    for (std::string& name : host.Add(c))
      unresolved.push_back(std::move(name));
  // Comes after the last Add, since a declaration may name a type that a later component brings.
  for (std::string& name : registry.ResolveAll())
    unresolved.push_back(std::move(name));
  EXPECT_THAT(unresolved, ::testing::IsEmpty());
  EXPECT_THAT(TPSImport_ZDbcIntfs::Refused(), ::testing::IsEmpty());
  EXPECT_THAT(TPSImport_DBInterfaces::Refused(), ::testing::IsEmpty());
  // The counts are fixed on purpose: an interface dropped from a list would otherwise go
  // unnoticed, as the checks below only look at those still listed. Adding one means changing the
  // number.
  EXPECT_EQ(TPSImport_ZDbcIntfs::Interfaces().size(), 11u);
  EXPECT_EQ(TPSImport_DBInterfaces::Interfaces().size(), 11u);
  ExpectInterfacesDeclared(registry, TPSImport_ZDbcIntfs::Interfaces());
  ExpectInterfacesDeclared(registry, TPSImport_DBInterfaces::Interfaces());
}

}  // namespace
}  // namespace kes::test
