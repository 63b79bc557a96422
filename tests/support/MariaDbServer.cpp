#include "tests/support/MariaDbServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/tools/Process.h"
#include "tests/support/ServerSupport.h"

namespace kes::test {

namespace {

namespace fs = std::filesystem;

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kStopTimeout = std::chrono::seconds(30);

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
    : DatabaseServer(std::string(kName), std::move(user), std::move(password), "install.log") {}

MariaDbServer::~MariaDbServer() {
  StopQuietly([this] { Stop(); });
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

std::string MariaDbServer::Url(std::string_view database, std::string_view protocol) const {
  return "zdbc:" + std::string(protocol) + "://" + host_ + ":" + std::to_string(port_) + "/" +
         std::string(database);
}

void MariaDbServer::Initialise() {
  const std::string missing = MissingReason();
  if (!missing.empty()) throw std::runtime_error("MariaDB cannot run: " + missing);
  MakeFolder("kes-maria-");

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
    RemoveFolder();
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
  // Each start writes its own log, so readiness is never read from an earlier start.
  std::error_code ec;
  fs::remove(dir_ + "/server.log", ec);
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
  // The init file has run and both listeners are open once the server says it is ready.
  const auto ready = [this] {
    return ReadWholeFile(dir_ + "/server.log").find("ready for connections") != std::string::npos;
  };
  if (WaitUntilReady(kStartTimeout, ready, error)) return true;
  Stop();
  return false;
}

void MariaDbServer::Stop() {
  StopChildProcess(child_, child_, SIGTERM, SIGKILL, kStopTimeout);
}

}  // namespace kes::test
