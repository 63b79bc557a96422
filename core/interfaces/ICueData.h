#pragma once

#include <cstdint>
#include <string>

#include "core/persistence/PersistentList.h"
#include "core/types/KestrovaEnums.h"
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

/// The factory category of the cue data item classes that editors offer to add by hand (the
/// track marker). A category only: no object needs to implement it.
struct IAddableCueDataItem : virtual IInterface {
  KES_IID("{D297E19B-096C-43EC-86E7-F8011FFA131E}");
};
KES_REGISTER_INTERFACE(IAddableCueDataItem);

/// The start of a titled track inside a long recording. Same threading as ICueDataItem; the
/// artists list has its own lock and is the item's own list, edited in place.
struct ITrackCueDataItem : virtual ICueDataItem {
  KES_IID("{59CE8B29-0394-4907-9FA0-81B55A7651D2}");
  virtual Ref<IStrings> GetArtists() = 0;
  /// The non-empty artists joined with "/".
  virtual std::string GetArtistsString() = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(ITrackCueDataItem);

/// A marker that carries a cue position type. Same threading as ICueDataItem.
struct IBaseMarkerCueDataItem : virtual ICueDataItem {
  KES_IID("{CF90C0CF-DD56-411F-80B1-5432DBCE9436}");
  virtual TCuePositionType GetPositionType() = 0;
  virtual void SetPositionType(TCuePositionType value) = 0;
};
KES_REGISTER_INTERFACE(IBaseMarkerCueDataItem);

/// Recognises a cue marker (alternative markers do not answer it).
struct IMarkerCueDataitem : virtual IBaseMarkerCueDataItem {
  KES_IID("{D5F7F015-BAD7-488A-AF9C-2027D2311CFA}");
};
KES_REGISTER_INTERFACE(IMarkerCueDataitem);

/// Recognises an alternative cue marker.
struct IAlternativeMarkerCueDataItem : virtual IBaseMarkerCueDataItem {
  KES_IID("{E64696FF-A515-4D77-B885-4789931B4595}");
};
KES_REGISTER_INTERFACE(IAlternativeMarkerCueDataItem);

/// Recognises the end-of-file warning marker a deck adds to its private copy of the cue data.
struct IEOFWarningCueDataItem : virtual ICueDataItem {
  KES_IID("{610A2BDD-E0A6-466C-B5EC-60F72A58ACFB}");
};
KES_REGISTER_INTERFACE(IEOFWarningCueDataItem);

/// A cue point placed inside one inner source of a container that stands for a cue point of
/// the container itself. Same threading as ICueDataItem.
struct IMetaCueDataItem : virtual ICueDataItem {
  KES_IID("{05A426BE-BB23-4C07-B6DA-97C5C1772352}");
  /// The container's cue item this point stands for (null when none).
  virtual Ref<ICueDataItem> GetItem() = 0;
};
KES_REGISTER_INTERFACE(IMetaCueDataItem);

/// The cue points of one item in insertion order (nothing sorts them). Callable from any
/// thread, as every persistent list.
struct ICueData : virtual IPersistentList {
  KES_IID("{B780B786-D885-44FB-B7A6-FCCDC6CD3967}");
  virtual Ref<ICueDataItem> GetItem(std::int32_t index) = 0;
  /// Replaces every point, markers included, by one track marker per track of the CUE sheet.
  /// A file that cannot be read raises before anything changes.
  virtual void LoadFromCueSheet(const std::string& fileName) = 0;
};
KES_REGISTER_INTERFACE(ICueData);

}  // namespace kes
