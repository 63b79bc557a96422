#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IStrings.h"
#include "core/persistence/PersistentList.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

/// One slot of an hour template: the folder an item comes from, an optional item-type filter,
/// attribute filters and the fixed and optional flags. Any thread; reads take the item's read
/// lock, setters announce every change flag at the outermost EndUpdate.
struct IDBTemplateItem : virtual IPersistentListItem {
  KES_IID("{187C21EF-0364-4DBC-BED7-12AB6F52940E}");
  /// The folder ID; 0 means the items that are in no folder.
  virtual std::int32_t GetFolder() = 0;
  virtual void SetFolder(std::int32_t value) = 0;
  /// pitUnknown means any type.
  virtual TPlaylistItemType GetItemType() = 0;
  virtual void SetItemType(TPlaylistItemType value) = 0;
  /// A new view of the item's "name=value" filters (a leading "~" in the value means
  /// "contains"); the view keeps the item alive and does not lock, edits announce a change.
  virtual Ref<IStrings> GetAttributes() = 0;
  virtual bool GetFixed() = 0;
  virtual void SetFixed(bool value) = 0;
  virtual bool GetOptional() = 0;
  virtual void SetOptional(bool value) = 0;
};
KES_REGISTER_INTERFACE(IDBTemplateItem);

/// An hour template: its items in hour order, and the key, name and description the own
/// database keeps beside it (not part of its XML). Any thread, as IPersistentList.
struct IDBTemplate : virtual IPersistentList {
  KES_IID("{B97B4DA1-FC7E-4408-B02E-88FACDBC4B23}");
  /// The database key; 0 for a template not stored yet.
  virtual std::int32_t GetID() = 0;
  virtual void SetID(std::int32_t value) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& value) = 0;
  /// The item at `index` (read lock); EListError out of range.
  virtual Ref<IDBTemplateItem> GetItem(std::int32_t index) = 0;
};
KES_REGISTER_INTERFACE(IDBTemplate);

}  // namespace kes
