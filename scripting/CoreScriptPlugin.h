#pragma once

#include <string>

#include "core/object/InstanceObject.h"
#include "scripting/ScriptInterface.h"

namespace kes {

/// The core script plug-in that every host makes first, before the modules' plug-ins: the system's
/// types and constants, and "procedure SystemLog(iMessage: string);" (an info line of the log).
/// Used by its host's thread.
class TCoreScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TCoreScriptPlugin, TInstanceObject)
 public:
  explicit TCoreScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  /// The system's types and constants, the interfaces import after them.
  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  void SystemLog(const std::string& message);
};
KES_DEFINE_CLASS(TCoreScriptPlugin)

}  // namespace kes
