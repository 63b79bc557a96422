#pragma once

#include <memory>
#include <string>

#include "DB/own/KestrovaDB.h"
#include "core/interfaces/IInstanceData.h"
#include "platform/sql/Connection.h"

namespace kes::test {

/// Makes fresh own databases of one backend for the suites that every backend must pass: each
/// call sets up a new, empty database with SetupDatabase and answers a backend object configured
/// for it (through its configuration section, as the database list does) and connected. Used by
/// the test thread only; it keeps what the databases need (files, servers) until it goes.
class OwnDatabaseMaker {
 public:
  virtual ~OwnDatabaseMaker() = default;
  /// The backend's name for test names ("SQLite").
  virtual std::string Name() const = 0;
  /// A fresh database and a connected backend object on it for `instance` (whose in-memory
  /// configuration receives the section "Database0" of the category "database").
  virtual Ref<TKestrovaDB> Make(const Ref<IInstanceData>& instance) = 0;
  /// A connection of its own to the database last made, as a second program would open it.
  virtual std::shared_ptr<sql::Connection> Connect() = 0;
};

/// Local SQLite files in a temporary folder.
std::unique_ptr<OwnDatabaseMaker> MakeSqliteDatabaseMaker();

}  // namespace kes::test
