// A 60-minute automation run on the audio module's offline backend: a playlist of three-minute
// MP3 files crossfading over three decks (the next item at five seconds before the end, the
// current one fading out over three seconds), rendered as fast as the machine allows. Reports
// the CPU time of the whole process per hour of programme (goal: at least 500 times faster than
// real time) and the resident memory sampled every programme minute (goal: under 60 MiB, flat),
// one run per process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/BassAudioModule.h"
#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/remote/ClientList.h"
#include "core/types/TimeValue.h"
#include "playout/control/PlaybackControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/platform/kaudio/FileFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace {

using namespace kes;
using kaudio::Frames;

constexpr Frames kRate = 44100;
constexpr std::int64_t kProgrammeSeconds = 3600;
constexpr std::int64_t kStartNextBeforeEnd = 5;
constexpr std::int64_t kFadeOutBeforeEnd = 4;
constexpr std::int64_t kFadeSeconds = 3;
const std::int64_t kLengths[] = {180, 185, 190};

TTimeValue Sec(std::int64_t seconds) {
  return seconds * kTimeValuePerSecond;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ResidentMiB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/// The instance with the core and audio modules on the offline backend and one playback control
/// with three decks. The benchmark thread renders; decks answer in their own threads.
class Run {
 public:
  Run() {
    instance_->SetRootFolder(folder_.File(""));
    std::filesystem::create_directories(folder_.File("config"));
    instance_->SetFactory(&factory_);
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    instance_->SetAudioDevices(Ref<IAudioDeviceList>(devices_.get()));
    instance_->SetDeviceConfig(Make<TAudioDeviceConfig>(data_));
    instance_->Config().WriteString("bass", "General", "Backend", "offline");
    Make<TCoreModule>(data_)->Initialize();
    module_ = Make<TBassAudioModule>(data_);
    module_->SetAddOnFolder(folder_.File("plugins"));
    module_->Initialize();
    backend_ = &dynamic_cast<kaudio::OfflineBackend&>(module_->GetAudioEngine().backend());
    backend_->setRecording(false);
    for (std::int64_t length : kLengths) {
      const std::string wav = folder_.File("tone.wav");
      const std::string mp3 = folder_.File("song" + std::to_string(length) + ".mp3");
      kaudio::test::AudioFixtures::writeTone(wav, static_cast<long>(length * kRate));
      kaudio::test::AudioFixtures::run("lame --quiet -b 128 '" + wav + "' '" + mp3 + "'");
      files_.push_back(mp3);
    }
    control_ = Make<TPlaybackControl>(data_, 0);
    TPlaybackControlOptions options = control_->GetOptions();
    control_->SetOptions(options.Exclude(plcoCleanUpHistory));
    control_->SetPlayerCount(3);
    control_->SetAutomation(true);
    std::int64_t total = 0;
    for (std::size_t i = 0; total < kProgrammeSeconds + 600; ++i) {
      const std::int64_t length = kLengths[i % 3];
      Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
      item->SetFilename(files_[i % 3]);
      item->SetTitle("Song " + std::to_string(i + 1));
      item->SetDuration(Sec(length));
      item->SetCuePosition(ptStartNext, Sec(length - kStartNextBeforeEnd));
      item->SetCuePosition(ptFadeOut, Sec(length - kFadeOutBeforeEnd));
      item->SetFadeDuration(Sec(kFadeSeconds));
      items_.emplace_back(item.get());
      lengths_.push_back(length);
      total += length - kStartNextBeforeEnd;
    }
    Updating(*control_, [&] {
      for (const Ref<IPlaylistItem>& item : items_)
        control_->Add(Ref<IInterface>(item));
    });
  }
  ~Run() {
    control_ = nullptr;
    items_.clear();
    test::PlaybackControlThreadsGone();
    test::FlushDispatch(data_);
    module_->Finalize();
    devices_->Clear();
    module_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetDeviceConfig(nullptr);
    instance_->SetAudioDevices(nullptr);
    instance_->SetClients(nullptr);
    instance_->SetFactory(nullptr);
  }

  /// Plays the programme; an empty text, or what went wrong.
  std::string Play(std::vector<double>& residentMiB) {
    if (!test::WaitUntil([&] { return Plays(0, false); })) return "the first item was not loaded";
    control_->AutomationPlay();
    if (!test::WaitUntil([&] { return Plays(0, true); })) return "the first item did not start";
    const Frames latency = module_->GetAudioEngine().device(1)->commandLatency();
    Frames start = latency;
    Frames nextSample = 0;
    for (std::size_t i = 0; i + 1 < items_.size(); ++i) {
      const Frames startNext = start + (lengths_[i] - kStartNextBeforeEnd) * kRate;
      while (backend_->rendered(1) < startNext) {
        backend_->advanceFrames(1, std::min<Frames>(kRate, startNext - backend_->rendered(1)));
        if (backend_->rendered(1) >= nextSample) {
          residentMiB.push_back(ResidentMiB());
          nextSample += 60 * kRate;
        }
      }
      if (!test::WaitUntil([&] { return Plays(i + 1, true); }))
        return "item " + std::to_string(i + 2) + " did not start at its start-next point";
      if (backend_->rendered(1) >= kProgrammeSeconds * kRate) return {};
      start = startNext + latency;
    }
    return "the playlist ended before the hour";
  }

 private:
  /// Some deck holds item `index`, playing or (playing false) loaded.
  bool Plays(std::size_t index, bool playing) {
    for (std::int32_t deck = 0; deck < control_->GetPlayerCount(); ++deck) {
      TBaseOrdinaryPlayerControl& player = control_->Player(deck);
      if (player.GetItem() == items_[index] && (!playing || player.GetState() == psPlaying)) return true;
    }
    return false;
  }

  test::TempFolder folder_{"kes-bench-automation"};
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<TAudioDeviceList> devices_ = Make<TAudioDeviceList>(data_);
  Ref<TBassAudioModule> module_;
  kaudio::OfflineBackend* backend_ = nullptr;
  Ref<TPlaybackControl> control_;
  std::vector<std::string> files_;
  std::vector<Ref<IPlaylistItem>> items_;
  std::vector<std::int64_t> lengths_;
};

void BM_SixtyMinutesOfAutomation(benchmark::State& state) {
  // The resident memory is only meaningful in the process's first run: the allocator keeps the
  // heap of an earlier run, so a later one would start at that size. Repetitions(1) below holds
  // whatever --benchmark_repetitions says; repeat by starting the program again.
  static int runs = 0;
  const bool first = runs++ == 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run run;
    std::vector<double> resident;
    state.ResumeTiming();
    const double cpuBefore = CpuSeconds();
    const std::string failure = run.Play(resident);
    const double cpu = CpuSeconds() - cpuBefore;
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    state.counters["cpu_s_per_programme_hour"] = cpu * 3600.0 / kProgrammeSeconds;
    state.counters["x_real_time"] = kProgrammeSeconds / std::max(cpu, 1e-9);
    if (first && !resident.empty()) {
      state.counters["rss_first_MiB"] = resident.front();
      state.counters["rss_last_MiB"] = resident.back();
      state.counters["rss_max_MiB"] = *std::max_element(resident.begin(), resident.end());
    }
  }
}
BENCHMARK(BM_SixtyMinutesOfAutomation)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
