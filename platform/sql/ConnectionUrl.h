#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kes::sql {

/// A parsed connection URL: `zdbc:<protocol>:<file or database>` or
/// `zdbc:<protocol>://<host>[:<port>]/<database>`, each with an optional `?key=value;...` tail.
/// Plain value; any thread.
struct ConnectionUrl {
  std::string protocol;  ///< as written, lower case ("sqlite-3", "postgresql-7")
  bool serverForm = false;
  std::string host;                               ///< server form only; IPv6 addresses without their brackets
  std::optional<int> port;                        ///< empty: the driver's default
  std::string database;                           ///< file name or database name, verbatim
  std::map<std::string, std::string> parameters;  ///< keys in lower case

  /// Parses `url`; raises SqlError (with the URL redacted) when it is not of the forms above or
  /// the port is not a number from 1 to 65535.
  static ConnectionUrl Parse(std::string_view url);

  /// The value of a parameter, or empty.
  std::optional<std::string> Parameter(std::string_view key) const;
};

}  // namespace kes::sql
