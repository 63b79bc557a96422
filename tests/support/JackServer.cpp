#include "tests/support/JackServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/tools/Process.h"
#include "tests/support/ServerSupport.h"

extern char** environ;

namespace kes::test {

namespace {
std::atomic<int> gServers{0};
}

bool JackServer::available() {
  return ProgramInPath("jackd");
}

bool JackServer::start(int rate, int period, std::string& error) {
  name_ = "kes-test-" + std::to_string(getpid()) + "-" + std::to_string(gServers++);
  const std::string r = std::to_string(rate), p = std::to_string(period);
  TSpawnOptions options;
  options.outputFile = "/dev/null";
  try {
    pid_ = SpawnProgram("jackd", {"-n", name_, "--no-realtime", "-d", "dummy", "-r", r, "-p", p}, options);
  } catch (const std::exception&) {
    pid_ = -1;
    error = "cannot start jackd";
    return false;
  }
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    jack_status_t status;
    jack_client_t* client = jack_client_open(
        "kes-jack-probe", jack_options_t(JackNoStartServer | JackServerName), &status, name_.c_str());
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
  error = "jackd did not accept clients within 10 s";
  return false;
}

JackServer::~JackServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) != pid_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
}

}  // namespace kes::test
