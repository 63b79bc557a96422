#pragma once

// What the tests of the other programs' stores share: fixture files, the private MariaDB
// server, a recording browse tree.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/interfaces/IConfigurableZeosDatabase.h"
#include "core/interfaces/IDatabase.h"
#include "core/object/InterfacedObject.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/RecordingDatabaseTree.h"

namespace kes::test {

inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

/// The statements of a fixture file: "--" lines dropped, split at ";" before a line end.
inline std::vector<std::string> FixtureStatements(const std::string& name) {
  std::ifstream in(std::string(KES_VENDOR_FIXTURES) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::vector<std::string> statements;
  std::string current;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("--")) continue;
    current += line + "\n";
    if (!line.empty() && line.back() == ';') {
      current.erase(current.find_last_of(';'));
      statements.push_back(current);
      current.clear();
    }
  }
  return statements;
}

inline MariaDbServer& SharedMariaDb() {
  static MariaDbServer* server = [] {
    static MariaDbServer instance;
    instance.Start();
    return &instance;
  }();
  return *server;
}

enum class Backend { SQLite, MariaDB };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::SQLite ? "SQLite" : "MariaDB";
}

/// Points `db` at the private MariaDB server or at the SQLite file (host "studio").
inline void ConfigureBackend(IConfigurableZeosDatabase& db, Backend backend, const std::string& sqliteFile) {
  if (backend == Backend::MariaDB) {
    MariaDbServer& server = SharedMariaDb();
    db.SetProtocol("mariadb");
    db.SetHost("127.0.0.1:" + std::to_string(server.Port()));
    db.SetDatabase(std::string(MariaDbServer::kDatabase));
    db.SetUser(server.User());
    db.SetPassword(server.Password());
  } else {
    db.SetProtocol("sqlite-3");
    db.SetHost("studio");
    db.SetDatabase(sqliteFile);
  }
}

}  // namespace kes::test
