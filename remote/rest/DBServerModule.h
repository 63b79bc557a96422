#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The database server module: registers the REST plug-in that serves the
/// station's own databases to other stations. Main thread only.
class TDBServerModule final : public TBaseModule {
  KES_CLASS(TDBServerModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TDBServerModule)

}  // namespace kes
