#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The raw I/O port module ("InpOut32"): registers the script plug-in that hands out TIOPort
/// objects. Main thread only.
class TInpOut32Module final : public TBaseModule {
  KES_CLASS(TInpOut32Module, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TInpOut32Module)

}  // namespace kes
