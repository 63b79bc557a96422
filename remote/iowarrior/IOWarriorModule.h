#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The I/O board module ("IOWarrior"): registers the I/O board remote in the factory. Main
/// thread only.
class TIOWarriorModule final : public TBaseModule {
  KES_CLASS(TIOWarriorModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TIOWarriorModule)

}  // namespace kes
