#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kes::sql {

/// SQLSTATE codes that callers test for.
inline constexpr std::string_view kSqlStateSerializationFailure = "40001";
inline constexpr std::string_view kSqlStateDeadlock = "40P01";
inline constexpr std::string_view kSqlStateInvalidPassword = "28P01";
inline constexpr std::string_view kSqlStateConnectionFailure = "08006";
inline constexpr std::string_view kSqlStateConnectionDoesNotExist = "08003";
inline constexpr std::string_view kSqlStateUnableToConnect = "08001";

/// An error of the database or of this layer: message, the driver's native code (SQLite's
/// extended result code, PostgreSQL's result status), SQLSTATE (empty where the driver has
/// none), the statement text and whether the connection was lost. Message and statement are
/// passed through RedactSecrets on construction, so no password reaches a log through it.
/// The layer stands below the core, so this is a std::runtime_error of its own; the core's
/// handlers take any std::exception's what() as the text to log.
class SqlError : public std::runtime_error {
 public:
  SqlError(std::string message, int nativeCode = 0, std::string sqlState = {}, std::string statement = {},
           bool connectionLost = false);

  std::string_view ClassName() const noexcept { return "SqlError"; }
  std::string Message() const { return what(); }
  int NativeCode() const noexcept { return nativeCode_; }
  const std::string& SqlState() const noexcept { return sqlState_; }
  const std::string& Statement() const noexcept { return statement_; }
  bool ConnectionLost() const noexcept { return connectionLost_; }
  /// SQLSTATE 40001: the transaction must be rolled back; this layer never retries it.
  bool IsSerializationFailure() const noexcept { return sqlState_ == kSqlStateSerializationFailure; }
  /// SQLSTATE 40P01: the server chose this transaction as the victim of a deadlock.
  bool IsDeadlock() const noexcept { return sqlState_ == kSqlStateDeadlock; }

 private:
  int nativeCode_;
  std::string sqlState_;
  std::string statement_;
  bool connectionLost_;
};

/// Masks passwords in a URL, a connection string, an error text or SQL text with "***":
/// the value of every `password=`, `pwd=` and `passwd=` (any case, up to `;`, `&`, blank or the
/// end, or a quoted value), the password of `scheme://user:password@host`, and the literal after
/// the SQL keyword PASSWORD. Everything else is left as it is.
std::string RedactSecrets(std::string_view text);

/// RedactSecrets, then every occurrence of the known `secret` masked as well (secrets shorter
/// than three bytes are not searched for, since they would mask ordinary words).
std::string RedactSecrets(std::string_view text, std::string_view secret);

}  // namespace kes::sql
