#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The module of the core's log interfaces ("CoreLogging"); main thread only. The file log
/// interface and its dialog are registered here once they exist.
class TCoreLoggingModule final : public TBaseModule {
  KES_CLASS(TCoreLoggingModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
};
KES_DEFINE_CLASS(TCoreLoggingModule)

}  // namespace kes
