#pragma once

#include "core/object/InstanceObject.h"
#include "scripting/ScriptInterface.h"

namespace kes {

/// The local own-database module's script plug-in: the own database's types and constants, then
/// its interfaces (IKestrovaDB and its backends, templates, importers, exporters, the database
/// actions). It declares no functions; scripts query a database they got for IKestrovaDB. Used by
/// its host's thread.
class TDBLiteScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TDBLiteScriptPlugin, TInstanceObject)
 public:
  explicit TDBLiteScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost&) override {}
  void FinalizePlugin() override {}
};
KES_DEFINE_CLASS(TDBLiteScriptPlugin)

}  // namespace kes
