// Start-up cost: the instance with all its modules up to the end of Initialize, and a whole run
// of the program (process start to exit, with a mode that ends at once).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "app/KestrovaInstance.h"
#include "core/tools/Process.h"

namespace {

std::string MakeRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  std::filesystem::create_directories(pattern + "/config");
  return pattern;
}

void BM_InstanceToEndOfInitialize(benchmark::State& state) {
  const std::string root = MakeRoot();
  for (auto _ : state) {
    auto instance = kes::Make<kes::TKestrovaInstance>(root);
    instance->Initialize();
    state.PauseTiming();
    instance->Finalize();
    instance = nullptr;
    state.ResumeTiming();
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_InstanceToEndOfInitialize)->Unit(benchmark::kMillisecond);

void BM_WholeProgramRun(benchmark::State& state) {
  const std::string root = MakeRoot();
  kes::TSpawnOptions options;
  options.outputFile = root + "/output.txt";
  options.nullInput = true;
  for (auto _ : state)
    benchmark::DoNotOptimize(kes::WaitForProgram(
        kes::SpawnProgram(KES_PROGRAM, {"-rootfolder", root, "-mode", "nosuch"}, options)));
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_WholeProgramRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
