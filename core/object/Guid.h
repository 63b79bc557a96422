#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kes {

/// A 128-bit globally unique identifier in the registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
/// Plain value type, safe everywhere; interfaces carry theirs as `IID`, play ids are fresh ones.
struct Guid {
  std::uint32_t d1{};
  std::uint16_t d2{};
  std::uint16_t d3{};
  std::array<std::uint8_t, 8> d4{};

  /// Parses the braced text form at compile time (a malformed literal does not compile).
  static consteval Guid Parse(std::string_view text) {
    Guid g;
    if (!TryParseImpl(text, g)) throw std::invalid_argument("malformed GUID literal");
    return g;
  }
  /// Parses at run time; false for anything but the braced form (case-insensitive hex digits).
  static bool TryParse(std::string_view text, Guid& out) noexcept { return TryParseImpl(text, out); }
  /// A new random (version 4) identifier from the operating system's random source.
  static Guid New();

  /// Upper-case hexadecimal with braces and hyphens.
  std::string ToString() const;
  bool IsNull() const noexcept { return *this == Guid{}; }

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
  friend constexpr auto operator<=>(const Guid&, const Guid&) = default;

 private:
  static constexpr int Hex(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static constexpr bool TryParseImpl(std::string_view t, Guid& g) noexcept {
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
        t[24] != '-')
      return false;
    std::uint8_t bytes[16]{};
    int n = 0;
    for (std::size_t i = 1; i < 37; ++i) {
      if (t[i] == '-') continue;
      int hi = Hex(t[i]);
      int lo = Hex(t[i + 1]);
      if (hi < 0 || lo < 0) return false;
      bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
      ++i;
    }
    if (n != 16) return false;
    g.d1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | bytes[3];
    g.d2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.d3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
      g.d4[static_cast<std::size_t>(i)] = bytes[8 + i];
    return true;
  }
};

}  // namespace kes

template <>
struct std::hash<kes::Guid> {
  std::size_t operator()(const kes::Guid& g) const noexcept {
    std::uint64_t a = (std::uint64_t{g.d1} << 32) | (std::uint64_t{g.d2} << 16) | g.d3;
    std::uint64_t b = 0;
    for (auto x : g.d4)
      b = (b << 8) | x;
    return std::hash<std::uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};
