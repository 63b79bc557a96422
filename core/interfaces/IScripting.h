#pragma once

#include <string>

#include "core/interfaces/IModule.h"
#include "core/interfaces/INotificationScript.h"

namespace kes {

/// The scripting module, found among the loaded modules by this interface. Callable from any
/// thread: each RunScript call runs on a host of its own in the calling thread.
struct IScriptingModule : virtual IModule {
  KES_IID("{18C5E1CB-273C-44EE-B9E9-02779A6EF0B9}");
  /// Runs the script file `fileName` once in the calling thread and returns when it has ended:
  /// a script engine is made for the instance, and the file is loaded, compiled and run, with
  /// the default folder of the key "RunScript" (when one is set) as the script's working folder.
  /// Raises what the run raises (the file's open error, the compile or runtime error).
  virtual void RunScript(const std::string& fileName) = 0;
  /// The configured notification scripts, which the module loads with the on-air program.
  virtual Ref<INotificationScriptList> GetNotificationScripts() = 0;
};
KES_REGISTER_INTERFACE(IScriptingModule);

}  // namespace kes
