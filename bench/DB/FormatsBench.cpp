// CSV export and import of a local own-database file of 50,000 items (two artists, a file name
// and three cue points each; synchronous NORMAL) in a temporary folder. The export writes every
// item as a line; the import reads that file back, each line finding its item by ID, setting its
// fields and saving it in a transaction of its own. The peers are the sqlite3 shell writing the
// items table as CSV (".mode csv") and reading the same file into a table (".import"), start-up
// measured apart and taken off: floors without the items' side tables, so the figures read as
// ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "DB/formats/CSVStorage.h"
#include "DB/own/KestrovaDBLite.h"
#include "DB/schema/SchemaSetup.h"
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

struct LibraryFile {
  LibraryFile() {
    instance->SetFactory(&factory);
    Make<TCoreModule>(data)->Initialize();
    file = folder.File("own.db");
    auto c = sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file);
    id = SetupDatabase(*c, "lite");
    const std::string numbers = "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < " +
                                std::to_string(kItems) + ") ";
    for (const std::string& text :
         {std::string("INSERT INTO storages (idx, name, defaultLocation) VALUES (1, 'Music', '/music')"),
          numbers + "INSERT INTO items (idx, title, artists, type, duration, totalduration, comment, "
                    "xmltype, created) "
                    "SELECT n, 'Title ' || n, 'Artist ' || n || '/Guest ' || n, 'Music', 200.5, 210.25, 'a "
                    "comment', "
                    "'File', '2026-12-27 10:00:00' FROM g",
          numbers + "INSERT INTO item_artists (item, pos, artist) SELECT n, 0, 'Artist ' || n FROM g",
          numbers + "INSERT INTO item_artists (item, pos, artist) SELECT n, 1, 'Guest ' || n FROM g",
          numbers + "INSERT INTO item_filenames (item, storage, filename) SELECT n, 1, 'Pop/' || n || '.mp3' "
                    "FROM g",
          numbers + "INSERT INTO item_cuemarkers (item, type, value) SELECT n, 'CueIn', 1.5 FROM g",
          numbers + "INSERT INTO item_cuemarkers (item, type, value) SELECT n, 'StartNext', 190.25 FROM g",
          numbers + "INSERT INTO item_cuemarkers (item, type, value) SELECT n, 'CueOut', 199.75 FROM g",
          std::string("INSERT INTO sequences (name, value) VALUES ('items_idx_seq', 50000)")})
      c->CreateStatement()->Execute(text);
    instance->Config().WriteString(ccDatabase, "Database0", "Filename", file);
    instance->Config().WriteString(ccDatabase, "Database0", "DatabaseID", id);
    instance->Config().WriteString(ccDatabase, "Database0", "Synchronous", "NORMAL");
    db = Make<TKestrovaDBLite>(data);
    db->LoadConfig(std::string(ccDatabase), "Database0");
    db->SetActiveSync();
  }

  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data{instance.get()};
  TFactory factory{data};
  test::TempFolder folder{"kestrova-bench-formats"};
  std::string file;
  std::string id;
  Ref<TKestrovaDBLite> db;
};

LibraryFile& Library() {
  static LibraryFile* library = new LibraryFile();  // lives to the end of the process, like the file
  return *library;
}

void BM_CSVExport(benchmark::State& state) {
  LibraryFile& own = Library();
  const std::string csv = own.folder.File("library.csv");
  for (auto _ : state)
    Make<TCSVDBExporter>(own.data)->ExportAll(Ref<IKestrovaDB>(own.db.get()), csv, nullptr);
  state.counters["items_per_s"] = benchmark::Counter(
      static_cast<double>(kItems) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CSVExport)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CSVImport(benchmark::State& state) {
  LibraryFile& own = Library();
  const std::string csv = own.folder.File("library.csv");
  Make<TCSVDBExporter>(own.data)->ExportAll(Ref<IKestrovaDB>(own.db.get()), csv, nullptr);
  for (auto _ : state)
    Make<TCSVDBImporter>(own.data)->ImportFile(Ref<IKestrovaDB>(own.db.get()), csv, nullptr);
  state.counters["lines_per_s"] = benchmark::Counter(
      static_cast<double>(kItems) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CSVImport)->Unit(benchmark::kMillisecond)->Iterations(1);

/// Seconds that one run of the shell on `script` takes.
double ShellRun(const std::string& file, const std::string& script, const std::string& output) {
  const auto start = std::chrono::steady_clock::now();
  TSpawnOptions options;
  options.outputFile = output;
  options.nullInput = true;
  const int code =
      WaitForProgram(SpawnProgram("sqlite3", {"-init", script, "-batch", file, ".quit"}, options));
  const auto end = std::chrono::steady_clock::now();
  if (code != 0) throw std::runtime_error("sqlite3 failed");
  return std::chrono::duration<double>(end - start).count();
}

/// range(0): 0 the export floor (".mode csv" of the items table), 1 the import floor (".import").
void BM_SqliteShellCSV(benchmark::State& state) {
  LibraryFile& own = Library();
  const std::string csv = own.folder.File("library.csv");
  Make<TCSVDBExporter>(own.data)->ExportAll(Ref<IKestrovaDB>(own.db.get()), csv, nullptr);
  const std::string empty = own.folder.File("empty.sql");
  const std::string script = own.folder.File("csv.sql");
  const std::string output = own.folder.File("shell.out");
  std::ofstream(empty) << "";
  {
    std::ofstream out(script);
    if (state.range(0) == 0)
      out << ".mode csv\n.output " << own.folder.File("shell.csv")
          << "\nSELECT idx, title, artists, comment, duration FROM items ORDER BY idx;\n.output stdout\n";
    else
      out << "DROP TABLE IF EXISTS imported;\n.mode csv\n.import " << csv << " imported\n";
  }
  for (auto _ : state) {
    const double startOnly = ShellRun(own.file, empty, output);
    const double withWork = ShellRun(own.file, script, output);
    std::remove(output.c_str());
    state.SetIterationTime(std::max(0.0, withWork - startOnly));
  }
}
BENCHMARK(BM_SqliteShellCSV)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
