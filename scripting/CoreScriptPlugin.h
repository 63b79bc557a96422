#pragma once

#include <string>

#include "core/object/InstanceObject.h"
#include "scripting/ScriptInterface.h"

namespace kes {

/// The core script plug-in that every host makes first, before the modules' plug-ins. For now it
/// declares only "procedure SystemLog(iMessage: string);" (an info line of the system log).
/// Used by its host's thread.
class TCoreScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TCoreScriptPlugin, TInstanceObject)
 public:
  explicit TCoreScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  void RegisterImports(IScriptHost&) override {}
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  void SystemLog(const std::string& message);
};
KES_DEFINE_CLASS(TCoreScriptPlugin)

}  // namespace kes
