#include "platform/sql/SqlError.h"

#include <array>
#include <utility>

namespace kes::sql {

namespace {

constexpr std::string_view kMask = "***";

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (Lower(text[pos + i]) != word[i]) return false;
  return true;
}

/// The end of a value that starts at `pos`: a quoted value up to its closing quote (doubled
/// quotes stay inside), otherwise up to a separator.
std::size_t ValueEnd(std::string_view text, std::size_t pos) {
  if (pos < text.size() && (text[pos] == '\'' || text[pos] == '"')) {
    const char quote = text[pos];
    std::size_t i = pos + 1;
    while (i < text.size()) {
      if (text[i] == quote) {
        if (i + 1 < text.size() && text[i + 1] == quote) {
          i += 2;
          continue;
        }
        return i + 1;
      }
      ++i;
    }
    return text.size();
  }
  std::size_t i = pos;
  while (i < text.size() && text[i] != ';' && text[i] != '&' && text[i] != ' ' && text[i] != '\t' &&
         text[i] != '\n' && text[i] != '\r')
    ++i;
  return i;
}

/// Masks the quoted value or bare word at `pos`, keeping the quotes so the text stays readable.
std::size_t AppendMaskedValue(std::string& out, std::string_view text, std::size_t pos) {
  const std::size_t end = ValueEnd(text, pos);
  if (end > pos && (text[pos] == '\'' || text[pos] == '"')) {
    out += text[pos];
    out += kMask;
    out += text[pos];
  } else if (end > pos) {
    out += kMask;
  }
  return end;
}

/// Keys whose value is a password: password=..., pwd=..., passwd=... (blanks allowed around '='),
/// and the SQL forms PASSWORD 'x', PASSWORD('x') and IDENTIFIED BY 'x'.
bool MatchPasswordKey(std::string_view text, std::size_t pos, std::size_t& valueStart) {
  static constexpr std::array<std::string_view, 3> kKeys = {"password", "passwd", "pwd"};
  if (pos > 0 && IsWordChar(text[pos - 1])) return false;
  for (const auto key : kKeys) {
    if (!StartsWithNoCase(text, pos, key)) continue;
    std::size_t i = pos + key.size();
    while (i < text.size() && text[i] == ' ')
      ++i;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && text[i] == ' ')
        ++i;
      // SET PASSWORD = PASSWORD('x'): the function's literal is masked where it stands.
      std::size_t call = i + 8;
      while (call < text.size() && text[call] == ' ')
        ++call;
      if (StartsWithNoCase(text, i, "password") && call < text.size() && text[call] == '(') return false;
      valueStart = i;
      return true;
    }
    // The SQL form: PASSWORD 'literal' (CREATE ROLE, ALTER ROLE/USER), and MySQL's
    // PASSWORD('literal').
    if (key == "password" && i < text.size() && text[i] == '(') {
      ++i;
      while (i < text.size() && text[i] == ' ')
        ++i;
      if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
        valueStart = i;
        return true;
      }
    }
    if (key == "password" && i > pos + key.size() && i < text.size() && text[i] == '\'') {
      valueStart = i;
      return true;
    }
  }
  // MySQL's IDENTIFIED BY 'literal' (CREATE USER, ALTER USER, GRANT).
  if (StartsWithNoCase(text, pos, "identified")) {
    std::size_t i = pos + 10;
    const std::size_t blanks = i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
      ++i;
    if (i > blanks && StartsWithNoCase(text, i, "by")) {
      i += 2;
      const std::size_t afterBy = i;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
        ++i;
      if (i > afterBy && i < text.size() && (text[i] == '\'' || text[i] == '"')) {
        valueStart = i;
        return true;
      }
    }
  }
  return false;
}

/// "://user:password@": masks the password of the user-info part of a URL.
bool MatchUserInfo(std::string_view text, std::size_t pos, std::size_t& passwordStart, std::size_t& at) {
  if (!text.substr(pos).starts_with("://")) return false;
  const std::size_t start = pos + 3;
  std::size_t end = start;
  while (end < text.size() && text[end] != '/' && text[end] != '@' && text[end] != ' ' && text[end] != '?')
    ++end;
  if (end >= text.size() || text[end] != '@') return false;
  const std::size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon >= end) return false;
  passwordStart = colon + 1;
  at = end;
  return true;
}

}  // namespace

SqlError::SqlError(std::string message, int nativeCode, std::string sqlState, std::string statement,
                   bool connectionLost)
    : std::runtime_error(RedactSecrets(message)),
      nativeCode_(nativeCode),
      sqlState_(std::move(sqlState)),
      statement_(RedactSecrets(statement)),
      connectionLost_(connectionLost) {}

std::string RedactSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t valueStart = 0;
    std::size_t at = 0;
    if (MatchPasswordKey(text, i, valueStart)) {
      out.append(text.substr(i, valueStart - i));
      i = AppendMaskedValue(out, text, valueStart);
      continue;
    }
    if (MatchUserInfo(text, i, valueStart, at)) {
      out.append(text.substr(i, valueStart - i));
      out += kMask;
      i = at;
      continue;
    }
    out += text[i];
    ++i;
  }
  return out;
}

std::string RedactSecrets(std::string_view text, std::string_view secret) {
  std::string out = RedactSecrets(text);
  if (secret.size() < 3) return out;
  std::size_t pos = 0;
  while ((pos = out.find(secret, pos)) != std::string::npos) {
    out.replace(pos, secret.size(), kMask);
    pos += kMask.size();
  }
  return out;
}

}  // namespace kes::sql
