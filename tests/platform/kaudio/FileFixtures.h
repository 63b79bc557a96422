#pragma once

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/WavWriter.h"

namespace kaudio::test {

/// Audio files generated at test time: one two-tone stereo signal of exactly `frames` frames at
/// 44.1 kHz (a 16-bit WAV written here) and the same signal in every format kaudio decodes. sox
/// writes AIFF, FLAC and Ogg Vorbis; lame writes MP3 (with its gapless header) and twolame MP2.
/// Built once per test process in a folder that the caller owns.
struct AudioFixtures {
  AudioFixtures(const std::filesystem::path& folder, long frames) : dir(folder), length(frames) {
    wav = file("tone.wav");
    writeTone(wav, frames);
    aiff = file("tone.aiff");
    run("sox '" + wav + "' '" + aiff + "'");
    flac = file("tone.flac");
    run("sox '" + wav + "' --comment 'ARTIST=Flac one' --add-comment 'ARTIST=Flac two' '" + flac + "'");
    ogg = file("tone.ogg");
    run("sox '" + wav + "' --comment 'ARTIST=First artist' --add-comment 'ARTIST=Second artist' " +
        "--add-comment 'TITLE=Caf\xC3\xA9' '" + ogg + "'");
    mp3 = file("tone.mp3");
    run("lame --quiet -b 128 '" + wav + "' '" + mp3 + "'");
    mp2 = file("tone.mp2");
    run("twolame --quiet -b 192 '" + wav + "' '" + mp2 + "'");
  }

  /// Left 440 Hz, right 1234 Hz, both at half scale, 16-bit stereo PCM.
  static void writeTone(const std::string& path, long frames) {
    // Whole 16-bit steps, so every decoder of the same signal meets the same integers.
    kes::test::WriteWavFile(path, 2, frames, false, [](std::int64_t i, int channel) {
      const double t = double(i) / 44100.0;
      return double(std::lround(16000.0 * std::sin(2 * M_PI * (channel == 0 ? 440.0 : 1234.0) * t))) /
             32767.0;
    });
  }

  std::string file(const std::string& name) const { return (dir / name).string(); }

  static void run(const std::string& command) {
    const int rc = std::system((command + " 2>/dev/null").c_str());
    if (rc != 0 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0)
      throw std::runtime_error("fixture command failed (are sox, lame and twolame installed?): " + command);
  }

  static std::vector<unsigned char> bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }

  static void write(const std::string& path, const std::vector<unsigned char>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }

  /// Sets the total of samples in the STREAMINFO block of a FLAC file that starts with "fLaC"
  /// (the 36 low bits of the 8 bytes at offset 18).
  static void setFlacTotal(std::vector<unsigned char>& flac, std::uint64_t total) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v = v << 8 | flac.at(std::size_t(18 + i));
    const std::uint64_t mask = (std::uint64_t(1) << 36) - 1;
    v = (v & ~mask) | (total & mask);
    for (int i = 7; i >= 0; --i, v >>= 8)
      flac[std::size_t(18 + i)] = static_cast<unsigned char>(v & 0xFF);
  }

  std::filesystem::path dir;
  long length;
  std::string wav, aiff, flac, ogg, mp3, mp2;
};

/// Frames of an MPEG layer II file: its frame headers counted by walking the frame sizes
/// (144 * bit rate / sample rate, plus the padding slot), times 1152 samples a frame.
inline long mp2Frames(const std::vector<unsigned char>& data) {
  static const int kBitrates[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const int kRates[] = {44100, 48000, 32000};
  std::size_t pos = 0;
  long frames = 0;
  while (pos + 4 <= data.size()) {
    const unsigned char* h = &data[pos];
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFC) break;  // MPEG-1 layer II
    const int bi = h[2] >> 4, ri = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    if (bi == 0 || bi == 15 || ri == 3) break;
    pos += std::size_t(144 * kBitrates[bi] * 1000 / kRates[ri] + pad);
    ++frames;
  }
  return frames * 1152;
}

}  // namespace kaudio::test
