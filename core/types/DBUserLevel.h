#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kes {

/// The user levels of the own database, lowest first: the server form maps the security roles
/// of a login to one of them, and every permission test compares against a fixed level.
enum class TDBUserLevel : std::uint8_t { ulReadOnly, ulStudio, ulDJ, ulFolderManager, ulManager, ulAdmin };
using enum TDBUserLevel;

inline constexpr std::array<TDBUserLevel, 6> kDBUserLevels = {ulReadOnly,      ulStudio,  ulDJ,
                                                              ulFolderManager, ulManager, ulAdmin};

/// The security role of a user level on the server: "kestrova_" and the member name without
/// "ul" in lower case ("kestrova_readonly" ... "kestrova_admin").
inline std::string DBUserLevelToRoleName(TDBUserLevel level) {
  static constexpr std::array<std::string_view, 6> kNames = {"readonly",      "studio",  "dj",
                                                             "foldermanager", "manager", "admin"};
  return "kestrova_" + std::string(kNames.at(static_cast<std::size_t>(level)));
}

}  // namespace kes
