#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kes {

/// The 16-byte MD5 digest (RFC 1321); used for stored account digests and content checks,
/// never for security. Stateless functions, callable from any thread.
using TMD5Digest = std::array<std::uint8_t, 16>;

TMD5Digest MD5OfBuffer(const void* iData, std::size_t iLength);
TMD5Digest MD5OfString(std::string_view iText);
/// 32 upper-case hexadecimal digits, first byte first.
std::string MD5DigestToHex(const TMD5Digest& iDigest);

}  // namespace kes
