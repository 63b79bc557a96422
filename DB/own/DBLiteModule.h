#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The module of the own database in local mode ("DBLite"): registers the local backend among
/// the databases. Main thread only.
class TDBLiteModule final : public TBaseModule {
  KES_CLASS(TDBLiteModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TDBLiteModule)

}  // namespace kes
