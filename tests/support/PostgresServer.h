#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kes::test {

/// A private PostgreSQL server for the tests of one process: initdb into a temporary folder
/// (as the `postgres` user through runuser when the tests run as root), listening on a Unix
/// socket in that folder and on 127.0.0.1 at a free port with password (scram) logins, fsync
/// off. Started by Start(), stopped by Stop() or the destructor, which also removes the folder.
/// Used from the test thread only, which must outlive the server: when it dies without Stop(),
/// the kernel signals the server to shut down.
class PostgresServer {
 public:
  /// The password of the superuser that initdb creates; test-only and loopback-only.
  static constexpr std::string_view kDefaultPassword = "kestrova-test-only";
  static constexpr std::string_view kDefaultUser = "kestrova_test";

  explicit PostgresServer(std::string user = std::string(kDefaultUser),
                          std::string password = std::string(kDefaultPassword));
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  /// Empty when the server programs (initdb, postgres, and runuser with a `postgres` user when
  /// running as root) are present; otherwise the reason the server cannot run here.
  static std::string MissingReason();
  /// True when the environment variable CI is "true": a missing server then fails the test.
  static bool RequiredByCi();

  /// Creates the cluster on the first call, then starts the server and waits until it accepts
  /// connections. Raises std::runtime_error with the end of the server's log on failure.
  void Start();
  /// Fast shutdown (SIGINT to the postmaster); waits until it has exited. The cluster stays,
  /// so Start() brings the same server back on the same port.
  void Stop();
  bool IsRunning() const { return child_ > 0; }

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  const std::string& SocketDirectory() const { return dir_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  /// "zdbc:postgresql://127.0.0.1:<port>/<database>".
  std::string Url(std::string_view database = "postgres") const;
  /// The last lines of the server's log, for failure messages.
  std::string LogTail() const;

 private:
  void InitCluster();
  bool StartOnce(std::string& error);
  int RunToEnd(const std::vector<std::string>& argv, const std::string& logFile);
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile, bool tiedToUs);

  std::string user_;
  std::string password_;
  std::string host_ = "127.0.0.1";
  std::string binDir_;
  std::string dir_;
  int port_ = 0;
  bool initialised_ = false;
  pid_t child_ = -1;
};

}  // namespace kes::test

/// In a test body or SetUp(): skips the test with its reason when no PostgreSQL server can run
/// here, but fails it when CI is "true", so that a green CI run is never hollow.
#define KES_REQUIRE_POSTGRES()                                                           \
  do {                                                                                   \
    const std::string kesPostgresMissing = ::kes::test::PostgresServer::MissingReason(); \
    if (!kesPostgresMissing.empty()) {                                                   \
      if (::kes::test::PostgresServer::RequiredByCi()) {                                 \
        FAIL() << "CI is true but PostgreSQL cannot run: " << kesPostgresMissing;        \
      }                                                                                  \
      GTEST_SKIP() << "PostgreSQL tests skipped: " << kesPostgresMissing;                \
    }                                                                                    \
  } while (false)
