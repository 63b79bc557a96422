#pragma once

#include <cstdint>
#include <string>

#include "core/messaging/IMessaging.h"
#include "core/object/Guid.h"
#include "core/object/Interface.h"
#include "core/object/Mutex.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

/// An observable object with an update bracket: changes between the first BeginUpdate and the
/// matching EndUpdate are announced once. Callable from any thread; a bracket belongs to the
/// thread that opened it (it holds the object's write section).
struct IUpdateObject : virtual IObservable {
  KES_IID("{4C481E54-568A-46B4-BAAA-C0071932FDCF}");
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  virtual void BeginUpdate() = 0;
  /// Closes the bracket; publishes at the outermost level. May raise (from publishing); the
  /// bracket is closed all the same.
  virtual void EndUpdate() = 0;
  virtual void ForceUpdate() = 0;
  virtual void SetSharedLock(const Ref<IMutex>& value) = 0;
  virtual std::int32_t GetUpdateState() = 0;
  virtual std::string GetObjectClassID() = 0;
};
KES_REGISTER_INTERFACE(IUpdateObject);

/// An observable whose holder sends any message to its observers (and the catch-all queues).
/// Callable from any thread.
struct IObserveAdapter : virtual IObservable {
  KES_IID("{F63F0B44-B7CB-4A5F-AD4B-BBC04C2A23A3}");
  virtual void Notify(const Ref<IBaseMessage>& message) = 0;
};
KES_REGISTER_INTERFACE(IObserveAdapter);

/// An ordered, lockable, observable list of object references (compared by identity). Callable
/// from any thread; changes run inside the list's update, readers take its read section.
struct IBaseList : virtual IUpdateObject {
  KES_IID("{B8EEB016-F9C8-4F8A-8175-A55202865C00}");
  virtual Ref<IBaseList> CreateEmpty() = 0;
  virtual std::int32_t GetCount() = 0;
  virtual std::int32_t Add(const Ref<IInterface>& item) = 0;
  virtual void Insert(std::int32_t index, const Ref<IInterface>& item) = 0;
  virtual void Move(std::int32_t oldIndex, std::int32_t newIndex) = 0;
  virtual bool Delete(std::int32_t index) = 0;
  virtual void Remove(const Ref<IInterface>& item) = 0;
  virtual void Clear() = 0;
  virtual void Assign(const Ref<IBaseList>& value) = 0;
  virtual void Append(const Ref<IBaseList>& value) = 0;
  virtual void InsertList(std::int32_t index, const Ref<IBaseList>& value) = 0;
  virtual void Sync(const Ref<IBaseList>& value) = 0;
  virtual std::int32_t IndexOf(const Ref<IInterface>& item) = 0;
  virtual Ref<IInterface> GetListItem(std::int32_t index) = 0;
  virtual Ref<IInterface> FindItemByGUID(const Guid& iid, std::int32_t index) = 0;
};
KES_REGISTER_INTERFACE(IBaseList);

/// A list that relays its items' change messages, merged per item, after its own update.
struct IObservableList : virtual IBaseList {
  KES_IID("{E9CE75BB-0A06-4CF6-B03F-CF9D7FFA642B}");
  virtual Ref<IObservable> FindByID(TObjectID id) = 0;
};
KES_REGISTER_INTERFACE(IObservableList);

/// An observable list whose items belong to one factory category (an interface GUID).
struct IFactoryObjectList : virtual IObservableList {
  KES_IID("{9336B2EC-664D-4BAA-ABDB-F7A40D6F9AAA}");
  virtual Guid GetItemGUID() = 0;
};
KES_REGISTER_INTERFACE(IFactoryObjectList);

}  // namespace kes
