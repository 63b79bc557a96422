#pragma once

#include <atomic>
#include <cstdint>

namespace kaudio {

/// Source of time for command timestamps, in nanoseconds of a monotonic scale.
/// Any thread may read it; now() is RT-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now() const noexcept = 0;
};

/// The monotonic system clock (std::chrono::steady_clock).
class SteadyClock final : public Clock {
 public:
  std::int64_t now() const noexcept override;
};

/// A clock that only moves when told to: the offline backend advances it as it renders.
/// set/advance from the test thread; now() from any thread.
class ManualClock final : public Clock {
 public:
  std::int64_t now() const noexcept override { return ns_.load(std::memory_order_acquire); }
  void set(std::int64_t ns) noexcept { ns_.store(ns, std::memory_order_release); }

 private:
  std::atomic<std::int64_t> ns_{0};
};

/// Floor of (ns * rate / 1e9) without overflow for any realistic span (negative spans round down).
constexpr std::int64_t nsToFrames(std::int64_t ns, int rate) noexcept {
  if (ns < 0) return -nsToFrames(-ns, rate) - 1;
  return (ns / 1000000000) * rate + (ns % 1000000000) * rate / 1000000000;
}

}  // namespace kaudio
