#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IDatabase.h"

namespace kes {

/// The settings of a database read from another workstation's REST server (its own music
/// database served under "/database"). Callable from any thread; setters store only a different
/// value (texts compared with case).
struct IDBClientDatabase : virtual IDatabase {
  KES_IID("{294C8213-B33A-4705-89E5-A1AE3451B842}");
  /// Host name or IP address of the REST server.
  virtual std::string GetHost() = 0;
  /// Sets cdDBConnectionDetails (an active connection restarts), as the next three setters.
  virtual void SetHost(const std::string& value) = 0;
  virtual std::uint16_t GetPort() = 0;
  virtual void SetPort(std::uint16_t value) = 0;
  /// User name for basic authentication; empty for anonymous access.
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& value) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& value) = 0;
  /// The ID of the remote own database; empty selects the server's default database.
  virtual std::string GetDatabaseID() = 0;
  /// Sets every change flag.
  virtual void SetDatabaseID(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IDBClientDatabase);

}  // namespace kes
