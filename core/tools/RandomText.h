#pragma once

#include <cstddef>
#include <string>

namespace kes {

/// `byteCount` bytes of the kernel's random source as upper-case hexadecimal digits (two per
/// byte). Used where a name or an ID must not repeat, also across processes started in the same
/// clock tick. Raises EOSError when the kernel has no random source. Any thread.
std::string RandomHexText(std::size_t byteCount);

}  // namespace kes
