// Reading a large script: preprocessing and parsing a generated script of 20,000 lines with
// 2,000 routines into the syntax tree. Counters: lines per second (items), tokens, and the
// memory of the tree and of tree plus source text per token. Then parsing and checking
// together, that script and a 200-line notification script, as a host compiles per use.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Host.h"

namespace {

// Ten lines per routine, the shapes user scripts have: locals, loops, calls, strings.
std::string GenerateScript(int routines) {
  std::string s;
  // A routine takes roughly 300 characters, so 400 each holds the whole text and the appends below
  // do not regrow the string.
  s.reserve(static_cast<std::size_t>(routines) * 400);
  for (int r = 0; r < routines; ++r) {
    const std::string n = std::to_string(r);
    // The number in the name keeps the routines distinct, so the script declares no name twice.
    s += "function Routine" + n + "(const a, b: integer; var s: string): integer;\n";
    s += "var\n  i, k: integer;\n";
    s += "begin\n";
    s += "  k := a * 2 + b div 3 - " + n + ";\n";
    s += "  for i := 1 to k do\n";
    // The loop lowers k, its own upper bound, which does not matter here: the script is parsed and
    // checked but never run.
    s += "    if (i mod 7 = 0) and (s <> '') then s := s + IntToStr(i) else k := k - 1;\n";
    // The braces hold a Pascal comment, so the reader also has comments to skip in each routine.
    s += "  SystemLog('Routine " + n + ": ' + s); { done }\n";
    s += "  Result := k;\nend;\n";
  }
  // The main block adds three lines: 2,000 routines give 2,000 * 10 + 3 = 20,003 lines.
  s += "begin\n  SystemLog('main');\nend.\n";
  return s;
}

// Counts newline characters, so text after the last newline would not count; both generators end
// their text with one.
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
    // Built and destroyed inside the timed loop, so each iteration parses from nothing and also
    // pays for freeing the tree.
    kpascal::Compilation c;
    if (!c.Parse("bench.kxs", script)) {
      state.SkipWithError("the generated script does not parse");
      return;
    }
    // Overwritten on each pass rather than summed; the script is the same each time, so the last
    // values stand for all of them.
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

// Declares what the generated scripts need from a host: SystemLog for both, EnableTimer and
// IPlaylistItem for the notification script. A script calling a new host routine needs it added
// here.
void AddHost(kpascal::HostRegistry& host) {
  host.BeginComponent("core");
  host.AddRoutine("procedure SystemLog(iMessage: string);");
  host.AddRoutine("procedure EnableTimer(iInterval: integer);");
  host.AddInterface(
      "IPlaylistItem", "", "{8C1D4A0E-0000-4000-8000-000000000005}",
      {"function GetTitle: string", "function GetArtist: string", "function GetDuration: Int64"});
}

// A notification script of 200 lines: globals, event procedures, string work and loops.
std::string NotificationScript() {
  std::string s = "var\n  Count, Total: integer;\n  Last: string;\n\n";
  // Each handler is 13 lines, so the script has 4 + 16 * 13 + 3 = 215 lines.
  for (int r = 0; r < 16; ++r) {
    const std::string n = std::to_string(r);
    s += "procedure OnEvent" + n + "(iPlaylist, iPlayer: integer; iItem: IPlaylistItem);\n";
    s += "var\n  i: integer;\n  Text: string;\nbegin\n";
    s += "  Text := iItem.GetTitle + ' - ' + iItem.GetArtist;\n";
    s += "  for i := 1 to Length(Text) do\n    if Text[i] = ' ' then Count := Count + 1;\n";
    // GetDuration is declared Int64 while the other operands are integers, so the check meets
    // mixed widths here.
    s += "  Total := Total + iItem.GetDuration div 1000 + iPlaylist * iPlayer;\n";
    s += "  Last := Format('%d-%d: %s', [iPlaylist, iPlayer, Text]);\n  SystemLog(Last);\nend;\n\n";
  }
  s += "begin\n  EnableTimer(1000);\nend.\n";
  return s;
}

void BM_ParseAndCheckGeneratedScript(benchmark::State& state) {
  const std::string script = GenerateScript(2000);
  const std::size_t lines = CountLines(script);
  // Filled once before the loop and shared by the iterations, so registering the host is not
  // timed.
  kpascal::HostRegistry host;
  AddHost(host);
  for (auto _ : state) {
    kpascal::Compilation c;
    // Check runs only after a successful Parse, because the || stops at the first failure.
    if (!c.Parse("bench.kxs", script) || !c.Check(host)) {
      state.SkipWithError("the generated script does not check");
      return;
    }
    benchmark::DoNotOptimize(c.Checked());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ParseAndCheckGeneratedScript)->Unit(benchmark::kMillisecond);

void BM_CheckNotificationScript(benchmark::State& state) {
  const std::string script = NotificationScript();
  const std::size_t lines = CountLines(script);
  kpascal::HostRegistry host;
  AddHost(host);
  for (auto _ : state) {
    kpascal::Compilation c;
    if (!c.Parse("notify.kxs", script + " begin end.") || !c.Check(host)) {
      state.SkipWithError("the notification script does not check");
      return;
    }
    benchmark::DoNotOptimize(c.Checked());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.counters["lines"] = static_cast<double>(lines);
}
// Microseconds, as this script is about a ninetieth the length of the generated one.
BENCHMARK(BM_CheckNotificationScript)->Unit(benchmark::kMicrosecond);

}  // namespace

// Expands to main(), which has to be in the global namespace, hence its place after the unnamed
// one closes.
BENCHMARK_MAIN();
