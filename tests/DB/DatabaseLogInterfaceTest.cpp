/*
 * Checks that playlist events reach an SQL table through the database log interface, with SQLite
 * and PostgreSQL as targets. A statement template is split into SQL with question marks and a list
 * of parameter texts, which are executed over a connection that the interface opens at the first
 * event and then keeps. The tests read the rows back over connections of their own, and also cover
 * reconnecting, filtering, the stored password and delivery through the real logger's thread. The
 * fixture counts live instance objects, so teardown has to take the logger and factory apart in
 * order.
 */
#include "DB/DatabaseLogInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DB/SQLDatabasesModule.h"
#include "core/config/IniFileConfiguration.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IModule.h"
#include "core/log/CoreLoggingModule.h"
#include "core/log/Logger.h"
#include "core/messaging/SimpleThread.h"
#include "core/tools/FileTools.h"
#include "platform/sql/Sql.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

// Spliced into the SQL text, the quotes would end the string literal early and the rest could run
// as a statement of its own; as a bound value it is plain text.
constexpr const char* kNastyTitle = "Rock 'n' Roll; DROP TABLE plays; --";
constexpr const char* kCreatePlays =
    "CREATE TABLE plays (uid VARCHAR(40), artist VARCHAR(200), title VARCHAR(200), duration BIGINT, "
    "event VARCHAR(10))";
// The placeholders carry no quotes because each is replaced by a bound parameter: uid, artist,
// title and duration, in the order of the columns.
constexpr const char* kStartStatement = "INSERT INTO plays VALUES (%g, %a, %b, %d, 'start')";
constexpr const char* kStopStatement = "INSERT INTO plays VALUES (%g, %a, %b, %d, 'stop')";

/// A fake item that notes the thread of every title read (the log interfaces read the title
/// when they expand "%b"). Any thread.
class TThreadProbeItem final : public test::TFakePlaylistItem {
  KES_CLASS(TThreadProbeItem, test::TFakePlaylistItem)
 public:
  using test::TFakePlaylistItem::TFakePlaylistItem;
  std::string GetTitle() override {
    {
      std::lock_guard lock(mutex_);
      // The name rather than the number is kept, since the logger test compares it with
      // "MessageThread TLogger".
      threads_.push_back(ThreadRegistry::Name(ThreadRegistry::CurrentTid()));
    }
    return test::TFakePlaylistItem::GetTitle();
  }
  std::vector<std::string> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> threads_;
};
KES_DEFINE_CLASS(TThreadProbeItem)

// The clock lives for the whole process: a logger freed by its own thread lets that thread
// release the instance (whose dispatcher reads the clock) a moment after a test.
test::ManualClock& TestClock() {
  static test::ManualClock* clock = new test::ManualClock();
  return *clock;
}

// One private server per test process (ctest runs every test in its own process).
test::PostgresServer& SharedPostgres() {
  auto& server = test::SharedServer<test::PostgresServer>();
  server.Start();  // again, after a test that stopped it
  return server;
}

// The interface's URL is the connection URL without "zdbc:".
std::string WithoutPrefix(const std::string& url) {
  // Takes off a fixed five characters without checking them: "zdbc:sqlite-3:x" gives "sqlite-3:x".
  // The URL must therefore start with the prefix.
  return url.substr(std::string_view("zdbc:").size());
}

// The members stand in the order of the SELECT in ReadPlays, which fills the struct by position;
// two rows are equal when every member is.
struct PlayRow {
  std::string uid, artist, title;
  std::int64_t duration;
  std::string event;
  friend bool operator==(const PlayRow&, const PlayRow&) = default;
};

// A fresh table of plays (the tests of one process share the server).
void CreatePlays(const std::shared_ptr<sql::Connection>& connection) {
  connection->CreateStatement()->Execute("DROP TABLE IF EXISTS plays");
  connection->CreateStatement()->Execute(kCreatePlays);
}

// googletest finds this by argument-dependent lookup, so it has to stay in PlayRow's namespace;
// failed comparisons then show the values instead of raw bytes.
void PrintTo(const PlayRow& r, std::ostream* os) {
  *os << "{" << r.uid << ", " << r.artist << ", " << r.title << ", " << r.duration << ", " << r.event << "}";
}

std::vector<PlayRow> ReadPlays(const std::shared_ptr<sql::Connection>& connection) {
  std::vector<PlayRow> rows;
  // Sorting makes the order independent of insertion: "start" comes before "stop" for the same
  // uid, and "after-lock" before "after-rotation".
  sql::ResultSet rs = connection->CreateStatement()->ExecuteQuery(
      "SELECT uid, artist, title, duration, event FROM plays ORDER BY uid, event");
  while (rs.Next())
    rows.push_back({rs.GetString(1), rs.GetString(2), rs.GetString(3), rs.GetLong(4), rs.GetString(5)});
  return rows;
}

class DatabaseLogInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestClock().SetNow(EncodeDateTime(2026, 3, 5, 7, 8, 9));
    // Taken before the instance exists. TearDown waits for the count to fall back to this value,
    // so a leaked item or log interface fails the test that leaked it.
    liveBefore_ = TInstanceObject::LiveCount();
    instance_ = test::MakeTestInstance();
  }
  void TearDown() override {
    if (logger_) {
      // Queued lines are written out first, while the interfaces are still active; only then are
      // these stopped and removed.
      logger_->FlushItemLog();
      logger_->GetLogInterfaces()->SetActive(false);
      logger_->GetLogInterfaces()->Clear();
      instance_->SetLogger(nullptr);  // the instance must not keep its logger alive
    }
    logger_ = nullptr;
    // The instance was given a plain pointer to the factory, so it must forget it before the
    // factory is destroyed.
    instance_->SetFactory(nullptr);
    factory_.reset();
    instance_->SetConfig(nullptr);
    // The logger's thread may drop the last reference a moment later; the instance must outlive it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait is bounded, so that a leak ends in a failed count below instead of a hang.
    while (TInstanceObject::LiveCount() > liveBefore_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(TInstanceObject::LiveCount(), liveBefore_);
    instance_ = nullptr;
  }

  Ref<IInstanceData> Instance() { return Ref<IInstanceData>(instance_.get()); }

  Ref<TThreadProbeItem> MakeItem(const std::string& artist, const std::string& title) {
    Ref<TThreadProbeItem> item = Make<TThreadProbeItem>(Instance());
    item->GetArtists()->Add(artist);
    item->SetTitle(title);
    item->SetItemType(pitMusic);
    item->SetFilename("/music/song.mp3");
    return item;
  }

  Ref<TDatabaseLogInterface> MakeDatabaseLog(const std::string& url, const std::string& user,
                                             const std::string& password) {
    Ref<TDatabaseLogInterface> log = Make<TDatabaseLogInterface>(Instance());
    log->SetURL(url);
    log->SetUser(user);
    log->SetPassword(password);
    log->SetStartStatement(kStartStatement);
    log->SetStopStatement(kStopStatement);
    // Activating does not yet log in; a wrong password shows only when the first event is logged.
    log->SetActive(true);
    return log;
  }

  // Logs a start and a stop of an item whose title holds a quote, semicolons and a comment, and
  // checks that the rows hold every value exactly and that the table survived.
  void ExpectValuesArriveIntact(const std::string& url, const std::string& user, const std::string& password,
                                const std::shared_ptr<sql::Connection>& check) {
    CreatePlays(check);
    Ref<TDatabaseLogInterface> log = MakeDatabaseLog(url, user, password);
    const Ref<IPlaylistItem> item(MakeItem("O'Neil \"Bo\"", kNastyTitle).get());
    log->StartLog(item, "play-1");
    log->StopLog(item, "play-1", 1'835'000'000);
    // The start row carries duration 0. The stop duration is cut down to a multiple of 10,000,000,
    // so 1,835,000,000 arrives as 1,830,000,000.
    EXPECT_EQ(ReadPlays(check),
              (std::vector<PlayRow>{{"play-1", "O'Neil \"Bo\"", kNastyTitle, 0, "start"},
                                    {"play-1", "O'Neil \"Bo\"", kNastyTitle, 1'830'000'000, "stop"}}));
    EXPECT_EQ(instance_->Logger().Entries().size(), 0U);
  }

  Ref<test::TestInstance> instance_;
  Ref<TLogger> logger_;
  // Not reference counted: the fixture owns it and unplugs it from the instance first.
  std::unique_ptr<TFactory> factory_;
  std::int64_t liveBefore_ = 0;
  test::TempFolder folder_;
};

TEST_F(DatabaseLogInterfaceTest, PlaceholdersBecomeBoundParameters) {
  Ref<TThreadProbeItem> item = MakeItem("Artist", "Title");
  item->GetAttributes()->Add("Genre=Rock");
  struct Case {
    const char* statement;
    const char* sql;
    std::vector<std::string> parameters;
  };
  // A percent sign counts as a placeholder only with a suitable character after it: "% 7" and a
  // final "%" stay as they are, while "%%" and "%q" become parameters with empty text. Braces give
  // an argument, as in %T{yyyy-mm-dd}, but the unclosed brace after %b stays in the SQL. The
  // duration 25,000,000 is cut to "20000000".
  const Case cases[] = {
      {"INSERT INTO log (a, t) VALUES (%a, %b)", "INSERT INTO log (a, t) VALUES (?, ?)", {"Artist", "Title"}},
      {"SELECT 100 % 7, %b", "SELECT 100 % 7, ?", {"Title"}},
      {"UPDATE t SET x=%%, y=%q, z=%g", "UPDATE t SET x=?, y=?, z=?", {"", "", "uid-7"}},
      {"VALUES (%T{yyyy-mm-dd}, %u{Genre}, %d)", "VALUES (?, ?, ?)", {"2026-03-05", "Rock", "20000000"}},
      {"%b{ without end", "?{ without end", {"Title"}},
      {"line\n%b\n", "line\n?\n", {"Title"}},
      {"ends with %", "ends with %", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const TBoundLogStatement bound =
        BindLogStatement(c.statement, Instance(), Ref<IPlaylistItem>(item.get()), "uid-7", 25'000'000,
                         EncodeDateTime(2026, 3, 5, 7, 8, 9));
    EXPECT_EQ(bound.sql, c.sql);
    EXPECT_EQ(bound.parameters, c.parameters);
  }
  // An expanded value is never scanned again.
  item->SetTitle("100%b %a");
  EXPECT_EQ(
      BindLogStatement("%b", Instance(), Ref<IPlaylistItem>(item.get()), "", 0, TDateTime(0.0)).parameters,
      std::vector<std::string>{"100%b %a"});
}

TEST_F(DatabaseLogInterfaceTest, ValuesArriveIntactInSQLite) {
  const std::string url = "sqlite-3:" + folder_.File("log.db");
  // Both connections use one file: the log interface takes the URL without "zdbc:", while the
  // driver manager needs the prefix written out.
  ExpectValuesArriveIntact(url, "", "", sql::DriverManager::Default().GetConnection("zdbc:" + url));
}

TEST_F(DatabaseLogInterfaceTest, ValuesArriveIntactInPostgreSQL) {
  KES_REQUIRE_POSTGRES();
  test::PostgresServer& server = SharedPostgres();
  ExpectValuesArriveIntact(
      WithoutPrefix(server.Url()), server.User(), server.Password(),
      sql::DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), server.Password()));
}

/// The SQLite driver under its own protocol name, counting the connections it opens. Any thread.
class CountingSqliteDriver final : public sql::Driver {
 public:
  std::string GetName() const override { return "counted-sqlite"; }
  // A protocol name of its own keeps this driver apart from the regular SQLite driver, through
  // which the test checks the file without being counted.
  std::vector<std::string> GetSupportedProtocols() const override { return {"counted-sqlite"}; }
  std::shared_ptr<sql::Connection> Connect(const sql::ConnectRequest& request) override {
    // Counted before the attempt, so an open that fails counts as well.
    ++opens;
    return sqlite_->Connect(request);
  }
  std::atomic<int> opens{0};

 private:
  std::shared_ptr<sql::Driver> sqlite_ = sql::MakeSqliteDriver();
};

TEST_F(DatabaseLogInterfaceTest, OneConnectionServesEveryEventAndAFailureReconnectsForTheNextLine) {
  auto driver = std::make_shared<CountingSqliteDriver>();
  sql::DriverManager::Default().RegisterDriver(driver);
  // Takes the driver out of the default manager on every way out of the test, including a failed
  // assertion. The log is declared later and so is destroyed first.
  struct Unregister {
    std::shared_ptr<sql::Driver> driver;
    ~Unregister() { sql::DriverManager::Default().DeregisterDriver(driver); }
  } unregister{driver};
  const std::string file = folder_.File("log.db");
  // A short busy time-out, so that the locked database below fails quickly.
  const std::string url = "counted-sqlite:" + file + "?busy_timeout=100";
  const auto open = [&] { return sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file); };
  CreatePlays(open());
  Ref<TDatabaseLogInterface> log = MakeDatabaseLog(url, "", "");
  const Ref<IPlaylistItem> item(MakeItem("A", "T").get());
  for (int i = 0; i < 5; ++i) {
    log->StartLog(item, "p" + std::to_string(i));
    log->StopLog(item, "p" + std::to_string(i), 10'000'000);
  }
  EXPECT_EQ(driver->opens, 1);
  EXPECT_EQ(ReadPlays(open()).size(), 10U);

  // The file is removed and made again (a rotated log): the next line goes to the new file, not
  // to the deleted one the kept connection still has open.
  std::filesystem::remove(file);
  CreatePlays(open());
  log->StartLog(item, "after-rotation");
  // The interface noticed that the path no longer leads to the file it holds open; otherwise the
  // row would have gone into the deleted file without an error.
  EXPECT_EQ(driver->opens, 2);
  EXPECT_EQ(ReadPlays(open()), (std::vector<PlayRow>{{"after-rotation", "A", "T", 0, "start"}}));

  // Locked by another connection: the kept connection fails, a new one fails too and the error
  // reaches the caller; once the lock is gone the next line is written.
  auto locker = open();
  locker->CreateStatement()->Execute("BEGIN EXCLUSIVE");
  EXPECT_THROW(log->StopLog(item, "after-rotation", 20'000'000), sql::SqlError);
  // There is exactly one retry: two opens so far, and the second attempt makes the third. The
  // failed line is not kept for later, so the rows read below hold no stop for "after-rotation".
  EXPECT_EQ(driver->opens, 3);
  locker->Commit();
  log->StartLog(item, "after-lock");
  // The connection from the failed retry was not kept, so this line opens a fourth, which the stop
  // after it reuses.
  EXPECT_EQ(driver->opens, 4);
  log->StopLog(item, "after-lock", 30'000'000);
  EXPECT_EQ(driver->opens, 4);
  EXPECT_EQ(ReadPlays(open()), (std::vector<PlayRow>{{"after-lock", "A", "T", 0, "start"},
                                                     {"after-lock", "A", "T", 30'000'000, "stop"},
                                                     {"after-rotation", "A", "T", 0, "start"}}));

  // A stopped interface lets its connection go; working again opens a new one.
  log->SetActive(false);
  log->SetActive(true);
  log->StopLog(item, "after-lock", 40'000'000);
  EXPECT_EQ(driver->opens, 5);
  EXPECT_EQ(ReadPlays(open()).size(), 4U);
}

TEST_F(DatabaseLogInterfaceTest, AServerRestartBetweenEventsLosesNoLine) {
  KES_REQUIRE_POSTGRES();
  test::PostgresServer& server = SharedPostgres();
  const auto open = [&] {
    return sql::DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(),
                                                                server.Password());
  };
  CreatePlays(open());
  Ref<TDatabaseLogInterface> log =
      MakeDatabaseLog(WithoutPrefix(server.Url()), server.User(), server.Password());
  const Ref<IPlaylistItem> item(MakeItem("A", "T").get());
  log->StartLog(item, "p1");
  // The kept connection dies with the server; the next line goes through a new one.
  server.Stop();
  server.Start();
  // The kept connection is dead and the line goes through on a new one, so the caller sees neither
  // an exception nor, further down, a log entry.
  log->StopLog(item, "p1", 10'000'000);
  log->StartLog(item, "p2");
  EXPECT_EQ(ReadPlays(open()), (std::vector<PlayRow>{{"p1", "A", "T", 0, "start"},
                                                     {"p1", "A", "T", 10'000'000, "stop"},
                                                     {"p2", "A", "T", 0, "start"}}));
  EXPECT_EQ(instance_->Logger().Entries().size(), 0U);
}

TEST_F(DatabaseLogInterfaceTest, EmptyStatementsAndFilteredItemsWriteNothing) {
  const std::string url = "sqlite-3:" + folder_.File("log.db");
  auto check = sql::DriverManager::Default().GetConnection("zdbc:" + url);
  CreatePlays(check);
  Ref<TDatabaseLogInterface> log = MakeDatabaseLog(url, "", "");
  // An empty statement turns that event off; the stop below writes no row and raises nothing.
  log->SetStopStatement("");
  const Ref<IPlaylistItem> item(MakeItem("A", "T").get());
  log->StartLog(item, "1");
  log->StopLog(item, "1", 10);
  // MakeItem builds music items, so a filter that lets only jingles through stops this one.
  log->SetIncludeItemTypes(TPlaylistItemTypes{pitJingle});
  log->StartLog(item, "2");
  EXPECT_EQ(ReadPlays(check), (std::vector<PlayRow>{{"1", "A", "T", 0, "start"}}));
}

TEST_F(DatabaseLogInterfaceTest, PasswordIsStoredProtectedAndNeverLogged) {
  KES_REQUIRE_POSTGRES();
  test::PostgresServer& server = SharedPostgres();
  const std::string secret = "Wr0ng-Secret-4711";
  Ref<TIniFileConfiguration> config = Make<TIniFileConfiguration>(
      folder_.File("config"), IniConfigurationOptions{folder_.Path() / "secret.key", nullptr});
  instance_->SetConfig(Ref<IConfiguration>(config.get()));
  // Debug mode makes the interface log the line with URL and user that is checked below.
  instance_->SetOptions(TGlobalOptions{goDebugMode});

  Ref<TDatabaseLogInterface> log = MakeDatabaseLog(WithoutPrefix(server.Url()), server.User(), secret);
  log->SaveConfig(std::string(ccLogging), "LogInterface0");
  // Read with ReadString to see the text as it is stored; LoadConfig further down turns it back
  // into the password.
  const std::string stored = config->ReadString(ccLogging, "LogInterface0", "Password", "");
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(secret), std::string::npos);
  Ref<TDatabaseLogInterface> loaded = Make<TDatabaseLogInterface>(Instance());
  loaded->LoadConfig(std::string(ccLogging), "LogInterface0");
  EXPECT_EQ(loaded->GetPassword(), secret);
  EXPECT_EQ(loaded->GetStartStatement(), kStartStatement);
  EXPECT_EQ(loaded->GetCaption(), "SQL Database");

  // The wrong password fails the login; neither the debug line nor the error carries it.
  const Ref<IPlaylistItem> item(MakeItem("A", "T").get());
  EXPECT_THROW(log->StartLog(item, "1"), sql::SqlError);
  const auto entries = instance_->Logger().Entries();
  // The single entry is the debug line: the failed login is thrown to the caller and not logged
  // here as well.
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].category, lcInfo);
  EXPECT_EQ(entries[0].text, "Database log: url=" + WithoutPrefix(server.Url()) + ", user=" + server.User());
  try {
    log->StopLog(item, "1", 5);
    FAIL() << "logged in with a wrong password";
  } catch (const sql::SqlError& e) {
    EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    // 28P01 is PostgreSQL's code for a wrong password, so the failure is the login and not, say,
    // an unreachable server.
    EXPECT_EQ(e.SqlState(), "28P01");
  }
  instance_->SetOptions(TGlobalOptions{});
}

TEST_F(DatabaseLogInterfaceTest, AStoppedServerGivesOneErrorPerEventOnTheLoggerThread) {
  KES_REQUIRE_POSTGRES();
  test::PostgresServer& server = SharedPostgres();
  auto check =
      sql::DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), server.Password());
  CreatePlays(check);
  check = nullptr;

  factory_ = std::make_unique<TFactory>(Instance());
  instance_->SetFactory(factory_.get());
  // The modules register their log interface types with the factory, so both must be initialized
  // before LoadConfig can create "Database" and "File" by name.
  for (Ref<IModule> module : {Ref<IModule>(Make<TCoreLoggingModule>(Instance()).get()),
                              Ref<IModule>(Make<TSQLDatabasesModule>(Instance()).get())})
    module->Initialize();
  auto& config = instance_->Config();
  config.WriteString(ccLogging, "LogInterface0", "Type", "Database");
  config.WriteString(ccLogging, "LogInterface0", "URL", WithoutPrefix(server.Url()));
  config.WriteString(ccLogging, "LogInterface0", "User", server.User());
  // WritePassword stores the protected form that loading a password expects, unlike the
  // WriteString calls around it.
  config.WritePassword(ccLogging, "LogInterface0", "Password", server.Password());
  config.WriteString(ccLogging, "LogInterface0", "StartStatement", kStartStatement);
  config.WriteString(ccLogging, "LogInterface0", "StopStatement", kStopStatement);
  const std::string file = folder_.File("play.log");
  config.WriteString(ccLogging, "LogInterface1", "Type", "File");
  config.WriteString(ccLogging, "LogInterface1", "Filename", file);
  config.WriteString(ccLogging, "LogInterface1", "StartFormat", "start %g %b");
  config.WriteString(ccLogging, "LogInterface1", "StopFormat", "stop %g %b");

  logger_ = Make<TLogger>(Instance());
  instance_->SetLogger(Ref<ILogger>(logger_.get()));
  logger_->LoadConfig();
  Ref<ILogInterfaceList> list = logger_->GetLogInterfaces();
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_TRUE(Query<IDatabaseLogInterface>(list->GetItem(0)));
  EXPECT_TRUE(Query<IFileLogInterface>(list->GetItem(1)));
  list->SetActive(true);

  Ref<TThreadProbeItem> before = MakeItem("A", "before");
  logger_->StartLog(Ref<IPlaylistItem>(before.get()), "p1");
  logger_->StopLog(Ref<IPlaylistItem>(before.get()), "p1", 30'000'000);
  // Waits until the queued lines are written, so both p1 lines are in the database before the
  // server stops.
  logger_->FlushItemLog();
  server.Stop();
  Ref<TThreadProbeItem> after = MakeItem("A", "after");
  logger_->StartLog(Ref<IPlaylistItem>(after.get()), "p2");
  logger_->StopLog(Ref<IPlaylistItem>(after.get()), "p2", 40'000'000);
  logger_->FlushItemLog();

  // The file log comes after the failing database log in the list and still gets all four lines,
  // so one interface's error does not hold up the next.
  EXPECT_EQ(ReadWholeFile(file), "start p1 before\r\nstop p1 before\r\nstart p2 after\r\nstop p2 after\r\n");
  Ref<ILogEntryList> entries = logger_->GetEntries();
  std::vector<std::string> errors;
  for (std::int32_t i = 0; i < entries->GetCount(); ++i)
    if (entries->GetItem(i)->GetCategory() == lcError) errors.push_back(entries->GetItem(i)->GetMessage());
  // One error for the start and one for the stop of p2; a retry inside an event is not reported
  // separately.
  ASSERT_EQ(errors.size(), 2U) << ::testing::PrintToString(errors);
  for (const std::string& e : errors)
    EXPECT_EQ(e.rfind("Logging error (SQL Database): ", 0), 0U) << e;

  // Every title read (both interfaces, every event) happened on the logger's thread.
  for (auto& item : {before, after}) {
    const std::vector<std::string> threads = item->Threads();
    // Four reads are two interfaces times two events. The count is the same for the item logged
    // while the server was down, so a retry does not expand the title again.
    EXPECT_EQ(threads.size(), 4U);
    for (const std::string& t : threads)
      EXPECT_EQ(t, "MessageThread TLogger");
  }

  server.Start();
  check =
      sql::DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), server.Password());
  // The p2 lines are missing from the database even with the server back, as a failed line is not
  // queued for a later attempt.
  EXPECT_EQ(ReadPlays(check), (std::vector<PlayRow>{{"p1", "A", "before", 0, "start"},
                                                    {"p1", "A", "before", 30'000'000, "stop"}}));
}

}  // namespace
}  // namespace kes
