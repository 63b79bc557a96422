#pragma once

#include <cstddef>

#include "Types.h"

struct soxr;

namespace kaudio {

/// Streaming sample-rate converter over libsoxr (high quality, float interleaved).
/// Owned by the one channel or mixer source that feeds it; used by one thread at a time.
/// Not for the real-time callback (libsoxr may allocate internally).
class Resampler {
 public:
  Resampler(int inRate, int outRate, int channels);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  /// Input frames consumed and output frames written by one process() call.
  struct Result {
    Frames used = 0;
    Frames produced = 0;
  };
  /// Converts; `in == nullptr` drains what the filter still holds (end of input).
  Result process(const float* in, Frames inFrames, float* out, Frames outCapacity);
  void reset();
  /// Output frames still inside the filter.
  double delay() const;
  double ratio() const noexcept { return double(outRate_) / double(inRate_); }
  int inRate() const noexcept { return inRate_; }
  int outRate() const noexcept { return outRate_; }

 private:
  void create();
  int inRate_, outRate_, channels_;
  soxr* soxr_ = nullptr;
};

}  // namespace kaudio
