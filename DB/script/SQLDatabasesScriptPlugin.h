#pragma once

#include "DB/script/ZDbc.h"
#include "core/object/InstanceObject.h"
#include "scripting/ScriptInterface.h"

namespace kes {

/// The SQL databases module's script plug-in: the connectivity imports (IZInterface, the DBC
/// interfaces, ISQLDatabase) and "function ZeosDriverManager: IZDriverManager;", connections of
/// the script's own over the SQL layer's driver manager. Used by its host's thread.
class TSQLDatabasesScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TSQLDatabasesScriptPlugin, TInstanceObject)
 public:
  explicit TSQLDatabasesScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  Ref<IZDriverManager> ZeosDriverManager();
};
KES_DEFINE_CLASS(TSQLDatabasesScriptPlugin)

}  // namespace kes
