/*
 * Keeps a volume curve as two parallel vectors, where equal indexes form one point, and
 * interpolates linearly between the points. Add does all inserting, for Assign and LoadFromXML
 * too, so positions stay ascending, which GetValueAtPosition relies on when it stops at the first
 * later point. The start and end values come from the constructor; Assign does not copy them and
 * SaveAsXML does not write them.
 */
#include "playout/model/Envelope.h"

#include <algorithm>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IInstanceData.h"
#include "core/object/Exceptions.h"
#include "playout/model/ModelValues.h"

namespace kes {

TEnvelope::TEnvelope(Ref<IInstanceData> instance, float startValue, float endValue)
    : TInstanceObject(std::move(instance)), startValue_(startValue), endValue_(endValue) {}

std::int32_t TEnvelope::Add(TTimeValue position, float value) {
  // A point at a position already present goes behind it and both stay: with points at 0, 50 and
  // 100, adding 50 returns index 2.
  const auto at = std::upper_bound(positions_.begin(), positions_.end(), position);
  const auto index = at - positions_.begin();
  positions_.insert(at, position);
  values_.insert(values_.begin() + index, value);
  return static_cast<std::int32_t>(index);
}

void TEnvelope::Assign(const Ref<IEnvelope>& value) {
  // Assigning the envelope to itself must stop here, since Clear would empty the source before it
  // is copied.
  if (value.get() == static_cast<IEnvelope*>(this)) return;
  Clear();
  if (!value) return;
  const std::int32_t count = value->GetCount();
  for (std::int32_t i = 0; i < count; ++i)
    Add(value->GetPosition(i), value->GetValue(i));
}

void TEnvelope::Clear() {
  positions_.clear();
  values_.clear();
}

void TEnvelope::CheckIndex(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= positions_.size())
    throw ERangeError("Range check error.");
}

void TEnvelope::Delete(std::int32_t index) {
  CheckIndex(index);
  positions_.erase(positions_.begin() + index);
  values_.erase(values_.begin() + index);
}

std::int32_t TEnvelope::GetCount() {
  return static_cast<std::int32_t>(positions_.size());
}

TTimeValue TEnvelope::GetPosition(std::int32_t index) {
  CheckIndex(index);
  return positions_[static_cast<std::size_t>(index)];
}

float TEnvelope::GetValue(std::int32_t index) {
  CheckIndex(index);
  return values_[static_cast<std::size_t>(index)];
}

// The start value counts as a point at 0 and the end value as one at duration. With a point (100,
// -6), duration 300 and end value -12, position 200 lies halfway, giving -9.
float TEnvelope::GetValueAtPosition(TTimeValue position, TTimeValue duration) {
  if (position > duration) position = duration;
  TTimeValue previousPosition = 0;
  float previousValue = startValue_;
  TTimeValue nextPosition = duration;
  float nextValue = endValue_;
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    // Among points at the same position, the one added first decides.
    if (positions_[i] == position) return values_[i];
    if (positions_[i] > position) {
      nextPosition = positions_[i];
      nextValue = values_[i];
      break;
    }
    previousPosition = positions_[i];
    previousValue = values_[i];
  }
  TTimeValue span = nextPosition - previousPosition;
  // Avoids a division by zero: with duration 0, position 0 and no points, the fraction becomes 0
  // and the start value results.
  if (span <= 1) span = 1;
  const double fraction = static_cast<double>(position - previousPosition) / static_cast<double>(span);
  return static_cast<float>(static_cast<double>(previousValue) +
                            static_cast<double>(nextValue - previousValue) * fraction);
}

XMLNode TEnvelope::SaveAsXML(const Ref<IXMLDocument>& document) {
  XMLNode envelope = document->CreateElement("VolumeEnvelope");
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    XMLNode point = document->CreateElement("EnvelopePoint");
    point.SetAttribute("Position", std::to_string(positions_[i]));
    point.SetAttribute("Value", ModelFloatToStr(values_[i]));
    envelope.AppendChild(point);
  }
  return envelope;
}

void TEnvelope::LoadFromXML(const XMLNode& node) {
  Clear();
  if (!node) return;
  for (const XMLNode& child : node.ChildNodes()) {
    if (child.NodeName() != "EnvelopePoint") continue;
    const std::string positionText = child.GetAttribute("Position");
    const std::string valueText = child.GetAttribute("Value");
    if (positionText.empty() || valueText.empty()) continue;
    TTimeValue position = 0;
    float value = 0.0f;
    // Both texts are read before the test, so a point with two unreadable values logs a warning
    // for each.
    const bool positionRead =
        ReadModelTimeValue(Instance(), "EnvelopePoint/Position", positionText, position);
    const bool valueRead = ReadModelFloat(Instance(), "EnvelopePoint/Value", valueText, value);
    if (positionRead && valueRead) Add(position, value);
  }
}

}  // namespace kes
