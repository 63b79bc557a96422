#pragma once

#include <cstdint>
#include <memory>

#include "core/types/DateTime.h"

namespace kes {

/// The one source of time for the whole program: the local wall clock and a monotonic
/// millisecond tick. Replaceable (tests install a manual clock); callable from any thread,
/// including the audio thread (no allocation, no lock on the default clock).
class IClock {
 public:
  virtual ~IClock() = default;
  /// Local wall-clock time (without the instance's time correction).
  virtual TDateTime Now() const noexcept = 0;
  /// Milliseconds of a monotonic clock; only differences carry meaning.
  virtual std::int64_t TickCount64() const noexcept = 0;
};

/// The system clock (CLOCK_REALTIME converted to local time, CLOCK_MONOTONIC).
class TSystemClock final : public IClock {
 public:
  TDateTime Now() const noexcept override;
  std::int64_t TickCount64() const noexcept override;
};

/// The installed clock; the system clock unless a test replaced it.
const IClock& Clock() noexcept;
/// Installs `clock` (nullptr restores the system clock); the caller keeps it alive while installed.
void SetClock(const IClock* clock) noexcept;

inline std::int64_t TickCount64() noexcept {
  return Clock().TickCount64();
}
inline TDateTime Now() noexcept {
  return Clock().Now();
}
/// The wall clock with an instance's time correction (days added): what IInstanceData::FakeNow
/// answers. The correction belongs to the instance; the clock stays one for the process.
inline TDateTime CorrectedNow(TDateTime correction) noexcept {
  return Clock().Now() + correction.Value;
}

}  // namespace kes
