/*
 * Decodes FLAC through libFLAC into interleaved floats and keeps every block at its place in time,
 * with silence where data is damaged. Opening reads the metadata, measures where the audio of a
 * seekable file really ends and then resets libFLAC to the start. After that read() hands out
 * silence_, then pending_, and steps libFLAC when both are empty; the write callback refills them
 * through takeFrame. pos_ counts what was handed out and decodedEnd_ what was queued, so the two
 * must be set together on a seek.
 */
#include "FlacDecoder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace kaudio {

namespace {

/// Damage reported per file; more would only flood the log.
constexpr int kMaxWarnings = 5;
/// process_single calls in a row that give no frame before the stream counts as ended.
constexpr int kMaxIdleSteps = 64;

/// The tail of the file searched for its last frame, first and at most (growing fourfold).
constexpr std::int64_t kTailBytes = 64 * 1024;
// The windows are 64 KiB, 256 KiB, 1 MiB and 4 MiB.
constexpr std::int64_t kMaxTailBytes = 4 * 1024 * 1024;
/// Frame headers in the tail that libFLAC may refuse before the tail search gives up.
constexpr int kMaxTailTries = 16;

// CRC-8 with polynomial 0x07, start value 0, highest bit first: the single byte 0x01 gives 0x07.
std::uint8_t crc8(const unsigned char* p, std::size_t n) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = std::uint8_t((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

/// What a frame header says: the stream frame it starts at and its block size.
struct FrameHead {
  // Both count sample frames, so the block covers first up to, but not including, first +
  // blocksize.
  Frames first = 0, blocksize = 0;
};

/// The frame header at p (n bytes readable) when it is one of this stream (rate, channels;
/// `fixedBlock` is the block size of a fixed-block stream, 0 for a variable one) and its CRC-8
/// holds.
std::optional<FrameHead> frameHead(const unsigned char* p, std::size_t n, int rate, int channels,
                                   Frames fixedBlock) {
  static const int kRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                 22050, 24000, 32000,  44100,  48000, 96000};
  // The sync code is fourteen bits followed by a zero bit; the last bit of the second byte tells
  // variable block sizes from fixed ones.
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return std::nullopt;
  const bool variable = (p[1] & 1) != 0;
  const int blockCode = p[2] >> 4, rateCode = p[2] & 0x0F, channelCode = p[3] >> 4;
  // These are reserved values, which rule out many chance matches inside compressed audio.
  if (blockCode == 0 || rateCode == 15 || channelCode > 10 || (p[3] & 1) != 0) return std::nullopt;
  // Codes 0 to 7 mean one to eight separate channels; 8 to 10 are the stereo modes that store a
  // difference channel.
  if ((channelCode < 8 ? channelCode + 1 : 2) != channels) return std::nullopt;
  std::size_t at = 4;
  // The frame or sample number, coded as UTF-8 up to 7 bytes (36 bits).
  int more = 0;
  std::uint64_t number = p[at];
  if ((p[at] & 0x80) == 0) {
    more = 0;
  } else {
    int lead = 0;
    // The leading one bits give the length in bytes. For 0xC2 0x80, lead is 2, the first byte
    // gives 2 and the next makes it 2 << 6 = 128.
    while (lead < 8 && (p[at] & (0x80 >> lead)))
      ++lead;
    if (lead < 2 || lead > 7) return std::nullopt;
    more = lead - 1;
    number = lead == 7 ? 0 : p[at] & (0x7F >> lead);
  }
  ++at;
  // Leaves room for the rest of the number and for up to two bytes each of block size and rate, so
  // the reads below stay inside the buffer; the CRC byte is checked separately.
  if (at + std::size_t(more) + 4 > n) return std::nullopt;
  for (int i = 0; i < more; ++i, ++at) {
    if ((p[at] & 0xC0) != 0x80) return std::nullopt;
    number = number << 6 | (p[at] & 0x3F);
  }
  Frames blocksize = 0;
  // Codes 6 and 7 store the size minus one after the number, so 0x0F 0xFF means 4096. From code 8
  // on it is a power of two: code 12 gives 256 << 4 = 4096.
  if (blockCode == 1)
    blocksize = 192;
  else if (blockCode <= 5)
    blocksize = Frames(576) << (blockCode - 2);
  else if (blockCode == 6)
    blocksize = Frames(p[at++]) + 1;
  else if (blockCode == 7) {
    blocksize = (Frames(p[at]) << 8 | p[at + 1]) + 1;
    at += 2;
  } else
    blocksize = Frames(256) << (blockCode - 8);
  // Codes 12 to 14 put the rate after the block size, in kHz, Hz or tens of Hz: 0x11 0x3A under
  // code 14 is 4410 * 10 = 44100.
  int frameRate = rateCode < 12 ? kRates[rateCode] : 0;
  if (rateCode == 12)
    frameRate = p[at++] * 1000;
  else if (rateCode == 13 || rateCode == 14) {
    frameRate = (p[at] << 8 | p[at + 1]) * (rateCode == 14 ? 10 : 1);
    at += 2;
  }
  // Code 0 refers to the rate in the stream info, so there is nothing to compare.
  if (rateCode != 0 && frameRate != rate) return std::nullopt;
  // The CRC covers everything from the sync code up to its own byte. Eight bits still let some
  // chance matches through, which is why endBefore confirms a header with a seek.
  if (at >= n || crc8(p, at) != p[at]) return std::nullopt;
  if (!variable && fixedBlock <= 0) return std::nullopt;
  // A fixed-block stream numbers its blocks, a variable one its samples. Block 10 at 4096 starts
  // at 40960; the stream's size is used because the last block may be shorter.
  return FrameHead{variable ? Frames(number) : Frames(number) * fixedBlock, blocksize};
}

std::string seconds(Frames frames, int rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", rate > 0 ? double(frames) / rate : 0.0);
  return text;
}

}  // namespace

struct FlacDecoder::Handle {
  FLAC__StreamDecoder* decoder = nullptr;
};

// Bridges from libFLAC's C callbacks to the object; client is the `this` given at init, so the
// decoder must stay at one address while the handle lives.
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
    // With an unknown size the end shows only when the read callback gets 0 bytes.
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
    // Zero means that the encoder left the total unknown; measureEnd and bisectEnd treat it so.
    d.declared_ = Frames(info.total_samples);
    // Equal minimum and maximum mark a fixed-block stream, which the header search needs to turn
    // block numbers into positions.
    d.minBlock_ = Frames(info.min_blocksize);
    d.maxBlock_ = Frames(info.max_blocksize);
    d.pending_.reserve(std::size_t(info.max_blocksize) * info.channels);
  }
  static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    FlacDecoder& d = self(client);
    // Errors are expected while the decoder tries places in the file. Otherwise the text waits in
    // lastError_ for the next block, where takeFrame reports it.
    if (d.probing_ || d.seeking_) return;
    d.lastError_ = FLAC__StreamDecoderErrorStatusString[status];
  }
};

bool FlacDecoder::isFlac(FileCursor& file) {
  unsigned char h[10] = {};
  std::int64_t at = 0;
  bool flac = false;
  if (file.seek(0) && file.readExact(h, 10)) {
    // An ID3v2 tag may come first. Its size has 7 bits per byte and leaves out the 10-byte header:
    // 00 00 02 01 is 257, so the stream starts at 267.
    if (std::memcmp(h, "ID3", 3) == 0)
      at = 10 + (std::int64_t(h[6] & 0x7F) << 21 | std::int64_t(h[7] & 0x7F) << 14 |
                 std::int64_t(h[8] & 0x7F) << 7 | std::int64_t(h[9] & 0x7F));
    unsigned char magic[4];
    flac = file.seek(at) && file.readExact(magic, 4) && std::memcmp(magic, "fLaC", 4) == 0;
  }
  // The next user of the cursor expects it at the start, whatever the answer was.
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
  // libFLAC needs tell, length and eof along with seek, so the four are given together or not at
  // all.
  if (FLAC__stream_decoder_init_stream(handle_->decoder, &C::read, seekable ? &C::seek : nullptr,
                                       seekable ? &C::tell : nullptr, seekable ? &C::length : nullptr,
                                       seekable ? &C::eof : nullptr, &C::write, &C::metadata, &C::error,
                                       this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    FLAC__stream_decoder_delete(handle_->decoder);
    throw Error(Err::Init, "FLAC__stream_decoder_init_stream failed");
  }
  // The destructor does not run when the constructor throws, so the decoder is deleted here.
  auto fail = [this](const std::string& text) {
    FLAC__stream_decoder_delete(handle_->decoder);
    handle_->decoder = nullptr;
    throw Error(Err::FileForm, text);
  };
  // The metadata callback runs inside this call and fills rate_, channels_ and bits_; without
  // stream info they fail the checks.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(handle_->decoder) || rate_ <= 0 || channels_ <= 0)
    fail("not a FLAC stream that can be decoded");
  if (bits_ < 4 || bits_ > 32) fail("FLAC samples of " + std::to_string(bits_) + " bits");
  lastError_.clear();
  if (!seekable) return;  // the header's length cannot be checked: none is given

  // The header's total is a promise: the length is where the last frame that decodes ends.
  // It is read from the file's tail and checked by a seek into that frame, so opening costs a
  // read of the tail and one seek, not a decoding of the file.
  probing_ = true;
  const Frames end = measureEnd();
  probing_ = false;
  length_ = end;
  if (declared_ > 0 && end != declared_)
    warn("the FLAC header promises " + seconds(declared_, rate_) + " but the audio ends at " +
         seconds(end, rate_) + "; " + seconds(end, rate_) + " is taken as its length");
  // Measuring left libFLAC and the file cursor somewhere in the file. After the reset the metadata
  // must be passed again before frame 0 can be decoded.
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

// A successful seek already delivers the block with the target frame to takeFrame, cut to begin at
// that frame. After a failure the decoder stays in an error state until it is flushed.
bool FlacDecoder::seekExact(Frames frame) {
  if (FLAC__stream_decoder_seek_absolute(handle_->decoder, FLAC__uint64(frame))) return true;
  FLAC__stream_decoder_flush(handle_->decoder);
  return false;
}

// Moves the cursor that libFLAC reads from, so a seek or reset must follow before decoding goes
// on.
bool FlacDecoder::readAt(std::int64_t from, std::int64_t to, std::vector<unsigned char>& out) {
  out.resize(std::size_t(std::max<std::int64_t>(0, to - from)));
  return file_->seek(from) && file_->readExact(out.data(), std::int64_t(out.size()));
}

// Finds the end of the last block before byte `limit` that really decodes, or returns -1.
Frames FlacDecoder::endBefore(std::int64_t limit) {
  const Frames fixedBlock = minBlock_ == maxBlock_ ? minBlock_ : 0;
  std::vector<unsigned char> tail;
  for (std::int64_t window = kTailBytes;; window *= 4) {
    const std::int64_t from = std::max<std::int64_t>(0, limit - window);
    if (!readAt(from, limit, tail)) return -1;
    int tries = 0;
    // Going backwards makes the first header that passes the seek the last block.
    for (std::size_t at = tail.size(); at-- > 0;) {
      const auto head = frameHead(tail.data() + at, tail.size() - at, rate_, channels_, fixedBlock);
      if (!head) continue;
      // Block 10 of a 4096 stream with 1000 frames of its own ends at 40960 + 1000 = 41960.
      Frames end = head->first + head->blocksize;
      if (declared_ > 0) end = std::min(end, declared_);  // libFLAC seeks no further
      // Reaching the block's last frame proves that it decodes and is not a chance match.
      if (end > 0 && seekExact(end - 1)) return end;
      if (++tries == kMaxTailTries) return -1;
    }
    if (from == 0 || window >= kMaxTailBytes) return -1;
  }
}

// Goes from cheap to costly: headers near the end of the file, then a search over bytes, then a
// search by seeks alone.
Frames FlacDecoder::measureEnd() {
  const std::int64_t size = file_->size();
  if (size <= 0) return bisectEnd();
  if (const Frames end = endBefore(size); end >= 0) return end;
  // No frame near the end (the file goes on with junk or zeros): bisect the bytes for the last
  // stretch that holds a frame header, and look backwards from there.
  const Frames fixedBlock = minBlock_ == maxBlock_ ? minBlock_ : 0;
  std::vector<unsigned char> bytes;
  auto holdsFrame = [&](std::int64_t from) {
    if (!readAt(from, std::min(size, from + kTailBytes), bytes)) return false;
    for (std::size_t at = 0; at < bytes.size(); ++at)
      if (frameHead(bytes.data() + at, bytes.size() - at, rate_, channels_, fixedBlock)) return true;
    return false;
  };
  std::int64_t good = 0, bad = size;
  // Takes it that audio comes first and junk after it. In a 1024 KiB file with audio up to 300
  // KiB, mid is 512, 256, 384 and 320 KiB; good ends at 256 KiB, so the backward search starts at
  // 384 KiB.
  while (bad - good > kTailBytes) {
    const std::int64_t mid = good + (bad - good) / 2;
    (holdsFrame(mid) ? good : bad) = mid;
  }
  if (const Frames end = endBefore(std::min(size, good + 2 * kTailBytes)); end >= 0) return end;
  return bisectEnd();
}

// Finds the length with seeks alone: good is a frame that can be reached, bad one that cannot.
Frames FlacDecoder::bisectEnd() {
  if (!seekExact(0)) return 0;
  Frames good = 0, bad = declared_ > 0 ? declared_ - 1 : 0;
  if (declared_ > 0 && seekExact(bad)) return declared_;
  if (declared_ == 0) {  // no total in the header: double until a seek fails
    // At 44100 Hz this tries 44100, 88200, 176400 and so on, which brackets the end in few seeks.
    bad = std::max(rate_, 1);
    while (seekExact(bad)) {
      good = bad;
      bad *= 2;
    }
  }
  while (bad - good > 1) {
    const Frames mid = good + (bad - good) / 2;
    (seekExact(mid) ? good : bad) = mid;
  }
  // good is an index, so the length is one more: if frame 599 is the last to decode, 600 is
  // returned.
  return good + 1;
}

// Queues one decoded block, lined up against decodedEnd_: a gap becomes silence, an overlap is
// skipped.
void FlacDecoder::takeFrame(Frames first, Frames blocksize, int channels, int rate,
                            const std::int32_t* const* buffer) {
  // A block of another format is dropped without moving decodedEnd_, so its time shows up as a gap
  // before the next good block.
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
      // read() plays silence_ before pending_, so the counter fits only while nothing is pending;
      // otherwise the zeros must go behind the waiting samples.
      if (pending_.empty())
        silence_ += gap;
      else
        pending_.resize(pending_.size() + std::size_t(gap * channels_), 0.0f);
      decodedEnd_ += gap;
    }
  } else if (first < decodedEnd_) {
    // With decodedEnd_ at 5000, a block from 4096 loses its first 904 frames.
    skip = std::min(blocksize, decodedEnd_ - first);
  } else if (!lastError_.empty()) {
    damaged("near " + seconds(first, rate_) + " (" + lastError_ + "); decoding goes on");
  }
  lastError_.clear();
  Frames take = blocksize - skip;
  // Frames past the measured length are cut, so playback never exceeds what was reported.
  if (length_) take = std::clamp<Frames>(*length_ - decodedEnd_, 0, take);
  // Full scale becomes 1.0: for 16 bits the divisor is 32768, so -32768 gives -1.0. The shift is
  // 64 bits wide because 32-bit samples need 1 << 31.
  const double scale = 1.0 / double(std::int64_t(1) << (bits_ - 1));
  const std::size_t base = pending_.size();
  pending_.resize(base + std::size_t(take * channels_));
  for (Frames i = 0; i < take; ++i)
    for (int c = 0; c < channels_; ++c)
      pending_[base + std::size_t(i * channels_ + c)] = float(double(buffer[c][skip + i]) * scale);
  decodedEnd_ += take;
}

// The first four reports are plain, the fifth announces the silence, and later ones are only
// counted.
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
    // Tested only once the queues are empty, so silence queued along with ended_ still plays.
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
    // Progress is measured by decodedEnd_, so a step whose block was dropped counts as idle too.
    idle = decodedEnd_ == before ? idle + 1 : 0;
    if (over || idle > kMaxIdleSteps) {
      // Nothing more decodes: the length the stream reported is still what plays.
      if (length_ && decodedEnd_ < *length_) {
        damaged("the audio ends at " + seconds(decodedEnd_, rate_) + "; " +
                std::to_string(*length_ - decodedEnd_) + " frames up to " + seconds(*length_, rate_) +
                " play as silence");
        // If the length is 100000 and decoding stops at 90000, 10000 silent frames follow and the
        // total still matches.
        silence_ = *length_ - decodedEnd_;
        decodedEnd_ = *length_;
      }
      ended_ = true;
    }
  }
  return done;
}

// Puts pos_ exactly on `frame`; this needs the measured length, which unseekable streams do not
// have.
bool FlacDecoder::seek(Frames frame) {
  if (!seekable() || frame < 0 || !length_ || frame > *length_) return false;
  pending_.clear();
  pendingAt_ = 0;
  silence_ = 0;
  ended_ = false;
  // The end is a valid target but holds no frame for libFLAC to seek to, so the ended state is set
  // directly.
  if (frame == *length_) {
    pos_ = decodedEnd_ = frame;
    ended_ = true;
    return true;
  }
  seeking_ = true;
  // Must come before the seek, because the block delivered during it is lined up against
  // decodedEnd_.
  pos_ = decodedEnd_ = frame;
  bool ok = seekExact(frame);
  // A frame inside damage: start at the nearest earlier place that decodes and skip forward
  // (the damage decodes as silence).
  Frames from = frame;
  // At 44100 Hz the tries lie 1, 2, 4 and more seconds before the target, down to frame 0.
  for (Frames back = rate_; !ok && from > 0; back *= 2) {
    from = std::max<Frames>(0, frame - back);
    pending_.clear();
    pendingAt_ = 0;
    silence_ = 0;
    pos_ = decodedEnd_ = from;
    ok = seekExact(from);
  }
  // From here errors count again, so damage met while skipping forward is reported.
  seeking_ = false;
  if (!ok) return false;
  std::vector<float> scratch(std::size_t(4096 * channels_));
  // read() advances pos_ as it discards, and the last step is shortened to stop on the target.
  while (pos_ < frame) {
    if (read(scratch.data(), std::min<Frames>(4096, frame - pos_)) <= 0) return false;
  }
  return pos_ == frame;
}

}  // namespace kaudio
