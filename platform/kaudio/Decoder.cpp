/*
 * Matches the file's first 16 bytes against known signatures, then falls back to slower probes.
 * The candidates share one FileCursor, so a rewind follows when Vorbis or a factory declines. Ogg
 * data that is not Vorbis thus still reaches the extra factories, and the MPEG frame search runs
 * last.
 */
#include "Decoder.h"

#include <cstring>

#include "FlacDecoder.h"
#include "Mpg123Decoder.h"
#include "SndfileDecoder.h"
#include "VorbisDecoder.h"

namespace kaudio {

std::unique_ptr<Decoder> openDecoder(FileIo io, const std::vector<DecoderFactory>& extra, WarningSink warn) {
  auto file = std::make_shared<FileCursor>(std::move(io));
  unsigned char head[16] = {};
  const std::int64_t got = file->read(head, sizeof head);
  if (got < 0) throw Error(Err::FileOpen, "the file cannot be read");
  if (!file->seek(0)) throw Error(Err::FileOpen, "the file cannot be rewound");
  // The length test keeps unread zero bytes out of the match: with got = 3, "RIFF" needs 4 and
  // fails.
  auto is = [&](const char* magic, std::size_t at = 0) {
    return got >= std::int64_t(at + std::strlen(magic)) &&
           std::memcmp(head + at, magic, std::strlen(magic)) == 0;
  };
  if (is("RIFF") || is("RF64") || is("FORM")) return std::make_unique<SndfileDecoder>(file);
  // The sink is moved only in return statements, so branches reached later still hold it.
  if (is("fLaC")) return std::make_unique<FlacDecoder>(file, std::move(warn));
  if (is("OggS")) {
    if (auto d = VorbisDecoder::open(file)) return d;
    if (!file->seek(0)) throw Error(Err::FileOpen, "the file cannot be rewound");
  } else if (is("ID3")) {
    // FLAC files may carry an ID3v2 tag in front; everything else with one is MPEG audio.
    if (FlacDecoder::isFlac(*file)) return std::make_unique<FlacDecoder>(file, std::move(warn));
    return std::make_unique<Mpg123Decoder>(file, 0, std::move(warn));
  } else if (got >= 4 && Mpg123Decoder::frameHeader(head)) {
    return std::make_unique<Mpg123Decoder>(file, 0, std::move(warn));
  }
  for (const auto& factory : extra) {
    if (auto d = factory(file)) return d;
    if (!file->seek(0)) throw Error(Err::FileOpen, "the file cannot be rewound");
  }
  // MPEG audio behind junk or a damaged tag, after every format that names itself.
  const std::int64_t first = Mpg123Decoder::findFirstFrame(*file);
  if (!file->seek(0)) throw Error(Err::FileOpen, "the file cannot be rewound");
  // The decoder starts at the found offset, past the junk; zero or a negative result ends in the
  // FileForm error.
  if (first > 0) return std::make_unique<Mpg123Decoder>(file, first, std::move(warn));
  throw Error(Err::FileForm, "unsupported file format");
}

}  // namespace kaudio
