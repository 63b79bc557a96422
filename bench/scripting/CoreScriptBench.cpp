// A script sorting a 100,000-line TStringList and searching it with IndexOfName, beside the same
// calls on core's TStringList from C++. The goal: the script within twice the C++ time.

#include <benchmark/benchmark.h>

#include <string>

#include "core/factory/Factory.h"
#include "core/tools/StringList.h"
#include "scripting/KestrovaScript.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

// The script below has this count and the number of searches as literals (99999, 100000 and 99),
// so a change here needs the same change there.
constexpr int kLines = 100000;
constexpr int kSearches = 100;

// Discards log output, so writing a log is not part of the measured time.
class DroppingLogger final : public TInterfacedObject, public virtual ILogger {
 public:
  void SystemLog(TLogCategory, const std::string&) override {}
};

// 7919 shares no factor with 100,000, so the keys come out shuffled and each exactly once: i = 13
// gives key2947. The largest product, 791,892,081, fits a 32-bit integer. The searches go up to
// key98703, so all 100 must hit.
const char* const kScript =
    "var l: TStringList; i, found: Integer;\n"
    "begin\n"
    "  l := TStringList.Create;\n"
    "  for i := 0 to 99999 do l.Add('key' + IntToStr((i * 7919) mod 100000) + '=value');\n"
    "  l.Sort;\n"
    "  found := 0;\n"
    "  for i := 0 to 99 do\n"
    "    if l.IndexOfName('key' + IntToStr(i * 997)) >= 0 then found := found + 1;\n"
    "  if found <> 100 then SystemLog('missed');\n"
    "  l.Free;\n"
    "end.\n";

void BM_ScriptSortAndIndexOfName(benchmark::State& state) {
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  instance->SetLogger(Make<DroppingLogger>());
  auto host = TKestrovaScript::Create(Ref<IInstanceData>(instance.get()));
  host->SetScript(kScript);
  // Compiled once outside the loop; only execution is timed.
  host->CompileScript();
  for (auto _ : state)
    host->ExecuteScript();
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ScriptSortAndIndexOfName)->Unit(benchmark::kMillisecond);

// Creating and freeing the list is inside the loop, as in the script, so both sides time the same
// work.
void BM_CppSortAndIndexOfName(benchmark::State& state) {
  for (auto _ : state) {
    TStringList l;
    for (int i = 0; i < kLines; ++i)
      l.Add("key" + std::to_string(static_cast<int>((static_cast<long long>(i) * 7919) % kLines)) + "=value");
    l.Sort();
    int found = 0;
    for (int i = 0; i < kSearches; ++i)
      if (l.IndexOfName("key" + std::to_string(i * 997)) >= 0) ++found;
    // Keeps the compiler from dropping the searches, whose result is not used otherwise.
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_CppSortAndIndexOfName)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kes
BENCHMARK_MAIN();
