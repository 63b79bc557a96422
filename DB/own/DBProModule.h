#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The module of the own database in network mode ("DBPro"): registers the server backend
/// among the databases. Main thread only.
class TDBProModule final : public TBaseModule {
  KES_CLASS(TDBProModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TDBProModule)

}  // namespace kes
