#include "Decoder.h"

#include <cstring>

#include "Mpg123Decoder.h"
#include "SndfileDecoder.h"
#include "VorbisDecoder.h"

namespace kaudio {

namespace {

/// An MPEG audio frame header at p: sync, a valid layer, bit rate and sample rate.
bool mpegHeader(const unsigned char* p) {
  return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[1] & 0x06) != 0 && (p[2] & 0xF0) != 0xF0 &&
         (p[2] & 0x0C) != 0x0C;
}

}  // namespace

std::unique_ptr<Decoder> openDecoder(FileIo io, const std::vector<DecoderFactory>& extra) {
  auto file = std::make_shared<FileCursor>(std::move(io));
  unsigned char head[16] = {};
  const std::int64_t got = file->read(head, sizeof head);
  if (got < 0) throw Error(Err::FileOpen, "the file cannot be read");
  if (!file->seek(0)) throw Error(Err::FileOpen, "the file cannot be rewound");
  auto is = [&](const char* magic, std::size_t at = 0) {
    return got >= std::int64_t(at + std::strlen(magic)) &&
           std::memcmp(head + at, magic, std::strlen(magic)) == 0;
  };
  if (is("RIFF") || is("RF64") || is("FORM") || is("fLaC")) return std::make_unique<SndfileDecoder>(file);
  if (is("OggS")) {
    if (auto d = VorbisDecoder::open(file)) return d;
    if (!file->seek(0)) throw Error(Err::FileOpen, "the file cannot be rewound");
  } else if (is("ID3")) {
    // FLAC files may carry an ID3v2 tag in front; everything else with one is MPEG audio.
    if (auto d = SndfileDecoder::openFlacAfterId3(file)) return d;
    return std::make_unique<Mpg123Decoder>(file);
  } else if (got >= 4 && mpegHeader(head)) {
    return std::make_unique<Mpg123Decoder>(file);
  }
  for (const auto& factory : extra) {
    if (auto d = factory(file)) return d;
    if (!file->seek(0)) throw Error(Err::FileOpen, "the file cannot be rewound");
  }
  throw Error(Err::FileForm, "unsupported file format");
}

}  // namespace kaudio
