#pragma once

#include <string>

#include "core/interfaces/IStrings.h"
#include "core/object/Interface.h"

namespace kes {

/// A remote driven by the buttons of one game controller: one command list for presses and one
/// for releases (index = button number - 1). Callable from any thread.
struct IJoystickRemote : virtual IInterface {
  KES_IID("{53EF0978-2723-4057-AB2B-93A77C4FBB31}");
  /// The controller's identity in the braced GUID form.
  virtual std::string GetJoystickID() = 0;
  /// A different value restarts an active remote (also for the product name).
  virtual void SetJoystickID(const std::string& value) = 0;
  virtual std::string GetProductName() = 0;
  virtual void SetProductName(const std::string& value) = 0;
  /// The remote's own lists (not copies), locked with the remote.
  virtual Ref<IStrings> GetUpCommands() = 0;
  virtual Ref<IStrings> GetDownCommands() = 0;
};
KES_REGISTER_INTERFACE(IJoystickRemote);

}  // namespace kes
