/*
 * Creates a throwaway PostgreSQL cluster and runs its server as a child process. Initialise()
 * finds the programs, makes the folder and runs initdb to its end; StartOnce() depends on the
 * binDir_ and data folder this leaves behind, launches postgres and polls postmaster.pid until the
 * server reports itself ready. Stop() reads the same file to learn which process to signal. Both
 * programs go through Spawn(), which switches to the postgres user when the tests run as root,
 * since PostgreSQL refuses to run as root.
 */
#include "tests/support/PostgresServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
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
  // An empty variable counts as unset. A set one is returned unchecked and wins over any installed
  // version; MissingReason() then tests that both programs are in it.
  if (const char* dir = std::getenv("KESTROVA_PG_BINDIR"); dir && *dir) return dir;
  const std::string preferred = "/usr/lib/postgresql/15/bin";
  if (IsExecutable(preferred + "/initdb") && IsExecutable(preferred + "/postgres")) return preferred;
  std::string best;
  int bestVersion = 0;
  // With the error code, a missing folder gives an empty loop instead of an exception, and the
  // empty result tells MissingReason() that nothing is installed.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string name = entry.path().filename().string();
    // A name that does not start with a number gives 0 and can never beat bestVersion. With 13 and
    // 16 installed, 16 wins in whichever order the folder lists them.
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
  // A file that does not exist yet, or no longer, gives an empty list, which callers take as "no
  // server running yet" and not as an error.
  std::ifstream in(dataDir + "/postmaster.pid");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The server pads the status line with spaces, so without this the comparison with "ready"
    // would fail.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Does nothing unless running as root. Then the server programs run as postgres and could not use
// a folder or password file that still belongs to root.
void GiveToPostgres(const std::string& path) {
  if (!RunningAsRoot()) return;
  const passwd* pw = getpwnam("postgres");
  if (!pw || chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
    throw std::runtime_error("cannot give " + path + " to the postgres user");
}

}  // namespace

PostgresServer::PostgresServer(std::string user, std::string password)
    : DatabaseServer(std::string(kName), std::move(user), std::move(password), "initdb.log") {}

PostgresServer::~PostgresServer() {
  StopQuietly([this] { Stop(); });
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

std::string PostgresServer::Url(std::string_view database) const {
  return "zdbc:postgresql://" + host_ + ":" + std::to_string(port_) + "/" + std::string(database);
}

// Puts the wrappers in front of args, which must not be empty. As root with tiedToUs the command
// becomes setpriv --pdeathsig TERM -- runuser -u postgres -- postgres ...; otherwise the wrappers
// that do not apply are left out. Without setpriv the server still starts, but is not tied to this
// process.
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

void PostgresServer::Initialise() {
  const std::string missing = MissingReason();
  if (!missing.empty()) throw std::runtime_error("PostgreSQL cannot run: " + missing);
  binDir_ = FindBinDir();
  MakeFolder("kes-pg-");
  GiveToPostgres(dir_);

  const std::string pwFile = dir_ + "/pw";
  {
    // Mode 0600 keeps the password from other users from the moment the file exists, and O_EXCL
    // refuses a file that is already there. The file changes owner only after it is written and
    // closed.
    const int fd = open(pwFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + pwFile);
    const std::string line = password_ + "\n";
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!ok) throw std::runtime_error("cannot write " + pwFile);
  }
  GiveToPostgres(pwFile);
  // Logins over the socket need no password, while those over TCP must pass scram with the
  // password from the file.
  const int rc = RunToEnd(
      {binDir_ + "/initdb", "-D", dir_ + "/data", "-U", user_, "--pwfile=" + pwFile, "--auth-local=trust",
       "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
      dir_ + "/initdb.log");
  std::error_code ec;
  // Removed before the exit code is looked at, so the password file goes even when initdb failed.
  // A failed removal is ignored.
  fs::remove(pwFile, ec);
  if (rc != 0) throw std::runtime_error("initdb failed (" + std::to_string(rc) + "):\n" + LogTail());
  // Set last, so a step that throws earlier never leaves the cluster marked as usable.
  initialised_ = true;
}

bool PostgresServer::StartOnce(std::string& error) {
  // The durability settings trade survival of a system crash for speed, which suits data that
  // lives only as long as the tests. The child is tied to this process, unlike initdb, which is
  // waited for.
  child_ = Spawn({binDir_ + "/postgres", "-D", dir_ + "/data", "-p", std::to_string(port_), "-k", dir_, "-c",
                  "listen_addresses=" + host_, "-c", "fsync=off", "-c", "full_page_writes=off", "-c",
                  "synchronous_commit=off", "-c", "shared_buffers=16MB", "-c", "max_connections=30"},
                 dir_ + "/server.log", true);
  // The status is the eighth line, index 7. The server writes the file step by step, so a shorter
  // one means it is still starting.
  const auto ready = [this] {
    const auto lines = PidFileLines(dir_ + "/data");
    return lines.size() >= 8 && lines[7] == "ready";
  };
  if (WaitUntilReady(kStartTimeout, ready, error)) return true;
  // A server that did not become ready in time may still be running, so it is ended before the
  // failure is reported.
  Stop();
  return false;
}

void PostgresServer::Stop() {
  if (child_ <= 0) return;
  const auto lines = PidFileLines(dir_ + "/data");
  // As root, child_ is runuser and the postmaster is a process below it, so the signal needs the
  // PID from the file's first line. When there is no file, as when the server failed early, the
  // fallback signals child_ itself.
  const pid_t postmaster = lines.empty() ? -1 : static_cast<pid_t>(std::atol(lines[0].c_str()));
  // SIGINT is the fast shutdown: open sessions are ended, the data stays consistent.
  // SIGQUIT to the postmaster when it does not stop in time: an immediate shutdown.
  if (postmaster > 0)
    StopChildProcess(child_, postmaster, SIGINT, SIGQUIT, kStopTimeout);
  else
    StopChildProcess(child_, child_, SIGTERM, SIGKILL, kStopTimeout);
}

}  // namespace kes::test
