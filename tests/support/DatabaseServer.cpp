/*
 * Runs a private database server for tests in a temporary folder of its own. Start() has the
 * derived class create the data once and launch the process, with up to three attempts;
 * StartOnce() leaves the process in child_, which WaitUntilReady() polls until the server answers,
 * exits or runs out of time. An empty dir_ means there is no folder, and a child_ above zero means
 * a running process.
 */
#include "tests/support/DatabaseServer.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/ServerSupport.h"

namespace kes::test {

namespace {

namespace fs = std::filesystem;

constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

DatabaseServer::DatabaseServer(std::string name, std::string user, std::string password, std::string setupLog)
    : name_(std::move(name)),
      user_(std::move(user)),
      password_(std::move(password)),
      setupLog_(std::move(setupLog)) {}

DatabaseServer::~DatabaseServer() {
  RemoveFolder();
}

bool DatabaseServer::RequiredByCi() {
  return ServersRequiredByCi();
}

void DatabaseServer::Start() {
  if (IsRunning()) return;
  if (!initialised_) Initialise();
  // A port chosen by an earlier Start() is kept, so that a restarted server is found at the same
  // address. All three attempts then use that port, while a first start probes a new one each
  // time.
  const bool keepPort = port_ != 0;
  std::string error;
  // A fresh port may be taken by another process between the probe and the bind: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!keepPort) port_ = FreeLoopbackPort();
    if (StartOnce(error)) return;
  }
  throw std::runtime_error(name_ + " did not start: " + error + "\n" + LogTail());
}

std::string DatabaseServer::LogTail() const {
  if (dir_.empty()) return {};
  std::string text = ReadWholeFile(dir_ + "/" + setupLog_) + ReadWholeFile(dir_ + "/server.log");
  constexpr std::size_t kTail = 3000;
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

void DatabaseServer::MakeFolder(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base(tmp && *tmp ? tmp : "/tmp");
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder under " + base.string());
  dir_ = pattern;
  chmod(dir_.c_str(), 0700);
}

void DatabaseServer::RemoveFolder() {
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
  dir_.clear();
}

bool DatabaseServer::WaitUntilReady(std::chrono::seconds timeout, const std::function<bool()>& ready,
                                    std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG the call returns 0 while the process runs, so the loop goes on. When it has
    // exited, this call reaps it, and child_ must be reset because the system may give its process
    // ID to another process.
    if (waitpid(child_, &status, WNOHANG) == child_) {
      child_ = -1;
      error = "the server exited at start";
      return false;
    }
    if (ready()) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  error = "the server did not accept connections within " + std::to_string(timeout.count()) + " s";
  return false;
}

void DatabaseServer::StopQuietly(const std::function<void()>& stop) {
  try {
    stop();
  } catch (const std::exception&) {
    // The folder is removed by the base destructor either way; a server that refused to stop was
    // killed.
  }
}

}  // namespace kes::test
