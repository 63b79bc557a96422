#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/DatabaseServer.h"

namespace kes::test {

/// A private PostgreSQL server for the tests of one process: initdb into a temporary folder
/// (as the `postgres` user through runuser when the tests run as root), listening on a Unix
/// socket in that folder and on 127.0.0.1 at a free port with password (scram) logins, fsync
/// off. Started by Start(), stopped by Stop() or the destructor, which also removes the folder.
/// Used from the test thread only, which must outlive the server: when it dies without Stop(),
/// the kernel signals the server to shut down.
class PostgresServer final : public DatabaseServer {
 public:
  /// The password of the superuser that initdb creates; test-only and loopback-only.
  static constexpr std::string_view kDefaultPassword = "kestrova-test-only";
  static constexpr std::string_view kDefaultUser = "kestrova_test";
  /// The server's name in messages.
  static constexpr std::string_view kName = "PostgreSQL";

  explicit PostgresServer(std::string user = std::string(kDefaultUser),
                          std::string password = std::string(kDefaultPassword));
  ~PostgresServer();

  /// Empty when the server programs (initdb, postgres, and runuser with a `postgres` user when
  /// running as root) are present; otherwise the reason the server cannot run here.
  static std::string MissingReason();

  /// Fast shutdown (SIGINT to the postmaster); waits until it has exited. The cluster stays,
  /// so Start() brings the same server back on the same port.
  void Stop();

  const std::string& SocketDirectory() const { return dir_; }
  /// "zdbc:postgresql://127.0.0.1:<port>/<database>".
  std::string Url(std::string_view database = "postgres") const;

 private:
  /// initdb into a fresh folder, with the test login as superuser.
  void Initialise() override;
  bool StartOnce(std::string& error) override;
  int RunToEnd(const std::vector<std::string>& argv, const std::string& logFile);
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile, bool tiedToUs);

  std::string binDir_;
};

}  // namespace kes::test

/// In a test body or SetUp(): skips the test with its reason when no PostgreSQL server can run
/// here, but fails it when CI is "true", so that a green CI run is never hollow.
#define KES_REQUIRE_POSTGRES() KES_REQUIRE_DATABASE_SERVER(::kes::test::PostgresServer)
