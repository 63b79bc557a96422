// A script reading 100,000 rows from an SQLite file through the driver manager of the script
// import (Next and two getters per row), beside the same loop written in C++ on platform/sql.
// Both open the connection and run the query in every iteration, since a script does too. The
// goal is a script at least half as fast in rows per second as the C++ loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "DB/SQLDatabasesModule.h"
#include "core/factory/Factory.h"
#include "platform/sql/Sql.h"
#include "scripting/KestrovaScript.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

constexpr int kRows = 100'000;

class DroppingLogger final : public TInterfacedObject, public virtual ILogger {
 public:
  void SystemLog(TLogCategory, const std::string&) override {}
};

// The file, made once per run: items(idx, title) with kRows rows.
struct RowsFile {
  RowsFile() {
    url = "zdbc:sqlite-3:" + folder.File("rows.db");
    auto c = sql::DriverManager::Default().GetConnection(url);
    c->CreateStatement()->Execute("CREATE TABLE items (idx INTEGER PRIMARY KEY, title VARCHAR)");
    c->CreateStatement()->Execute("BEGIN");
    auto insert = c->PrepareStatement("INSERT INTO items (idx, title) VALUES (?, ?)");
    for (int i = 1; i <= kRows; ++i) {
      insert->SetInt(1, i);
      insert->SetString(2, "Title number " + std::to_string(i));
      insert->ExecuteUpdatePrepared();
    }
    c->CreateStatement()->Execute("COMMIT");
  }
  test::TempFolder folder{"kestrova-bench-script-sql"};
  std::string url;
};

RowsFile& File() {
  static RowsFile file;
  return file;
}

void BM_CppRowLoop(benchmark::State& state) {
  const std::string url = File().url;
  std::int64_t total = 0;
  for (auto _ : state) {
    auto c = sql::DriverManager::Default().GetConnection(url);
    sql::ResultSet rows = c->CreateStatement()->ExecuteQuery("select idx, title from items");
    std::int64_t sum = 0;
    std::size_t length = 0;
    while (rows.Next()) {
      sum += rows.GetInt(1);
      length += rows.GetString(2).size();
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(length);
    total += kRows;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CppRowLoop)->Unit(benchmark::kMillisecond);

// Runs `loop` (the statements inside "while r.Next do begin ... end") on the query's rows.
void ScriptLoop(benchmark::State& state, const std::string& loop, bool checkSum) {
  const std::string url = File().url;
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  instance->SetLogger(Make<DroppingLogger>());
  std::int64_t total = 0;
  {
    TFactory factory{Ref<IInstanceData>(instance.get())};
    instance->SetFactory(&factory);
    Make<TSQLDatabasesModule>(Ref<IInstanceData>(instance.get()))->Initialize();
    {
      auto host = TKestrovaScript::Create(Ref<IInstanceData>(instance.get()));
      host->SetScript(
          "var c: IZConnection; r: IZResultSet; sum: Int64; chars: Integer;\n"
          "begin\n"
          "  c := ZeosDriverManager.GetConnection('" +
          url +
          "');\n"
          "  r := c.CreateStatement.ExecuteQuery('select idx, title from items');\n"
          "  sum := 0; chars := 0;\n"
          "  while r.Next do begin\n" +
          loop +
          "  end;\n"
          "  if " +
          (checkSum ? std::string("sum <> ") + std::to_string(std::int64_t{kRows} * (kRows + 1) / 2)
                    : std::string("False")) +
          " then RaiseException(erCustomError, 'wrong sum');\n"
          "end.\n");
      host->CompileScript();
      for (auto _ : state) {
        host->ExecuteScript();
        total += kRows;
      }
    }
    instance->SetFactory(nullptr);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_ScriptRowLoop(benchmark::State& state) {
  ScriptLoop(state, "    sum := sum + r.GetInt(1);\n    chars := chars + Length(r.GetString(2));\n", true);
}
BENCHMARK(BM_ScriptRowLoop)->Unit(benchmark::kMillisecond);

// The parts: the script's loop with Next alone, and the connect and query the C++ loop spends.
void BM_ScriptNextOnly(benchmark::State& state) {
  ScriptLoop(state, "", false);
}
BENCHMARK(BM_ScriptNextOnly)->Unit(benchmark::kMillisecond);

void BM_CppQueryOnly(benchmark::State& state) {
  const std::string url = File().url;
  for (auto _ : state) {
    auto c = sql::DriverManager::Default().GetConnection(url);
    sql::ResultSet rows = c->CreateStatement()->ExecuteQuery("select idx, title from items");
    benchmark::DoNotOptimize(rows.GetRowCount());
  }
}
BENCHMARK(BM_CppQueryOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kes

BENCHMARK_MAIN();
