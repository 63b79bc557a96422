#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/interfaces/IConfigObject.h"
#include "core/model/IModel.h"
#include "core/object/Interface.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

struct IPlaylistItem;
struct IPlaylist;
struct IDatabase;

/// The change message name of every database.
inline constexpr std::string_view kDatabaseChangeMessage = "DATABASE_CHANGE";
/// Sent when a connection was made (by the connect thread or SetActiveSync); no parameter.
inline constexpr std::string_view kDatabaseConnectedMessage = "DATABASE_CONNECTED";
/// Sent when Deactivate closed the connection or the connect thread found it lost; no parameter.
inline constexpr std::string_view kDatabaseDisconnectedMessage = "DATABASE_DISCONNECTED";

/// Change flags of databases, beside those of every configuration object. The connection
/// settings include cdCORestartCritical, so changing them restarts an active database.
inline constexpr std::uint32_t cdDBConnectionDetails = 0x10004;
inline constexpr std::uint32_t cdDBState = 0x20000;
inline constexpr std::uint32_t cdDBOther = 0x40000;

enum class TDatabaseState : std::uint8_t { dsDisconnected, dsConnecting, dsConnected };
using enum TDatabaseState;

enum class TDatabaseCapability : std::uint8_t { dcUpdateItem, dcReverseLookup };
using enum TDatabaseCapability;
using TDatabaseCapabilities = EnumSet<TDatabaseCapability>;

enum class TDBOption : std::uint8_t { dboDatabaseButtonInPlayoutWindow, dboUseExternalIDs };
using TDBOptions = EnumSet<TDBOption>;
/// Options of the playlist generator, stored in the own database's `config` table.
enum class TDBSchedulerOption : std::uint8_t { dbsoErrorWhenMissing, dbsoNoErrorsIfOptional };
using TDBSchedulerOptions = EnumSet<TDBSchedulerOption>;

/// The kind of a browse-tree node: a byte, so that backends can number kinds of their own from
/// ntCustom (128) upward.
using TDatabaseTreeNodeType = std::uint8_t;
inline constexpr TDatabaseTreeNodeType ntRoot = 0;
inline constexpr TDatabaseTreeNodeType ntItem = 1;
inline constexpr TDatabaseTreeNodeType ntPlaylistRoot = 2;
inline constexpr TDatabaseTreeNodeType ntPlaylist = 3;
inline constexpr TDatabaseTreeNodeType ntText = 4;
inline constexpr TDatabaseTreeNodeType ntFolderRoot = 5;
inline constexpr TDatabaseTreeNodeType ntArtistRoot = 6;
inline constexpr TDatabaseTreeNodeType ntFolder = 7;
inline constexpr TDatabaseTreeNodeType ntAttributeRoot = 8;
inline constexpr TDatabaseTreeNodeType ntAttribute = 9;
inline constexpr TDatabaseTreeNodeType ntAttributeValue = 10;
inline constexpr TDatabaseTreeNodeType ntTypeRoot = 11;
inline constexpr TDatabaseTreeNodeType ntType = 12;
inline constexpr TDatabaseTreeNodeType ntCustom = 128;
/// A set of node kinds (one bit per byte value).
using TDatabaseTreeNodeTypes = std::bitset<256>;

/// What a browse-tree node stands for: its database, kind, caption, duration, whether it
/// expands, and the backend's own key of it. Plain value; holds its database.
struct TDatabaseNodeData {
  Ref<IDatabase> Database;
  TDatabaseTreeNodeType NodeType = ntRoot;
  std::string Caption;
  TTimeValue Duration = 0;
  bool ExpectChildren = false;
  std::string Data;
};

/// A browse tree that databases fill level by level (implemented by the browsers of the GUI).
/// Called from the thread that asked the database to fill it, inside the database's update.
struct IDatabaseTree : virtual IInterface {
  KES_IID("{0E5B7C31-9A2D-4F68-B1C4-7D3E92A60F15}");
  /// Adds a child under the node handle `parent`; nodes with `expectChildren` are expandable and
  /// expand through another FillDatabaseTree call.
  virtual void AddNode(std::uint32_t parent, const Ref<IDatabase>& database, TDatabaseTreeNodeType nodeType,
                       const std::string& caption, bool expectChildren, TTimeValue duration,
                       const std::string& data) = 0;
  /// What was added for node `node`.
  virtual TDatabaseNodeData GetDataOfNode(std::uint32_t node) = 0;
};
KES_REGISTER_INTERFACE(IDatabaseTree);

/// A running search of a database: observable, active while results still arrive in the result
/// playlist. Callable from any thread.
struct IDatabaseSearchHandler : virtual IObservable {
  KES_IID("{93AD1E85-B42F-45A4-A1E4-BCE1F2AB4203}");
  virtual bool IsActive() = 0;
};
KES_REGISTER_INTERFACE(IDatabaseSearchHandler);

/// A configured database backend: its connection state, items, hour playlists, browse tree and
/// search. Callable from any thread. The state, error message and captions answer at once, even
/// while a connection attempt runs; every other operation runs inside the database's update and
/// raises "Not connected." unless connected (ReverseLookup answers null instead). The database
/// types are the factory classes of this interface's category.
struct IDatabase : virtual IConfigObject {
  KES_IID("{66386898-74FF-40C7-AC37-95C3034B9214}");
  /// Connects now, in the calling thread, and becomes active; raises when the connection fails
  /// or the database is disabled. Does nothing when the database is active already.
  virtual void SetActiveSync() = 0;
  virtual TDatabaseState GetState() = 0;
  /// The text of the last failed SetActiveSync; empty when none failed.
  virtual std::string GetErrorMessage() = 0;
  /// The kind of backend (its class ID unless the backend says otherwise).
  virtual std::string GetID() = 0;
  /// The id that items and actions store to find this database again (compared with case).
  virtual std::string GetUniqueID() = 0;
  /// The custom caption when there is one, else the backend's own.
  std::string GetCaption() override = 0;
  /// Fills `resultPlaylist` with the items found, at once or from a background search whose
  /// handler stays active until it has finished.
  virtual Ref<IDatabaseSearchHandler> SearchItems(const std::string& searchString,
                                                  const Ref<IPlaylist>& resultPlaylist) = 0;
  /// The backend's item of `id`; the backend's error for an unknown id.
  virtual Ref<IPlaylistItem> CreatePlaylistItem(const std::string& id) = 0;
  virtual void SavePlaylistItem(const Ref<IPlaylistItem>& item) = 0;
  /// The playlist of the hour slot `slot` (possibly empty).
  virtual Ref<IPlaylist> GetPlaylist(TDateTime slot) = 0;
  /// GetPlaylist of the local clock's now, and of now plus one hour.
  virtual Ref<IPlaylist> GetCurrentPlaylist() = 0;
  virtual Ref<IPlaylist> GetNextPlaylist() = 0;
  virtual Ref<IPlaylist> GetPlaylistByID(const std::string& id) = 0;
  virtual void ExecuteSQL(const std::string& sql) = 0;
  virtual TDatabaseCapabilities GetCapabilities() = 0;
  /// Adds the children of the node `parent` (described by `parentData`; NodeType ntRoot for the
  /// root) to `tree`.
  virtual void FillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                const TDatabaseNodeData& parentData) = 0;
  virtual std::string GetCustomCaption() = 0;
  /// The backend's item for the audio file `fileName`; null when not connected, unknown or on
  /// any error.
  virtual Ref<IPlaylistItem> ReverseLookup(const std::string& fileName) = 0;
  virtual void SetCustomCaption(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IDatabase);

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
