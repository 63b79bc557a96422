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

/// MySQL-family servers keep `?` markers, but their lexer reads `?ORDER` as one unknown word:
/// this puts a blank after every `?` outside '...' and "..." literals (backslash escapes and
/// doubled quotes), `...` identifiers and comments (`-- `, `#`, `/* */`) that an identifier
/// character follows. Everything else is copied as it stands.
std::string SpaceAfterMySqlMarkers(std::string_view sql);

}  // namespace kes::sql
