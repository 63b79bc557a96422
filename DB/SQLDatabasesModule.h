#pragma once

#include <string>

#include "core/module/BaseModule.h"

namespace kes {

/// The module of the SQL-based databases ("SQLDatabases"): registers the stores of eldoDB,
/// radioDB2 and SAM Broadcaster and the SQL database log interface. Main thread only.
class TSQLDatabasesModule final : public TBaseModule {
  KES_CLASS(TSQLDatabasesModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TSQLDatabasesModule)

}  // namespace kes
