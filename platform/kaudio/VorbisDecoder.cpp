/*
 * Adapts a FileCursor to libvorbisfile and hands out the audio as interleaved floats. The
 * callbacks pass the library's reads and seeks on to the cursor; open() installs them, then takes
 * format, length and comments from the opened stream. read() and seek() work on that same library
 * state and share ended_: read() sets it at the end, and a successful seek() clears it.
 */
#include "VorbisDecoder.h"

#include <vorbis/vorbisfile.h>

#include <cstdio>

namespace kaudio {

namespace {

// Answers like fread, in whole items rather than bytes.
size_t readCallback(void* buffer, size_t size, size_t count, void* handle) {
  const std::int64_t n = static_cast<FileCursor*>(handle)->read(buffer, std::int64_t(size * count));
  return n <= 0 ? 0 : size_t(n) / size;
}

int seekCallback(void* handle, ogg_int64_t offset, int whence) {
  auto* file = static_cast<FileCursor*>(handle);
  if (!file->seekable()) return -1;
  return file->seekFrom(offset, whence) < 0 ? -1 : 0;
}

long tellCallback(void* handle) {
  return long(static_cast<FileCursor*>(handle)->tell());
}

}  // namespace

struct VorbisDecoder::State {
  OggVorbis_File vf{};
  // Set once ov_open_callbacks has succeeded; the destructor calls ov_clear only then, since the
  // library clears the state itself when opening fails.
  bool open = false;
};

VorbisDecoder::VorbisDecoder(std::shared_ptr<FileCursor> file)
    : file_(std::move(file)), state_(std::make_unique<State>()) {}

std::unique_ptr<VorbisDecoder> VorbisDecoder::open(std::shared_ptr<FileCursor> file) {
  std::unique_ptr<VorbisDecoder> d(new VorbisDecoder(std::move(file)));
  // Without a seek callback the library treats the file as a plain stream. The close callback is
  // null as well, so ov_clear leaves the cursor to its shared_ptr.
  ov_callbacks cb{readCallback, d->file_->seekable() ? seekCallback : nullptr, nullptr,
                  d->file_->seekable() ? tellCallback : nullptr};
  if (ov_open_callbacks(d->file_.get(), &d->state_->vf, nullptr, 0, cb) != 0) return nullptr;
  d->state_->open = true;
  const vorbis_info* info = ov_info(&d->state_->vf, -1);
  if (!info) return nullptr;
  d->rate_ = int(info->rate);
  d->channels_ = info->channels;
  if (ov_seekable(&d->state_->vf)) {
    const ogg_int64_t total = ov_pcm_total(&d->state_->vf, -1);
    if (total >= 0) d->length_ = Frames(total);
  }
  if (const vorbis_comment* vc = ov_comment(&d->state_->vf, -1))
    for (int i = 0; i < vc->comments; ++i)
      d->tags_.ogg.push_back(
          textFromBytes(std::string_view(vc->user_comments[i], std::size_t(vc->comment_lengths[i]))));
  return d;
}

VorbisDecoder::~VorbisDecoder() {
  if (state_->open) ov_clear(&state_->vf);
}

bool VorbisDecoder::seekable() const noexcept {
  return ov_seekable(&state_->vf) != 0;
}

Frames VorbisDecoder::read(float* out, Frames frames) {
  Frames done = 0;
  while (done < frames && !ended_) {
    float** pcm = nullptr;
    int link = 0;
    const long n = ov_read_float(&state_->vf, &pcm, int(std::min<Frames>(frames - done, 4096)), &link);
    if (n == OV_HOLE) continue;  // a gap in the data: go on with what follows
    if (n <= 0) {
      ended_ = true;
      break;
    }
    const vorbis_info* info = ov_info(&state_->vf, link);
    if (!info || info->channels != channels_ || info->rate != rate_) {
      ended_ = true;
      break;
    }
    // pcm holds one array per channel while out is interleaved: in stereo with done = 100, i = 3
    // and c = 1, the sample goes to index 103 * 2 + 1 = 207.
    for (long i = 0; i < n; ++i)
      for (int c = 0; c < channels_; ++c)
        out[(done + i) * channels_ + c] = pcm[c][i];
    done += n;
  }
  return done;
}

bool VorbisDecoder::seek(Frames frame) {
  if (!seekable() || frame < 0 || (length_ && frame > *length_)) return false;
  if (ov_pcm_seek(&state_->vf, ogg_int64_t(frame)) != 0) return false;
  ended_ = false;
  return true;
}

}  // namespace kaudio
