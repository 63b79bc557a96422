#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/sql/Sql.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"

namespace kes::sql::test {

using kes::test::TempFolder;

/// The one private PostgreSQL server of this test process, started on first use (ctest runs
/// each test in its own process, so every test gets a fresh server) and stopped at exit.
inline kes::test::PostgresServer& SharedPostgres() {
  static auto* server = [] {
    static kes::test::PostgresServer instance;
    instance.Start();
    return &instance;
  }();
  return *server;
}

inline std::shared_ptr<Connection> ConnectPostgres() {
  auto& server = SharedPostgres();
  return DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), server.Password());
}

/// The one private MariaDB server of this test process, started on first use and stopped at exit.
inline kes::test::MariaDbServer& SharedMariaDb() {
  static auto* server = [] {
    static kes::test::MariaDbServer instance;
    instance.Start();
    return &instance;
  }();
  return *server;
}

inline std::shared_ptr<Connection> ConnectMariaDb() {
  auto& server = SharedMariaDb();
  return DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(), server.Password());
}

}  // namespace kes::sql::test
