// The road of a serial command: bytes written to a pseudo-terminal's master until the remote
// controller announces the EXECUTE of the line, through a real instance, its port adapter, the
// reader thread, the serial remote and the dispatch thread. 1,000 lines per run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/messaging/MessageQueue.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/PseudoTerminal.h"

namespace {

using namespace kes;
using Clock = std::chrono::steady_clock;

void BM_SerialLineToExecute(benchmark::State& state) {
  constexpr int kLines = 1000;
  test::TempFolder folder;
  test::PseudoTerminal pty;
  Ref<test::TRemoteTestInstance> instance =
      test::MakeRemoteInstance(folder, "[Remote0]\nType=Serial\nPort=" + pty.SlavePath() + "\n");
  std::atomic<std::int64_t> executed{0};
  // Catch-all in the posting thread: it sees the EXECUTE the moment the controller announces it.
  TSyncMessageQueue queue(Ref<IInstanceData>(instance), "TBench");
  queue.SetHandler([&](const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() == "EXECUTE") executed.fetch_add(1, std::memory_order_release);
  });
  queue.SetCatchAll(true);
  instance->Initialize();
  instance->GetRemoteController()->SetActive(true);

  std::vector<double> latencies;
  std::int64_t seen = 0;
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) {
      const auto start = Clock::now();
      pty.Write("PLAYER 1-1 START\r");
      ++seen;
      while (executed.load(std::memory_order_acquire) < seen)
        std::this_thread::yield();
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.back();
  state.SetItemsProcessed(state.iterations() * kLines);
  queue.SetCatchAll(false);
  instance->Finalize();
}
BENCHMARK(BM_SerialLineToExecute)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
