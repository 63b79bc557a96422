/*
 * Specializes the generic object list for databases and connects them at start. ConnectAllSync
 * tries the enabled databases one after another; one that fails is logged and set active, so that
 * its own connect thread goes on trying.
 */
#include "core/database/DatabaseList.h"

#include <exception>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"

namespace kes {

TDatabaseList::TDatabaseList(Ref<IInstanceData> instance)
    : TConfigObjectList(std::move(instance), IDatabase::IID) {
  SetItemChangeName(std::string(kDatabaseChangeMessage));
}

Ref<IDatabase> TDatabaseList::GetDatabase(std::int32_t index) {
  return As<IDatabase>(GetListItem(index));
}

void TDatabaseList::ConnectAllSync() {
  std::vector<Ref<IDatabase>> databases;
  {
    ReadGuard<TDatabaseList> read(*this);
    const std::int32_t count = GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      if (auto database = Query<IDatabase>(GetListItem(i))) databases.push_back(database);
    }
  }
  for (const auto& database : databases) {
    if (!database->GetEnabled()) continue;
    try {
      database->SetActiveSync();
    } catch (const std::exception& e) {
      if (auto logger = Instance()->GetLogger())
        logger->SystemLog(TLogCategory::lcError, TrFormat("Error connecting to database %s: %s",
                                                          {database->GetCaption(), e.what()}));
      // The failed attempt left the state at dsDisconnected, from which activation moves it to
      // dsConnecting for the connect thread.
      database->SetActive(true);
    }
  }
}

// Returns the first match in list order, or null when no database has the id. The read lock keeps
// count and items consistent during the loop.
Ref<IDatabase> TDatabaseList::FindByUniqueID(const std::string& uniqueID) {
  ReadGuard<TDatabaseList> read(*this);
  const std::int32_t count = GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    if (auto database = Query<IDatabase>(GetListItem(i)); database && database->GetUniqueID() == uniqueID)
      return database;
  }
  return nullptr;
}

}  // namespace kes
