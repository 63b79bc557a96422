#include "tests/support/PostgresServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/tools/Process.h"
#include "tests/support/ServerSupport.h"

extern char** environ;

namespace kes::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRunuserCandidates[] = {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser"};
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

bool IsExecutable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

/// setpriv ties the server to this process: if the tests die without stopping it, the kernel
/// sends it the shutdown signal (runuser passes it on to postgres).
std::string Setpriv() {
  for (const char* candidate : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (IsExecutable(candidate)) return candidate;
  return {};
}

std::string Runuser() {
  for (const char* candidate : kRunuserCandidates)
    if (IsExecutable(candidate)) return candidate;
  return {};
}

/// The folder of initdb and postgres: $KESTROVA_PG_BINDIR, else Debian's PostgreSQL 15, else
/// the newest other Debian version.
std::string FindBinDir() {
  if (const char* dir = std::getenv("KESTROVA_PG_BINDIR"); dir && *dir) return dir;
  const std::string preferred = "/usr/lib/postgresql/15/bin";
  if (IsExecutable(preferred + "/initdb") && IsExecutable(preferred + "/postgres")) return preferred;
  std::string best;
  int bestVersion = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string name = entry.path().filename().string();
    const int version = std::atoi(name.c_str());
    const std::string bin = entry.path().string() + "/bin";
    if (version > bestVersion && IsExecutable(bin + "/initdb") && IsExecutable(bin + "/postgres")) {
      best = bin;
      bestVersion = version;
    }
  }
  return best;
}

/// The lines of postmaster.pid: PID, data folder, start time, port, socket folder, listen
/// address, shared memory key, status ("ready" once connections are accepted).
std::vector<std::string> PidFileLines(const std::string& dataDir) {
  std::ifstream in(dataDir + "/postmaster.pid");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void GiveToPostgres(const std::string& path) {
  if (!RunningAsRoot()) return;
  const passwd* pw = getpwnam("postgres");
  if (!pw || chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
    throw std::runtime_error("cannot give " + path + " to the postgres user");
}

}  // namespace

PostgresServer::PostgresServer(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

PostgresServer::~PostgresServer() {
  try {
    Stop();
  } catch (const std::exception&) {
    // The folder is removed below either way; a server that refused to stop was killed.
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

std::string PostgresServer::MissingReason() {
  const std::string bin = FindBinDir();
  if (bin.empty())
    return "no PostgreSQL server programs (initdb, postgres) under /usr/lib/postgresql; install "
           "postgresql-15 "
           "(scripts/setup) or set KESTROVA_PG_BINDIR";
  if (!IsExecutable(bin + "/initdb") || !IsExecutable(bin + "/postgres"))
    return "no initdb or postgres in " + bin;
  if (RunningAsRoot()) {
    if (Runuser().empty()) return "running as root, but there is no runuser to start PostgreSQL as postgres";
    if (!getpwnam("postgres")) return "running as root, but there is no postgres user to run PostgreSQL";
  }
  return {};
}

bool PostgresServer::RequiredByCi() {
  return ServersRequiredByCi();
}

std::string PostgresServer::Url(std::string_view database) const {
  return "zdbc:postgresql://" + host_ + ":" + std::to_string(port_) + "/" + std::string(database);
}

std::string PostgresServer::LogTail() const {
  if (dir_.empty()) return {};
  std::string text = ReadWholeFile(dir_ + "/initdb.log") + ReadWholeFile(dir_ + "/server.log");
  constexpr std::size_t kTail = 3000;
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

pid_t PostgresServer::Spawn(const std::vector<std::string>& args, const std::string& logFile, bool tiedToUs) {
  std::vector<std::string> full;
  // SIGINT is postgres's fast shutdown; runuser answers SIGTERM by ending its child.
  if (tiedToUs && !Setpriv().empty())
    full = {Setpriv(), "--pdeathsig", RunningAsRoot() ? "TERM" : "INT", "--"};
  if (RunningAsRoot()) full.insert(full.end(), {Runuser(), "-u", "postgres", "--"});
  full.insert(full.end(), args.begin(), args.end());
  TSpawnOptions options;
  options.outputFile = logFile;
  options.nullInput = true;
  options.workingFolder = dir_;  // the postgres user may not enter the tests' working folder
  return SpawnProgram(full.front(), std::vector<std::string>(full.begin() + 1, full.end()), options);
}

int PostgresServer::RunToEnd(const std::vector<std::string>& args, const std::string& logFile) {
  return WaitForProgram(Spawn(args, logFile, false));
}

void PostgresServer::InitCluster() {
  const std::string missing = MissingReason();
  if (!missing.empty()) throw std::runtime_error("PostgreSQL cannot run: " + missing);
  binDir_ = FindBinDir();
  const fs::path base = [] {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp");
  }();
  std::string pattern = (base / "kes-pg-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder under " + base.string());
  dir_ = pattern;
  chmod(dir_.c_str(), 0700);
  GiveToPostgres(dir_);

  const std::string pwFile = dir_ + "/pw";
  {
    const int fd = open(pwFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + pwFile);
    const std::string line = password_ + "\n";
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!ok) throw std::runtime_error("cannot write " + pwFile);
  }
  GiveToPostgres(pwFile);
  const int rc = RunToEnd(
      {binDir_ + "/initdb", "-D", dir_ + "/data", "-U", user_, "--pwfile=" + pwFile, "--auth-local=trust",
       "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
      dir_ + "/initdb.log");
  std::error_code ec;
  fs::remove(pwFile, ec);
  if (rc != 0) throw std::runtime_error("initdb failed (" + std::to_string(rc) + "):\n" + LogTail());
  initialised_ = true;
}

bool PostgresServer::StartOnce(std::string& error) {
  child_ = Spawn({binDir_ + "/postgres", "-D", dir_ + "/data", "-p", std::to_string(port_), "-k", dir_, "-c",
                  "listen_addresses=" + host_, "-c", "fsync=off", "-c", "full_page_writes=off", "-c",
                  "synchronous_commit=off", "-c", "shared_buffers=16MB", "-c", "max_connections=30"},
                 dir_ + "/server.log", true);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) == child_) {
      child_ = -1;
      error = "the server exited at start";
      return false;
    }
    const auto lines = PidFileLines(dir_ + "/data");
    if (lines.size() >= 8 && lines[7] == "ready") return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  error = "the server did not accept connections within 30 s";
  Stop();
  return false;
}

void PostgresServer::Start() {
  if (IsRunning()) return;
  if (!initialised_) InitCluster();
  const bool keepPort = port_ != 0;
  std::string error;
  // A fresh port may be taken by another process between the probe and the bind: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!keepPort) port_ = FreeLoopbackPort();
    if (StartOnce(error)) return;
  }
  throw std::runtime_error("PostgreSQL did not start: " + error + "\n" + LogTail());
}

void PostgresServer::Stop() {
  if (child_ <= 0) return;
  const auto lines = PidFileLines(dir_ + "/data");
  const pid_t postmaster = lines.empty() ? -1 : static_cast<pid_t>(std::atol(lines[0].c_str()));
  // SIGINT is the fast shutdown: open sessions are ended, the data stays consistent.
  if (postmaster > 0)
    kill(postmaster, SIGINT);
  else
    kill(child_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child_, &status, WNOHANG);
    if (done == child_ || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (postmaster > 0) kill(postmaster, SIGQUIT);
      kill(child_, SIGKILL);
      waitpid(child_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  child_ = -1;
}

}  // namespace kes::test
