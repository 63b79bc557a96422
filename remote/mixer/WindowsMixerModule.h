#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The sound-card mixer module ("WindowsMixer"): registers the mute and unmute mixer actions in
/// the factory. Main thread only.
class TWindowsMixerModule final : public TBaseModule {
  KES_CLASS(TWindowsMixerModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TWindowsMixerModule)

}  // namespace kes
