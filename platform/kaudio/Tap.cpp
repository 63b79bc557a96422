/*
 * Copies the reader's frames into a fixed ring and counts the losses, so the consumer can judge
 * how far it fell behind.
 */
#include "Tap.h"

#include <algorithm>
#include <cmath>

namespace kaudio {

Tap::Tap(Format format, double seconds)
    : format_(format),
      ring_(std::size_t(std::max<double>(1024.0, std::ceil(std::max(0.0, seconds) * format.rate))),
            std::max(1, format.channels)) {}

void Tap::push(const float* interleaved, Frames frames) noexcept {
  if (frames <= 0) return;
  const Frames kept = Frames(ring_.write(interleaved, std::size_t(frames)));
  offered_.fetch_add(std::uint64_t(frames), std::memory_order_relaxed);
  // With 1000 frames offered and room for 600, dropped_ grows by 400 but overflows_ by one.
  if (kept < frames) {
    dropped_.fetch_add(std::uint64_t(frames - kept), std::memory_order_relaxed);
    overflows_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace kaudio
