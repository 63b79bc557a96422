#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/Connection.h"
#include "platform/sql/ConnectionUrl.h"

namespace kes::sql {

/// How a driver opens a connection; the driver manager fills it in. Plain value, passed to one
/// Connect call on the caller's thread.
struct ConnectRequest {
  ConnectionUrl url;
  std::string redactedUrl;
  std::optional<std::string> user;      ///< the login's, else the URL's `user`/`username`
  std::optional<std::string> password;  ///< the login's, else the URL's `password`
  int loginTimeoutSeconds = 10;
};

/// One database client library behind the connection URLs of its protocols. Drivers are shared
/// by the driver manager and callers; Connect may be called from any thread.
class Driver {
 public:
  virtual ~Driver() = default;
  /// "sqlite", "postgresql", "mariadb".
  virtual std::string GetName() const = 0;
  /// Every protocol name that selects this driver in a URL.
  virtual std::vector<std::string> GetSupportedProtocols() const = 0;
  bool AcceptsProtocol(std::string_view protocol) const;
  /// Opens a connection; raises SqlError (texts masked) when it cannot.
  virtual std::shared_ptr<Connection> Connect(const ConnectRequest& request) = 0;
};

/// The SQLite driver ("sqlite", "sqlite-3").
std::shared_ptr<Driver> MakeSqliteDriver();
/// The PostgreSQL driver ("postgresql", "postgresql-7", "postgresql-8", "postgresql-9").
std::shared_ptr<Driver> MakePostgresDriver();
/// The MariaDB/MySQL driver ("mysql", "mysql-5", "mariadb").
std::shared_ptr<Driver> MakeMariaDbDriver();

/// Finds the driver for a connection URL and opens connections with it. Default() holds the
/// SQLite, PostgreSQL and MariaDB drivers; tests may make their own manager. Any thread; an internal lock
/// guards the driver list, and no connect runs under it.
class DriverManager {
 public:
  /// A manager with the built-in drivers.
  DriverManager();
  static DriverManager& Default();

  /// Opens `url`; the user and password come from the URL's parameters, if any.
  std::shared_ptr<Connection> GetConnection(std::string_view url);
  /// Opens `url` with this login (SQLite ignores it).
  std::shared_ptr<Connection> GetConnectionWithLogin(std::string_view url, std::string_view user,
                                                     std::string_view password);
  /// The driver for the URL's protocol, or null (also for a URL that does not parse).
  std::shared_ptr<Driver> GetDriver(std::string_view url) const;
  std::vector<std::shared_ptr<Driver>> GetDrivers() const;
  void RegisterDriver(std::shared_ptr<Driver> driver);
  void DeregisterDriver(const std::shared_ptr<Driver>& driver);

  /// Seconds a PostgreSQL connect may take before it fails (default 10, at least 1). A URL
  /// parameter `connect_timeout` overrides it for that URL.
  int GetLoginTimeout() const;
  void SetLoginTimeout(int seconds);

 private:
  std::shared_ptr<Connection> Open(std::string_view url, std::optional<std::string> user,
                                   std::optional<std::string> password);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Driver>> drivers_;
  int loginTimeoutSeconds_ = 10;
};

}  // namespace kes::sql
