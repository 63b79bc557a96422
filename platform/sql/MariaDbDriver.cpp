/*
 * Runs SQL on MariaDB and MySQL servers through Connector/C and turns results and errors into the
 * layer's own types. The driver opens a configured handle and gives it to a connection object,
 * which the statements share and keep alive. Plain statements use the text protocol and convert
 * cells from strings; prepared ones bind typed buffers. Both copy their rows out completely while
 * holding the connection's lock, since the one handle can serve only one command at a time. Errors
 * meet in RaiseError, which also records that the session is lost, and later statements are then
 * refused before they reach the server.
 */
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sql/ConnectionBase.h"
#include "platform/sql/DriverManager.h"
#include "platform/sql/Placeholders.h"
#include "platform/sql/SqlError.h"

namespace kes::sql {

namespace {

// A read or write that the server does not answer within this time ends the statement as a lost
// connection instead of hanging the caller; the URL's read_timeout overrides the read side.
constexpr int kDefaultReadTimeoutSeconds = 60;
constexpr int kWriteTimeoutSeconds = 30;

/// True for the client and server errors after which the session is gone.
bool IsLostConnectionError(unsigned int code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
#ifdef ER_CLIENT_INTERACTION_TIMEOUT
    case ER_CLIENT_INTERACTION_TIMEOUT:
#endif
      return true;
    default:
      return false;
  }
}

/// MySQL-family servers report every integrity violation as 23000; the layer gives the same
/// codes as the other drivers so that callers treat them alike.
std::string SqlStateFor(unsigned int code, const char* serverState, bool lost) {
  switch (code) {
    case ER_DUP_ENTRY:
    case ER_DUP_ENTRY_WITH_KEY_NAME:
    case ER_DUP_KEY:
      return "23505";
    case ER_BAD_NULL_ERROR:
      return "23502";
    case ER_NO_REFERENCED_ROW:
    case ER_NO_REFERENCED_ROW_2:
    case ER_ROW_IS_REFERENCED:
    case ER_ROW_IS_REFERENCED_2:
      return "23503";
#ifdef ER_CONSTRAINT_FAILED
    case ER_CONSTRAINT_FAILED:
      return "23514";
#endif
    default:
      break;
  }
  // A lost session with no state or the general "HY000" gets the connection failure state, while a
  // more precise one is kept. For other errors the server's state passes through, except that
  // "00000", which means success, becomes empty.
  const std::string state = serverState ? serverState : "";
  if (lost) return state.empty() || state == "HY000" ? std::string(kSqlStateConnectionFailure) : state;
  return state == "00000" ? std::string() : state;
}

/// Converts one cell of the text protocol by its column type.
Value ConvertText(const MYSQL_FIELD& field, std::string_view text) {
  const bool isUnsigned = (field.flags & UNSIGNED_FLAG) != 0;
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR: {
      std::int64_t v = 0;
      // The narrowing loses nothing: the widest type here, an unsigned 24-bit integer, ends at
      // 16777215. Text that does not parse leaves the switch and is returned as a string.
      if (detail::ParseWhole(text, v)) return static_cast<std::int32_t>(v);
      break;
    }
    case MYSQL_TYPE_LONG: {
      std::int64_t v = 0;
      if (detail::ParseWhole(text, v)) {
        // An INT UNSIGNED value of 3000000000 is returned as int64 and a 5 from the same column as
        // int32, so callers must expect both types.
        if (isUnsigned && v > INT32_MAX) return v;
        return static_cast<std::int32_t>(v);
      }
      break;
    }
    case MYSQL_TYPE_LONGLONG: {
      std::int64_t v = 0;
      if (detail::ParseWhole(text, v)) return v;  // unsigned values beyond int64 stay text
      break;
    }
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: {
      double v = 0;
      if (detail::ParseWhole(text, v)) return v;
      break;
    }
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      if (const auto t = ParseTimestamp(text)) return *t;
      break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      if (const auto d = ParseDate(text)) return *d;
      break;
    default:
      break;
  }
  // Decimals keep their digits as text; zero dates ('0000-00-00') and every other type too.
  return std::string(text);
}

// Copies a stored result into a ResultSet. The result must come from mysql_store_result, because
// mysql_num_rows does not know the full count of a result that is still being streamed. The caller
// keeps ownership of `res`.
ResultSet MaterialiseText(MYSQL_RES* res) {
  const unsigned int columns = mysql_num_fields(res);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::vector<std::string> names;
  for (unsigned int c = 0; c < columns; ++c)
    names.emplace_back(fields[c].name, fields[c].name_length);
  std::vector<std::vector<Value>> data;
  data.reserve(static_cast<std::size_t>(mysql_num_rows(res)));
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    // The lengths belong to the row just fetched, so they are read again after each fetch. They
    // are needed because a cell may contain zero bytes.
    const unsigned long* lengths = mysql_fetch_lengths(res);
    std::vector<Value> values;
    values.reserve(columns);
    for (unsigned int c = 0; c < columns; ++c) {
      // A null pointer is SQL NULL; an empty string has a pointer and length 0.
      if (!row[c])
        values.emplace_back(std::monostate{});
      else
        values.push_back(ConvertText(fields[c], std::string_view(row[c], lengths[c])));
    }
    data.push_back(std::move(values));
  }
  return ResultSet(std::move(names), std::move(data));
}

// Frees a result when its owner leaves scope, also when a conversion or Fail throws halfway.
struct ResultDeleter {
  void operator()(MYSQL_RES* res) const { mysql_free_result(res); }
};
using ResultPtr = std::unique_ptr<MYSQL_RES, ResultDeleter>;

// Fills the library's time structure for a bound parameter. The fraction is passed on in
// microseconds, the unit of second_part, and fields not set here stay zero.
MYSQL_TIME ToMysqlTime(const Timestamp& t) {
  MYSQL_TIME out{};
  out.year = static_cast<unsigned int>(t.year);
  out.month = static_cast<unsigned int>(t.month);
  out.day = static_cast<unsigned int>(t.day);
  out.hour = static_cast<unsigned int>(t.hour);
  out.minute = static_cast<unsigned int>(t.minute);
  out.second = static_cast<unsigned int>(t.second);
  out.second_part = static_cast<unsigned long>(t.microsecond);
  out.time_type = MYSQL_TIMESTAMP_DATETIME;
  return out;
}

MYSQL_TIME ToMysqlTime(const Date& d) {
  MYSQL_TIME out{};
  out.year = static_cast<unsigned int>(d.year);
  out.month = static_cast<unsigned int>(d.month);
  out.day = static_cast<unsigned int>(d.day);
  out.time_type = MYSQL_TIMESTAMP_DATE;
  return out;
}

/// The MariaDB connection: one `MYSQL*`, used only under `mutex_`. Any thread. Statements hold
/// a shared_ptr to it. Automatic reconnect is off: a lost session stays lost.
class MariaDbConnection final : public detail::ConnectionBase,
                                public std::enable_shared_from_this<MariaDbConnection> {
 public:
  // Takes ownership of `conn`, which must already be connected.
  MariaDbConnection(std::string redactedUrl, MYSQL* conn, std::string password)
      : ConnectionBase(std::move(redactedUrl)), conn_(conn), password_(std::move(password)) {}
  // Statements hold a shared_ptr to the connection, so none of them can still be using the handle
  // here. After Close the handle is null and there is nothing left to free.
  ~MariaDbConnection() override {
    if (conn_) mysql_close(conn_);
  }

  std::unique_ptr<Statement> CreateStatement() override;
  std::unique_ptr<PreparedStatement> PrepareStatement(std::string_view sql) override;

  // A closed or lost connection reports false instead of raising.
  bool InTransaction() override {
    std::lock_guard lock(mutex_);
    return conn_ && !lost_ && InTransactionLocked();
  }

  void Commit() override {
    std::lock_guard lock(mutex_);
    CheckUsable("COMMIT");
    // Outside a transaction nothing is sent and no listener is called, but a closed or lost
    // connection has already raised above.
    if (!InTransactionLocked()) return;
    // Listeners are told before the command is sent, so they also see a commit that then fails.
    NotifyListeners("COMMIT", false);
    if (mysql_commit(conn_) != 0) Fail("COMMIT");
  }

  // Unlike Commit, this returns quietly on a closed or lost connection: the server rolls back an
  // open transaction when its session ends, so nothing is left to undo.
  void Rollback() override {
    std::lock_guard lock(mutex_);
    if (!conn_ || lost_ || !InTransactionLocked()) return;
    NotifyListeners("ROLLBACK", false);
    if (mysql_rollback(conn_) != 0) Fail("ROLLBACK");
  }

  int PingServer() override {
    std::lock_guard lock(mutex_);
    if (!conn_ || lost_) return -1;
    if (mysql_ping(conn_) == 0) return 0;
    lost_ = true;  // with reconnect off, a failed ping means the session is gone
    return -1;
  }

  void SetClientEncoding(std::string_view encoding) override {
    detail::CheckUtf8Encoding(encoding);
    std::lock_guard lock(mutex_);
    CheckUsable("SET NAMES");
    // The accepted name is not passed on. The server's character set is utf8mb4, because its older
    // "utf8" holds at most three bytes per character.
    if (mysql_set_character_set(conn_, "utf8mb4") != 0) Fail("SET NAMES");
  }

  // May be called more than once. The null handle is what marks the connection as closed, for
  // IsClosed and for CheckUsable, which statements call before they use the handle.
  void Close() override {
    std::lock_guard lock(mutex_);
    if (conn_) mysql_close(conn_);
    conn_ = nullptr;
  }
  bool IsClosed() override {
    std::lock_guard lock(mutex_);
    return conn_ == nullptr;
  }
  // Becomes false again after Close, since a closed connection counts as closed and not as lost.
  bool IsConnectionLost() override {
    std::lock_guard lock(mutex_);
    return conn_ && lost_;
  }

  /// Raises unless the connection is open and not lost. The caller holds `mutex_`.
  void CheckUsable(std::string_view sql) {
    // Closed is tested first, so a connection that was lost and then closed reports that it is
    // closed.
    if (!conn_) detail::RaiseClosed(sql);
    if (lost_) detail::RaiseLost(sql);
  }

  /// Raises the connection's last error. The caller holds `mutex_`.
  [[noreturn]] void Fail(std::string_view sql) {
    // The library keeps only the latest error of a handle, so Fail must be called before another
    // call on the same handle replaces it.
    const unsigned int code = mysql_errno(conn_);
    RaiseError(code, mysql_error(conn_), mysql_sqlstate(conn_), sql);
  }

  [[noreturn]] void RaiseError(unsigned int code, const char* message, const char* state,
                               std::string_view sql) {
    const bool lost = IsLostConnectionError(code);
    // Nothing sets the flag back to false, so one lost session makes CheckUsable raise until the
    // caller opens a new connection.
    if (lost) lost_ = true;
    throw SqlError(RedactSecrets(message ? message : "", password_), static_cast<int>(code),
                   SqlStateFor(code, state, lost), std::string(sql), lost);
  }

  MYSQL* Handle() const { return conn_; }

 private:
  bool InTransactionLocked() {
    unsigned int status = 0;
    // Reads the status flags the client library kept from the server's last reply, so it costs no
    // round trip. If they cannot be read, the answer is that no transaction is open.
    if (mariadb_get_infov(conn_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
  }

  MYSQL* conn_;
  const std::string password_;  ///< only to mask it in error texts
  bool lost_ = false;
};

/// A plain MariaDB statement through the text protocol; several statements separated by
/// semicolons are allowed, the result is the last one's. One thread at a time.
class MariaDbStatement final : public detail::StatementBase {
 public:
  explicit MariaDbStatement(std::shared_ptr<MariaDbConnection> connection)
      : connection_(std::move(connection)) {}

  // Sends the whole text at once and keeps the outcome of its last statement. "UPDATE ...; SELECT
  // 1" returns true with one row and count 0; in the opposite order it returns false with no rows
  // and the update's count.
  bool Execute(std::string_view sql) override {
    const std::string text(sql);
    std::lock_guard lock(connection_->Mutex());
    connection_->CheckUsable(text);
    connection_->NotifyListeners(text, false);
    MYSQL* conn = connection_->Handle();
    if (mysql_real_query(conn, text.data(), text.size()) != 0) connection_->Fail(text);
    bool hasRows = false;
    ResultSet rows;
    std::int64_t count = 0;
    // Results must be read to the end even though the last one wins: while one is pending, the
    // library refuses the next command on this handle as out of sync.
    for (;;) {
      ResultPtr res(mysql_store_result(conn));
      if (res) {
        hasRows = true;
        rows = MaterialiseText(res.get());
        count = 0;
      } else if (mysql_field_count(conn) != 0) {
        // No result although the statement has columns means that reading the rows failed; without
        // this test it would pass for a statement that returns none.
        connection_->Fail(text);
      } else {
        hasRows = false;
        rows = ResultSet();
        const my_ulonglong affected = mysql_affected_rows(conn);
        // The library reports "no count" as the largest unsigned value, which would become -1
        // here.
        count = affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::int64_t>(affected);
      }
      // Returns 0 when another result follows, -1 when there are no more, and a positive value
      // when the next statement failed. Statements before the failing one have already run.
      const int next = mysql_next_result(conn);
      if (next == -1) break;
      if (next > 0) connection_->Fail(text);
    }
    // The members change only after the last result was read, so a failed call leaves the rows and
    // count of the previous execution in place.
    rows_ = std::move(rows);
    updateCount_ = count;
    return hasRows;
  }

 private:
  std::shared_ptr<MariaDbConnection> connection_;
};

struct StmtDeleter {
  void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};

/// A server-side prepared statement (`mysql_stmt_*`): values are bound in the binary protocol,
/// never written into the text; the rows are stored whole at execution. One thread at a time.
class MariaDbPreparedStatement final : public detail::PreparedStatementBase {
 public:
  // Prepares the text on the server at once, so a syntax error is raised here and not at
  // execution. The constructor takes the lock itself, because PrepareStatement calls it without
  // holding it.
  MariaDbPreparedStatement(std::shared_ptr<MariaDbConnection> connection, std::string sql)
      : PreparedStatementBase(std::move(sql), 0), connection_(std::move(connection)) {
    std::lock_guard lock(connection_->Mutex());
    connection_->CheckUsable(sql_);
    stmt_.reset(mysql_stmt_init(connection_->Handle()));
    if (!stmt_) connection_->Fail(sql_);
    // Only the text sent to the server is adjusted; sql_ keeps the caller's wording for errors,
    // listeners and GetSql.
    const std::string text = SpaceAfterMySqlMarkers(sql_);
    if (mysql_stmt_prepare(stmt_.get(), text.data(), text.size()) != 0) FailStmt();
    const my_bool updateMaxLength = 1;
    // Without this attribute mysql_stmt_store_result leaves max_length at 0, and FetchAll sizes
    // its text buffers by it.
    mysql_stmt_attr_set(stmt_.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    // One empty slot for each marker the server counted; ParameterValue raises for a slot that is
    // still unset at execution.
    parameters_.resize(mysql_stmt_param_count(stmt_.get()));
  }

  ~MariaDbPreparedStatement() override {
    // mysql_stmt_close talks to the server: keep it under the connection's lock. After
    // mysql_close the library has detached the statement, and closing it only frees it.
    std::lock_guard lock(connection_->Mutex());
    // Done by hand because members are destroyed after the destructor's body, when the lock has
    // already been released.
    stmt_.reset();
  }

  // Binds the current values, executes and stores the outcome. Returns true when the statement
  // produces rows, even if there are none, and false when it gives only a count.
  bool ExecutePrepared() override {
    std::lock_guard lock(connection_->Mutex());
    connection_->CheckUsable(sql_);
    const std::size_t count = parameters_.size();
    // The binds point into the vectors below, so these get their full size now and must not grow,
    // and they must live until mysql_stmt_execute has read them.
    std::vector<MYSQL_BIND> binds(count);
    std::vector<std::int64_t> integers(count);
    std::vector<double> doubles(count);
    std::vector<MYSQL_TIME> times(count);
    std::vector<unsigned long> lengths(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Raises for a parameter that is not set, before anything is sent or a listener is called.
      const Value& v = ParameterValue(i);
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      if (std::holds_alternative<std::monostate>(v)) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (const auto* boolean = std::get_if<bool>(&v)) {
        // Booleans and both integer widths go out as a 64-bit integer, so true is sent as 1.
        integers[i] = *boolean ? 1 : 0;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &integers[i];
      } else if (const auto* i32 = std::get_if<std::int32_t>(&v)) {
        integers[i] = *i32;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &integers[i];
      } else if (const auto* i64 = std::get_if<std::int64_t>(&v)) {
        integers[i] = *i64;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &integers[i];
      } else if (const auto* d = std::get_if<double>(&v)) {
        doubles[i] = *d;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles[i];
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        lengths[i] = static_cast<unsigned long>(s->size());
        b.buffer_type = MYSQL_TYPE_STRING;
        // Points at the stored value without copying it. The cast only satisfies the library's
        // type, since it reads parameter buffers and does not write them. The explicit length lets
        // the value contain zero bytes.
        b.buffer = const_cast<char*>(s->data());
        b.buffer_length = lengths[i];
        b.length = &lengths[i];
      } else if (const auto* t = std::get_if<Timestamp>(&v)) {
        times[i] = ToMysqlTime(*t);
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &times[i];
      } else if (const auto* dt = std::get_if<Date>(&v)) {
        times[i] = ToMysqlTime(*dt);
        b.buffer_type = MYSQL_TYPE_DATE;
        b.buffer = &times[i];
      }
    }
    MYSQL_STMT* stmt = stmt_.get();
    if (count > 0 && mysql_stmt_bind_param(stmt, binds.data()) != 0) FailStmt();
    connection_->NotifyListeners(sql_, true);
    if (mysql_stmt_execute(stmt) != 0) FailStmt();

    // No metadata means that the statement returns no columns, as with INSERT or UPDATE. A SELECT
    // that finds no rows still has metadata and takes the path below.
    ResultPtr meta(mysql_stmt_result_metadata(stmt));
    if (!meta) {
      const my_ulonglong affected = mysql_stmt_affected_rows(stmt);
      updateCount_ = affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::int64_t>(affected);
      rows_ = ResultSet();
      return false;
    }
    // Must come before FetchAll, which relies on the row count and on each column's longest value;
    // both are known only once the rows are stored on the client.
    if (mysql_stmt_store_result(stmt) != 0) FailStmt();
    rows_ = FetchAll(meta.get());
    updateCount_ = 0;
    // The rows have been copied into rows_, so the library's copy can go before the next
    // execution.
    mysql_stmt_free_result(stmt);
    return true;
  }

 private:
  /// Binds every column by its type (strings with the column's longest value) and reads all rows.
  ResultSet FetchAll(MYSQL_RES* meta) {
    MYSQL_STMT* stmt = stmt_.get();
    const unsigned int columns = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    enum class Kind { Integer, Unsigned, Real, Time, Text };
    // One buffer per column, written again by each fetch. The binds keep addresses into these
    // vectors, so none of them may be resized after its column is bound.
    std::vector<Kind> kinds(columns);
    std::vector<MYSQL_BIND> binds(columns);
    std::vector<std::int64_t> integers(columns);
    std::vector<double> doubles(columns);
    std::vector<MYSQL_TIME> times(columns);
    std::vector<std::vector<char>> texts(columns);
    std::vector<unsigned long> lengths(columns);
    // my_bool is a char type, so the elements have addresses to bind; a std::vector<bool> would
    // pack them into bits.
    std::vector<my_bool> nulls(columns);
    std::vector<std::string> names;
    for (unsigned int c = 0; c < columns; ++c) {
      names.emplace_back(fields[c].name, fields[c].name_length);
      MYSQL_BIND& b = binds[c];
      std::memset(&b, 0, sizeof b);
      b.is_null = &nulls[c];
      b.length = &lengths[c];
      switch (fields[c].type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
          // Only BIGINT UNSIGNED can exceed int64. INT UNSIGNED ends at 4294967295 and fits the
          // signed buffer.
          kinds[c] = (fields[c].flags & UNSIGNED_FLAG) && fields[c].type == MYSQL_TYPE_LONGLONG
                         ? Kind::Unsigned
                         : Kind::Integer;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.is_unsigned = kinds[c] == Kind::Unsigned;
          b.buffer = &integers[c];
          break;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
          kinds[c] = Kind::Real;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &doubles[c];
          break;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
          kinds[c] = Kind::Time;
          b.buffer_type = fields[c].type == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : fields[c].type;
          b.buffer = &times[c];
          break;
        default:
          kinds[c] = Kind::Text;
          // The extra byte keeps the buffer from being empty and makes the later test work: with a
          // longest value of 10 the size is 11, so a length of 11 or more shows that the value was
          // cut.
          texts[c].resize(static_cast<std::size_t>(fields[c].max_length) + 1);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = texts[c].data();
          b.buffer_length = static_cast<unsigned long>(texts[c].size());
          break;
      }
    }
    if (columns > 0 && mysql_stmt_bind_result(stmt, binds.data()) != 0) FailStmt();
    std::vector<std::vector<Value>> data;
    data.reserve(static_cast<std::size_t>(mysql_stmt_num_rows(stmt)));
    for (;;) {
      const int rc = mysql_stmt_fetch(stmt);
      if (rc == MYSQL_NO_DATA) break;
      // Besides 0 for a good row, the library may return MYSQL_DATA_TRUNCATED. That is not treated
      // as an error, because the text branch below fetches a cut value again.
      if (rc == 1) FailStmt();
      std::vector<Value> row;
      row.reserve(columns);
      for (unsigned int c = 0; c < columns; ++c) {
        // Must be tested first: for NULL the fetch leaves the column's buffer alone, so it may
        // still hold the previous row's value.
        if (nulls[c]) {
          row.emplace_back(std::monostate{});
          continue;
        }
        switch (kinds[c]) {
          case Kind::Integer:
            row.push_back(ToInteger(fields[c], integers[c]));
            break;
          case Kind::Unsigned: {
            // The buffer is signed, but the server's bits are unsigned; the cast restores them.
            // 9223372036854775807 is returned as int64, and one more becomes text, as in
            // ConvertText.
            const auto u = static_cast<std::uint64_t>(integers[c]);
            if (u > static_cast<std::uint64_t>(INT64_MAX))
              row.emplace_back(std::to_string(u));
            else
              row.emplace_back(static_cast<std::int64_t>(u));
            break;
          }
          case Kind::Real:
            row.emplace_back(doubles[c]);
            break;
          case Kind::Time:
            row.push_back(FromMysqlTime(times[c]));
            break;
          case Kind::Text: {
            // A value longer than the buffer (max_length is exact after store_result; this is a guard)
            // is fetched again whole.
            if (lengths[c] >= texts[c].size()) {
              std::string whole(lengths[c], '\0');
              MYSQL_BIND again;
              std::memset(&again, 0, sizeof again);
              unsigned long length = 0;
              again.buffer_type = MYSQL_TYPE_STRING;
              again.buffer = whole.data();
              again.buffer_length = lengths[c];
              again.length = &length;
              if (mysql_stmt_fetch_column(stmt, &again, c, 0) != 0) FailStmt();
              row.emplace_back(std::move(whole));
            } else {
              row.emplace_back(std::string(texts[c].data(), lengths[c]));
            }
            break;
          }
        }
      }
      data.push_back(std::move(row));
    }
    return ResultSet(std::move(names), std::move(data));
  }

  // Picks the same type as ConvertText does for the text protocol: BIGINT is int64 even for small
  // values, while narrower columns give int32 when the value fits.
  static Value ToInteger(const MYSQL_FIELD& field, std::int64_t v) {
    if (field.type == MYSQL_TYPE_LONGLONG) return v;
    if (v < INT32_MIN || v > INT32_MAX) return v;  // INT UNSIGNED beyond int32
    return static_cast<std::int32_t>(v);
  }

  static Value FromMysqlTime(const MYSQL_TIME& t) {
    if (t.time_type == MYSQL_TIMESTAMP_DATE)
      return Date{static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day)};
    // A zero DATETIME is not a real point in time, so it is returned as text.
    if (t.year == 0 && t.month == 0 && t.day == 0) return std::string("0000-00-00 00:00:00");
    return Timestamp{static_cast<int>(t.year),       static_cast<int>(t.month),  static_cast<int>(t.day),
                     static_cast<int>(t.hour),       static_cast<int>(t.minute), static_cast<int>(t.second),
                     static_cast<int>(t.second_part)};
  }

  // Calls on a prepared statement record their error in the statement's own handle, so it is read
  // from there and not through the connection's Fail. RaiseError still marks the connection as
  // lost where the code says so.
  [[noreturn]] void FailStmt() {
    MYSQL_STMT* stmt = stmt_.get();
    connection_->RaiseError(mysql_stmt_errno(stmt), mysql_stmt_error(stmt), mysql_stmt_sqlstate(stmt), sql_);
  }

  std::shared_ptr<MariaDbConnection> connection_;
  std::unique_ptr<MYSQL_STMT, StmtDeleter> stmt_;
};

std::unique_ptr<Statement> MariaDbConnection::CreateStatement() {
  std::lock_guard lock(mutex_);
  // Raises for a closed or lost connection, with empty SQL text because there is no statement yet.
  CheckUsable({});
  return std::make_unique<MariaDbStatement>(shared_from_this());
}

// Takes no lock and makes no check here, since the statement's constructor does both.
// shared_from_this needs a connection owned by a shared_ptr, as Connect creates it.
std::unique_ptr<PreparedStatement> MariaDbConnection::PrepareStatement(std::string_view sql) {
  return std::make_unique<MariaDbPreparedStatement>(shared_from_this(), std::string(sql));
}

/// Connects through MariaDB Connector/C with every option set through mysql_options (never a
/// connection string built from text): time-outs, utf8mb4, no automatic reconnect, no LOCAL INFILE.
class MariaDbDriver final : public Driver {
 public:
  // mysql_init would also initialise the library, but that first call is not thread-safe. Doing it
  // when the driver is made puts it before the driver's first Connect, which may come from several
  // threads.
  MariaDbDriver() { mysql_library_init(0, nullptr, nullptr); }

  std::string GetName() const override { return "mariadb"; }
  std::vector<std::string> GetSupportedProtocols() const override { return {"mysql", "mysql-5", "mariadb"}; }

  std::shared_ptr<Connection> Connect(const ConnectRequest& request) override {
    const ConnectionUrl& url = request.url;
    // The time-outs are read before a handle exists, so a bad value in the URL raises without
    // touching the network. The URL's connect_timeout wins over the manager's login time-out.
    const unsigned int connectTimeout = static_cast<unsigned int>(
        detail::UrlSeconds(url.Parameter("connect_timeout"), request.loginTimeoutSeconds, "connect_timeout",
                           request.redactedUrl));
    const unsigned int readTimeout = static_cast<unsigned int>(detail::UrlSeconds(
        url.Parameter("read_timeout"), kDefaultReadTimeoutSeconds, "read_timeout", request.redactedUrl));
    const unsigned int writeTimeout = kWriteTimeoutSeconds;
    const std::string password = request.password.value_or(std::string());

    MYSQL* conn = mysql_init(nullptr);
    if (!conn)
      throw SqlError("Out of memory while connecting to \"" + request.redactedUrl + "\"", -1, "08001");
    // Closes the handle if anything below throws, until release() hands it to the connection
    // object.
    std::unique_ptr<MYSQL, decltype(&mysql_close)> guard(conn, &mysql_close);
    const my_bool off = 0;
    const unsigned int noInfile = 0;
    // Options take effect only if they are set between mysql_init and mysql_real_connect.
    mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(conn, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(conn, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_options(conn, MYSQL_OPT_RECONNECT, &off);
    mysql_options(conn, MYSQL_OPT_LOCAL_INFILE, &noInfile);
    mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");

    // On Unix the library takes "localhost" to mean the local socket and not TCP. Port 0 selects
    // the library's default port.
    const std::string host = url.host.empty() ? std::string("localhost") : url.host;
    const unsigned int port = url.port ? static_cast<unsigned int>(*url.port) : 0;
    const std::string user = request.user.value_or(std::string());
    const auto socket = url.Parameter("unix_socket");
    // A null database connects without choosing one. CLIENT_MULTI_STATEMENTS is what lets
    // MariaDbStatement send several statements in one text. CLIENT_FOUND_ROWS makes an UPDATE
    // count the rows it matched: setting a value that 3 matching rows already have reports 3, not
    // 0.
    if (!mysql_real_connect(conn, host.c_str(), user.c_str(), password.empty() ? nullptr : password.c_str(),
                            url.database.empty() ? nullptr : url.database.c_str(), port,
                            socket ? socket->c_str() : nullptr,
                            CLIENT_MULTI_STATEMENTS | CLIENT_FOUND_ROWS)) {
      // Code, state and message are read while the guard still holds the handle; it is closed as
      // the exception leaves.
      const unsigned int code = mysql_errno(conn);
      std::string state = mysql_sqlstate(conn);
      // A state that says nothing specific is replaced by the one for a failed connect, while a
      // precise one, such as 28000 for a refused login, is kept.
      if (state.empty() || state == "HY000" || state == "00000")
        state = std::string(kSqlStateUnableToConnect);
      throw SqlError(
          RedactSecrets("Cannot connect to \"" + request.redactedUrl + "\": " + mysql_error(conn), password),
          static_cast<int>(code), state);
    }
    // From here the connection owns the handle; it keeps the password to mask it in later error
    // texts.
    return std::make_shared<MariaDbConnection>(request.redactedUrl, guard.release(), password);
  }
};

}  // namespace

std::shared_ptr<Driver> MakeMariaDbDriver() {
  return std::make_shared<MariaDbDriver>();
}

}  // namespace kes::sql
