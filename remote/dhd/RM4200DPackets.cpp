/*
 * Turns packet IDs and data into the bytes of the two transports and back, keeping no state of its
 * own. Both builders start from the same header; TCP pads it to a fixed size, while the serial
 * line adds marks, escapes and a checksum. The two Take functions consume whole units and leave an
 * unfinished tail in the caller's buffer, so new bytes must be appended to that same buffer.
 */
#include "remote/dhd/RM4200DPackets.h"

namespace kes {

namespace {

using namespace rm4200d;

// Goes through unsigned so that a char of 0x80 or more does not sign-extend into higher ID bits.
std::uint8_t Byte(char c) {
  return static_cast<std::uint8_t>(c);
}

/// n, the four ID bytes (bits 24..28 masked with 0x1F) and the data.
std::string Header(std::uint32_t id, std::string_view data) {
  std::string bytes;
  bytes += static_cast<char>(data.size());
  bytes += static_cast<char>((id >> 24) & 0x1F);
  bytes += static_cast<char>((id >> 16) & 0xFF);
  bytes += static_cast<char>((id >> 8) & 0xFF);
  bytes += static_cast<char>(id & 0xFF);
  bytes += data;
  return bytes;
}

std::uint32_t IdOf(std::string_view b) {
  return (static_cast<std::uint32_t>(Byte(b[0]) & 0x1F) << 24) |
         (static_cast<std::uint32_t>(Byte(b[1])) << 16) | (static_cast<std::uint32_t>(Byte(b[2])) << 8) |
         Byte(b[3]);
}

}  // namespace

// ID 0x110E0000 with data 00 05 01 gives 03 00 11 0E 00 00 00 05 01 and seven zeros.
std::string BuildRM4200DTcpPacket(std::uint32_t id, std::string_view data) {
  const std::string header = Header(id, data);
  std::string packet;
  packet += header[0];
  packet += '\0';
  packet += header.substr(1);
  packet.resize(kTcpPacketSize, '\0');
  return packet;
}

std::vector<TRM4200DPacket> TakeRM4200DTcpPackets(std::string& buffer) {
  std::vector<TRM4200DPacket> packets;
  std::size_t at = 0;
  for (; buffer.size() - at >= kTcpPacketSize; at += kTcpPacketSize) {
    const std::string_view packet(buffer.data() + at, kTcpPacketSize);
    const std::size_t n = Byte(packet[0]);
    // The loop step still moves past the refused 16 bytes, so the packets behind it stay aligned.
    if (n > kMaxData) continue;
    packets.push_back({IdOf(packet.substr(2, 4)), std::string(packet.substr(6, n))});
  }
  buffer.erase(0, at);
  return packets;
}

// Bytes 00 00 give 0x54, then 0xFC; the doubling makes the result depend on byte order.
std::uint8_t RM4200DChecksum(std::string_view bytes) {
  std::uint32_t sum = 0;
  for (char c : bytes)
    sum = ((sum + (Byte(c) ^ 0xAAu)) * 2u) & 0xFFu;
  return static_cast<std::uint8_t>(sum);
}

std::string BuildRM4200DSerialFrame(std::uint32_t id, std::string_view data) {
  const std::string body = Header(id, data);
  std::string frame(1, kStart);
  for (char c : body)
    if (Byte(c) < kEscapeBelow) {
      // The start, end and escape bytes are all below 0x20, so no header or data byte can pass for
      // one: 0x08 goes out as 0x0A 0x1C.
      frame += kEscape;
      frame += static_cast<char>(Byte(c) + kSendEscapeOffset);
    } else {
      frame += c;
    }
  // The checksum goes out as it is, even where it equals STX, ETX or the escape byte.
  frame += static_cast<char>(RM4200DChecksum(body));
  frame += kEnd;
  return frame;
}

TRM4200DSerialResult TakeRM4200DSerialFrames(std::string& buffer) {
  TRM4200DSerialResult result;
  for (;;) {
    const std::size_t start = buffer.find(kStart);
    if (start == std::string::npos) {
      buffer.clear();
      break;
    }
    buffer.erase(0, start);
    const std::size_t end = buffer.find(kEnd);
    if (end == std::string::npos) break;
    // The end at position 7 or earlier (the start counted as 1), or just behind an escape byte.
    if (end + 1 <= 7 || buffer[end - 1] == kEscape) {
      buffer.erase(0, end + 1);
      continue;
    }
    std::string frame;
    for (std::size_t i = 1; i < end; ++i)
      if (buffer[i] == kEscape && i + 1 < end) {
        frame += static_cast<char>(Byte(buffer[i + 1]) - kReceiveEscapeOffset);
        ++i;
      } else {
        frame += buffer[i];
      }
    buffer.erase(0, end + 1);
    // Unescaped, the frame is length, four ID bytes, n data bytes and checksum: with n = 3 the
    // checksum sits at index 8 and covers indexes 0 to 7.
    const std::size_t n = frame.empty() ? 0 : Byte(frame[0]);
    // A packet carries at most 8 data bytes; a longer one is refused like a broken frame.
    if (frame.size() < 4 || frame.size() < n + 6 || n > kMaxData) {
      result.replies += kNak;
      continue;
    }
    if (Byte(frame[n + 5]) != RM4200DChecksum(std::string_view(frame).substr(0, n + 5))) {
      result.replies += kNak;
      continue;
    }
    result.replies += kAck;
    result.packets.push_back({IdOf(std::string_view(frame).substr(1, 4)), frame.substr(5, n)});
  }
  return result;
}

}  // namespace kes
