#pragma once

#include <atomic>
#include <memory>

#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IPlaylist.h"
#include "core/model/UpdateObject.h"
#include "platform/sql/ResultSet.h"

namespace kes {

class TSimpleThread;
class TThreadContext;

/// A background search of an SQL database: a thread at the lowest priority turns the rows of an
/// executed query (first column: the item ID) into items through the database and appends them
/// to the result playlist in batches of kBatchSize, then announces SEARCH_DONE once, also after
/// an error. Any thread. Owns its thread and holds the database, the playlist and the rows (read
/// whole at execution, so the thread reads them outside the database's lock); dropping the last
/// reference stops the search after the item in progress.
class TSQLDatabaseSearchHandler : public TUpdateObject, public virtual IDatabaseSearchHandler {
  KES_CLASS(TSQLDatabaseSearchHandler, TUpdateObject)
 public:
  /// Items handed to the result playlist at a time.
  static constexpr int kBatchSize = 10;

  TSQLDatabaseSearchHandler(Ref<IInstanceData> instance, sql::ResultSet rows, Ref<IDatabase> database,
                            Ref<IPlaylist> resultPlaylist);
  ~TSQLDatabaseSearchHandler() override;
  /// Starts the search thread.
  void AfterConstruction() override;
  /// Terminates the search thread and waits for it.
  void BeforeDestruction() noexcept override;

  bool IsActive() override { return state_->active.load(std::memory_order_acquire); }

 private:
  /// What the thread works on. Shared with the thread, so that a handler released inside the
  /// thread itself (by an observer on a synchronous queue) leaves the thread nothing dangling.
  struct State {
    Ref<IPlaylist> resultPlaylist;
    Ref<IDatabase> database;
    sql::ResultSet rows;
    std::atomic<bool> active{true};
    /// Set by BeforeDestruction; read by the thread only after it ran inside the thread.
    std::atomic<bool> ownerGone{false};
  };
  static void Execute(TThreadContext& context, const std::shared_ptr<State>& state,
                      TSQLDatabaseSearchHandler* owner);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::unique_ptr<TSimpleThread> thread_;
};
KES_DEFINE_CLASS(TSQLDatabaseSearchHandler)

}  // namespace kes
