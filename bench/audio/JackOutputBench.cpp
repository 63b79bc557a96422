// Multichannel output through kaudio's own JACK backend against the PortAudio-over-JACK path,
// on a private dummy JACK server at a 128-frame period: four groups (one mixer each, on outputs
// 1/2 to 7/8) with eight playing sources (two per group, 44.1 kHz, resampled to 48 kHz) for 60 s
// per path. Reports the xruns the server counted, the render time of the device inside the
// process callback (99th percentile and maximum, as a share of the period; goal: under 10 %)
// and the CPU time of the process per hour of programme. One run of each path per process.
#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kaudio/kaudio.h"
#include "tests/support/JackServer.h"

namespace {

constexpr int kServerRate = 48000;
constexpr int kPeriod = 128;
constexpr int kGroups = 4;
constexpr int kSources = 8;
constexpr auto kRun = std::chrono::seconds(60);

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec) +
         (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e6;
}

/// Times every render of the device it wraps into a histogram of microseconds (the real-time
/// thread only increments preallocated atomics; the clock read is a vDSO call).
class TimingSink final : public kaudio::DeviceSink {
 public:
  explicit TimingSink(kaudio::DeviceSink& inner) : inner_(inner) {}
  void render(float* interleaved, kaudio::Frames frames) noexcept override {
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    inner_.render(interleaved, frames);
    clock_gettime(CLOCK_MONOTONIC, &b);
    const long us = (b.tv_sec - a.tv_sec) * 1000000L + (b.tv_nsec - a.tv_nsec) / 1000L;
    bins_[std::size_t(std::clamp(us, 0L, long(kBins - 1)))].fetch_add(1, std::memory_order_relaxed);
  }
  kaudio::Frames step(float* interleaved, kaudio::Frames frames) override {
    return inner_.step(interleaved, frames);
  }
  /// The smallest number of microseconds that `share` of the renders took at most.
  double Percentile(double share) const {
    std::uint64_t total = 0;
    for (const auto& b : bins_)
      total += b.load();
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBins; ++i) {
      seen += bins_[i].load();
      if (double(seen) >= share * double(total)) return double(i + 1);
    }
    return double(kBins);
  }

 private:
  static constexpr std::size_t kBins = 4096;
  kaudio::DeviceSink& inner_;
  std::array<std::atomic<std::uint64_t>, kBins> bins_{};
};

/// A backend that hands its devices a timing sink in front of the device.
class TimingBackend final : public kaudio::Backend {
 public:
  explicit TimingBackend(std::unique_ptr<kaudio::Backend> inner) : inner_(std::move(inner)) {}
  std::string name() const override { return inner_->name(); }
  std::vector<kaudio::DeviceInfo> devices() override { return inner_->devices(); }
  std::unique_ptr<kaudio::BackendStream> open(int index, int rate, int channels,
                                              kaudio::DeviceSink& sink) override {
    sinks_.push_back(std::make_unique<TimingSink>(sink));
    return inner_->open(index, rate, channels, *sinks_.back());
  }
  kaudio::Clock& clock() override { return inner_->clock(); }
  const TimingSink* Last() const { return sinks_.empty() ? nullptr : sinks_.back().get(); }

 private:
  std::unique_ptr<kaudio::Backend> inner_;
  std::vector<std::unique_ptr<TimingSink>> sinks_;
};

/// Counts the server's xruns while it lives.
class XrunCounter {
 public:
  explicit XrunCounter(const std::string& server) {
    jack_status_t status{};
    client_ = jack_client_open("kes-bench-xruns", jack_options_t(JackNoStartServer | JackServerName), &status,
                               server.c_str());
    if (!client_) return;
    jack_set_xrun_callback(client_, &XrunCounter::Xrun, this);
    jack_activate(client_);
  }
  ~XrunCounter() {
    if (client_) jack_client_close(client_);
  }
  std::uint64_t Count() const { return count_.load(); }

 private:
  static int Xrun(void* self) {
    static_cast<XrunCounter*>(self)->count_.fetch_add(1);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  std::atomic<std::uint64_t> count_{0};
};

/// An endless 44.1 kHz stereo sine as a decoding source.
kaudio::UserSource Sine(double hz) {
  auto phase = std::make_shared<double>(0.0);
  kaudio::UserSource s;
  s.read = [phase, hz](std::span<float> out) {
    const kaudio::Frames n = kaudio::Frames(out.size()) / 2;
    for (kaudio::Frames i = 0; i < n; ++i) {
      const float v = 0.1f * float(std::sin(*phase));
      out[std::size_t(2 * i)] = v;
      out[std::size_t(2 * i + 1)] = v;
      *phase += 2.0 * 3.14159265358979 * hz / 44100.0;
    }
    return n;
  };
  return s;
}

void RunPath(benchmark::State& state, bool ownBackend) {
  for (auto _ : state) {
    if (!kes::test::JackServer::available()) {
      state.SkipWithError("jackd is not installed");
      return;
    }
    kes::test::JackServer server;
    std::string error;
    if (!server.start(kServerRate, kPeriod, error, 8, 2)) {
      state.SkipWithError(error.c_str());
      return;
    }
    XrunCounter xruns(server.name());
    TimingBackend* timing = nullptr;
    std::unique_ptr<kaudio::Engine> engine;
    int index = 0;
    if (ownBackend) {
      engine = std::make_unique<kaudio::Engine>(std::make_unique<kaudio::NullBackend>(1, 2));
      auto backend = std::make_unique<TimingBackend>(std::make_unique<kaudio::JackOutput>("kes-bench"));
      timing = backend.get();
      index = engine->addOutputBackend(std::move(backend));
    } else {
      auto backend = std::make_unique<TimingBackend>(std::make_unique<kaudio::PortAudioBackend>(kPeriod));
      const auto infos = backend->devices();
      for (std::size_t i = 0; i < infos.size() && index == 0; ++i)
        if (infos[i].name.rfind("JACK", 0) == 0 && infos[i].outputs >= 8) index = int(i) + 1;
      timing = backend.get();
      engine = std::make_unique<kaudio::Engine>(std::move(backend));
      if (index == 0) {
        state.SkipWithError("PortAudio lists no JACK device with eight outputs");
        return;
      }
    }
    auto none = engine->initDevice(0, 44100);
    auto device = engine->initDevice(index, kServerRate);
    std::vector<std::shared_ptr<kaudio::Mixer>> mixers;
    std::vector<std::shared_ptr<kaudio::UserStream>> sources;
    const double cpu0 = ProcessCpuSeconds();
    for (int g = 0; g < kGroups; ++g) {
      // Our path places each group by its first output; PortAudio's by the speaker pair.
      const std::uint32_t pair = ownBackend ? 0 : kaudio::speakerPair(g + 1);
      auto mixer = engine->createMixer({device->rate(), 2, true}, kaudio::Float | kaudio::MixerNonStop | pair,
                                       index, 20);
      if (ownBackend) mixer->setFirstOutput(2 * g);
      for (int k = 0; k < kSources / kGroups; ++k) {
        auto source = engine->createUser({44100, 2, true}, kaudio::Float | kaudio::Decode, 0, 0,
                                         Sine(220.0 * (g + 1) + k));
        mixer->add(source);
        sources.push_back(std::move(source));
      }
      mixer->play(false);
      mixers.push_back(std::move(mixer));
    }
    const std::uint64_t xrunsBefore = xruns.Count();
    std::this_thread::sleep_for(kRun);
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double periodUs = 1e6 * kPeriod / double(device->rate());
    state.counters["xruns"] = double(xruns.Count() - xrunsBefore);
    state.counters["underruns"] = double(device->underruns());
    state.counters["render_p99_pct_of_period"] = 100.0 * timing->Last()->Percentile(0.99) / periodUs;
    state.counters["render_max_pct_of_period"] = 100.0 * timing->Last()->Percentile(1.0) / periodUs;
    state.counters["cpu_s_per_hour"] =
        cpu * 3600.0 / double(std::chrono::duration_cast<std::chrono::seconds>(kRun).count());
    mixers.clear();
    sources.clear();
    device.reset();
    none.reset();
  }
}

void BM_JackOutputFourGroups(benchmark::State& state) {
  RunPath(state, true);
}
void BM_PortAudioJackFourPairs(benchmark::State& state) {
  RunPath(state, false);
}

BENCHMARK(BM_JackOutputFourGroups)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PortAudioJackFourPairs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
