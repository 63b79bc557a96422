#pragma once

#include <string>

#include "core/object/InstanceObject.h"
#include "scripting/ScriptInterface.h"

namespace kes {

/// The REST module's script plug-in: "procedure RESTExecuteCommand(iURL, iCommand: string);"
/// posts a command to another station's REST server and waits for its reply (discarded), in
/// the script's thread, ended early by the script's stop. Used by its host's thread.
class TRESTScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TRESTScriptPlugin, TInstanceObject)
 public:
  explicit TRESTScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  void RegisterImports(IScriptHost&) override {}
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  /// Raises the HTTP client's error (its URL's password masked).
  void RESTExecuteCommand(const std::string& iURL, const std::string& iCommand);
};
KES_DEFINE_CLASS(TRESTScriptPlugin)

}  // namespace kes
