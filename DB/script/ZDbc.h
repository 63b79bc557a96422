#pragma once

// The database-connectivity interfaces that scripts use to run SQL: a thin facade over the SQL
// layer (platform/sql), with the method names scripts written for the older access library call.
// Each interface declares only what the facade implements; the script import binds them one to
// one. Errors leave as EZSQLException with SQLSTATE and native code, passwords masked.

#include <cstdint>
#include <memory>
#include <string>

#include "core/interfaces/IStrings.h"
#include "core/object/Exceptions.h"
#include "core/object/Interface.h"
#include "core/types/DateTime.h"
#include "platform/sql/Connection.h"
#include "platform/sql/DriverManager.h"

namespace kes {

struct IUpdateObject;

/// An error of a statement, a connection or the facade itself, as scripts see it; the text
/// names SQLSTATE and native code where the database gave them, and never holds a password.
class EZSQLException : public Exception {
 public:
  explicit EZSQLException(std::string message, std::string sqlState = {}, int nativeCode = 0)
      : Exception(std::move(message)), sqlState_(std::move(sqlState)), nativeCode_(nativeCode) {}
  std::string_view ClassName() const noexcept override { return "EZSQLException"; }
  const std::string& SqlState() const noexcept { return sqlState_; }
  int NativeCode() const noexcept { return nativeCode_; }

 private:
  std::string sqlState_;
  int nativeCode_;
};

/// The column and parameter types, in the script's order (`stUnknown` .. `stBinaryStream`).
enum class TZSQLType : std::uint8_t {
  stUnknown,
  stBoolean,
  stByte,
  stShort,
  stInteger,
  stLong,
  stFloat,
  stDouble,
  stBigDecimal,
  stString,
  stUnicodeString,
  stBytes,
  stDate,
  stTime,
  stTimestamp,
  stAsciiStream,
  stUnicodeStream,
  stBinaryStream
};

/// The isolation level a transaction of a connection of the facade begins with.
enum class TZTransactIsolationLevel : std::uint8_t {
  tiNone,
  tiReadUncommitted,
  tiReadCommitted,
  tiRepeatableRead,
  tiSerializable
};

/// Whether a column admits NULL.
enum class TZColumnNullableType : std::uint8_t { ntNoNulls, ntNullable, ntNullableUnknown };

struct IZConnection;
struct IZStatement;
struct IZPreparedStatement;
struct IZResultSet;

/// The common parent of the connectivity interfaces; no methods. Script thread.
struct IZInterface : virtual IInterface {
  KES_IID("{3A65D33F-33DA-4129-A18C-7C5F2EEC6D19}");
};
KES_REGISTER_INTERFACE(IZInterface);

/// One database client library of the SQL layer. Script thread; holds the layer's driver.
struct IZDriver : virtual IZInterface {
  KES_IID("{2157710E-FBD8-417C-8541-753B585332E2}");
  /// The protocol names of URLs this driver opens, one per line.
  virtual Ref<IStrings> GetSupportedProtocols() = 0;
  /// Opens `url` with the login in `info` ("user"/"username" and "password"), if any.
  virtual Ref<IZConnection> Connect(const std::string& url, const Ref<IStrings>& info) = 0;
  virtual std::int32_t GetClientVersion(const std::string& url) = 0;
  virtual bool AcceptsURL(const std::string& url) = 0;
  virtual Ref<IStrings> GetPropertyInfo(const std::string& url, const Ref<IStrings>& info) = 0;
  virtual std::int32_t GetMajorVersion() = 0;
  virtual std::int32_t GetMinorVersion() = 0;
  virtual std::int32_t GetSubVersion() = 0;
  virtual Ref<IInterface> GetTokenizer() = 0;
  virtual Ref<IInterface> GetStatementAnalyser() = 0;
};
KES_REGISTER_INTERFACE(IZDriver);

/// The SQL layer's driver manager as scripts see it: connections by URL of their own. Script
/// thread.
struct IZDriverManager : virtual IZInterface {
  KES_IID("{8874B9AA-068A-4C0C-AE75-9DB1EA9E3720}");
  virtual Ref<IZConnection> GetConnection(const std::string& url) = 0;
  virtual Ref<IZConnection> GetConnectionWithParams(const std::string& url, const Ref<IStrings>& info) = 0;
  virtual Ref<IZConnection> GetConnectionWithLogin(const std::string& url, const std::string& user,
                                                   const std::string& password) = 0;
  /// The driver of the URL's protocol; nil when none takes it.
  virtual Ref<IZDriver> GetDriver(const std::string& url) = 0;
  virtual std::int32_t GetClientVersion(const std::string& url) = 0;
  virtual void RegisterDriver(const Ref<IZDriver>& driver) = 0;
  virtual void DeregisterDriver(const Ref<IZDriver>& driver) = 0;
  virtual Ref<IInterface> GetDrivers() = 0;
  virtual std::int32_t GetLoginTimeout() = 0;
  virtual void SetLoginTimeout(std::int32_t seconds) = 0;
  virtual void AddLoggingListener(const Ref<IInterface>& listener) = 0;
  virtual void RemoveLoggingListener(const Ref<IInterface>& listener) = 0;
  virtual void LogMessage(std::int32_t category, const std::string& protocol, const std::string& msg) = 0;
  virtual void LogError(std::int32_t category, const std::string& protocol, const std::string& msg,
                        std::int32_t errorCode, const std::string& error) = 0;
};
KES_REGISTER_INTERFACE(IZDriverManager);

/// What a script learns of the database behind a connection. Script thread.
struct IZDatabaseMetadata : virtual IZInterface {
  KES_IID("{FE331C2D-0664-464E-A981-B4F65B85D1A8}");
  /// "SQLite", "PostgreSQL" or "MariaDB".
  virtual std::string GetDatabaseProductName() = 0;
  /// The connection's URL, passwords masked.
  virtual std::string GetURL() = 0;
  virtual Ref<IZConnection> GetConnection() = 0;
};
KES_REGISTER_INTERFACE(IZDatabaseMetadata);

/// The column names and types of a result set. Script thread.
struct IZResultSetMetadata : virtual IZInterface {
  KES_IID("{47CA2144-2EA7-42C4-8444-F5154369B2D7}");
  virtual std::int32_t GetColumnCount() = 0;
  virtual TZColumnNullableType IsNullable(std::int32_t column) = 0;
  virtual std::string GetColumnLabel(std::int32_t column) = 0;
  virtual std::string GetColumnName(std::int32_t column) = 0;
  /// The type of the column's first non-NULL value (stUnknown when every value is NULL).
  virtual TZSQLType GetColumnType(std::int32_t column) = 0;
};
KES_REGISTER_INTERFACE(IZResultSetMetadata);

/// A text or binary column value held in memory. Script thread.
struct IZBlob : virtual IZInterface {
  KES_IID("{47D209F1-D065-49DD-A156-EFD1E523F6BF}");
  virtual bool IsEmpty() = 0;
  virtual std::int32_t Length() = 0;
  virtual std::string GetString() = 0;
  virtual void SetString(const std::string& value) = 0;
  virtual Ref<IZBlob> Clone() = 0;
};
KES_REGISTER_INTERFACE(IZBlob);

/// The rows of one query, read whole when it ran; columns count from 1. Script thread.
struct IZResultSet : virtual IZInterface {
  KES_IID("{8F4C4D10-2425-409E-96A9-7142007CC1B2}");
  virtual bool Next() = 0;
  virtual void Close() = 0;
  /// Whether the last column read was NULL.
  virtual bool WasNull() = 0;
  virtual bool IsNull(std::int32_t column) = 0;
  virtual std::string GetPChar(std::int32_t column) = 0;
  virtual std::string GetString(std::int32_t column) = 0;
  virtual std::string GetUnicodeString(std::int32_t column) = 0;
  virtual bool GetBoolean(std::int32_t column) = 0;
  virtual std::int32_t GetByte(std::int32_t column) = 0;
  virtual std::int32_t GetShort(std::int32_t column) = 0;
  virtual std::int32_t GetInt(std::int32_t column) = 0;
  virtual std::int64_t GetLong(std::int32_t column) = 0;
  virtual float GetFloat(std::int32_t column) = 0;
  virtual double GetDouble(std::int32_t column) = 0;
  virtual double GetBigDecimal(std::int32_t column) = 0;
  virtual TDateTime GetDate(std::int32_t column) = 0;
  virtual TDateTime GetTime(std::int32_t column) = 0;
  virtual TDateTime GetTimestamp(std::int32_t column) = 0;
  virtual Ref<IZBlob> GetBlob(std::int32_t column) = 0;
  virtual bool IsNullByName(const std::string& column) = 0;
  virtual std::string GetPCharByName(const std::string& column) = 0;
  virtual std::string GetStringByName(const std::string& column) = 0;
  virtual std::string GetUnicodeStringByName(const std::string& column) = 0;
  virtual bool GetBooleanByName(const std::string& column) = 0;
  virtual std::int32_t GetByteByName(const std::string& column) = 0;
  virtual std::int32_t GetShortByName(const std::string& column) = 0;
  virtual std::int32_t GetIntByName(const std::string& column) = 0;
  virtual std::int64_t GetLongByName(const std::string& column) = 0;
  virtual float GetFloatByName(const std::string& column) = 0;
  virtual double GetDoubleByName(const std::string& column) = 0;
  virtual double GetBigDecimalByName(const std::string& column) = 0;
  virtual TDateTime GetDateByName(const std::string& column) = 0;
  virtual TDateTime GetTimeByName(const std::string& column) = 0;
  virtual TDateTime GetTimestampByName(const std::string& column) = 0;
  virtual Ref<IZBlob> GetBlobByName(const std::string& column) = 0;
  virtual Ref<IZResultSetMetadata> GetMetadata() = 0;
  /// The 1-based index of the column of that name (ASCII case ignored), 0 when there is none.
  virtual std::int32_t FindColumn(const std::string& column) = 0;
  virtual bool IsBeforeFirst() = 0;
  virtual bool IsAfterLast() = 0;
  virtual void BeforeFirst() = 0;
  virtual void AfterLast() = 0;
  virtual bool First() = 0;
  virtual bool Last() = 0;
  /// The current row from 1; 0 before the first and after the last.
  virtual std::int32_t GetRow() = 0;
  virtual bool IsClosed() = 0;
};
KES_REGISTER_INTERFACE(IZResultSet);

/// A statement run as the script wrote it. Script thread; keeps its connection.
struct IZStatement : virtual IZInterface {
  KES_IID("{22CEFA7E-6A6D-48EC-BB9B-EE66056E90F1}");
  virtual Ref<IZResultSet> ExecuteQuery(const std::string& sql) = 0;
  virtual std::int32_t ExecuteUpdate(const std::string& sql) = 0;
  virtual void Close() = 0;
  virtual bool Execute(const std::string& sql) = 0;
  /// The rows of the last Execute that gave rows, else nil.
  virtual Ref<IZResultSet> GetResultSet() = 0;
  /// The rows changed by the last Execute, -1 after one that gave rows.
  virtual std::int32_t GetUpdateCount() = 0;
  virtual Ref<IZConnection> GetConnection() = 0;
};
KES_REGISTER_INTERFACE(IZStatement);

/// A statement with `?` markers; parameters count from 1 and are always bound, never pasted
/// into the text. Script thread; keeps its connection.
struct IZPreparedStatement : virtual IZStatement {
  KES_IID("{990B8477-AF11-4090-8821-5B7AFEA9DD70}");
  virtual Ref<IZResultSet> ExecuteQueryPrepared() = 0;
  virtual std::int32_t ExecuteUpdatePrepared() = 0;
  virtual bool ExecutePrepared() = 0;
  virtual void SetNull(std::int32_t index, TZSQLType sqlType) = 0;
  virtual void SetBoolean(std::int32_t index, bool value) = 0;
  virtual void SetByte(std::int32_t index, std::uint8_t value) = 0;
  virtual void SetShort(std::int32_t index, std::int16_t value) = 0;
  virtual void SetInt(std::int32_t index, std::int32_t value) = 0;
  virtual void SetLong(std::int32_t index, std::int64_t value) = 0;
  virtual void SetFloat(std::int32_t index, float value) = 0;
  virtual void SetDouble(std::int32_t index, double value) = 0;
  virtual void SetBigDecimal(std::int32_t index, double value) = 0;
  virtual void SetPChar(std::int32_t index, const std::string& value) = 0;
  virtual void SetString(std::int32_t index, const std::string& value) = 0;
  virtual void SetUnicodeString(std::int32_t index, const std::string& value) = 0;
  virtual void SetDate(std::int32_t index, TDateTime value) = 0;
  virtual void SetTime(std::int32_t index, TDateTime value) = 0;
  virtual void SetTimestamp(std::int32_t index, TDateTime value) = 0;
  virtual void ClearParameters() = 0;
};
KES_REGISTER_INTERFACE(IZPreparedStatement);

/// A server-side sequence (PostgreSQL); on other databases every value raises "Not supported".
/// Script thread; keeps its connection.
struct IZSequence : virtual IZInterface {
  KES_IID("{A9A54FE5-0DBE-492F-8DA6-04AC5FCE779C}");
  virtual std::string GetName() = 0;
  virtual std::int32_t GetBlockSize() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual void SetBlockSize(std::int32_t value) = 0;
  virtual std::int64_t GetCurrentValue() = 0;
  virtual std::int64_t GetNextValue() = 0;
  /// The query text for the values, with the name as a quoted literal.
  virtual std::string GetCurrentValueSQL() = 0;
  virtual std::string GetNextValueSQL() = 0;
  virtual Ref<IZConnection> GetConnection() = 0;
};
KES_REGISTER_INTERFACE(IZSequence);

/// PostgreSQL's LISTEN/NOTIFY for one channel. Script thread; keeps its connection.
struct IZNotification : virtual IZInterface {
  KES_IID("{BF785C71-EBE9-4145-8DAE-40674E45EF6F}");
  virtual std::string GetEvent() = 0;
  virtual void Listen() = 0;
  virtual void Unlisten() = 0;
  virtual void DoNotify() = 0;
  /// Delivered notifications are not read by the SQL layer: "Not supported".
  virtual std::string CheckEvents() = 0;
  virtual Ref<IZConnection> GetConnection() = 0;
};
KES_REGISTER_INTERFACE(IZNotification);

/// A connection as scripts use it: of their own (the driver manager), or the connection of a
/// database of the system, whose every call then runs inside that database's read section so
/// that none overlaps its connect cycle. With auto-commit off, the first statement opens a
/// transaction at the chosen isolation level. Script thread; holds the layer's connection.
struct IZConnection : virtual IZInterface {
  KES_IID("{8EEBBD1A-56D1-4EC0-B3BD-42B60591457F}");
  virtual Ref<IZStatement> CreateStatement() = 0;
  virtual Ref<IZPreparedStatement> PrepareStatement(const std::string& sql) = 0;
  virtual Ref<IZNotification> CreateNotification(const std::string& event) = 0;
  virtual Ref<IZSequence> CreateSequence(const std::string& sequence, std::int32_t blockSize) = 0;
  virtual void SetAutoCommit(bool value) = 0;
  virtual bool GetAutoCommit() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual void Close() = 0;
  virtual bool IsClosed() = 0;
  virtual Ref<IZDatabaseMetadata> GetMetadata() = 0;
  virtual void SetReadOnly(bool value) = 0;
  virtual bool IsReadOnly() = 0;
  virtual void SetTransactionIsolation(TZTransactIsolationLevel level) = 0;
  virtual TZTransactIsolationLevel GetTransactionIsolation() = 0;
  virtual void ClearWarnings() = 0;
};
KES_REGISTER_INTERFACE(IZConnection);

/// The driver manager scripts get from ZeosDriverManager, over `manager` (the layer's default
/// one unless a test passes its own, which must outlive every connection made through it).
Ref<IZDriverManager> ScriptDriverManager(sql::DriverManager& manager = sql::DriverManager::Default());

/// The script's view of a database's own connection: every call runs inside `database`'s read
/// section. The database's session stays the database's: a script may not turn auto-commit off
/// or the session read-only on it (a connection of its own does that).
Ref<IZConnection> ScriptDatabaseConnection(std::shared_ptr<sql::Connection> connection,
                                           Ref<IUpdateObject> database);

}  // namespace kes
