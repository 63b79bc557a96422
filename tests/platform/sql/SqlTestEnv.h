#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sql/Sql.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/TempFolder.h"

namespace kes::sql::test {

using kes::test::TempFolder;

using kes::test::SharedServer;

template <typename Server>
std::shared_ptr<Connection> ConnectTo() {
  auto& server = SharedServer<Server>();
  return DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), server.Password());
}

inline kes::test::PostgresServer& SharedPostgres() {
  return SharedServer<kes::test::PostgresServer>();
}
inline std::shared_ptr<Connection> ConnectPostgres() {
  return ConnectTo<kes::test::PostgresServer>();
}
inline kes::test::MariaDbServer& SharedMariaDb() {
  return SharedServer<kes::test::MariaDbServer>();
}
inline std::shared_ptr<Connection> ConnectMariaDb() {
  return ConnectTo<kes::test::MariaDbServer>();
}

/// A test fixture with a connection to the shared server of type `Server`; the test is skipped
/// (or failed on CI) where that server cannot run.
template <typename Server>
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KES_REQUIRE_DATABASE_SERVER(Server);
    connection_ = ConnectTo<Server>();
  }

  void Exec(const std::shared_ptr<Connection>& c, const std::string& sql) {
    c->CreateStatement()->Execute(sql);
  }

  std::shared_ptr<Connection> connection_;
};

/// A loopback listener that accepts TCP connections (the kernel does) but never answers.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPeer() { close(fd_); }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

/// A connect with `protocol` ("postgresql", "mariadb") to a refused port and to a peer that never
/// answers fails within the two-second login time-out (with some slack for a loaded machine),
/// without `secret` in the message. `checkState` checks the error's SQLSTATE.
inline void ExpectConnectFailsWithinTheTimeOut(const std::string& protocol, const char* secret,
                                               const std::function<void(const SqlError&)>& checkState) {
  SilentPeer silent;
  struct Case {
    const char* name;
    int port;
  };
  const Case cases[] = {{"refused port", kes::test::FreeLoopbackPort()},
                        {"peer that never answers", silent.Port()}};
  DriverManager manager;
  manager.SetLoginTimeout(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    try {
      manager.GetConnectionWithLogin("zdbc:" + protocol + "://127.0.0.1:" + std::to_string(c.port) + "/k",
                                     "u", secret);
      FAIL() << "connected";
    } catch (const SqlError& e) {
      checkState(e);
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  }
}

/// Every one of `failures` raises an SqlError whose text and statement do not hold `secret`.
inline void ExpectSecretNeverInErrors(const char* secret,
                                      const std::vector<std::function<void()>>& failures) {
  for (std::size_t i = 0; i < failures.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      failures[i]();
      ADD_FAILURE() << "no error";
    } catch (const SqlError& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
      EXPECT_EQ(e.Statement().find(secret), std::string::npos) << e.Statement();
    }
  }
}

/// The server has ended the session of `connection`: pings fail and keep failing (no automatic
/// reconnect), statements fail as lost, a rollback is quiet and a commit raises; `admin`, another
/// connection, still works.
inline void ExpectSessionLost(Connection& connection, Connection& admin) {
  EXPECT_NE(connection.PingServer(), 0);
  EXPECT_TRUE(connection.IsConnectionLost());
  EXPECT_NE(connection.PingServer(), 0);
  try {
    connection.CreateStatement()->Execute("SELECT 1");
    FAIL() << "a lost connection ran a statement";
  } catch (const SqlError& e) {
    EXPECT_TRUE(e.ConnectionLost());
  }
  EXPECT_NO_THROW(connection.Rollback());
  EXPECT_THROW(connection.Commit(), SqlError);
  EXPECT_EQ(admin.PingServer(), 0);
}

}  // namespace kes::sql::test
