#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/database/BaseDatabase.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IDBClientDatabase.h"
#include "core/tools/XmlTools.h"

namespace kes {

/// The own music database of another workstation, read through that workstation's REST server
/// (GET "/database[/<ID>]/..." answered in XML): browse tree, search, single items and hour
/// playlists; file items play from the server's file route. Any thread; every operation runs
/// inside the database's update and makes and frees its own HTTP client. The settings also live
/// under a leaf lock, so the unique ID and the file server answer while a request runs.
class TDBClientDatabase : public TBaseDatabase,
                          public virtual IDBClientDatabase,
                          public virtual IDBFileServer {
  KES_CLASS(TDBClientDatabase, TBaseDatabase)
 public:
  static constexpr std::uint16_t kDefaultPort = 9300;
  /// The kind of the artist nodes of the browse tree.
  static constexpr TDatabaseTreeNodeType ntArtist = ntCustom + 3;

  explicit TDBClientDatabase(Ref<IInstanceData> instance);

  /// "KestrovaDBREST:<host>:<port>:<database ID>".
  std::string GetUniqueID() override;

  std::string GetHost() override;
  void SetHost(const std::string& value) override;
  std::uint16_t GetPort() override;
  void SetPort(std::uint16_t value) override;
  std::string GetUser() override;
  void SetUser(const std::string& value) override;
  std::string GetPassword() override;
  void SetPassword(const std::string& value) override;
  std::string GetDatabaseID() override;
  void SetDatabaseID(const std::string& value) override;

  /// "host:port", followed by "/" and the database ID when one is set.
  std::string GetFileServerAddress() override;
  /// User and password; both empty when no user is set (anonymous access).
  void GetFileServerCredentials(std::string& user, std::string& password) override;

 protected:
  /// The inherited keys, then Host, Port, User, Password (through the password store) and
  /// DatabaseID. A stored port outside 0..65535 raises ERangeError "Invalid port: %d".
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Nothing to open: the server is first asked by the first request.
  void DoConnect() override {}
  void DoDisconnect() override {}
  Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
  Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override;
  Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& searchString,
                                            const Ref<IPlaylist>& resultPlaylist) override;
  void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                          const TDatabaseNodeData& parentData) override;

 private:
  struct TSettings {
    std::string host;
    std::uint16_t port = kDefaultPort;
    std::string user;
    std::string password;
    std::string databaseID;
  };
  TSettings Settings();
  /// Stores `value` through `field` when it differs and adds `flags` to the pending change.
  template <class T>
  void Store(T TSettings::*field, const T& value, std::uint32_t flags);

  /// "http://[user info@]host:port/database[/<ID>]" + `path`; user information only when asked
  /// and a user is set.
  static std::string RequestURL(const TSettings& settings, const std::string& path, bool withUser);
  /// The reply of GET `path` as a document. Every failure raises: transport and status errors
  /// (with the server's own text when it gave one) and unreadable XML, naming the URL without
  /// its password.
  Ref<IXMLDocument> GetXMLDocument(const std::string& path);
  /// The document element of a reply that must have one.
  XMLNode RequireElement(const Ref<IXMLDocument>& document, const std::string& path);
  /// A playlist from the factory holding the converted items of the reply to `path`.
  Ref<IPlaylist> GetConvertedPlaylist(const std::string& path);
  /// File items get the credential-free name of the server's file route of their ID; every item
  /// loses its database link and ID.
  void ConvertItem(const Ref<IPlaylistItem>& item);
  void AddNodes(const Ref<IDatabaseTree>& tree, std::uint32_t parent, const std::string& path,
                const std::string& elements, TDatabaseTreeNodeType nodeType,
                const std::string& captionAttribute, const std::string& dataAttribute,
                const std::string& fixedData);
  void AddItemNodes(const Ref<IDatabaseTree>& tree, std::uint32_t parent, const std::string& path,
                    bool withArtists);

  std::mutex settingsMutex_;  // leaf: nothing is called while it is held
  TSettings settings_;
};
struct TDBClientDatabase::Class : ClassOf<TDBClientDatabase, TBaseDatabase::Class> {
  std::string GetClassID() const override { return "KestrovaDBREST"; }
  std::string GetClassDescription() const override { return Tr("KestrovaDB (REST)"); }
};
KES_CLASS_FUNCS(TDBClientDatabase)

}  // namespace kes
