/*
 * Finds the password in a URL and replaces it with a fixed mask, in a single name or anywhere in
 * running text, and builds the user part of a URL. FindURLPassword yields the password as a
 * half-open range of offsets, on which URLPassword, MaskURLUserInfo and MaskURLSecrets rest.
 * MaskURLPasswordsInText instead finds each URL in the text itself and also accepts schemes that
 * GetURLType does not know.
 */
#include "core/tools/URLTools.h"

#include "core/tools/TextTools.h"

namespace kes {

namespace {

constexpr std::string_view kMasked = "***";
constexpr std::string_view kDBServerScheme = "dbserver:";

std::string ReplaceAllOf(std::string text, std::string_view what, std::string_view with) {
  if (what.empty()) return text;
  // The search resumes after the inserted text. Otherwise replacing "*" with "***" would find its
  // own output and never end.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace

bool FindURLPassword(std::string_view name, std::size_t& begin, std::size_t& end) {
  const int type = GetURLType(name);
  if (type == 0) return false;
  std::size_t start = 0;
  if (type == 2) {
    // Also "dbserver:" without the slashes: such a name is invalid, but its password must go.
    start = kDBServerScheme.size();
    if (name.substr(start, 2) == "//") start += 2;
  } else {
    const std::size_t scheme = name.find("://");
    if (scheme == std::string_view::npos) return false;
    start = scheme + 3;
  }
  const std::string_view rest = name.substr(start);
  // For type 2 the whole rest is searched, so "/", "?" and "#" may occur in the password; for the
  // others they end the authority.
  const std::string_view authority = type == 2 ? rest : rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the password and the first ":" starts it, so a password may itself contain
  // both characters.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return false;
  begin = start + colon + 1;
  end = start + at;
  return true;
}

std::string URLPassword(std::string_view url) {
  std::size_t begin = 0;
  std::size_t end = 0;
  if (!FindURLPassword(url, begin, end)) return {};
  return std::string(url.substr(begin, end - begin));
}

std::string MaskURLUserInfo(std::string_view name) {
  std::size_t begin = 0;
  std::size_t end = 0;
  if (!FindURLPassword(name, begin, end)) return std::string(name);
  return std::string(name.substr(0, begin)) + std::string(kMasked) + std::string(name.substr(end));
}

// Replaces the password wherever it occurs in the text, also outside the URL. The decoded form is
// replaced too, since a message may show "p@ss" where the URL has "p%40ss".
std::string MaskURLSecrets(std::string text, std::string_view url) {
  text = ReplaceAllOf(std::move(text), url, MaskURLUserInfo(url));
  const std::string password = URLPassword(url);
  if (!password.empty()) {
    text = ReplaceAllOf(std::move(text), password, kMasked);
    text = ReplaceAllOf(std::move(text), URLDecode(password), kMasked);
  }
  return text;
}

namespace {

bool EndsURL(char c) noexcept {
  // Compared as unsigned, because UTF-8 bytes would be negative where char is signed and would
  // then end the URL.
  return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>';
}

bool InScheme(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Where the password of the URL that starts at `start` lies; false when it has none. `end` is
// where the URL ends in the text.
bool FindPasswordAt(std::string_view text, std::size_t start, std::size_t& begin, std::size_t& end) {
  std::size_t stop = start;
  while (stop < text.size() && !EndsURL(text[stop]))
    ++stop;
  const std::string_view url = text.substr(start, stop - start);
  if (GetURLType(url) == 2) {
    if (!FindURLPassword(url, begin, end)) return false;
  } else {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    const std::size_t from = scheme + 3;
    // When no delimiter follows, the count becomes a huge number and substr clamps it to the end
    // of the URL.
    const std::string_view authority = url.substr(from, url.find_first_of("/?#", from) - from);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return false;
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return false;
    begin = from + colon + 1;
    end = from + at;
  }
  // Offsets so far count from the start of the URL; this turns them into offsets in the whole
  // text.
  begin += start;
  end += start;
  return true;
}

}  // namespace

std::string MaskURLPasswordsInText(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // A URL starts at its scheme: the letters before "://", or "dbserver:" at a word's start.
    std::size_t start = std::string_view::npos;
    if (text.compare(i, 3, "://") == 0) {
      std::size_t s = i;
      // Walks back from "://" over the scheme, but not into text already copied, so begin cannot
      // fall before `copied`.
      while (s > copied && InScheme(text[s - 1]))
        --s;
      if (s < i) start = s;
    } else if ((i == 0 || EndsURL(text[i - 1])) && GetURLType(text.substr(i)) == 2) {
      start = i;
    }
    std::size_t begin = 0;
    std::size_t end = 0;
    if (start != std::string_view::npos && FindPasswordAt(text, start, begin, end)) {
      out.append(text.substr(copied, begin - copied));
      out.append(kMasked);
      copied = end;
      i = end;
      continue;
    }
    ++i;
  }
  out.append(text.substr(copied));
  return out;
}

// Stricter than URLEncode, which leaves ":" and "@" as they are. Here both are encoded, so
// FindURLPassword splits the result at the right places and URLDecode restores the original.
std::string EncodeURLUserInfo(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Gives "user:password@", or "user@" without a password, ready to stand before the host. A
// password without a user gives ":password@".
std::string URLUserInfo(std::string_view user, std::string_view password) {
  if (user.empty() && password.empty()) return {};
  std::string out = EncodeURLUserInfo(user);
  if (!password.empty()) out += ":" + EncodeURLUserInfo(password);
  return out + "@";
}

}  // namespace kes
