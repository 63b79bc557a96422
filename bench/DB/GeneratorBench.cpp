// The playlist generator on a local own-database file: 50,000 items in 20 folders, artists drawn
// from 8,000 names, 30 days of hour playlists (12 items an hour) as history. One generator makes
// a day of 24 hours from a template of 12 items (2 optional) and each hour is stored. The floor is
// the sqlite3 shell running the generator's history and folder queries on the same file in the
// same run (its start-up measured apart and taken off). The heap growth while the generator lives
// is reported as its caches' size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "DB/base/SqlVariant.h"
#include "DB/own/DBTemplate.h"
#include "DB/own/KestrovaDBLite.h"
#include "DB/own/PlaylistGenerator.h"
#include "DB/schema/SchemaSetup.h"
#include "bench/DB/GeneratorPeerQueries.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/tools/Process.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace {

using namespace kes;

constexpr int kItems = 50'000;
constexpr int kFolders = 20;
constexpr int kArtists = 8'000;
// Gives 30 * 24 * 12 = 8,640 history rows.
constexpr int kHistoryDays = 30;
constexpr int kItemsPerHour = 12;
// The day to generate, which is also the first one after the history. A TDateTime counts in days
// here: whole numbers move the date and h / 24.0 adds hours.
const TDateTime kDay = EncodeDateTime(2026, 12, 1);

// The fixture is filled in two stages: plain SQL over its own connection writes the rows in bulk,
// then TKestrovaDBLite opens the finished file and saves the template through its own methods.
struct GeneratorFile {
  GeneratorFile() {
    instance->SetFactory(&factory);
    Make<TCoreModule>(data)->Initialize();
    file = folder.File("own.db");
    auto c = sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file);
    id = SetupDatabase(*c, "lite");
    c->CreateStatement()->Execute("PRAGMA synchronous=OFF");
    c->CreateStatement()->Execute("BEGIN IMMEDIATE TRANSACTION");
    c->CreateStatement()->Execute(
        "INSERT INTO storages (idx, name, defaultLocation) VALUES (1, 'Music', '/music')");
    for (int f = 1; f <= kFolders; ++f)
      c->CreateStatement()->Execute("INSERT INTO folders (idx, station, parent, name) VALUES (" +
                                    std::to_string(f) + ", 1, NULL, 'Folder " + std::to_string(f) + "')");
    auto item = c->PrepareStatement(
        "INSERT INTO items (idx, title, artists, type, duration, totalduration, xmltype, created) "
        "VALUES (?, ?, ?, 'Music', 200, 200, 'File', '2026-11-01 10:00:00')");
    auto artist = c->PrepareStatement("INSERT INTO item_artists (item, pos, artist) VALUES (?, 0, ?)");
    auto name = c->PrepareStatement("INSERT INTO item_filenames (item, storage, filename) VALUES (?, 1, ?)");
    auto filed = c->PrepareStatement("INSERT INTO item_folders (item, station, folder) VALUES (?, 1, ?)");
    // The fixed seed repeats the same artists and history on every run with the same standard
    // library, so figures can be compared. Both distributions draw from this one generator, so an
    // extra draw for the items would also change the history.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> pickArtist(1, kArtists);
    for (int i = 1; i <= kItems; ++i) {
      const std::string n = std::to_string(i);
      // The name goes both into the item's own artists column and into its item_artists row, so it
      // is drawn once and kept.
      const std::string who = "Artist " + std::to_string(pickArtist(random));
      item->SetInt(1, i);
      item->SetString(2, "Title " + n);
      item->SetString(3, who);
      item->ExecuteUpdatePrepared();
      artist->SetInt(1, i);
      artist->SetString(2, who);
      artist->ExecuteUpdatePrepared();
      name->SetInt(1, i);
      name->SetString(2, "Pop/" + n + ".mp3");
      name->ExecuteUpdatePrepared();
      filed->SetInt(1, i);
      // Deals the items out in turn: item 1 goes to folder 1, item 20 to folder 20 and item 21 to
      // folder 1 again, which leaves 2,500 items in each folder.
      filed->SetInt(2, 1 + (i - 1) % kFolders);
      filed->ExecuteUpdatePrepared();
    }
    auto played = c->PrepareStatement("INSERT INTO playlist (station, slot, pos, item) VALUES (1, ?, ?, ?)");
    std::uniform_int_distribution<int> pickItem(1, kItems);
    for (int h = 0; h < kHistoryDays * 24; ++h) {
      // Hour 0 is midnight on 1 November and hour 719 is 23:00 on 30 November, so the history ends
      // right before kDay.
      const TDateTime slot = kDay - kHistoryDays + h / 24.0;
      for (int p = 0; p < kItemsPerHour; ++p) {
        played->SetValue(1, ToSqlTimestamp(slot));
        played->SetInt(2, p);
        played->SetInt(3, pickItem(random));
        played->ExecuteUpdatePrepared();
      }
    }
    // The items were inserted with explicit idx values, so the sequence is set to the highest of
    // them by hand. The literal has to follow kItems.
    c->CreateStatement()->Execute("INSERT INTO sequences (name, value) VALUES ('items_idx_seq', 50000)");
    // Rows become visible to other connections only with the commit, so it has to come before the
    // database object opens the file.
    c->CreateStatement()->Execute("COMMIT TRANSACTION");
    instance->Config().WriteString(ccDatabase, "Database0", "Filename", file);
    instance->Config().WriteString(ccDatabase, "Database0", "DatabaseID", id);
    instance->Config().WriteString(ccDatabase, "Database0", "Synchronous", "NORMAL");
    db = Make<TKestrovaDBLite>(data);
    db->LoadConfig(std::string(ccDatabase), "Database0");
    db->SetActiveSync();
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

  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data{instance.get()};
  TFactory factory{data};
  test::TempFolder folder{"kestrova-bench-generator"};
  std::string file;
  std::string id;
  Ref<TKestrovaDBLite> db;
  std::int32_t templateID = 0;
};

GeneratorFile& File() {
  static GeneratorFile* file = new GeneratorFile();  // lives to the end of the process, like the file
  return *file;
}

/// range(0): 1 stores each hour, 0 only generates it.
void BM_GenerateDayOf24Hours(benchmark::State& state) {
  GeneratorFile& own = File();
  const bool store = state.range(0) != 0;
  double cacheBytes = 0;
  for (auto _ : state) {
    // The heap in use before the generator exists, as counted by glibc's allocator; the reading
    // after the last hour is compared with it.
    const std::size_t before = mallinfo2().uordblks;
    {
      // One generator serves all 24 hours, so what it caches for the first hour can help the later
      // ones. The block ends its life before the timer pauses, so its destruction is timed too,
      // and each iteration starts with a new one.
      TDBPlaylistGenerator generator(own.data, kDay, Ref<IKestrovaDB>(own.db.get()));
      for (int h = 0; h < 24; ++h) {
        const TDateTime slot = kDay + h / 24.0;
        Ref<IStrings> warnings;
        Ref<IPlaylist> playlist;
        generator.Generate(own.templateID, warnings, playlist, slot);
        // The count includes the two optional lines, so an hour that had to leave one out fails
        // the run.
        if (playlist->GetCount() != 12) state.SkipWithError("an hour without 12 items");
        if (store) own.db->SavePlaylist(slot, playlist);
      }
      // Read while the generator is still alive but after the last hour's playlist reference is
      // gone. The largest growth of the iterations is kept.
      cacheBytes = std::max(cacheBytes, static_cast<double>(mallinfo2().uordblks - before));
    }
    state.PauseTiming();
    // Takes the stored day out again, untimed, so that each iteration starts from the same
    // history. The history's last slot is on 30 November and sorts below the literal, which has to
    // name the same day as kDay.
    own.db->ExecuteSQL("DELETE FROM playlist WHERE slot>='" + std::string("2026-12-01") + "'");
    state.ResumeTiming();
  }
  state.counters["cache_MiB"] = cacheBytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_GenerateDayOf24Hours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

/// Seconds that one run of the shell on `script` takes.
double ShellRun(const std::string& file, const std::string& script, const std::string& output) {
  const auto start = std::chrono::steady_clock::now();
  TSpawnOptions options;
  options.outputFile = output;
  options.nullInput = true;
  // The shell runs the script given with -init first and then .quit, which ends it. The time
  // therefore includes starting the process and opening the file, which is why callers subtract a
  // run with an empty script.
  const int code =
      WaitForProgram(SpawnProgram("sqlite3", {"-init", script, "-batch", file, ".quit"}, options));
  const auto end = std::chrono::steady_clock::now();
  // A script that fails early would otherwise pass for a very fast one.
  if (code != 0) throw std::runtime_error("sqlite3 failed");
  return std::chrono::duration<double>(end - start).count();
}

/// The floor: the generator's two history queries and the queries of the 12 folders it uses,
/// each once, as a day's run makes them.
void BM_SqliteShellGeneratorQueries(benchmark::State& state) {
  GeneratorFile& own = File();
  const std::string empty = own.folder.File("empty.sql");
  const std::string queries = own.folder.File("queries.sql");
  const std::string output = own.folder.File("shell.out");
  // The temporary stream is closed at the end of this statement, so the empty script is on disk
  // before the shell is started.
  std::ofstream(empty) << "";
  bench::WriteGeneratorPeerQueries(queries);
  for (auto _ : state) {
    // Each iteration measures its own start-up right before the queries, so both runs meet similar
    // conditions. With 0.03 s for the empty script and 0.25 s for the queries, 0.22 s is reported.
    // Noise can make the difference negative, hence the lower limit of 0.
    const double startOnly = ShellRun(own.file, empty, output);
    const double withQueries = ShellRun(own.file, queries, output);
    std::remove(output.c_str());
    state.SetIterationTime(std::max(0.0, withQueries - startOnly));
  }
}
// Manual time makes the benchmark report the value from SetIterationTime instead of the duration
// of the loop, which holds both shell runs.
BENCHMARK(BM_SqliteShellGeneratorQueries)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
