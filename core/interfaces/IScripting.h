#pragma once

#include <string>

#include "core/interfaces/IConfigObject.h"
#include "core/interfaces/IModule.h"

namespace kes {

/// One configured notification script: a script file that stays loaded while the on-air
/// program runs and reacts to the system's messages. Callable from any thread; a new file name
/// restarts an active script. Its GUID is also the factory category of its classes.
struct INotificationScript : virtual IConfigObject {
  KES_IID("{BFF608B9-7FA0-480B-8150-6EE274851F6D}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(INotificationScript);

/// The list of notification scripts (items of the INotificationScript category), owned by the
/// scripting module. Callable from any thread, as every configuration list.
struct INotificationScriptList : virtual IConfigObjectList {
  KES_IID("{948606A0-8914-4F00-B932-5DD93EDD8B80}");
};
KES_REGISTER_INTERFACE(INotificationScriptList);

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
