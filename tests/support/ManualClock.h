#pragma once

#include <atomic>
#include <cstdint>

#include "core/types/Clock.h"
#include "core/types/TimeValue.h"

namespace kes::test {

/// `s` whole seconds as a TTimeValue, for test data.
constexpr TTimeValue Seconds(std::int64_t s) {
  return s * kTimeValuePerSecond;
}

/// A clock that moves only when the test says so; installs itself for its lifetime.
class ManualClock final : public IClock {
 public:
  explicit ManualClock(TDateTime now = EncodeDateTime(2026, 12, 21, 10, 0, 0), std::int64_t tick = 1'000'000)
      : now_(now.Value), tick_(tick) {
    SetClock(this);
  }
  ~ManualClock() override { SetClock(nullptr); }
  TDateTime Now() const noexcept override { return TDateTime(now_.load()); }
  std::int64_t TickCount64() const noexcept override { return tick_.load(); }
  void SetNow(TDateTime now) { now_.store(now.Value); }
  /// Moves both the tick and the wall clock forward.
  void Advance(std::int64_t ms) {
    tick_.fetch_add(ms);
    now_.store(now_.load() + static_cast<double>(ms) / 86'400'000.0);
  }

 private:
  std::atomic<double> now_;
  std::atomic<std::int64_t> tick_;
};

}  // namespace kes::test
