/*
 * Drives the connection logic of the database base class through a scripted backend that is told
 * whether a connect succeeds, fails or blocks and whether the connection is alive. Activation only
 * moves the state to connecting; the connect itself is done in a cycle of the connect thread,
 * which the tests run on demand with RunConnectCycleNow, or directly by SetActiveSync. Each test
 * then compares the state, the recorded messages, the log and the script's counters. The last
 * tests block a connect to check queries and destruction while the thread is busy.
 */
#include "core/database/BaseDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/types/DateTimeFormat.h"
#include "playout/playlist/Playlist.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/ScriptedDatabase.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::DatabaseScript;
using Connect = DatabaseScript::Connect;
using Alive = DatabaseScript::Alive;

/// A scripted database on a test instance whose factory makes playlists; messages of the
/// database are recorded in the posting thread.
class BaseDatabaseTest : public ::testing::Test {
 protected:
  // The playlist class is registered before the instance gets the factory, so playlists can be
  // made from the first use on.
  BaseDatabaseTest() {
    factory_.RegisterClass(IPlaylist::IID, TPlaylist::ClassRef().GetFactoryClass(), 0);
    instance_->SetFactory(&factory_);
  }
  // The database goes first, while the factory, recorder and script it may still use exist. The
  // instance is declared before the factory and outlives it, so its pointer is cleared here.
  ~BaseDatabaseTest() override {
    db_ = nullptr;
    instance_->SetFactory(nullptr);
  }

  /// The database's messages; DATABASE_CHANGE with the names of the flags it carries.
  std::vector<std::string> Messages() {
    std::vector<std::string> names;
    for (const auto& m : recorder_.Messages()) {
      // The recorder listens to the whole instance, so messages of other senders are left out.
      if (m.sender != db_->GetObjectID()) continue;
      std::string name = m.name;
      if (name == "DATABASE_CHANGE") {
        const auto flags = static_cast<std::uint32_t>(m.params.at(0).AsInt64());
        std::string parts;
        // A flag counts only if all its bits are set. A message with cdDBState and cdCOStatus
        // becomes "DATABASE_CHANGE state|status", in the order of this list; flags not listed here
        // leave no trace in the text.
        for (const auto& [bit, text] : {std::pair{cdDBState, "state"}, std::pair{cdCOStatus, "status"},
                                        std::pair{cdCOGeneral, "general"}}) {
          if ((flags & bit) == bit) parts += (parts.empty() ? "" : "|") + std::string(text);
        }
        name += " " + parts;
      }
      names.push_back(name);
    }
    return names;
  }
  /// The system log as "I:" (info) or "E:" (error) and the text.
  std::vector<std::string> Log() {
    // An entry of any other category gets "?:", so it makes a comparison fail instead of passing
    // unnoticed.
    std::vector<std::string> lines;
    for (const auto& e : instance_->Logger().Entries())
      lines.push_back((e.category == lcError ? "E:" : e.category == lcInfo ? "I:" : "?:") + e.text);
    return lines;
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  TFactory factory_{Ref<IInstanceData>(instance_.get())};
  test::MessageRecorder recorder_{Ref<IInstanceData>(instance_.get())};
  // Shared with the database, so its counters can still be read after the database is destroyed.
  std::shared_ptr<DatabaseScript> script_ = std::make_shared<DatabaseScript>();
  Ref<test::TScriptedDatabase> db_ =
      Make<test::TScriptedDatabase>(Ref<IInstanceData>(instance_.get()), script_);
};

// The first five steps only tell the script how to answer and show no effect until the next
// connect or alive test. The others act on the database itself.
enum class Step {
  FailConnect,
  ForeignFailConnect,
  ConnectSucceeds,
  AliveFalse,
  AliveRaises,
  Activate,
  Deactivate,
  Disable,
  // Runs one pass of the connect thread's work at once, so no test has to wait for the thread's
  // own timing.
  Cycle,
  ActiveSync,
};

// One row of the table: the steps to take in turn, and what must hold after the last of them.
// Nothing is compared between steps, so the messages and log lines cover the whole row in order.
struct StateCase {
  const char* name;
  std::vector<Step> steps;
  TDatabaseState state;
  bool active;
  std::vector<std::string> messages;
  std::vector<std::string> log;
  const char* raised;  // what SetActiveSync raised
  const char* errorMessage;
  // Counts attempts, failed ones included: two cycles with a refused connect give 2.
  int connects;
  // Counts calls of the backend's disconnect. A connection found dead is not disconnected, so the
  // rows that lose it expect 0.
  int disconnects;
  // A cycle ticks only if it ends connected. Connecting, losing the connection and reconnecting in
  // the next cycle gives 2; if that reconnect fails it stays at 1. SetActiveSync runs no cycle and
  // gives 0.
  int ticks;
};

// The messages show how changes are gathered. A loss and a reconnect in one cycle post
// DATABASE_DISCONNECTED and DATABASE_CONNECTED but a single DATABASE_CHANGE after them. A failed
// retry leaves the state at connecting and posts nothing, it only logs. The error message is set
// by a failing SetActiveSync, not by failures in a cycle.
const std::vector<StateCase> kStateCases = {
    {"activation logs at once and leaves the connect to the thread",
     {Step::Activate},
     dsConnecting,
     true,
     {"DATABASE_CHANGE state|status"},
     {"I:Connecting to Scripted DB"},
     "",
     "",
     0,
     0,
     0},
    {"the next cycle connects and ticks",
     {Step::Activate, Step::Cycle},
     dsConnected,
     true,
     {"DATABASE_CHANGE state|status", "DATABASE_CONNECTED", "DATABASE_CHANGE state"},
     {"I:Connecting to Scripted DB", "I:Connected to Scripted DB"},
     "",
     "",
     1,
     0,
     1},
    {"a failing connect is retried each cycle and leaves the error message alone",
     {Step::FailConnect, Step::Activate, Step::Cycle, Step::Cycle},
     dsConnecting,
     true,
     {"DATABASE_CHANGE state|status"},
     {"I:Connecting to Scripted DB", "E:Error connecting to Scripted DB: connection refused",
      "E:Error connecting to Scripted DB: connection refused"},
     "",
     "",
     2,
     0,
     0},
    {"a connection that is not alive reconnects in the same cycle without DoDisconnect",
     {Step::Activate, Step::Cycle, Step::AliveFalse, Step::Cycle},
     dsConnected,
     true,
     {"DATABASE_CHANGE state|status", "DATABASE_CONNECTED", "DATABASE_CHANGE state", "DATABASE_DISCONNECTED",
      "DATABASE_CONNECTED", "DATABASE_CHANGE state"},
     {"I:Connecting to Scripted DB", "I:Connected to Scripted DB",
      "E:Lost connection to Scripted DB: connection lost", "I:Connected to Scripted DB"},
     "",
     "",
     2,
     0,
     2},
    {"an alive test that raises is a loss with its message; the reconnect may fail",
     {Step::Activate, Step::Cycle, Step::AliveRaises, Step::FailConnect, Step::Cycle},
     dsConnecting,
     true,
     {"DATABASE_CHANGE state|status", "DATABASE_CONNECTED", "DATABASE_CHANGE state", "DATABASE_DISCONNECTED",
      "DATABASE_CHANGE state"},
     {"I:Connecting to Scripted DB", "I:Connected to Scripted DB",
      "E:Lost connection to Scripted DB: server has gone away",
      "E:Error connecting to Scripted DB: connection refused"},
     "",
     "",
     2,
     0,
     1},
    {"an error that is no std::exception is logged and the thread goes on",
     {Step::ForeignFailConnect, Step::Activate, Step::Cycle, Step::ConnectSucceeds, Step::Cycle},
     dsConnected,
     true,
     {"DATABASE_CHANGE state|status", "DATABASE_CONNECTED", "DATABASE_CHANGE state"},
     {"I:Connecting to Scripted DB", "E:Error in the connect thread of Scripted DB: unknown exception",
      "I:Connected to Scripted DB"},
     "",
     "",
     2,
     0,
     1},
    {"deactivating a connected database disconnects it",
     {Step::Activate, Step::Cycle, Step::Deactivate},
     dsDisconnected,
     false,
     {"DATABASE_CHANGE state|status", "DATABASE_CONNECTED", "DATABASE_CHANGE state", "DATABASE_DISCONNECTED",
      "DATABASE_CHANGE state|status"},
     {"I:Connecting to Scripted DB", "I:Connected to Scripted DB"},
     "",
     "",
     1,
     1,
     1},
    {"disabling a connecting database stops it",
     {Step::FailConnect, Step::Activate, Step::Cycle, Step::Disable, Step::Cycle},
     dsDisconnected,
     true,
     {"DATABASE_CHANGE state|status", "DATABASE_DISCONNECTED", "DATABASE_CHANGE state|status"},
     {"I:Connecting to Scripted DB", "E:Error connecting to Scripted DB: connection refused"},
     "",
     "",
     1,
     1,
     0},
    {"SetActiveSync connects at once without the connecting line",
     {Step::ActiveSync},
     dsConnected,
     true,
     {"DATABASE_CONNECTED", "DATABASE_CHANGE state|status"},
     {},
     "",
     "",
     1,
     0,
     0},
    {"SetActiveSync on an active database does nothing, even while connecting",
     {Step::FailConnect, Step::Activate, Step::ActiveSync},
     dsConnecting,
     true,
     {"DATABASE_CHANGE state|status"},
     {"I:Connecting to Scripted DB"},
     "",
     "",
     0,
     0,
     0},
    {"SetActiveSync on a disabled database raises and stays disconnected",
     {Step::Disable, Step::ActiveSync},
     dsDisconnected,
     false,
     {"DATABASE_CHANGE status", "DATABASE_CHANGE state"},
     {},
     "Cannot connect to database because connection is disabled.",
     "Cannot connect to database because connection is disabled.",
     0,
     0,
     0},
    {"a failing SetActiveSync records its message and passes it on",
     {Step::FailConnect, Step::ActiveSync},
     dsDisconnected,
     false,
     {"DATABASE_CHANGE state"},
     {},
     "connection refused",
     "connection refused",
     1,
     0,
     0},
};

// GoogleTest finds this function through the namespace of its argument, so it must stay in the
// namespace of StateCase. Failures then show the row's name in place of its raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) {
  *os << c.name;
}

class StateTable : public BaseDatabaseTest, public ::testing::WithParamInterface<StateCase> {};

// Carries out the steps of one row on a new fixture and then compares everything the database has
// made visible.
TEST_P(StateTable, EventsGiveStateMessagesAndLog) {
  const StateCase& c = GetParam();
  // Stays empty when SetActiveSync returns normally, which is what the rows without an error
  // expect.
  std::string raised;
  for (Step step : c.steps) {
    switch (step) {
      case Step::FailConnect:
        script_->SetConnect(Connect::Raise);
        break;
      case Step::ForeignFailConnect:
        script_->SetConnect(Connect::RaiseForeign);
        break;
      case Step::ConnectSucceeds:
        script_->SetConnect(Connect::Succeed);
        break;
      case Step::AliveFalse:
        script_->SetAlive(Alive::False);
        break;
      case Step::AliveRaises:
        script_->SetAlive(Alive::Raise);
        break;
      case Step::Activate:
        db_->SetActive(true);
        break;
      case Step::Deactivate:
        db_->SetActive(false);
        break;
      case Step::Disable:
        db_->SetEnabled(false);
        break;
      case Step::Cycle:
        // A fatal check: if the cycle cannot run, the test ends here, since the comparisons below
        // would have no meaning.
        ASSERT_TRUE(db_->RunConnectCycleNow());
        break;
      case Step::ActiveSync:
        try {
          db_->SetActiveSync();
        } catch (const Exception& e) {
          raised = e.what();
        }
        break;
    }
  }
  EXPECT_EQ(db_->GetState(), c.state);
  EXPECT_EQ(db_->GetActive(), c.active);
  EXPECT_EQ(Messages(), c.messages);
  EXPECT_EQ(Log(), c.log);
  // Compares the characters, because one side is a std::string.
  EXPECT_EQ(raised, c.raised);
  EXPECT_EQ(db_->GetErrorMessage(), c.errorMessage);
  EXPECT_EQ(script_->Connects(), c.connects);
  EXPECT_EQ(script_->Disconnects(), c.disconnects);
  EXPECT_EQ(script_->Ticks(), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(BaseDatabase, StateTable, ::testing::ValuesIn(kStateCases), [](const auto& param) {
  std::string name;
  // GoogleTest allows only letters, digits and underscores in these names, so "the next cycle
  // connects" becomes "the_next_cycle_connects". Two rows must not end up with the same name. The
  // cast is needed because isalnum is undefined for negative char values.
  for (const char* p = param.param.name; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

/// One operation of IDatabase and what it gives: "" when it returns, else the error text.
struct OperationCase {
  const char* name;
  // Takes the interface, so the calls go the way a user of IDatabase makes them.
  std::function<std::string(IDatabase&)> run;
  const char* connected;  // the result once connected
};

// Turns an exception into its text so that results can be compared as strings. Only std::exception
// and classes derived from it are caught; anything else fails the test.
std::string Outcome(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST_F(BaseDatabaseTest, OperationsNeedAConnectionAndTheDefaultsDoLittle) {
  // Empty from the start and handed to the search as its target, where it has to stay empty.
  const Ref<IPlaylist> found = factory_.CreatePlaylist();
  const std::vector<OperationCase> cases = {
      {"CreatePlaylistItem", [](IDatabase& d) { return Outcome([&] { d.CreatePlaylistItem("17"); }); },
       "not implemented"},
      {"SavePlaylistItem", [](IDatabase& d) { return Outcome([&] { d.SavePlaylistItem(nullptr); }); },
       "not implemented"},
      {"ExecuteSQL", [](IDatabase& d) { return Outcome([&] { d.ExecuteSQL("DELETE FROM items"); }); },
       "not implemented"},
      {"GetPlaylist",
       [](IDatabase& d) {
         // A wrong result is raised as an error inside the body, so it shows up as text where ""
         // is expected. Without a connection GetPlaylist raises first, and "Not connected." comes
         // out.
         std::string result = Outcome([&] {
           if (d.GetPlaylist(TDateTime{46000.5})->GetCount() != 0) throw Exception("not empty");
         });
         return result;
       },
       ""},
      {"GetPlaylistByID",
       [](IDatabase& d) {
         return Outcome([&] {
           if (d.GetPlaylistByID("hour-7")->GetCount() != 0) throw Exception("not empty");
         });
       },
       ""},
      {"SearchItems",
       [&found](IDatabase& d) {
         return Outcome([&] {
           if (d.SearchItems("abba", found)->IsActive()) throw Exception("still searching");
           if (found->GetCount() != 0) throw Exception("found something");
         });
       },
       ""},
      {"FillDatabaseTree",
       [](IDatabase& d) { return Outcome([&] { d.FillDatabaseTree(nullptr, 0, TDatabaseNodeData{}); }); },
       ""},
  };
  // The same table runs twice, first without a connection, where each operation must refuse with
  // the same text, and then connected, where the defaults either say "not implemented" or give
  // something empty.
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(*db_), "Not connected.") << c.name;
  }
  // Unlike the operations in the table, this lookup does not raise without a connection; it finds
  // nothing, before and after connecting.
  EXPECT_FALSE(db_->ReverseLookup("/music/a.mp3"));
  db_->SetActiveSync();
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(*db_), c.connected) << c.name;
  }
  EXPECT_FALSE(db_->ReverseLookup("/music/a.mp3"));
  EXPECT_TRUE(db_->GetCapabilities().Empty());
  EXPECT_EQ(db_->GetID(), "TScriptedDatabase");
}

TEST_F(BaseDatabaseTest, ChangedConnectionDetailsReconnectAWorkingDatabase) {
  db_->SetActive(true);
  ASSERT_TRUE(db_->RunConnectCycleNow());
  ASSERT_EQ(db_->GetState(), dsConnected);
  // Drops the messages of the first connect, so that front() below is the first message caused by
  // the new server.
  recorder_.Clear();
  // The server is restart-critical: the live connection is closed and the state goes back to
  // connecting. The new connect comes with the next cycle, so Connects() reaches 2 only after it.
  db_->SetServer("db2.example.org");
  EXPECT_EQ(db_->GetState(), dsConnecting);
  EXPECT_EQ(script_->Disconnects(), 1);
  EXPECT_EQ(Messages().front(), "DATABASE_DISCONNECTED");
  EXPECT_EQ(Log().back(), "I:Connecting to Scripted DB");
  ASSERT_TRUE(db_->RunConnectCycleNow());
  EXPECT_EQ(db_->GetState(), dsConnected);
  EXPECT_EQ(script_->Connects(), 2);
  // A setting that is not restart-critical leaves the connection alone.
  db_->SetOwnCaption("Other name");
  EXPECT_EQ(script_->Disconnects(), 1);
  EXPECT_EQ(db_->GetState(), dsConnected);
}

TEST_F(BaseDatabaseTest, CurrentAndNextPlaylistAskForNowAndOneHourLater) {
  // Half an hour before New Year, so that one hour later crosses the day, the month and the year
  // together.
  test::ManualClock clock(EncodeDateTime(2026, 12, 31, 23, 30, 0));
  db_->SetActiveSync();
  db_->GetCurrentPlaylist();
  db_->GetNextPlaylist();
  const std::vector<TDateTime> requests = script_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Compared as text down to the second, which avoids an exact comparison of date values. In this
  // format "mm" is the month and "nn" the minutes.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", requests[0]), "2026-12-31 23:30:00");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", requests[1]), "2027-01-01 00:30:00");
}

TEST_F(BaseDatabaseTest, CustomCaptionNamesTheDatabaseAndIsSavedOnlyWhenSet) {
  auto& config = instance_->Config();
  db_->SetCustomCaption("Studio A");
  EXPECT_EQ(db_->GetCaption(), "Studio A");
  EXPECT_EQ(db_->GetCustomCaption(), "Studio A");
  db_->SetActive(true);
  EXPECT_EQ(Log(), (std::vector<std::string>{"I:Connecting to Studio A"}));
  db_->SaveConfig("database", "Database0");
  // The default "missing" tells an absent key from one that is saved empty.
  EXPECT_EQ(config.ReadString("database", "Database0", "CustomCaption", "missing"), "Studio A");

  db_->SetCustomCaption("");
  EXPECT_EQ(db_->GetCaption(), "Scripted DB");
  // Without erasing, the "Studio A" of the first save would still be there and hide whether the
  // second save wrote the key.
  config.EraseSection("database", "Database0");
  db_->SaveConfig("database", "Database0");
  EXPECT_EQ(config.ReadString("database", "Database0", "CustomCaption", "missing"), "missing");

  config.WriteString("database", "Database1", "CustomCaption", "Loaded");
  db_->LoadConfig("database", "Database1");
  EXPECT_EQ(db_->GetCaption(), "Loaded");
  // The custom caption "Loaded" still covers this one; it shows only after the custom caption is
  // emptied.
  db_->SetOwnCaption("Renamed backend");
  db_->SetCustomCaption("");
  EXPECT_EQ(db_->GetCaption(), "Renamed backend");
}

TEST_F(BaseDatabaseTest, AChangedCaptionIsSeenInsideTheUpdateAndByOthersAfterIt) {
  std::string inside;
  std::string outside;
  Updating(*db_, [&] {
    db_->SetCustomCaption("New name");
    inside = db_->GetCaption();
    // The other thread is joined inside the update, so its read surely comes before the update
    // ends, and the string it writes can be read afterwards without a lock.
    std::thread other([&] { outside = db_->GetCaption(); });
    other.join();
  });
  EXPECT_EQ(inside, "New name");
  EXPECT_EQ(outside, "Scripted DB");  // the update had not ended yet
  EXPECT_EQ(db_->GetCaption(), "New name");
}

TEST_F(BaseDatabaseTest, TheConnectThreadIsNamedAfterTheUniqueID) {
  // The thread enters the registry once it runs.
  EXPECT_TRUE(test::WaitUntil([] {
    // Searches by name, since the test does not know the thread's id.
    for (const auto& [tid, name] : ThreadRegistry::All())
      if (name == "ConnectThread Scripted") return true;
    return false;
  }));
}

TEST_F(BaseDatabaseTest, SyncSearchHandlerIsNeverActive) {
  const Ref<TSyncDatabaseSearchHandler> handler =
      Make<TSyncDatabaseSearchHandler>(Ref<IInstanceData>(instance_.get()));
  EXPECT_FALSE(handler->IsActive());
  EXPECT_TRUE(Query<IObservable>(Ref<IDatabaseSearchHandler>(handler.get())));
}

// The state, the error message and the captions answer while a connect hangs with the lock.
TEST_F(BaseDatabaseTest, StateAnswersAtOnceWhileAConnectBlocks) {
  db_->SetCustomCaption("Remote");
  // From here a connect stops inside the script until ReleaseConnect, with the database's lock
  // held.
  script_->SetConnect(Connect::Block);
  db_->SetActive(true);
  // Makes the thread start a cycle now; the wait below then returns once it is stuck in the
  // connect.
  db_->WakeConnectThread();
  ASSERT_TRUE(script_->WaitConnectBlocked());
  // Should a query wait for the lock, the connect is let go after 5 s so that the test ends.
  std::atomic<bool> done{false};
  // Lets the connect go in either case: within about 10 ms after done is set, or after 500 rounds
  // of 10 ms. The test thus needs no other call to release it.
  std::thread watchdog([&] {
    for (int i = 0; i < 500 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    script_->ReleaseConnect();
  });
  const auto start = std::chrono::steady_clock::now();
  const TDatabaseState state = db_->GetState();
  const std::string error = db_->GetErrorMessage();
  const std::string caption = db_->GetCaption();
  const std::string custom = db_->GetCustomCaption();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Read before done is set. If a query had waited for the lock, the watchdog would have released
  // the connect in the meantime and this would be false.
  const bool stillBlocked = script_->ConnectBlocked();
  done = true;
  // Joined before the checks, as destroying a std::thread that is still joinable ends the program.
  watchdog.join();
  EXPECT_TRUE(stillBlocked);
  EXPECT_LT(elapsed, std::chrono::milliseconds(50));
  EXPECT_EQ(state, dsConnecting);
  EXPECT_EQ(error, "");
  EXPECT_EQ(caption, "Remote");
  EXPECT_EQ(custom, "Remote");
  ASSERT_TRUE(db_->RunConnectCycleNow());
  EXPECT_EQ(db_->GetState(), dsConnected);
}

// The last reference goes while the thread is inside DoConnect: the release waits for the
// connect, then disconnects the whole object.
TEST_F(BaseDatabaseTest, ReleasingTheLastReferenceDuringAConnectIsClean) {
  script_->SetConnect(Connect::Block);
  db_->SetActive(true);
  db_->WakeConnectThread();
  ASSERT_TRUE(script_->WaitConnectBlocked());
  // Releasing blocks until the connect is over, so it needs a thread of its own; this one has to
  // stay free to let the connect go.
  std::thread releaser([this] { db_ = nullptr; });
  // Makes sure the destruction has begun, so that Destroyed() being false means it is waiting and
  // not that it has yet to start.
  ASSERT_TRUE(script_->WaitDestroying());
  EXPECT_FALSE(script_->Destroyed());  // waits for the thread, which still connects
  script_->ReleaseConnect();
  releaser.join();
  // The script can still be asked because the fixture shares its ownership. The fixture's
  // destructor later finds db_ already null.
  EXPECT_TRUE(script_->Destroyed());
  EXPECT_EQ(script_->Connects(), 1);
  // The connect that was under way was completed first, so the connection it made is closed once.
  EXPECT_EQ(script_->Disconnects(), 1);
  // The thread must have left the registry by the time the release returns.
  for (const auto& [tid, name] : ThreadRegistry::All())
    EXPECT_NE(name, "ConnectThread Scripted");
}

}  // namespace
}  // namespace kes
