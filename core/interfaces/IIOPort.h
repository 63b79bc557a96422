#pragma once

#include <cstdint>

#include "core/object/Interface.h"

namespace kes {

/// One raw I/O port for scripts: a byte read and written, and read-modify-write combinations
/// under one process-wide lock. Callable from any thread.
struct IIOPort : virtual IInterface {
  KES_IID("{428CE516-C168-4C44-A468-D482D12355CC}");
  virtual std::uint8_t Read() = 0;
  virtual void Write(std::uint8_t iValue) = 0;
  virtual void WriteAND(std::uint8_t iValue) = 0;
  virtual void WriteOR(std::uint8_t iValue) = 0;
  virtual void WriteXOR(std::uint8_t iValue) = 0;
};
KES_REGISTER_INTERFACE(IIOPort);

}  // namespace kes
