/*
 * Wraps one libsoxr stream: the constructor creates it or throws, process() pushes interleaved
 * float frames through it and the destructor deletes it. The filter carries state from call to
 * call, so blocks must arrive in order; reset() drops that state.
 */
#include "Resampler.h"

#include <soxr.h>

namespace kaudio {

Resampler::Resampler(int inRate, int outRate, int channels)
    : inRate_(inRate), outRate_(outRate), channels_(channels) {
  create();
}

Resampler::~Resampler() {
  if (soxr_) soxr_delete(soxr_);
}

void Resampler::create() {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_ = soxr_create(inRate_, outRate_, unsigned(channels_), &error, &io, &quality, &runtime);
  if (error || !soxr_) throw Error(Err::Freq, std::string("soxr_create: ") + (error ? error : "failed"));
}

Resampler::Result Resampler::process(const float* in, Frames inFrames, float* out, Frames outCapacity) {
  std::size_t used = 0, produced = 0;
  // A null input is passed with length 0 and no used count, so the result reports 0 frames used.
  soxr_process(soxr_, in, in ? std::size_t(inFrames) : 0, in ? &used : nullptr, out, std::size_t(outCapacity),
               &produced);
  return {Frames(used), Frames(produced)};
}

void Resampler::reset() {
  soxr_clear(soxr_);
}

double Resampler::delay() const {
  return soxr_delay(soxr_);
}

}  // namespace kaudio
