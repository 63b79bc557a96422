#include "FlacDecoder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kaudio {

namespace {

/// Damage reported per file; more would only flood the log.
constexpr int kMaxWarnings = 5;
/// process_single calls in a row that give no frame before the stream counts as ended.
constexpr int kMaxIdleSteps = 64;

std::string seconds(Frames frames, int rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", rate > 0 ? double(frames) / rate : 0.0);
  return text;
}

}  // namespace

struct FlacDecoder::Handle {
  FLAC__StreamDecoder* decoder = nullptr;
};

struct FlacDecoder::Callbacks {
  static FlacDecoder& self(void* client) { return *static_cast<FlacDecoder*>(client); }

  static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                            void* client) {
    const std::int64_t n = self(client).file_->read(buffer, std::int64_t(*bytes));
    *bytes = n > 0 ? size_t(n) : 0;
    if (n < 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
    return self(client).file_->seek(std::int64_t(offset)) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                          : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  }
  static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    *offset = FLAC__uint64(self(client).file_->tell());
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* bytes,
                                                void* client) {
    const std::int64_t n = self(client).file_->size();
    if (n < 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
    *bytes = FLAC__uint64(n);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }
  static FLAC__bool eof(const FLAC__StreamDecoder*, void* client) {
    const FileCursor& file = *self(client).file_;
    const std::int64_t n = file.size();
    return n >= 0 && file.tell() >= n;
  }
  static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* client) {
    const auto& h = frame->header;
    const Frames first = h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                             ? Frames(h.number.sample_number)
                             : Frames(h.number.frame_number) * Frames(h.blocksize);
    self(client).takeFrame(first, Frames(h.blocksize), int(h.channels), int(h.sample_rate), buffer);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client) {
    if (block->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    FlacDecoder& d = self(client);
    const auto& info = block->data.stream_info;
    d.rate_ = int(info.sample_rate);
    d.channels_ = int(info.channels);
    d.bits_ = int(info.bits_per_sample);
    d.declared_ = Frames(info.total_samples);
    d.pending_.reserve(std::size_t(info.max_blocksize) * info.channels);
  }
  static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    FlacDecoder& d = self(client);
    if (d.probing_ || d.seeking_) return;
    d.lastError_ = FLAC__StreamDecoderErrorStatusString[status];
  }
};

bool FlacDecoder::isFlac(FileCursor& file) {
  unsigned char h[10] = {};
  std::int64_t at = 0;
  bool flac = false;
  if (file.seek(0) && file.readExact(h, 10)) {
    if (std::memcmp(h, "ID3", 3) == 0)
      at = 10 + (std::int64_t(h[6] & 0x7F) << 21 | std::int64_t(h[7] & 0x7F) << 14 |
                 std::int64_t(h[8] & 0x7F) << 7 | std::int64_t(h[9] & 0x7F));
    unsigned char magic[4];
    flac = file.seek(at) && file.readExact(magic, 4) && std::memcmp(magic, "fLaC", 4) == 0;
  }
  if (!file.seek(0)) throw Error(Err::FileOpen, "the file cannot be rewound");
  return flac;
}

FlacDecoder::FlacDecoder(std::shared_ptr<FileCursor> file, WarningSink sink) : file_(std::move(file)) {
  warn_ = std::move(sink);
  readFlacComments(*file_, tags_);
  if (!file_->seek(0)) throw Error(Err::FileOpen, "the file cannot be rewound");
  handle_ = std::make_unique<Handle>();
  handle_->decoder = FLAC__stream_decoder_new();
  if (!handle_->decoder) throw Error(Err::Mem, "FLAC__stream_decoder_new failed");
  const bool seekable = file_->seekable();
  using C = Callbacks;
  if (FLAC__stream_decoder_init_stream(handle_->decoder, &C::read, seekable ? &C::seek : nullptr,
                                       seekable ? &C::tell : nullptr, seekable ? &C::length : nullptr,
                                       seekable ? &C::eof : nullptr, &C::write, &C::metadata, &C::error,
                                       this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    FLAC__stream_decoder_delete(handle_->decoder);
    throw Error(Err::Init, "FLAC__stream_decoder_init_stream failed");
  }
  auto fail = [this](const std::string& text) {
    FLAC__stream_decoder_delete(handle_->decoder);
    handle_->decoder = nullptr;
    throw Error(Err::FileForm, text);
  };
  if (!FLAC__stream_decoder_process_until_end_of_metadata(handle_->decoder) || rate_ <= 0 || channels_ <= 0)
    fail("not a FLAC stream that can be decoded");
  if (bits_ < 4 || bits_ > 32) fail("FLAC samples of " + std::to_string(bits_) + " bits");
  lastError_.clear();
  if (!seekable) return;  // the header's length cannot be checked: none is given

  // The header's total is a promise: the length is what the stream really holds, found by
  // seeking (libFLAC bisects the file; no decoding from the start).
  probing_ = true;
  if (declared_ > 0 && seekExact(declared_ - 1)) {
    length_ = declared_;
  } else {
    Frames end = 0;
    if (seekExact(0)) {
      Frames good = 0, bad = declared_ > 0 ? declared_ - 1 : 0;
      if (declared_ == 0) {  // no total in the header: double until a seek fails
        bad = std::max(rate_, 1);
        while (seekExact(bad)) {
          good = bad;
          bad *= 2;
        }
      }
      end = lastDecodable(good, bad) + 1;
    }
    length_ = end;
    if (declared_ > 0)
      warn("the FLAC header promises " + seconds(declared_, rate_) + " but the audio ends at " +
           seconds(end, rate_) + "; " + seconds(end, rate_) + " is taken as its length");
  }
  probing_ = false;
  if (!FLAC__stream_decoder_reset(handle_->decoder) ||
      !FLAC__stream_decoder_process_until_end_of_metadata(handle_->decoder))
    fail("the FLAC stream cannot be rewound");
  lastError_.clear();
}

FlacDecoder::~FlacDecoder() {
  if (handle_ && handle_->decoder) {
    FLAC__stream_decoder_finish(handle_->decoder);
    FLAC__stream_decoder_delete(handle_->decoder);
  }
}

bool FlacDecoder::seekExact(Frames frame) {
  if (FLAC__stream_decoder_seek_absolute(handle_->decoder, FLAC__uint64(frame))) return true;
  FLAC__stream_decoder_flush(handle_->decoder);
  return false;
}

Frames FlacDecoder::lastDecodable(Frames good, Frames bad) {
  while (bad - good > 1) {
    const Frames mid = good + (bad - good) / 2;
    (seekExact(mid) ? good : bad) = mid;
  }
  return good;
}

void FlacDecoder::takeFrame(Frames first, Frames blocksize, int channels, int rate,
                            const std::int32_t* const* buffer) {
  if (probing_ || channels != channels_ || rate != rate_) return;
  // libFLAC may deliver a second frame in one step (after damage): keep what is not read yet.
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pendingAt_));
  pendingAt_ = 0;
  Frames skip = 0;
  if (first > decodedEnd_) {
    // Frames between went missing (damaged): silence keeps the later ones at their place.
    const Frames gap = length_ ? std::min(first, *length_) - decodedEnd_ : first - decodedEnd_;
    if (gap > 0) {
      damaged(std::to_string(gap) + " frames from " + seconds(decodedEnd_, rate_) + " play as silence" +
              (lastError_.empty() ? "" : " (" + lastError_ + ")"));
      if (pending_.empty())
        silence_ += gap;
      else
        pending_.resize(pending_.size() + std::size_t(gap * channels_), 0.0f);
      decodedEnd_ += gap;
    }
  } else if (first < decodedEnd_) {
    skip = std::min(blocksize, decodedEnd_ - first);
  } else if (!lastError_.empty()) {
    damaged("near " + seconds(first, rate_) + " (" + lastError_ + "); decoding goes on");
  }
  lastError_.clear();
  Frames take = blocksize - skip;
  if (length_) take = std::clamp<Frames>(*length_ - decodedEnd_, 0, take);
  const double scale = 1.0 / double(std::int64_t(1) << (bits_ - 1));
  const std::size_t base = pending_.size();
  pending_.resize(base + std::size_t(take * channels_));
  for (Frames i = 0; i < take; ++i)
    for (int c = 0; c < channels_; ++c)
      pending_[base + std::size_t(i * channels_ + c)] = float(double(buffer[c][skip + i]) * scale);
  decodedEnd_ += take;
}

void FlacDecoder::damaged(const std::string& what) {
  ++warnings_;
  if (warnings_ < kMaxWarnings)
    warn("damaged FLAC data: " + what);
  else if (warnings_ == kMaxWarnings)
    warn("damaged FLAC data: " + what + "; further damage in this file is not reported");
}

Frames FlacDecoder::read(float* out, Frames frames) {
  Frames done = 0;
  int idle = 0;
  while (done < frames) {
    if (silence_ > 0) {
      const Frames n = std::min(silence_, frames - done);
      std::fill_n(out + done * channels_, n * channels_, 0.0f);
      silence_ -= n;
      pos_ += n;
      done += n;
      continue;
    }
    const Frames avail = Frames(pending_.size() - pendingAt_) / channels_;
    if (avail > 0) {
      const Frames n = std::min(avail, frames - done);
      std::copy_n(pending_.data() + pendingAt_, n * channels_, out + done * channels_);
      pendingAt_ += std::size_t(n * channels_);
      pos_ += n;
      done += n;
      continue;
    }
    if (ended_) break;
    if (length_ && decodedEnd_ >= *length_) {
      ended_ = true;
      break;
    }
    const Frames before = decodedEnd_;
    const bool ok = FLAC__stream_decoder_process_single(handle_->decoder);
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(handle_->decoder);
    const bool over =
        !ok || state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED;
    idle = decodedEnd_ == before ? idle + 1 : 0;
    if (over || idle > kMaxIdleSteps) {
      // Nothing more decodes: the length the stream reported is still what plays.
      if (length_ && decodedEnd_ < *length_) {
        damaged("the audio ends at " + seconds(decodedEnd_, rate_) + "; " +
                std::to_string(*length_ - decodedEnd_) + " frames up to " + seconds(*length_, rate_) +
                " play as silence");
        silence_ = *length_ - decodedEnd_;
        decodedEnd_ = *length_;
      }
      ended_ = true;
    }
  }
  return done;
}

bool FlacDecoder::seek(Frames frame) {
  if (!seekable() || frame < 0 || !length_ || frame > *length_) return false;
  pending_.clear();
  pendingAt_ = 0;
  silence_ = 0;
  ended_ = false;
  if (frame == *length_) {
    pos_ = decodedEnd_ = frame;
    ended_ = true;
    return true;
  }
  seeking_ = true;
  pos_ = decodedEnd_ = frame;
  bool ok = seekExact(frame);
  // A frame inside damage: start at the nearest earlier place that decodes and skip forward
  // (the damage decodes as silence).
  Frames from = frame;
  for (Frames back = rate_; !ok && from > 0; back *= 2) {
    from = std::max<Frames>(0, frame - back);
    pending_.clear();
    pendingAt_ = 0;
    silence_ = 0;
    pos_ = decodedEnd_ = from;
    ok = seekExact(from);
  }
  seeking_ = false;
  if (!ok) return false;
  std::vector<float> scratch(std::size_t(4096 * channels_));
  while (pos_ < frame) {
    if (read(scratch.data(), std::min<Frames>(4096, frame - pos_)) <= 0) return false;
  }
  return pos_ == frame;
}

}  // namespace kaudio
