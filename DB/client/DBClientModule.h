#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The database client module: registers the backend that reads another workstation's own
/// database through its REST server. Main thread only.
class TDBClientModule final : public TBaseModule {
  KES_CLASS(TDBClientModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TDBClientModule)

}  // namespace kes
