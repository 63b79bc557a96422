/*
 * Splits the bytes of a radio response into audio and metadata texts, and finds the stream's
 * address when the response is a playlist instead. The splitter is a state machine whose members
 * carry its place in the stream from one call to the next. The playlist functions keep no state:
 * playlistKind() names the format, and firstPlaylistEntry() needs that result to know how to read
 * the body.
 */
#include "Icy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Tags.h"

namespace kaudio {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

// Only s is lowered, so prefix has to be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

/// Text bytes only (tabs and line ends allowed): audio data has control bytes early on.
bool looksLikeText(std::string_view s) {
  s = s.substr(0, 64);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 || c == '\t' || c == '\r' || c == '\n';
  });
}

/// The path of a URL without query and fragment, lower case.
std::string pathOf(std::string_view url) {
  const auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  // From here "/Live.PLS?id=1" becomes "/live.pls", which the suffix tests can match.
  rest = rest.substr(slash);
  rest = rest.substr(0, rest.find_first_of("?#"));
  return lower(rest);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

void IcySplitter::feed(std::string_view data, std::string& audio, std::vector<std::string>& metas) {
  if (metaint_ == 0) {
    audio.append(data);
    return;
  }
  while (!data.empty()) {
    if (inLength_) {
      // A length byte of 3 announces 3 * 16 = 48 bytes. The cast keeps values from 128 up from
      // turning negative where char is signed.
      metaLeft_ = std::size_t(static_cast<unsigned char>(data.front())) * 16;
      data.remove_prefix(1);
      inLength_ = false;
      meta_.clear();
      // An empty block must restart the count here: with untilMeta_ left at 0, the next pass would
      // take no audio and then read an audio byte as a length.
      if (metaLeft_ == 0) untilMeta_ = metaint_;
      continue;
    }
    if (metaLeft_ > 0) {
      // The block may go on in a later call. meta_ gathers the parts and the text is converted
      // only once whole, so a character split between calls stays intact.
      const std::size_t n = std::min(metaLeft_, data.size());
      meta_.append(data.substr(0, n));
      data.remove_prefix(n);
      metaLeft_ -= n;
      if (metaLeft_ == 0) {
        std::string text = textFromBytes(meta_);
        if (!text.empty()) metas.push_back(std::move(text));
        untilMeta_ = metaint_;
      }
      continue;
    }
    const std::size_t n = std::min(untilMeta_, data.size());
    audio.append(data.substr(0, n));
    data.remove_prefix(n);
    untilMeta_ -= n;
    if (untilMeta_ == 0) inLength_ = true;
  }
}

std::string urlForDisplay(std::string_view url) {
  const auto scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto end = url.find_first_of("/?#", start);
  const std::string_view authority =
      url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  // The last '@' ends the user information, so one inside a password goes too, while one in the
  // path or query lies outside authority and stays.
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out.append(authority.substr(at + 1));
  if (end != std::string_view::npos) out.append(url.substr(end));
  return out;
}

PlaylistKind playlistKind(std::string_view contentType, std::string_view url, std::string_view bodyStart) {
  // Parameters are cut off, so "Audio/MPEGURL; charset=utf-8" matches. A type listed here decides
  // at once, without a look at the body.
  const std::string type = lower(trim(contentType.substr(0, contentType.find(';'))));
  if (type == "audio/x-scpls" || type == "audio/scpls" || type == "application/pls+xml")
    return PlaylistKind::Pls;
  if (type == "audio/x-mpegurl" || type == "audio/mpegurl" || type == "application/x-mpegurl")
    return PlaylistKind::M3u;
  if (!looksLikeText(bodyStart)) return PlaylistKind::None;
  const std::string_view body = trim(bodyStart);
  if (startsWithNoCase(body, "[playlist]")) return PlaylistKind::Pls;
  if (startsWithNoCase(body, "#extm3u")) return PlaylistKind::M3u;
  const std::string path = pathOf(url);
  if (endsWith(path, ".pls")) return PlaylistKind::Pls;
  if (endsWith(path, ".m3u")) return PlaylistKind::M3u;
  return PlaylistKind::None;
}

std::optional<std::string> firstPlaylistEntry(std::string_view body, PlaylistKind kind) {
  std::optional<std::string> first;
  long firstNumber = 0;
  while (!body.empty()) {
    const auto nl = body.find('\n');
    const std::string_view line = trim(body.substr(0, nl));
    body = nl == std::string_view::npos ? std::string_view{} : body.substr(nl + 1);
    if (line.empty()) continue;
    if (kind == PlaylistKind::M3u) {
      if (line.front() != '#') return std::string(line);
      continue;
    }
    if (kind != PlaylistKind::Pls || !startsWithNoCase(line, "file")) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string digits(trim(line.substr(4, eq - 4)));
    char* stop = nullptr;
    const long number = std::strtol(digits.c_str(), &stop, 10);
    // strtol also stops at the terminator for an empty string, so emptiness needs its own test:
    // "File=x" and "File1a=x" are both skipped.
    if (digits.empty() || *stop != '\0') continue;
    const std::string_view value = trim(line.substr(eq + 1));
    if (value.empty()) continue;
    // The lowest number wins wherever it stands, so File2 followed by File1 gives File1. With
    // equal numbers the earlier line stays.
    if (!first || number < firstNumber) {
      first = std::string(value);
      firstNumber = number;
    }
  }
  return first;
}

}  // namespace kaudio
