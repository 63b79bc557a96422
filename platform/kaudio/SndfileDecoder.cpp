/*
 * Decodes WAV and AIFF files by letting libsndfile read through callbacks on a FileCursor. The
 * constructor does the ordered work: it reads the RIFF tags itself, rewinds, opens the file and
 * settles rate, length and codec type; read() and seek() then act on the open handle. The cursor
 * is shared with libsndfile, so it must stay alive and unmoved by others while decoding.
 */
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
  // A failed read is reported as 0 bytes, which libsndfile takes as the end of the data.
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
  // Given a WAV or RF64 header on a stream that cannot seek (a live HTTP answer), libsndfile may
  // loop for ever inside sf_open_virtual without calling back, so it never sees one.
  if (!file_->seekable())
    throw Error(Err::FileForm, "a WAV or AIFF stream that cannot seek is not supported");
  unsigned char magic[4] = {};
  file_->seek(0);
  file_->readExact(magic, 4);
  if (std::memcmp(magic, "RIFF", 4) == 0) {
    const RiffFacts facts = readRiffTags(*file_, tags_);
    codec_ = CodecWav | std::uint32_t(facts.formatTag & 0xFFFF);
  }
  // The magic and tag reads have moved the cursor, and the header has to be found at the start.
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
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
      // An RF64 file lacks the "RIFF" magic, so no format tag was merged above; the sample type
      // then chooses 3 for float or double and 1 for the rest.
      if (codec_ == CodecWav) {
        const int sub = info.format & SF_FORMAT_SUBMASK;
        codec_ |= (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) ? 3u : 1u;
      }
      break;
    default:
      // The destructor does not run when a constructor throws, so the handle is closed here.
      sf_close(sf_);
      sf_ = nullptr;
      throw Error(Err::FileForm, "not a WAV or AIFF file");
  }
}

SndfileDecoder::~SndfileDecoder() {
  if (sf_) sf_close(sf_);
}

Frames SndfileDecoder::read(float* out, Frames frames) {
  const sf_count_t n = sf_readf_float(sf_, out, sf_count_t(frames));
  return n < 0 ? 0 : Frames(n);
}

bool SndfileDecoder::seek(Frames frame) {
  // A seek to exactly the length is accepted and leaves nothing to read.
  if (!seekable_ || frame < 0 || (length_ && frame > *length_)) return false;
  return sf_seek(sf_, sf_count_t(frame), SEEK_SET) == sf_count_t(frame);
}

}  // namespace kaudio
