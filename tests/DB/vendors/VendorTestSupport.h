#pragma once

// What the tests of the other programs' stores share: fixture files, the private MariaDB
// server, a recording browse tree.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IConfigurableZeosDatabase.h"
#include "core/interfaces/IDatabase.h"
#include "core/object/InterfacedObject.h"
#include "core/types/Clock.h"
#include "playout/engine/CoreModule.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/RecordingDatabaseTree.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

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
  return SharedServer<MariaDbServer>();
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

/// The fixture of one vendor store test: a test instance with the core module, a temporary
/// folder and the store `Store` (made by MakeStore(), released at TearDown). `Base` is
/// ::testing::Test or ::testing::TestWithParam<Backend>. Test thread only.
template <typename Store, typename Base = ::testing::Test>
class VendorStoreTest : public Base {
 protected:
  explicit VendorStoreTest(const std::string& folderPrefix) : folder_(folderPrefix) {}

  void MakeStore() {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    db_ = Make<Store>(data_);
  }
  /// Drops `tables` and runs the statements of the fixture file `fixture`.
  void LoadFixture(std::initializer_list<const char*> tables, const std::string& fixture) {
    for (const char* table : tables)
      db_->ExecuteSQL(std::string("DROP TABLE IF EXISTS ") + table);
    for (const std::string& statement : FixtureStatements(fixture))
      db_->ExecuteSQL(statement);
  }
  void TearDown() override {
    db_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  /// "type|caption|data|seconds|+" (or "-" for no children) of each child the store gives
  /// `parent`; without the seconds when `withSeconds` is false.
  std::vector<std::string> ChildrenOf(const TDatabaseNodeData& parent, bool withSeconds = true) {
    auto tree = Make<TRecordingTree>();
    db_->FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 0, parent);
    std::vector<std::string> lines;
    for (const auto& n : tree->nodes)
      lines.push_back(std::to_string(n.NodeType) + "|" + n.Caption + "|" + n.Data + "|" +
                      (withSeconds ? std::to_string(n.Duration / kTimeValuePerSecond) + "|" : std::string()) +
                      (n.ExpectChildren ? "+" : "-"));
    return lines;
  }

  std::vector<std::string> Titles(const Ref<IPlaylist>& playlist) {
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < playlist->GetCount(); ++i)
      titles.push_back(playlist->GetItem(i)->GetTitle());
    return titles;
  }

  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  TempFolder folder_;
  Ref<Store> db_;
};

}  // namespace kes::test
