#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The module of the core's log interfaces ("CoreLogging"): registers the file log interface in
/// the factory. Main thread only.
class TCoreLoggingModule final : public TBaseModule {
  KES_CLASS(TCoreLoggingModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TCoreLoggingModule)

}  // namespace kes
