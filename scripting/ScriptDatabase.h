#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/database/BaseDatabase.h"
#include "platform/pascal/Import.h"

namespace kes {

class TKestrovaScript;
class TSimpleThread;
class TThreadContext;

/// A music database whose back end is a user script (a `.kxs` file). Callable from any thread;
/// a new file name restarts an active connection.
struct IScriptDatabase : virtual IDatabase {
  KES_IID("{20CF6B57-2C31-440D-8873-9D5CA94E7D3B}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IScriptDatabase);

/// The script database: every back-end operation calls a routine of the script, which is loaded
/// (compiled, main block run once) at the first operation and kept, globals and all, until the
/// object goes. Any thread; every call into the script runs inside the database's update, with a
/// deadline after which the script is asked to stop. Owns its script host and its deadline
/// thread; the host's objects never reach other threads' hands except items and playlists.
class TScriptDatabase : public TBaseDatabase, public virtual IScriptDatabase {
  KES_CLASS(TScriptDatabase, TBaseDatabase)
 public:
  /// Seconds a call into the script may run before it is asked to stop ("Timeout").
  static constexpr std::int32_t kDefaultTimeoutSeconds = 30;

  explicit TScriptDatabase(Ref<IInstanceData> instance);
  ~TScriptDatabase() override;

  /// Asks a running call to stop, then joins the connect thread (the base's order) and lets
  /// only the script's Disconnect run from then on.
  void BeforeDestruction() noexcept override;

  std::string GetFilename() override;
  /// A different name announces cdDBConnectionDetails and makes the next operation load the
  /// new file.
  void SetFilename(const std::string& value) override;
  /// The deadline of one call in seconds; 0: none.
  std::int32_t GetTimeout();
  void SetTimeout(std::int32_t seconds);

  /// "script:" and the file name.
  std::string GetUniqueID() override;
  /// The script's GetCapabilities, inside the update; empty without it.
  TDatabaseCapabilities GetCapabilities() override;
  /// Switching off asks a running call to stop before the update is entered, so that a routine
  /// that never returns cannot keep the database from being deactivated.
  void SetActive(bool value) override;
  void SetEnabled(bool value) override;

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// "Script (" and the file name and ")".
  std::string DoGetCaption() override;
  /// False while the script cannot be loaded; the script's ConnectionAlive otherwise.
  bool ConnectionAlive() override;
  /// Loads the script (a failure fails the connect) and calls its Connect.
  void DoConnect() override;
  /// The script's Disconnect when loaded; its failure is logged, the deactivation goes on.
  void DoDisconnect() override;
  Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
  Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override;
  Ref<IPlaylist> DoGetPlaylistByID(const std::string& id) override;
  Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& searchString,
                                            const Ref<IPlaylist>& resultPlaylist) override;
  void DoSavePlaylistItem(const Ref<IPlaylistItem>& item) override;
  void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                          const TDatabaseNodeData& parentData) override;
  void DoExecuteSQL(const std::string& sql) override;
  Ref<IPlaylistItem> DoReverseLookup(const std::string& fileName) override;
  /// The script's IsConnected; its result, if any, is not used.
  void DoConnectedTick() override;

 public:
  /// The routines a script may define, in the order of the back-end hooks.
  enum class Routine : std::uint8_t {
    GetCapabilities,
    Connect,
    Disconnect,
    ConnectionAlive,
    IsConnected,
    SearchItems,
    CreatePlaylistItem,
    GetPlaylist,
    GetPlaylistByID,
    ExecuteSQL,
    FillDatabaseTree,
    SavePlaylistItem,
    ReverseLookup,
  };
  static constexpr std::size_t kRoutineCount = 13;

 private:
  struct FileState {
    bool known = false;
    std::int64_t size = -1;
    std::int64_t time = 0;
    std::string error;
    bool operator==(const FileState&) const = default;
  };
  class CallScope;

  /// The script's file as it is opened: a Windows name through the path mapping, a relative
  /// name against the root folder.
  std::string ScriptPath() const;
  /// Loads the script when no host is there; inside the update. A failure raises when `raise`
  /// is set, else it is logged when the file or the text changed and false is answered.
  bool Load(bool raise);
  void BindRoutines();
  void DropHost() noexcept;
  /// The routine when the script is loaded and defines it with the right parameters; a
  /// required one raises the load failure or "Missing function or procedure: %s".
  kpascal::ScriptProc* Find(Routine routine);
  /// Runs a routine with the arguments made for its parameters; raises its runtime error.
  kpascal::Val Run(Routine routine, kpascal::ScriptProc& proc, std::vector<kpascal::Val> args);
  /// Stops the call in progress, if there is one; any thread.
  void StopRunningCall();
  /// Runs a routine that fills `playlist`, then links its items; all in one update of it.
  void FillByScript(Routine routine, kpascal::ScriptProc& proc, std::vector<kpascal::Val> args,
                    const Ref<IPlaylist>& playlist);
  Ref<IPlaylistItem> LinkItem(const kpascal::Val& value);
  void DeadlineExecute(TThreadContext& context);
  void Log(TLogCategory category, const std::string& text);

  std::string filename_;
  std::int32_t timeout_ = kDefaultTimeoutSeconds;
  // A copy of filename_ for GetUniqueID, which must answer while a call holds the update.
  mutable std::mutex nameMutex_;
  std::string nameCopy_;

  // Inside the update only.
  bool hostStale_ = false;
  bool loading_ = false;
  std::int32_t callDepth_ = 0;
  std::array<kpascal::ScriptProc, kRoutineCount> procs_{};
  FileState lastFailure_;

  // The host pointer and the armed deadline are read by the deadline thread and by the threads
  // that stop a call, under callMutex_; the update's holder writes them under it. A leaf lock
  // but for the host's own stop lock taken inside it.
  std::mutex callMutex_;
  std::unique_ptr<TKestrovaScript> host_;
  bool armed_ = false;
  bool stopSent_ = false;
  std::int64_t deadlineTick_ = 0;
  std::unique_ptr<TSimpleThread> deadlineThread_;
  // Deactivations on their way to the update: calls other than Disconnect are refused meanwhile.
  std::atomic<std::int32_t> pendingStops_{0};
};

struct TScriptDatabase::Class : ClassOf<TScriptDatabase, TBaseDatabase::Class> {
  std::string GetClassID() const override { return "Script"; }
  std::string GetClassDescription() const override { return "Script"; }
};
KES_CLASS_FUNCS(TScriptDatabase)

}  // namespace kes
