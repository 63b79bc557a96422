#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/types/Clock.h"
#include "core/types/TimeValue.h"

namespace kes::test {

/// `s` whole seconds as a TTimeValue, for test data.
constexpr TTimeValue Seconds(std::int64_t s) {
  return s * kTimeValuePerSecond;
}

/// A clock that moves only when the test says so; installs itself for its lifetime.
///
/// What is installed is a slot that lives as long as the process: a thread of the test's
/// instance (a dispatcher's delay loop, a reader) that took the clock just before this object
/// goes may still call it afterwards, and then reads the last manual time instead of a
/// destroyed object.
class ManualClock {
 public:
  explicit ManualClock(TDateTime now = EncodeDateTime(2026, 12, 21, 10, 0, 0), std::int64_t tick = 1'000'000)
      : slot_(Take()) {
    slot_->now.store(now.Value);
    slot_->tick.store(tick);
    SetClock(slot_);
  }
  ~ManualClock() {
    SetClock(nullptr);
    std::lock_guard lock(Pool().mutex);
    slot_->taken = false;
  }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  TDateTime Now() const noexcept { return slot_->Now(); }
  std::int64_t TickCount64() const noexcept { return slot_->TickCount64(); }
  void SetNow(TDateTime now) { slot_->now.store(now.Value); }
  /// Moves both the tick and the wall clock forward.
  void Advance(std::int64_t ms) {
    slot_->tick.fetch_add(ms);
    slot_->now.store(slot_->now.load() + static_cast<double>(ms) / 86'400'000.0);
  }

 private:
  /// What is installed as the process's clock.
  struct Slot final : IClock {
    TDateTime Now() const noexcept override { return TDateTime(now.load()); }
    std::int64_t TickCount64() const noexcept override { return tick.load(); }
    std::atomic<double> now{0};
    std::atomic<std::int64_t> tick{0};
    bool taken = false;  // guarded by the pool's mutex
  };
  struct SlotPool {
    std::mutex mutex;
    std::deque<Slot> items;  // a deque keeps every slot where it is
  };
  /// Never freed, and so never gone while a late caller still holds a slot.
  static SlotPool& Pool() {
    static SlotPool* pool = new SlotPool;
    return *pool;
  }
  static Slot* Take() {
    SlotPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    for (Slot& slot : pool.items)
      if (!slot.taken) {
        slot.taken = true;
        return &slot;
      }
    Slot& slot = pool.items.emplace_back();
    slot.taken = true;
    return &slot;
  }

  Slot* slot_;
};

}  // namespace kes::test
