#pragma once

#include <cstdint>

#include "core/object/Interface.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

/// A volume envelope: points of gain in dB at positions of an item's audio, kept in ascending
/// position order, with a start and an end value around them. Plain object without a lock: the
/// holder (the item) serialises access; callers that change it from another thread hold the
/// item's update.
struct IEnvelope : virtual IInterface {
  KES_IID("{5E0A29EA-EBCB-4416-B6B5-D2141CCEE92E}");
  /// Inserts the point after every point of the same position; returns its index.
  virtual std::int32_t Add(TTimeValue position, float value) = 0;
  /// Replaces the points by `value`'s (the start and end values stay).
  virtual void Assign(const Ref<IEnvelope>& value) = 0;
  virtual void Clear() = 0;
  /// ERangeError "Range check error." for an index outside the points.
  virtual void Delete(std::int32_t index) = 0;
  virtual std::int32_t GetCount() = 0;
  virtual TTimeValue GetPosition(std::int32_t index) = 0;
  /// Gain of the point in dB.
  virtual float GetValue(std::int32_t index) = 0;
  /// The gain in dB at `position` of audio that lasts `duration`.
  virtual float GetValueAtPosition(TTimeValue position, TTimeValue duration) = 0;
};
KES_REGISTER_INTERFACE(IEnvelope);

}  // namespace kes
