#pragma once

#include <string>

#include "core/interfaces/IConfigObject.h"

namespace kes {

/// A notification script: a script file that stays loaded while the on-air system runs and whose
/// procedures are called on system events. Its GUID is also the factory category of the script
/// classes. Callable from any thread; the setter runs inside the object's update.
struct INotificationScript : virtual IConfigObject {
  KES_IID("{BFF608B9-7FA0-480B-8150-6EE274851F6D}");
  virtual std::string GetFilename() = 0;
  /// A different name announces the change flags 4100, so a loaded script is unloaded and loaded
  /// again from the new file.
  virtual void SetFilename(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(INotificationScript);

/// The list of notification scripts (category "scripting", sections "NotificationScript%d"); it
/// loads its enabled scripts when the instance starts in the playout run mode and unloads them at
/// shutdown. Callable from any thread.
struct INotificationScriptList : virtual IConfigObjectList {
  KES_IID("{948606A0-8914-4F00-B932-5DD93EDD8B80}");
};
KES_REGISTER_INTERFACE(INotificationScriptList);

}  // namespace kes
