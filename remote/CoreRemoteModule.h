#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The module of the core remotes ("CoreRemote"): registers the local and system-wide hotkey
/// remotes and the serial text remote in the factory. Main thread only.
class TCoreRemoteModule final : public TBaseModule {
  KES_CLASS(TCoreRemoteModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TCoreRemoteModule)

}  // namespace kes
