// The own database in a local file of 50,000 items (two artists, a file name, two attributes and
// three cue points each): loading an item by ID, saving an existing item again, and as the floor
// the sqlite3 shell running the same load query on the same file (its start-up measured apart
// and taken off). Items are picked at random so that the file's pages are not all hot. Browsing:
// expanding a folder of 5,000 items, and a background search with 100 hits up to SEARCH_DONE.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "DB/own/KestrovaDBLite.h"
#include "DB/schema/SchemaSetup.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/messaging/MessageQueue.h"
#include "core/tools/Process.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace {

using namespace kes;

constexpr int kItems = 50'000;
/// Items 1 to kFolderItems are in folder 1; every kHitEvery-th title holds "needle".
constexpr int kFolderItems = 5'000;
constexpr int kHitEvery = 500;

/// The file, made once per run, and a connected backend on it.
struct OwnFile {
  OwnFile() {
    instance->SetFactory(&factory);
    Make<TCoreModule>(data)->Initialize();
    file = folder.File("own.db");
    auto c = sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file);
    id = SetupDatabase(*c, "lite");
    c->CreateStatement()->Execute("PRAGMA synchronous=OFF");
    c->CreateStatement()->Execute("BEGIN IMMEDIATE TRANSACTION");
    c->CreateStatement()->Execute(
        "INSERT INTO storages (idx, name, defaultLocation) VALUES (1, 'Music', '/music')");
    auto item = c->PrepareStatement(
        "INSERT INTO items (idx, title, artists, type, duration, totalduration, xmltype, created) "
        "VALUES (?, ?, ?, 'Music', 200.5, 210.25, 'File', '2026-12-27 10:00:00')");
    auto artist = c->PrepareStatement("INSERT INTO item_artists (item, pos, artist) VALUES (?, ?, ?)");
    auto name = c->PrepareStatement("INSERT INTO item_filenames (item, storage, filename) VALUES (?, 1, ?)");
    auto attribute =
        c->PrepareStatement("INSERT INTO item_attributes (item, station, name, value) VALUES (?, 1, ?, ?)");
    auto cue = c->PrepareStatement("INSERT INTO item_cuemarkers (item, type, value) VALUES (?, ?, ?)");
    auto filed = c->PrepareStatement("INSERT INTO item_folders (item, station, folder) VALUES (?, 1, 1)");
    c->CreateStatement()->Execute(
        "INSERT INTO folders (idx, station, parent, name) VALUES (1, 1, NULL, 'Bench')");
    for (int i = 1; i <= kItems; ++i) {
      const std::string n = std::to_string(i);
      item->SetInt(1, i);
      item->SetString(2, "Title " + n + (i % kHitEvery == 0 ? " needle" : ""));
      item->SetString(3, "Artist " + n + "/Guest " + n);
      item->ExecuteUpdatePrepared();
      for (int p = 0; p < 2; ++p) {
        artist->SetInt(1, i);
        artist->SetInt(2, p);
        artist->SetString(3, (p == 0 ? "Artist " : "Guest ") + n);
        artist->ExecuteUpdatePrepared();
      }
      if (i <= kFolderItems) {
        filed->SetInt(1, i);
        filed->ExecuteUpdatePrepared();
      }
      name->SetInt(1, i);
      name->SetString(2, "Pop/" + n + ".mp3");
      name->ExecuteUpdatePrepared();
      for (const char* key : {"Genre", "Mood"}) {
        attribute->SetInt(1, i);
        attribute->SetString(2, key);
        attribute->SetString(3, "value " + std::to_string(i % 7));
        attribute->ExecuteUpdatePrepared();
      }
      for (const char* type : {"CueIn", "StartNext", "CueOut"}) {
        cue->SetInt(1, i);
        cue->SetString(2, type);
        cue->SetDouble(3, 1.5 + i % 100);
        cue->ExecuteUpdatePrepared();
      }
    }
    c->CreateStatement()->Execute("INSERT INTO sequences (name, value) VALUES ('items_idx_seq', 50000)");
    c->CreateStatement()->Execute("COMMIT TRANSACTION");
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
  test::TempFolder folder{"kestrova-bench-own"};
  std::string file;
  std::string id;
  Ref<TKestrovaDBLite> db;
};

OwnFile& File() {
  static OwnFile* file = new OwnFile();  // lives to the end of the process, like the file
  return *file;
}

/// The query that loading an item runs first (the side tables follow when the counts say so).
std::string LoadQuery(int id) {
  return "SELECT i.xmldata, i.title, if.storage, if.filename, i.totalduration, i.comment, i.xmltype, i.type, "
         "i.artists, COUNT(DISTINCT ia.artist), COUNT(DISTINCT iat.item), COUNT(DISTINCT icm.item), "
         "COUNT(DISTINCT icd.item), i.fadeduration, i.endtype, i.color, i.iconfilename, i.icondata, "
         "i.amplification, i.pitch, i.tempo, i.externalid, i.idx FROM items i "
         "LEFT JOIN item_filenames if ON if.item=i.idx LEFT JOIN item_artists ia ON ia.item=i.idx "
         "LEFT JOIN item_attributes iat ON iat.item=i.idx LEFT JOIN item_cuemarkers icm ON icm.item=i.idx "
         "LEFT JOIN item_cuedata icd ON icd.item=i.idx WHERE i.idx=" +
         std::to_string(id) +
         " GROUP BY i.xmldata, i.title, if.storage, if.filename, i.totalduration, i.comment, i.xmltype, "
         "i.type, i.artists, i.fadeduration, i.endtype, i.color, i.iconfilename, i.icondata, "
         "i.amplification, "
         "i.pitch, i.tempo, i.externalid, i.idx;\n";
}

void BM_CreatePlaylistItem(benchmark::State& state) {
  OwnFile& own = File();
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(1, kItems);
  for (auto _ : state) {
    Ref<IPlaylistItem> item = own.db->CreatePlaylistItem(std::to_string(pick(random)));
    benchmark::DoNotOptimize(item.get());
  }
}
BENCHMARK(BM_CreatePlaylistItem)->Unit(benchmark::kMillisecond);

void BM_SaveExistingItem(benchmark::State& state) {
  OwnFile& own = File();
  std::mt19937 random(11);
  std::uniform_int_distribution<int> pick(1, kItems);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Ref<IPlaylistItem> item = own.db->CreatePlaylistItem(std::to_string(pick(random)));
    item->SetTitle("Saved " + std::to_string(++n));
    state.ResumeTiming();
    own.db->SavePlaylistItem(item);
  }
}
BENCHMARK(BM_SaveExistingItem)->Unit(benchmark::kMillisecond);

/// A browse tree that only counts its nodes.
class CountingTree final : public TInterfacedObject, public virtual IDatabaseTree {
 public:
  void AddNode(std::uint32_t, const Ref<IDatabase>&, TDatabaseTreeNodeType, const std::string&, bool,
               TTimeValue, const std::string&) override {
    ++count;
  }
  TDatabaseNodeData GetDataOfNode(std::uint32_t) override { return {}; }
  std::int64_t count = 0;
};

void BM_ExpandFolderOf5000Items(benchmark::State& state) {
  OwnFile& own = File();
  TDatabaseNodeData folder;
  folder.NodeType = ntFolder;
  folder.Data = "1";
  for (auto _ : state) {
    Ref<CountingTree> tree = Make<CountingTree>();
    own.db->FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 0, folder);
    if (tree->count != kFolderItems) state.SkipWithError("wrong node count");
  }
}
BENCHMARK(BM_ExpandFolderOf5000Items)->Unit(benchmark::kMillisecond);

/// From SearchItems to SEARCH_DONE of a search with 100 hits (LIKE scans all 50,000 rows).
void BM_Search100HitsUntilDone(benchmark::State& state) {
  OwnFile& own = File();
  std::mutex mutex;
  std::condition_variable done;
  std::int64_t finished = 0;
  TSyncMessageQueue queue(own.data, "SearchBench");
  queue.SetCatchAll(true);
  queue.SetHandler([&](const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() != "SEARCH_DONE") return;
    std::lock_guard lock(mutex);
    ++finished;
    done.notify_all();
  });
  for (auto _ : state) {
    Ref<IPlaylist> result = own.factory.CreateTemporaryPlaylist();
    std::int64_t before = 0;
    {
      std::lock_guard lock(mutex);
      before = finished;
    }
    Ref<IDatabaseSearchHandler> handler = own.db->SearchItems("needle", result);
    {
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return finished > before; });
    }
    if (result->GetCount() != kItems / kHitEvery) state.SkipWithError("wrong hit count");
  }
}
BENCHMARK(BM_Search100HitsUntilDone)->Unit(benchmark::kMillisecond);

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

/// The floor: the sqlite3 shell runs the same load query, 1,000 times per run; the time of a run
/// with an empty script (the shell's own start) is taken off and the rest divided by 1,000.
void BM_SqliteShellLoadQuery(benchmark::State& state) {
  OwnFile& own = File();
  constexpr int kQueries = 1000;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(1, kItems);
  const std::string empty = own.folder.File("empty.sql");
  const std::string queries = own.folder.File("queries.sql");
  const std::string output = own.folder.File("shell.out");
  std::ofstream(empty) << "";
  for (auto _ : state) {
    {
      std::ofstream script(queries);
      for (int i = 0; i < kQueries; ++i)
        script << LoadQuery(pick(random));
    }
    double startOnly = ShellRun(own.file, empty, output);
    double withQueries = ShellRun(own.file, queries, output);
    std::remove(output.c_str());
    state.SetIterationTime(std::max(0.0, withQueries - startOnly) / kQueries);
  }
}
BENCHMARK(BM_SqliteShellLoadQuery)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
