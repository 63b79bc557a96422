/*
 * Creates throwaway databases on SQLite or PostgreSQL and returns a connected backend object for
 * each. Both makers take the same path: create the storage, set up the schema over a short-lived
 * connection, write the resulting ID and the connection settings to section "Database0", then load
 * that section and connect. Each maker remembers only the database it made last, and Connect()
 * relies on that name, so Make() has to run first. The PostgreSQL maker gets its server from
 * SharedOwnPostgres(), so all its databases live on one server per process.
 */
#include "tests/DB/support/OwnDatabaseMaker.h"

#include <string>

#include "DB/own/KestrovaDBLite.h"
#include "DB/own/KestrovaDBPro.h"
#include "DB/schema/SchemaSetup.h"
#include "core/interfaces/IConfiguration.h"
#include "platform/sql/Sql.h"
#include "tests/support/PostgresServer.h"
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
      // The setup connection is held only inside this block, so this reference is gone before the
      // backend opens the same file.
      auto setup = sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file_);
      id = SetupDatabase(*setup, "lite");
    }
    Ref<IConfiguration> config = instance->GetConfig();
    // The whole section must be written before LoadConfig() reads it.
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

/// Databases "own<n>" on the shared private server, each set up fresh with the roles' grants.
/// Test thread.
class PostgresDatabaseMaker final : public OwnDatabaseMaker {
 public:
  std::string Name() const override { return "PostgreSQL"; }
  bool NeedsPostgres() const override { return true; }
  std::int64_t StoredTimeUnits() const override { return 10000; }

  Ref<TKestrovaDB> Make(const Ref<IInstanceData>& instance) override {
    PostgresServer& server = SharedOwnPostgres();
    // Static, because every maker object uses the same server: a second "own1" would make CREATE
    // DATABASE fail. The SQLite counter can be a plain member, as each maker has its own folder.
    static int count = 0;
    database_ = "own" + std::to_string(++count);
    {
      auto admin = sql::DriverManager::Default().GetConnectionWithLogin(server.Url(), server.User(),
                                                                        server.Password());
      // Runs on the server's default database, since the new one does not exist yet. An identifier
      // cannot be bound as a parameter, so the name is joined into the text.
      admin->CreateStatement()->Execute("CREATE DATABASE " + database_);
    }
    std::string id;
    {
      // Connect() uses database_, which is why it is assigned above. The tables and roles must
      // exist before permissions on them can be granted.
      auto setup = Connect();
      id = SetupDatabase(*setup, "pro");
      CreateSecurityRoles(*setup);
      SetRolePermissions(*setup);
    }
    Ref<IConfiguration> config = instance->GetConfig();
    config->WriteString(ccDatabase, "Database0", "Protocol", "postgresql");
    config->WriteString(ccDatabase, "Database0", "Host", server.Host() + ":" + std::to_string(server.Port()));
    config->WriteString(ccDatabase, "Database0", "Database", database_);
    config->WriteString(ccDatabase, "Database0", "User", server.User());
    config->WritePassword(ccDatabase, "Database0", "Password", server.Password());
    config->WriteString(ccDatabase, "Database0", "DatabaseID", id);
    Ref<TKestrovaDBPro> database = ::kes::Make<TKestrovaDBPro>(instance);
    database->LoadConfig(std::string(ccDatabase), "Database0");
    database->SetActiveSync();
    return database;
  }

  std::shared_ptr<sql::Connection> Connect() override {
    PostgresServer& server = SharedOwnPostgres();
    return sql::DriverManager::Default().GetConnectionWithLogin(server.Url(database_), server.User(),
                                                                server.Password());
  }

 private:
  std::string database_;
};

}  // namespace

PostgresServer& SharedOwnPostgres() {
  static PostgresServer server;
  // Checked on each call, not just when the static is built, so a stopped server comes back for
  // the next caller.
  if (!server.IsRunning()) server.Start();
  return server;
}

std::unique_ptr<OwnDatabaseMaker> MakePostgresDatabaseMaker() {
  return std::make_unique<PostgresDatabaseMaker>();
}

std::unique_ptr<sql::PreparedStatement> Prepared(sql::Connection& connection, const std::string& text,
                                                 std::initializer_list<sql::Value> values) {
  auto statement = connection.PrepareStatement(text);
  // Markers count from 1: the first of two values goes to marker 1, the second to marker 2.
  int i = 1;
  for (const sql::Value& v : values)
    statement->SetValue(i++, v);
  return statement;
}

std::unique_ptr<OwnDatabaseMaker> MakeSqliteDatabaseMaker() {
  return std::make_unique<SqliteDatabaseMaker>();
}

}  // namespace kes::test
