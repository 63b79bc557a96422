#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The window-message client module ("WMClient"): registers the window-message client remote in
/// the factory. Main thread only.
class TWMClientModule final : public TBaseModule {
  KES_CLASS(TWMClientModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TWMClientModule)

}  // namespace kes
