#include "SndfileDecoder.h"

#include <sndfile.h>

#include <cstdio>
#include <cstring>

namespace kaudio {

namespace {

sf_count_t lengthCallback(void* handle) {
  return sf_count_t(static_cast<FileCursor*>(handle)->size());
}
sf_count_t seekCallback(sf_count_t offset, int whence, void* handle) {
  return sf_count_t(static_cast<FileCursor*>(handle)->seekFrom(offset, whence));
}
sf_count_t readCallback(void* buffer, sf_count_t count, void* handle) {
  const std::int64_t n = static_cast<FileCursor*>(handle)->read(buffer, count);
  return n < 0 ? 0 : sf_count_t(n);
}
sf_count_t writeCallback(const void*, sf_count_t, void*) {
  return 0;
}
sf_count_t tellCallback(void* handle) {
  return sf_count_t(static_cast<FileCursor*>(handle)->tell());
}

}  // namespace

SndfileDecoder::SndfileDecoder(std::shared_ptr<FileCursor> file) : file_(std::move(file)) {
  unsigned char magic[4] = {};
  file_->seek(0);
  file_->readExact(magic, 4);
  if (std::memcmp(magic, "RIFF", 4) == 0) {
    const RiffFacts facts = readRiffTags(*file_, tags_);
    codec_ = CodecWav | std::uint32_t(facts.formatTag & 0xFFFF);
  } else {
    readFlacComments(*file_, tags_);
  }
  if (!file_->seek(0)) throw Error(Err::FileOpen, "the file cannot be rewound");
  SF_VIRTUAL_IO io{lengthCallback, seekCallback, readCallback, writeCallback, tellCallback};
  SF_INFO info{};
  sf_ = sf_open_virtual(&io, SFM_READ, &info, file_.get());
  if (!sf_) throw Error(Err::FileForm, std::string("libsndfile: ") + sf_strerror(nullptr));
  rate_ = info.samplerate;
  channels_ = info.channels;
  seekable_ = info.seekable != 0 && file_->seekable();
  if (info.frames >= 0 && info.frames < SF_COUNT_MAX) length_ = Frames(info.frames);
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_AIFF:
      codec_ = CodecAiff;
      break;
    case SF_FORMAT_FLAC:
      codec_ = CodecFlac;
      break;
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
      if (codec_ == CodecWav) {
        const int sub = info.format & SF_FORMAT_SUBMASK;
        codec_ |= (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) ? 3u : 1u;
      }
      break;
    default:
      sf_close(sf_);
      sf_ = nullptr;
      throw Error(Err::FileForm, "not a WAV, AIFF or FLAC file");
  }
}

SndfileDecoder::~SndfileDecoder() {
  if (sf_) sf_close(sf_);
}

std::unique_ptr<SndfileDecoder> SndfileDecoder::openFlacAfterId3(std::shared_ptr<FileCursor> file) {
  unsigned char h[10];
  if (!file->seek(0) || !file->readExact(h, 10)) return nullptr;
  const std::int64_t skip = 10 + (std::int64_t(h[6] & 0x7F) << 21 | std::int64_t(h[7] & 0x7F) << 14 |
                                  std::int64_t(h[8] & 0x7F) << 7 | std::int64_t(h[9] & 0x7F));
  unsigned char magic[4];
  const bool flac = file->seek(skip) && file->readExact(magic, 4) && std::memcmp(magic, "fLaC", 4) == 0;
  if (!file->seek(0)) throw Error(Err::FileOpen, "the file cannot be rewound");
  return flac ? std::make_unique<SndfileDecoder>(std::move(file)) : nullptr;
}

Frames SndfileDecoder::read(float* out, Frames frames) {
  const sf_count_t n = sf_readf_float(sf_, out, sf_count_t(frames));
  return n < 0 ? 0 : Frames(n);
}

bool SndfileDecoder::seek(Frames frame) {
  if (!seekable_ || frame < 0 || (length_ && frame > *length_)) return false;
  return sf_seek(sf_, sf_count_t(frame), SEEK_SET) == sf_count_t(frame);
}

}  // namespace kaudio
