#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/kaudio/kaudio.h"
#include "tests/platform/kaudio/FileFixtures.h"
#include "tests/support/TempFolder.h"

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

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// CPU nanoseconds of this process's threads from /proc/self/task/*/schedstat, split into the
/// null backend's pacing threads (the stand-in for a sound card's callback) and all the others.
struct ThreadCpu {
  double backend = 0, rest = 0;
};
ThreadCpu threadCpu() {
  ThreadCpu out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::ifstream(task.path() / "comm") >> name;
    double ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    (name.rfind("kaudio-null", 0) == 0 ? out.backend : out.rest) += ns;
  }
  return out;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

/// The null backend's pacing with a tap on what device 1 plays: the frames since `arm` and the
/// clock time at which each block was handed over, so that the benchmarks find the first
/// sample of a start (or the last of a stop) in the output itself. deliver() runs on the pacing
/// thread right after the callback.
class TapBackend final : public NullBackend {
 public:
  TapBackend() : NullBackend(1, 2, 44100) {}
  struct Block {
    std::int64_t ns;
    Frames first;
  };
  void arm() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    blocks_.clear();
    frames_ = 0;
    armed_ = true;
  }
  /// Copies what was tapped since arm() and stops tapping.
  void take(std::vector<float>& samples, std::vector<Block>& blocks) {
    std::lock_guard lock(mutex_);
    armed_ = false;
    samples.swap(samples_);
    blocks.swap(blocks_);
  }
  /// The clock time at which tapped frame `frame` was handed over, -1 when not yet.
  std::int64_t timeOf(Frames frame) {
    std::lock_guard lock(mutex_);
    for (const Block& b : blocks_)
      if (frame < b.first)
        return -1;
      else if (frame < b.first + 220)
        return b.ns;
    return -1;
  }
  /// The first tapped frame at or after `from` whose sample on channel `c` passes `test`; -1
  /// when none yet.
  template <class Test>
  Frames find(int c, Test&& test, Frames from = 0) {
    std::lock_guard lock(mutex_);
    for (Frames f = from; f < Frames(samples_.size() / 2); ++f)
      if (test(samples_[std::size_t(2 * f + c)])) return f;
    return -1;
  }

 protected:
  void deliver(int index, const float* interleaved, Frames frames, int channels, int) override {
    if (index != 1 || channels != 2) return;
    std::lock_guard lock(mutex_);
    if (!armed_) return;
    blocks_.push_back({clock().now(), frames_});
    samples_.insert(samples_.end(), interleaved, interleaved + frames * 2);
    frames_ += frames;
  }

 private:
  std::mutex mutex_;
  bool armed_ = false;
  Frames frames_ = 0;
  std::vector<float> samples_;
  std::vector<Block> blocks_;
};

/// A constant signal on every channel (the taps look for where it starts and ends).
UserSource constant(float value) {
  UserSource s;
  s.read = [value](std::span<float> out) {
    std::fill(out.begin(), out.end(), value);
    return Frames(out.size() / 2);
  };
  s.seek = [](Frames) { return true; };
  return s;
}

struct WallRig {
  WallRig() {
    auto b = std::make_unique<TapBackend>();
    tap = b.get();
    engine = std::make_unique<Engine>(std::move(b));
    device = engine->initDevice(1, 44100);
  }
  ~WallRig() {
    device.reset();
    engine->drainReaper();
  }
  /// Waits until `done` holds (polling the tap every millisecond), at most `limit`.
  template <class F>
  bool waitFor(F&& done, std::chrono::milliseconds limit = 2000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  /// After stops: long enough for them to be heard (command latency plus a block), so that the
  /// next tap starts on silence.
  void settle() { std::this_thread::sleep_for(50ms); }
  TapBackend* tap;
  std::unique_ptr<Engine> engine;
  std::shared_ptr<Device> device;
};

/// A random pause of up to `ms` milliseconds, so that commands fall at every phase of the
/// device's blocks rather than right after a callback.
void randomPause(std::mt19937& random, int ms) {
  std::this_thread::sleep_for(
      std::chrono::microseconds(std::uniform_int_distribution<int>(0, ms * 1000)(random)));
}

bool sounds(float v) {
  return v != 0.0f;
}

// One deck from the file to the device: a 128 kbit/s MP3 (made by lame from a two-tone WAV)
// decoded into its read-ahead, mixed with volume and written to the device, on the offline
// backend without recording. CPU time of the process per second of output, as one figure in per
// cent of a core (decoding, read-ahead fill, mix and the device cycle together).
void BM_DeckDecodeToMix(benchmark::State& state) {
  static kes::test::TempFolder folder{"kaudio-bench-deck"};
  static const std::string mp3 = [] {
    const std::string wav = folder.File("deck.wav"), out = folder.File("deck.mp3");
    test::AudioFixtures::writeTone(wav, 44100 * 65);
    test::AudioFixtures::run("lame --quiet -b 128 '" + wav + "' '" + out + "'");
    return out;
  }();
  auto b = std::make_unique<OfflineBackend>();
  OfflineBackend* backend = b.get();
  backend->setRecording(false);
  Engine engine(std::move(b));
  auto device = engine.initDevice(1, 44100);
  double seconds = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto deck = engine.openFile(mp3, Float, 1, 500);
    deck->setVolume(0.8f);
    deck->play();
    state.ResumeTiming();
    const double before = cpuSeconds();
    for (int i = 0; i < 60; ++i)
      backend->advanceFrames(1, 44100);
    cpu += cpuSeconds() - before;
    seconds += 60;
    state.PauseTiming();
    deck.reset();
    engine.drainReaper();
    state.ResumeTiming();
  }
  state.counters["core_pct_per_deck"] = cpu / seconds * 100.0;
  state.counters["realtime_x"] = seconds / std::max(cpu, 1e-9);
  device.reset();
  engine.drainReaper();
}
BENCHMARK(BM_DeckDecodeToMix)->Iterations(3)->Unit(benchmark::kMillisecond);

// CPU of the whole process over three seconds with one open device on the wall-clock null
// backend and nothing playing (range 0), or one deck playing (range 1).
void BM_DeviceCpu(benchmark::State& state) {
  WallRig rig;
  std::shared_ptr<UserStream> deck;
  if (state.range(0) == 1) {
    deck = rig.engine->createUser({44100, 2, true}, 0, 1, 500, predecoded());
    deck->play();
  }
  // Past the update thread's second of first fills after the open.
  std::this_thread::sleep_for(1500ms);
  double pct = 0, backendPct = 0, enginePct = 0;
  for (auto _ : state) {
    const double cpu = cpuSeconds();
    const ThreadCpu threads = threadCpu();
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    pct = (cpuSeconds() - cpu) / wall * 100.0;
    const ThreadCpu after = threadCpu();
    backendPct = (after.backend - threads.backend) / wall * 1e-7;
    enginePct = (after.rest - threads.rest) / wall * 1e-7;
  }
  // The whole process, and split: the null backend's pacing thread (what a sound card's callback
  // costs) and the rest (the engine's own threads; the benchmark thread sleeps).
  state.counters["core_pct"] = pct;
  state.counters["backend_thread_pct"] = backendPct;
  state.counters["engine_threads_pct"] = enginePct;
  state.counters["underruns"] = double(rig.device->underruns());
  deck.reset();
}
BENCHMARK(BM_DeviceCpu)->ArgName("playing")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// From play() to its first sample handed to the backend, over 200 starts at random phases of
// the device's blocks, on the wall-clock null backend; median and worst.
void BM_StartLatency(benchmark::State& state) {
  WallRig rig;
  std::mt19937 random(7);
  std::vector<double> ms, clean;
  for (auto _ : state) {
    auto ch = rig.engine->createUser({44100, 2, true}, 0, 1, 100, constant(0.5f));
    ch->update();
    randomPause(random, 10);
    rig.tap->arm();
    const std::uint64_t underruns = rig.device->underruns();
    const std::int64_t begin = rig.engine->clock().now();
    ch->play();
    Frames first = -1;
    std::int64_t at = -1;
    if (!rig.waitFor(
            [&] { return (first = rig.tap->find(0, sounds)) >= 0 && (at = rig.tap->timeOf(first)) >= 0; })) {
      state.SkipWithError("the start was never heard");
      break;
    }
    const double s = double(at - begin) * 1e-9;
    ms.push_back(s * 1e3);
    if (rig.device->underruns() == underruns) clean.push_back(s * 1e3);
    state.SetIterationTime(s);
    ch->stop();
    rig.settle();
  }
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["worst_ms"] = percentile(ms, 1.0);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  // The starts during which the device had no underrun (the machine kept the output thread's
  // deadlines).
  state.counters["worst_no_underrun_ms"] = percentile(clean, 1.0);
  state.counters["period_ms"] = double(rig.device->period()) * 1e3 / rig.device->rate();
  state.counters["underruns"] = double(rig.device->underruns());
}
BENCHMARK(BM_StartLatency)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// From stop() (range 0) or a fade to silence over 1 s (range 1) to the first sample of the
// change in the output: the stop's first zero, the fade's first lowered sample.
void BM_StopFadeHeard(benchmark::State& state) {
  WallRig rig;
  const bool fade = state.range(0) == 1;
  std::mt19937 random(11);
  std::vector<double> ms;
  auto ch = rig.engine->createUser({44100, 2, true}, 0, 1, 100, constant(0.5f));
  for (auto _ : state) {
    ch->setVolume(1.0f);
    ch->play();
    if (!rig.waitFor([&] { return ch->active() == Active::Playing && ch->level() > 0; })) break;
    rig.settle();
    randomPause(random, 10);
    rig.tap->arm();
    const std::int64_t begin = rig.engine->clock().now();
    if (fade)
      ch->slideVolume(0.0f, 1000ms);
    else
      ch->stop();
    std::int64_t at = -1;
    auto heard = [&] {
      const Frames f = rig.tap->find(0, [](float v) { return v < 0.5f; });
      return f >= 0 && (at = rig.tap->timeOf(f)) >= 0;
    };
    if (!rig.waitFor(heard)) {
      state.SkipWithError("the change was never heard");
      break;
    }
    const double s = double(at - begin) * 1e-9;
    ms.push_back(s * 1e3);
    state.SetIterationTime(s);
    ch->stop();
    rig.settle();
  }
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["worst_ms"] = percentile(ms, 1.0);
}
BENCHMARK(BM_StopFadeHeard)
    ->ArgName("fade")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

// Two commands a random 5 to 25 ms apart (the stop of one deck on the left, the start of the
// next on the right): how far their distance in the output is from their distance on the clock,
// in frames, on the wall-clock null backend. Exact is 0 (the clock's nanoseconds are floored
// to frames, so 1 is rounding).
void BM_CommandSpacing(benchmark::State& state) {
  WallRig rig;
  std::mt19937 random(5);
  std::vector<double> errors;
  auto a = rig.engine->createUser({44100, 2, true}, 0, 1, 100, constant(0.5f));
  auto b = rig.engine->createUser({44100, 2, true}, 0, 1, 100, constant(0.25f));
  a->setPan(-1.0f);
  b->setPan(1.0f);
  for (auto _ : state) {
    a->play();
    if (!rig.waitFor([&] { return a->active() == Active::Playing && a->level() > 0; })) break;
    rig.settle();
    b->update();
    randomPause(random, 10);
    rig.tap->arm();
    const std::int64_t t1 = rig.engine->clock().now();
    a->stop();
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(5000, 25000)(random)));
    const std::int64_t t2 = rig.engine->clock().now();
    b->play();
    Frames fa = -1, fb = -1;
    if (!rig.waitFor([&] {
          fa = rig.tap->find(0, [](float v) { return v == 0.0f; });
          fb = rig.tap->find(1, sounds);
          return fa >= 0 && fb >= 0;
        })) {
      state.SkipWithError("the commands were never heard");
      break;
    }
    const double expected = double(t2 - t1) * 44100.0 / 1e9;
    errors.push_back(std::fabs(double(fb - fa) - expected));
    b->stop();
    rig.settle();
  }
  state.counters["median_error_frames"] = percentile(errors, 0.5);
  state.counters["worst_error_frames"] = percentile(errors, 1.0);
}
BENCHMARK(BM_CommandSpacing)->Iterations(100)->Unit(benchmark::kMillisecond);

// A hard fixed-time start: the first sample of a start due at a clock time 50 to 60 ms ahead,
// against that time (positive: late), on the wall-clock null backend. Range 0: the caller
// sleeps until the time and calls play(); range 1: playAtTime() issued ahead.
void BM_FixedTimeStart(benchmark::State& state) {
  WallRig rig;
  const bool ahead = state.range(0) == 1;
  std::mt19937 random(3);
  std::vector<double> ms;
  for (auto _ : state) {
    auto ch = rig.engine->createUser({44100, 2, true}, 0, 1, 100, constant(0.5f));
    ch->update();
    rig.tap->arm();
    const std::int64_t due =
        rig.engine->clock().now() + 50000000 + std::uniform_int_distribution<int>(0, 10000000)(random);
    if (ahead) {
      ch->playAtTime(due);
    } else {
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
      ch->play();
    }
    std::int64_t at = -1;
    if (!rig.waitFor([&] {
          const Frames f = rig.tap->find(0, sounds);
          return f >= 0 && (at = rig.tap->timeOf(f)) >= 0;
        })) {
      state.SkipWithError("the start was never heard");
      break;
    }
    ms.push_back(double(at - due) * 1e-6);
    ch->stop();
    rig.settle();
  }
  state.counters["median_late_ms"] = percentile(ms, 0.5);
  state.counters["worst_late_ms"] = percentile(ms, 1.0);
}
BENCHMARK(BM_FixedTimeStart)
    ->ArgName("ahead")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
