// The road of a console's fader start: a GPI frame written by a fake console to a loopback TCP
// socket until the bound deck announces PLAYERCONTROL_START, through the TCP remote's reader, the
// frame cutter and handler and a real playback control. 1,000 events per run; between two the
// console's GPI off pauses the deck again (not timed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/messaging/MessageQueue.h"
#include "playout/control/PlaybackControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "remote/sas/IPSASRemote.h"
#include "tests/playout/PlayoutTestSupport.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/FakeLawoConsole.h"
#include "tests/support/Wait.h"

namespace {

using namespace kes;
using Clock = std::chrono::steady_clock;

/// One playlist with a real playback control behind a fake engine, its deck 0 bound to GPI 1.
class Desk : public test::PlayoutTestBase {
 public:
  Desk() {
    control_ = Make<TPlaybackControl>(data_, 0);
    engine_ =
        Make<test::FakeEngine>(data_, std::vector<Ref<IPlaybackControl>>{Ref<IPlaybackControl>(control_)});
    instance_->SetEngine(Ref<IEngine>(engine_));
    instance_->SetEngineInfo(Ref<IEngineInfo>(engine_));
    Updating(*control_, [&] {
      for (const char* name : {"a.mp3", "b.mp3"})
        control_->Add(Ref<IInterface>(FileItem(name, 3600)));
    });
    test::WaitUntil([&] { return control_->Player(0).GetState() == psLoaded; });
    remote_ = Make<TIPSASRemote>(data_);
    remote_->SetTiming({60000, 100, 2000});
    remote_->SetHost("127.0.0.1");
    remote_->SetPort(console_.Port());
    remote_->SetPlayerSourceName(0, 0, "PLAYER1");
    remote_->SetPlayerGPI(0, 0, 1);
    remote_->SetPlayerOptions(0, 0, {spoUsePause});  // GPI off pauses, so the deck can start again
    remote_->SetActive(true);
    test::WaitUntil([&] { return remote_->GetFader("PLAYER1") != 0; });
  }
  ~Desk() {
    remote_->SetActive(false);
    remote_ = nullptr;
    instance_->SetEngine(nullptr);
    instance_->SetEngineInfo(nullptr);
    engine_ = nullptr;
    control_ = nullptr;
    test::PlaybackControlThreadsGone();
  }
  Ref<IInstanceData> Data() { return data_; }
  TPlayerState State() { return control_->Player(0).GetState(); }

  test::FakeLawoConsole console_;
  Ref<TPlaybackControl> control_;
  Ref<test::FakeEngine> engine_;
  Ref<TIPSASRemote> remote_;
};

void BM_ConsoleGPIToDeckStart(benchmark::State& state) {
  constexpr int kEvents = 1000;
  Desk desk;
  std::atomic<std::int64_t> started{0};
  // Catch-all in the posting thread: it sees the start the moment the deck announces it.
  TSyncMessageQueue queue(desk.Data(), "TBench");
  queue.SetHandler([&](const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() == kPlayerControlStartMessage)
      started.fetch_add(1, std::memory_order_release);
  });
  queue.SetCatchAll(true);
  const std::string on = test::FakeLawoConsole::MakeFrame(sas::SAS_GPI_EVENT, std::string("\x00\x01", 2));
  const std::string off = test::FakeLawoConsole::MakeFrame(sas::SAS_GPI_EVENT, std::string("\x00\x00", 2));

  std::vector<double> latencies;
  std::int64_t seen = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) {
      const auto start = Clock::now();
      desk.console_.Send(on);
      ++seen;
      const auto limit = start + std::chrono::seconds(5);
      while (started.load(std::memory_order_acquire) < seen && Clock::now() < limit)
        std::this_thread::yield();
      if (started.load(std::memory_order_acquire) < seen) {
        state.SkipWithError("the deck did not start within 5 s");
        break;
      }
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      desk.console_.Send(off);
      test::WaitUntil([&] { return desk.State() == psPaused; });
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.back();
  state.SetItemsProcessed(state.iterations() * kEvents);
  queue.SetCatchAll(false);
}
BENCHMARK(BM_ConsoleGPIToDeckStart)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
