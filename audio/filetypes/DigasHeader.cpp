/*
 * Follows the DigAS header through a file in three hops: the fixed block at the start, the
 * information block at the offset named there, and the marker section at the offset named in that.
 * One bounds-checked reader carries the position through all of them, so the order of the reads is
 * the file layout. The result is filled on the way and returned at the first step that fails, with
 * whatever was read before it.
 */
#include "audio/filetypes/DigasHeader.h"

#include <cstring>
#include <fstream>

#include "core/object/Exceptions.h"

namespace kes {

namespace {

/// Little-endian fields from a file of known size; every read checks that the bytes are there,
/// so a damaged count or offset can neither run past the end nor make it allocate without bound.
class TLittleEndianReader {
 public:
  TLittleEndianReader(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}

  std::uint64_t Position() const noexcept { return pos_; }
  // Compares with the bytes left instead of adding to the position, so a huge request cannot wrap
  // around: at 60 of 100, asking for 44 fails because 40 remain.
  bool Has(std::uint64_t bytes) const noexcept { return pos_ <= size_ && bytes <= size_ - pos_; }
  bool Seek(std::uint64_t offset) {
    if (offset > size_) return false;
    pos_ = offset;
    // Clears an end-of-file or error state left by an earlier read, which would make the seek
    // fail.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in_);
  }
  bool Bytes(void* out, std::size_t bytes) {
    if (!Has(bytes)) return false;
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes));
    if (in_.gcount() != static_cast<std::streamsize>(bytes)) return false;
    pos_ += bytes;
    return true;
  }
  template <std::size_t N, class T>
  bool Bytes(std::array<T, N>& out) {
    return Bytes(out.data(), N * sizeof(T));
  }
  bool U16(std::uint16_t& out) {
    unsigned char b[2];
    if (!Bytes(b, 2)) return false;
    out = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    return true;
  }
  bool U32(std::uint32_t& out) {
    unsigned char b[4];
    if (!Bytes(b, 4)) return false;
    // Each byte is widened before its shift; as a plain int, a top byte of 128 or more would
    // overflow when shifted by 24.
    out = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
          static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return true;
  }

 private:
  std::ifstream& in_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

constexpr char kMagic[] = "MusiFile";
constexpr char kVersion[] = "Digas Ver  1.00";
constexpr std::size_t kRecordSize = 44;

}  // namespace

TDigasReadResult ReadDigasHeader(const std::string& fileName) {
  TDigasReadResult result;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file \"" + fileName + "\"");
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0) throw EFOpenError("Cannot read file \"" + fileName + "\"");
  in.seekg(0);
  TLittleEndianReader reader(in, static_cast<std::uint64_t>(end));

  TDigasFileHeader& header = result.header;
  if (!reader.Bytes(header.magic) || !reader.Bytes(header.reserved1)) return result;
  if (std::memcmp(header.magic.data(), kMagic, header.magic.size()) != 0) return result;
  std::array<char, 16> version{};
  if (!reader.Bytes(version) || !reader.U16(header.flags) || !reader.U32(header.infoOffset) ||
      !reader.Bytes(header.reserved2))
    return result;
  // The 16 bytes need not contain a zero, so the search for the end is bounded.
  header.version.assign(version.data(), strnlen(version.data(), version.size()));
  if (header.version != kVersion || (header.flags & 1) == 0) return result;

  TDigasInfoBlock& info = result.info;
  if (!reader.Seek(header.infoOffset) || !reader.U16(info.kind) || !reader.Bytes(info.reserved1) ||
      !reader.U32(info.markerOffset) || !reader.Bytes(info.reserved2)) {
    result.problem = "the information block lies past the end of the file";
    return result;
  }
  if (info.kind != 0) return result;
  // Set before the markers are read: a section that breaks off later still counts as a match.
  result.matched = true;

  TDigasMarkerSection& section = result.section;
  std::uint16_t count = 0;
  if (!reader.Seek(info.markerOffset) || !reader.U16(count)) {
    result.problem = "the marker section lies past the end of the file";
    return result;
  }
  // Checked before the resize, so the count allocates only what the file can fill.
  if (!reader.Has(std::uint64_t{count} * 2)) {
    result.problem = "the marker section is cut short";
    return result;
  }
  section.values.resize(count);
  for (std::uint16_t& value : section.values)
    reader.U16(value);
  std::uint16_t markers = 0;
  if (!reader.Bytes(section.block1) || !reader.Bytes(section.block2) || !reader.U16(section.field1) ||
      !reader.U32(section.field2) || !reader.U16(section.field3) || !reader.U16(markers)) {
    result.problem = "the marker section is cut short";
    return result;
  }
  // With 3 markers announced and 100 bytes left, two are kept and the problem names marker 3 of 3.
  for (std::uint16_t i = 0; i < markers; ++i) {
    TDigasMarker marker;
    if (!reader.Has(kRecordSize) || !reader.U32(marker.position) || !reader.U16(marker.reserved1) ||
        !reader.U16(marker.type) || !reader.Bytes(marker.reserved2)) {
      result.problem =
          "the file ends inside marker " + std::to_string(i + 1) + " of " + std::to_string(markers);
      return result;
    }
    section.markers.push_back(marker);
  }
  return result;
}

}  // namespace kes
