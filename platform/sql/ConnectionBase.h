#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sql/Connection.h"

namespace kes::sql::detail {

/// What both drivers' connections share: the connection's re-entrant lock, the recorded
/// auto-commit flag, the masked URL and the statement listeners. Any thread; the drivers take
/// `mutex_` around every use of their handle.
class ConnectionBase : public Connection {
 public:
  explicit ConnectionBase(std::string redactedUrl) : url_(std::move(redactedUrl)) {}

  void SetAutoCommit(bool autoCommit) override;
  bool GetAutoCommit() const override;
  const std::string& GetUrl() const override { return url_; }
  int AddStatementListener(StatementListener listener) override;
  void RemoveStatementListener(int id) override;

  /// Calls every listener; the caller holds `mutex_`.
  void NotifyListeners(std::string_view sql, bool prepared);

  std::recursive_mutex& Mutex() const { return mutex_; }

 protected:
  mutable std::recursive_mutex mutex_;

 private:
  const std::string url_;
  bool autoCommit_ = true;
  int nextListenerId_ = 1;
  std::map<int, StatementListener> listeners_;
};

/// What both drivers' plain statements share: the rows and the count of the last execution,
/// which the driver's Execute sets. One thread at a time.
class StatementBase : public Statement {
 public:
  ResultSet ExecuteQuery(std::string_view sql) override {
    Execute(sql);
    return std::exchange(rows_, ResultSet());
  }
  std::int64_t ExecuteUpdate(std::string_view sql) override {
    Execute(sql);
    return updateCount_;
  }
  ResultSet GetResultSet() override { return rows_; }
  std::int64_t GetUpdateCount() const override { return updateCount_; }

 protected:
  ResultSet rows_;
  std::int64_t updateCount_ = 0;
};

/// What both drivers' prepared statements share: the text, the parameter values with their
/// checks, and the rows and count of the last execution, which the driver's ExecutePrepared
/// sets. One thread at a time.
class PreparedStatementBase : public PreparedStatement {
 public:
  /// `nativeRangeCode` is the driver's own code for a parameter error.
  PreparedStatementBase(std::string sql, int nativeRangeCode)
      : sql_(std::move(sql)), nativeRangeCode_(nativeRangeCode) {}

  int GetParameterCount() const override { return static_cast<int>(parameters_.size()); }
  void SetValue(int index, const Value& value) override;
  void ClearParameters() override;
  ResultSet ExecuteQueryPrepared() override {
    ExecutePrepared();
    return std::exchange(rows_, ResultSet());
  }
  std::int64_t ExecuteUpdatePrepared() override {
    ExecutePrepared();
    return updateCount_;
  }
  ResultSet GetResultSet() override { return rows_; }
  std::int64_t GetUpdateCount() const override { return updateCount_; }
  const std::string& GetSql() const override { return sql_; }

 protected:
  /// Further checks of a value by the driver (called by SetValue after the common ones).
  virtual void CheckValue(int /*index*/, const Value& /*value*/) const {}
  /// The value of every parameter in order; raises 07002 naming the first one not set.
  const Value& ParameterValue(std::size_t zeroBasedIndex) const;

  const std::string sql_;
  const int nativeRangeCode_;
  std::vector<std::optional<Value>> parameters_;
  ResultSet rows_;
  std::int64_t updateCount_ = 0;
};

/// Raises SqlError 22023 unless `encoding` names UTF-8.
void CheckUtf8Encoding(std::string_view encoding);

/// Raises SqlError 08003 "The connection is closed" for `sql`, with the driver's `nativeCode`.
[[noreturn]] void RaiseClosed(std::string_view sql, int nativeCode = -1);
/// Raises SqlError 08003 "The connection to the server was lost" for `sql`, marked as lost.
[[noreturn]] void RaiseLost(std::string_view sql);

/// The URL parameter `key` (`text`) as whole seconds from 1 to 3600, `fallback` when it is absent;
/// raises SqlError 22023 naming the key and the masked URL otherwise.
int UrlSeconds(const std::optional<std::string>& text, int fallback, std::string_view key,
               const std::string& redactedUrl);

/// Parses the whole of `text` as a number (as the servers write them in the text protocol);
/// false when it is empty, has anything left over or does not fit.
bool ParseWhole(std::string_view text, std::int64_t& out);
bool ParseWhole(std::string_view text, double& out);

}  // namespace kes::sql::detail
