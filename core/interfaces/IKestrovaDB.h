#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/interfaces/IDBTemplate.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/ISQLDatabase.h"
#include "core/interfaces/IStrings.h"
#include "core/object/Exceptions.h"
#include "core/types/DBUserLevel.h"
#include "core/types/InterfaceEnums.h"

namespace kes {

/// How SavePlaylistItemEx may treat an item.
enum class TDBSaveOption : std::uint8_t {
  /// An item that does not belong to this database yet may be added as a new row.
  soAddItem
};
using enum TDBSaveOption;
using TDBSaveOptions = EnumSet<TDBSaveOption>;

/// An item ID that does not exist, an item that may not be saved or an invalid file name.
KES_EXCEPTION(EInvalidItem, Exception)
/// No storage holds the item's file; the message is the file name.
KES_EXCEPTION(EStorageNotFound, Exception)

/// The system's own database (local file or server): items with their side tables, storages,
/// folders, hour playlists and database-wide values on the schema of version 16. Same threading
/// as IDatabase: every operation runs inside the database's update.
struct IKestrovaDB : virtual ISQLDatabase {
  KES_IID("{2F5F4478-F760-4F14-BA8F-B7820D588A8F}");
  /// The ID that this connection must find as "dbid" in table `config`.
  virtual std::string GetDatabaseID() = 0;
  /// A change sets every change flag (an active database reconnects).
  virtual void SetDatabaseID(const std::string& value) = 0;
  /// The station whose folders, attributes, hour playlists and play log rows are used.
  virtual std::uint32_t GetStation() = 0;
  virtual void SetStation(std::uint32_t value) = 0;
  virtual TDBOptions GetOptions() = 0;
  virtual void SetOptions(TDBOptions value) = 0;
  virtual TDBUserLevel GetUserLevel() = 0;
  /// A copy of the storage names: the storage ID in decimal as the name, its caption as value.
  virtual Ref<IStrings> GetStorages() = 0;
  /// The location of storage `index` (an ID), with a trailing path delimiter; empty when unknown.
  virtual std::string GetStorageLocation(std::int32_t index) = 0;
  /// Folder ID in decimal as the name, caption as value, depth as data; depth-first.
  virtual Ref<IStrings> GetFolders() = 0;
  virtual std::int32_t CreateFolder(std::int32_t station, std::int32_t parent, const std::string& name) = 0;
  /// The next key of `sequence`; call inside a transaction.
  virtual std::int32_t NextVal(const std::string& sequence) = 0;
  virtual void BeginTransaction() = 0;
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() = 0;
  /// Like CreatePlaylistItem; with `external` true, `id` is the item's external ID.
  virtual Ref<IPlaylistItem> CreatePlaylistItemEx(const std::string& id, bool external) = 0;
  /// Saves `item`; with soAddItem an item of no or another database becomes a new row, filed
  /// into `defaultFolder` when that is above 0. EInvalidItem, EStorageNotFound or EMessage on
  /// refusal; nothing is written then.
  virtual void SavePlaylistItemEx(const Ref<IPlaylistItem>& item, TDBSaveOptions options,
                                  std::int32_t defaultFolder) = 0;
  virtual void DeleteItem(const Ref<IPlaylistItem>& item) = 0;
  virtual void DeleteItemByID(std::int32_t id) = 0;
  /// Deletes the items and every row that refers to them; `filenames` receives their audio
  /// files (full names) for the caller to decide about.
  virtual void DeleteItemsByID(const TIntegerArray& ids, Ref<IStrings>& filenames) = 0;
  /// Stores `playlist` as the station's hour playlist of the hour that holds `slot`, replacing
  /// what that hour held, in one transaction.
  virtual void SavePlaylist(TDateTime slot, const Ref<IPlaylist>& playlist) = 0;
  /// A new empty template (nothing is stored).
  virtual Ref<IDBTemplate> CreateTemplate() = 0;
  /// The stored template `id` with its items; EMessage "Invalid ID: %d" when there is none.
  virtual Ref<IDBTemplate> LoadTemplate(std::int32_t id) = 0;
  /// Stores `value` as template `id` (0: a new one), replacing its items and attributes, in one
  /// transaction; sets the template's ID and answers it.
  virtual std::int32_t SaveTemplate(std::int32_t id, const Ref<IDBTemplate>& value) = 0;
  /// A preview of template `id` as an hour playlist: generated without history (slot time 0),
  /// warnings dropped; nothing is stored. "Invalid ID: %d" for a template that does not exist.
  virtual Ref<IPlaylist> GeneratePlaylist(std::int32_t id) = 0;
  virtual std::string GetConfigValue(const std::string& name, const std::string& defaultValue) = 0;
  virtual void SetConfigValue(const std::string& name, const std::string& value) = 0;
  /// Reads the storages again.
  virtual void UpdateStorages() = 0;
};
KES_REGISTER_INTERFACE(IKestrovaDB);

/// The own database in one local SQLite file. Same threading as IKestrovaDB.
struct IKestrovaDBLite : virtual IKestrovaDB {
  KES_IID("{2393E23B-A05A-452E-BC04-0E87492EC41E}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& value) = 0;
  /// "OFF", "NORMAL" or "FULL"; empty leaves SQLite's default.
  virtual std::string GetSynchronousMode() = 0;
  virtual void SetSynchronousMode(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IKestrovaDBLite);

/// The own database on a PostgreSQL server shared by several workstations. Same threading as
/// IKestrovaDB.
struct IKestrovaDBPro : virtual IKestrovaDB {
  KES_IID("{4E49ADFB-2D9C-47A5-9ED5-E4BF4C8883B4}");
  /// The SQL layer's protocol name in the connection URL ("postgresql-7").
  virtual std::string GetProtocol() = 0;
  virtual void SetProtocol(const std::string& value) = 0;
  /// The server host, optionally followed by ":" and the port.
  virtual std::string GetHost() = 0;
  virtual void SetHost(const std::string& value) = 0;
  virtual std::string GetDatabase() = 0;
  virtual void SetDatabase(const std::string& value) = 0;
  /// The login of the connect thread.
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& value) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& value) = 0;
  /// The database application asks for a login instead of using User and Password.
  virtual bool GetManagementLogin() = 0;
  virtual void SetManagementLogin(bool value) = 0;
  /// Hours of playlists cached ahead (0: no cache).
  virtual std::int32_t GetPlaylistCacheHours() = 0;
  virtual void SetPlaylistCacheHours(std::int32_t value) = 0;
  /// Minutes between cache runs.
  virtual std::int32_t GetPlaylistCacheInterval() = 0;
  virtual void SetPlaylistCacheInterval(std::int32_t value) = 0;
  /// Connects at once with this login (kept in memory for this session's reconnects, never
  /// stored); the error is recorded and passes on. Active is not changed.
  virtual void ConnectWithLogin(const std::string& user, const std::string& password) = 0;
  /// This workstation's location of storage `index` (empty: none, the stored one is used).
  virtual std::string GetOverrideLocation(std::int32_t index) = 0;
  /// Sets (non-empty) or removes (empty) the override; nothing is written until
  /// FlushOverrideLocations.
  virtual void SetOverrideLocation(std::int32_t index, const std::string& value) = 0;
  /// Writes every override to category "KestrovaDB", section "Storages <DatabaseID>", replacing
  /// what the section held.
  virtual void FlushOverrideLocations() = 0;
};
KES_REGISTER_INTERFACE(IKestrovaDBPro);

}  // namespace kes
