#pragma once

#include <cstdint>
#include <string>

#include "core/configobject/ConfigObjectList.h"
#include "core/interfaces/IDatabase.h"

namespace kes {

/// The instance's configured databases: loads them from numbered sections, relays their
/// "DATABASE_CHANGE" messages as list item changes, connects them all at start and finds one by
/// its unique id. Any thread; holds its databases.
class TDatabaseList : public TConfigObjectList, public virtual IDatabaseList {
  KES_CLASS(TDatabaseList, TConfigObjectList)
 public:
  explicit TDatabaseList(Ref<IInstanceData> instance);

  std::int32_t GetCount() override { return TConfigObjectList::GetCount(); }
  Ref<IDatabase> GetDatabase(std::int32_t index) override;
  /// Connects outside the list's lock, on a snapshot of the list: a connection may take long,
  /// and the dispatch thread needs the lock to relay the databases' change messages.
  void ConnectAllSync() override;
  Ref<IDatabase> FindByUniqueID(const std::string& uniqueID) override;
};
KES_DEFINE_CLASS(TDatabaseList)

}  // namespace kes
