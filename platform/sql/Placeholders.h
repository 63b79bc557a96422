#pragma once

#include <string>
#include <string_view>

namespace kes::sql {

/// The result of turning `?` markers into PostgreSQL's numbered `$n` markers. Plain value; any
/// thread.
struct PlaceholderTranslation {
  std::string sql;
  int parameterCount = 0;
};

/// Replaces every `?` outside string literals, quoted identifiers, comments and dollar quotes by
/// `$n ` (with a blank after it, so that `?ORDER` does not become the invalid `$1ORDER`).
/// `standardConformingStrings` follows the server setting of that name: when off, a backslash
/// escapes the next character inside ordinary '...' literals as well as inside E'...' literals.
/// An unterminated literal or comment is copied as it stands; the server reports it.
PlaceholderTranslation TranslatePlaceholders(std::string_view sql, bool standardConformingStrings);

}  // namespace kes::sql
