// Imports of MP3 files through the factory as the library scan and the browsers make them:
// 1,000 files (copies of three generated 10-second MP3s, each copy with its own ID3v2 tag) read
// for their tags and duration (goal: under 1 ms a file, memory flat), and the automatic cue
// points of a 4-minute MP3 (goal: under 30 ms). The same run times ffmpeg's silencedetect
// filter, which decodes the whole file, on 20 of the 4-minute file's copies, for the ratio.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/BassFileTypeHandler.h"
#include "audio/autocue/AutoCueModule.h"
#include "audio/autocue/BassAutoCueEngine.h"
#include "audio/filetypes/AudioFileTypesModule.h"
#include "core/factory/Factory.h"
#include "core/module/ModuleList.h"
#include "core/remote/ClientList.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/platform/kaudio/FileFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/WavWriter.h"

namespace {

using namespace kes;
namespace fs = std::filesystem;

// The import benchmark runs three times this many iterations, so each file is read three times.
constexpr int kFiles = 1000;

// The second field of statm is the resident size in pages, so it is scaled by the page size:
// 25,600 pages of 4,096 bytes give 100 MiB. If the read fails, the result is 0.
double ResidentMiB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/// A stereo 16-bit WAV: `lead` seconds of silence, then a tone to `seconds`, then 2 s of silence.
void WriteProgramme(const std::string& path, int seconds, double lead, double frequency) {
  // The length includes the two closing seconds: 10 seconds of programme make 44,100 * 12 =
  // 529,200 frames. The callback ignores its second argument, so its result depends on the frame
  // index alone.
  test::WriteWavFile(path, 2, 44100L * (seconds + 2), false, [&](std::int64_t i, int) {
    const double t = static_cast<double>(i) / 44100.0;
    return t < lead || t > seconds ? 0.0 : 0.4 * std::sin(2 * M_PI * frequency * t);
  });
}

// The tag belongs to the TagLib file object, so the pointer must not outlive it. Passing false
// skips reading the audio properties, and ID3v2Tag(true) creates the tag if the file has none.
// Artists repeat after 37 files and albums after 11, while titles stay unique.
void Tag(const std::string& file, int index) {
  TagLib::MPEG::File mpeg(file.c_str(), false);
  TagLib::ID3v2::Tag* tag = mpeg.ID3v2Tag(true);
  tag->setTitle(TagLib::String("Title " + std::to_string(index)));
  tag->setArtist(TagLib::String("Artist " + std::to_string(index % 37)));
  tag->setAlbum(TagLib::String("Album " + std::to_string(index % 11)));
  tag->setGenre(TagLib::String("Jazz"));
  // Only the ID3v2 tag is written, in version 2.3, and StripNone leaves other kinds of tag in the
  // file alone.
  mpeg.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3);
}

/// Everything the imports need, made once per process.
struct World {
  // The members are already built when this body runs. It connects the instance to its clients,
  // factory and module list before the two modules are made from it, then generates the audio
  // files.
  World() {
    clients->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager.get())));
    instance->SetClients(Ref<IClientList>(clients.get()));
    instance->SetFactory(&factory);
    instance->SetModules(Ref<IModuleList>(modules.get()));
    factory.RegisterClass(IPlaylistItem::IID, TFilePlaylistItem::ClassRef(), 0);
    factory.RegisterClass(IFileTypeHandler::IID, TBassFileTypeHandler::ClassRef().GetFactoryClass(), 0);
    Ref<TAudioFileTypesModule> types = Make<TAudioFileTypesModule>(data);
    types->Initialize();
    Ref<TAutoCueModule> autoCue = Make<TAutoCueModule>(data);
    autoCue->Initialize();
    modules->Add(Ref<IModule>(autoCue.get()));
    factory.SetFileImportOptions({fioImportTags, fioImportComment});
    const double frequencies[] = {440.0, 660.0, 880.0};
    for (int i = 0; i < 3; ++i) {
      const std::string wav = folder.File("base" + std::to_string(i) + ".wav");
      const std::string mp3 = folder.File("base" + std::to_string(i) + ".mp3");
      WriteProgramme(wav, 10, 0.5, frequencies[i]);
      kaudio::test::AudioFixtures::run("lame --quiet -b 192 '" + wav + "' '" + mp3 + "'");
      bases.push_back(mp3);
    }
    for (int i = 0; i < kFiles; ++i) {
      const std::string file = folder.File("copy" + std::to_string(i) + ".mp3");
      // The bases take turns: copies 0, 3 and 6 come from the 440 Hz file, copies 1, 4 and 7 from
      // the 660 Hz one.
      fs::copy_file(bases[static_cast<std::size_t>(i % 3)], file);
      Tag(file, i);
      files.push_back(file);
    }
    const std::string wav = folder.File("long.wav");
    // The tone runs from 1.5 s to 240 s in a file of 242 s, which is what the cue counters can be
    // compared with.
    WriteProgramme(wav, 240, 1.5, 1000.0);
    kaudio::test::AudioFixtures::run("lame --quiet -b 192 '" + wav + "' '" + longMp3 + "'");
  }
  // This body runs before any member is destroyed. The dispatcher stops first, then the instance
  // lets go of the modules, clients and factory, which it was given as a plain address.
  ~World() {
    instance->Dispatcher().Stop();
    instance->SetModules(nullptr);
    instance->SetClients(nullptr);
    instance->SetFactory(nullptr);
  }

  // Declaration order matters here: the engine must exist before the manager, the instance before
  // data and the factory, and the folder before longMp3 asks it for a path. Destruction runs in
  // reverse, so the folder goes last.
  test::TempFolder folder;
  kaudio::Engine engine{std::make_unique<kaudio::OfflineBackend>(), kaudio::EngineOptions{}};
  Ref<test::TestBassManager> manager = Make<test::TestBassManager>(engine);
  Ref<TClientList> clients = Make<TClientList>();
  Ref<TModuleList> modules = Make<TModuleList>();
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data{instance.get()};
  TFactory factory{data};
  std::vector<std::string> bases, files;
  std::string longMp3 = folder.File("long.mp3");
};

// The fixture is built on the first call and shared by the benchmarks. Each of them calls this
// before its timed loop, so the encoding and tagging are not measured.
World& TheWorld() {
  static World world;
  return world;
}

void BM_ImportTagsAndDuration(benchmark::State& state) {
  World& world = TheWorld();
  // Taken after the fixture exists, so its memory does not count as growth.
  const double before = ResidentMiB();
  std::size_t index = 0;
  double peak = before;
  for (auto _ : state) {
    Ref<IFilePlaylistItem> item =
        world.factory.CreateFilePlaylistItem(world.files[index], {fitTags, fitDuration, fitNativeTags});
    benchmark::DoNotOptimize(item->GetDuration());
    index = (index + 1) % world.files.size();
    // Memory is sampled once per full pass over the files, so reading statm adds little to the
    // time per import.
    if (index == 0) peak = std::max(peak, ResidentMiB());
  }
  state.counters["rss_start_MiB"] = before;
  state.counters["rss_peak_MiB"] = std::max(peak, ResidentMiB());
}
BENCHMARK(BM_ImportTagsAndDuration)->Iterations(3 * kFiles)->Unit(benchmark::kMicrosecond);

void BM_AutoCueFourMinutes(benchmark::State& state) {
  World& world = TheWorld();
  // The engine is created through the factory's first class for this interface, not by naming a
  // concrete type.
  Ref<IAutoCueEngine> engine =
      As<IAutoCueEngine>(world.factory.GetClasses(IAutoCueEngine::IID).at(0)->CreateInstance(world.data));
  // The item is created once, outside the loop, so only the cue detection is timed; each pass
  // works on the same item.
  Ref<IFilePlaylistItem> item = world.factory.CreateFilePlaylistItem(world.longMp3, {});
  for (auto _ : state)
    engine->PerformAutoCue(item);
  // Positions count 10,000,000 units per second, so 15,000,000 is reported as 1.5 s. The counters
  // show the result of the last pass.
  state.counters["cue_in_s"] = static_cast<double>(item->GetCuePosition(ptCueIn)) / 1e7;
  state.counters["cue_out_s"] = static_cast<double>(item->GetCuePosition(ptCueOut)) / 1e7;
}
BENCHMARK(BM_AutoCueFourMinutes)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FfmpegSilenceDetectFourMinutes(benchmark::State& state) {
  World& world = TheWorld();
  if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  // The null muxer discards the output, so the time goes into decoding and filtering. Each run
  // also includes starting the shell and ffmpeg.
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + world.longMp3 +
                              "' -af silencedetect=noise=-60dB:d=0.1 -f null - 2>/dev/null";
  for (auto _ : state) {
    const int rc = std::system(command.c_str());
    if (rc != 0) state.SkipWithError("ffmpeg failed");
  }
}
// The work is done in child processes, so the wall time is the column to read, not the CPU time.
BENCHMARK(BM_FfmpegSilenceDetectFourMinutes)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
