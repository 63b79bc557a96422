#include "tests/support/ServerSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace kes::test {

bool RunningAsRoot() {
  return geteuid() == 0;
}

namespace {

// The lowest port of the kernel's ephemeral range, from which bind(0) and every outgoing
// connection draw ports.
int FirstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low && low > 0 ? low : 32768;
}

bool BindsOnLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return free;
}

}  // namespace

int FreeLoopbackPort() {
  // A port that bind(0) handed out and that was released again is free for any process's next
  // bind(0) or outgoing connection, so a test server started on it a moment later could lose it
  // to another test running beside it (and the test then talks to a stranger). Ports are
  // therefore taken from below the ephemeral range, and each one is claimed by a lock file that
  // this process holds until it exits: test processes never hand out the same port at once.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const int low = 10000;
  // A machine whose ephemeral range starts low leaves no room below it: then any port serves,
  // the claims still keeping test processes apart.
  int high = FirstEphemeralPort() - 1;
  if (high - low < 1000) high = 65535;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kestrova-test-ports";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::filesystem::permissions(folder, std::filesystem::perms::all | std::filesystem::perms::sticky_bit,
                               ignored);
  const int span = high - low + 1;
  std::mt19937 random(
      static_cast<std::uint32_t>(std::random_device{}() ^ static_cast<std::uint32_t>(getpid())));
  const int start = static_cast<int>(random() % static_cast<std::uint32_t>(span));
  for (int i = 0; i < span; ++i) {
    const int port = low + (start + i) % span;
    const std::string claim = (folder / std::to_string(port)).string();
    const int fd = open(claim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !BindsOnLoopback(port)) {
      close(fd);
      continue;
    }
    return port;  // the claim's descriptor stays open: the lock lasts as long as the process
  }
  throw std::runtime_error("cannot find a free loopback port");
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ServersRequiredByCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

bool ProgramInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

void StopChildProcess(pid_t& child, pid_t target, int signal, int lastSignal, std::chrono::seconds timeout) {
  if (child <= 0) return;
  kill(target, signal);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (target != child) kill(target, lastSignal);
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  child = -1;
}

}  // namespace kes::test
