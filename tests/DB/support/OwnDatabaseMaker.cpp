#include "tests/DB/support/OwnDatabaseMaker.h"

#include <string>

#include "DB/own/KestrovaDBLite.h"
#include "DB/schema/SchemaSetup.h"
#include "core/interfaces/IConfiguration.h"
#include "platform/sql/Sql.h"
#include "tests/support/TempFolder.h"

namespace kes::test {

namespace {

/// SQLite files "own<n>.db" in a temporary folder of its own. Test thread.
class SqliteDatabaseMaker final : public OwnDatabaseMaker {
 public:
  std::string Name() const override { return "SQLite"; }

  Ref<TKestrovaDB> Make(const Ref<IInstanceData>& instance) override {
    file_ = folder_.File("own" + std::to_string(++count_) + ".db");
    std::string id;
    {
      auto setup = sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file_);
      id = SetupDatabase(*setup, "lite");
    }
    Ref<IConfiguration> config = instance->GetConfig();
    config->WriteString(ccDatabase, "Database0", "Filename", file_);
    config->WriteString(ccDatabase, "Database0", "DatabaseID", id);
    config->WriteString(ccDatabase, "Database0", "Synchronous", "NORMAL");
    Ref<TKestrovaDBLite> database = ::kes::Make<TKestrovaDBLite>(instance);
    database->LoadConfig(std::string(ccDatabase), "Database0");
    database->SetActiveSync();
    return database;
  }

  std::shared_ptr<sql::Connection> Connect() override {
    return sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file_);
  }

 private:
  TempFolder folder_{"kestrova-owndb"};
  std::string file_;
  int count_ = 0;
};

}  // namespace

std::unique_ptr<OwnDatabaseMaker> MakeSqliteDatabaseMaker() {
  return std::make_unique<SqliteDatabaseMaker>();
}

}  // namespace kes::test
