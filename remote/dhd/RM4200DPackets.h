#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kes {

/// One packet of the console: a 29-bit ID and 0 to 8 data bytes.
struct TRM4200DPacket {
  std::uint32_t id = 0;
  std::string data;
  friend bool operator==(const TRM4200DPacket&, const TRM4200DPacket&) = default;
};

namespace rm4200d {

inline constexpr std::uint32_t kSetMonitorChannelID = 0x11000000;
inline constexpr std::uint32_t kSetFaderOnID = 0x11020000;
inline constexpr std::uint32_t kLogicID = 0x110E0000;
inline constexpr std::uint32_t kSetPFLID = 0x11160000;
inline constexpr std::size_t kMaxData = 8;
inline constexpr std::size_t kTcpPacketSize = 16;
inline constexpr std::int32_t kMaxAddress = 4095;

inline constexpr char kStart = 0x02;
inline constexpr char kEnd = 0x08;
inline constexpr char kEscape = 0x0A;
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x05;
/// Bytes below this go out escaped.
inline constexpr std::uint8_t kEscapeBelow = 0x20;
/// The serial line's escape offsets. A byte below 0x20 is sent as 0x0A and the byte plus
/// kSendEscapeOffset; on reception 0x0A x is read as x minus kReceiveEscapeOffset. The two differ
/// and consoles in the field are fed what is sent today: keep both until the console's
/// documentation says otherwise.
inline constexpr std::uint8_t kSendEscapeOffset = 0x14;
inline constexpr std::uint8_t kReceiveEscapeOffset = 0x20;

}  // namespace rm4200d

/// The 16-byte TCP packet: n, 0, the ID's bytes (bits 24..28 masked), the data, zero padding.
/// The caller checks that the data fit (at most 8 bytes).
std::string BuildRM4200DTcpPacket(std::uint32_t id, std::string_view data);
/// Takes every whole 16-byte packet from the front of `buffer`; packets whose length byte is
/// above 8 are dropped. What is left is less than one packet.
std::vector<TRM4200DPacket> TakeRM4200DTcpPackets(std::string& buffer);

/// The checksum of the serial frame: from 0, sum = ((sum + (b XOR 0xAA)) * 2) mod 256.
std::uint8_t RM4200DChecksum(std::string_view bytes);
/// STX, the escaped length, ID bytes and data, the unescaped checksum, ETX.
std::string BuildRM4200DSerialFrame(std::uint32_t id, std::string_view data);

/// What taking serial frames gave: the packets in order and the bytes to answer (ACK, NAK).
struct TRM4200DSerialResult {
  std::vector<TRM4200DPacket> packets;
  std::string replies;
};
/// Takes every whole frame from `buffer`: noise before an STX is dropped; a frame too short or
/// ending in an escape byte is dropped without an answer; a frame that does not hold its length
/// or its 8 data bytes, or fails its checksum is answered NAK; a good one ACK. An unfinished frame stays.
TRM4200DSerialResult TakeRM4200DSerialFrames(std::string& buffer);

}  // namespace kes
