#pragma once

#include <cstdint>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IEnvelope.h"
#include "core/object/InstanceObject.h"

namespace kes {

/// The volume envelope every playlist item carries: (position, gain in dB) points kept in
/// ascending position order between a start and an end value. No lock: only the thread that
/// edits the item changes it (inside the item's update); the instance is kept for load warnings.
class TEnvelope : public TInstanceObject, public virtual IEnvelope, public virtual IXMLStorage {
  KES_CLASS(TEnvelope, TInstanceObject)
 public:
  TEnvelope(Ref<IInstanceData> instance, float startValue, float endValue);

  std::int32_t Add(TTimeValue position, float value) override;
  void Assign(const Ref<IEnvelope>& value) override;
  void Clear() override;
  void Delete(std::int32_t index) override;
  std::int32_t GetCount() override;
  TTimeValue GetPosition(std::int32_t index) override;
  float GetValue(std::int32_t index) override;
  float GetValueAtPosition(TTimeValue position, TTimeValue duration) override;

  /// A "VolumeEnvelope" element with one "EnvelopePoint" per point.
  XMLNode SaveAsXML(const Ref<IXMLDocument>& document) override;
  /// Replaces the points by the element's; a point whose position or value cannot be read is
  /// skipped with a warning in the system log.
  void LoadFromXML(const XMLNode& node) override;

  float StartValue() const noexcept { return startValue_; }
  float EndValue() const noexcept { return endValue_; }

 private:
  void CheckIndex(std::int32_t index) const;

  std::vector<TTimeValue> positions_;
  std::vector<float> values_;
  float startValue_;
  float endValue_;
};
KES_DEFINE_CLASS(TEnvelope)

}  // namespace kes
