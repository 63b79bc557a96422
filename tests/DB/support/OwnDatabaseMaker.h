#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "DB/own/KestrovaDB.h"
#include "core/interfaces/IInstanceData.h"
#include "platform/sql/Connection.h"

namespace kes::test {

class PostgresServer;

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
  /// True when the backend runs on the private PostgreSQL server (suites skip it where no
  /// server can run, with KES_REQUIRE_POSTGRES).
  virtual bool NeedsPostgres() const { return false; }
  /// The resolution of stored durations and cue points in 100-ns units: exact on SQLite (REAL
  /// is 8 bytes), 1 ms on the server (its REAL is 4 bytes).
  virtual std::int64_t StoredTimeUnits() const { return 1; }
};

/// Local SQLite files in a temporary folder.
std::unique_ptr<OwnDatabaseMaker> MakeSqliteDatabaseMaker();

/// Databases "own<n>" on the private PostgreSQL server of this test process (started on first
/// use), with the six security roles and their grants; the backend logs in as the superuser.
std::unique_ptr<OwnDatabaseMaker> MakePostgresDatabaseMaker();

/// `text` prepared on `connection` with `values` bound to its markers in order, for the suites'
/// own look at the tables.
std::unique_ptr<sql::PreparedStatement> Prepared(sql::Connection& connection, const std::string& text,
                                                 std::initializer_list<sql::Value> values);

/// The private PostgreSQL server of this test process, started on first use and again after a
/// test stopped it.
PostgresServer& SharedOwnPostgres();

}  // namespace kes::test
