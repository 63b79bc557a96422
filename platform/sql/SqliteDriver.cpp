#include <sqlite3.h>

#include <charconv>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sql/ConnectionBase.h"
#include "platform/sql/DriverManager.h"
#include "platform/sql/SqlError.h"

namespace kes::sql {

namespace {

constexpr int kDefaultBusyTimeoutMs = 5000;

/// SQLSTATE classes for the SQLite errors that callers handle alike on both drivers.
std::string SqlStateOf(int extendedCode) {
  switch (extendedCode) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return "23505";
    case SQLITE_CONSTRAINT_NOTNULL:
      return "23502";
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return "23503";
    case SQLITE_CONSTRAINT_CHECK:
      return "23514";
    default:
      break;
  }
  if ((extendedCode & 0xff) == SQLITE_CONSTRAINT) return "23000";
  return {};
}

class SqliteConnection;

/// A step-by-step copy of the rows of one executed statement.
struct StepResult {
  bool hasRows = false;
  ResultSet rows;
  std::int64_t updateCount = 0;
};

/// The SQLite connection: one `sqlite3*` opened with the full mutex, used only under `mutex_`.
/// Any thread. Statements hold a shared_ptr to it.
class SqliteConnection final : public detail::ConnectionBase,
                               public std::enable_shared_from_this<SqliteConnection> {
 public:
  SqliteConnection(std::string redactedUrl, sqlite3* db) : ConnectionBase(std::move(redactedUrl)), db_(db) {}
  ~SqliteConnection() override {
    if (db_) sqlite3_close_v2(db_);
  }

  std::unique_ptr<Statement> CreateStatement() override;
  std::unique_ptr<PreparedStatement> PrepareStatement(std::string_view sql) override;

  bool InTransaction() override {
    std::lock_guard lock(mutex_);
    return db_ && sqlite3_get_autocommit(db_) == 0;
  }
  void Commit() override { EndTransaction("COMMIT"); }
  void Rollback() override { EndTransaction("ROLLBACK"); }
  int PingServer() override {
    std::lock_guard lock(mutex_);
    if (!db_) return -1;
    // Writes to a file that was deleted or replaced since it was opened would go nowhere.
    int moved = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved) return 1;
    return 0;
  }
  void SetClientEncoding(std::string_view encoding) override { detail::CheckUtf8Encoding(encoding); }
  void Close() override {
    std::lock_guard lock(mutex_);
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  bool IsClosed() override {
    std::lock_guard lock(mutex_);
    return db_ == nullptr;
  }
  bool IsConnectionLost() override { return false; }

  /// The open handle; raises when closed. The caller holds `mutex_`.
  sqlite3* Handle(std::string_view sql) {
    if (!db_) detail::RaiseClosed(sql, SQLITE_MISUSE);
    return db_;
  }

  [[noreturn]] void Fail(int code, std::string_view sql) {
    const int extended = db_ ? sqlite3_extended_errcode(db_) : code;
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    throw SqlError(message, extended, SqlStateOf(extended), std::string(sql));
  }

  /// Steps a prepared statement to its end, copying the rows. The caller holds `mutex_`.
  StepResult Run(sqlite3_stmt* stmt, std::string_view sql) {
    StepResult result;
    const int columns = sqlite3_column_count(stmt);
    std::vector<std::string> names;
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(stmt, c);
      names.emplace_back(name ? name : "");
    }
    std::vector<std::vector<Value>> rows;
    const sqlite3_int64 before = sqlite3_total_changes64(db_);
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        sqlite3_reset(stmt);
        Fail(rc, sql);
      }
      std::vector<Value> row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        const int type = sqlite3_column_type(stmt, c);
        switch (type) {
          case SQLITE_INTEGER:
            row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
            break;
          case SQLITE_FLOAT:
            row.emplace_back(sqlite3_column_double(stmt, c));
            break;
          case SQLITE_TEXT:
          case SQLITE_BLOB: {
            // Text first, then its length, as SQLite's documentation requires.
            const void* data = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(stmt, c))
                                                   : sqlite3_column_blob(stmt, c);
            const int size = sqlite3_column_bytes(stmt, c);
            row.emplace_back(data
                                 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                                 : std::string());
            break;
          }
          default:
            row.emplace_back(std::monostate{});
            break;
        }
      }
      rows.push_back(std::move(row));
    }
    result.hasRows = columns > 0;
    result.updateCount = sqlite3_total_changes64(db_) != before ? sqlite3_changes64(db_) : 0;
    result.rows = ResultSet(std::move(names), std::move(rows));
    sqlite3_reset(stmt);
    return result;
  }

  /// Runs every statement of a text without parameters; the result is the last one's.
  StepResult RunText(std::string_view sql) {
    std::lock_guard lock(mutex_);
    sqlite3* db = Handle(sql);
    NotifyListeners(sql, false);
    StepResult last;
    const char* tail = sql.data();
    const char* end = sql.data() + sql.size();
    while (tail < end) {
      sqlite3_stmt* stmt = nullptr;
      const char* next = nullptr;
      const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &stmt, &next);
      if (rc != SQLITE_OK) Fail(rc, sql);
      if (!stmt) break;  // only blanks or comments were left
      std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(stmt, &sqlite3_finalize);
      last = Run(stmt, sql);
      tail = next;
    }
    return last;
  }

 private:
  void EndTransaction(const char* sql) {
    std::lock_guard lock(mutex_);
    // A closed connection has no transaction left to roll back.
    if (!db_ && std::string_view(sql) == "ROLLBACK") return;
    sqlite3* db = Handle(sql);
    if (sqlite3_get_autocommit(db) != 0) return;
    NotifyListeners(sql, false);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) Fail(rc, sql);
  }

  sqlite3* db_;
};

/// A plain SQLite statement. One thread at a time.
class SqliteStatement final : public detail::StatementBase {
 public:
  explicit SqliteStatement(std::shared_ptr<SqliteConnection> connection)
      : connection_(std::move(connection)) {}

  bool Execute(std::string_view sql) override {
    StepResult result = connection_->RunText(sql);
    updateCount_ = result.updateCount;
    rows_ = std::move(result.rows);
    return result.hasRows;
  }

 private:
  std::shared_ptr<SqliteConnection> connection_;
};

/// A prepared SQLite statement: the `sqlite3_stmt` is kept and reset between executions; the
/// parameter values are kept here and bound afresh each time. One thread at a time.
class SqlitePreparedStatement final : public detail::PreparedStatementBase {
 public:
  SqlitePreparedStatement(std::shared_ptr<SqliteConnection> connection, std::string sql)
      : PreparedStatementBase(std::move(sql), SQLITE_RANGE), connection_(std::move(connection)) {
    std::lock_guard lock(connection_->Mutex());
    sqlite3* db = connection_->Handle(sql_);
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql_.c_str(), static_cast<int>(sql_.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) connection_->Fail(rc, sql_);
    if (!stmt_) throw SqlError("The statement is empty", SQLITE_MISUSE, "42601", sql_);
    // A second statement would be silently ignored by SQLite; refuse it so that nothing is lost.
    const char* end = sql_.c_str() + sql_.size();
    while (tail && tail < end) {
      sqlite3_stmt* extra = nullptr;
      const char* next = nullptr;
      sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &extra, &next);
      if (extra || next == tail) {
        sqlite3_finalize(extra);
        sqlite3_finalize(stmt_);
        throw SqlError("A prepared statement holds one statement only", SQLITE_MISUSE, "42601", sql_);
      }
      tail = next;
    }
    parameters_.resize(static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt_)));
  }
  ~SqlitePreparedStatement() override {
    std::lock_guard lock(connection_->Mutex());
    sqlite3_finalize(stmt_);
  }

  bool ExecutePrepared() override {
    std::lock_guard lock(connection_->Mutex());
    connection_->Handle(sql_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    for (std::size_t i = 0; i < parameters_.size(); ++i)
      Bind(static_cast<int>(i + 1), ParameterValue(i));
    connection_->NotifyListeners(sql_, true);
    StepResult result = connection_->Run(stmt_, sql_);
    updateCount_ = result.updateCount;
    rows_ = std::move(result.rows);
    return result.hasRows;
  }

 private:
  void Bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
      rc = sqlite3_bind_null(stmt_, index);
    } else if (const auto* b = std::get_if<bool>(&value)) {
      rc = sqlite3_bind_int(stmt_, index, *b ? 1 : 0);
    } else if (const auto* i32 = std::get_if<std::int32_t>(&value)) {
      rc = sqlite3_bind_int(stmt_, index, *i32);
    } else if (const auto* i64 = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt_, index, *i64);
    } else if (const auto* d = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt_, index, *d);
    } else {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&value)) text = *s;
      if (const auto* t = std::get_if<Timestamp>(&value)) text = FormatTimestamp(*t);
      if (const auto* dt = std::get_if<Date>(&value)) text = FormatDate(*dt);
      rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) connection_->Fail(rc, sql_);
  }

  std::shared_ptr<SqliteConnection> connection_;
  sqlite3_stmt* stmt_ = nullptr;
};

std::unique_ptr<Statement> SqliteConnection::CreateStatement() {
  std::lock_guard lock(mutex_);
  Handle({});
  return std::make_unique<SqliteStatement>(shared_from_this());
}

std::unique_ptr<PreparedStatement> SqliteConnection::PrepareStatement(std::string_view sql) {
  return std::make_unique<SqlitePreparedStatement>(shared_from_this(), std::string(sql));
}

/// Opens SQLite files; the URL's file name is used verbatim, without SQLite's URI syntax.
class SqliteDriver final : public Driver {
 public:
  std::string GetName() const override { return "sqlite"; }
  std::vector<std::string> GetSupportedProtocols() const override { return {"sqlite", "sqlite-3"}; }

  std::shared_ptr<Connection> Connect(const ConnectRequest& request) override {
    int busyTimeoutMs = kDefaultBusyTimeoutMs;
    if (const auto text = request.url.Parameter("busy_timeout")) {
      int value = -1;
      const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
      if (ec != std::errc() || ptr != text->data() + text->size() || value < 0)
        throw SqlError("Invalid busy_timeout in \"" + request.redactedUrl + "\": milliseconds expected", 0,
                       "22023");
      busyTimeoutMs = value;
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(request.url.database.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      const int extended = db ? sqlite3_extended_errcode(db) : rc;
      sqlite3_close_v2(db);
      throw SqlError("Cannot open \"" + request.redactedUrl + "\": " + message, extended,
                     std::string(kSqlStateUnableToConnect));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return std::make_shared<SqliteConnection>(request.redactedUrl, db);
  }
};

}  // namespace

std::shared_ptr<Driver> MakeSqliteDriver() {
  return std::make_shared<SqliteDriver>();
}

}  // namespace kes::sql
