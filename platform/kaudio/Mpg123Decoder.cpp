#include "Mpg123Decoder.h"

#include <mpg123.h>

#include <cstdio>
#include <mutex>

namespace kaudio {

namespace {

ssize_t readCallback(void* handle, void* buffer, size_t count) {
  return ssize_t(static_cast<FileCursor*>(handle)->read(buffer, std::int64_t(count)));
}

off_t seekCallback(void* handle, off_t offset, int whence) {
  return off_t(static_cast<FileCursor*>(handle)->seekFrom(offset, whence));
}

}  // namespace

Mpg123Decoder::Mpg123Decoder(std::shared_ptr<FileCursor> file) : file_(std::move(file)) {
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
  if (mpg123_open_handle(handle_, file_.get()) != MPG123_OK) fail(Err::FileForm, "mpg123_open");
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK)
    fail(Err::FileForm, "mpg123_getformat");
  rate_ = int(rate);
  channels_ = channels;
  // Keep this format for the whole stream: mpg123 converts a later mono/stereo switch.
  mpg123_format_none(handle_);
  mpg123_format(handle_, rate, channels, MPG123_ENC_FLOAT_32);
  mpg123_frameinfo info{};
  if (mpg123_info(handle_, &info) == MPG123_OK)
    codec_ = info.layer == 1 ? CodecMp1 : info.layer == 2 ? CodecMp2 : CodecMp3;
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
  auto* dst = reinterpret_cast<unsigned char*>(out);
  std::size_t done = 0;
  const std::size_t want = std::size_t(frames) * frameBytes;
  while (done < want && !ended_) {
    size_t got = 0;
    const int r = mpg123_read(handle_, dst + done, want - done, &got);
    done += got;
    if (r == MPG123_DONE || (r != MPG123_OK && r != MPG123_NEW_FORMAT)) ended_ = true;
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(handle_, &rate, &channels, &encoding);
      if (rate != rate_ || channels != channels_) ended_ = true;
    }
    if (r == MPG123_OK && got == 0) ended_ = true;
  }
  return Frames(done / frameBytes);
}

bool Mpg123Decoder::seek(Frames frame) {
  if (!file_->seekable() || frame < 0 || (length_ && frame > *length_)) return false;
  const off_t at = mpg123_seek(handle_, off_t(frame), SEEK_SET);
  if (at < 0 || Frames(at) != frame) return false;
  ended_ = false;
  return true;
}

}  // namespace kaudio
