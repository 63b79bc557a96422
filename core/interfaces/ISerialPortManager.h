#pragma once

#include "core/object/Interface.h"

namespace kes {

/// One serial port adapter: sends bytes through its own queue. Callable from any thread.
struct IComPort : virtual IInterface {
  KES_IID("{B5931A7C-4F77-483F-8E95-D1C77CD046A3}");
};
KES_REGISTER_INTERFACE(IComPort);

/// Lists the machine's serial ports and hands out one adapter per port. Callable from any thread.
struct ISerialPortManager : virtual IInterface {
  KES_IID("{42011D6F-542A-431D-85D8-F93FB7B83D4C}");
};
KES_REGISTER_INTERFACE(ISerialPortManager);

}  // namespace kes
