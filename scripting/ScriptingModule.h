#pragma once

#include <string>

#include "core/interfaces/IScripting.h"
#include "core/module/BaseModule.h"

namespace kes {

/// The scripting module ("Scripting"): runs a script file once on request, on a host of its
/// own in the calling thread. Created and initialised in the main thread; RunScript may be
/// called from any thread, each call with its own host.
class TScriptingModule final : public TBaseModule, public virtual IScriptingModule {
  KES_CLASS(TScriptingModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  /// Registers the script database under IDatabase.
  void Initialize() override;
  /// Loads, compiles and runs `fileName`; raises what the run raises (EFOpenError for a file
  /// that cannot be read, EScriptError with the host's text). The script's working folder is
  /// the default folder of the key "RunScript" when one is set; the process's current
  /// directory stays as it is.
  void RunScript(const std::string& fileName) override;
};
KES_DEFINE_CLASS(TScriptingModule)

}  // namespace kes
