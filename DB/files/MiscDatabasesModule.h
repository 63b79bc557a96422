#pragma once

#include <string>

#include "core/module/BaseModule.h"

namespace kes {

/// The module of the file-based databases ("MiscDatabases"): registers the folder database and
/// the music player's library-file database. Main thread only.
class TMiscDatabasesModule final : public TBaseModule {
  KES_CLASS(TMiscDatabasesModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TMiscDatabasesModule)

}  // namespace kes
