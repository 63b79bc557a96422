#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kaudio/kaudio.h"

using namespace kaudio;
using namespace std::chrono_literals;

namespace {

/// Ten seconds of pre-decoded float stereo at 44.1 kHz, looped.
const std::vector<float>& decoded() {
  static const std::vector<float> data = [] {
    std::vector<float> d(44100 * 10 * 2);
    for (std::size_t i = 0; i < d.size() / 2; ++i) {
      d[2 * i] = float(0.3 * std::sin(double(i) * 0.0627));
      d[2 * i + 1] = float(0.3 * std::sin(double(i) * 0.0311));
    }
    return d;
  }();
  return data;
}

UserSource predecoded() {
  auto pos = std::make_shared<std::size_t>(0);
  UserSource s;
  s.read = [pos](std::span<float> out) {
    const auto& d = decoded();
    std::size_t done = 0;
    while (done < out.size()) {
      const std::size_t n = std::min(out.size() - done, d.size() - *pos);
      std::copy_n(d.begin() + std::ptrdiff_t(*pos), n, out.begin() + std::ptrdiff_t(done));
      done += n;
      *pos = (*pos + n) % d.size();
    }
    return Frames(out.size() / 2);
  };
  s.seek = [pos](Frames p) {
    *pos = std::size_t(p * 2) % decoded().size();
    return true;
  };
  return s;
}

struct Rig {
  explicit Rig(int channels, int slides) {
    auto b = std::make_unique<OfflineBackend>();
    backend = b.get();
    backend->setRecording(false);
    engine = std::make_unique<Engine>(std::move(b));
    device = engine->initDevice(1, 44100);
    for (int i = 0; i < channels; ++i) {
      chans.push_back(engine->createUser({44100, 2, true}, 0, 1, 500, predecoded()));
      chans.back()->setVolume(0.5f);
      chans.back()->play();
    }
    for (int i = 0; i < slides && i < channels; ++i)
      chans[std::size_t(i)]->slideVolume(0.0f, 100000ms);
  }
  ~Rig() {
    chans.clear();
    device.reset();
    engine->drainReaper();
  }
  OfflineBackend* backend;
  std::unique_ptr<Engine> engine;
  std::shared_ptr<Device> device;
  std::vector<std::shared_ptr<UserStream>> chans;
};

// Mixing cost of N playing channels: one second of output per iteration.
void BM_MixChannels(benchmark::State& state) {
  const int n = int(state.range(0));
  Rig rig(n, 0);
  for (auto _ : state)
    rig.backend->advanceFrames(1, 44100);
  const double seconds = double(state.iterations());
  state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  state.counters["core_pct_per_channel"] =
      benchmark::Counter(seconds * n * 1e-2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["buffer_bytes_per_channel"] = double(rig.chans.front()->bufferBytes());
}
BENCHMARK(BM_MixChannels)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// A full device cycle: 8 channels, 2 of them sliding.
void BM_DeviceCycle8Channels2Slides(benchmark::State& state) {
  Rig rig(8, 2);
  const Frames period = rig.device->period();
  for (auto _ : state)
    rig.backend->advanceFrames(1, period);
  state.counters["cycle_frames"] = double(period);
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) * double(period) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeviceCycle8Channels2Slides)->Unit(benchmark::kMicrosecond);

// From play() to the callback taking the channel's first frame, on the wall-clock null backend.
void BM_StartLatency(benchmark::State& state) {
  Engine engine(std::make_unique<NullBackend>(1, 2, 44100));
  auto device = engine.initDevice(1, 44100);
  double worst = 0;
  for (auto _ : state) {
    auto ch = engine.createUser({44100, 2, true}, 0, 1, 500, predecoded());
    ch->update();
    const auto begin = std::chrono::steady_clock::now();
    const Frames first = device->commandFrame();
    ch->play();
    while (device->heardFrame() <= first)
      std::this_thread::yield();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    worst = std::max(worst, s);
    state.SetIterationTime(s);
    ch->stop();
  }
  state.counters["worst_ms"] = worst * 1e3;
  state.counters["period_ms"] = double(device->period()) * 1e3 / device->rate();
}
BENCHMARK(BM_StartLatency)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
