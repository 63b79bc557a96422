#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sql/ResultSet.h"
#include "platform/sql/Value.h"

namespace kes::sql {

/// What a statement listener learns before a statement runs: its text as the caller wrote it
/// (with `?` markers, passwords masked) and whether it is a prepared statement. Valid only
/// during the listener call, on the thread that runs the statement.
struct StatementEvent {
  std::string_view sql;
  bool prepared = false;
};

/// Called on the thread that runs the statement, while it holds the connection's lock and
/// before the statement goes to the database. An exception thrown by it stops the statement and
/// reaches the caller.
using StatementListener = std::function<void(const StatementEvent&)>;

/// A statement without parameters, run as it is written. Several statements separated by
/// semicolons are allowed; the result is that of the last one. One thread at a time per
/// statement object; it keeps its connection alive.
class Statement {
 public:
  virtual ~Statement() = default;
  /// Runs a query and hands its rows over (the statement keeps no copy).
  virtual ResultSet ExecuteQuery(std::string_view sql) = 0;
  /// Runs a statement and answers the rows it inserted, changed or deleted (0 for others).
  virtual std::int64_t ExecuteUpdate(std::string_view sql) = 0;
  /// Runs any statement; true when it gave rows (GetResultSet), else GetUpdateCount holds the count.
  virtual bool Execute(std::string_view sql) = 0;
  /// A copy of the rows of the last Execute().
  virtual ResultSet GetResultSet() = 0;
  virtual std::int64_t GetUpdateCount() const = 0;
};

/// A statement prepared once with `?` markers and run any number of times; parameters count from
/// 1 and keep their values between executions until set again or cleared. Every parameter must
/// be set (NULL included) before execution. One thread at a time per statement object; it keeps
/// its connection alive.
class PreparedStatement {
 public:
  virtual ~PreparedStatement() = default;
  virtual int GetParameterCount() const = 0;
  /// Sets parameter `index` (1-based); raises SqlError when there is no such parameter or a date
  /// is not a real calendar date.
  virtual void SetValue(int index, const Value& value) = 0;
  void SetNull(int index) { SetValue(index, std::monostate{}); }
  void SetBoolean(int index, bool value) { SetValue(index, value); }
  void SetInt(int index, std::int32_t value) { SetValue(index, value); }
  void SetLong(int index, std::int64_t value) { SetValue(index, value); }
  void SetDouble(int index, double value) { SetValue(index, value); }
  void SetString(int index, std::string value) { SetValue(index, Value(std::move(value))); }
  void SetTimestamp(int index, const Timestamp& value) { SetValue(index, value); }
  void SetDate(int index, const Date& value) { SetValue(index, value); }
  /// Unsets every parameter.
  virtual void ClearParameters() = 0;

  /// Runs the query and hands its rows over (the statement keeps no copy).
  virtual ResultSet ExecuteQueryPrepared() = 0;
  virtual std::int64_t ExecuteUpdatePrepared() = 0;
  virtual bool ExecutePrepared() = 0;
  /// A copy of the rows of the last ExecutePrepared().
  virtual ResultSet GetResultSet() = 0;
  virtual std::int64_t GetUpdateCount() const = 0;
  virtual const std::string& GetSql() const = 0;
};

/// One open database connection, shared through `std::shared_ptr`: the last reference (its own
/// or a statement's) closes it. Safe to call from any thread: one re-entrant lock per connection
/// serialises every use of the underlying handle. The layer never opens a transaction by itself;
/// BEGIN, START TRANSACTION, COMMIT and ROLLBACK statements are passed through.
class Connection {
 public:
  virtual ~Connection() = default;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual std::unique_ptr<Statement> CreateStatement() = 0;
  virtual std::unique_ptr<PreparedStatement> PrepareStatement(std::string_view sql) = 0;

  /// Recorded only: there are no implicit transactions whatever the setting.
  virtual void SetAutoCommit(bool autoCommit) = 0;
  virtual bool GetAutoCommit() const = 0;
  /// True while a transaction is open (after BEGIN, before COMMIT or ROLLBACK).
  virtual bool InTransaction() = 0;
  /// Commits the open transaction; does nothing outside a transaction. On PostgreSQL a
  /// transaction that an error has already aborted raises SqlError (25P02) instead of
  /// silently rolling back.
  virtual void Commit() = 0;
  /// Rolls the open transaction back; does nothing outside a transaction or on a lost
  /// connection (the server has discarded the transaction with the session).
  virtual void Rollback() = 0;

  /// 0 while the server answers, non-zero when the connection is closed or lost; for SQLite also
  /// when the database file was deleted, renamed or replaced since it was opened. Never raises.
  virtual int PingServer() = 0;
  /// Strings are UTF-8 throughout; "UTF8", "UTF-8" and "UNICODE" (any case) are accepted, any
  /// other encoding raises SqlError (22023) and the connection stays on UTF-8.
  virtual void SetClientEncoding(std::string_view encoding) = 0;

  virtual void Close() = 0;
  virtual bool IsClosed() = 0;
  /// True after the driver saw the connection break; every further statement raises SqlError
  /// with ConnectionLost() set.
  virtual bool IsConnectionLost() = 0;
  /// The URL it was opened with, passwords masked.
  virtual const std::string& GetUrl() const = 0;

  /// Registers a listener for every statement of this connection; answers its id.
  virtual int AddStatementListener(StatementListener listener) = 0;
  virtual void RemoveStatementListener(int id) = 0;
};

/// The value for SQLite's synchronous pragma after a whitelist check: OFF, NORMAL, FULL, EXTRA
/// or 0 to 3 (any case, blanks around ignored), in upper case. It comes from a settings file and
/// a pragma takes no parameter, so it is the one value this layer writes into SQL text.
/// Raises SqlError for any other text.
std::string CheckedSynchronousMode(std::string_view configured);

/// "PRAGMA synchronous=<mode>" for a checked mode.
std::string SynchronousPragma(std::string_view configured);

}  // namespace kes::sql
