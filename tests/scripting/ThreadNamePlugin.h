#pragma once

// A script plug-in for tests that must see where a script runs: the script function
// "ThreadName: string" answers the running thread's full name from the thread registry.

#include <string>

#include "core/messaging/SimpleThread.h"
#include "core/object/InstanceObject.h"
#include "scripting/ScriptInterface.h"

namespace kes::test {

/// Adds "function ThreadName: string;" to every script of the host it is made for. Used by
/// the host's thread; register it in the factory under IScriptPlugin.
class TThreadNameScriptPlugin final : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TThreadNameScriptPlugin, TInstanceObject)
 public:
  explicit TThreadNameScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost&) override {}
  void RegisterFunctions(IScriptHost& host) override {
    host.AddFunction("function ThreadName: string;", bindFunction<&CurrentThreadName>());
  }
  void FinalizePlugin() override {}

  static std::string CurrentThreadName() { return ThreadRegistry::Name(ThreadRegistry::CurrentTid()); }
};
KES_DEFINE_CLASS(TThreadNameScriptPlugin)

}  // namespace kes::test
