#pragma once

#include <string>
#include <string_view>

#include "tests/support/DatabaseServer.h"

namespace kes::test {

/// A private MariaDB server for the tests of one process: mariadb-install-db into a temporary
/// folder, mariadbd --no-defaults on a Unix socket in that folder and on 127.0.0.1 at a free
/// port, with a test-only user and password and an empty database `kestrova`. Started by
/// Start(), stopped by Stop() or the destructor, which also removes the folder. Test thread only.
class MariaDbServer final : public DatabaseServer {
 public:
  /// The login the server creates for the tests; test-only and loopback-only.
  static constexpr std::string_view kDefaultPassword = "kestrova-test-only";
  static constexpr std::string_view kDefaultUser = "kestrova_test";
  static constexpr std::string_view kDatabase = "kestrova";
  /// The server's name in messages.
  static constexpr std::string_view kName = "MariaDB";

  explicit MariaDbServer(std::string user = std::string(kDefaultUser),
                         std::string password = std::string(kDefaultPassword));
  ~MariaDbServer();

  /// Empty when mariadb-install-db and mariadbd are present; otherwise why the server cannot run.
  static std::string MissingReason();

  /// Normal shutdown (SIGTERM); waits until it has exited. The data stays, so Start() brings the
  /// same server back on the same port.
  void Stop();

  std::string SocketPath() const { return dir_ + "/mysqld.sock"; }
  /// "zdbc:mariadb://127.0.0.1:<port>/<database>".
  std::string Url(std::string_view database = kDatabase, std::string_view protocol = "mariadb") const;

 private:
  /// mariadb-install-db into a fresh folder, and the init file that makes the test login.
  void Initialise() override;
  bool StartOnce(std::string& error) override;
};

}  // namespace kes::test

/// In a test body or SetUp(): skips the test with its reason when no MariaDB server can run
/// here, but fails it when CI is "true", so that a green CI run is never hollow.
#define KES_REQUIRE_MARIADB() KES_REQUIRE_DATABASE_SERVER(::kes::test::MariaDbServer)
