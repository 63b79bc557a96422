#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The module ("Mixdown") that registers the mixdown engine under IMixdownEngine. Initialised
/// on the main thread.
class TMixdownModule final : public TBaseModule {
  KES_CLASS(TMixdownModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;

  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TMixdownModule)

}  // namespace kes
