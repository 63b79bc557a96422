#include "tests/support/JackServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/tools/Process.h"
#include "tests/support/Wait.h"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace kes::test {

namespace {
std::atomic<int> gServers{0};
}

bool JackServer::available() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/jackd").c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

bool JackServer::start(int rate, int period, std::string& error, int playback, int capture) {
  name_ = "kaudio-test-" + std::to_string(getpid()) + "-" + std::to_string(gServers++);
  const std::string r = std::to_string(rate), p = std::to_string(period);
  std::vector<std::string> arguments{"-d", "dummy", "-r", r, "-p", p};
  if (playback > 0) arguments.insert(arguments.end(), {"-P", std::to_string(playback)});
  if (capture > 0) arguments.insert(arguments.end(), {"-C", std::to_string(capture)});
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  return launch(arguments, error);
}

bool JackServer::launch(const std::vector<std::string>& driver, std::string& error) {
  TSpawnOptions options;
  options.outputFile = "/dev/null";
  try {
    // The dummy driver keeps time with the server's threads. Without real-time scheduling (where
    // the machine allows it) a loaded machine delays them, and in the default asynchronous mode
    // a client that misses the time-out of two periods has its cycle run again over the port
    // buffers: a MIDI event or a period of samples that a reader had not taken yet is lost.
    // Synchronous mode with a long time-out waits for every client before the cycle ends, so a
    // late client only makes the server late. Where real-time is refused, jackd runs without.
    std::vector<std::string> arguments{"-n", name_, "--realtime", "--sync", "--timeout", "2000"};
    arguments.insert(arguments.end(), driver.begin(), driver.end());
    pid_ = SpawnProgram("jackd", arguments, options);
  } catch (const std::exception&) {
    pid_ = -1;
    error = "cannot start jackd";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    jack_status_t status;
    jack_client_t* client = jack_client_open(
        "kaudio-probe", jack_options_t(JackNoStartServer | JackServerName), &status, name_.c_str());
    if (client) {
      jack_client_close(client);
      return true;
    }
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      error = "jackd exited at start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error = "jackd did not accept clients within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(test::kPatience).count()) + " s";
  return false;
}

JackServer::~JackServer() {
  stop();
}

void JackServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) != pid_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
}

void JackServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A killed server leaves its entry in JACK's registry of servers (eight for the whole
  // machine, then no server starts any more) and its shared memory. A server of the same name
  // takes the dead entry over and, stopped in order, gives it back with the memory.
  std::string error;
  if (launch({"-d", "dummy"}, error)) stop();
}

bool JackServer::setPeriod(int frames) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open(
      "kes-test-bufsize", jack_options_t(JackNoStartServer | JackServerName), &status, name_.c_str());
  if (!client) return false;
  const bool done = jack_set_buffer_size(client, jack_nframes_t(frames)) == 0;
  jack_client_close(client);
  return done;
}

JackRecorder::JackRecorder(const std::string& server, int inputs, int seconds) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open(
      "kes-test-recorder", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
  if (!client) return;
  client_ = client;
  const std::size_t room = std::size_t(jack_get_sample_rate(client)) * std::size_t(seconds);
  for (int i = 0; i < inputs; ++i) {
    const std::string name = "in_" + std::to_string(i + 1);
    ports_.push_back(jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    data_.emplace_back(room, 0.0f);
  }
  jack_set_process_callback(client, &JackRecorder::process, this);
  jack_activate(client);
}

JackRecorder::~JackRecorder() {
  if (client_) jack_client_close(static_cast<jack_client_t*>(client_));
}

bool JackRecorder::connect(const std::string& source, int input) {
  auto* client = static_cast<jack_client_t*>(client_);
  return client && jack_connect(client, source.c_str(),
                                jack_port_name(static_cast<jack_port_t*>(ports_[std::size_t(input)]))) == 0;
}

std::vector<float> JackRecorder::samples(int input) const {
  const std::size_t count = frames();
  const auto& data = data_[std::size_t(input)];
  return std::vector<float>(data.begin(), data.begin() + std::ptrdiff_t(count));
}

int JackRecorder::process(unsigned frames, void* self) {
  auto* me = static_cast<JackRecorder*>(self);
  const std::size_t at = me->count_.load(std::memory_order_relaxed);
  const std::size_t n = std::min<std::size_t>(frames, me->data_.empty() ? 0 : me->data_[0].size() - at);
  for (std::size_t i = 0; i < me->ports_.size(); ++i) {
    const auto* in =
        static_cast<const float*>(jack_port_get_buffer(static_cast<jack_port_t*>(me->ports_[i]), frames));
#if defined(__SANITIZE_THREAD__)
    // The port buffer was written by the playing client earlier in this JACK cycle; the server
    // orders the two through semaphores in its shared memory, which the race detector cannot see.
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
    std::copy(in, in + n, me->data_[i].begin() + std::ptrdiff_t(at));
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
  }
  me->count_.store(at + n, std::memory_order_release);
  return 0;
}

NoJackServer::NoJackServer() {
  const char* old = std::getenv("JACK_DEFAULT_SERVER");
  if (old) old_ = old;
  had_ = old != nullptr;
  setenv("JACK_DEFAULT_SERVER", ("kes-absent-" + std::to_string(getpid())).c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
}

NoJackServer::~NoJackServer() {
  if (had_)
    setenv("JACK_DEFAULT_SERVER", old_.c_str(), 1);
  else
    unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace kes::test
