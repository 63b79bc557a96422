#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The module of the SQL-based databases ("SQLDatabases"): registers the SQL database log
/// interface in the factory. Main thread only.
class TSQLDatabasesModule final : public TBaseModule {
  KES_CLASS(TSQLDatabasesModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  void Initialize() override;
};
KES_DEFINE_CLASS(TSQLDatabasesModule)

}  // namespace kes
