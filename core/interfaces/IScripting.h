#pragma once

#include <string>

#include "core/interfaces/IModule.h"

namespace kes {

/// The scripting module, found among the loaded modules by this interface. Called from the GUI
/// thread or a playback control's thread; the module runs each script to its end before it
/// returns.
struct IScriptingModule : virtual IModule {
  KES_IID("{B773F491-D91E-4E7F-A986-0CFFA74CC92C}");
  /// Runs the script file `fileName`: a script engine is made for the instance, and the file is
  /// loaded, compiled and run, with the default folder of the key "RunScript" (when one is set)
  /// as the script's current folder. Compile and run errors are reported by the scripting host.
  virtual void RunScript(const std::string& fileName) = 0;
};
KES_REGISTER_INTERFACE(IScriptingModule);

}  // namespace kes
