#pragma once

#include <string>

#include "core/interfaces/ICueData.h"

namespace kes {

/// The cue data of one item: its markers, alternative markers and track markers in insertion
/// order, stored as a "CueData" element. Callable from any thread, as every persistent list;
/// the list owns its items. Takes the instance's factory for reading unless one is set.
class TCueData : public TPersistentList, public virtual ICueData {
  KES_CLASS(TCueData, TPersistentList)
 public:
  explicit TCueData(Ref<IInstanceData> instance);

  void AfterConstruction() override;

  Ref<ICueDataItem> GetItem(std::int32_t index) override;
  /// Reads the file first (a missing or unreadable file raises and changes nothing), then
  /// replaces every item by one track marker per AUDIO track, inside one update. The sheet may
  /// be UTF-8, UTF-16 with a byte-order mark or Windows-1252.
  void LoadFromCueSheet(const std::string& fileName) override;

 protected:
  std::string ClassXMLNodeName() const override { return "CueData"; }
  Guid ClassGUID() const override { return ICueData::IID; }
};
KES_DEFINE_CLASS(TCueData)

}  // namespace kes
