/*
 * Wraps the SQL layer's connections, statements and result sets in reference-counted objects that
 * scripts can hold. A driver manager or a database hands out a TZConnection; its statements work
 * through TZConnection::Run, which takes the database's read section, opens a transaction when one
 * is due and turns layer errors into EZSQLException. Rows come back in a TZResultSet with its own
 * cursor position and null flag. Statements, sequences, notifications and metadata hold a
 * reference to their connection, so it outlives them. A null database marks a connection the
 * script owns; on a database's connection, switching auto-commit off or going read-only is
 * refused.
 */
#include "DB/script/ZDbc.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "DB/base/SqlVariant.h"
#include "core/model/IModel.h"
#include "core/object/InterfacedObject.h"
#include "core/object/Mutex.h"
#include "core/tools/StringsAdapter.h"
#include "platform/sql/ConnectionUrl.h"
#include "platform/sql/ResultSet.h"
#include "platform/sql/SqlError.h"

namespace kes {
namespace {

constexpr const char* kNotSupported = "Not supported";

// Being noreturn lets a function with a result end in this call without a return statement.
[[noreturn]] void NotSupported() {
  throw EZSQLException(kNotSupported);
}

// The script's text of a layer error: its message, then SQLSTATE and native code; `secret` (a
// password the facade was given) masked as well, though the layer masks its own already.
EZSQLException Translate(const sql::SqlError& e, std::string_view secret) {
  std::string text = e.what();
  char codes[96];
  // With SQLSTATE 22003 and native code 0 the text gains " (SQLSTATE 22003, native code 0)";
  // without a state the native code stands alone. snprintf cuts the addition to the buffer's size.
  if (!e.SqlState().empty())
    std::snprintf(codes, sizeof codes, " (SQLSTATE %s, native code %d)", e.SqlState().c_str(),
                  e.NativeCode());
  else
    std::snprintf(codes, sizeof codes, " (native code %d)", e.NativeCode());
  text += codes;
  if (e.ConnectionLost()) text += "; the connection is lost";
  // Masking runs over the finished text, the additions included. State and native code also travel
  // as separate values, so a caller need not parse them out of the message.
  return EZSQLException(sql::RedactSecrets(text, secret), e.SqlState(), e.NativeCode());
}

// The SQL families whose session and transaction statements differ. Operations that need such a
// statement raise for Other.
enum class Dialect : std::uint8_t { Other, Sqlite, Postgres, MariaDb };

// Matches by prefix, so a protocol that continues after "sqlite", "postgresql" or "mysql" counts
// too, while "mariadb" must match whole. A URL that does not parse gives Other instead of an
// error, so building a TZConnection does not fail over it.
Dialect DialectOf(const std::string& url) {
  try {
    const std::string protocol = sql::ConnectionUrl::Parse(url).protocol;
    if (protocol.rfind("sqlite", 0) == 0) return Dialect::Sqlite;
    if (protocol.rfind("postgresql", 0) == 0) return Dialect::Postgres;
    if (protocol.rfind("mysql", 0) == 0 || protocol == "mariadb") return Dialect::MariaDb;
  } catch (const sql::SqlError&) {
  }
  return Dialect::Other;
}

// Null stands for tiNone: Begin then names no level and the server's default applies.
const char* IsolationText(TZTransactIsolationLevel level) {
  switch (level) {
    case TZTransactIsolationLevel::tiReadUncommitted:
      return "READ UNCOMMITTED";
    case TZTransactIsolationLevel::tiReadCommitted:
      return "READ COMMITTED";
    case TZTransactIsolationLevel::tiRepeatableRead:
      return "REPEATABLE READ";
    case TZTransactIsolationLevel::tiSerializable:
      return "SERIALIZABLE";
    case TZTransactIsolationLevel::tiNone:
      break;
  }
  return nullptr;
}

// An SQL string literal of `text` ('' for a quote), for texts the facade hands back to the
// script; it never runs one of its own making.
std::string Quoted(const std::string& text) {
  // Doubling the quote keeps it inside the literal: O'Neil becomes 'O''Neil'.
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

// An SQL identifier in double quotes ("" for a quote): LISTEN takes no parameter.
std::string QuotedIdentifier(const std::string& name) {
  // The quotes also keep the name's case: PostgreSQL folds an unquoted Jobs to jobs, while "Jobs"
  // stays as written and matches the name DoNotify passes to pg_notify.
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

class TZConnection;

// A value held whole in memory, detached from the row it was read from: SetString changes this
// object and not the database, and Clone copies the data.
class TZBlob final : public TInterfacedObject, public virtual IZBlob {
 public:
  explicit TZBlob(std::string data) : data_(std::move(data)) {}
  bool IsEmpty() override { return data_.empty(); }
  // The script's length is a 32-bit integer, so a longer value reports 2147483647 while GetString
  // still returns all of it.
  std::int32_t Length() override {
    return data_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(data_.size());
  }
  std::string GetString() override { return data_; }
  void SetString(const std::string& value) override { data_ = value; }
  Ref<IZBlob> Clone() override { return Make<TZBlob>(data_); }

 private:
  std::string data_;
};

// Names and types lie in two vectors of equal length, filled when GetMetadata builds the object,
// so it stays usable after the result set has moved on or been closed.
class TZResultSetMetadata final : public TInterfacedObject, public virtual IZResultSetMetadata {
 public:
  TZResultSetMetadata(std::vector<std::string> names, std::vector<TZSQLType> types)
      : names_(std::move(names)), types_(std::move(types)) {}
  std::int32_t GetColumnCount() override { return static_cast<std::int32_t>(names_.size()); }
  // Nullability is not known from the fetched rows, but a bad index still raises.
  TZColumnNullableType IsNullable(std::int32_t column) override {
    Check(column);
    return TZColumnNullableType::ntNullableUnknown;
  }
  std::string GetColumnLabel(std::int32_t column) override { return names_[Check(column)]; }
  std::string GetColumnName(std::int32_t column) override { return names_[Check(column)]; }
  TZSQLType GetColumnType(std::int32_t column) override { return types_[Check(column)]; }

 private:
  // Columns count from 1 and the vectors from 0: with three columns, 1 to 3 give 0 to 2, while 0
  // and 4 raise.
  std::size_t Check(std::int32_t column) const {
    if (column < 1 || static_cast<std::size_t>(column) > names_.size())
      throw EZSQLException("Column index out of range (" + std::to_string(column) + ")");
    return static_cast<std::size_t>(column - 1);
  }
  std::vector<std::string> names_;
  std::vector<TZSQLType> types_;
};

// The cases are positions in the sql::Value variant, so the order of its alternatives and this
// switch must change together. Index 0 falls to stUnknown, which GetMetadata also uses for a
// column whose type is not found yet.
TZSQLType TypeOf(const sql::Value& v) {
  switch (v.index()) {
    case 1:
      return TZSQLType::stBoolean;
    case 2:
      return TZSQLType::stInteger;
    case 3:
      return TZSQLType::stLong;
    case 4:
      return TZSQLType::stDouble;
    case 5:
      return TZSQLType::stString;
    case 6:
      return TZSQLType::stTimestamp;
    case 7:
      return TZSQLType::stDate;
    default:
      return TZSQLType::stUnknown;
  }
}

// The script's cursor over a sql::ResultSet. row_ mirrors the layer's position, so moves must go
// through Next or BeforeFirst to keep the two in step. The ByName getters turn the name into a
// 1-based index and then take the path of the indexed getters.
class TZResultSet final : public TInterfacedObject, public virtual IZResultSet {
 public:
  // count_ is read from the member rows_, since the parameter has been moved from by then. This
  // needs rows_ to be declared before count_.
  explicit TZResultSet(sql::ResultSet rows)
      : rows_(std::move(rows)), count_(static_cast<std::int64_t>(rows_.GetRowCount())) {}

  // With count_ 3, successive calls leave row_ at 1, 2, 3 and then 4, where the rows are used up.
  // Further calls return at once, so row_ stays at count_ + 1 and IsAfterLast holds.
  bool Next() override {
    CheckOpen();
    if (row_ > count_) return false;
    ++row_;
    return rows_.Next();
  }
  void Close() override { rows_.Close(); }
  // Speaks of the column read last, so a script must ask before it reads another one.
  bool WasNull() override { return wasNull_; }
  bool IsNull(std::int32_t column) override {
    return Read(column, [&] { return rows_.IsNull(column); });
  }
  std::string GetPChar(std::int32_t column) override { return GetString(column); }
  std::string GetString(std::int32_t column) override {
    return Read(column, [&] { return rows_.GetString(column); });
  }
  std::string GetUnicodeString(std::int32_t column) override { return GetString(column); }
  bool GetBoolean(std::int32_t column) override {
    return Read(column, [&] { return rows_.GetBoolean(column); });
  }
  std::int32_t GetByte(std::int32_t column) override {
    return Read(column, [&] { return std::int32_t{rows_.GetByte(column)}; });
  }
  std::int32_t GetShort(std::int32_t column) override {
    // The range check throws the layer's error type inside Read, so it is translated like the
    // layer's own errors. -32768 and 32767 pass; 40000 raises with SQLSTATE 22003.
    return Read(column, [&] {
      const std::int32_t v = rows_.GetInt(column);
      if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max())
        throw sql::SqlError("Value out of range for a 16-bit integer in column " + std::to_string(column), 0,
                            "22003");
      return v;
    });
  }
  std::int32_t GetInt(std::int32_t column) override {
    return Read(column, [&] { return rows_.GetInt(column); });
  }
  std::int64_t GetLong(std::int32_t column) override {
    return Read(column, [&] { return rows_.GetLong(column); });
  }
  float GetFloat(std::int32_t column) override {
    return Read(column, [&] { return static_cast<float>(rows_.GetDouble(column)); });
  }
  double GetDouble(std::int32_t column) override {
    return Read(column, [&] { return rows_.GetDouble(column); });
  }
  double GetBigDecimal(std::int32_t column) override { return GetDouble(column); }
  TDateTime GetDate(std::int32_t column) override {
    // Days are the whole part and the time of day is the fraction: 45000.75 gives 45000 here and
    // 0.75, which is 18:00, from GetTime.
    return TDateTime(std::floor(GetTimestamp(column).Value));
  }
  TDateTime GetTime(std::int32_t column) override {
    const double t = GetTimestamp(column).Value;
    return TDateTime(t - std::floor(t));
  }
  TDateTime GetTimestamp(std::int32_t column) override {
    return Read(column, [&] { return FromSqlTimestamp(rows_.GetTimestamp(column)); });
  }
  // Goes through GetString, so the index check and the null flag work as they do for text.
  Ref<IZBlob> GetBlob(std::int32_t column) override { return Make<TZBlob>(GetString(column)); }

  bool IsNullByName(const std::string& c) override { return IsNull(Column(c)); }
  std::string GetPCharByName(const std::string& c) override { return GetString(Column(c)); }
  std::string GetStringByName(const std::string& c) override { return GetString(Column(c)); }
  std::string GetUnicodeStringByName(const std::string& c) override { return GetString(Column(c)); }
  bool GetBooleanByName(const std::string& c) override { return GetBoolean(Column(c)); }
  std::int32_t GetByteByName(const std::string& c) override { return GetByte(Column(c)); }
  std::int32_t GetShortByName(const std::string& c) override { return GetShort(Column(c)); }
  std::int32_t GetIntByName(const std::string& c) override { return GetInt(Column(c)); }
  std::int64_t GetLongByName(const std::string& c) override { return GetLong(Column(c)); }
  float GetFloatByName(const std::string& c) override { return GetFloat(Column(c)); }
  double GetDoubleByName(const std::string& c) override { return GetDouble(Column(c)); }
  double GetBigDecimalByName(const std::string& c) override { return GetDouble(Column(c)); }
  TDateTime GetDateByName(const std::string& c) override { return GetDate(Column(c)); }
  TDateTime GetTimeByName(const std::string& c) override { return GetTime(Column(c)); }
  TDateTime GetTimestampByName(const std::string& c) override { return GetTimestamp(Column(c)); }
  Ref<IZBlob> GetBlobByName(const std::string& c) override { return GetBlob(Column(c)); }

  Ref<IZResultSetMetadata> GetMetadata() override {
    CheckOpen();
    const int n = rows_.GetColumnCount();
    std::vector<std::string> names;
    std::vector<TZSQLType> types(static_cast<std::size_t>(n), TZSQLType::stUnknown);
    for (int c = 1; c <= n; ++c)
      names.push_back(rows_.GetColumnName(c));
    // The layer keeps values, not declared types: a column's type is that of its first value.
    sql::ResultSet scan = rows_;
    // The scan moves a copy and leaves row_ and wasNull_ alone, so a script may ask for metadata
    // in the middle of its loop. It starts at the first row wherever the script's cursor stands.
    scan.BeforeFirst();
    // Counts the columns still without a type, so that the scan can stop early. For the rows
    // (null, 1) and (7, 2) it goes from 2 to 1 to 0 and no third row is read. A column that is
    // null throughout stays stUnknown, as do the columns of an empty set.
    std::size_t open = types.size();
    while (open > 0 && scan.Next())
      for (int c = 1; c <= n; ++c) {
        auto& t = types[static_cast<std::size_t>(c - 1)];
        if (t == TZSQLType::stUnknown && !scan.IsNull(c)) {
          t = TypeOf(scan.GetValue(c));
          --open;
        }
      }
    return Make<TZResultSetMetadata>(std::move(names), std::move(types));
  }
  std::int32_t FindColumn(const std::string& column) override {
    CheckOpen();
    return rows_.FindColumn(column);
  }
  bool IsBeforeFirst() override { return CheckOpen(), row_ == 0; }
  bool IsAfterLast() override { return CheckOpen(), row_ > count_; }
  void BeforeFirst() override {
    CheckOpen();
    rows_.BeforeFirst();
    row_ = 0;
  }
  // Steps on until Next fails, which leaves row_ at count_ + 1. An empty set ends with row_ at 1
  // and so also counts as after the last.
  void AfterLast() override {
    BeforeFirst();
    while (Next()) {
    }
  }
  bool First() override {
    BeforeFirst();
    return Next();
  }
  // Takes exactly count_ steps, because one more would leave the last row. An empty set returns
  // false with the cursor before the first row.
  bool Last() override {
    BeforeFirst();
    if (count_ == 0) return false;
    for (std::int64_t i = 0; i < count_; ++i)
      Next();
    return true;
  }
  // 0 means there is no current row, either before the first or after the last.
  std::int32_t GetRow() override {
    CheckOpen();
    return row_ >= 1 && row_ <= count_ ? static_cast<std::int32_t>(row_) : 0;
  }
  bool IsClosed() override { return rows_.IsClosed(); }

 private:
  void CheckOpen() const {
    if (rows_.IsClosed()) throw EZSQLException("Result set is closed");
  }
  // The layer answers 0 for a name it does not find. Raising here puts the name into the message;
  // passed on, the 0 would be reported as an index out of range.
  std::int32_t Column(const std::string& name) {
    CheckOpen();
    const int c = rows_.FindColumn(name);
    if (c == 0) throw EZSQLException("Column with name \"" + name + "\" not found");
    return c;
  }
  // The common path of the indexed getters: the open check and the index check come first, so
  // `read` runs with a column that exists. `read` is a callable so that its conversion errors are
  // caught here and translated.
  template <class F>
  std::invoke_result_t<F&> Read(std::int32_t column, F&& read) {
    CheckOpen();
    if (column < 1 || column > rows_.GetColumnCount())
      throw EZSQLException("Column index out of range (" + std::to_string(column) + ")");
    try {
      // Set before the value is read, so WasNull speaks of this column even when the conversion
      // then raises.
      wasNull_ = rows_.IsNull(column);
      return read();
    } catch (const sql::SqlError& e) {
      throw Translate(e, {});
    }
  }

  sql::ResultSet rows_;
  std::int64_t count_;
  std::int64_t row_ = 0;  // 1-based current row; 0 before the first, count_ + 1 after the last
  bool wasNull_ = false;
};

class TZDatabaseMetadata;
class TZStatement;
class TZPreparedStatement;

// A connection of one of two kinds. With database_ set it borrows the database's connection, works
// inside its read section and leaves it open on Close. With database_ null the script owns it, and
// Close or the destructor rolls back a transaction left open. Because auto-commit cannot be
// switched off on a borrowed connection, Begin does not run there.
class TZConnection final : public TInterfacedObject, public virtual IZConnection {
 public:
  // The connection must not be null, since its URL is read here. dialect_ uses the member, the
  // parameter having been moved from, and so must stay declared after connection_.
  TZConnection(std::shared_ptr<sql::Connection> connection, Ref<IUpdateObject> database, std::string secret)
      : connection_(std::move(connection)),
        database_(std::move(database)),
        secret_(std::move(secret)),
        dialect_(DialectOf(connection_->GetUrl())) {}
  ~TZConnection() override {
    // A transaction the script left open on its own connection ends with it, rolled back.
    if (database_ || !connection_ || !openedTransaction_) return;
    // An exception leaving a destructor would end the program, so a failed rollback is dropped.
    try {
      connection_->Rollback();
    } catch (const std::exception&) {
    }
  }

  /// Runs `body` on the layer's connection: inside the database's read section for a database's
  /// connection, with a transaction opened first when auto-commit is off and `statement` is
  /// set, and the layer's errors turned into the script's.
  template <class F>
  auto Run(F&& body, bool statement = true) {
    // Declared outside the try block, so the section is held during the open check, the work and
    // the translation of an error, and is released on return or throw. Whatever the caller needs
    // from the layer should be fetched within `body`.
    std::optional<ReadGuard<IUpdateObject>> section;
    if (database_) section.emplace(*database_);
    CheckOpen();
    try {
      // With auto-commit off the first statement begins a transaction, later ones find it open and
      // join it, and the first one after Commit or Rollback begins another. Being inside the try
      // block, Begin has its errors translated too.
      if (statement && !autoCommit_ && !connection_->InTransaction()) Begin();
      return body(*connection_);
    } catch (const sql::SqlError& e) {
      throw Translate(e, secret_);
    }
  }
  const std::string& Secret() const { return secret_; }
  Dialect GetDialect() const { return dialect_; }

  Ref<IZStatement> CreateStatement() override;
  Ref<IZPreparedStatement> PrepareStatement(const std::string& sql) override;
  Ref<IZNotification> CreateNotification(const std::string& event) override;
  Ref<IZSequence> CreateSequence(const std::string& sequence, std::int32_t blockSize) override;

  void SetAutoCommit(bool value) override {
    if (value == autoCommit_) return;
    if (!value && database_) RefuseOnShared("auto-commit off");
    // Switching on commits the pending work first, and the flag changes after that, so a failed
    // commit leaves auto-commit off. Switching off sends nothing; the next statement opens the
    // transaction.
    if (value) Run([](sql::Connection& c) { c.Commit(); }, false);
    autoCommit_ = value;
  }
  bool GetAutoCommit() override { return autoCommit_; }
  // Passes false to Run, as do Rollback and SetAutoCommit: otherwise, with none open, a
  // transaction would be begun just to be ended.
  void Commit() override {
    Run([](sql::Connection& c) { c.Commit(); }, false);
    openedTransaction_ = false;
  }
  void Rollback() override {
    Run([](sql::Connection& c) { c.Rollback(); }, false);
    openedTransaction_ = false;
  }
  // A second call does nothing. Afterwards connection_ is null, so Run raises "Connection is
  // closed" for this object and for statements made from it.
  void Close() override {
    if (!connection_) return;
    // The database's own connection stays open for the database; the script only lets it go.
    if (!database_) {
      // The rollback goes through Run, which needs an open connection, so it has to come before
      // the layer's Close.
      if (openedTransaction_) Rollback();
      connection_->Close();
    }
    connection_.reset();
  }
  bool IsClosed() override { return !connection_ || connection_->IsClosed(); }
  Ref<IZDatabaseMetadata> GetMetadata() override;
  void SetReadOnly(bool value) override {
    // The flag starts as false, so asking for false on a fresh connection returns here, even for a
    // borrowed connection or a dialect that would otherwise raise.
    if (value == readOnly_) return;
    if (database_) RefuseOnShared("a read-only session");
    const char* text = nullptr;
    switch (dialect_) {
      case Dialect::Sqlite:
        text = value ? "PRAGMA query_only=1" : "PRAGMA query_only=0";
        break;
      case Dialect::Postgres:
        text = value ? "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"
                     : "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE";
        break;
      case Dialect::MariaDb:
        text = value ? "SET SESSION TRANSACTION READ ONLY" : "SET SESSION TRANSACTION READ WRITE";
        break;
      case Dialect::Other:
        NotSupported();
    }
    // Sent without opening a transaction. readOnly_ follows after the statement has succeeded,
    // because Begin picks its SQLite statement by that flag.
    Run([&](sql::Connection& c) { c.CreateStatement()->Execute(text); }, false);
    readOnly_ = value;
  }
  bool IsReadOnly() override { return readOnly_; }
  // Remembered for Begin, which applies it to the next transaction. One already open keeps its
  // level, and while auto-commit is on no transaction is begun to use it.
  void SetTransactionIsolation(TZTransactIsolationLevel level) override { level_ = level; }
  TZTransactIsolationLevel GetTransactionIsolation() override { return level_; }
  void ClearWarnings() override {}

 private:
  void CheckOpen() const {
    if (!connection_ || connection_->IsClosed()) throw EZSQLException("Connection is closed");
  }
  [[noreturn]] static void RefuseOnShared(const std::string& what) {
    throw EZSQLException("Not supported on a database's own connection: " + what +
                         " would change the database's session; open a connection of your own through "
                         "ZeosDriverManager");
  }
  // The statement that opens a transaction at the chosen level (SQLite: a write lock at once, as
  // the own database's writers take it, unless the session is read-only).
  void Begin() {
    // Called from Run with the section already held, so the statements go straight to connection_
    // and not through Run again. The level is used for PostgreSQL and MariaDB; the SQLite branch
    // does not look at it.
    const char* level = IsolationText(level_);
    switch (dialect_) {
      case Dialect::Sqlite:
        connection_->CreateStatement()->Execute(readOnly_ ? "BEGIN" : "BEGIN IMMEDIATE");
        break;
      case Dialect::Postgres:
        connection_->CreateStatement()->Execute(
            level != nullptr ? std::string("START TRANSACTION ISOLATION LEVEL ") + level
                             : std::string("START TRANSACTION"));
        break;
      case Dialect::MariaDb:
        // Without the word SESSION the level applies to the next transaction alone, so this must
        // come directly before START TRANSACTION.
        if (level != nullptr)
          connection_->CreateStatement()->Execute(std::string("SET TRANSACTION ISOLATION LEVEL ") + level);
        connection_->CreateStatement()->Execute("START TRANSACTION");
        break;
      case Dialect::Other:
        NotSupported();
    }
    // Set after the statement has run, so a begin that failed does not mark a transaction as open.
    openedTransaction_ = true;
  }

  std::shared_ptr<sql::Connection> connection_;
  Ref<IUpdateObject> database_;
  std::string secret_;
  Dialect dialect_;
  bool autoCommit_ = true;
  bool readOnly_ = false;
  bool openedTransaction_ = false;
  TZTransactIsolationLevel level_ = TZTransactIsolationLevel::tiNone;
};

// Answers from the connection's stored dialect and from a URL copied at creation, so both can
// still be asked for after the connection is closed.
class TZDatabaseMetadata final : public TInterfacedObject, public virtual IZDatabaseMetadata {
 public:
  TZDatabaseMetadata(Ref<TZConnection> connection, std::string url)
      : connection_(std::move(connection)), url_(std::move(url)) {}
  std::string GetDatabaseProductName() override {
    switch (connection_->GetDialect()) {
      case Dialect::Sqlite:
        return "SQLite";
      case Dialect::Postgres:
        return "PostgreSQL";
      case Dialect::MariaDb:
        return "MariaDB";
      case Dialect::Other:
        break;
    }
    return {};
  }
  std::string GetURL() override { return url_; }
  Ref<IZConnection> GetConnection() override { return connection_; }

 private:
  Ref<TZConnection> connection_;
  std::string url_;
};

// Runs SQL text given with the call. Execute keeps its outcome for GetResultSet and
// GetUpdateCount, while ExecuteQuery and ExecuteUpdate hand theirs straight back and leave the
// kept one as it was. TZPreparedStatement inherits these methods, and its free text runs on
// plain_, apart from the prepared statement.
class TZStatement : public TInterfacedObject, public virtual IZStatement {
 public:
  explicit TZStatement(Ref<TZConnection> connection) : connection_(std::move(connection)) {}

  Ref<IZResultSet> ExecuteQuery(const std::string& sql) override {
    CheckOpen();
    return Make<TZResultSet>(
        connection_->Run([&](sql::Connection& c) { return Plain(c).ExecuteQuery(sql); }));
  }
  std::int32_t ExecuteUpdate(const std::string& sql) override {
    CheckOpen();
    return Count(connection_->Run([&](sql::Connection& c) { return Plain(c).ExecuteUpdate(sql); }));
  }
  // Drops the layer's statement and this object's reference to the last result; the connection
  // stays open. Closing twice has no further effect.
  void Close() override {
    closed_ = true;
    plain_.reset();
    last_ = nullptr;
  }
  bool Execute(const std::string& sql) override {
    CheckOpen();
    return Took(connection_->Run([&](sql::Connection& c) {
      // Rows and count are fetched here, inside Run, while the database's section is still held.
      // The result set is asked for when Execute reported rows; otherwise it stays empty.
      sql::Statement& s = Plain(c);
      const bool rows = s.Execute(sql);
      return Outcome{rows, rows ? std::optional<sql::ResultSet>(s.GetResultSet()) : std::nullopt,
                     s.GetUpdateCount()};
    }));
  }
  Ref<IZResultSet> GetResultSet() override {
    CheckOpen();
    return last_;
  }
  std::int32_t GetUpdateCount() override {
    CheckOpen();
    return updateCount_;
  }
  Ref<IZConnection> GetConnection() override { return connection_; }

 protected:
  struct Outcome {
    bool rows;
    std::optional<sql::ResultSet> resultSet;
    std::int64_t updateCount;
  };
  void CheckOpen() const {
    if (closed_) throw EZSQLException("Statement is closed");
  }
  // Keeps the outcome so that rows and count exclude each other. After a query last_ holds the
  // rows and updateCount_ is -1; after an update of 5 rows last_ is null and updateCount_ is 5.
  bool Took(Outcome outcome) {
    last_ = outcome.resultSet ? Ref<IZResultSet>(Make<TZResultSet>(std::move(*outcome.resultSet))) : nullptr;
    updateCount_ = outcome.rows ? -1 : Count(outcome.updateCount);
    return outcome.rows;
  }
  // Caps at the script's 32-bit range: 3000000000 becomes 2147483647, where a bare cast would give
  // -1294967296.
  static std::int32_t Count(std::int64_t n) {
    return n > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                        : static_cast<std::int32_t>(n);
  }
  // Declared before plain_ and therefore destroyed after it, so the layer's statement goes while
  // the connection is still referenced.
  Ref<TZConnection> connection_;

 private:
  // Makes the layer's statement on first use and reuses it until Close. It is called within Run,
  // so an error in making it is translated as well.
  sql::Statement& Plain(sql::Connection& c) {
    if (!plain_) plain_ = c.CreateStatement();
    return *plain_;
  }
  std::unique_ptr<sql::Statement> plain_;
  Ref<IZResultSet> last_;
  std::int32_t updateCount_ = -1;
  bool closed_ = false;
};

// Values are bound by index through Set and sent by the Prepared methods, which can run again with
// the same bindings or new ones. The setters map the script's types to those of sql::Value: byte
// and short widen to 32 bits, float and big decimal go as double, and the three text setters bind
// the same string.
class TZPreparedStatement final : public TZStatement, public virtual IZPreparedStatement {
 public:
  TZPreparedStatement(Ref<TZConnection> connection, std::unique_ptr<sql::PreparedStatement> prepared)
      : TZStatement(std::move(connection)), prepared_(std::move(prepared)) {}

  Ref<IZResultSet> ExecuteQueryPrepared() override {
    CheckOpen();
    return Make<TZResultSet>(
        connection_->Run([&](sql::Connection&) { return prepared_->ExecuteQueryPrepared(); }));
  }
  std::int32_t ExecuteUpdatePrepared() override {
    CheckOpen();
    return Count(connection_->Run([&](sql::Connection&) { return prepared_->ExecuteUpdatePrepared(); }));
  }
  bool ExecutePrepared() override {
    CheckOpen();
    return Took(connection_->Run([&](sql::Connection&) {
      const bool rows = prepared_->ExecutePrepared();
      return Outcome{rows, rows ? std::optional<sql::ResultSet>(prepared_->GetResultSet()) : std::nullopt,
                     prepared_->GetUpdateCount()};
    }));
  }
  // The given SQL type is not passed on, because the null value of sql::Value carries none.
  void SetNull(std::int32_t index, TZSQLType) override { Set(index, std::monostate{}); }
  void SetBoolean(std::int32_t index, bool value) override { Set(index, value); }
  void SetByte(std::int32_t index, std::uint8_t value) override { Set(index, std::int32_t{value}); }
  void SetShort(std::int32_t index, std::int16_t value) override { Set(index, std::int32_t{value}); }
  void SetInt(std::int32_t index, std::int32_t value) override { Set(index, value); }
  void SetLong(std::int32_t index, std::int64_t value) override { Set(index, value); }
  // Widening keeps the float's exact value, so 0.1 is bound as 0.10000000149011612.
  void SetFloat(std::int32_t index, float value) override { Set(index, static_cast<double>(value)); }
  void SetDouble(std::int32_t index, double value) override { Set(index, value); }
  void SetBigDecimal(std::int32_t index, double value) override { Set(index, value); }
  void SetPChar(std::int32_t index, const std::string& value) override { Set(index, value); }
  void SetString(std::int32_t index, const std::string& value) override { Set(index, value); }
  void SetUnicodeString(std::int32_t index, const std::string& value) override { Set(index, value); }
  void SetDate(std::int32_t index, TDateTime value) override {
    // The time of day is dropped: 45000.75 binds the same date as 45000.
    const sql::Timestamp t = ToSqlTimestamp(value);
    Set(index, sql::Date{t.year, t.month, t.day});
  }
  void SetTime(std::int32_t index, TDateTime value) override {
    // The layer has no time-of-day type; the text "HH:MM:SS[.ffffff]" is what time columns read.
    const std::string text = sql::FormatTimestamp(ToSqlTimestamp(value));
    // The date "YYYY-MM-DD" and its separator take 11 characters, so "2024-05-01 13:45:00" leaves
    // "13:45:00".
    Set(index, text.substr(11));
  }
  void SetTimestamp(std::int32_t index, TDateTime value) override { Set(index, ToSqlTimestamp(value)); }
  void ClearParameters() override {
    CheckOpen();
    prepared_->ClearParameters();
  }
  // The base marks the statement closed, and CheckOpen then stops the other methods before they
  // reach the released prepared_.
  void Close() override {
    TZStatement::Close();
    prepared_.reset();
  }

 private:
  // Does not go through Run, so binding opens no transaction and takes no read section; both wait
  // for the execution. For the same reason layer errors are translated here, with the connection's
  // password masked.
  void Set(std::int32_t index, sql::Value value) {
    CheckOpen();
    try {
      prepared_->SetValue(index, value);
    } catch (const sql::SqlError& e) {
      throw Translate(e, connection_->Secret());
    }
  }
  std::unique_ptr<sql::PreparedStatement> prepared_;
};

// Works with a PostgreSQL sequence, either by running the query or by handing out its text. With
// another dialect the object can still be made and named, but asking for a value or a text raises.
class TZSequence final : public TInterfacedObject, public virtual IZSequence {
 public:
  TZSequence(Ref<TZConnection> connection, std::string name, std::int32_t blockSize)
      : connection_(std::move(connection)), name_(std::move(name)), blockSize_(blockSize) {}
  std::string GetName() override { return name_; }
  std::int32_t GetBlockSize() override { return blockSize_; }
  void SetName(const std::string& value) override { name_ = value; }
  void SetBlockSize(std::int32_t value) override { blockSize_ = value; }
  // PostgreSQL raises an error for CURRVAL until NEXTVAL has been called for the sequence in the
  // same session, so a script calls GetNextValue first.
  std::int64_t GetCurrentValue() override { return Value("SELECT CURRVAL(?)"); }
  std::int64_t GetNextValue() override { return Value("SELECT NEXTVAL(?)"); }
  std::string GetCurrentValueSQL() override { return "SELECT CURRVAL(" + Text() + ")"; }
  std::string GetNextValueSQL() override { return "SELECT NEXTVAL(" + Text() + ")"; }
  Ref<IZConnection> GetConnection() override { return connection_; }

 private:
  // The handed-out text has no parameters, so the name is written into it as a literal: orders_id
  // gives SELECT NEXTVAL('orders_id').
  std::string Text() {
    if (connection_->GetDialect() != Dialect::Postgres) NotSupported();
    return Quoted(name_);
  }
  std::int64_t Value(const char* query) {
    if (connection_->GetDialect() != Dialect::Postgres) NotSupported();
    // The name is bound as a parameter here and needs no quoting. With auto-commit off the query
    // opens a transaction like other statements, yet PostgreSQL does not take a drawn number back
    // on rollback.
    return connection_->Run([&](sql::Connection& c) {
      auto s = c.PrepareStatement(query);
      s->SetString(1, name_);
      sql::ResultSet rows = s->ExecuteQueryPrepared();
      // The cursor starts before the first row, so it must be moved before the value is read.
      rows.Next();
      return rows.GetLong(1);
    });
  }
  Ref<TZConnection> connection_;
  std::string name_;
  std::int32_t blockSize_;
};

// Subscribes the connection's session to a PostgreSQL channel and sends to it. Since LISTEN
// belongs to the session, the subscription ends when the connection is closed.
class TZNotification final : public TInterfacedObject, public virtual IZNotification {
 public:
  TZNotification(Ref<TZConnection> connection, std::string event)
      : connection_(std::move(connection)), event_(std::move(event)) {}
  std::string GetEvent() override { return event_; }
  void Listen() override { Execute("LISTEN " + Channel()); }
  void Unlisten() override { Execute("UNLISTEN " + Channel()); }
  void DoNotify() override {
    // Called for its dialect check alone. The result is dropped, because pg_notify is a function
    // and takes the bare name as a bound parameter.
    Channel();
    connection_->Run([&](sql::Connection& c) {
      auto s = c.PrepareStatement("SELECT pg_notify(?, '')");
      s->SetString(1, event_);
      s->ExecuteQueryPrepared();
    });
  }
  std::string CheckEvents() override { NotSupported(); }
  Ref<IZConnection> GetConnection() override { return connection_; }

 private:
  std::string Channel() {
    if (connection_->GetDialect() != Dialect::Postgres) NotSupported();
    return QuotedIdentifier(event_);
  }
  // PostgreSQL lets LISTEN and UNLISTEN take effect at commit, so with auto-commit off they wait
  // for the script's Commit.
  void Execute(const std::string& text) {
    connection_->Run([&](sql::Connection& c) { c.CreateStatement()->Execute(text); });
  }
  Ref<TZConnection> connection_;
  std::string event_;
};

Ref<IZStatement> TZConnection::CreateStatement() {
  CheckOpen();
  // The statement gets a counted reference to this object, so the connection lives on while a
  // statement does, even if the script drops its own reference.
  return Make<TZStatement>(Ref<TZConnection>(this));
}

Ref<IZPreparedStatement> TZConnection::PrepareStatement(const std::string& sql) {
  // Passing false keeps preparing from beginning a transaction; the first execution does that. Run
  // comes before the wrapper is made, so if the layer refuses the text the script gets the error
  // and no statement.
  auto prepared = Run([&](sql::Connection& c) { return c.PrepareStatement(sql); }, false);
  return Make<TZPreparedStatement>(Ref<TZConnection>(this), std::move(prepared));
}

Ref<IZNotification> TZConnection::CreateNotification(const std::string& event) {
  CheckOpen();
  return Make<TZNotification>(Ref<TZConnection>(this), event);
}

Ref<IZSequence> TZConnection::CreateSequence(const std::string& sequence, std::int32_t blockSize) {
  CheckOpen();
  return Make<TZSequence>(Ref<TZConnection>(this), sequence, blockSize);
}

Ref<IZDatabaseMetadata> TZConnection::GetMetadata() {
  CheckOpen();
  return Make<TZDatabaseMetadata>(Ref<TZConnection>(this), connection_->GetUrl());
}

// The login a TStrings-like list carries: "user" or "username", and "password".
struct Login {
  // Absent and empty differ: Open takes the login path as soon as either field is present, even as
  // empty text.
  std::optional<std::string> user, password;
};
Login LoginOf(const Ref<IStrings>& info) {
  Login login;
  if (!info) return login;
  // The first name found wins: if the list holds both "user" and "UID", the value of "UID" is not
  // looked at.
  for (const char* key : {"user", "username", "UID"})
    if (info->IndexOfName(key) >= 0) {
      login.user = info->GetValue(key);
      break;
    }
  for (const char* key : {"password", "PWD"})
    if (info->IndexOfName(key) >= 0) {
      login.password = info->GetValue(key);
      break;
    }
  return login;
}

Ref<IZConnection> Open(sql::DriverManager& manager, const std::string& url, const Login& login) {
  // Kept as a copy of its own because the handler below needs it to mask the password when
  // connecting fails.
  std::string secret = login.password.value_or(std::string());
  try {
    // With either field present the login call is made and a missing one goes as empty text. With
    // neither, the URL alone decides.
    std::shared_ptr<sql::Connection> c =
        login.user || login.password
            ? manager.GetConnectionWithLogin(url, login.user.value_or(std::string()), secret)
            : manager.GetConnection(url);
    // The null database marks the connection as the script's own. The password goes along so that
    // later errors can be masked.
    return Make<TZConnection>(std::move(c), nullptr, std::move(secret));
  } catch (const sql::SqlError& e) {
    throw Translate(e, secret);
  }
}

// Stands for one of the manager's drivers, yet still opens connections through the manager, so
// they are made in the same way as those of TZDriverManager.
class TZDriver final : public TInterfacedObject, public virtual IZDriver {
 public:
  TZDriver(sql::DriverManager& manager, std::shared_ptr<sql::Driver> driver)
      : manager_(manager), driver_(std::move(driver)) {}
  Ref<IStrings> GetSupportedProtocols() override {
    Ref<IStrings> list = TStringsAdapter::Create();
    for (const std::string& p : driver_->GetSupportedProtocols())
      list->Add(p);
    return list;
  }
  Ref<IZConnection> Connect(const std::string& url, const Ref<IStrings>& info) override {
    // Open lets the manager choose the driver by URL, so without this check another driver could
    // serve the call.
    if (!AcceptsURL(url))
      throw EZSQLException("The driver " + driver_->GetName() + " does not open this URL");
    return Open(manager_, url, LoginOf(info));
  }
  std::int32_t GetClientVersion(const std::string&) override { NotSupported(); }
  // Compares identity: true when the manager would choose this very driver object for the URL.
  bool AcceptsURL(const std::string& url) override { return manager_.GetDriver(url) == driver_; }
  Ref<IStrings> GetPropertyInfo(const std::string&, const Ref<IStrings>&) override { NotSupported(); }
  std::int32_t GetMajorVersion() override { NotSupported(); }
  std::int32_t GetMinorVersion() override { NotSupported(); }
  std::int32_t GetSubVersion() override { NotSupported(); }
  Ref<IInterface> GetTokenizer() override { NotSupported(); }
  Ref<IInterface> GetStatementAnalyser() override { NotSupported(); }

 private:
  // A plain reference that does not keep the manager alive, so the manager must outlive the
  // objects made from it.
  sql::DriverManager& manager_;
  std::shared_ptr<sql::Driver> driver_;
};

// The entry point for connections of the script's own. It passes connecting, driver lookup and the
// login timeout on to the manager; changes to the set of drivers and the logging calls raise.
class TZDriverManager final : public TInterfacedObject, public virtual IZDriverManager {
 public:
  explicit TZDriverManager(sql::DriverManager& manager) : manager_(manager) {}
  Ref<IZConnection> GetConnection(const std::string& url) override { return Open(manager_, url, {}); }
  Ref<IZConnection> GetConnectionWithParams(const std::string& url, const Ref<IStrings>& info) override {
    return Open(manager_, url, LoginOf(info));
  }
  Ref<IZConnection> GetConnectionWithLogin(const std::string& url, const std::string& user,
                                           const std::string& password) override {
    // Both fields are set, so the login path is taken even when user and password are empty.
    return Open(manager_, url, Login{user, password});
  }
  Ref<IZDriver> GetDriver(const std::string& url) override {
    std::shared_ptr<sql::Driver> driver = manager_.GetDriver(url);
    // A URL without a driver gives null, not an error, so the script has to test the result before
    // using it.
    return driver ? Ref<IZDriver>(Make<TZDriver>(manager_, std::move(driver))) : nullptr;
  }
  std::int32_t GetClientVersion(const std::string&) override { NotSupported(); }
  // The manager's drivers serve the system's own databases too: a script may not take one away.
  void RegisterDriver(const Ref<IZDriver>&) override { NotSupported(); }
  void DeregisterDriver(const Ref<IZDriver>&) override { NotSupported(); }
  Ref<IInterface> GetDrivers() override { NotSupported(); }
  // The timeout is stored in the manager and not in this object, so a new value outlasts the
  // wrapper and holds for others that use the same manager.
  std::int32_t GetLoginTimeout() override { return manager_.GetLoginTimeout(); }
  void SetLoginTimeout(std::int32_t seconds) override { manager_.SetLoginTimeout(seconds); }
  void AddLoggingListener(const Ref<IInterface>&) override { NotSupported(); }
  void RemoveLoggingListener(const Ref<IInterface>&) override { NotSupported(); }
  void LogMessage(std::int32_t, const std::string&, const std::string&) override { NotSupported(); }
  void LogError(std::int32_t, const std::string&, const std::string&, std::int32_t,
                const std::string&) override {
    NotSupported();
  }

 private:
  sql::DriverManager& manager_;
};

}  // namespace

// The wrapper holds no state besides the reference, so several may exist for one manager, which
// must outlive them.
Ref<IZDriverManager> ScriptDriverManager(sql::DriverManager& manager) {
  return Make<TZDriverManager>(manager);
}

// Wraps a connection that belongs to `database`. With that argument set, work runs in its read
// section and Close leaves the connection open; with null the object would treat the connection as
// the script's own and close it. The empty secret means this facade adds no masking to that of the
// layer.
Ref<IZConnection> ScriptDatabaseConnection(std::shared_ptr<sql::Connection> connection,
                                           Ref<IUpdateObject> database) {
  return Make<TZConnection>(std::move(connection), std::move(database), std::string());
}

}  // namespace kes
