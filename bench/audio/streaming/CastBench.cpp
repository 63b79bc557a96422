// Casting side by side with a peer: the streaming module on the null backend plays a WAV file on
// its encoder mixer (with a local output on the null device) and casts it as 128 kbit/s MP3
// through `lame` to a private icecast2; in the same run Liquidsoap streams the same file with
// output.icecast(%mp3(bitrate=128)) to a second mount of the same server. Both run
// KES_BENCH_SECONDS seconds (default 60) of real time; the CPU of our process plus its lame
// child is compared with the CPU of the Liquidsoap process (/proc/<pid>/stat, both over the same
// window), and the local output's underruns and our peak resident size are reported.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/BassAudioModule.h"
#include "audio/streaming/BassStreamingEncoder.h"
#include "audio/streaming/BassStreamingModule.h"
#include "audio/streaming/ShoutcastEncoderConnection.h"
#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/remote/ClientList.h"
#include "platform/kaudio/Device.h"
#include "platform/kaudio/Engine.h"
#include "platform/kaudio/FileStream.h"
#include "platform/kaudio/Mixer.h"
#include "tests/support/IcecastServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

// Handed to posix_spawnp so that the child inherits our environment. It is declared outside the
// unnamed namespace because it must refer to the C library's variable.
extern char** environ;

namespace {

using namespace kes;
using namespace std::chrono_literals;

// atof gives 0 for text that is not a number, so "abc", "0" and "-5" all fall back to 60, while
// "2.5" is used as it is.
double RunSeconds() {
  const char* text = std::getenv("KES_BENCH_SECONDS");
  const double seconds = text ? std::atof(text) : 60.0;
  return seconds > 0 ? seconds : 60.0;
}

/// User plus system CPU seconds of a process so far (0 when it is gone).
double ProcessCpu(pid_t pid) {
  std::string text;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::getline(in, text);
  // The process name stands in parentheses and may itself contain spaces or parentheses, so
  // splitting starts after the last one. Skipping two characters, the parenthesis and the space,
  // puts the state field first.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  // The kernel counts in clock ticks: 150 user and 50 system ticks at 100 per second make 2
  // seconds.
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// RUSAGE_SELF covers all threads of this process but not its children, which is why the caller
// adds lame's time separately.
double SelfCpu() {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(self.ru_utime) + s(self.ru_stime);
}

/// The children of this process running `name`.
std::vector<pid_t> Children(const std::string& name) {
  std::vector<pid_t> found;
  // Entries that are not processes, and processes that end during the scan, fail to open or parse
  // and are passed over. The name is read up to the next space and compared with its parentheses,
  // so `name` must not contain spaces.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    pid_t parent = 0;
    if (stat >> pid >> comm >> state >> parent && parent == getpid() && comm == "(" + name + ")")
      found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

/// The peak resident size of this process in MiB.
double PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  // The value follows the six characters of the label and is in kB: 204,800 becomes 200 MiB. It is
  // the highest level since the process started, not just during the measured window.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Starts a program found through PATH, with no input and with its output and errors in `log`.
// Returns -1 if the spawn fails, a value Reap accepts. The arguments are taken by value because
// the spawn call needs mutable character pointers that stay valid until it returns.
pid_t Spawn(std::vector<std::string> argv, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so stdout must already point to the log when
  // stderr is duplicated from it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  // The argument array must end with a null pointer.
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Asks the process to stop, polls up to 100 times at 50 ms, about 5 seconds, then kills it and
// waits, so no zombie is left. The guard matters because kill treats 0 and -1 as a whole group of
// processes, and -1 is what Spawn returns on failure.
void Reap(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

void BM_CastMp3BesideLiquidsoap(benchmark::State& state) {
  const std::string missing = test::IcecastServer::MissingReason();
  if (!missing.empty()) {
    state.SkipWithError(("icecast2 cannot run: " + missing).c_str());
    return;
  }
  for (auto _ : state) {
    const double seconds = RunSeconds();
    test::TempFolder folder("kes-bench-cast");
    // A programme-like signal (two tones under pink noise), a little longer than the run.
    const std::string wav = folder.File("programme.wav");
    // The length drops any fraction and adds ten seconds: a run of 60 gives 70, a run of 2.5 gives
    // 12.
    const std::string sox = "sox -n -r 44100 -c 2 -b 16 " + wav + " synth " +
                            std::to_string(static_cast<int>(seconds) + 10) +
                            " pinknoise sine 440 sine 660 remix 1,2 2,3 gain -12 2>/dev/null";
    if (std::system(sox.c_str()) != 0) {
      state.SkipWithError("sox cannot make the programme");
      return;
    }
    test::IcecastServer server;
    server.Start();

    Ref<test::TestInstance> instance = test::MakeTestInstance();
    Ref<IInstanceData> data(instance.get());
    TFactory factory(data);
    Ref<TClientList> clients = Make<TClientList>();
    Ref<TAudioDeviceList> devices = Make<TAudioDeviceList>(data);
    instance->SetRootFolder(folder.File(""));
    // The instance gets the bare address of a local object, so it must be cleared again before
    // this iteration ends.
    instance->SetFactory(&factory);
    instance->SetClients(Ref<IClientList>(clients.get()));
    instance->SetAudioDevices(Ref<IAudioDeviceList>(devices.get()));
    // The backend, the output device and the connection are all configured before either module is
    // created. Device 1 is the one whose underruns are read below.
    instance->Config().WriteString("bass", "General", "Backend", "null");
    instance->Config().WriteInteger("encoder", "Playback", "Device", 1);
    const std::string section = "Connection0";
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"Type", "Icecast"},
                                                          {"Hostname", "127.0.0.1"},
                                                          {"Port", std::to_string(server.Port())},
                                                          {"Password", server.SourcePassword()},
                                                          {"Mount", "/kestrova"},
                                                          {"Format", "mp3"},
                                                          {"Bitrate", "128"},
                                                          {"CountListeners", "off"},
                                                          {"ConnectDelay", "1"}})
      instance->Config().WriteString("encoder", section, key, value);
    Ref<TBassAudioModule> audio = Make<TBassAudioModule>(data);
    audio->SetAddOnFolder(folder.File("plugins"));
    audio->Initialize();
    Ref<TBassStreamingModule> streaming = Make<TBassStreamingModule>(data);
    streaming->Initialize();
    // A plain pointer into the streaming module: its last use must come before that module is
    // finalized and released.
    auto* encoder = dynamic_cast<TBassStreamingEncoder*>(streaming->GetEncoder().get());
    kaudio::Engine& engine = audio->GetAudioEngine();
    // The file is opened as a decoding stream, so it advances as the encoder's mixer pulls from
    // it. The handle is kept because the teardown removes the stream from the mixer by it.
    std::shared_ptr<kaudio::FileStream> programme =
        engine.openFile(wav, kaudio::Decode | kaudio::Float, 0, 0);
    encoder->GetChannel()->add(programme);

    const std::string script = folder.File("peer.liq");
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before Liquidsoap is started on it. Port and password are those of our own connection; only
    // the mount differs.
    std::ofstream(script) << "settings.init.allow_root.set(true)\n"
                          << "s = single(\"" << wav << "\")\n"
                          << "output.icecast(%mp3(bitrate=128), host=\"127.0.0.1\", port=" << server.Port()
                          << ", password=\"" << server.SourcePassword()
                          << "\", mount=\"/liquidsoap\", fallible=true, s)\n";
    const pid_t peer = Spawn({"liquidsoap", script}, folder.File("peer.log"));
    encoder->Connect(false);
    auto* connection =
        dynamic_cast<TBaseShoutcastEncoderConnection*>(encoder->GetConnections()->GetItem(0).get());
    // Measuring starts only once our connection is up, the server knows the peer's mount and the
    // lame child exists. Startup cost therefore stays out of both figures.
    const bool up = test::WaitUntil(
        [&] {
          return connection && connection->GetState() == ecsConnected &&
                 server.Listeners("/liquidsoap") >= 0 && !Children("lame").empty();
        },
        30s);
    if (!up || peer <= 0) {
      // The peer's log explains the failure. Reading stops once 400 characters are reached, and
      // the last line may overshoot, so the text is cut again below. There is no early return, so
      // the teardown still stops the peer.
      std::ifstream log(folder.File("peer.log"));
      std::string text, line;
      while (std::getline(log, line) && text.size() < 400)
        text += line + "\n";
      state.SkipWithError(("casts did not start: " + text.substr(0, 400)).c_str());
    } else {
      // The wait above has already seen a lame child, and its id is looked up once so that both
      // readings concern the same process.
      const pid_t lame = Children("lame").front();
      // Underruns and CPU times are running totals, so each is read before the window and
      // subtracted afterwards. Underruns during startup are thus left out.
      const std::uint64_t underrunsBefore = engine.device(1) ? engine.device(1)->underruns() : 0;
      const double oursBefore = SelfCpu() + ProcessCpu(lame);
      const double peerBefore = ProcessCpu(peer);
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      // The sleep may last longer than asked, so the percentages use the time that really passed.
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double ours = SelfCpu() + ProcessCpu(lame) - oursBefore;
      const double theirs = ProcessCpu(peer) - peerBefore;
      // For example, 1.2 CPU seconds over 60 seconds are 2 percent of a core. If the peer used
      // 2.4, the ratio below is 0.5; a ratio of 0 can also mean that no peer time was measured.
      state.counters["ours_percent_of_core"] = 100.0 * ours / wall;
      state.counters["liquidsoap_percent_of_core"] = 100.0 * theirs / wall;
      state.counters["ours_over_liquidsoap"] = theirs > 0 ? ours / theirs : 0;
      state.counters["local_underruns"] =
          static_cast<double>((engine.device(1) ? engine.device(1)->underruns() : 0) - underrunsBefore);
      state.counters["peak_resident_MiB"] = PeakResidentMiB();
      // These two flags show whether both casts were still running at the end; a 0 means the CPU
      // figures may not cover a full cast.
      state.counters["cast_still_up"] = connection->GetState() == ecsConnected ? 1 : 0;
      state.counters["peer_still_up"] = server.Listeners("/liquidsoap") >= 0 ? 1 : 0;
    }
    // Teardown goes from the users to what they use: the peer and our connection end first, then
    // the programme leaves the mixer and its handle is dropped while the engine still exists.
    Reap(peer);
    encoder->Disconnect();
    encoder->GetChannel()->remove(*programme);
    programme.reset();
    streaming->Finalize();
    // The streaming module is released before the audio module, because its mixer works with
    // streams of that module's engine.
    streaming = nullptr;
    audio->Finalize();
    devices->Clear();
    audio = nullptr;
    // The dispatcher stops before the instance loses its devices, clients and factory, all of
    // which end with this iteration.
    instance->Dispatcher().Stop();
    instance->SetAudioDevices(nullptr);
    instance->SetClients(nullptr);
    instance->SetFactory(nullptr);
    server.Stop();
  }
}

// One iteration already lasts the whole run. Real time is reported because the main thread mostly
// sleeps.
BENCHMARK(BM_CastMp3BesideLiquidsoap)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
