#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kes {

/// The 84-byte block at the start of a DigAS MPEG layer 2 file (little-endian).
struct TDigasFileHeader {
  std::array<char, 8> magic{};  ///< "MusiFile"
  std::array<std::uint8_t, 28> reserved1{};
  std::string version;           ///< 16 bytes, zero-terminated: "Digas Ver  1.00"
  std::uint16_t flags = 0;       ///< bit 0: an information block exists
  std::uint32_t infoOffset = 0;  ///< file offset of the information block
  std::array<std::uint8_t, 26> reserved2{};
};

/// The 66-byte information block.
struct TDigasInfoBlock {
  std::uint16_t kind = 0;  ///< must be 0 for the markers to be read
  std::array<std::uint8_t, 56> reserved1{};
  std::uint32_t markerOffset = 0;  ///< file offset of the marker section
  std::array<std::uint8_t, 4> reserved2{};
};

/// One 44-byte marker record.
struct TDigasMarker {
  std::uint32_t position = 0;  ///< in MPEG frames from the start of the audio
  std::uint16_t reserved1 = 0;
  std::uint16_t type = 0;  ///< 1, 2, 3: ramp 1, 2, 3; 4: outro
  std::array<std::uint8_t, 36> reserved2{};
};

/// The marker section: the leading fields, which are only skipped over, and the markers.
struct TDigasMarkerSection {
  std::vector<std::uint16_t> values;  ///< N1 16-bit values after their count
  std::array<std::uint8_t, 260> block1{};
  std::array<std::uint8_t, 260> block2{};
  std::uint16_t field1 = 0;
  std::uint32_t field2 = 0;
  std::uint16_t field3 = 0;
  std::vector<TDigasMarker> markers;  ///< N2 records after their count
};

/// What a file's broadcast header gave: `matched` when it is a DigAS header whose markers were
/// read; `problem` names where reading stopped early (a count or offset past the end), with the
/// markers read until then.
struct TDigasReadResult {
  bool matched = false;
  TDigasFileHeader header;
  TDigasInfoBlock info;
  TDigasMarkerSection section;
  std::string problem;
};

/// Reads the DigAS broadcast header of `fileName` (read-only); a file without one gives
/// `matched` false and no markers. EFOpenError when the file cannot be opened. Pure file work;
/// any thread.
TDigasReadResult ReadDigasHeader(const std::string& fileName);

}  // namespace kes
