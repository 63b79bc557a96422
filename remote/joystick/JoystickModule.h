#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The game controller module ("WindowsJoystick", the name older configurations know):
/// registers the joystick remote in the factory. Main thread only.
class TWindowsJoystickModule final : public TBaseModule {
  KES_CLASS(TWindowsJoystickModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TWindowsJoystickModule)

}  // namespace kes
