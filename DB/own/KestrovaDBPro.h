#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DB/own/KestrovaDB.h"
#include "core/i18n/Translation.h"

namespace kes {

/// The most attempts of one transaction that fails with a serialization failure or a deadlock.
inline constexpr int kProTransactionAttempts = 4;
/// The same for a play-log entry: it waits in the database's own thread, where several seconds
/// of retrying hold up no caller, and a lost entry is a play missing from the station's log.
inline constexpr int kProPlayLogAttempts = 12;

/// The own database in network mode: a PostgreSQL server shared by several workstations, keys
/// from server sequences, serializable transactions that are run again after a serialization
/// failure or deadlock, the user level taken from the login's roles, this workstation's storage
/// locations and a cache of the coming hours for outages. Any thread, as TKestrovaDB.
class TKestrovaDBPro : public TKestrovaDB, public virtual IKestrovaDBPro {
  KES_CLASS(TKestrovaDBPro, TKestrovaDB)
 public:
  explicit TKestrovaDBPro(Ref<IInstanceData> instance);

  std::string GetProtocol() override { return GetStringValue(protocol_); }
  void SetProtocol(const std::string& value) override {
    SetStringValue(protocol_, value, cdDBConnectionDetails);
  }
  std::string GetHost() override { return GetStringValue(host_); }
  void SetHost(const std::string& value) override { SetStringValue(host_, value, cdDBConnectionDetails); }
  std::string GetDatabase() override { return GetStringValue(database_); }
  void SetDatabase(const std::string& value) override {
    SetStringValue(database_, value, cdDBConnectionDetails);
  }
  std::string GetUser() override { return GetStringValue(user_); }
  void SetUser(const std::string& value) override { SetStringValue(user_, value, cdDBConnectionDetails); }
  std::string GetPassword() override { return GetStringValue(password_); }
  void SetPassword(const std::string& value) override {
    SetStringValue(password_, value, cdDBConnectionDetails);
  }
  std::string GetEncoding() { return GetStringValue(encoding_); }
  void SetEncoding(const std::string& value) { SetStringValue(encoding_, value, cdDBConnectionDetails); }
  bool GetManagementLogin() override { return GetBooleanValue(managementLogin_); }
  void SetManagementLogin(bool value) override { SetBooleanValue(managementLogin_, value, cdCOGeneral); }
  std::int32_t GetPlaylistCacheHours() override { return GetIntegerValue(cacheHours_); }
  void SetPlaylistCacheHours(std::int32_t value) override {
    SetIntegerValue(cacheHours_, value, cdCOGeneral);
  }
  std::int32_t GetPlaylistCacheInterval() override { return GetIntegerValue(cacheInterval_); }
  void SetPlaylistCacheInterval(std::int32_t value) override {
    SetIntegerValue(cacheInterval_, value, cdCOGeneral);
  }
  void ConnectWithLogin(const std::string& user, const std::string& password) override;
  std::string GetOverrideLocation(std::int32_t index) override;
  void SetOverrideLocation(std::int32_t index, const std::string& value) override;
  void FlushOverrideLocations() override;

  /// The hour playlist from the server; when the server cannot answer, the cached file of that
  /// hour ("Using playlist cache file %s"), read outside the database's lock. A cache file that
  /// does not load raises the server's error with the cache's added.
  Ref<IPlaylist> GetPlaylist(TDateTime slot) override;
  /// The cache file of `station` and the hour that holds `slot`; empty when the database ID would
  /// make no plain folder name.
  std::filesystem::path CacheFileName(std::uint32_t station, TDateTime slot);

  /// "SELECT NEXTVAL(?)" inside the caller's transaction.
  std::int32_t NextVal(const std::string& sequence) override;
  void BeginTransaction() override;
  void CommitTransaction() override;
  void RollbackTransaction() override;

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Opens the connection with the session's login (ConnectWithLogin) or User and Password.
  void DoConnect() override;
  /// Forgets the session's login.
  void Deactivate() override;
  /// "ILIKE" on title and artists; the rows go to a background TSQLDatabaseSearchHandler.
  Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& searchString,
                                            const Ref<IPlaylist>& resultPlaylist) override;
  void DoSetConfigValue(const std::string& name, const std::string& value) override;
  /// True for SQLSTATE 40001 and 40P01 up to kProTransactionAttempts (kProPlayLogAttempts for the
  /// play log), after a wait of 20, 40, 80 ms and so on up to 1 s, plus up to 20 ms of jitter (so
  /// two workstations do not collide again in step).
  bool RetryTransaction(const std::exception& error, int attempt, TTransactionKind kind) override;
  /// The override of the storage when one is set, else the stored location.
  std::string DoGetStorageLocation(std::int32_t storage) override;
  /// A thread queue below normal priority: the play log waits for the server in its own thread.
  void CreateMessageQueue() override;
  /// In playout mode, every PlaylistCacheInterval minutes: chooses the coming PlaylistCacheHours
  /// hours, which AfterConnectCycle caches.
  void DoConnectedTick() override;
  /// Reads each chosen hour inside an update of its own (so a request of the playout waits for
  /// one hour's read at most), writes its file after the update, atomically, then deletes the
  /// folder's files of past hours.
  void AfterConnectCycle() noexcept override;

 private:
  struct Login {
    std::string user;
    std::string password;
  };
  /// Connection, encoding, session settings, user level, then TKestrovaDB's check.
  void OpenConnection(const std::string& user, const std::string& password);
  void ReadUserLevel();
  /// The cache folder of `station`: root + "PlaylistCache/" + database ID + "/" + station; empty
  /// (with one error) when the database ID is no plain folder name.
  std::filesystem::path CacheFolder(std::uint32_t station, bool logError);
  void OverrideSection(std::string& category, std::string& section);
  void LogText(TLogCategory category, const std::string& text);

  /// The hours a cache run reads and writes after the connect cycle.
  struct CacheRun {
    std::filesystem::path folder;
    std::uint32_t station = 0;
    TDateTime firstHour;
    std::vector<std::pair<std::filesystem::path, TDateTime>> hours;
  };

  std::string protocol_ = "postgresql-7";
  std::string host_;
  std::string database_;
  std::string user_;
  std::string password_;
  std::string encoding_;
  bool managementLogin_ = false;
  std::int32_t cacheHours_ = 24;
  std::int32_t cacheInterval_ = 5;
  /// The login of ConnectWithLogin, used for this session's reconnects; never stored.
  std::optional<Login> sessionLogin_;
  /// Storage ID to this workstation's location.
  std::map<std::int32_t, std::string> overrides_;
  TDateTime lastCacheTime_{0.0};
  /// Handed from DoConnectedTick to AfterConnectCycle (both in the connect thread).
  std::optional<CacheRun> pendingCache_;
  std::minstd_rand jitter_;
};
struct TKestrovaDBPro::Class : ClassOf<TKestrovaDBPro, TKestrovaDB::Class> {
  std::string GetClassID() const override { return "KestrovaDBPro"; }
  std::string GetClassDescription() const override { return Tr("KestrovaDB (network mode)"); }
};
KES_CLASS_FUNCS(TKestrovaDBPro)

}  // namespace kes
