#include "DB/base/SQLDatabaseSearchHandler.h"

#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/messaging/SimpleThread.h"

namespace kes {

TSQLDatabaseSearchHandler::TSQLDatabaseSearchHandler(Ref<IInstanceData> instance, sql::ResultSet rows,
                                                     Ref<IDatabase> database, Ref<IPlaylist> resultPlaylist)
    : TUpdateObject(std::move(instance)) {
  state_->resultPlaylist = std::move(resultPlaylist);
  state_->database = std::move(database);
  state_->rows = std::move(rows);
}

TSQLDatabaseSearchHandler::~TSQLDatabaseSearchHandler() = default;

void TSQLDatabaseSearchHandler::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  // The thread holds no reference to the handler, so dropping the handler ends the search;
  // BeforeDestruction waits for the thread (or, inside the thread, leaves it to end by itself).
  std::shared_ptr<State> state = state_;
  thread_ = std::make_unique<TSimpleThread>(
      true, [state, owner = this](TThreadContext& context) { Execute(context, state, owner); });
  thread_->SetName("SearchThread " + (state_->database ? state_->database->GetUniqueID() : std::string()));
  thread_->SetPriority(tpLowest);
  thread_->Start();
}

void TSQLDatabaseSearchHandler::BeforeDestruction() noexcept {
  state_->ownerGone.store(true, std::memory_order_release);
  if (thread_) {
    thread_->Terminate();
    thread_.reset();
  }
  TUpdateObject::BeforeDestruction();
}

void TSQLDatabaseSearchHandler::Execute(TThreadContext& context, const std::shared_ptr<State>& state,
                                        TSQLDatabaseSearchHandler* owner) {
  const Ref<IInstanceData> instance = owner->Instance();
  const std::string databaseID = state->database ? state->database->GetUniqueID() : std::string();
  Ref<IPlaylist> batch;
  // What was found before an error still reaches the result; a search stopped by its owner
  // hands over nothing more.
  auto handOver = [&] {
    if (!context.Terminated() && batch && batch->GetCount() > 0) state->resultPlaylist->Append(batch);
  };
  try {
    batch = instance->GetFactory()->CreateTemporaryPlaylist();
    while (!context.Terminated() && state->rows.Next()) {
      batch->Add(state->database->CreatePlaylistItem(state->rows.GetString(1)));
      if (batch->GetCount() >= kBatchSize) {
        state->resultPlaylist->Append(batch);
        batch->Clear();
      }
    }
    handOver();
  } catch (const std::exception& e) {
    try {
      if (Ref<ILogger> logger = instance->GetLogger())
        logger->SystemLog(lcError, TrFormat("Error searching database %s: %s", {databaseID, e.what()}));
      handOver();
    } catch (...) {  // nothing may leave the thread body
    }
  } catch (...) {  // nothing may leave the thread body
  }
  state->active.store(false, std::memory_order_release);
  // Released by another thread, the owner waits for this thread and is whole here; released in
  // this thread (above), it is gone and has no one left to tell.
  if (state->ownerGone.load(std::memory_order_acquire) && context.Terminated()) return;
  try {
    owner->SendMessage("SEARCH_DONE");
  } catch (...) {  // nothing may leave the thread body
  }
}

}  // namespace kes
