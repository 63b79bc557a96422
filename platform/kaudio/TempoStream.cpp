/*
 * Stretches a decoding source through SoundTouch while keeping time in source frames. produce()
 * alternates between draining SoundTouch and feeding it from the source, and moves pos_ by ratio_
 * for each output frame; positionAdvance() then reports the whole frames of pos_ not yet reported.
 * The setters store atomics and raise changed_, and the next produce() applies them.
 */
#include "TempoStream.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace kaudio {

namespace {

/// Frames fed to SoundTouch at a time, and the output frames between two position anchors of a
/// played tempo channel (its read-ahead maps output to source time at each anchor).
constexpr Frames kFeed = 1024;
constexpr Frames kAnchor = 512;

// Runs before the base class is built, so a null or non-decoding source is refused before any
// member exists.
Format formatOf(const std::shared_ptr<Channel>& source, std::uint32_t flags) {
  if (!source) throw Error(Err::Handle, "tempo channel without a source");
  if (!source->isDecoding()) throw Error(Err::FxNoDecode, "the source of a tempo channel must be decoding");
  Format f = source->format();
  f.floatSamples = (flags & Float) != 0;
  return f;
}

}  // namespace

TempoStream::TempoStream(Engine& engine, std::shared_ptr<Device> device, std::uint32_t flags, int bufferMs,
                         std::shared_ptr<Channel> source)
    : Channel(engine, std::move(device), formatOf(source, flags), flags, bufferMs),
      source_(std::move(source)),
      st_(std::make_unique<soundtouch::SoundTouch>()) {
  st_->setSampleRate(unsigned(format().rate));
  st_->setChannels(unsigned(format().channels));
  in_.resize(std::size_t(kFeed * format().channels));
  // Carry on from where the source stands, in the base channel's position too.
  reported_ = source_->position();
  pos_ = double(reported_);
  readPos_ = reported_;
  readPosMirror_.store(reported_, std::memory_order_release);
}

TempoStream::~TempoStream() = default;

void TempoStream::setTempoPercent(float percent) {
  // The negated comparison also refuses NaN; the lower bound keeps ratio_ above 0.05, so dividing
  // by it stays finite.
  if (!(percent > -95.0f) || percent > 5000.0f) throw Error(Err::IllParam, "tempo out of range");
  tempo_.store(percent, std::memory_order_relaxed);
  changed_.store(true, std::memory_order_release);
}

void TempoStream::setPitchSemitones(float semitones) {
  if (!(std::fabs(semitones) <= 60.0f)) throw Error(Err::IllParam, "pitch out of range");
  pitch_.store(semitones, std::memory_order_relaxed);
  changed_.store(true, std::memory_order_release);
}

void TempoStream::applySettings() {
  if (!changed_.exchange(false, std::memory_order_acq_rel)) return;
  const float tempo = tempo_.load(std::memory_order_relaxed);
  st_->setTempoChange(double(tempo));
  st_->setPitchSemiTones(double(pitch_.load(std::memory_order_relaxed)));
  ratio_ = 1.0 + double(tempo) / 100.0;
}

Frames TempoStream::framesForAdvance(Frames advance) const {
  // Output frames needed until pos_ reaches the target: with both positions at 1000 and ratio_ 2,
  // an advance of 512 takes 256 frames.
  const double need = (double(reported_ + advance) - pos_) / ratio_;
  return std::clamp<Frames>(Frames(std::ceil(need)), 1, Frames(1) << 40);
}

Frames TempoStream::positionAdvance(Frames, Frames limit) {
  Frames whole = Frames(std::floor(pos_ + 1e-9));
  if (auto len = source_->length()) whole = std::min(whole, *len);
  // What limit cuts off stays in pos_ for a later call; at ratio_ 1.5, single output frames
  // starting from 0 report 1, then 2 source frames.
  const Frames step = std::clamp<Frames>(whole - reported_, 0, limit);
  reported_ += step;
  return step;
}

Frames TempoStream::produce(float* out, Frames frames, bool& ended, detail::ReadSink* sink) {
  applySettings();
  const int ch = format().channels;
  const auto len = source_->length();
  Frames done = 0;
  while (done < frames) {
    if (sink && !isDecoding() && done % kAnchor == 0) sink->onJump(done, Frames(std::floor(pos_ + 1e-9)));
    // Stops each request at the next multiple of kAnchor, so the check above never steps over an
    // anchor.
    Frames limit = std::min(frames - done, kAnchor - done % kAnchor);
    if (sourceEnded_ && len) {
      // SoundTouch pads its last block with silence: stop where the source time ends.
      const Frames left = Frames(std::ceil((double(*len) - pos_) / ratio_ - 1e-9));
      if (left <= 0) {
        ended = true;
        break;
      }
      // With 100 source frames left at ratio_ 2, at most 50 output frames may follow.
      limit = std::min(limit, left);
    }
    const Frames n = Frames(st_->receiveSamples(out + done * ch, unsigned(limit)));
    if (n > 0) {
      done += n;
      pos_ += double(n) * ratio_;
      continue;
    }
    if (sourceEnded_) {
      if (len) pos_ = std::max(pos_, double(*len));
      ended = true;
      break;
    }
    const std::int64_t got = source_->read(in_);
    if (got > 0) {
      st_->putSamples(in_.data(), unsigned(got / ch));
    } else if (got < 0) {
      // Pushes out what SoundTouch still holds; sourceEnded_ then lets the loop drain it without
      // reading the source again.
      st_->flush();
      sourceEnded_ = true;
    } else {
      break;  // the source stalls: so does the tempo channel
    }
  }
  return done;
}

bool TempoStream::seekSource(Frames position) {
  try {
    source_->setPosition(position);
  } catch (const Error&) {
    return false;
  }
  // Old audio is discarded only once the source has moved; a failed seek leaves SoundTouch and
  // pos_ as they were.
  st_->clear();
  pos_ = double(position);
  reported_ = position;
  sourceEnded_ = false;
  return true;
}

}  // namespace kaudio
