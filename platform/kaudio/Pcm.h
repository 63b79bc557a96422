#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kaudio {

/// The 16-bit value of a float sample: rounded to the nearest (ties to even), clipped to
/// -32768..32767, with full scale at 32768; NaN gives 0. RT-safe.
inline std::int16_t pcm16FromFloat(float sample) noexcept {
  const float scaled = std::nearbyint(sample * 32768.0f);
  if (std::isnan(scaled)) return 0;
  return std::int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace kaudio
