// One programme hour through the encoder's mixer: read as the pull thread reads it (20 ms level
// reads of a non-stop decoding mixer), once without a consumer and once with a tap into
// `cat >/dev/null`. The figure is the CPU time of the process and its children per programme
// hour, as a percentage of one core in real time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "platform/kaudio/kaudio.h"

using namespace kaudio;
using namespace std::chrono_literals;

namespace {

double cpuSeconds() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(self.ru_utime) + s(self.ru_stime) + s(children.ru_utime) + s(children.ru_stime);
}

UserSource tone() {
  auto pos = std::make_shared<Frames>(0);
  UserSource s;
  s.read = [pos](std::span<float> out) {
    const Frames n = Frames(out.size()) / 2;
    for (Frames i = 0; i < n; ++i) {
      const auto v = float(0.3 * std::sin(double(*pos + i) * 0.0627));
      out[std::size_t(2 * i)] = v;
      out[std::size_t(2 * i + 1)] = -v;
    }
    *pos += n;
    return n;
  };
  return s;
}

void programmeHour(benchmark::State& state, bool withTap) {
  constexpr int kRate = 44100;
  constexpr Frames kHour = Frames(kRate) * 3600;
  for (auto _ : state) {
    auto backend = std::make_unique<OfflineBackend>(std::vector<OfflineDeviceConfig>{OfflineDeviceConfig{}});
    Engine engine(std::move(backend), EngineOptions{});
    auto none = engine.initDevice(0, kRate);
    auto mixer = engine.createMixer(Format{kRate, 2, true}, Decode | Float | MixerNonStop, 0, 0);
    auto src = engine.createUser(Format{kRate, 2, true}, Decode | Float, 0, 0, tone());
    mixer->add(src);
    std::unique_ptr<Encoder> enc;
    if (withTap) {
      EncoderOptions opt;
      opt.argv = {"cat"};
      enc = Encoder::start(engine, mixer, opt);
    }
    const double before = cpuSeconds();
    Frames read = 0;
    std::uint32_t level = 0;
    while (read < kHour) {
      // One second of 20 ms level reads, then let the writer catch up (it sleeps meanwhile).
      for (int i = 0; i < 50; ++i)
        level |= mixer->level();
      read += kRate;
      if (enc)
        while (enc->tap().available() > 0)
          std::this_thread::sleep_for(1ms);
    }
    if (enc) enc->stop();
    const double used = cpuSeconds() - before;
    benchmark::DoNotOptimize(level);
    state.counters["cpu_s_per_hour"] = used;
    state.counters["percent_of_core"] = 100.0 * used / 3600.0;
    if (enc) state.counters["dropped_frames"] = double(enc->tap().droppedFrames());
    enc.reset();
    src.reset();
    mixer.reset();
    none.reset();
    engine.drainReaper();
  }
}

void BM_EncoderIdleHour(benchmark::State& state) {
  programmeHour(state, false);
}
void BM_EncoderTapIntoCatHour(benchmark::State& state) {
  programmeHour(state, true);
}

BENCHMARK(BM_EncoderIdleHour)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EncoderTapIntoCatHour)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
