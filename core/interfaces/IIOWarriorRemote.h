#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IRemoteController.h"
#include "core/interfaces/IStrings.h"

namespace kes {

/// A remote on the pins of a USB I/O board: commands when input pins go low (on) and high (off),
/// and pins a script drives as outputs. Callable from any thread.
struct IIOWarriorRemote : virtual IRemote {
  KES_IID("{04F3C304-AB36-4DC8-A206-A94F0F31423D}");
  /// True when the last known level of pin `port` (0..55) is low (active); ERangeError outside.
  virtual bool GetPort(std::int32_t port) = 0;
  /// Drives pin `port` (0..55) low (true) or releases it and writes the outputs; ERangeError
  /// outside, "IOWarrior device not active." while the remote has no board.
  virtual void SetPort(std::int32_t port, bool value) = 0;
  virtual std::string GetSerial() = 0;
  /// A different serial number restarts an active remote.
  virtual void SetSerial(const std::string& value) = 0;
  /// The remote's own command lists (not copies), index = pin number.
  virtual Ref<IStrings> GetPortOn() = 0;
  virtual Ref<IStrings> GetPortOff() = 0;
};
KES_REGISTER_INTERFACE(IIOWarriorRemote);

}  // namespace kes
