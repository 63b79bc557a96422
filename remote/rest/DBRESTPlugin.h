#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/interfaces/IKestrovaDB.h"
#include "remote/rest/BaseRESTPlugin.h"

namespace kes {

/// GET "/database/list" and "/database[/<ID>]/<resource>": the instance's own databases
/// (IKestrovaDB) served to other stations in XML: folders, artists, attributes, item lists,
/// searches, single items, audio files inside the database's storages and hour playlists.
/// Keeps no request state; called concurrently from the REST server's connection threads.
class TDBRESTPlugin final : public TBaseRESTPlugin {
  KES_CLASS(TDBRESTPlugin, TBaseRESTPlugin)
 public:
  /// How long a request waits for a search before it answers 503.
  static constexpr std::chrono::milliseconds kDefaultSearchTimeout{30000};

  using TBaseRESTPlugin::TBaseRESTPlugin;
  void HandleGet(const TRESTRequest& request, TRESTResponse& response) override;

  /// The bound of the search wait for every plug-in of this process (tests shorten it).
  static void SetSearchTimeout(std::chrono::milliseconds value);
  static std::chrono::milliseconds SearchTimeout();

 private:
  void ListDatabases(TRESTResponse& response);
  /// Serves `subPath` ("/artists", ...) of `database` under its read lock.
  void Serve(const Ref<IKestrovaDB>& database, const std::string& subPath, TRESTResponse& response);
  void Search(const Ref<IKestrovaDB>& database, const std::string& text, TRESTResponse& response);
  void ServeFile(const Ref<IKestrovaDB>& database, const std::string& id, TRESTResponse& response);
};
struct TDBRESTPlugin::Class : ClassOf<TDBRESTPlugin, TBaseRESTPlugin::Class> {
  std::string GetClassDescription() const override { return Tr("KestrovaDB REST Server"); }
};
KES_CLASS_FUNCS(TDBRESTPlugin)

}  // namespace kes
