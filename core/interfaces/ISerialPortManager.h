#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/interfaces/IStrings.h"
#include "core/messaging/IMessaging.h"
#include "core/object/Interface.h"

namespace kes {

/// Posted to a port adapter's own queue with the bytes to write (parameter 0, a string).
inline constexpr std::string_view kComPortSendDataMessage = "COMPORT_SENDDATA";
/// Announced by a port adapter when bytes arrive: parameter 0 the port name, 1 the bytes as they
/// came (any chunk of the stream, never re-encoded).
inline constexpr std::string_view kComPortDataMessage = "COMPORT_DATA";

/// One serial port adapter, shared by every user of the port: opens and closes it, sets its line,
/// sends bytes through its own queue and announces received bytes as "COMPORT_DATA" to its
/// observers. Callable from any thread. Not reference counted: the serial port manager owns it,
/// references do not keep it alive.
struct IComPort : virtual IObservable {
  KES_IID("{B5931A7C-4F77-483F-8E95-D1C77CD046A3}");
  /// Line settings for the running program: applied to an open port at once and kept for the
  /// next open, never written to the configuration. A parity letter other than E, M, N, O, S and
  /// stop bits other than 1, 1.5, 2 keep the current value.
  virtual void SetParameters(std::int32_t baudRate, std::uint8_t byteSize, char parity, float stopBits) = 0;
  virtual void SetRxBuffer(std::int32_t size) = 0;
  virtual void SetTxBuffer(std::int32_t size) = 0;
  /// Opening an open port or closing a closed one does nothing; Open raises the device's error.
  virtual void Open() = 0;
  virtual void Close() = 0;
  /// Posts "COMPORT_SENDDATA" with `tx` to the adapter's queue, which writes it; returns at once.
  virtual void SendStr(const std::string& tx) = 0;
  /// The port number of a "COMn" name; 0 for a port named by its device path.
  virtual std::int32_t GetPort() = 0;
  /// Raises or clears DTR of the open port.
  virtual void SetDTR(bool value) = 0;
};
KES_REGISTER_INTERFACE(IComPort);

/// Lists the machine's serial ports and hands out one adapter per port. Callable from any thread.
struct ISerialPortManager : virtual IInterface {
  KES_IID("{42011D6F-542A-431D-85D8-F93FB7B83D4C}");
  /// The names of the ports found at start (device paths).
  virtual Ref<IStrings> GetPortList() = 0;
  /// The adapter of `name` (a device path, or "COMn" in any case for /dev/ttyS<n-1>), made on
  /// first use with the settings of category "serial", section `name`; one adapter per device,
  /// whatever name reaches it. "Invalid port: %s" for any other name.
  virtual Ref<IComPort> GetPort(const std::string& name) = 0;
};
KES_REGISTER_INTERFACE(ISerialPortManager);

/// A remote fed by one serial port, as its configuration dialog reaches it. Any thread.
struct IBaseComPortRemote : virtual IInterface {
  KES_IID("{FF9C4732-55DE-418E-82FD-A7F02AA21A75}");
  virtual std::string GetPort() = 0;
  /// A different name restarts an active remote on the new port at the end of the update.
  virtual void SetPort(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IBaseComPortRemote);

}  // namespace kes
