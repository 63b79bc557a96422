#include "Mpg123Decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace kaudio {

namespace {

ssize_t readCallback(void* handle, void* buffer, size_t count) {
  auto* self = static_cast<Mpg123Decoder*>(handle);
  return ssize_t(self->cursor().read(buffer, std::int64_t(count)));
}

/// libmpg123 sees the file from the decoder's origin on.
off_t seekCallback(void* handle, off_t offset, int whence) {
  auto* self = static_cast<Mpg123Decoder*>(handle);
  const std::int64_t at =
      self->cursor().seekFrom(whence == SEEK_SET ? std::int64_t(offset) + self->origin() : offset, whence);
  return at < self->origin() ? off_t(-1) : off_t(at - self->origin());
}

/// Bytes of the frame whose header is at p (0 for the free format, whose size the header lacks).
std::int64_t frameBytes(const unsigned char* p) {
  static const int kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const int kRates[3] = {44100, 48000, 32000};
  const int version = (p[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layer = 4 - ((p[1] >> 1) & 3);
  const bool mpeg1 = version == 3;
  const int rate = kRates[(p[2] >> 2) & 3] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
  const int kbps = kBitrates[mpeg1 ? 0 : 1][layer - 1][p[2] >> 4];
  const int pad = (p[2] >> 1) & 1;
  if (kbps == 0 || version == 1) return 0;
  if (layer == 1) return (12 * kbps * 1000 / rate + pad) * 4;
  return (layer == 3 && !mpeg1 ? 72 : 144) * kbps * 1000 / rate + pad;
}

}  // namespace

bool Mpg123Decoder::frameHeader(const unsigned char* p) noexcept {
  return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[1] & 0x06) != 0 && (p[2] & 0xF0) != 0xF0 &&
         (p[2] & 0x0C) != 0x0C;
}

std::int64_t Mpg123Decoder::findFirstFrame(FileCursor& file) {
  std::vector<unsigned char> head(std::size_t(kMpegSearchBytes + 4096));
  if (!file.seek(0)) return -1;
  std::size_t got = 0;
  while (got < head.size()) {
    const std::int64_t n = file.read(head.data() + got, std::int64_t(head.size() - got));
    if (n <= 0) break;
    got += std::size_t(n);
  }
  // Three headers of one version, layer and sample rate, each where the one before ends:
  // junk holds a sync pattern now and then, but hardly ever such a chain.
  constexpr int kChain = 3;
  auto same = [](const unsigned char* a, const unsigned char* b) {
    return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
  };
  for (std::size_t at = 0; at + 4 <= got && std::int64_t(at) < kMpegSearchBytes; ++at) {
    if (!frameHeader(&head[at])) continue;
    std::size_t next = at;
    int chain = 1;
    while (chain < kChain) {
      const std::int64_t size = frameBytes(&head[next]);
      if (size <= 0 || next + std::size_t(size) + 4 > got) break;
      const std::size_t following = next + std::size_t(size);
      if (!frameHeader(&head[following]) || !same(&head[at], &head[following])) break;
      next = following;
      ++chain;
    }
    if (chain == kChain) return std::int64_t(at);
  }
  return -1;
}

Mpg123Decoder::Mpg123Decoder(std::shared_ptr<FileCursor> file, std::int64_t origin, WarningSink sink)
    : file_(std::move(file)), origin_(origin) {
  warn_ = std::move(sink);
  if (origin_ > 0 && !file_->seek(origin_)) throw Error(Err::FileOpen, "the file cannot be read");
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  int err = MPG123_OK;
  handle_ = mpg123_new(nullptr, &err);
  if (!handle_) throw Error(Err::Mem, "mpg123_new failed");
  auto fail = [this](Err code, const char* what) {
    std::string text = std::string(what) + ": " + mpg123_strerror(handle_);
    mpg123_delete(handle_);
    handle_ = nullptr;
    throw Error(code, text);
  };
  long flags = MPG123_QUIET | MPG123_GAPLESS;
  if (!file_->seekable()) flags |= MPG123_NO_PEEK_END;
  mpg123_param(handle_, MPG123_FLAGS, flags, 0.0);
  mpg123_param(handle_, MPG123_RESYNC_LIMIT, long(kMpegSearchBytes), 0.0);
  // A growing seek index: after the scan every frame of the file is in it, so a seek decodes
  // from the nearest frame instead of reading from the start.
  mpg123_param(handle_, MPG123_INDEX_SIZE, -1, 0.0);
  mpg123_format_none(handle_);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i)
    mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  if (mpg123_replace_reader_handle(handle_, readCallback, seekCallback, nullptr) != MPG123_OK)
    fail(Err::Init, "mpg123_replace_reader_handle");
  if (mpg123_open_handle(handle_, this) != MPG123_OK) fail(Err::FileForm, "mpg123_open");
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK)
    fail(Err::FileForm, "mpg123_getformat");
  rate_ = int(rate);
  channels_ = channels;
  // Keep the channel count for the whole stream (mpg123 converts a later mono/stereo switch), but
  // leave every rate allowed: a later frame of another rate must come as a new format, which
  // read() ends at. Allowing only the first rate makes mpg123 fail to set up its output for such
  // a frame and then decode past its own buffer.
  mpg123_format_none(handle_);
  for (size_t i = 0; i < count; ++i)
    mpg123_format(handle_, rates[i], channels, MPG123_ENC_FLOAT_32);
  mpg123_frameinfo info{};
  if (mpg123_info(handle_, &info) == MPG123_OK)
    codec_ = info.layer == 1 ? CodecMp1 : info.layer == 2 ? CodecMp2 : CodecMp3;
  if (origin_ > 0)
    warn(std::to_string(origin_) + " bytes that are no MPEG audio before the first frame were skipped");
  if (file_->seekable()) {
    if (mpg123_scan(handle_) != MPG123_OK) fail(Err::FileForm, "mpg123_scan");
    const off_t n = mpg123_length(handle_);
    if (n >= 0) length_ = Frames(n);
  }
}

Mpg123Decoder::~Mpg123Decoder() {
  if (handle_) {
    mpg123_close(handle_);
    mpg123_delete(handle_);
  }
}

Frames Mpg123Decoder::read(float* out, Frames frames) {
  const std::size_t frameBytes = std::size_t(channels_) * sizeof(float);
  if (length_) frames = std::clamp<Frames>(*length_ - pos_, 0, frames);
  auto* dst = reinterpret_cast<unsigned char*>(out);
  std::size_t done = 0;
  const std::size_t want = std::size_t(frames) * frameBytes;
  int error = MPG123_OK;
  while (done < want && !ended_) {
    size_t got = 0;
    const int r = mpg123_read(handle_, dst + done, want - done, &got);
    done += got;
    if (r == MPG123_DONE || (r != MPG123_OK && r != MPG123_NEW_FORMAT)) ended_ = true;
    if (r != MPG123_OK && r != MPG123_DONE && r != MPG123_NEW_FORMAT) error = r;
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(handle_, &rate, &channels, &encoding);
      if (rate != rate_ || channels != channels_) ended_ = true;
    }
    if (r == MPG123_OK && got == 0) ended_ = true;
  }
  done -= done % frameBytes;
  pos_ += Frames(done / frameBytes);
  if (ended_ && length_ && pos_ < *length_ && done < want) {
    // The scan counted frames that do not decode in this stream's format (a later frame of
    // another rate, damage): silence up to the length keeps the length what plays.
    if (!padded_) {
      padded_ = true;
      char at[32];
      std::snprintf(at, sizeof at, "%.3f s", double(pos_) / rate_);
      warn(std::string("the MPEG audio stops decoding at ") + at +
           (error != MPG123_OK ? std::string(" (") + mpg123_plain_strerror(error) + ")" : std::string()) +
           "; it plays silence to the end of its length");
    }
    const Frames pad = std::min<Frames>(*length_ - pos_, Frames((want - done) / frameBytes));
    std::fill_n(reinterpret_cast<float*>(dst + done), pad * channels_, 0.0f);
    done += std::size_t(pad) * frameBytes;
    pos_ += pad;
  }
  return Frames(done / frameBytes);
}

bool Mpg123Decoder::seek(Frames frame) {
  if (!file_->seekable() || frame < 0 || (length_ && frame > *length_)) return false;
  const off_t at = mpg123_seek(handle_, off_t(frame), SEEK_SET);
  if (at < 0 || Frames(at) != frame) return false;
  ended_ = false;
  pos_ = frame;
  return true;
}

}  // namespace kaudio
