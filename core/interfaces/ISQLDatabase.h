#pragma once

#include <memory>

#include "core/interfaces/IDatabase.h"

namespace kes::sql {
class Connection;
}  // namespace kes::sql

namespace kes {

/// A database reached through the SQL access layer (platform/sql). Callable from any thread.
/// The core only names the connection type: the SQL layer is linked by the database layer.
struct ISQLDatabase : virtual IDatabase {
  KES_IID("{A00E0AD8-02DF-4FB3-88B1-85250763B806}");
  /// The live connection; raises "Not connected." unless connected. Callers run their own
  /// statements on it (the connection serialises them, the database does not) and never close it.
  virtual std::shared_ptr<sql::Connection> GetConnection() = 0;
};
KES_REGISTER_INTERFACE(ISQLDatabase);

}  // namespace kes
