#pragma once

#include <cstdint>
#include <string>

#include "core/persistence/PersistentList.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

struct IStrings;

/// One point of an item's cue data (a marker, a track start, an end-of-file warning). Callable
/// from any thread: getters read under the item's read lock, setters run inside its update.
struct ICueDataItem : virtual IPersistentListItem {
  KES_IID("{68780D0C-D7C8-45BA-9C6B-02EE35C7332B}");
  /// The class description.
  virtual std::string GetDescription() = 0;
  /// Position from the start of the item's audio.
  virtual TTimeValue GetPosition() = 0;
  virtual void SetPosition(TTimeValue value) = 0;
  /// The text shown next to the description in cue editors.
  virtual std::string GetParameters() = 0;
};
KES_REGISTER_INTERFACE(ICueDataItem);

/// The cue points of one item in insertion order (nothing sorts them). Callable from any
/// thread, as every persistent list.
struct ICueData : virtual IPersistentList {
  KES_IID("{B780B786-D885-44FB-B7A6-FCCDC6CD3967}");
  virtual Ref<ICueDataItem> GetItem(std::int32_t index) = 0;
  /// Replaces every point, markers included, by one track marker per track of the CUE sheet.
  virtual void LoadFromCueSheet(const std::string& fileName) = 0;
};
KES_REGISTER_INTERFACE(ICueData);

}  // namespace kes
