/*
 * Makes random identifiers and prints them; New packs the fields high byte first, so the text
 * shows the bytes in array order.
 */
#include "core/object/Guid.h"

#include <sys/random.h>

#include <cstdio>
#include <random>

namespace kes {

Guid Guid::New() {
  std::uint8_t b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    // getrandom may return fewer bytes than asked, so each pass continues behind those already
    // filled.
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof b) {  // no kernel random source: still unique enough for play ids
    std::random_device rd;
    // Overwrites the whole array, including bytes already drawn.
    for (auto& x : b)
      x = static_cast<std::uint8_t>(rd());
  }
  // Keeps the low four bits: 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  Guid g;
  g.d1 = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  g.d2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  g.d3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i)
    g.d4[static_cast<std::size_t>(i)] = b[8 + i];
  return g;
}

std::string Guid::ToString() const {
  // The text takes 38 characters plus the terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, d4[0],
                d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
  return buf;
}

}  // namespace kes
