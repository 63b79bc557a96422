#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The first module ("Core"): registers the playlist model's classes (item kinds, importers and
/// exporters, actions, cue data items) as they arrive with the playout layer. Main thread only.
class TCoreModule final : public TBaseModule {
  KES_CLASS(TCoreModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  /// Registers the playout classes in the instance's factory.
  void Initialize() override;
};
KES_DEFINE_CLASS(TCoreModule)

}  // namespace kes
