// Mixdown of three generated 178-s MP3s with 3-s crossfades into one 16-bit WAV, run as a child
// process per case so that its wall time and peak resident memory are its own: the mixdown
// engine (internal encoder, and the "lame" profile), Liquidsoap's crossfade of the same files
// to WAV without clock sync, libmpg123 decoding alone, and lame alone on the same PCM. Goals:
// at least 500 times real time and at most 60 MiB for the mixdown. The segues are checked by
// the file's length to the frame (every overlap shortens it by exactly 3 s).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/BassAudioModule.h"
#include "audio/mixdown/MixdownModule.h"
#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/remote/ClientList.h"
#include "core/types/TimeValue.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace {

using namespace kes;

constexpr std::int64_t kRate = 44100;
constexpr std::int64_t kSongSeconds = 178;
constexpr std::int64_t kFadeSeconds = 3;
constexpr int kSongs = 3;
// The songs overlap at each of the two joins: 3 * 178 - 2 * 3 = 528 seconds, or 23284800 frames at
// 44100 Hz.
constexpr std::int64_t kMixFrames = (kSongs * kSongSeconds - (kSongs - 1) * kFadeSeconds) * kRate;
constexpr double kMixSeconds = static_cast<double>(kMixFrames) / kRate;

// Set in main before anything else runs, in the parent and again in each child, which inherits the
// environment and so arrives at the same folder and the same songs.
std::string gFolder;
std::string gSelf;

std::string Song(int i) {
  return gFolder + "/song" + std::to_string(i) + ".mp3";
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(2);
  }
}

/// Generates the songs once: tones that differ per song, encoded by lame at 192 kbit/s.
void MakeSongs() {
  // Songs are made in ascending order, so the last one stands for the whole set. Files from an
  // earlier run are reused: after a change to the length or the tones, empty the folder.
  if (std::filesystem::exists(Song(kSongs - 1))) return;
  for (int i = 0; i < kSongs; ++i) {
    const std::string wav = gFolder + "/tone.wav";
    // One sine per channel: song 0 has 330 and 550 Hz, song 2 has 550 and 660 Hz. At a volume of
    // 0.4 two overlapping songs add up to at most 0.8, below full scale.
    Run("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(kSongSeconds) + " sine " +
        std::to_string(330 + 110 * i) + " sine " + std::to_string(550 + 55 * i) + " vol 0.4");
    Run("lame --quiet -b 192 '" + wav + "' '" + Song(i) + "'");
    std::filesystem::remove(wav);
  }
}

// Returns -1 for a file that cannot be opened, which never equals an expected length, so the
// caller's comparison fails as it does for a wrong length.
std::int64_t FramesOf(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return -1;
  sf_close(file);
  return info.frames;
}

/// The mixdown as the window runs it, in this (child) process: 0 when the file has the mixed
/// length to the frame.
int ChildMixdown(const std::string& out, const std::string& encoder) {
  test::TempFolder folder("kes-bench-mixdown-child");
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data(instance.get());
  TFactory factory(data);
  Ref<TClientList> clients = Make<TClientList>();
  Ref<TAudioDeviceList> devices = Make<TAudioDeviceList>(data);
  instance->SetRootFolder(folder.File(""));
  std::filesystem::create_directories(folder.File("config"));
  instance->SetFactory(&factory);
  instance->SetClients(Ref<IClientList>(clients.get()));
  instance->SetAudioDevices(Ref<IAudioDeviceList>(devices.get()));
  instance->SetDeviceConfig(Make<TAudioDeviceConfig>(data));
  // Written before the modules are initialised, so that the setting is already there when they
  // start.
  instance->Config().WriteString("bass", "General", "Backend", "offline");
  Make<TCoreModule>(data)->Initialize();
  Ref<TBassAudioModule> module = Make<TBassAudioModule>(data);
  module->SetAddOnFolder(folder.File("plugins"));
  module->Initialize();
  Make<TMixdownModule>(data)->Initialize();
  // Becomes the child's exit status: 3 for a timeout, 4 for an error from the engine, 5 for a
  // wrong length. Measure hands it to Report, which marks the case as failed.
  int result = 0;
  {
    // This block drops its references to the container, engine and source, and destroys the queue,
    // before the module is finalised below.
    Ref<IPlaylistItem> container = factory.CreateContainerPlaylistItem();
    container->SetFadeDuration(kFadeSeconds * kTimeValuePerSecond);
    const Ref<IPlaylist> playlist = As<IContainerPlaylistItem>(container)->GetPlaylist();
    for (int i = 0; i < kSongs; ++i) {
      Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data);
      item->SetFilename(Song(i));
      item->SetTitle("Song " + std::to_string(i + 1));
      // The fade starts at 175 s and lasts 3 s, so it ends exactly with the song. With the next
      // song entering at that cue, the starts are 0, 175 and 350 s and the mix ends at 528 s,
      // which is what kMixFrames expects.
      item->SetCuePosition(ptFadeOut, (kSongSeconds - kFadeSeconds) * kTimeValuePerSecond);
      item->SetFadeDuration(kFadeSeconds * kTimeValuePerSecond);
      playlist->Add(Ref<IInterface>(static_cast<IInterface*>(item.get())));
    }
    // One object plays two parts: it is prepared and completed as the mixdown engine, and it is
    // passed to BuildSource as the audio device that the container plays on.
    const Ref<IInterface> created = factory.CreateObject(IMixdownEngine::IID, 0);
    const Ref<IMixdownEngine> engine = As<IMixdownEngine>(created);
    engine->PrepareMixdown(out, encoder);
    const Ref<ICueableAudioSource> source =
        As<ICueableAudioSource>(container->BuildSource(As<IAudioDevice>(created), nullptr));
    // Atomic because the handler may set it on another thread while this one polls it.
    std::atomic<bool> ended{false};
    TDefaultMessageQueue queue(data, "MixdownBench");
    queue.SetHandler([&](const Ref<IBaseMessage>& message) {
      const std::string type = message->GetMessageType();
      if (type == "AUDIOSOURCE_EOF" || type == "AUDIOSOURCE_ENDOFFADE") ended = true;
    });
    // Observing begins before Start, so that the end message of a very fast mixdown cannot be
    // missed.
    Query<IObservable>(source)->AddObserver(queue.GetHandle());
    source->Start();
    // An engine error ends the wait early instead of using up the timeout. For 528 s of programme,
    // 120 s means that anything slower than about 4.4 times real time fails.
    if (!test::WaitUntil([&] { return ended.load() || !engine->GetLastError().empty(); },
                         std::chrono::seconds(120)))
      result = 3;
    // Runs after a timeout or an error too. The error is read again afterwards, so a failure while
    // completing the file is also caught, and its 4 replaces an earlier 3.
    engine->CompleteMixdown();
    if (!engine->GetLastError().empty()) {
      std::fprintf(stderr, "%s\n", engine->GetLastError().c_str());
      result = 4;
    }
    // The handler captures locals of this block by reference, so the observer is removed before
    // they go out of scope.
    Query<IObservable>(source)->RemoveObserver(queue.GetHandle());
    source->Stop();
  }
  test::FlushDispatch(data);
  module->Finalize();
  devices->Clear();
  module = nullptr;
  instance->Dispatcher().Stop();
  instance->SetDeviceConfig(nullptr);
  instance->SetAudioDevices(nullptr);
  instance->SetClients(nullptr);
  // The factory is a local declared after the instance and is therefore destroyed first; clearing
  // the pointer keeps the instance from holding a dangling one.
  instance->SetFactory(nullptr);
  // Checked for the internal encoder alone: an MP3 carries encoder delay and padding, so its
  // length would not match to the frame.
  if (result == 0 && encoder.empty() && FramesOf(out) != kMixFrames) {
    std::fprintf(stderr, "mixed %lld frames, expected %lld\n", static_cast<long long>(FramesOf(out)),
                 static_cast<long long>(kMixFrames));
    result = 5;
  }
  return result;
}

/// libmpg123 alone: the three songs decoded through kaudio, nothing else.
int ChildDecode() {
  // Decoding streams are pulled by read() in blocks of up to 4096 stereo frames, so the loop runs
  // as fast as the decoder can deliver, with no playback to pace it.
  kaudio::Engine engine(std::make_unique<kaudio::NullBackend>(), {});
  const auto device = engine.initDevice(0, 44100, 0);
  std::vector<float> buf(2 * 4096);
  for (int i = 0; i < kSongs; ++i) {
    auto stream = engine.openFile(Song(i), kaudio::Decode | kaudio::Float, 0, 0);
    while (stream->read(buf) > 0) {
    }
  }
  return 0;
}

struct ChildResult {
  double seconds = 0;
  double maxRssMiB = 0;
  /// User and system CPU time of the child and the children it waited for (a profile's program).
  double cpuSeconds = 0;
  int status = -1;
};

/// Runs `argv` as a child and measures it.
ChildResult Measure(std::vector<std::string> argv) {
  // The pointers refer to the strings in argv, which is taken by value and so stays alive and
  // writable until execvp. The list is built before the fork, leaving the child nothing to
  // allocate.
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Silences the child's standard output, which would otherwise mix with the benchmark's report;
    // its error output stays visible.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    execvp(args[0], args.data());
    // Reached when the program could not be started; 127 is the shell's value for that. _exit
    // skips the exit handlers and stdio buffers copied from the parent, which would otherwise run
    // or be written twice.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // Unlike getrusage(RUSAGE_CHILDREN), this gives the usage of this one child, so earlier cases do
  // not raise the peak memory of later ones.
  wait4(pid, &status, 0, &usage);
  ChildResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux reports ru_maxrss in KiB: 61440 becomes 60 MiB. It is the largest single process, not a
  // sum over the child and its own children.
  r.maxRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  r.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  // A child ended by a signal has no exit status and yields -1, which Report treats as a failure
  // like any other non-zero value.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void Report(benchmark::State& state, const ChildResult& r, double audioSeconds) {
  if (r.status != 0) state.SkipWithError(("child exit status " + std::to_string(r.status)).c_str());
  // Supplies the time for UseManualTime, so the benchmark shows the child's wall time. The
  // counters are overwritten on each iteration and end up holding the last one's values. For the
  // 528 s mix, 500 times real time means 1.056 s or less.
  state.SetIterationTime(r.seconds);
  state.counters["x_real_time"] = audioSeconds / std::max(r.seconds, 1e-9);
  state.counters["peak_rss_MiB"] = r.maxRssMiB;
  state.counters["cpu_s"] = r.cpuSeconds;
}

void BM_MixdownInternalWav16(benchmark::State& state) {
  MakeSongs();
  for (auto _ : state)
    Report(state, Measure({gSelf, "--child=mixdown", gFolder + "/mix.wav"}), kMixSeconds);
}
BENCHMARK(BM_MixdownInternalWav16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MixdownLameProfile(benchmark::State& state) {
  MakeSongs();
  for (auto _ : state)
    Report(state, Measure({gSelf, "--child=lame-profile", gFolder + "/mix.mp3"}), kMixSeconds);
}
BENCHMARK(BM_MixdownLameProfile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LameAloneOnTheMixedPcm(benchmark::State& state) {
  MakeSongs();
  // Makes the input when this case is run by itself through a filter; otherwise the file left by
  // the internal mixdown is used. This happens outside the loop and is not timed.
  if (!std::filesystem::exists(gFolder + "/mix.wav"))
    Measure({gSelf, "--child=mixdown", gFolder + "/mix.wav"});
  for (auto _ : state)
    Report(state, Measure({"lame", "--quiet", gFolder + "/mix.wav", gFolder + "/alone.mp3"}), kMixSeconds);
}
BENCHMARK(BM_LameAloneOnTheMixedPcm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

/// lame on the same PCM read from a pipe, as a profile's program reads it, fed by cat.
void BM_LameAloneFromAPipe(benchmark::State& state) {
  MakeSongs();
  if (!std::filesystem::exists(gFolder + "/mix.wav"))
    Measure({gSelf, "--child=mixdown", gFolder + "/mix.wav"});
  // The shell returns the status of lame, the last command of the pipe, and waits for both, so the
  // CPU time includes cat.
  const std::string line = "cat '" + gFolder + "/mix.wav' | lame --quiet - '" + gFolder + "/piped.mp3'";
  for (auto _ : state)
    Report(state, Measure({"sh", "-c", line}), kMixSeconds);
}
BENCHMARK(BM_LameAloneFromAPipe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Mpg123DecodingAlone(benchmark::State& state) {
  MakeSongs();
  // Measured against 534 s rather than 528 s, because the songs are decoded in full without
  // overlaps.
  for (auto _ : state)
    Report(state, Measure({gSelf, "--child=decode"}), static_cast<double>(kSongs * kSongSeconds));
}
BENCHMARK(BM_Mpg123DecodingAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LiquidsoapCrossfadeToWav(benchmark::State& state) {
  MakeSongs();
  if (std::system("command -v liquidsoap >/dev/null 2>&1") != 0) {
    state.SkipWithError("liquidsoap is not installed");
    return;
  }
  const std::string list = gFolder + "/list.m3u";
  {
    // The inner blocks close the list and the script, and so flush them to disk, before liquidsoap
    // reads them.
    std::ofstream m3u(list);
    for (int i = 0; i < kSongs; ++i)
      m3u << Song(i) << "\n";
  }
  const std::string script = gFolder + "/mix.liq";
  {
    std::ofstream liq(script);
    // Without looping the playlist runs out, and on_stop=shutdown then ends the process; otherwise
    // wait4 would not return. The unsynchronised clock lets it render faster than real time.
    liq << "settings.init.allow_root.set(true)\n"
           "settings.log.stdout.set(false)\n"
           "settings.log.file.set(false)\n"
           "settings.frame.audio.samplerate.set(44100)\n"
           "s = playlist(loop=false, mode=\"normal\", reload_mode=\"never\", \""
        << list
        << "\")\n"
           "s = crossfade(duration=3., s)\n"
           "clock.assign_new(sync=\"none\", [s])\n"
           "output.file(%wav, fallible=true, on_stop=shutdown, \""
        << gFolder << "/liquidsoap.wav\", s)\n";
  }
  for (auto _ : state)
    Report(state, Measure({"liquidsoap", script}), kMixSeconds);
}
BENCHMARK(BM_LiquidsoapCrossfadeToWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The resolved path lets Measure start this same program whatever the working directory or the
  // form of argv[0].
  gSelf = std::filesystem::canonical("/proc/self/exe").string();
  const char* folder = std::getenv("KES_BENCH_MIXDOWN_DIR");
  gFolder = folder ? folder : (std::filesystem::temp_directory_path() / "kes-bench-mixdown").string();
  std::filesystem::create_directories(gFolder);
  // Handled before the benchmark library sees the arguments, so a child does its one job and
  // returns its status. Both mixdown kinds need the output path as the next argument.
  if (argc >= 2 && std::strncmp(argv[1], "--child=", 8) == 0) {
    const std::string kind = argv[1] + 8;
    if (kind == "mixdown") return ChildMixdown(argv[2], "");
    if (kind == "lame-profile") return ChildMixdown(argv[2], "lame --quiet - $FILENAME");
    if (kind == "decode") return ChildDecode();
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
