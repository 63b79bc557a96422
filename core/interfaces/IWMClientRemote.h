#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IRemoteController.h"
#include "core/interfaces/IStrings.h"

namespace kes {

/// A remote coupled by registered window messages to another program on the same display (the
/// server): it announces itself to the server's window, receives input events (input number and
/// value) and sets the server's outputs. Callable from any thread.
struct IWMClientRemote : virtual IRemote {
  KES_IID("{1F0708AD-5F7A-46A3-9308-EFC560CDA4BB}");
  /// Posts the set-output message to the server window; EMessage "WMClient interface not
  /// enabled." while the remote has no server window (inactive, or the window has gone).
  virtual void SetOutput(std::int32_t iNumber, std::int32_t iValue) = 0;
  /// The four names; a setter that changes its value restarts an active remote.
  virtual std::string GetWindowName() = 0;
  virtual void SetWindowName(const std::string& value) = 0;
  virtual std::string GetRegisterMessage() = 0;
  virtual void SetRegisterMessage(const std::string& value) = 0;
  virtual std::string GetUnregisterMessage() = 0;
  virtual void SetUnregisterMessage(const std::string& value) = 0;
  virtual std::string GetSetOutputMessage() = 0;
  virtual void SetSetOutputMessage(const std::string& value) = 0;
  /// The remote's own input map (not a copy): "<input>_<value>=<command>".
  virtual Ref<IStrings> GetMessages() = 0;
};
KES_REGISTER_INTERFACE(IWMClientRemote);

}  // namespace kes
