#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/interfaces/IConfigObject.h"
#include "core/object/Interface.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

struct IPlaylistItem;
struct IPlaylist;

/// The change message name of every database.
inline constexpr std::string_view kDatabaseChangeMessage = "DATABASE_CHANGE";

enum class TDatabaseCapability : std::uint8_t { dcUpdateItem, dcReverseLookup };
using TDatabaseCapabilities = EnumSet<TDatabaseCapability>;

enum class TDBOption : std::uint8_t { dboDatabaseButtonInPlayoutWindow, dboUseExternalIDs };
using TDBOptions = EnumSet<TDBOption>;

/// A configured database backend: items and hour playlists by id and file name. Callable from
/// any thread; each operation runs inside the database's own update. The database types are the
/// factory classes of this interface's category.
struct IDatabase : virtual IConfigObject {
  KES_IID("{66386898-74FF-40C7-AC37-95C3034B9214}");
  virtual TDatabaseCapabilities GetCapabilities() = 0;
  /// The backend's item for the audio file `fileName`; null when not connected, unknown or on
  /// any error.
  virtual Ref<IPlaylistItem> ReverseLookup(const std::string& fileName) = 0;
  /// Connects now, in the calling thread, and becomes active; raises when the connection fails.
  virtual void SetActiveSync() = 0;
  /// The id that items and actions store to find this database again (compared with case).
  virtual std::string GetUniqueID() = 0;
  /// The backend's item of `id`; raises "Not connected." unless connected, and the backend's
  /// error for an unknown id.
  virtual Ref<IPlaylistItem> CreatePlaylistItem(const std::string& id) = 0;
  /// The playlist of the hour starting at `slot` (possibly empty); raises when the database cannot
  /// deliver it.
  virtual Ref<IPlaylist> GetPlaylist(TDateTime slot) = 0;
};
KES_REGISTER_INTERFACE(IDatabase);

/// The system's own database backend. Same threading as IDatabase.
struct IKestrovaDB : virtual IDatabase {
  KES_IID("{3A8E5F12-C94B-4B07-8E6D-21F7A0C5D9B4}");
  virtual TDBOptions GetOptions() = 0;
  /// Like CreatePlaylistItem; with `external` true, `id` is the item's external id.
  virtual Ref<IPlaylistItem> CreatePlaylistItemEx(const std::string& id, bool external) = 0;
};
KES_REGISTER_INTERFACE(IKestrovaDB);

/// A database whose server also serves the audio files of its items over HTTP ("dbserver:" file
/// names). Its credentials live in its own settings (passwords through the secret store), so file
/// names need not carry them. Callable from any thread.
struct IDBFileServer : virtual IInterface {
  KES_IID("{C24FCCD4-B4D1-43D6-BB92-80AE1EC13D5D}");
  /// "host:port" followed by the server's path (may be empty) of the files this database serves.
  virtual std::string GetFileServerAddress() = 0;
  /// The user and password for the file server; raises when they cannot be read.
  virtual void GetFileServerCredentials(std::string& user, std::string& password) = 0;
};
KES_REGISTER_INTERFACE(IDBFileServer);

/// The instance's configured databases, in configuration order. Callable from any thread.
struct IDatabaseList : virtual IConfigObjectList {
  KES_IID("{B602C16F-09AC-4EA9-ABF5-BDA50431050C}");
  std::int32_t GetCount() override = 0;
  /// The database at `index` (read lock); EListError out of range.
  virtual Ref<IDatabase> GetDatabase(std::int32_t index) = 0;
  Ref<IDatabase> GetItem(std::int32_t index) { return GetDatabase(index); }
  /// Connects every enabled database in list order, in the calling thread; one that fails is
  /// logged and made active to keep trying by itself, and the others still connect.
  virtual void ConnectAllSync() = 0;
  /// The first database whose unique id equals `uniqueID` exactly; null when none does.
  virtual Ref<IDatabase> FindByUniqueID(const std::string& uniqueID) = 0;
};
KES_REGISTER_INTERFACE(IDatabaseList);

}  // namespace kes
