#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kes {

/// Where the password of a URL's user information lies (`begin` after the ":", `end` at the
/// "@"); false when the name carries none. Network URLs keep their user information inside the
/// authority; server database names ("dbserver:") may hold an old raw password with any
/// character, so their last "@" ends it. Pure; any thread.
bool FindURLPassword(std::string_view name, std::size_t& begin, std::size_t& end);
/// The password of a URL's user information as written (empty when it has none).
std::string URLPassword(std::string_view url);
/// `name` as it may be shown or logged: the password of a URL's user information becomes
/// "***" ("http://user:***@host/..."); local names come back unchanged. Pure; any thread.
std::string MaskURLUserInfo(std::string_view name);
/// `text` with `url` replaced by its masked form and its password, as written and decoded,
/// replaced by "***": an error text of a library that may have quoted either.
std::string MaskURLSecrets(std::string text, std::string_view url);
/// `text` (a log line, a command, a message's text form) with the password of every URL in it
/// replaced by "***" ("RPC http://user:***@host/..."): any "scheme://user:password@" up to the end
/// of its authority, and "dbserver:" names as MaskURLUserInfo masks them. A URL ends at white
/// space or a quote. Pure; any thread.
std::string MaskURLPasswordsInText(std::string_view text);
/// Percent-encodes everything outside the unreserved characters of a URL, so that a user name
/// or password from the settings cannot change where a URL points. Pure; any thread.
std::string EncodeURLUserInfo(std::string_view text);
/// The user information of a URL for these credentials, "user:password@" (encoded; ":password"
/// left out when it is empty), or empty when both are empty. Pure; any thread.
std::string URLUserInfo(std::string_view user, std::string_view password);

}  // namespace kes
