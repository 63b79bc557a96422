/*
 * Keeps an ordered sequence of shared references beside a parallel sequence of metadata records,
 * and tells observers when either the order or an item changes. Each mutator runs inside Updating,
 * so nested calls such as Clear within Assign collapse into one announcement when the outermost
 * bracket closes. Structural steps set a change flag, which the base class turns into the list's
 * change message. The observable variant also collects its items' own change messages in a pending
 * queue, which is sent after that message. The short itemsMutex_ guards the item sequence inside
 * the wider read or update section.
 */
#include "core/model/BaseList.h"

#include <algorithm>
#include <span>

#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/tools/TextTools.h"

namespace kes {

TBaseList::TBaseList(Ref<IInstanceData> instance) : TUpdateObject(std::move(instance)) {
  SetChangeMessageName("LIST_CHANGE");
}

TBaseList::~TBaseList() = default;

void TBaseList::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

std::unique_ptr<TBaseListItemMetadata> TBaseList::CreateMetadata() {
  return std::make_unique<TBaseListItemMetadata>();
}

void TBaseList::BeforeInsertItem(const Ref<IInterface>&, std::int32_t) {}

// Builds the record that belongs at this index and subscribes the list's queue to the item. Items
// and records are matched by index alone, so an override must still call this one or the two
// deques drift apart. An item that is not observable, or that arrives while no queue exists, gets
// a record with a null observed_.
void TBaseList::AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) {
  auto record = CreateMetadata();
  record->list_ = this;
  record->callback_ = [this](TBaseListItemMetadata& m, std::uint32_t flags) { MetadataChanged(m, flags); };
  if (messageQueue_) {
    if (auto observable = Query<IObservable>(item)) {
      observable->AddObserver(messageQueue_->GetHandle());
      record->observed_ = observable.get();
    }
  }
  metadata_.insert(metadata_.begin() + index, std::move(record));
}

void TBaseList::CanDeleteItem(std::int32_t, bool, bool&) {}

void TBaseList::AfterDeleteItem(const Ref<IInterface>&, std::int32_t index, bool) {
  // Read the pointer before the erase, which destroys the record holding it. The caller's item
  // reference keeps the observable alive for the unsubscribe below.
  IObservable* observed = metadata_[static_cast<std::size_t>(index)]->observed_;
  metadata_.erase(metadata_.begin() + index);
  if (messageQueue_ && observed) observed->RemoveObserver(messageQueue_->GetHandle());
}

void TBaseList::BeforeMoveItem(const Ref<IInterface>&, std::int32_t, std::int32_t) {}

// Repeats on the records the same erase and insert that Move made on the items, so the record
// follows its item with its callback and subscription intact.
void TBaseList::AfterMoveItem(const Ref<IInterface>&, std::int32_t oldIndex, std::int32_t newIndex) {
  auto record = std::move(metadata_[static_cast<std::size_t>(oldIndex)]);
  metadata_.erase(metadata_.begin() + oldIndex);
  metadata_.insert(metadata_.begin() + newIndex, std::move(record));
}

void TBaseList::MetadataChanged(TBaseListItemMetadata&, std::uint32_t) {}

// Copies strong references under one read section, so the caller can then change any list, even
// this same one, without disturbing its walk. A null list gives an empty result.
std::vector<Ref<IInterface>> TBaseList::Snapshot(const Ref<IBaseList>& value) {
  std::vector<Ref<IInterface>> items;
  if (!value) return items;
  ReadGuard<IUpdateObject> read(*value);
  const std::int32_t count = value->GetCount();
  items.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i)
    items.push_back(value->GetListItem(i));
  return items;
}

void TBaseList::AssignItems(const Ref<IBaseList>& value) {
  if (!value) return;
  ReadGuard<IUpdateObject> read(*value);
  // Read first: adding to a list while walking it would never end when value is this list.
  for (const auto& item : Snapshot(value))
    Add(item);
}

Ref<IBaseList> TBaseList::CreateEmpty() {
  return As<IBaseList>(ClassType().Create(Instance()));
}

// Skips the read section but does take itemsMutex_, which is not recursive: never call it while
// holding that mutex. Code that already holds it reads items_.size() directly.
std::int32_t TBaseList::CountNoLock() const {
  std::lock_guard lock(itemsMutex_);
  return static_cast<std::int32_t>(items_.size());
}

// The limit is exclusive. Insert passes count + 1, so with 3 items index 3 is accepted and
// appends, while 4 raises EListError.
void TBaseList::CheckIndex(std::int32_t index, std::int32_t limit) const {
  if (index < 0 || index >= limit)
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

std::int32_t TBaseList::GetCount() {
  ReadGuard<TBaseList> read(*this);
  return CountNoLock();
}

Ref<IInterface> TBaseList::GetListItem(std::int32_t index) {
  ReadGuard<TBaseList> read(*this);
  std::lock_guard lock(itemsMutex_);
  CheckIndex(index, static_cast<std::int32_t>(items_.size()));
  return items_[static_cast<std::size_t>(index)];
}

TBaseListItemMetadata& TBaseList::Metadata(std::int32_t index) {
  CheckIndex(index, static_cast<std::int32_t>(metadata_.size()));
  return *metadata_[static_cast<std::size_t>(index)];
}

// Expects a checked index and an open update. Both hooks run outside itemsMutex_, so they may call
// methods that lock it, such as IndexOf.
void TBaseList::InsertNoCheck(std::int32_t index, const Ref<IInterface>& item) {
  BeforeInsertItem(item, index);
  {
    std::lock_guard lock(itemsMutex_);
    items_.insert(items_.begin() + index, item);
  }
  AfterInsertItem(item, index);
  changeFlags_ |= kListStructureChanged;
}

std::int32_t TBaseList::Add(const Ref<IInterface>& item) {
  return Updating(*this, [&] {
    // Counting inside the update keeps other writers out until the insert is done, so the returned
    // index is the item's real place.
    const std::int32_t index = CountNoLock();
    InsertNoCheck(index, item);
    return index;
  });
}

void TBaseList::Insert(std::int32_t index, const Ref<IInterface>& item) {
  Updating(*this, [&] {
    CheckIndex(index, CountNoLock() + 1);
    InsertNoCheck(index, item);
  });
}

// newIndex is the place after removal: moving 0 to 2 in A, B, C, D first leaves B, C, D, then
// gives B, C, A, D.
void TBaseList::Move(std::int32_t oldIndex, std::int32_t newIndex) {
  Updating(*this, [&] {
    const std::int32_t count = CountNoLock();
    CheckIndex(oldIndex, count);
    CheckIndex(newIndex, count);
    Ref<IInterface> item = items_[static_cast<std::size_t>(oldIndex)];
    BeforeMoveItem(item, oldIndex, newIndex);
    {
      std::lock_guard lock(itemsMutex_);
      items_.erase(items_.begin() + oldIndex);
      items_.insert(items_.begin() + newIndex, item);
    }
    AfterMoveItem(item, oldIndex, newIndex);
    changeFlags_ |= kListStructureChanged;
  });
}

// Expects a valid index and returns false when the CanDeleteItem hook refuses. During destruction
// the hooks are bypassed and the record is erased directly, which keeps both deques the same
// length.
bool TBaseList::DeleteOne(std::int32_t index, bool clearing) {
  bool allow = true;
  if (!Destroying()) CanDeleteItem(index, clearing, allow);
  if (!allow) return false;
  Ref<IInterface> item;
  {
    std::lock_guard lock(itemsMutex_);
    // Moved out so that the hook can still use the item, and so that a last reference is released
    // only after itemsMutex_ is free; an item's destructor may then call the list.
    item = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
  }
  if (!Destroying()) {
    AfterDeleteItem(item, index, clearing);
  } else {
    metadata_.erase(metadata_.begin() + index);
  }
  return true;
}

bool TBaseList::Delete(std::int32_t index) {
  return Updating(*this, [&] {
    CheckIndex(index, CountNoLock());
    const bool deleted = DeleteOne(index, false);
    changeFlags_ |= kListStructureChanged;
    return deleted;
  });
}

void TBaseList::Remove(const Ref<IInterface>& item) {
  Updating(*this, [&] {
    for (std::int32_t index = IndexOf(item); index >= 0; index = IndexOf(item)) {
      // A refused item would be found again at once, so stopping here prevents an endless loop.
      // Otherwise every duplicate is removed.
      if (!Delete(index)) break;
    }
  });
}

void TBaseList::Clear() {
  Updating(*this, [&] {
    const std::int32_t before = CountNoLock();
    std::int32_t index = 0;
    while (index < CountNoLock()) {
      // After a deletion the next item slides into the same index; only a refused item moves the
      // index on, so refused items remain in order at the front.
      if (!DeleteOne(index, true)) ++index;
    }
    if (CountNoLock() != before) changeFlags_ |= kListStructureChanged;
  });
}

void TBaseList::Assign(const Ref<IBaseList>& value) {
  // Assigning a list to itself would clear it and then copy nothing.
  if (value &&
      static_cast<IInterface*>(value.get()) == static_cast<IInterface*>(static_cast<IBaseList*>(this)))
    return;
  Updating(*this, [&] {
    // A null value just clears. Items whose deletion is refused stay ahead of the assigned ones.
    Clear();
    AssignItems(value);
  });
}

void TBaseList::Append(const Ref<IBaseList>& value) {
  Updating(*this, [&] {
    for (const auto& item : Snapshot(value))
      Add(item);
  });
}

// An index at or past the end appends instead of raising an error. Otherwise the index advances
// with each insert, which preserves value's order.
void TBaseList::InsertList(std::int32_t index, const Ref<IBaseList>& value) {
  Updating(*this, [&] {
    if (index < CountNoLock()) {
      for (const auto& item : Snapshot(value))
        Insert(index++, item);
    } else {
      Append(value);
    }
  });
}

// Turns this list into value with few changes, keeping the longest common subsequence in place so
// those items retain their metadata. For A, B, C against B, D, C the common part is B, C: A is
// deleted and D is inserted at 1.
void TBaseList::Sync(const Ref<IBaseList>& value) {
  Updating(*this, [&] {
    if (!value) return;
    ReadGuard<IUpdateObject> read(*value);
    std::vector<IInterface*> a;
    {
      std::lock_guard lock(itemsMutex_);
      for (const auto& item : items_)
        a.push_back(item.get());
    }
    // These strong references keep the raw pointers in b and common valid while the deletions
    // below release the list's own references.
    const std::vector<Ref<IInterface>> bItems = Snapshot(value);
    std::vector<IInterface*> b;
    for (const auto& item : bItems)
      b.push_back(item.get());
    std::vector<IInterface*> common;
    LongestCommonSubsequence<IInterface*>(a, b, common);

    // Drop what is not common. An item whose deletion is refused stays where it is and is
    // stepped over, so the walk neither loops nor loses its place in the common list.
    std::size_t k = 0;
    for (std::int32_t i = 0; i < CountNoLock();) {
      if (k < common.size() && items_[static_cast<std::size_t>(i)].get() == common[k]) {
        ++i;
        ++k;
      } else if (!Delete(i)) {
        ++i;
      }
    }
    // Insert what is missing, in value's order, before the next common item.
    k = 0;
    std::int32_t position = 0;
    for (const auto& item : bItems) {
      if (k < common.size() && item.get() == common[k]) {
        // Steps over items whose deletion was refused. If A had stayed in A, B, C, position passes
        // it to reach B, and D then goes in at 2, giving A, B, D, C.
        while (position < CountNoLock() && items_[static_cast<std::size_t>(position)].get() != common[k])
          ++position;
        ++position;
        ++k;
      } else {
        Insert(position++, item);
      }
    }
  });
}

std::int32_t TBaseList::IndexOf(const Ref<IInterface>& item) {
  std::lock_guard lock(itemsMutex_);
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item.get()) return static_cast<std::int32_t>(i);
  return -1;
}

// The index counts matching items only: 1 means the second item that supports iid, wherever it
// stands. Raises an exception when there are too few matches.
Ref<IInterface> TBaseList::FindItemByGUID(const Guid& iid, std::int32_t index) {
  ReadGuard<TBaseList> read(*this);
  std::lock_guard lock(itemsMutex_);
  std::int32_t seen = 0;
  for (const auto& item : items_) {
    if (item && item->QueryInterface(iid) != nullptr) {
      if (seen == index) return item;
      ++seen;
    }
  }
  throw Exception("No such item");
}

TObservableList::TObservableList(Ref<IInstanceData> instance) : TBaseList(std::move(instance)) {}

Ref<IObservable> TObservableList::FindByID(TObjectID id) {
  // Held over the whole walk so that the count stays valid between the GetListItem calls.
  ReadGuard<TBaseList> read(*this);
  const std::int32_t count = GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    if (auto observable = Query<IObservable>(GetListItem(i)); observable && observable->GetObjectID() == id)
      return observable;
  }
  return nullptr;
}

void TObservableList::HandleMessage(const Ref<IBaseMessage>& message) {
  if (message->GetMessageType() != itemChangeName_) return;
  // A message without data counts as flags 0 and is still relayed, because a pending entry alone
  // marks the list as changed.
  const std::int32_t flags = message->GetDataCount() > 0 ? message->GetData(0).AsInteger() : 0;
  ItemChanged(flags, message->GetSender());
}

// Keeps at most one pending message per item: an earlier one is taken out and its flags are ORed
// into the new one. Flags 1 and then 4 for the same item leave a single message with 5, now at the
// back of the queue.
void TObservableList::ItemChanged(std::int32_t flags, TObjectID itemID) {
  Updating(*this, [&] {
    std::int32_t old = 0;
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if ((*it)->GetMessageType() == listItemChangeName_ && (*it)->GetDataCount() >= 2 &&
          (*it)->GetData(0).AsInt64() == itemID) {
        old = (*it)->GetData(1).AsInteger();
        pending_.erase(it);
        break;
      }
    }
    pending_.push_back(MakeMessage(listItemChangeName_, GetObjectID(),
                                   {Variant(static_cast<std::int64_t>(itemID)), Variant(old | flags)}));
  });
}

void TObservableList::CheckChanged(bool& ioChanged) {
  TBaseList::CheckChanged(ioChanged);
  if (!pending_.empty()) ioChanged = true;
}

// The list's own message goes first, so observers learn of structural changes before item changes.
void TObservableList::NotifyChange() {
  TBaseList::NotifyChange();
  while (!pending_.empty()) {
    Ref<IBaseMessage> message = std::move(pending_.front());
    // Popped before sending, so a message queued by an observer during Notify is picked up by this
    // same loop, and one whose sending raises is not sent again.
    pending_.pop_front();
    Notify(message);
  }
}

TFactoryObjectList::TFactoryObjectList(Ref<IInstanceData> instance, const Guid& itemGuid)
    : TObservableList(std::move(instance)), itemGuid_(itemGuid) {}

}  // namespace kes
