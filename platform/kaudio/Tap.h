#pragma once

#include <atomic>
#include <cstdint>

#include "SpscRing.h"
#include "Types.h"

namespace kaudio {

/// A wait-free copy of every frame a channel yields to its reader (Channel::addTap), held in a
/// ring allocated at creation for its consumer (an encoder's writer thread). The channel's
/// reader pushes under the channel's source lock, one reader at a time; one consumer pulls.
/// When the consumer falls behind the newest frames are dropped and counted; push never blocks.
class Tap {
 public:
  /// `seconds` of frames in the channel's format (at least 1024 frames).
  explicit Tap(Format format, double seconds = 2.0);
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  const Format& format() const noexcept { return format_; }
  Frames capacity() const noexcept { return Frames(ring_.capacity()); }

  /// Reader side: copies what fits, drops and counts the rest. RT-safe.
  void push(const float* interleaved, Frames frames) noexcept;
  /// Consumer side: up to `frames` frames in order. RT-safe.
  Frames pull(float* interleaved, Frames frames) noexcept {
    return Frames(ring_.read(interleaved, std::size_t(frames)));
  }
  Frames available() const noexcept { return Frames(ring_.readable()); }

  /// Every frame offered by the reader, whether kept or dropped.
  std::uint64_t offeredFrames() const noexcept { return offered_.load(std::memory_order_relaxed); }
  std::uint64_t droppedFrames() const noexcept { return dropped_.load(std::memory_order_relaxed); }
  /// Pushes that lost frames.
  std::uint64_t overflows() const noexcept { return overflows_.load(std::memory_order_relaxed); }

 private:
  const Format format_;
  SpscRing ring_;
  std::atomic<std::uint64_t> offered_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> overflows_{0};
};

}  // namespace kaudio
