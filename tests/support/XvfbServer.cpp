#include "tests/support/XvfbServer.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/tools/Process.h"
#include "tests/support/ServerSupport.h"

namespace kes::test {

namespace {

/// True when a client can connect to the display's socket.
bool Accepts(int number) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

/// The process that holds the display's lock file (an X server writes its pid there), else 0.
pid_t LockOwner(int number) {
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  long pid = 0;
  if (!(lock >> pid)) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

bool XvfbServer::Available() {
  return ProgramInPath("Xvfb");
}

bool XvfbServer::Start(std::string& error) {
  // A display number of this process's own range; a taken one makes Xvfb exit, and the next
  // number is tried.
  const int first = 200 + static_cast<int>(getpid() % 500) * 4;
  for (int number = first; number < first + 40; ++number) {
    if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0 || Accepts(number))
      continue;
    TSpawnOptions options;
    options.outputFile = "/dev/null";
    options.nullInput = true;
    const std::string display = ":" + std::to_string(number);
    try {
      // -noreset: by default the server resets when its last client leaves, closing every
      // client that connected meanwhile; the readiness probe below is such a last client, so
      // a test's first window could vanish with its connection.
      pid_ = SpawnProgram("Xvfb", {display, "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"},
                          options);
    } catch (const std::exception&) {
      error = "cannot start Xvfb";
      return false;
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (Accepts(number)) {
        // Test processes whose ranges overlap may start a server on the same number at once:
        // the one that lost exits, and its test must not take the winner's display for its own.
        if (LockOwner(number) != pid_) break;
        display_ = display;
        if (const char* old = std::getenv("DISPLAY")) {
          hadDisplay_ = true;
          oldDisplay_ = old;
        }
        setenv("DISPLAY", display_.c_str(), 1);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
  }
  error = "no free display for Xvfb";
  return false;
}

void XvfbServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) != pid_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

XvfbServer::~XvfbServer() {
  Stop();
  if (display_.empty()) return;
  if (hadDisplay_) {
    setenv("DISPLAY", oldDisplay_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace kes::test
