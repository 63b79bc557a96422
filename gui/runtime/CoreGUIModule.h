#pragma once

#include "core/module/BaseModule.h"

namespace kes::gui {

/// The module of the system's standard GUI classes ("CoreGUI"): puts the GUI's dialogs, pages
/// and windows into the factory. Here so far: the dialogs of the log interfaces, which the
/// core and DB layers cannot hold (they include no Qt). Main thread only.
class TCoreGUIModule final : public TBaseModule {
  KES_CLASS(TCoreGUIModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TCoreGUIModule)

}  // namespace kes::gui
