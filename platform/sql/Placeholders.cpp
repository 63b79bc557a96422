/*
 * Rewrites `?` markers in SQL text for two server families while leaving quoted text and comments
 * untouched. Both public functions make one pass from left to right: at a character that opens a
 * protected span, a helper or a search finds the span's end and the whole span is copied at once.
 * Other characters are copied singly. The functions keep no state between calls, so the result
 * depends on the arguments alone.
 */
#include "platform/sql/Placeholders.h"

namespace kes::sql {

namespace {

bool IsIdentStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes of 0x80 and above count as letters, so multi-byte UTF-8 names stay whole; the unsigned
  // copy is needed because char may be signed.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}

bool IsIdentChar(char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$';
}

/// The end (one past the closing quote) of a '...' literal starting at `pos`.
std::size_t SkipQuoted(std::string_view sql, std::size_t pos, char quote, bool backslashEscapes) {
  std::size_t i = pos + 1;
  while (i < sql.size()) {
    const char c = sql[i];
    if (backslashEscapes && c == '\\') {
      // Steps over the escaped character, so `\'` does not close the literal; the step may pass
      // the end, which the final return covers.
      i += 2;
      continue;
    }
    if (c == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return sql.size();
}

/// The end of a nested /* ... */ comment starting at `pos`.
std::size_t SkipBlockComment(std::string_view sql, std::size_t pos) {
  int depth = 0;
  std::size_t i = pos;
  while (i < sql.size()) {
    if (sql.substr(i, 2) == "/*") {
      ++depth;
      i += 2;
    } else if (sql.substr(i, 2) == "*/") {
      --depth;
      i += 2;
      if (depth == 0) return i;
    } else {
      ++i;
    }
  }
  return sql.size();
}

/// The tag ("$$" or "$name$") of a dollar quote starting at `pos`, or empty.
std::string_view DollarTag(std::string_view sql, std::size_t pos) {
  std::size_t i = pos + 1;
  if (i < sql.size() && sql[i] == '$') return sql.substr(pos, 2);
  if (i >= sql.size() || !IsIdentStart(sql[i])) return {};
  // IsIdentChar accepts `$`, so the loop must exclude it to stop at the tag's closing sign.
  while (i < sql.size() && IsIdentChar(sql[i]) && sql[i] != '$')
    ++i;
  if (i < sql.size() && sql[i] == '$') return sql.substr(pos, i + 1 - pos);
  return {};
}

}  // namespace

PlaceholderTranslation TranslatePlaceholders(std::string_view sql, bool standardConformingStrings) {
  PlaceholderTranslation result;
  result.sql.reserve(sql.size() + 16);
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    const bool afterIdent = i > 0 && IsIdentChar(sql[i - 1]);
    std::size_t end = i;
    if (c == '\'') {
      // E'...' always takes backslash escapes; the prefix letter was copied already.
      const bool escapePrefix =
          i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && !(i > 1 && IsIdentChar(sql[i - 2]));
      // In `date'...'` the letter before the quote is `e`, but the `t` before that shows the end
      // of a name, not an E prefix.
      end = SkipQuoted(sql, i, '\'', escapePrefix || !standardConformingStrings);
    } else if (c == '"') {
      end = SkipQuoted(sql, i, '"', false);
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = SkipBlockComment(sql, i);
    } else if (c == '$' && !afterIdent) {
      const std::string_view tag = DollarTag(sql, i);
      if (!tag.empty()) {
        const std::size_t close = sql.find(tag, i + tag.size());
        end = close == std::string_view::npos ? sql.size() : close + tag.size();
      }
    } else if (c == '?') {
      result.sql += '$';
      result.sql += std::to_string(++result.parameterCount);
      result.sql += ' ';
      ++i;
      continue;
    }
    // `end` still equal to `i` means no span began here, as with the `$` of `$1`, where DollarTag
    // returns empty.
    if (end > i) {
      result.sql.append(sql.substr(i, end - i));
      i = end;
    } else {
      result.sql += c;
      ++i;
    }
  }
  return result;
}

std::string SpaceAfterMySqlMarkers(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 8);
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    std::size_t end = i;
    if (c == '\'' || c == '"') {
      end = SkipQuoted(sql, i, c, true);
    } else if (c == '`') {
      end = SkipQuoted(sql, i, '`', false);
    } else if (c == '#' || (c == '-' && sql.substr(i, 3) == "-- ") || (c == '-' && sql.substr(i) == "--")) {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const std::size_t close = sql.find("*/", i + 2);
      end = close == std::string_view::npos ? sql.size() : close + 2;
    } else if (c == '?') {
      out += '?';
      ++i;
      if (i < sql.size() && IsIdentChar(sql[i])) out += ' ';
      continue;
    }
    if (end > i) {
      out.append(sql.substr(i, end - i));
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace kes::sql
