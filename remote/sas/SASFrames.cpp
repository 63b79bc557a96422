/*
 * Turns commands into checksummed byte frames and cuts a received byte stream back into them, with
 * the source-name conversion alongside. Sum serves both directions, so a built frame passes the
 * cutter's own check. The cutter keeps the unfinished tail of one Feed call in buffer_ and puts
 * the next call's bytes behind it.
 */
#include "remote/sas/SASFrames.h"

#include "core/object/Exceptions.h"
#include "core/tools/TextTools.h"

namespace kes {

namespace {

std::uint8_t Sum(std::uint8_t command, std::string_view data) noexcept {
  unsigned sum = command;
  for (char c : data)
    sum += static_cast<unsigned char>(c);
  return static_cast<std::uint8_t>(sum);
}

}  // namespace

std::string BuildSASFrame(std::uint8_t command, std::string_view data) {
  if (data.size() > kSASMaxData) throw EMessage("SAS: Data is too long");
  std::string frame;
  frame.reserve(data.size() + 4);
  frame += SAS_STX;
  // LEN counts the command too: 254 data bytes give 255, the most one byte holds.
  frame += static_cast<char>(data.size() + 1);
  frame += static_cast<char>(command);
  frame.append(data);
  // The cast matters when the sum is 0: 256 wraps to 0. Command 1 without data gives 255.
  frame += static_cast<char>(static_cast<std::uint8_t>(256U - Sum(command, data)));
  return frame;
}

std::vector<TSASFrame> TSASFrameCutter::Feed(std::string_view bytes, std::string& ack) {
  buffer_.append(bytes);
  std::vector<TSASFrame> frames;
  std::size_t start = 0;
  for (;;) {
    const std::size_t stx = buffer_.find(SAS_STX, start);
    if (stx == std::string::npos) {
      start = buffer_.size();
      break;
    }
    start = stx;
    if (buffer_.size() - start < 2) break;
    const auto length = static_cast<unsigned char>(buffer_[start + 1]);
    if (length == 0) {
      // No room for a command: not a frame. Its STX goes; the search starts after it.
      ack += SAS_NAK;
      frames.push_back({});
      start += 1;
      continue;
    }
    // LEN excludes STX, LEN and CHK, hence the 3: LEN 3 needs 6 bytes, with CHK at start + 5.
    if (buffer_.size() - start < length + 3U) break;
    TSASFrame frame;
    frame.command = static_cast<std::uint8_t>(buffer_[start + 2]);
    frame.data = buffer_.substr(start + 3, length - 1U);
    const auto check = static_cast<std::uint8_t>(buffer_[start + 2 + length]);
    frame.good = static_cast<std::uint8_t>(Sum(frame.command, frame.data) + check) == 0;
    ack += frame.good ? SAS_ACK : SAS_NAK;
    frames.push_back(std::move(frame));
    start += length + 3U;
  }
  // An incomplete frame stays, with its STX now at the front.
  buffer_.erase(0, start);
  return frames;
}

std::string EncodeSASSourceName(std::string_view name) {
  std::string bytes = Utf8ToCp1252(name);
  bytes.resize(8, ' ');
  return bytes;
}

std::string DecodeSASSourceName(std::string_view bytes) {
  // Without the unsigned cast, bytes from 0x80 up could be negative and be trimmed as blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; };
  while (!bytes.empty() && blank(bytes.front()))
    bytes.remove_prefix(1);
  while (!bytes.empty() && blank(bytes.back()))
    bytes.remove_suffix(1);
  return Cp1252ToUtf8(bytes);
}

}  // namespace kes
