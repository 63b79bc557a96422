#pragma once

#include <string>

#include "core/module/BaseModule.h"

namespace kes {

/// The module ("BassVST") of effect plug-ins: registers TBassVSTPlugin, the LV2 plug-in, as a
/// DSP plug-in class. The dialog of the class is registered by the GUI layer. Main thread only.
class TBassVSTModule final : public TBaseModule {
  KES_CLASS(TBassVSTModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TBassVSTModule)

}  // namespace kes
