#pragma once

#include <string>
#include <string_view>

#include "core/interfaces/IStrings.h"
#include "core/object/Interface.h"

namespace kes {

/// Posted to a port adapter's own queue with the bytes to write (parameter 0, a string).
inline constexpr std::string_view kComPortSendDataMessage = "COMPORT_SENDDATA";

/// One serial port adapter: sends bytes through its own queue. Callable from any thread. Not
/// reference counted: the serial port manager owns it, references do not keep it alive.
struct IComPort : virtual IInterface {
  KES_IID("{B5931A7C-4F77-483F-8E95-D1C77CD046A3}");
  /// Posts "COMPORT_SENDDATA" with `tx` to the adapter's queue, which writes it; returns at once.
  virtual void SendStr(const std::string& tx) = 0;
};
KES_REGISTER_INTERFACE(IComPort);

/// Lists the machine's serial ports and hands out one adapter per port. Callable from any thread.
struct ISerialPortManager : virtual IInterface {
  KES_IID("{42011D6F-542A-431D-85D8-F93FB7B83D4C}");
  /// The port names ("COM" followed by the port number).
  virtual Ref<IStrings> GetPortList() = 0;
  /// The adapter of `name`, made on first use with the settings of category "serial", section
  /// `name`; "Invalid port: %s" for a name that does not match "^COM(\d+)".
  virtual Ref<IComPort> GetPort(const std::string& name) = 0;
};
KES_REGISTER_INTERFACE(ISerialPortManager);

}  // namespace kes
