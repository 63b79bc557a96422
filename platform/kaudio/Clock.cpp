/*
 * Converts steady_clock's native ticks to nanoseconds; its epoch is arbitrary, so only differences
 * carry meaning.
 */
#include "Clock.h"

#include <chrono>

namespace kaudio {

std::int64_t SteadyClock::now() const noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace kaudio
