#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kes::os {

/// The error of opening or using the port file.
class PortIOError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Raw I/O ports through the kernel's port file (/dev/port: byte n is port n; reading and
/// writing it needs CAP_SYS_RAWIO, and it exists on x86 only). The file is opened once, at the
/// first request, and opened again at the next request after a failed opening. Every function
/// from any thread.
///
/// The port file is a process-wide setting so that tests use a plain file. A new path takes
/// effect at the next opening (it closes the file open now).
void SetPortIOPath(const std::string& path);
std::string PortIOPath();
/// Opens the port file unless it is open. PortIOError "Error opening <path>: <strerror>".
void OpenPortIO();
/// How many times the port file has been opened (successfully) in this process.
int PortIOOpenings();
/// One byte by pread/pwrite at offset = port. PortIOError on failure.
std::uint8_t PortRead(std::uint16_t port);
void PortWrite(std::uint16_t port, std::uint8_t value);
/// Reads the port, combines the byte with `value` and writes it back, under one process-wide
/// lock, so two callers changing bits of one port do not undo each other's change (another
/// program may still write in between).
enum class PortOp { kAnd, kOr, kXor };
std::uint8_t PortModify(std::uint16_t port, PortOp op, std::uint8_t value);

}  // namespace kes::os
