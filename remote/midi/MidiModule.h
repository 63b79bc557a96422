#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The MIDI module ("WindowsMidi", the name older configurations and scripts know): registers
/// the MIDI remote in the factory. Main thread only.
class TWindowsMidiModule final : public TBaseModule {
  KES_CLASS(TWindowsMidiModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TWindowsMidiModule)

}  // namespace kes
