#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaudio {

class FileCursor;

/// The tag blocks a file stream offers as lists of "NAME=value" lines, all UTF-8.
enum class TagBlock {
  OggComments,   ///< Vorbis comments of Ogg Vorbis and FLAC files, in file order
  RiffInfo,      ///< RIFF LIST/INFO chunks of WAV files ("IART=..."), in file order
  Mp4,           ///< iTunes-style ilst items of MP4 files ("title=...", "artist=...")
  IcyHeaders,    ///< response header lines of a URL stream ("icy-name:...")
  ShoutcastMeta  ///< the last ICY metadata text of a URL stream ("StreamTitle='...';")
};

/// The broadcast-wave `bext` chunk; texts UTF-8, cut at the first zero of their field.
struct Bext {
  std::string description;  ///< 256 bytes in the file
  std::string originator;   ///< 32 bytes
  std::string originatorReference;
  std::string originationDate;  ///< "yyyy-mm-dd"
  std::string originationTime;  ///< "hh:mm:ss"
  std::uint64_t timeReference = 0;
  int version = 0;
  std::string codingHistory;
};

/// Every tag block read from one file when it was opened; immutable afterwards, so any thread
/// may read it while the stream lives.
struct TagSet {
  std::vector<std::string> ogg;
  std::vector<std::string> riffInfo;
  std::vector<std::string> mp4;
  std::vector<std::string> icyHeaders;
  std::optional<Bext> bext;
  /// The text of a RIFF DISP chunk of type CF_TEXT.
  std::optional<std::string> display;

  const std::vector<std::string>& block(TagBlock which) const noexcept;
};

/// Text from a file as UTF-8: bytes that are valid UTF-8 stay as they are, anything else is read
/// as Windows-1252. Trailing zero bytes are dropped.
std::string textFromBytes(std::string_view bytes);

/// What the RIFF reader learns about the audio besides the tags.
struct RiffFacts {
  bool riff = false;
  /// The WAVE format tag (1 PCM, 3 float, ...; of the subformat for WAVE_FORMAT_EXTENSIBLE).
  int formatTag = 0;
};

/// Readers of the tag blocks; each leaves the cursor at an unspecified offset and never throws
/// on malformed input (it keeps what it read before the damage).
RiffFacts readRiffTags(FileCursor& file, TagSet& tags);
void readFlacComments(FileCursor& file, TagSet& tags);
void readMp4Tags(FileCursor& file, TagSet& tags);

}  // namespace kaudio
