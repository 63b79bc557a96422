#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The console protocol module ("DMAX"): registers the console remote in the factory. Main
/// thread only.
class TDMAXModule final : public TBaseModule {
  KES_CLASS(TDMAXModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TDMAXModule)

}  // namespace kes
