// The database server under load: 20 clients (cpp-httplib, keep-alive) ask the REST server for
// /database/<ID>/folder/<n>/items, a folder of 1,000 items in a local own database of 50,000
// items, one request after the other, for KES_DB_BENCH_SECONDS (default 20 s); KES_DB_BENCH_CLIENTS
// changes the number of clients (1 gives the time of one request alone). A second run asks for a
// single item by ID. Latency percentiles and failures as counters.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DB/own/KestrovaDBLite.h"
#include "DB/schema/SchemaSetup.h"
#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "remote/rest/DBRESTPlugin.h"
#include "remote/rest/RESTRemote.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace {

using namespace kes;
using Clock = std::chrono::steady_clock;

// The sequences row in Station repeats this number as a literal, so the two have to change
// together.
constexpr int kItems = 50'000;
constexpr int kFolders = 50;  // 1,000 items each

// An unset variable, text without a leading number, zero and a negative number all end in the
// default of 20, because atoi gives 0 for text it can't read.
int Clients() {
  const char* text = std::getenv("KES_DB_BENCH_CLIENTS");
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : 20;
}

// Falls back to 20 in the same way as Clients(). Each Load call reads it again, so the length
// holds per benchmark and not for the whole program.
int Seconds() {
  const char* text = std::getenv("KES_DB_BENCH_SECONDS");
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : 20;
}

/// The file of 50,000 items in 50 folders, a connected backend and the REST server on it.
struct Station {
  // The steps build on each other: the factory and its classes first, then a filled and committed
  // file, then the configuration the backend loads, and the REST server last, when the database
  // list is already in the instance.
  Station() {
    instance->SetFactory(&factory);
    Make<TCoreModule>(data)->Initialize();
    factory.RegisterClass(IRESTPlugin::IID, TDBRESTPlugin::ClassRef().GetFactoryClass(), 0);
    const std::string file = folder.File("own.db");
    auto c = sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file);
    id = SetupDatabase(*c, "lite");
    // This has to come before BEGIN, since SQLite refuses to change the setting inside a
    // transaction. It holds for this connection alone; the backend under test gets its own value,
    // NORMAL, from the configuration below.
    c->CreateStatement()->Execute("PRAGMA synchronous=OFF");
    // One transaction spans all the inserts. Without it SQLite would commit each of the roughly
    // 100,000 rows on its own.
    c->CreateStatement()->Execute("BEGIN IMMEDIATE TRANSACTION");
    auto folderRow =
        c->PrepareStatement("INSERT INTO folders (idx, station, parent, name) VALUES (?, 1, NULL, ?)");
    for (int f = 1; f <= kFolders; ++f) {
      folderRow->SetInt(1, f);
      folderRow->SetString(2, "Folder " + std::to_string(f));
      folderRow->ExecuteUpdatePrepared();
    }
    auto item = c->PrepareStatement(
        "INSERT INTO items (idx, title, artists, type, duration, totalduration, xmltype, created) "
        "VALUES (?, ?, ?, 'Music', 200.5, 210.25, 'File', '2026-12-27 10:00:00')");
    auto filed = c->PrepareStatement("INSERT INTO item_folders (item, station, folder) VALUES (?, 1, ?)");
    for (int i = 1; i <= kItems; ++i) {
      const std::string n = std::to_string(i);
      item->SetInt(1, i);
      item->SetString(2, "Title " + n);
      item->SetString(3, "Artist " + n);
      item->ExecuteUpdatePrepared();
      filed->SetInt(1, i);
      // Deals the items out in turn: item 1 goes to folder 1, item 50 to folder 50, item 51 to
      // folder 1 again. Each folder ends with 1,000 items whose numbers lie 50 apart.
      filed->SetInt(2, 1 + (i - 1) % kFolders);
      filed->ExecuteUpdatePrepared();
    }
    // The rows above bring their own idx, so the sequence is set by hand to the highest one used.
    c->CreateStatement()->Execute("INSERT INTO sequences (name, value) VALUES ('items_idx_seq', 50000)");
    // Other connections see the rows only after this commit, so it stands before the backend is
    // set up.
    c->CreateStatement()->Execute("COMMIT TRANSACTION");
    instance->Config().WriteString(ccDatabase, "Database0", "Filename", file);
    instance->Config().WriteString(ccDatabase, "Database0", "DatabaseID", id);
    instance->Config().WriteString(ccDatabase, "Database0", "Synchronous", "NORMAL");
    db = Make<TKestrovaDBLite>(data);
    db->LoadConfig(std::string(ccDatabase), "Database0");
    list = Make<TDatabaseList>(data);
    list->Add(Ref<IInterface>(static_cast<IDatabase*>(db.get())));
    db->SetActiveSync();
    instance->SetDatabases(Ref<IDatabaseList>(list.get()));
    port = test::FreeLoopbackPort();
    remote = Make<TRESTRemote>(data);
    remote->SetPort(static_cast<std::uint16_t>(port));
    // The clients in Load send no credentials.
    remote->SetAnonymousAccess(true);
    remote->SetActive(true);
  }

  // The order of the members matters: data is made from instance, and factory from data, before
  // the constructor body uses them.
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data{instance.get()};
  TFactory factory{data};
  test::TempFolder folder{"kestrova-bench-dbserver"};
  std::string id;
  Ref<TKestrovaDBLite> db;
  Ref<TDatabaseList> list;
  int port = 0;
  Ref<TRESTRemote> remote;
};

// The first call fills the database. Both benchmarks make a call for their URL prefix before the
// timed loop, so the filling is not measured, and the second benchmark reuses the same server.
Station& TheStation() {
  static Station* station = new Station();  // lives to the end of the process, like the file
  return *station;
}

/// Clients() clients ask for `path(client, n)` one request after the other; the counters.
template <class Path>
void Load(benchmark::State& state, Path path, std::size_t minimumBody) {
  Station& station = TheStation();
  std::vector<double> latencies;
  std::mutex mutex;
  std::atomic<long> failures{0};
  // One deadline for all clients. It is checked only before a request, so a request already under
  // way is finished and still counted.
  const auto end = Clock::now() + std::chrono::seconds(Seconds());
  std::vector<std::thread> clients;
  for (int c = 0; c < Clients(); ++c) {
    // The client number is copied because the loop goes on changing it. The rest is taken by
    // reference, which holds because the threads are joined before Load returns.
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", station.port);
      client.set_keep_alive(true);
      // Each thread collects its own times and takes the lock once at its end, so waiting for the
      // mutex never enters a latency.
      std::vector<double> own;
      for (int n = 0; Clock::now() < end; ++n) {
        const auto start = Clock::now();
        auto res = client.Get(path(c, n));
        own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // A missing response is tested first, as there is no status or body to read then. The size
        // check also catches a 200 reply with too little content. Failed requests stay in the
        // latencies.
        if (!res || res->status != 200 || res->body.size() < minimumBody) ++failures;
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), own.begin(), own.end());
    });
  }
  for (auto& t : clients)
    t.join();
  std::sort(latencies.begin(), latencies.end());
  // The rank is rounded down: with 10 values the median is index 4 (0.5 * 9 = 4.5) and p99 is
  // index 8. The empty case is caught first because size() - 1 would wrap around.
  auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
  };
  state.counters["requests"] = static_cast<double>(latencies.size());
  state.counters["failed"] = static_cast<double>(failures.load());
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = at(1.0);
}

// The minimum body of 60,000 bytes asks for at least 60 bytes per item of a full folder.
void BM_FolderOf1000Items(benchmark::State& state) {
  const std::string prefix = "/database/" + TheStation().id + "/folder/";
  for (auto _ : state)
    Load(
        state,
        [&](int client, int n) {
          // Clients start 7 folders apart and step through all 50: client 3 begins at folder 22,
          // reaches 50 at n = 28 and goes on with folder 1.
          return prefix + std::to_string(1 + (client * 7 + n) % kFolders) + "/items";
        },
        1000 * 60);
}
// Load runs for a set time by itself, so one iteration is enough. Real time is used because the
// main thread mostly waits in join.
BENCHMARK(BM_FolderOf1000Items)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SingleItem(benchmark::State& state) {
  const std::string prefix = "/database/" + TheStation().id + "/item/";
  // 97 shares no factor with 50,000, so a client meets every item before one repeats. Client 2
  // with n = 1 asks for item 5104 (5006 + 97 + 1).
  for (auto _ : state)
    Load(
        state,
        [&](int client, int n) { return prefix + std::to_string(1 + (client * 2503 + n * 97) % kItems); },
        50);
}
BENCHMARK(BM_SingleItem)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
