#pragma once

#include "core/interfaces/IInstanceData.h"
#include "core/object/InstanceObject.h"

namespace kes {

/// A main-window class, registered by a GUI module in the factory category of this interface; its
/// class ID is the name of the run mode it runs ("playout", "layout", "designer", "config", "tag",
/// "db"). Run shows the mode's user interface in the calling (main) thread and returns when it
/// has ended.
struct IMainWindowClass : virtual IFactoryClass {
  KES_IID("{7E8D7CDD-8488-4B1F-834F-8A956E65CF16}");
  virtual void Run(const Ref<IInstanceData>& instance) = 0;
};
KES_REGISTER_INTERFACE(IMainWindowClass);

}  // namespace kes
