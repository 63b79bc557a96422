/*
 * Gives access to one hardware port by number, with PortIOError translated to EMessage. The number
 * is checked in the initialiser, so a bad one throws before the port file is opened.
 */
#include "remote/portio/IOPort.h"

#include "core/object/Exceptions.h"
#include "platform/os/PortIO.h"

namespace kes {

namespace {

template <class F>
auto Guarded(F&& body) {
  try {
    return body();
  } catch (const os::PortIOError& e) {
    throw EMessage(e.what());
  }
}

// Checks before narrowing: 65536 cast to 16 bits would become port 0 and address the wrong
// hardware.
std::uint16_t CheckedPort(std::int32_t port) {
  if (port < 0 || port > 0xFFFF) throw ERangeError("Range check error.");
  return static_cast<std::uint16_t>(port);
}

}  // namespace

TIOPort::TIOPort(std::int32_t port) : port_(CheckedPort(port)) {
  Guarded([] { os::OpenPortIO(); });
}

std::uint8_t TIOPort::Read() {
  return Guarded([&] { return os::PortRead(port_); });
}

void TIOPort::Write(std::uint8_t iValue) {
  Guarded([&] { os::PortWrite(port_, iValue); });
}

// The combining with the port's value is left to one PortModify call.
void TIOPort::WriteAND(std::uint8_t iValue) {
  Guarded([&] { os::PortModify(port_, os::PortOp::kAnd, iValue); });
}

void TIOPort::WriteOR(std::uint8_t iValue) {
  Guarded([&] { os::PortModify(port_, os::PortOp::kOr, iValue); });
}

void TIOPort::WriteXOR(std::uint8_t iValue) {
  Guarded([&] { os::PortModify(port_, os::PortOp::kXor, iValue); });
}

}  // namespace kes
