/*
 * Reads, writes and changes single bytes of one file, at the offset given by the port number. The
 * public functions take the lock of one shared state and the Locked helpers rely on it being held,
 * which lets PortModify join a read and a write into one step. The descriptor is opened when first
 * needed and kept until SetPortIOPath closes it.
 */
#include "platform/os/PortIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace kes::os {

namespace {

/// The file, its path and the read-modify-write lock: one process-wide state.
struct PortFile {
  // Not recursive: a helper called under it must not call a public function of this file.
  std::mutex mutex;
  std::string path = "/dev/port";
  int fd = -1;
  int openings = 0;
};

PortFile& State() {
  static PortFile state;
  return state;
}

/// Under the state's lock.
int OpenLocked(PortFile& s) {
  if (s.fd >= 0) return s.fd;
  const int fd = open(s.path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw PortIOError("Error opening " + s.path + ": " + std::strerror(errno));
  s.fd = fd;
  ++s.openings;
  return fd;
}

std::uint8_t ReadLocked(PortFile& s, std::uint16_t port) {
  const int fd = OpenLocked(s);
  std::uint8_t byte = 0;
  ssize_t n;
  do {
    // The offset goes with the call, so no file position is shared between requests. A signal's
    // interruption is retried.
    n = pread(fd, &byte, 1, port);
  } while (n < 0 && errno == EINTR);
  // Zero bytes means the end of a plain file, such as port 96 in a 16-byte file; errno says
  // nothing then.
  if (n != 1)
    throw PortIOError("Error reading port " + std::to_string(port) + ": " +
                      (n < 0 ? std::strerror(errno) : "beyond the end of " + s.path));
  return byte;
}

void WriteLocked(PortFile& s, std::uint16_t port, std::uint8_t value) {
  const int fd = OpenLocked(s);
  ssize_t n;
  do {
    n = pwrite(fd, &value, 1, port);
  } while (n < 0 && errno == EINTR);
  if (n != 1)
    throw PortIOError("Error writing port " + std::to_string(port) + ": " +
                      (n < 0 ? std::strerror(errno) : "nothing written"));
}

}  // namespace

void SetPortIOPath(const std::string& path) {
  PortFile& s = State();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  s.path = path;
}

std::string PortIOPath() {
  PortFile& s = State();
  std::lock_guard lock(s.mutex);
  return s.path;
}

void OpenPortIO() {
  PortFile& s = State();
  std::lock_guard lock(s.mutex);
  OpenLocked(s);
}

int PortIOOpenings() {
  PortFile& s = State();
  std::lock_guard lock(s.mutex);
  return s.openings;
}

std::uint8_t PortRead(std::uint16_t port) {
  PortFile& s = State();
  std::lock_guard lock(s.mutex);
  return ReadLocked(s, port);
}

void PortWrite(std::uint16_t port, std::uint8_t value) {
  PortFile& s = State();
  std::lock_guard lock(s.mutex);
  WriteLocked(s, port, value);
}

std::uint8_t PortModify(std::uint16_t port, PortOp op, std::uint8_t value) {
  PortFile& s = State();
  std::lock_guard lock(s.mutex);
  // If this read throws, nothing has been written.
  const std::uint8_t now = ReadLocked(s, port);
  std::uint8_t next = now;
  // With 0xA5 in the port and a value of 0x0F, kAnd gives 0x05, kOr 0xAF and kXor 0xAA.
  switch (op) {
    case PortOp::kAnd:
      next = static_cast<std::uint8_t>(now & value);
      break;
    case PortOp::kOr:
      next = static_cast<std::uint8_t>(now | value);
      break;
    case PortOp::kXor:
      next = static_cast<std::uint8_t>(now ^ value);
      break;
  }
  WriteLocked(s, port, next);
  // The byte as written, not read back; a device may show another value at the next read.
  return next;
}

}  // namespace kes::os
