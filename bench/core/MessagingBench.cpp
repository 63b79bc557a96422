// Post-to-handler throughput and latency through a default queue and a thread queue, with one
// and with eight posting threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "tests/support/TestInstance.h"

namespace {

using namespace kes;
using Clock = std::chrono::steady_clock;

// The values double as benchmark arguments and are cast back from state.range(0), so they must
// match the registrations below.
enum Kind { kDefault = 0, kThread = 1 };

std::unique_ptr<TMessageQueue> MakeQueue(Kind kind, const Ref<IInstanceData>& instance) {
  if (kind == kDefault) return std::make_unique<TDefaultMessageQueue>(instance, "TBench");
  return std::make_unique<TThreadMessageQueue>(instance, "TBench");
}

void BM_Throughput(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const int posters = static_cast<int>(state.range(1));
  constexpr int kBatch = 20000;
  auto instance = test::MakeTestInstance();
  auto queue = MakeQueue(kind, instance);
  std::atomic<std::int64_t> handled{0};
  queue->SetHandler([&](const Ref<IBaseMessage>&) { handled.fetch_add(1, std::memory_order_relaxed); });
  // One message is shared by all posts, so creating messages is not part of the throughput.
  auto message = MakeMessage("BENCH", 1);
  IMessageDispatcher& d = instance->Dispatcher();
  const TMessageHandle h = queue->GetHandle();
  // The handled count is never reset, so the target grows along with it: 20,000 after the first
  // iteration, 60,000 after the third.
  std::int64_t target = 0;
  for (auto _ : state) {
    target += kBatch;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
      threads.emplace_back([&] {
        // The batch must divide evenly by the number of posters: 8 threads post 2,500 each. With 3
        // threads only 19,998 would arrive, and the wait below would never end.
        for (int i = 0; i < kBatch / posters; ++i)
          d.PostMessage(h, message);
      });
    for (auto& t : threads)
      t.join();
    // Joining only proves that everything was posted; the iteration ends when it has been handled
    // too. Relaxed order is enough because only the count matters.
    while (handled.load(std::memory_order_relaxed) < target)
      std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Latency(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  auto instance = test::MakeTestInstance();
  auto queue = MakeQueue(kind, instance);
  std::atomic<std::int64_t> handledAt{0};
  queue->SetHandler([&](const Ref<IBaseMessage>&) {
    handledAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
  });
  IMessageDispatcher& d = instance->Dispatcher();
  const TMessageHandle h = queue->GetHandle();
  std::vector<double> micros;
  for (auto _ : state) {
    // Idle between posts, as a real queue mostly is: the worker sleeps on its event.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Zero means "not handled yet", so it must be restored before the next post.
    handledAt.store(0);
    state.ResumeTiming();
    const auto sent = Clock::now();
    // The message is created after the clock is read, so its construction counts towards the
    // latency.
    d.PostMessage(h, MakeMessage("BENCH", 1));
    std::int64_t at;
    while ((at = handledAt.load(std::memory_order_acquire)) == 0) {
    }
    // Uses the time stored by the handler, so the polling loop's own delay does not count. With
    // nanosecond ticks, a difference of 12,500 becomes 12.5.
    micros.push_back(
        std::chrono::duration<double, std::micro>(Clock::duration(at) - sent.time_since_epoch()).count());
  }
  std::sort(micros.begin(), micros.end());
  // With 2,000 sorted samples, the median is at index 1,000 and the 99th percentile at 1,980.
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

BENCHMARK(BM_Throughput)
    ->ArgNames({"kind", "posters"})
    ->Args({kDefault, 1})
    ->Args({kDefault, 8})
    ->Args({kThread, 1})
    ->Args({kThread, 8})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Latency)->ArgName("kind")->Arg(kDefault)->Arg(kThread)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
