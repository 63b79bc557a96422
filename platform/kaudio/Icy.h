#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaudio {

/// Separates the audio bytes of an ICY stream from the metadata blocks that the server puts
/// after every `metaint` audio bytes (a length byte n, then 16 n bytes of text padded with
/// zeros). Keeps its place across calls, so the data may come in pieces of any size. Used by one
/// network thread at a time.
class IcySplitter {
 public:
  /// `metaint` 0: no metadata, every byte is audio.
  explicit IcySplitter(std::size_t metaint) : metaint_(metaint), untilMeta_(metaint) {}

  /// Appends the audio bytes of `data` to `audio` and every metadata text completed in it to
  /// `metas` (UTF-8, trailing zeros dropped; empty blocks are left out).
  void feed(std::string_view data, std::string& audio, std::vector<std::string>& metas);

 private:
  const std::size_t metaint_;
  std::size_t untilMeta_;
  /// Metadata bytes still to come (after the length byte), and the block read so far.
  std::size_t metaLeft_ = 0;
  bool inLength_ = false;
  std::string meta_;
};

/// The URL with its user information ("user:password@") removed, for error texts and logs.
std::string urlForDisplay(std::string_view url);

enum class PlaylistKind { None, Pls, M3u };

/// Whether a response is a playlist to follow: by its content type, else by the extension of
/// the URL's path (.pls, .m3u), and only when the body does not start like audio.
PlaylistKind playlistKind(std::string_view contentType, std::string_view url, std::string_view bodyStart);

/// The first entry of a .pls ("File1=...", else the first "FileN=" line) or .m3u (the first line
/// that is neither empty nor a comment) body; nullopt when there is none.
std::optional<std::string> firstPlaylistEntry(std::string_view body, PlaylistKind kind);

}  // namespace kaudio
