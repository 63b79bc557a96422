/*
 * Connects to PostgreSQL through libpq and runs plain and parameterised statements over one shared
 * connection handle. The driver opens the handle with a bounded wait and passes ownership to the
 * connection object, which creates the statements. A statement locks the connection's mutex, has
 * Run execute a libpq call, and turns the result into rows or an update count before it unlocks.
 * Failures end as SqlError with the password masked in server text, and a broken link sets a flag
 * on the connection that stays set, so later statements fail before they send anything.
 */
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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

// Type OIDs of PostgreSQL's catalogue (pg_type.dat); stable across versions.
constexpr Oid kOidUntyped = 0;
constexpr Oid kOidBool = 16;
constexpr Oid kOidInt8 = 20;
constexpr Oid kOidInt2 = 21;
constexpr Oid kOidInt4 = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kOidFloat4 = 700;
constexpr Oid kOidFloat8 = 701;
constexpr Oid kOidDate = 1082;
constexpr Oid kOidTimestamp = 1114;
constexpr Oid kOidTimestampTz = 1184;

// Keep-alives find a vanished server on an idle connection within about a minute; the user
// time-out ends a send that the server never acknowledges after 30 s.
constexpr const char* kKeepalivesIdle = "30";
// With 30 s of idle time and 3 probes 10 s apart, a silent server is given up after 30 + 3 * 10 =
// 60 s.
constexpr const char* kKeepalivesInterval = "10";
constexpr const char* kKeepalivesCount = "3";
constexpr const char* kTcpUserTimeoutMs = "30000";

// libpq ends its messages with a newline, which would break the text when it is put inside a
// longer message.
std::string TrimLines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

bool IsSqlStateChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

/// libpq reports a failed connect as text only. With verbose errors the server's SQLSTATE
/// follows the severity ("FATAL:  28P01: password ..."); this takes it out and drops the
/// LOCATION lines, so the text reads as the default form.
struct ConnectFailure {
  std::string message;
  std::string sqlState;
};

// Works line by line, because a failed connect can report several attempts, one after the other.
// In "FATAL:  28P01: password" the severity takes 8 characters, so the code starts at 8, the colon
// and blank stand at 13 and 14, and erasing 7 characters leaves "FATAL:  password".
ConnectFailure ParseConnectFailure(const std::string& raw) {
  ConnectFailure failure;
  std::size_t lineStart = 0;
  while (lineStart < raw.size()) {
    std::size_t lineEnd = raw.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = raw.size();
    std::string line = raw.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.starts_with("LOCATION:")) continue;
    for (const char* severity : {"FATAL:  ", "ERROR:  ", "PANIC:  "}) {
      const std::size_t at = line.find(severity);
      if (at == std::string::npos) continue;
      const std::size_t code = at + std::strlen(severity);
      // The length test comes first, so that the two index reads and the loop below stay inside
      // the line.
      if (code + 7 <= line.size() && line[code + 5] == ':' && line[code + 6] == ' ') {
        bool isCode = true;
        for (std::size_t i = code; i < code + 5; ++i)
          isCode = isCode && IsSqlStateChar(line[i]);
        if (isCode) {
          // With several attempts the first code found is kept, while the codes of later lines are
          // still removed from the text.
          if (failure.sqlState.empty()) failure.sqlState = line.substr(code, 5);
          line.erase(code, 7);
        }
      }
      break;
    }
    if (!failure.message.empty()) failure.message += '\n';
    failure.message += line;
  }
  failure.message = TrimLines(failure.message);
  return failure;
}

// Turns the text form of a cell into a typed Value. A value that does not parse as its column type
// is returned as text instead of raising an error.
Value ConvertCell(Oid type, const char* text, int length) {
  const std::string_view view(text, static_cast<std::size_t>(length));
  switch (type) {
    case kOidBool:
      return view == "t";
    case kOidInt2:
    case kOidInt4: {
      std::int64_t v = 0;
      // The narrowing loses nothing, since both column types fit into 32 signed bits.
      if (detail::ParseWhole(view, v)) return static_cast<std::int32_t>(v);
      break;
    }
    case kOidInt8:
    // An OID is an unsigned 32-bit number, so values above 2147483647 need the 64-bit type.
    case kOidOid: {
      std::int64_t v = 0;
      if (detail::ParseWhole(view, v)) return v;
      break;
    }
    case kOidFloat4:
    case kOidFloat8: {
      double v = 0;
      if (detail::ParseWhole(view, v)) return v;
      break;
    }
    case kOidTimestamp:
    case kOidTimestampTz:
      if (const auto t = ParseTimestamp(view)) return *t;
      break;
    case kOidDate:
      if (const auto d = ParseDate(view)) return *d;
      break;
    default:
      break;
  }
  // Numeric, text and every other type (and values like 'infinity' that have no civil form)
  // stay text; the ResultSet getters convert on reading.
  return std::string(view);
}

// Copies everything out of `res`, because the pointers that PQfname and PQgetvalue return die with
// PQclear, while the ResultSet lives on in the statement.
ResultSet Materialise(const PGresult* res) {
  const int columns = PQnfields(res);
  const int rows = PQntuples(res);
  std::vector<std::string> names;
  std::vector<Oid> types;
  for (int c = 0; c < columns; ++c) {
    names.emplace_back(PQfname(res, c));
    types.push_back(PQftype(res, c));
  }
  std::vector<std::vector<Value>> data;
  data.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    std::vector<Value> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      // The null test has to come first: PQgetvalue gives an empty string for NULL, which would
      // look like an empty text.
      if (PQgetisnull(res, r, c)) {
        row.emplace_back(std::monostate{});
      } else {
        row.push_back(
            ConvertCell(types[static_cast<std::size_t>(c)], PQgetvalue(res, r, c), PQgetlength(res, r, c)));
      }
    }
    data.push_back(std::move(row));
  }
  return ResultSet(std::move(names), std::move(data));
}

// Replaces libpq's default processor, which prints server notices to stderr.
void DiscardNotice(void*, const char*) {}

struct ResultDeleter {
  void operator()(PGresult* res) const { PQclear(res); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// `hasRows` tells a query from a command, so a SELECT that finds nothing still has it set, with an
// empty `rows`.
struct Outcome {
  bool hasRows = false;
  ResultSet rows;
  std::int64_t updateCount = 0;
};

/// The PostgreSQL connection: one `PGconn*`, used only under `mutex_`. Any thread. Statements
/// hold a shared_ptr to it.
class PgConnection final : public detail::ConnectionBase, public std::enable_shared_from_this<PgConnection> {
 public:
  // Takes ownership of `conn`, which Close or the destructor hands to PQfinish.
  PgConnection(std::string redactedUrl, PGconn* conn, std::string password)
      : ConnectionBase(std::move(redactedUrl)), conn_(conn), password_(std::move(password)) {}
  ~PgConnection() override {
    if (conn_) PQfinish(conn_);
  }

  std::unique_ptr<Statement> CreateStatement() override;
  std::unique_ptr<PreparedStatement> PrepareStatement(std::string_view sql) override;

  bool InTransaction() override {
    std::lock_guard lock(mutex_);
    if (!conn_) return false;
    const auto status = PQtransactionStatus(conn_);
    // A transaction that an error has aborted still counts as open, because the server refuses
    // further work until it is ended.
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  }

  void Commit() override {
    std::lock_guard lock(mutex_);
    CheckUsable("COMMIT");
    const auto status = PQtransactionStatus(conn_);
    // Without an open transaction nothing is sent and no listener is notified; a COMMIT here would
    // only draw a warning from the server.
    if (status == PQTRANS_IDLE) return;
    ResultPtr res = Run("COMMIT", false, [&] { return PQexec(conn_, "COMMIT"); });
    // COMMIT of a transaction that an error has aborted answers ROLLBACK without an error.
    if (std::strcmp(PQcmdStatus(res.get()), "ROLLBACK") == 0)
      throw SqlError("The transaction was aborted by an earlier error and has been rolled back", 0, "25P02",
                     "COMMIT");
  }

  // Returns quietly on a closed or lost connection, where the server has no transaction left to
  // undo. That lets callers roll back while handling another error, though a ROLLBACK that the
  // server rejects still throws.
  void Rollback() override {
    std::lock_guard lock(mutex_);
    if (!conn_ || lost_ || PQstatus(conn_) == CONNECTION_BAD) return;
    const auto status = PQtransactionStatus(conn_);
    if (status == PQTRANS_IDLE || status == PQTRANS_UNKNOWN) return;
    Run("ROLLBACK", false, [&] { return PQexec(conn_, "ROLLBACK"); });
  }

  int PingServer() override {
    std::lock_guard lock(mutex_);
    if (!conn_ || lost_) return -1;
    // An empty query makes a full round trip without running anything, and the server answers it
    // with PGRES_EMPTY_QUERY. The call bypasses Run, so listeners do not see it and failure comes
    // back as -1, not as an exception.
    ResultPtr res(PQexec(conn_, ""));
    if (res && PQresultStatus(res.get()) == PGRES_EMPTY_QUERY) return 0;
    if (PQstatus(conn_) == CONNECTION_BAD) lost_ = true;
    return -1;
  }

  void SetClientEncoding(std::string_view encoding) override {
    detail::CheckUtf8Encoding(encoding);
    std::lock_guard lock(mutex_);
    CheckUsable("SET CLIENT_ENCODING");
    // The argument is only checked; what goes to the server is always the literal UTF8, matching
    // the encoding requested at connect.
    if (PQsetClientEncoding(conn_, "UTF8") != 0) FailWithoutResult("SET CLIENT_ENCODING");
  }

  void Close() override {
    std::lock_guard lock(mutex_);
    if (conn_) PQfinish(conn_);
    // Clearing the pointer makes a second Close harmless and keeps the destructor from finishing
    // the handle twice. Statements that still share this object then fail in CheckUsable.
    conn_ = nullptr;
  }
  bool IsClosed() override {
    std::lock_guard lock(mutex_);
    return conn_ == nullptr;
  }
  bool IsConnectionLost() override {
    std::lock_guard lock(mutex_);
    // A connection closed on purpose is not reported as lost, hence the test of `conn_` first.
    return conn_ && (lost_ || PQstatus(conn_) == CONNECTION_BAD);
  }

  /// Raises unless the connection is open and not lost. The caller holds `mutex_`.
  void CheckUsable(std::string_view sql) {
    if (!conn_) detail::RaiseClosed(sql);
    if (lost_ || PQstatus(conn_) == CONNECTION_BAD) {
      // Recording the loss keeps later calls from using the handle, whatever libpq reports
      // afterwards.
      lost_ = true;
      detail::RaiseLost(sql);
    }
  }

  // Reads the value that libpq remembers from the server's own reports, so it costs no round trip.
  // A missing value counts as on. The caller holds `mutex_`.
  bool StandardConformingStrings() {
    const char* value = conn_ ? PQparameterStatus(conn_, "standard_conforming_strings") : nullptr;
    return !value || std::strcmp(value, "off") != 0;
  }

  /// Notifies the listeners, runs `exec` and raises on an error result. The caller holds `mutex_`.
  template <typename Exec>
  ResultPtr Run(std::string_view sql, bool prepared, Exec exec) {
    CheckUsable(sql);
    // Listeners hear of a statement before it is sent, so they also see those that fail, but not
    // those that CheckUsable refuses.
    NotifyListeners(sql, prepared);
    ResultPtr res(exec());
    // A null result means that libpq could not send the command or had no memory, so the error
    // text is on the connection, not in a result.
    if (!res) FailWithoutResult(sql);
    switch (PQresultStatus(res.get())) {
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        return res;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        // The copy must be finished before the throw; otherwise the connection would stay in copy
        // mode and the next statement could not run normally.
        EndCopy(PQresultStatus(res.get()));
        throw SqlError("COPY through the client is not supported", PQresultStatus(res.get()), "0A000",
                       std::string(sql));
      default:
        Fail(res.get(), sql);
    }
  }

  // Reads the result only, but runs while the caller still holds the lock, before the ResultPtr
  // releases it.
  Outcome ToOutcome(const PGresult* res) {
    Outcome outcome;
    if (PQresultStatus(res) == PGRES_TUPLES_OK) {
      outcome.hasRows = true;
      outcome.rows = Materialise(res);
    } else {
      std::int64_t count = 0;
      // PQcmdTuples gives "3" for an UPDATE of three rows and an empty string for commands such as
      // CREATE TABLE, where the count stays 0. The cast is needed because libpq declares the
      // parameter non-const.
      if (detail::ParseWhole(PQcmdTuples(const_cast<PGresult*>(res)), count)) outcome.updateCount = count;
    }
    return outcome;
  }

  // The pointer is valid only while the caller holds the mutex, because Close on another thread
  // finishes it.
  PGconn* Handle() const { return conn_; }

 private:
  // Prefers the server's primary message and falls back to the full text for errors that libpq
  // raised itself. Those carry no SQLSTATE either, so a lost link gets the connection-failure
  // state and other cases an empty one.
  [[noreturn]] void Fail(const PGresult* res, std::string_view sql) {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    std::string message = primary ? primary : TrimLines(PQresultErrorMessage(res));
    const bool lost = PQstatus(conn_) == CONNECTION_BAD;
    if (lost) lost_ = true;
    std::string sqlState = state ? state : (lost ? std::string(kSqlStateConnectionFailure) : std::string());
    throw SqlError(RedactSecrets(message, password_), PQresultStatus(res), std::move(sqlState),
                   std::string(sql), lost);
  }

  // Serves calls that leave no PGresult to inspect, so the code is -1 and the state is filled in
  // only when the link is gone.
  [[noreturn]] void FailWithoutResult(std::string_view sql) {
    const bool lost = PQstatus(conn_) == CONNECTION_BAD;
    if (lost) lost_ = true;
    throw SqlError(RedactSecrets(TrimLines(PQerrorMessage(conn_)), password_), -1,
                   lost ? std::string(kSqlStateConnectionFailure) : std::string(), std::string(sql), lost);
  }

  // Brings the connection back to idle in the order the protocol needs: end the sending side with
  // an error text, read off incoming data, then collect the remaining results until libpq returns
  // null.
  void EndCopy(ExecStatusType status) {
    if (status == PGRES_COPY_IN || status == PGRES_COPY_BOTH)
      PQputCopyEnd(conn_, "not supported by the client");
    if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      char* buffer = nullptr;
      while (PQgetCopyData(conn_, &buffer, 0) > 0) {
        // libpq allocates a new buffer for each row of copy data and leaves freeing it to the
        // caller.
        PQfreemem(buffer);
        buffer = nullptr;
      }
    }
    while (PGresult* rest = PQgetResult(conn_))
      PQclear(rest);
  }

  PGconn* conn_;
  const std::string password_;  ///< only to mask it in error texts
  // Set when a broken link is noticed and not reset, so a lost connection has to be replaced by a
  // new one.
  bool lost_ = false;
};

/// A plain PostgreSQL statement, sent with PQexec. One thread at a time.
class PgStatement final : public detail::StatementBase {
 public:
  explicit PgStatement(std::shared_ptr<PgConnection> connection) : connection_(std::move(connection)) {}

  bool Execute(std::string_view sql) override {
    // PQexec needs a zero-terminated string, which a string_view does not promise.
    const std::string text(sql);
    std::lock_guard lock(connection_->Mutex());
    ResultPtr res =
        connection_->Run(text, false, [&] { return PQexec(connection_->Handle(), text.c_str()); });
    Outcome outcome = connection_->ToOutcome(res.get());
    // Reached only when Run succeeds; after an exception the rows and count of the previous
    // execution remain.
    rows_ = std::move(outcome.rows);
    updateCount_ = outcome.updateCount;
    return outcome.hasRows;
  }

 private:
  std::shared_ptr<PgConnection> connection_;
};

/// A prepared PostgreSQL statement: the `?` markers are translated once (again only when the
/// server's standard_conforming_strings changes) and every execution is one PQexecParams with
/// the values as text; strings go untyped so the server infers their type from the context.
/// One thread at a time.
class PgPreparedStatement final : public detail::PreparedStatementBase {
 public:
  // The base class starts with no parameters because their number is known only after translation,
  // which needs the server setting and therefore the lock. Nothing is sent to the server here, so
  // a syntax error shows up at the first execution.
  PgPreparedStatement(std::shared_ptr<PgConnection> connection, std::string sql)
      : PreparedStatementBase(std::move(sql), 0), connection_(std::move(connection)) {
    std::lock_guard lock(connection_->Mutex());
    connection_->CheckUsable(sql_);
    Translate();
  }

  bool ExecutePrepared() override {
    std::lock_guard lock(connection_->Mutex());
    connection_->CheckUsable(sql_);
    // Must run before the parameter count is read, because under the other setting a `?` may move
    // into or out of a literal. With the setting off, the marker in `'\' ?'` is part of the
    // literal.
    if (connection_->StandardConformingStrings() != standardConformingStrings_) Translate();
    const std::size_t count = parameters_.size();
    std::vector<Oid> types(count, kOidUntyped);
    std::vector<std::string> texts(count);
    std::vector<const char*> values(count, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
      const Value& v = ParameterValue(i);
      // NULL keeps a null pointer and the untyped OID, so the server infers the type.
      if (std::holds_alternative<std::monostate>(v)) continue;
      if (const auto* b = std::get_if<bool>(&v)) {
        types[i] = kOidBool;
        texts[i] = *b ? "t" : "f";
      } else if (const auto* i32 = std::get_if<std::int32_t>(&v)) {
        types[i] = kOidInt4;
        texts[i] = std::to_string(*i32);
      } else if (const auto* i64 = std::get_if<std::int64_t>(&v)) {
        types[i] = kOidInt8;
        texts[i] = std::to_string(*i64);
      } else if (const auto* d = std::get_if<double>(&v)) {
        types[i] = kOidFloat8;
        texts[i] = FormatDouble(*d);
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        texts[i] = *s;
      } else if (const auto* t = std::get_if<Timestamp>(&v)) {
        types[i] = kOidTimestamp;
        texts[i] = FormatTimestamp(*t);
      } else if (const auto* dt = std::get_if<Date>(&v)) {
        types[i] = kOidDate;
        texts[i] = FormatDate(*dt);
      }
      // `texts` got its full size above and does not grow, so these pointers stay valid until
      // PQexecParams returns.
      values[i] = texts[i].c_str();
    }
    PGconn* conn = connection_->Handle();
    // Listeners and errors get the SQL as the caller wrote it, with `?`, while the server gets the
    // translated text.
    ResultPtr res = connection_->Run(sql_, true, [&] {
      return PQexecParams(conn, translation_.sql.c_str(), static_cast<int>(count), types.data(),
                          values.data(), nullptr, nullptr, 0);
    });
    Outcome outcome = connection_->ToOutcome(res.get());
    rows_ = std::move(outcome.rows);
    updateCount_ = outcome.updateCount;
    return outcome.hasRows;
  }

 protected:
  // libpq reads text parameters up to the first zero byte, so "ab\0cd" would silently arrive as
  // "ab".
  void CheckValue(int index, const Value& value) const override {
    if (const auto* s = std::get_if<std::string>(&value); s && s->find('\0') != std::string::npos)
      throw SqlError(
          "Parameter " + std::to_string(index) + " holds a zero byte, which PostgreSQL text cannot hold", 0,
          "22021", sql_);
  }

 private:
  // Keeps the setting, the translated text and the number of parameter slots in step; the caller
  // holds the connection's mutex.
  void Translate() {
    standardConformingStrings_ = connection_->StandardConformingStrings();
    translation_ = TranslatePlaceholders(sql_, standardConformingStrings_);
    parameters_.resize(static_cast<std::size_t>(translation_.parameterCount));
  }

  std::shared_ptr<PgConnection> connection_;
  PlaceholderTranslation translation_;
  bool standardConformingStrings_ = true;
};

std::unique_ptr<Statement> PgConnection::CreateStatement() {
  std::lock_guard lock(mutex_);
  // Fails at creation, with no SQL to name, instead of at the first Execute.
  CheckUsable({});
  return std::make_unique<PgStatement>(shared_from_this());
}

std::unique_ptr<PreparedStatement> PgConnection::PrepareStatement(std::string_view sql) {
  // Takes no lock here because the statement's constructor takes it.
  return std::make_unique<PgPreparedStatement>(shared_from_this(), std::string(sql));
}

/// Connects through libpq with keyword parameters (never a connection string built from text,
/// and with expand_dbname off, so a database name cannot carry further settings).
class PostgresDriver final : public Driver {
 public:
  std::string GetName() const override { return "postgresql"; }
  std::vector<std::string> GetSupportedProtocols() const override {
    return {"postgresql", "postgresql-7", "postgresql-8", "postgresql-9"};
  }

  std::shared_ptr<Connection> Connect(const ConnectRequest& request) override {
    const ConnectionUrl& url = request.url;
    const int timeoutSeconds =
        detail::UrlSeconds(url.Parameter("connect_timeout"), request.loginTimeoutSeconds, "connect_timeout",
                           request.redactedUrl);
    const std::string timeoutText = std::to_string(timeoutSeconds);
    const std::string portText = url.port ? std::to_string(*url.port) : std::string();
    const std::string applicationName = url.Parameter("application_name").value_or("Kestrova");
    const auto sslMode = url.Parameter("sslmode");
    // Rejects a wrong value before any network traffic, with a message that shows only the
    // redacted URL.
    if (sslMode && *sslMode != "disable" && *sslMode != "allow" && *sslMode != "prefer" &&
        *sslMode != "require" && *sslMode != "verify-ca" && *sslMode != "verify-full")
      throw SqlError("Invalid sslmode in \"" + request.redactedUrl + "\"", 0, "22023");

    std::vector<const char*> keys;
    std::vector<const char*> values;
    // Stores bare pointers, so each string passed in must outlive PQconnectStartParams; a
    // temporary would leave a dangling pointer. That is why the numbers are first turned into
    // named strings.
    auto add = [&](const char* key, const std::string& value) {
      keys.push_back(key);
      values.push_back(value.c_str());
    };
    if (!url.host.empty()) add("host", url.host);
    if (!portText.empty()) add("port", portText);
    // Added even when empty; libpq treats an empty value as unset and applies its own default.
    add("dbname", url.database);
    if (request.user) add("user", *request.user);
    if (request.password && !request.password->empty()) add("password", *request.password);
    add("connect_timeout", timeoutText);
    static const std::string kOne = "1";
    // ISO dates are a fixed form for ParseTimestamp and ParseDate to read, and the float setting
    // makes the server send enough digits to restore a double exactly.
    static const std::string kIdle = kKeepalivesIdle, kInterval = kKeepalivesInterval,
                             kCount = kKeepalivesCount, kUserTimeout = kTcpUserTimeoutMs, kUtf8 = "UTF8",
                             kOptions = "-c DateStyle=ISO,YMD -c extra_float_digits=1";
    add("keepalives", kOne);
    add("keepalives_idle", kIdle);
    add("keepalives_interval", kInterval);
    add("keepalives_count", kCount);
    add("tcp_user_timeout", kUserTimeout);
    add("client_encoding", kUtf8);
    add("options", kOptions);
    add("application_name", applicationName);
    if (sslMode) add("sslmode", *sslMode);
    // libpq finds the end of the arrays by the null key.
    keys.push_back(nullptr);
    values.push_back(nullptr);

    const std::string password = request.password.value_or(std::string());
    PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!conn)
      throw SqlError("Out of memory while connecting to \"" + request.redactedUrl + "\"", -1, "08001");
    // Finishes the handle if the wait below throws; release() passes it to the connection only
    // after success.
    std::unique_ptr<PGconn, decltype(&PQfinish)> guard(conn, &PQfinish);
    PQsetNoticeProcessor(conn, &DiscardNotice, nullptr);
    // Must be set before the handshake goes on, since ParseConnectFailure can find an SQLSTATE
    // only in verbose text. The default form returns after the connect.
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    WaitForConnect(conn, timeoutSeconds, request.redactedUrl, password);
    PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
    return std::make_shared<PgConnection>(request.redactedUrl, guard.release(), password);
  }

 private:
  /// libpq's asynchronous connect, bounded by one overall deadline (libpq's own connect_timeout
  /// applies only to its blocking connect).
  static void WaitForConnect(PGconn* conn, int timeoutSeconds, const std::string& redactedUrl,
                             const std::string& password) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // libpq asks for the first wait to be for writing, as if PQconnectPoll had just returned that
    // state.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    if (PQstatus(conn) == CONNECTION_BAD) state = PGRES_POLLING_FAILED;
    while (state != PGRES_POLLING_OK) {
      if (state == PGRES_POLLING_FAILED) {
        const ConnectFailure failure = ParseConnectFailure(PQerrorMessage(conn));
        throw SqlError(
            RedactSecrets("Cannot connect to \"" + redactedUrl + "\": " + failure.message, password), -1,
            failure.sqlState.empty() ? std::string(kSqlStateUnableToConnect) : failure.sqlState);
      }
      // Computed anew each round: with a limit of 10 s and 4 s already used, poll waits at most
      // 6000 ms. A spent deadline skips poll and counts as no answer.
      const auto remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The socket is asked for in each round because libpq may open another one while it tries
      // further addresses.
      pollfd fd{PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
      const int ready = remaining.count() > 0 ? poll(&fd, 1, static_cast<int>(remaining.count())) : 0;
      // A signal only interrupts the wait; the fixed deadline keeps repeated signals from
      // extending it.
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0)
        throw SqlError("Cannot connect to \"" + redactedUrl + "\": no answer within " +
                           std::to_string(timeoutSeconds) + " s",
                       -1, std::string(kSqlStateUnableToConnect));
      state = PQconnectPoll(conn);
    }
  }
};

}  // namespace

std::shared_ptr<Driver> MakePostgresDriver() {
  return std::make_shared<PostgresDriver>();
}

}  // namespace kes::sql
