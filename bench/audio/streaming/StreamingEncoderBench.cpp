// The streaming encoder at rest: the audio module on the null backend and the streaming module's
// encoder with its pull thread (10 ms passes, 20 ms level reads of its non-stop mixer), without a
// connection and without a local output; then the same with a tap into `cat >/dev/null`; and the
// audio module alone as the floor. Each case runs in real time (the pull thread's wake-ups are
// what an idle encoder costs), KES_BENCH_SECONDS seconds each (default 60), and reports the CPU
// time of the process and its children as a share of one core and per programme hour.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "audio/BassAudioModule.h"
#include "audio/streaming/BassStreamingEncoder.h"
#include "audio/streaming/BassStreamingModule.h"
#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/remote/ClientList.h"
#include "platform/kaudio/Encoder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace {

using namespace kes;

double CpuSeconds() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(self.ru_utime) + s(self.ru_stime) + s(children.ru_utime) + s(children.ru_stime);
}

double RunSeconds() {
  const char* text = std::getenv("KES_BENCH_SECONDS");
  const double seconds = text ? std::atof(text) : 60.0;
  return seconds > 0 ? seconds : 60.0;
}

enum class Case { ModuleOnly, IdleEncoder, TapIntoCat };

void Measure(benchmark::State& state, Case which) {
  for (auto _ : state) {
    test::TempFolder folder("kes-bench-encoder");
    Ref<test::TestInstance> instance = test::MakeTestInstance();
    Ref<IInstanceData> data(instance.get());
    TFactory factory(data);
    Ref<TClientList> clients = Make<TClientList>();
    Ref<TAudioDeviceList> devices = Make<TAudioDeviceList>(data);
    instance->SetRootFolder(folder.File(""));
    instance->SetFactory(&factory);
    instance->SetClients(Ref<IClientList>(clients.get()));
    instance->SetAudioDevices(Ref<IAudioDeviceList>(devices.get()));
    instance->Config().WriteString("bass", "General", "Backend", "null");
    Ref<TBassAudioModule> audio = Make<TBassAudioModule>(data);
    audio->SetAddOnFolder(folder.File("plugins"));
    audio->Initialize();
    Ref<TBassStreamingModule> streaming;
    std::unique_ptr<kaudio::Encoder> tap;
    if (which != Case::ModuleOnly) {
      streaming = Make<TBassStreamingModule>(data);
      streaming->Initialize();
    }
    if (which == Case::TapIntoCat) {
      kaudio::EncoderOptions options;
      options.argv = {"cat"};
      auto* encoder = dynamic_cast<TBassStreamingEncoder*>(streaming->GetEncoder().get());
      tap = kaudio::Encoder::start(audio->GetAudioEngine(), encoder->GetChannel(), options);
    }
    const double seconds = RunSeconds();
    const double before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (tap) {
      tap->stop();
      state.counters["dropped_frames"] = static_cast<double>(tap->tap().droppedFrames());
      state.counters["fed_s"] = static_cast<double>(tap->tap().offeredFrames()) / 44100.0;
    }
    const double used = CpuSeconds() - before;
    state.counters["percent_of_core"] = 100.0 * used / wall;
    state.counters["cpu_s_per_programme_hour"] = used * 3600.0 / wall;
    tap.reset();
    if (streaming) streaming->Finalize();
    streaming = nullptr;
    audio->Finalize();
    devices->Clear();
    audio = nullptr;
    instance->Dispatcher().Stop();
    instance->SetAudioDevices(nullptr);
    instance->SetClients(nullptr);
    instance->SetFactory(nullptr);
  }
}

void BM_AudioModuleOnly(benchmark::State& state) {
  Measure(state, Case::ModuleOnly);
}
void BM_IdleStreamingEncoder(benchmark::State& state) {
  Measure(state, Case::IdleEncoder);
}
void BM_StreamingEncoderTapIntoCat(benchmark::State& state) {
  Measure(state, Case::TapIntoCat);
}

BENCHMARK(BM_AudioModuleOnly)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleStreamingEncoder)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StreamingEncoderTapIntoCat)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
