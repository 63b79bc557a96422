#pragma once

#include <string>

#include "core/configobject/ConfigObject.h"
#include "core/interfaces/IDatabase.h"

namespace kes {

/// Base of the database backends: a configuration object that announces "DATABASE_CHANGE",
/// keeps the connected state and guards the lookups with it. Any thread; every operation runs
/// inside the database's update. Backends supply the connection and the lookups.
class TBaseDatabase : public TConfigObject, public virtual IDatabase {
  KES_CLASS(TBaseDatabase, TConfigObject)
 public:
  explicit TBaseDatabase(Ref<IInstanceData> instance);

  TDatabaseCapabilities GetCapabilities() override { return {}; }
  Ref<IPlaylistItem> ReverseLookup(const std::string& fileName) override;
  /// Connects in the calling thread (raising when that fails), then becomes active. A disabled
  /// database only becomes active: it does not work until it is enabled.
  void SetActiveSync() override;
  Ref<IPlaylistItem> CreatePlaylistItem(const std::string& id) override;
  Ref<IPlaylist> GetPlaylist(TDateTime slot) override;

  bool GetConnected();

 protected:
  /// Opens the connection in the calling thread; raises when it cannot. Nothing in the base.
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  /// Runs when the database starts working without a connection; the base tries once and stays
  /// unconnected on failure (backends that retry by themselves override it).
  virtual void StartConnecting();
  virtual Ref<IPlaylistItem> DoReverseLookup(const std::string& fileName);
  virtual Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id);
  virtual Ref<IPlaylist> DoGetPlaylist(TDateTime slot);

  void Activate() override;
  void Deactivate() override;

  /// Call inside the database's update.
  bool Connected() const noexcept { return connected_; }

 private:
  bool connected_ = false;
};
KES_DEFINE_CLASS(TBaseDatabase)

}  // namespace kes
