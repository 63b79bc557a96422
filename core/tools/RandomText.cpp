/*
 * Turns bytes from getrandom into hexadecimal text, the high half of each byte first: 0x3F becomes
 * "3F", and a count of zero gives an empty text.
 */
#include "core/tools/RandomText.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/object/Exceptions.h"

namespace kes {

std::string RandomHexText(std::size_t byteCount) {
  std::vector<unsigned char> bytes(byteCount);
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop requests the remainder.
  while (got < byteCount) {
    const ssize_t n = ::getrandom(bytes.data() + got, byteCount - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EOSError(std::string("No random source: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * byteCount);
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace kes
