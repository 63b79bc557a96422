#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kes::test {

/// What the private database servers of the tests (MariaDbServer, PostgresServer) share: the
/// test login, a private folder under $TMPDIR, the loopback port, and the server process with its
/// start retries, readiness wait and stop. Test thread only; not copyable.
class DatabaseServer {
 public:
  DatabaseServer(const DatabaseServer&) = delete;
  DatabaseServer& operator=(const DatabaseServer&) = delete;

  /// True when the environment variable CI is "true": a missing server then fails the test.
  static bool RequiredByCi();

  /// Creates the data on the first call, then starts the server and waits until it accepts
  /// connections. Raises std::runtime_error with the end of the server's log on failure.
  void Start();
  bool IsRunning() const { return child_ > 0; }

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  /// The last lines of the setup log and the server's log, for failure messages.
  std::string LogTail() const;

 protected:
  /// `name` is used in failure messages (the derived class's kName); `setupLog` is the file in
  /// the folder that the one-time setup (install, initdb) writes.
  DatabaseServer(std::string name, std::string user, std::string password, std::string setupLog);
  /// Removes the folder. The derived destructor must have stopped the server (StopQuietly()):
  /// its Stop() cannot be reached from here.
  ~DatabaseServer();

  /// Creates the private folder "<$TMPDIR or /tmp>/<prefix>XXXXXX" with mode 0700 as dir_.
  void MakeFolder(std::string_view prefix);
  /// Removes the folder and forgets it, so that a later Start() makes a fresh one.
  void RemoveFolder();
  /// Waits until `ready` answers true for the server process child_ (true), or it exits or
  /// `timeout` passes (false, with `error` set; a server still running must then be stopped).
  bool WaitUntilReady(std::chrono::seconds timeout, const std::function<bool()>& ready, std::string& error);
  /// Calls `stop`, for the derived destructors: a server that refused to stop was killed.
  static void StopQuietly(const std::function<void()>& stop);

  std::string name_;
  std::string user_;
  std::string password_;
  std::string setupLog_;
  std::string host_ = "127.0.0.1";
  std::string dir_;
  int port_ = 0;
  bool initialised_ = false;
  pid_t child_ = -1;

 private:
  /// Makes the folder and the server's data; sets initialised_.
  virtual void Initialise() = 0;
  /// Starts the server process as child_ on port_ and waits until it is ready.
  virtual bool StartOnce(std::string& error) = 0;
};

/// The one private server of type `Server` (PostgresServer, MariaDbServer) of this test process,
/// started on first use (ctest runs each test in its own process, so every test gets a fresh
/// server) and stopped at exit. Test thread only.
template <typename Server>
Server& SharedServer() {
  static Server* server = [] {
    static Server instance;
    instance.Start();
    return &instance;
  }();
  return *server;
}

}  // namespace kes::test

/// In a test body or SetUp(): skips the test with its reason when `server` (a class with a static
/// MissingReason() and a kName) cannot run here, but fails it when CI is "true", so that a green
/// CI run is never hollow.
#define KES_REQUIRE_DATABASE_SERVER(server)                                                  \
  do {                                                                                       \
    const std::string kesServerMissing = server::MissingReason();                            \
    if (!kesServerMissing.empty()) {                                                         \
      if (server::RequiredByCi()) {                                                          \
        FAIL() << "CI is true but " << server::kName << " cannot run: " << kesServerMissing; \
      }                                                                                      \
      GTEST_SKIP() << server::kName << " tests skipped: " << kesServerMissing;               \
    }                                                                                        \
  } while (false)
