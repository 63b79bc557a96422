#include "core/types/Clock.h"

#include <atomic>
#include <ctime>

namespace kes {

TDateTime TSystemClock::Now() const noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec, static_cast<int>(ts.tv_nsec / 1'000'000));
}

std::int64_t TSystemClock::TickCount64() const noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

namespace {
// Never destroyed: detached threads may still read the clock while the process exits.
const IClock* SystemClock() {
  static const IClock* const clock = new TSystemClock;
  return clock;
}
std::atomic<const IClock*> gClock{nullptr};
}  // namespace

const IClock& Clock() noexcept {
  const IClock* c = gClock.load(std::memory_order_acquire);
  return c ? *c : *SystemClock();
}

void SetClock(const IClock* clock) noexcept {
  gClock.store(clock, std::memory_order_release);
}

}  // namespace kes
