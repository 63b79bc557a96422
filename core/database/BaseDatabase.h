#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/configobject/ConfigObject.h"
#include "core/interfaces/IDatabase.h"

namespace kes {

class TSimpleThread;
class TThreadContext;

/// Base of every database backend: turns Enabled/Active into a connection with three states,
/// kept by one connect thread per database that checks the connection every kConnectCycleMs,
/// reconnects after a loss and reports each transition as a message and a system-log line.
/// Any thread; every operation and every connect cycle runs inside the database's update, except
/// GetState, GetErrorMessage, GetCaption and GetCustomCaption, which answer from copies under a
/// leaf lock so that a window never waits for a hanging connect. The thread holds no reference
/// to the database (BeforeDestruction stops it); backends must not take references to the
/// database inside DoConnect, ConnectionAlive or DoConnectedTick.
class TBaseDatabase : public TConfigObject, public virtual IDatabase {
  KES_CLASS(TBaseDatabase, TConfigObject)
 public:
  /// The connect thread's cycle.
  static constexpr int kConnectCycleMs = 5000;

  explicit TBaseDatabase(Ref<IInstanceData> instance);
  ~TBaseDatabase() override;

  /// Creates and starts the connect thread, named "ConnectThread " and GetUniqueID as the
  /// backend answers it now (before any settings are read).
  void AfterConstruction() override;
  /// Sets the destroying flag, stops and joins the connect thread, then deactivates (so that the
  /// backend's DoDisconnect runs on a whole object).
  void BeforeDestruction() noexcept override;

  void SetActiveSync() override;
  TDatabaseState GetState() override { return state_.load(std::memory_order_acquire); }
  std::string GetErrorMessage() override;
  std::string GetID() override;
  std::string GetCaption() override;
  Ref<IDatabaseSearchHandler> SearchItems(const std::string& searchString,
                                          const Ref<IPlaylist>& resultPlaylist) override;
  Ref<IPlaylistItem> CreatePlaylistItem(const std::string& id) override;
  void SavePlaylistItem(const Ref<IPlaylistItem>& item) override;
  Ref<IPlaylist> GetPlaylist(TDateTime slot) override;
  Ref<IPlaylist> GetCurrentPlaylist() override;
  Ref<IPlaylist> GetNextPlaylist() override;
  Ref<IPlaylist> GetPlaylistByID(const std::string& id) override;
  void ExecuteSQL(const std::string& sql) override;
  TDatabaseCapabilities GetCapabilities() override { return {}; }
  void FillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                        const TDatabaseNodeData& parentData) override;
  std::string GetCustomCaption() override;
  Ref<IPlaylistItem> ReverseLookup(const std::string& fileName) override;
  void SetCustomCaption(const std::string& value) override;

  /// Test hook: wakes the connect thread and waits until it has run one whole cycle that began
  /// after the call; false when none ended within `timeoutMs`. Never call it inside the
  /// database's update (the cycle needs the lock).
  bool RunConnectCycleNow(int timeoutMs = 30000);
  /// Test hook: wakes the connect thread without waiting for its cycle.
  void WakeConnectThread();

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// When disconnected: logs "Connecting to %s" and becomes dsConnecting; the connect thread
  /// connects on its next cycle.
  void Activate() override;
  /// When connecting or connected: DoDisconnect, dsDisconnected, DATABASE_DISCONNECTED.
  void Deactivate() override;
  /// Refreshes the caption copy at the end of every outermost update.
  void NotifyChange() override;

  /// Asked by the connect thread while connected; false or an exception counts as a loss.
  virtual bool ConnectionAlive() { return true; }
  /// Opens the connection; raises on failure. Runs inside the update (connect thread or
  /// SetActiveSync).
  virtual void DoConnect() = 0;
  /// Closes the connection; also called while still connecting.
  virtual void DoDisconnect() = 0;
  virtual Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id);
  /// An empty playlist from the factory unless the backend has hour playlists.
  virtual Ref<IPlaylist> DoGetPlaylist(TDateTime slot);
  virtual Ref<IPlaylist> DoGetPlaylistByID(const std::string& id);
  /// A finished search that found nothing unless the backend searches.
  virtual Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& searchString,
                                                    const Ref<IPlaylist>& resultPlaylist);
  virtual void DoSavePlaylistItem(const Ref<IPlaylistItem>& item);
  virtual void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                  const TDatabaseNodeData& parentData);
  virtual void DoExecuteSQL(const std::string& sql);
  /// Raises Exception "Not connected." unless connected; inside the update.
  virtual void CheckConnected();
  virtual Ref<IPlaylistItem> DoReverseLookup(const std::string& fileName);
  /// Called by the connect thread at the end of every cycle that finds the database connected.
  virtual void DoConnectedTick() {}
  /// Called by the connect thread after every cycle, outside the database's update: for slow
  /// work (files) that DoConnectedTick prepared under the lock. Must not raise.
  virtual void AfterConnectCycle() noexcept {}

  /// Stores the state and makes cdDBState the pending change (the flags collected so far in
  /// this update are replaced); inside the update.
  void SetState(TDatabaseState value);
  /// Records the message that GetErrorMessage answers; inside the update.
  void SetErrorMessage(const std::string& value);
  /// The caption as GetCaption answers it, computed now; inside the update.
  std::string CaptionNoLock();
  /// The connect thread's wait between cycles from its next wait on (tests lengthen it so that
  /// only their hook runs cycles).
  void SetConnectCycleMs(int ms) noexcept { cycleMs_.store(ms, std::memory_order_relaxed); }

 private:
  void ConnectThreadExecute(TThreadContext& context);
  /// One cycle: alive test, (re)connect, tick; inside the update.
  void ConnectCycle(TThreadContext& context);
  void Log(TLogCategory category, const std::string& text);
  void PublishCaption();

  std::atomic<TDatabaseState> state_{dsDisconnected};
  std::unique_ptr<TSimpleThread> connectThread_;
  std::atomic<int> cycleMs_{kConnectCycleMs};

  // Written inside the update and under copyMutex_; read under either. copyMutex_ is a leaf:
  // nothing is called while it is held.
  std::mutex copyMutex_;
  std::string customCaption_;
  std::string errorMessage_;
  std::string publishedCaption_;

  // Cycle counts for the test hook; cycleMutex_ is taken before the thread context's lock.
  std::mutex cycleMutex_;
  std::condition_variable cycleDone_;
  std::uint64_t cyclesStarted_ = 0;
  std::uint64_t cyclesEnded_ = 0;
};
KES_DEFINE_CLASS(TBaseDatabase)

/// The search handler of a backend without background search: the search is over when the call
/// returns, so it is never active. Any thread.
class TSyncDatabaseSearchHandler : public TUpdateObject, public virtual IDatabaseSearchHandler {
  KES_CLASS(TSyncDatabaseSearchHandler, TUpdateObject)
 public:
  using TUpdateObject::TUpdateObject;
  bool IsActive() override { return false; }
};
KES_DEFINE_CLASS(TSyncDatabaseSearchHandler)

}  // namespace kes
