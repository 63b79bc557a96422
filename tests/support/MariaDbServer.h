#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kes::test {

/// A private MariaDB server for the tests of one process: mariadb-install-db into a temporary
/// folder, mariadbd --no-defaults on a Unix socket in that folder and on 127.0.0.1 at a free
/// port, with a test-only user and password and an empty database `kestrova`. Started by
/// Start(), stopped by Stop() or the destructor, which also removes the folder. Test thread only.
class MariaDbServer {
 public:
  /// The login the server creates for the tests; test-only and loopback-only.
  static constexpr std::string_view kDefaultPassword = "kestrova-test-only";
  static constexpr std::string_view kDefaultUser = "kestrova_test";
  static constexpr std::string_view kDatabase = "kestrova";

  explicit MariaDbServer(std::string user = std::string(kDefaultUser),
                         std::string password = std::string(kDefaultPassword));
  ~MariaDbServer();
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  /// Empty when mariadb-install-db and mariadbd are present; otherwise why the server cannot run.
  static std::string MissingReason();
  /// True when the environment variable CI is "true": a missing server then fails the test.
  static bool RequiredByCi();

  /// Creates the data folder on the first call, then starts the server and waits until it
  /// accepts connections. Raises std::runtime_error with the end of the server's log on failure.
  void Start();
  /// Normal shutdown (SIGTERM); waits until it has exited. The data stays, so Start() brings the
  /// same server back on the same port.
  void Stop();
  bool IsRunning() const { return child_ > 0; }

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  std::string SocketPath() const { return dir_ + "/mysqld.sock"; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  /// "zdbc:mariadb://127.0.0.1:<port>/<database>".
  std::string Url(std::string_view database = kDatabase, std::string_view protocol = "mariadb") const;
  /// The last lines of the server's log, for failure messages.
  std::string LogTail() const;

 private:
  void InstallDb();
  bool StartOnce(std::string& error);

  std::string user_;
  std::string password_;
  std::string host_ = "127.0.0.1";
  std::string dir_;
  int port_ = 0;
  bool initialised_ = false;
  pid_t child_ = -1;
};

}  // namespace kes::test

/// In a test body or SetUp(): skips the test with its reason when no MariaDB server can run
/// here, but fails it when CI is "true", so that a green CI run is never hollow.
#define KES_REQUIRE_MARIADB()                                                          \
  do {                                                                                 \
    const std::string kesMariaDbMissing = ::kes::test::MariaDbServer::MissingReason(); \
    if (!kesMariaDbMissing.empty()) {                                                  \
      if (::kes::test::MariaDbServer::RequiredByCi()) {                                \
        FAIL() << "CI is true but MariaDB cannot run: " << kesMariaDbMissing;          \
      }                                                                                \
      GTEST_SKIP() << "MariaDB tests skipped: " << kesMariaDbMissing;                  \
    }                                                                                  \
  } while (false)
