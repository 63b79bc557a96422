/*
 * Presents a live input as a channel that is read like a decoded file. The input delivers captured
 * blocks into the ring; produce(), on the reader's side, takes them out, maps the channels,
 * converts the rate when the two differ and rounds for 16-bit formats. Audio passes between the
 * two sides only through the ring, so the input starts last and stops first.
 */
#include "RecordStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Pcm.h"

namespace kaudio {

namespace {

constexpr Frames kChunk = 1024;

// 2000 ms at 48000 Hz gives 96000 frames; 10 ms would give 480 and is raised to kChunk, 1024.
Frames ringLength(const RecordInput& input, int ringMs) {
  if (ringMs <= 0) throw Error(Err::IllParam, "the recording ring length must be positive");
  return std::max<Frames>(kChunk, Frames(ringMs) * input.rate() / 1000);
}

int checkedRate(const RecordInput& input, int rate) {
  if (input.rate() <= 0 || input.channels() <= 0) throw Error(Err::Format, "the input has no format");
  return rate > 0 ? rate : input.rate();
}

}  // namespace

RecordStream::RecordStream(Engine& engine, std::shared_ptr<Device> device,
                           std::shared_ptr<RecordDevice> recordDevice, std::unique_ptr<RecordInput> input,
                           int rate, int channels, std::uint32_t flags, int ringMs)
    : Channel(engine, std::move(device), Format{checkedRate(*input, rate), channels, (flags & Float) != 0},
              flags | Decode, 0),
      recordDevice_(std::move(recordDevice)),
      inputRate_(input->rate()),
      ring_(ringLength(*input, ringMs), input->channels()),
      input_(std::move(input)) {
  const int ch = format().channels;
  raw_.assign(std::size_t(kChunk * ring_.channels()), 0.0f);
  if (format().rate != inputRate_) {
    resampler_ = std::make_unique<Resampler>(inputRate_, format().rate, ch);
    mapped_.assign(std::size_t(kChunk * ch), 0.0f);
  }
  // Delivery may begin at once, so the buffers and the resampler are in place first; an exception
  // above leaves the input unstarted.
  input_->start(ring_);
}

RecordStream::~RecordStream() {
  input_->stop();
}

Frames RecordStream::pullInput(float* out, Frames frames) {
  const int inCh = ring_.channels();
  const int outCh = format().channels;
  if (inCh == outCh) return ring_.read(out, frames);
  Frames done = 0;
  while (done < frames) {
    const Frames got = ring_.read(raw_.data(), std::min(frames - done, kChunk));
    // Output channel c takes input channel c, the last input channel where there are fewer
    // (mono feeds both sides of a stereo channel).
    for (Frames i = 0; i < got; ++i)
      for (int c = 0; c < outCh; ++c)
        out[(done + i) * outCh + c] = raw_[std::size_t(i * inCh + std::min(c, inCh - 1))];
    done += got;
    if (got == 0) break;
  }
  return done;
}

Frames RecordStream::produce(float* out, Frames frames, bool& ended, detail::ReadSink*) {
  input_->poll();
  const int ch = format().channels;
  Frames produced = 0;
  if (!resampler_) {
    produced = pullInput(out, frames);
  } else {
    while (produced < frames) {
      // Frames the resampler did not take stay at the front of mapped_ for the next pass or the
      // next call, so the ring is read again only once they are used up.
      if (held_ == 0) held_ = pullInput(mapped_.data(), kChunk);
      if (held_ == 0) break;
      const auto r = resampler_->process(mapped_.data(), held_, out + produced * ch, frames - produced);
      if (r.used > 0) {
        std::memmove(mapped_.data(), mapped_.data() + r.used * ch,
                     sizeof(float) * std::size_t((held_ - r.used) * ch));
        held_ -= r.used;
      }
      produced += r.produced;
      if (r.used == 0 && r.produced == 0) break;
    }
  }
  if (!format().floatSamples)
    for (Frames i = 0; i < produced * ch; ++i)
      out[i] = float(pcm16FromFloat(out[i])) / 32768.0f;
  if (produced < frames) {
    // The end is reported only when the input has failed and both the ring and held_ are drained;
    // until then a short read counts as an underrun.
    if (input_->failed() && ring_.buffered() == 0 && held_ == 0)
      ended = true;
    else
      underruns_.fetch_add(1, std::memory_order_relaxed);
  }
  return produced;
}

}  // namespace kaudio
