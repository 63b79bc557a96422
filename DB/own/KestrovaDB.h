#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DB/base/BaseZeosDatabase.h"
#include "core/interfaces/IKestrovaDB.h"

namespace kes {

namespace sql {
class ResultSet;
}

/// The configuration category of the own database's settings of this workstation (the server
/// backend's storage locations).
inline constexpr const char* ccDB = "KestrovaDB";

/// The ID of a storage, -1 for none.
inline constexpr std::int32_t kNoStorage = -1;

/// Base of the two backends of the own database (local file, server): items with their
/// artists, file names, attributes, cue points and container contents, storages, the connection
/// check and database-wide values, on the schema of version 16. Any thread: every operation runs
/// inside the database's update (its re-entrant lock), then the connection's lock. The backends
/// open the connection and supply sequences, transaction statements and configuration writes.
class TKestrovaDB : public TBaseZeosDatabase, public virtual IKestrovaDB {
  KES_CLASS(TKestrovaDB, TBaseZeosDatabase)
 public:
  explicit TKestrovaDB(Ref<IInstanceData> instance);
  /// Subscribes to the logger's announcements for the play log.
  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  std::string GetUniqueID() override;
  TDatabaseCapabilities GetCapabilities() override;

  std::string GetDatabaseID() override { return GetStringValue(databaseID_); }
  void SetDatabaseID(const std::string& value) override;
  std::uint32_t GetStation() override { return GetCardinalValue(station_); }
  void SetStation(std::uint32_t value) override { SetCardinalValue(station_, value, cdCOGeneral); }
  TDBOptions GetOptions() override { return GetValue(options_); }
  void SetOptions(TDBOptions value) override { SetValue(options_, value, cdDBOther); }
  TDBUserLevel GetUserLevel() override { return GetValue(userLevel_); }
  Ref<IStrings> GetStorages() override;
  std::string GetStorageLocation(std::int32_t index) override;
  Ref<IStrings> GetFolders() override;
  std::int32_t CreateFolder(std::int32_t station, std::int32_t parent, const std::string& name) override;
  Ref<IPlaylistItem> CreatePlaylistItemEx(const std::string& id, bool external) override;
  void SavePlaylistItemEx(const Ref<IPlaylistItem>& item, TDBSaveOptions options,
                          std::int32_t defaultFolder) override;
  void DeleteItem(const Ref<IPlaylistItem>& item) override;
  void DeleteItemByID(std::int32_t id) override;
  void DeleteItemsByID(const TIntegerArray& ids, Ref<IStrings>& filenames) override;
  void SavePlaylist(TDateTime slot, const Ref<IPlaylist>& playlist) override;
  Ref<IDBTemplate> CreateTemplate() override;
  Ref<IDBTemplate> LoadTemplate(std::int32_t id) override;
  std::int32_t SaveTemplate(std::int32_t id, const Ref<IDBTemplate>& value) override;
  Ref<IPlaylist> GeneratePlaylist(std::int32_t id) override;
  std::string GetConfigValue(const std::string& name, const std::string& defaultValue) override;
  void SetConfigValue(const std::string& name, const std::string& value) override;
  void UpdateStorages() override;

  /// The storage whose local location begins `fileName` (exact, case-sensitive), first in
  /// caption order; kNoStorage when none does. Inside the update.
  std::int32_t FindStorage(const std::string& fileName);

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  std::string DoGetCaption() override;
  /// The connection check: schema version 16, the database ID, then the storages. Backends open
  /// the connection first and call this last.
  void DoConnect() override;
  Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
  void DoSavePlaylistItem(const Ref<IPlaylistItem>& item) override;
  /// The statement in a transaction of its own; on failure the transaction is rolled back and
  /// the statement's own error passes on.
  void DoExecuteSQL(const std::string& sql) override;
  Ref<IPlaylistItem> DoReverseLookup(const std::string& fileName) override;
  /// The station's hour playlist of the hour that holds `slot`.
  Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override;
  /// The children of every node kind of the own database (folders, the "Unsorted" pseudo folder,
  /// artists, types, attributes and their values); a kind it does not know adds nothing.
  void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                          const TDatabaseNodeData& parentData) override;
  /// A default queue: the play log runs in the dispatch thread (the server backend may choose a
  /// thread of its own).
  void CreateMessageQueue() override;
  /// The play log: ITEM_START and ITEM_STOP of this database's items, while connected.
  void HandleMessage(const Ref<IBaseMessage>& message) override;

  /// The local location of storage `storage` with a trailing "/", legacy Windows locations mapped
  /// through the configured prefixes; the storages are read again once for an unknown ID; empty
  /// for a storage that does not exist. Inside the update.
  virtual std::string DoGetStorageLocation(std::int32_t storage);
  virtual void DoSetConfigValue(const std::string& name, const std::string& value) = 0;

  /// What a transaction writes: an operation a caller waits for, or a play-log entry, which runs
  /// in the database's own queue and must not be lost to a passing conflict.
  enum class TTransactionKind { Operation, PlayLog };
  /// Runs `body` in one transaction: begin, body, commit; on any error rollback, then either
  /// again (when RetryTransaction says so) or the error passes on. Inside the update.
  void RunInTransaction(const std::function<void()>& body,
                        TTransactionKind kind = TTransactionKind::Operation);
  /// Whether a transaction of `kind` that failed with `error` at attempt `attempt` (from 1) runs
  /// again; never here.
  virtual bool RetryTransaction(const std::exception& error, int attempt, TTransactionKind kind);

  /// The item of `id` (or of the external ID) with its side tables. EInvalidItem for a missing
  /// row or a class that no one registered. Inside the update.
  Ref<IPlaylistItem> LoadItem(const std::string& id, bool external);
  void SaveItem(const Ref<IPlaylistItem>& item, TDBSaveOptions options, std::int32_t defaultFolder);
  /// The rows (ID column, XML column) as a new playlist: foreign, stored and customized items.
  /// A row whose item cannot be made (a deleted item, damaged XML) is left out with one warning
  /// naming the database, `place` (the hour or the container), the position and the error; errors
  /// of the database itself pass on.
  Ref<IPlaylist> LoadItemList(sql::ResultSet& rows, const std::string& place);
  /// The hour playlist of `station` for the hour that holds `slot`, its base time that hour's
  /// start. Inside the update.
  Ref<IPlaylist> LoadHourPlaylist(std::uint32_t station, TDateTime slot);

  const std::shared_ptr<sql::Connection>& Conn();
  void LogWarning(const std::string& text);

 private:
  struct Storage {
    std::int32_t id = 0;
    std::string name;
    /// As stored, with a trailing delimiter in the location's own style.
    std::string storedLocation;
    /// Mapped for this system, with a trailing "/".
    std::string localLocation;
    /// The separator that relative names of this storage are written with.
    char separator = '/';
  };
  const Storage* StorageByID(std::int32_t storage);
  void CheckSchema();
  void AddItemNodes(const Ref<IDatabaseTree>& tree, std::uint32_t parent, sql::ResultSet& rows,
                    bool withArtists);
  void WritePlayLog(const Ref<IBaseMessage>& message, bool start);

  std::string databaseID_;
  std::uint32_t station_ = 1;
  TDBOptions options_{TDBOption::dboDatabaseButtonInPlayoutWindow};
  TDBUserLevel userLevel_ = ulAdmin;
  std::vector<Storage> storages_;

 protected:
  /// For the server backend, which sets it from the login's roles.
  void SetUserLevelNoLock(TDBUserLevel level) { userLevel_ = level; }
};
KES_DEFINE_CLASS(TKestrovaDB)

}  // namespace kes
