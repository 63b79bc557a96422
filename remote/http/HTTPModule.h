#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The HTTP module ("HTTP"): registers the HTTP GET and HTTP POST log interfaces in the
/// factory. Main thread only.
class THTTPModule final : public TBaseModule {
  KES_CLASS(THTTPModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(THTTPModule)

}  // namespace kes
