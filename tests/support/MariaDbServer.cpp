#include "tests/support/MariaDbServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/tools/Process.h"
#include "tests/support/ServerSupport.h"

namespace kes::test {

namespace {

namespace fs = std::filesystem;

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kStopTimeout = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

std::string FindProgram(const char* name, std::initializer_list<const char*> folders) {
  for (const char* folder : folders) {
    const std::string path = std::string(folder) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

std::string InstallDbProgram() {
  return FindProgram("mariadb-install-db", {"/usr/bin", "/usr/sbin", "/usr/local/bin"});
}

std::string ServerProgram() {
  return FindProgram("mariadbd", {"/usr/sbin", "/usr/bin", "/usr/local/sbin"});
}

std::string SetprivProgram() {
  return FindProgram("setpriv", {"/usr/bin", "/bin"});
}

void WriteFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

/// SQL quoting of the test's own constants (no input reaches it): doubles quotes and backslashes.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out + "'";
}

}  // namespace

MariaDbServer::MariaDbServer(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

MariaDbServer::~MariaDbServer() {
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

std::string MariaDbServer::MissingReason() {
  if (InstallDbProgram().empty() || ServerProgram().empty())
    return "no MariaDB server programs (mariadb-install-db, mariadbd); install mariadb-server-core "
           "(scripts/setup)";
  // mariadb-install-db cannot run without it.
  if (FindProgram("my_print_defaults", {"/usr/bin", "/usr/local/bin"}).empty())
    return "no my_print_defaults; install mariadb-client-core (scripts/setup)";
  return {};
}

bool MariaDbServer::RequiredByCi() {
  return ServersRequiredByCi();
}

std::string MariaDbServer::Url(std::string_view database, std::string_view protocol) const {
  return "zdbc:" + std::string(protocol) + "://" + host_ + ":" + std::to_string(port_) + "/" +
         std::string(database);
}

std::string MariaDbServer::LogTail() const {
  if (dir_.empty()) return {};
  std::string text = ReadWholeFile(dir_ + "/install.log") + ReadWholeFile(dir_ + "/server.log");
  constexpr std::size_t kTail = 3000;
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

void MariaDbServer::InstallDb() {
  const std::string missing = MissingReason();
  if (!missing.empty()) throw std::runtime_error("MariaDB cannot run: " + missing);
  const fs::path base = [] {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp");
  }();
  std::string pattern = (base / "kes-maria-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder under " + base.string());
  dir_ = pattern;
  chmod(dir_.c_str(), 0700);

  // A private temporary folder: a starting server removes the temporary tables it finds in its
  // folder, and would take those of another test process's server for its own.
  fs::create_directories(dir_ + "/tmp");
  std::vector<std::string> args = {"--no-defaults", "--datadir=" + dir_ + "/data",
                                   "--tmpdir=" + dir_ + "/tmp", "--skip-test-db",
                                   "--auth-root-authentication-method=socket"};
  // As root the server must be told to stay root (test only; it listens on loopback alone).
  if (RunningAsRoot()) args.push_back("--user=root");
  TSpawnOptions options;
  options.outputFile = dir_ + "/install.log";
  options.nullInput = true;
  options.workingFolder = dir_;
  const int rc = WaitForProgram(SpawnProgram(InstallDbProgram(), args, options));
  if (rc != 0) {
    const std::string message = "mariadb-install-db failed (" + std::to_string(rc) + "):\n" + LogTail();
    // A later Start() makes a fresh folder; this one would be left behind.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
    throw std::runtime_error(message);
  }

  // Run by the server at every start; everything in it is idempotent.
  WriteFile(dir_ + "/init.sql", "CREATE DATABASE IF NOT EXISTS `" + std::string(kDatabase) +
                                    "` CHARACTER SET utf8mb4;\n"
                                    "CREATE USER IF NOT EXISTS " +
                                    Quoted(user_) + "@'%' IDENTIFIED BY " + Quoted(password_) +
                                    ";\n"
                                    "GRANT ALL PRIVILEGES ON *.* TO " +
                                    Quoted(user_) + "@'%' WITH GRANT OPTION;\n");
  initialised_ = true;
}

bool MariaDbServer::StartOnce(std::string& error) {
  std::vector<std::string> args = {"--no-defaults",
                                   "--datadir=" + dir_ + "/data",
                                   "--tmpdir=" + dir_ + "/tmp",
                                   "--socket=" + SocketPath(),
                                   "--pid-file=" + dir_ + "/mysqld.pid",
                                   "--port=" + std::to_string(port_),
                                   "--bind-address=" + host_,
                                   "--skip-name-resolve",
                                   "--skip-log-bin",
                                   "--init-file=" + dir_ + "/init.sql",
                                   "--character-set-server=utf8mb4",
                                   "--collation-server=utf8mb4_unicode_ci",
                                   "--innodb-buffer-pool-size=16M",
                                   "--innodb-log-file-size=8M",
                                   "--innodb-flush-log-at-trx-commit=0",
                                   "--innodb-doublewrite=0",
                                   "--performance-schema=OFF",
                                   "--max-connections=40",
                                   "--log-error=" + dir_ + "/server.log"};
  if (RunningAsRoot()) args.push_back("--user=root");
  std::string program = ServerProgram();
  // setpriv ties the server to this process: if the tests die without stopping it, the kernel
  // sends it SIGTERM, the normal shutdown.
  if (const std::string setpriv = SetprivProgram(); !setpriv.empty()) {
    args.insert(args.begin(), {"--pdeathsig", "TERM", "--", program});
    program = setpriv;
  }
  TSpawnOptions options;
  options.outputFile = dir_ + "/stdout.log";
  options.nullInput = true;
  options.workingFolder = dir_;
  child_ = SpawnProgram(program, args, options);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) == child_) {
      child_ = -1;
      error = "the server exited at start";
      return false;
    }
    // The init file has run and both listeners are open once the server says it is ready.
    if (ReadWholeFile(dir_ + "/server.log").find("ready for connections") != std::string::npos) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  error = "the server did not accept connections within 60 s";
  Stop();
  return false;
}

void MariaDbServer::Start() {
  if (IsRunning()) return;
  if (!initialised_) InstallDb();
  const bool keepPort = port_ != 0;
  // Each start writes its own log, so readiness is never read from an earlier start.
  std::error_code ec;
  fs::remove(dir_ + "/server.log", ec);
  std::string error;
  // A fresh port may be taken by another process between the probe and the bind: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!keepPort) port_ = FreeLoopbackPort();
    if (StartOnce(error)) return;
  }
  throw std::runtime_error("MariaDB did not start: " + error + "\n" + LogTail());
}

void MariaDbServer::Stop() {
  if (child_ <= 0) return;
  kill(child_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child_, &status, WNOHANG);
    if (done == child_ || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child_, SIGKILL);
      waitpid(child_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  child_ = -1;
}

}  // namespace kes::test
