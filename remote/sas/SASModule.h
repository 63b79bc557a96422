#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The mixing-console module ("SAS"): registers the serial and the TCP console remotes and the
/// eight console actions in the factory (dialogs and script imports come with their own layers).
/// Main thread only.
class TSASModule final : public TBaseModule {
  KES_CLASS(TSASModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TSASModule)

}  // namespace kes
