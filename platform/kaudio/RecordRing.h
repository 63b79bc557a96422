#pragma once

#include <atomic>
#include <cstdint>

#include "RecordBackend.h"
#include "SpscRing.h"

namespace kaudio {

/// Lock-free SPSC ring between an input's real-time delivery (the one producer) and its record
/// channel's reader (the one consumer), at the input's rate, allocated once. When full, the
/// newest frames that do not fit are dropped and counted; what it holds stays intact and in order.
class RecordRing final : public RecordSink {
 public:
  RecordRing(Frames frames, int channels) : ring_(std::size_t(frames), channels) {}

  void capture(const float* interleaved, Frames frames) noexcept override {
    if (frames <= 0) return;
    const auto written = Frames(ring_.write(interleaved, std::size_t(frames)));
    captured_.fetch_add(frames, std::memory_order_relaxed);
    if (written < frames) {
      dropped_.fetch_add(frames - written, std::memory_order_relaxed);
      overflows_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  /// Consumer side: up to `frames` frames, returns the frames read.
  Frames read(float* out, Frames frames) noexcept { return Frames(ring_.read(out, std::size_t(frames))); }
  Frames capacity() const noexcept { return Frames(ring_.capacity()); }
  int channels() const noexcept { return ring_.channels(); }
  /// Consumer side: frames waiting to be read.
  Frames buffered() const noexcept { return Frames(ring_.readable()); }
  /// Frames the input delivered, whether they fitted or not.
  Frames captured() const noexcept { return captured_.load(std::memory_order_relaxed); }
  Frames dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
  /// Deliveries that lost frames.
  std::uint64_t overflows() const noexcept { return overflows_.load(std::memory_order_relaxed); }

 private:
  SpscRing ring_;
  std::atomic<Frames> captured_{0};
  std::atomic<Frames> dropped_{0};
  std::atomic<std::uint64_t> overflows_{0};
};

}  // namespace kaudio
