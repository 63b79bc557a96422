#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/model/IModel.h"
#include "core/model/UpdateObject.h"

namespace kes {

class TBaseList;

/// Data that belongs to an item's place in one list rather than to the item. Owned by its list
/// and used under the list's lock; subclasses add fields (TBaseList::CreateMetadata makes them).
class TBaseListItemMetadata {
 public:
  using ChangeCallback = std::function<void(TBaseListItemMetadata&, std::uint32_t)>;
  TBaseListItemMetadata() = default;
  virtual ~TBaseListItemMetadata() = default;
  TBaseListItemMetadata(const TBaseListItemMetadata&) = delete;
  TBaseListItemMetadata& operator=(const TBaseListItemMetadata&) = delete;

  /// Reports a change of this record to its list (nothing when unbound).
  void Changed(std::uint32_t flags) {
    if (callback_) callback_(*this, flags);
  }
  TBaseList* List() const noexcept { return list_; }

 private:
  friend class TBaseList;
  ChangeCallback callback_;
  TBaseList* list_ = nullptr;
  // The item's observable side while the list observes it, so removal needs no second query;
  // the list holds the item as long as the record lives.
  IObservable* observed_ = nullptr;
};

/// An ordered, observable list of object references with one metadata record per item and
/// hooks for subclasses. Any thread; changes run inside the list's update, readers take its read
/// section. Holds strong references to its items and owns the metadata records.
class TBaseList : public TUpdateObject, public virtual IBaseList {
  KES_CLASS(TBaseList, TUpdateObject)
 public:
  /// Change flag of every structural change.
  static constexpr std::uint32_t kListStructureChanged = 1;

  explicit TBaseList(Ref<IInstanceData> instance);
  ~TBaseList() override;

  Ref<IBaseList> CreateEmpty() override;
  std::int32_t GetCount() override;
  std::int32_t Add(const Ref<IInterface>& item) override;
  void Insert(std::int32_t index, const Ref<IInterface>& item) override;
  void Move(std::int32_t oldIndex, std::int32_t newIndex) override;
  bool Delete(std::int32_t index) override;
  void Remove(const Ref<IInterface>& item) override;
  void Clear() override;
  void Assign(const Ref<IBaseList>& value) override;
  void Append(const Ref<IBaseList>& value) override;
  void InsertList(std::int32_t index, const Ref<IBaseList>& value) override;
  void Sync(const Ref<IBaseList>& value) override;
  /// Without the list's lock (the item vector guards single operations itself).
  std::int32_t IndexOf(const Ref<IInterface>& item) override;
  Ref<IInterface> GetListItem(std::int32_t index) override;
  Ref<IInterface> FindItemByGUID(const Guid& iid, std::int32_t index) override;

  /// The record of item `index`; call under the list's lock. EListError out of range.
  TBaseListItemMetadata& Metadata(std::int32_t index);

 protected:
  /// A new metadata record; subclasses answer records of their own kind.
  virtual std::unique_ptr<TBaseListItemMetadata> CreateMetadata();
  virtual void BeforeInsertItem(const Ref<IInterface>& item, std::int32_t index);
  virtual void AfterInsertItem(const Ref<IInterface>& item, std::int32_t index);
  /// `ioAllow` arrives True; a subclass refuses by setting it to False.
  virtual void CanDeleteItem(std::int32_t index, bool clearing, bool& ioAllow);
  virtual void AfterDeleteItem(const Ref<IInterface>& item, std::int32_t index, bool clearing);
  virtual void BeforeMoveItem(const Ref<IInterface>& item, std::int32_t oldIndex, std::int32_t newIndex);
  virtual void AfterMoveItem(const Ref<IInterface>& item, std::int32_t oldIndex, std::int32_t newIndex);
  /// Adds the items of `value` (the same objects), under its read section.
  virtual void AssignItems(const Ref<IBaseList>& value);
  virtual void MetadataChanged(TBaseListItemMetadata& metadata, std::uint32_t flags);

  void CreateMessageQueue() override;

 private:
  void CheckIndex(std::int32_t index, std::int32_t limit) const;
  std::int32_t CountNoLock() const;
  void InsertNoCheck(std::int32_t index, const Ref<IInterface>& item);
  /// Removes item `index` when allowed; the Delete and Clear step without flags.
  bool DeleteOne(std::int32_t index, bool clearing);
  /// The items of another list, read under its read section.
  static std::vector<Ref<IInterface>> Snapshot(const Ref<IBaseList>& value);

  // Deques: Clear and the hooks remove from the front (subclasses see the items in list order),
  // which a deque does in constant time where a vector would shift the rest at every removal.
  mutable std::mutex itemsMutex_;  // single item operations; structure changes also hold the update
  std::deque<Ref<IInterface>> items_;
  std::deque<std::unique_ptr<TBaseListItemMetadata>> metadata_;
};
KES_DEFINE_CLASS(TBaseList)

/// A list that listens to its items' change messages and announces them again after its own
/// change message, one message per changed item and update, with the OR of the item's flags.
/// Any thread; the relay runs in the thread of the list's queue, inside the list's update.
class TObservableList : public TBaseList, public virtual IObservableList {
  KES_CLASS(TObservableList, TBaseList)
 public:
  explicit TObservableList(Ref<IInstanceData> instance);

  Ref<IObservable> FindByID(TObjectID id) override;

  const std::string& ItemChangeName() const noexcept { return itemChangeName_; }
  const std::string& ListItemChangeName() const noexcept { return listItemChangeName_; }

 protected:
  /// Merges a change of item `itemID` into the pending relay messages (under the write section).
  virtual void ItemChanged(std::int32_t flags, TObjectID itemID);
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void CheckChanged(bool& ioChanged) override;
  void NotifyChange() override;
  /// Subclasses set the names in their constructor.
  void SetItemChangeName(std::string name) { itemChangeName_ = std::move(name); }
  void SetListItemChangeName(std::string name) { listItemChangeName_ = std::move(name); }

 private:
  std::string itemChangeName_ = "CHANGE";
  std::string listItemChangeName_ = "LIST_ITEMCHANGE";
  std::deque<Ref<IBaseMessage>> pending_;  // under the list's write section; sent from the front
};
KES_DEFINE_CLASS(TObservableList)

/// An observable list whose items belong to one factory category, the interface GUID given by
/// the subclass (the base of persistent lists). Any thread, as TObservableList.
class TFactoryObjectList : public TObservableList, public virtual IFactoryObjectList {
  KES_CLASS(TFactoryObjectList, TObservableList)
 public:
  TFactoryObjectList(Ref<IInstanceData> instance, const Guid& itemGuid);

  Guid GetItemGUID() override { return ClassItemGUID(); }

 protected:
  /// The category of the items; the GUID given at construction unless a subclass says otherwise.
  virtual Guid ClassItemGUID() const { return itemGuid_; }

 private:
  Guid itemGuid_;
};
KES_DEFINE_CLASS(TFactoryObjectList)

}  // namespace kes
