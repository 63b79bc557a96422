#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The module of the advertising-block service ("audimark"): registers the block item and the
/// database. Main thread only.
class TaudimarkModule final : public TBaseModule {
  KES_CLASS(TaudimarkModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TaudimarkModule)

}  // namespace kes
