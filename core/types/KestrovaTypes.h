#pragma once

#include <cstdint>

namespace kes {

/// Identity of an observable object: random, non-negative; the instance sends with 0.
using TObjectID = std::int64_t;
/// Handle of a message queue in the dispatcher (0 to 2^31 - 2).
using TMessageHandle = std::uint32_t;
/// Positions and durations: signed count of 100-nanosecond units (10,000,000 per second).
using TTimeValue = std::int64_t;

inline constexpr TTimeValue kTimeValuePerSecond = 10'000'000;

/// A colour as red + green * 256 + blue * 65536.
using TColor = std::int32_t;

/// Categories of the system log.
enum class TLogCategory : std::uint8_t {
  lcInfo,
  lcError,
  lcWarning,
  lcStatus,
  lcPlaylist,
  lcDebug,
  lcUnknown
};
using enum TLogCategory;

/// Thread priorities in the platform's seven steps; on Linux they map to per-thread nice values.
enum class TThreadPriority : std::uint8_t {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};
using enum TThreadPriority;

}  // namespace kes
