#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The digital console module ("DHD"): registers the console remote and its four actions (the
/// script plug-in and the dialogs come with their own layers). Main thread only.
class TDHDModule final : public TBaseModule {
  KES_CLASS(TDHDModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override { return "Remote interface for DHD mixing consoles"; }
  void Initialize() override;
};
KES_DEFINE_CLASS(TDHDModule)

}  // namespace kes
