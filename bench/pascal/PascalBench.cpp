// Reading a large script: preprocessing and parsing a generated script of 20,000 lines with
// 2,000 routines into the syntax tree. Counters: lines per second (items), tokens, and the
// memory of the tree and of tree plus source text per token.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/pascal/FrontEnd.h"

namespace {

// Ten lines per routine, the shapes user scripts have: locals, loops, calls, strings.
std::string GenerateScript(int routines) {
  std::string s;
  s.reserve(static_cast<std::size_t>(routines) * 400);
  for (int r = 0; r < routines; ++r) {
    const std::string n = std::to_string(r);
    s += "function Routine" + n + "(const a, b: integer; var s: string): integer;\n";
    s += "var\n  i, k: integer;\n";
    s += "begin\n";
    s += "  k := a * 2 + b div 3 - " + n + ";\n";
    s += "  for i := 1 to k do\n";
    s += "    if (i mod 7 = 0) and (s <> '') then s := s + IntToStr(i) else k := k - 1;\n";
    s += "  SystemLog('Routine " + n + ": ' + s); { done }\n";
    s += "  Result := k;\nend;\n";
  }
  s += "begin\n  SystemLog('main');\nend.\n";
  return s;
}

std::size_t CountLines(const std::string& s) {
  std::size_t n = 0;
  for (char c : s)
    n += c == '\n';
  return n;
}

void BM_ParseGeneratedScript(benchmark::State& state) {
  const std::string script = GenerateScript(2000);
  const std::size_t lines = CountLines(script);
  std::size_t tokens = 0;
  std::size_t treeBytes = 0;
  for (auto _ : state) {
    kpascal::Compilation c;
    if (!c.Parse("bench.kxs", script)) {
      state.SkipWithError("the generated script does not parse");
      return;
    }
    tokens = c.TokenCount();
    treeBytes = c.TreeBytes();
    benchmark::DoNotOptimize(c.Tree());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["tree_B_per_token"] = static_cast<double>(treeBytes) / static_cast<double>(tokens);
  state.counters["tree_and_text_B_per_token"] =
      static_cast<double>(treeBytes + script.size()) / static_cast<double>(tokens);
}
BENCHMARK(BM_ParseGeneratedScript)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
