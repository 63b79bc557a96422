#pragma once

#include <string>

#include "core/module/BaseModule.h"

namespace kes {

/// The module of exported playlists ("PlaylistExport"), loaded after every other module: it
/// registers the .kxpe exporter and importer behind all other storages. Main thread only.
class TPlaylistExportModule final : public TBaseModule {
  KES_CLASS(TPlaylistExportModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TPlaylistExportModule)

}  // namespace kes
