/*
 * Splits a connection URL into protocol, server address, database and parameters without opening
 * anything. Parse works from left to right on views of the caller's text: it cuts off the prefix
 * and the protocol, then the parameter tail, and what remains decides between the file form and
 * the server form. Malformed input ends in a SqlError that says why. Parameter keys are lowered
 * both when stored and when looked up, so their case does not matter.
 */
#include "platform/sql/ConnectionUrl.h"

#include <charconv>

#include "platform/sql/SqlError.h"

namespace kes::sql {

namespace {

constexpr std::string_view kPrefix = "zdbc:";

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

[[noreturn]] void Invalid(std::string_view url, std::string_view why) {
  throw SqlError("Invalid connection URL \"" + std::string(url) + "\": " + std::string(why));
}

// Splits the tail at ';' or '&', so neither can occur inside a value; values are stored as
// written, without percent-decoding. In "a=1;;B" the empty item is skipped and "b" gets an empty
// value. A repeated key keeps its last value.
void ParseParameters(std::string_view url, std::string_view tail, ConnectionUrl& result) {
  std::size_t start = 0;
  while (start <= tail.size()) {
    std::size_t end = tail.find_first_of(";&", start);
    if (end == std::string_view::npos) end = tail.size();
    const std::string_view item = tail.substr(start, end - start);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      if (eq == 0) Invalid(url, "a parameter has no name");
      const std::string key = ToLower(item.substr(0, eq == std::string_view::npos ? item.size() : eq));
      result.parameters[key] =
          eq == std::string_view::npos ? std::string() : std::string(item.substr(eq + 1));
    }
    // For the last item this gives tail.size() + 1, which ends the loop.
    start = end + 1;
  }
}

}  // namespace

ConnectionUrl ConnectionUrl::Parse(std::string_view url) {
  if (url.size() < kPrefix.size() || ToLower(url.substr(0, kPrefix.size())) != kPrefix)
    Invalid(url, "it does not begin with \"zdbc:\"");
  std::string_view rest = url.substr(kPrefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) Invalid(url, "no protocol");
  ConnectionUrl result;
  result.protocol = ToLower(rest.substr(0, colon));
  rest = rest.substr(colon + 1);

  // The tail is cut off first so that a '/' or ':' in a parameter value is not taken for part of
  // the address.
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    ParseParameters(url, rest.substr(question + 1), result);
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with("//")) {
    result.database = std::string(rest);
    return result;
  }
  result.serverForm = true;
  rest = rest.substr(2);
  std::size_t slash = 0;
  std::string_view authority;
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) Invalid(url, "an IPv6 address lacks its closing bracket");
    result.host = std::string(rest.substr(1, close - 1));
    // For "[::1]:5432/kes" the host is "::1", authority becomes ":5432" and rest ":5432/kes".
    // Looking for the port after the bracket keeps the address's own colons out of it.
    authority = rest.substr(close + 1);
    slash = authority.find('/');
    authority = authority.substr(0, slash == std::string_view::npos ? authority.size() : slash);
    if (!authority.empty() && authority[0] != ':') Invalid(url, "text after the IPv6 address");
    rest = rest.substr(close + 1);
  } else {
    slash = rest.find('/');
    authority = rest.substr(0, slash == std::string_view::npos ? rest.size() : slash);
    const std::size_t portColon = authority.rfind(':');
    result.host =
        std::string(authority.substr(0, portColon == std::string_view::npos ? authority.size() : portColon));
    authority = portColon == std::string_view::npos ? std::string_view() : authority.substr(portColon);
  }
  if (result.host.find('@') != std::string::npos)
    Invalid(url, "user names and passwords belong in the login or the user and password parameters");
  // Here authority is either empty or starts with the port's colon, so "host:" is refused for its
  // missing digits, as are "host:0" and "host:80x".
  if (!authority.empty()) {
    const std::string_view digits = authority.substr(1);
    int port = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || port < 1 ||
        port > 65535)
      Invalid(url, "the port is not a number from 1 to 65535");
    result.port = port;
  }
  // The slash is required, but the name after it may be empty.
  slash = rest.find('/');
  if (slash == std::string_view::npos) Invalid(url, "no database after the host");
  result.database = std::string(rest.substr(slash + 1));
  return result;
}

std::optional<std::string> ConnectionUrl::Parameter(std::string_view key) const {
  const auto it = parameters.find(ToLower(key));
  if (it == parameters.end()) return std::nullopt;
  return it->second;
}

}  // namespace kes::sql
