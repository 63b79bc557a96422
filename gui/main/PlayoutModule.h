#pragma once

#include "core/module/BaseModule.h"

namespace kes::gui {

/// The module of the automatic on-air mode ("Playout"): registers the "playout" main-window
/// class. Main thread only.
class TPlayoutModule final : public TBaseModule {
  KES_CLASS(TPlayoutModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TPlayoutModule)

}  // namespace kes::gui
