// 2,000 play-log lines (a start and a stop for each of 1,000 items, eight decks' worth of an
// afternoon) through the SQL log interface into an SQLite file and into a private PostgreSQL
// server on loopback TCP, as the logger's thread writes them one after the other. "KeptConnection" is how the
// interface works; "ConnectionPerEvent" stops and starts the interface between events, so that every line
// opens its own connection, as the interface did before it kept one.
#include <benchmark/benchmark.h>

#include <string>

#include "DB/DatabaseLogInterface.h"
#include "platform/sql/Sql.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace {

using namespace kes;

constexpr int kItems = 1000;  // two lines each

constexpr const char* kCreatePlays =
    "CREATE TABLE plays (uid VARCHAR(40), deck INTEGER, artist VARCHAR(200), title VARCHAR(200), "
    "duration BIGINT, event VARCHAR(10))";

/// One server for every PostgreSQL row, started at first use.
test::PostgresServer& Server() {
  static test::PostgresServer server;
  if (!server.IsRunning()) server.Start();
  return server;
}

void WriteLines(benchmark::State& state, bool postgres, bool connectionPerEvent) {
  if (postgres && !test::PostgresServer::MissingReason().empty()) {
    state.SkipWithError(test::PostgresServer::MissingReason().c_str());
    return;
  }
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data(instance.get());
  test::TempFolder folder("kestrova-bench");
  std::string url, user, password;
  if (postgres) {
    url = Server().Url().substr(std::string_view("zdbc:").size());
    user = Server().User();
    password = Server().Password();
  } else {
    url = "sqlite-3:" + folder.File("log.db");
  }
  {
    auto setup = sql::DriverManager::Default().GetConnectionWithLogin("zdbc:" + url, user, password);
    setup->CreateStatement()->Execute("DROP TABLE IF EXISTS plays");
    setup->CreateStatement()->Execute(kCreatePlays);
  }
  Ref<TDatabaseLogInterface> log = Make<TDatabaseLogInterface>(data);
  log->SetURL(url);
  log->SetUser(user);
  log->SetPassword(password);
  log->SetStartStatement("INSERT INTO plays VALUES (%g, 0, %a, %b, %d, 'start')");
  log->SetStopStatement("INSERT INTO plays VALUES (%g, 0, %a, %b, %d, 'stop')");
  log->SetActive(true);
  Ref<test::TFakePlaylistItem> fake = Make<test::TFakePlaylistItem>(data);
  fake->GetArtists()->Add("Anna Berg");
  fake->SetTitle("Morgenlied");
  fake->SetItemType(pitMusic);
  const Ref<IPlaylistItem> item(fake.get());
  int play = 0;
  const auto next = [&] {
    if (connectionPerEvent) {
      log->SetActive(false);
      log->SetActive(true);
    }
  };
  for (auto _ : state) {
    for (int i = 0; i < kItems; ++i, ++play) {
      const std::string id = "play-" + std::to_string(play);
      next();
      log->StartLog(item, id);
      next();
      log->StopLog(item, id, 1'800'000'000);
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems * 2);
  state.counters["lines"] = kItems * 2;
}

void BM_DatabaseLog2000Lines_SQLite_KeptConnection(benchmark::State& state) {
  WriteLines(state, false, false);
}
BENCHMARK(BM_DatabaseLog2000Lines_SQLite_KeptConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DatabaseLog2000Lines_SQLite_ConnectionPerEvent(benchmark::State& state) {
  WriteLines(state, false, true);
}
BENCHMARK(BM_DatabaseLog2000Lines_SQLite_ConnectionPerEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DatabaseLog2000Lines_PostgreSQL_KeptConnection(benchmark::State& state) {
  WriteLines(state, true, false);
}
BENCHMARK(BM_DatabaseLog2000Lines_PostgreSQL_KeptConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DatabaseLog2000Lines_PostgreSQL_ConnectionPerEvent(benchmark::State& state) {
  WriteLines(state, true, true);
}
BENCHMARK(BM_DatabaseLog2000Lines_PostgreSQL_ConnectionPerEvent)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
