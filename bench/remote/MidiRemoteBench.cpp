// The road of a fader start: a MIDI note played on a virtual port of a private JACK server until
// the remote controller announces the EXECUTE of its command, through the MIDI library's thread,
// the MIDI remote's queue, the pattern match and the dispatch thread. 1,000 notes per run; the
// argument is the JACK period in frames at 48 kHz, whose length every note waits for at most
// twice (once on the way out of the test's client, once into the remote's).
#include <benchmark/benchmark.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/messaging/MessageQueue.h"
#include "platform/os/MidiInput.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/JackServer.h"

namespace {

using namespace kes;
using Clock = std::chrono::steady_clock;

int PortIndex(const std::string& name) {
  const std::vector<std::string> names = os::MidiInputPortNames(os::MidiApi::Jack);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].find(name) != std::string::npos) return static_cast<int>(i);
  return -1;
}

void BM_MidiNoteToExecute(benchmark::State& state) {
  constexpr int kNotes = 1000;
  test::JackServer server;
  std::string error;
  if (!server.start(48000, static_cast<int>(state.range(0)), error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  RtMidiOut out(RtMidi::UNIX_JACK, "kes-bench-controller");
  out.openVirtualPort("faders");
  int device = -1;
  for (int i = 0; i < 200 && device < 0; ++i) {
    device = PortIndex("faders");
    if (device < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  test::TempFolder folder;
  Ref<test::TRemoteTestInstance> instance =
      test::MakeRemoteInstance(folder, "[Remote0]\nType=MIDI\nDevice=" + std::to_string(device) +
                                           "\nMessage0=00903C7F\nAction0=PLAYER 1-1 START\n");
  std::atomic<std::int64_t> executed{0};
  // Catch-all in the posting thread: it sees the EXECUTE the moment the controller announces it.
  TSyncMessageQueue queue(Ref<IInstanceData>(instance), "TBench");
  queue.SetHandler([&](const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() == "EXECUTE") executed.fetch_add(1, std::memory_order_release);
  });
  queue.SetCatchAll(true);
  instance->Initialize();
  instance->GetRemoteController()->SetActive(true);

  std::vector<unsigned char> note = {0x90, 0x3C, 0x7F};
  // The port connection takes effect with a later JACK cycle: notes before it are lost.
  for (int i = 0; i < 250 && executed.load(std::memory_order_acquire) == 0; ++i) {
    out.sendMessage(&note);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<double> latencies;
  std::int64_t seen = executed.load(std::memory_order_acquire);
  if (seen == 0) state.SkipWithError("the remote never received a note");
  for (auto _ : state) {
    for (int i = 0; i < kNotes; ++i) {
      const auto start = Clock::now();
      out.sendMessage(&note);
      ++seen;
      while (executed.load(std::memory_order_acquire) < seen)
        std::this_thread::yield();
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) latencies.push_back(0);
  const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.back();
  state.SetItemsProcessed(state.iterations() * kNotes);
  queue.SetCatchAll(false);
  instance->Finalize();
}
BENCHMARK(BM_MidiNoteToExecute)
    ->Arg(32)
    ->Arg(128)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
