#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kes::test {

/// Writes test audio as a canonical WAV file: 16-bit PCM (rounded, clipped to full scale) or
/// 32-bit float, `channels` interleaved channels at `rate`. `sample(frame, channel)` gives each
/// value in -1..1. Header-only, for tests and benchmarks; any thread.
template <class Sample>
void WriteWavFile(const std::string& path, int channels, std::int64_t frames, bool floats, Sample sample,
                  std::uint32_t rate = 44100) {
  std::vector<char> d;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      d.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](unsigned v) {
    d.push_back(static_cast<char>(v));
    d.push_back(static_cast<char>(v >> 8));
  };
  const unsigned width = floats ? 4 : 2;
  const auto block = static_cast<unsigned>(channels) * width;
  const auto bytes = static_cast<std::uint32_t>(frames * block);
  d.reserve(44 + bytes);
  d.insert(d.end(), {'R', 'I', 'F', 'F'});
  u32(36 + bytes);
  d.insert(d.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(floats ? 3 : 1);
  u16(static_cast<unsigned>(channels));
  u32(rate);
  u32(rate * block);
  u16(block);
  u16(width * 8);
  d.insert(d.end(), {'d', 'a', 't', 'a'});
  u32(bytes);
  for (std::int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double v = static_cast<double>(sample(i, c));
      if (floats) {
        const float f = static_cast<float>(v);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        u32(bits);
      } else {
        const double clipped = v > 1.0 ? 1.0 : v < -1.0 ? -1.0 : v;
        u16(static_cast<unsigned>(std::lround(clipped * 32767.0)) & 0xFFFF);
      }
    }
  }
  std::ofstream out(path, std::ios::binary);
  out.write(d.data(), static_cast<std::streamsize>(d.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace kes::test
