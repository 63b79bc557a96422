#pragma once

#include <map>
#include <mutex>
#include <string>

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

/// Raises SqlError 22023 unless `encoding` names UTF-8.
void CheckUtf8Encoding(std::string_view encoding);

}  // namespace kes::sql::detail
