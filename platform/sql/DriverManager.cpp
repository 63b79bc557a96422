/*
 * Picks the driver whose protocol list holds the URL's protocol and has it open the connection.
 * Both public ways to connect end in Open, which parses the URL, then chooses the driver and
 * copies the time-out under the lock. It fills in the login and calls Connect with the lock
 * released, so a slow server does not hold up other users of the manager.
 */
#include "platform/sql/DriverManager.h"

#include <algorithm>

#include "platform/sql/SqlError.h"

namespace kes::sql {

// The comparison is exact; URLs match whatever their case because ConnectionUrl::Parse lowers the
// protocol.
bool Driver::AcceptsProtocol(std::string_view protocol) const {
  const auto protocols = GetSupportedProtocols();
  return std::find(protocols.begin(), protocols.end(), protocol) != protocols.end();
}

DriverManager::DriverManager() : drivers_{MakeSqliteDriver(), MakePostgresDriver(), MakeMariaDbDriver()} {}

DriverManager& DriverManager::Default() {
  static DriverManager manager;
  return manager;
}

std::shared_ptr<Connection> DriverManager::GetConnection(std::string_view url) {
  return Open(url, std::nullopt, std::nullopt);
}

std::shared_ptr<Connection> DriverManager::GetConnectionWithLogin(std::string_view url, std::string_view user,
                                                                  std::string_view password) {
  return Open(url, std::string(user), std::string(password));
}

std::shared_ptr<Connection> DriverManager::Open(std::string_view url, std::optional<std::string> user,
                                                std::optional<std::string> password) {
  ConnectRequest request;
  request.url = ConnectionUrl::Parse(url);
  request.redactedUrl = RedactSecrets(url, password.value_or(std::string()));
  std::shared_ptr<Driver> driver;
  {
    std::lock_guard lock(mutex_);
    // The first match in list order wins, so a driver registered later for a protocol already
    // served is not chosen while the earlier one is listed. The shared_ptr copy keeps the driver
    // alive if it is deregistered during Connect.
    for (const auto& candidate : drivers_)
      if (!driver && candidate->AcceptsProtocol(request.url.protocol)) driver = candidate;
    request.loginTimeoutSeconds = loginTimeoutSeconds_;
  }
  if (!driver)
    throw SqlError("No suitable driver for the connection URL \"" + request.redactedUrl + "\"", 0, "08001");
  // A login passed by the caller wins even when it is an empty string; the URL's parameters count
  // only when none was passed.
  request.user = user ? std::move(user) : request.url.Parameter("user");
  if (!request.user) request.user = request.url.Parameter("username");
  request.password = password ? std::move(password) : request.url.Parameter("password");
  return driver->Connect(request);
}

std::shared_ptr<Driver> DriverManager::GetDriver(std::string_view url) const {
  std::string protocol;
  try {
    protocol = ConnectionUrl::Parse(url).protocol;
  } catch (const SqlError&) {
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  for (const auto& driver : drivers_)
    if (driver->AcceptsProtocol(protocol)) return driver;
  return nullptr;
}

std::vector<std::shared_ptr<Driver>> DriverManager::GetDrivers() const {
  std::lock_guard lock(mutex_);
  return drivers_;
}

void DriverManager::RegisterDriver(std::shared_ptr<Driver> driver) {
  if (!driver) return;
  std::lock_guard lock(mutex_);
  // Compares pointers: the same object is listed once, but two drivers for the same protocols can
  // both be listed.
  if (std::find(drivers_.begin(), drivers_.end(), driver) == drivers_.end())
    drivers_.push_back(std::move(driver));
}

void DriverManager::DeregisterDriver(const std::shared_ptr<Driver>& driver) {
  std::lock_guard lock(mutex_);
  drivers_.erase(std::remove(drivers_.begin(), drivers_.end(), driver), drivers_.end());
}

int DriverManager::GetLoginTimeout() const {
  std::lock_guard lock(mutex_);
  return loginTimeoutSeconds_;
}

void DriverManager::SetLoginTimeout(int seconds) {
  std::lock_guard lock(mutex_);
  // Zero and negative values become 1.
  loginTimeoutSeconds_ = std::max(1, seconds);
}

}  // namespace kes::sql
