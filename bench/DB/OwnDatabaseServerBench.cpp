// The own database on the private PostgreSQL server (loopback TCP, fsync off), with the data of
// the local generator benchmark: 50,000 items in 20 folders, artists drawn from 8,000 names,
// 30 days of hour playlists (12 items an hour) as history, filled by the server itself.
// - A day of 24 hours generated from a 12-item template, with and without storing each hour.
//   The peer is psql running the generator's history and folder queries on the same database
//   (its start-up measured apart and taken off), so the figure reads as a ratio.
// - One playlist cache run of 24 hours of 15 items: the longest time another caller of the
//   database waits while the run reads the hours (one update per hour) and writes the files
//   (outside it), and apart the whole run. The peer is psql reading the same 24 hours with their
//   items' rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "DB/base/SqlVariant.h"
#include "DB/own/DBTemplate.h"
#include "DB/own/KestrovaDBPro.h"
#include "DB/own/PlaylistGenerator.h"
#include "bench/DB/GeneratorPeerQueries.h"
#include "core/factory/Factory.h"
#include "core/tools/Process.h"
#include "core/types/Clock.h"
#include "core/types/DateTime.h"
#include "core/types/DateTimeFormat.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {

/// A workstation whose connect thread runs cycles on request only; it times the whole cache run
/// (AfterConnectCycle, where the hours are read and written).
class TTimedDBPro final : public TKestrovaDBPro {
  KES_CLASS(TTimedDBPro, TKestrovaDBPro)
 public:
  explicit TTimedDBPro(Ref<IInstanceData> instance) : TKestrovaDBPro(std::move(instance)) {
    SetConnectCycleMs(3'600'000);
  }
  double runSeconds = 0;

 protected:
  void AfterConnectCycle() noexcept override {
    const auto start = std::chrono::steady_clock::now();
    TKestrovaDBPro::AfterConnectCycle();
    runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};
KES_DEFINE_CLASS(TTimedDBPro)

namespace {

constexpr int kItems = 50'000;
constexpr int kItemsPerCachedHour = 15;
const TDateTime kDay = EncodeDateTime(2026, 12, 1);

struct ServerDatabase {
  ServerDatabase() {
    instance->SetFactory(&factory);
    Make<TCoreModule>(data)->Initialize();
    test::PostgresServer& server = test::SharedOwnPostgres();
    // For psql, before any thread of ours reads the environment.
    setenv("PGPASSWORD", server.Password().c_str(), 1);
    db = maker->Make(data);
    sql = maker->Connect();
    Run("INSERT INTO storages (idx, name, defaultLocation) VALUES (1, 'Music', '/music')");
    Run("INSERT INTO folders (idx, station, parent, name) SELECT f, 1, NULL, 'Folder ' || f FROM "
        "generate_series(1, 20) f");
    const std::string artist = "'Artist ' || (1 + (g * 7919) % 8000)";
    Run("INSERT INTO items (idx, title, artists, type, duration, totalduration, xmltype, created) SELECT g, "
        "'Title ' || g, " +
        artist + ", 'Music', 200, 200, 'File', '2026-11-01 10:00:00' FROM generate_series(1, 50000) g");
    Run("INSERT INTO item_artists (item, pos, artist) SELECT g, 0, " + artist +
        " FROM generate_series(1, 50000) g");
    Run("INSERT INTO item_filenames (item, storage, filename) SELECT g, 1, 'Pop/' || g || '.mp3' FROM "
        "generate_series(1, 50000) g");
    Run("INSERT INTO item_folders (item, station, folder) SELECT g, 1, 1 + (g - 1) % 20 FROM "
        "generate_series(1, 50000) g");
    Run("INSERT INTO playlist (station, slot, pos, item) SELECT 1, TIMESTAMP '2026-11-01 00:00:00' + h * "
        "INTERVAL '1 hour', p, 1 + ((h * 12 + p) * 104729) % 50000 FROM generate_series(0, 719) h, "
        "generate_series(0, 11) p");
    Run("SELECT setval('items_idx_seq', 50000)");
    Run("SELECT setval('folders_idx_seq', 20)");
    Run("ANALYZE");
    db->UpdateStorages();
    Ref<IDBTemplate> hour = db->CreateTemplate();
    hour->SetName("Day");
    for (int t = 0; t < 12; ++t) {
      Ref<TDBTemplateItem> line = Make<TDBTemplateItem>(data);
      line->SetFolder(1 + t % 12);
      line->SetFixed(t % 3 == 0);
      line->SetOptional(t >= 10);
      hour->Add(Ref<IInterface>(static_cast<IDBTemplateItem*>(line.get())));
    }
    templateID = db->SaveTemplate(0, hour);
  }
  void Run(const std::string& text) { sql->CreateStatement()->Execute(text); }

  /// Seconds that one psql run of `script` takes on this database.
  double Psql(const std::string& script) {
    test::PostgresServer& server = test::SharedOwnPostgres();
    const std::string output = folder.File("psql.out");
    TSpawnOptions options;
    options.outputFile = output;
    options.nullInput = true;
    const auto start = std::chrono::steady_clock::now();
    const int code = WaitForProgram(
        SpawnProgram("psql",
                     {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", server.Host(), "-p",
                      std::to_string(server.Port()), "-U", server.User(), "-d", Database(), "-f", script},
                     options));
    const auto end = std::chrono::steady_clock::now();
    std::remove(output.c_str());
    if (code != 0) throw std::runtime_error("psql failed");
    return std::chrono::duration<double>(end - start).count();
  }
  std::string Database() {
    sql::ResultSet rows = sql->CreateStatement()->ExecuteQuery("SELECT current_database()");
    rows.Next();
    return rows.GetString(1);
  }

  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data{instance.get()};
  TFactory factory{data};
  test::TempFolder folder{"kestrova-bench-server"};
  std::unique_ptr<test::OwnDatabaseMaker> maker = test::MakePostgresDatabaseMaker();
  Ref<TKestrovaDB> db;
  std::shared_ptr<sql::Connection> sql;
  std::int32_t templateID = 0;
};

ServerDatabase& Server() {
  static ServerDatabase* server = new ServerDatabase();  // lives to the end of the process, like the server
  return *server;
}

/// range(0): 1 stores each hour, 0 only generates it.
void BM_ServerGenerateDayOf24Hours(benchmark::State& state) {
  ServerDatabase& own = Server();
  const bool store = state.range(0) != 0;
  for (auto _ : state) {
    {
      TDBPlaylistGenerator generator(own.data, kDay, Ref<IKestrovaDB>(own.db.get()));
      for (int h = 0; h < 24; ++h) {
        const TDateTime slot = kDay + h / 24.0;
        Ref<IStrings> warnings;
        Ref<IPlaylist> playlist;
        generator.Generate(own.templateID, warnings, playlist, slot);
        if (playlist->GetCount() != 12) state.SkipWithError("an hour without 12 items");
        if (store) own.db->SavePlaylist(slot, playlist);
      }
    }
    state.PauseTiming();
    own.Run("DELETE FROM playlist WHERE slot >= '2026-12-01'");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ServerGenerateDayOf24Hours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

/// The peer: the generator's two history queries and the queries of the 12 folders it uses, each
/// once, as a day's run makes them.
void BM_PsqlGeneratorQueries(benchmark::State& state) {
  ServerDatabase& own = Server();
  const std::string empty = own.folder.File("empty.sql");
  const std::string queries = own.folder.File("queries.sql");
  std::ofstream(empty) << "";
  bench::WriteGeneratorPeerQueries(queries);
  for (auto _ : state) {
    const double startOnly = own.Psql(empty);
    const double withQueries = own.Psql(queries);
    state.SetIterationTime(std::max(0.0, withQueries - startOnly));
  }
}
BENCHMARK(BM_PsqlGeneratorQueries)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

/// The 24 hours from the current one, 15 stored items each (written once per process).
TDateTime CachedHours(ServerDatabase& own) {
  static const TDateTime first = [&] {
    const TDateTime start = StartOfTheHour(Now());
    for (int h = 0; h < 24; ++h) {
      Ref<IPlaylist> hour = own.factory.CreateTemporaryPlaylist();
      for (int p = 0; p < kItemsPerCachedHour; ++p)
        hour->Add(
            own.db->CreatePlaylistItem(std::to_string(1 + (h * kItemsPerCachedHour + p) * 37 % kItems)));
      own.db->SavePlaylist(TDateTime(start.Value + (h + 0.5) / 24.0), hour);
    }
    return start;
  }();
  return first;
}

void BM_CacheRunOf24HoursLongestWait(benchmark::State& state) {
  ServerDatabase& own = Server();
  CachedHours(own);
  own.instance->SetRootFolder(own.folder.Path().string() + "/");
  own.instance->SetPlayoutMode(true);
  auto* stored = dynamic_cast<TKestrovaDBPro*>(own.db.get());
  if (stored == nullptr) {
    state.SkipWithError("not the server backend");
    return;
  }
  // The maker's workstation stays out of the folder; the timed one caches at every cycle.
  stored->SetPlaylistCacheHours(0);
  Ref<TTimedDBPro> timed = Make<TTimedDBPro>(own.data);
  timed->SetProtocol(stored->GetProtocol());
  timed->SetHost(stored->GetHost());
  timed->SetDatabase(stored->GetDatabase());
  timed->SetUser(stored->GetUser());
  timed->SetPassword(stored->GetPassword());
  timed->SetDatabaseID(stored->GetDatabaseID());
  timed->SetPlaylistCacheInterval(0);
  timed->SetActiveSync();
  // Another caller of the database (as the playout asking for its hour) waits at most this long.
  double runs = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    double longestWait = 0;
    std::thread prober([&] {
      while (!done.load()) {
        const auto start = std::chrono::steady_clock::now();
        timed->GetStorageLocation(1);
        longestWait = std::max(
            longestWait, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
    });
    if (!timed->RunConnectCycleNow()) state.SkipWithError("no cycle");
    done = true;
    prober.join();
    state.SetIterationTime(longestWait);
    runs += timed->runSeconds;
  }
  state.counters["run_ms"] = 1000.0 * runs / static_cast<double>(state.iterations());
  own.instance->SetPlayoutMode(false);
}
BENCHMARK(BM_CacheRunOf24HoursLongestWait)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

/// The peer: psql reading the 24 hours' rows with their items' rows.
void BM_PsqlCachedHoursRead(benchmark::State& state) {
  ServerDatabase& own = Server();
  const TDateTime first = CachedHours(own);
  const std::string empty = own.folder.File("empty.sql");
  const std::string queries = own.folder.File("hours.sql");
  std::ofstream(empty) << "";
  {
    std::ofstream script(queries);
    for (int h = 0; h < 24; ++h)
      script << "SELECT p.pos, p.xmldata, i.*, a.artist, f.filename FROM playlist p JOIN items i ON "
                "i.idx=p.item "
                "LEFT JOIN item_artists a ON a.item=i.idx LEFT JOIN item_filenames f ON f.item=i.idx WHERE "
                "p.station=1 AND p.slot='"
             << FormatDateTime("yyyy-mm-dd hh:00:00", TDateTime(first.Value + (h + 0.5) / 24.0))
             << "' ORDER BY p.pos;\n";
  }
  for (auto _ : state) {
    const double startOnly = own.Psql(empty);
    const double withQueries = own.Psql(queries);
    state.SetIterationTime(std::max(0.0, withQueries - startOnly));
  }
}
BENCHMARK(BM_PsqlCachedHoursRead)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kes

BENCHMARK_MAIN();
