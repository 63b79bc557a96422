#pragma once

#include <cstdint>

#include "core/interfaces/IIOPort.h"
#include "core/object/InterfacedObject.h"

namespace kes {

/// One raw I/O port (IIOPort) through the port file of platform/os/PortIO, which the first port
/// opens. Any thread; errors raise EMessage.
class TIOPort final : public TInterfacedObject, public virtual IIOPort {
 public:
  /// ERangeError "Range check error." for a port outside 0..65535; EMessage "Error opening
  /// /dev/port: <reason>" when the port file cannot be opened (tried again by the next port).
  explicit TIOPort(std::int32_t port);

  std::uint8_t Read() override;
  void Write(std::uint8_t iValue) override;
  void WriteAND(std::uint8_t iValue) override;
  void WriteOR(std::uint8_t iValue) override;
  void WriteXOR(std::uint8_t iValue) override;

 private:
  std::uint16_t port_;
};

}  // namespace kes
