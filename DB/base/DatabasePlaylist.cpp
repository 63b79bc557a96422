/*
 * Makes empty lists and copies that keep the database ID and factory of the list they come from.
 */
#include "DB/base/DatabasePlaylist.h"

#include <utility>

namespace kes {

TDatabasePlaylist::TDatabasePlaylist(Ref<IInstanceData> instance, std::string databaseID)
    : TPlaylist(std::move(instance)), databaseID_(std::move(databaseID)) {}

Ref<TDatabasePlaylist> TDatabasePlaylist::NewSameDatabase() {
  Ref<TDatabasePlaylist> list = Make<TDatabasePlaylist>(Instance(), databaseID_);
  list->SetFactory(Factory());
  return list;
}

Ref<IBaseList> TDatabasePlaylist::CreateEmpty() {
  return Ref<IBaseList>(NewSameDatabase().get());
}

// The ID is set at construction, because it is const; Copy then brings over the contents of this
// list.
Ref<IPersistentList> TDatabasePlaylist::Clone() {
  Ref<TDatabasePlaylist> copy = NewSameDatabase();
  copy->Copy(Ref<IPersistentList>(static_cast<IPersistentList*>(this)));
  return Ref<IPersistentList>(copy.get());
}

}  // namespace kes
