#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kes {

// The wire format of the console protocol: STX, LEN (command and data bytes together), CMD,
// DATA, CHK (the two's complement of the sum of CMD and DATA). ACK and NAK travel between frames.

inline constexpr std::int32_t SAS_MAX_GPI = 64;
inline constexpr char SAS_STX = '\x02';
inline constexpr char SAS_ACK = '\x06';
inline constexpr char SAS_NAK = '\x15';
/// The most data bytes one frame carries (LEN is one byte and counts the command).
inline constexpr std::size_t kSASMaxData = 254;

// Command numbers. They are kept apart from the names of the messages the remote announces:
// SAS_FADERSTATUS is the name of both.
namespace sas {
inline constexpr std::uint8_t SAS_GET_DEVSTATUS = 1;
inline constexpr std::uint8_t SAS_DEVSTATUS = 2;
inline constexpr std::uint8_t SAS_GET_FADERSTATUS = 3;
inline constexpr std::uint8_t SAS_FADERSTATUS = 4;
inline constexpr std::uint8_t SAS_GET_SAS_INPUTROUTING = 5;
inline constexpr std::uint8_t SAS_INPUTROUTING = 6;
inline constexpr std::uint8_t SAS_SELECT_SOURCE = 7;
inline constexpr std::uint8_t SAS_SOURCE_SELECTED = 8;
inline constexpr std::uint8_t SAS_DESELECT_SOURCE = 9;
inline constexpr std::uint8_t SAS_SOURCE_DESELECTED = 10;
inline constexpr std::uint8_t SAS_SET_FADER_INPUT_GAIN = 11;
inline constexpr std::uint8_t SAS_BUTTON_PUSHED = 12;
inline constexpr std::uint8_t SAS_BUTTON_RELEASED = 13;
inline constexpr std::uint8_t SAS_SET_FADER_LEVEL = 14;
inline constexpr std::uint8_t SAS_SET_SAS_INPUTROUTING = 15;
inline constexpr std::uint8_t SAS_SET_DISPLAY = 16;
inline constexpr std::uint8_t SAS_SET_FADER_DISPLAY_1 = 17;
inline constexpr std::uint8_t SAS_SET_FADER_DISPLAY_2 = 18;
inline constexpr std::uint8_t SAS_SET_BUTTONTEXT = 19;
inline constexpr std::uint8_t SAS_SET_BUTTONLIGHT = 20;
inline constexpr std::uint8_t SAS_SET_FADER_READY = 21;
inline constexpr std::uint8_t SAS_SET_PRELISTEN1_ON = 22;
inline constexpr std::uint8_t SAS_SET_PRELISTEN1_OFF = 23;
inline constexpr std::uint8_t SAS_CHANNEL_BUTTON_PUSHED = 25;
inline constexpr std::uint8_t SAS_SET_CHANNEL_BUTTONLIGHT = 26;
inline constexpr std::uint8_t SAS_SET_CHANNEL_BUTTONTEXT = 27;
inline constexpr std::uint8_t SAS_STOP_PLAYTIME = 28;
inline constexpr std::uint8_t SAS_START_PLAYTIME = 29;
inline constexpr std::uint8_t SAS_GET_FADER_LEVEL = 30;
inline constexpr std::uint8_t SAS_FADER_LEVEL = 31;
inline constexpr std::uint8_t SAS_RESET_FADER_READY = 32;
inline constexpr std::uint8_t SAS_SET_GPI = 33;
inline constexpr std::uint8_t SAS_GPI_EVENT = 34;
inline constexpr std::uint8_t SAS_SET_PROTOCOL = 35;
inline constexpr std::uint8_t SAS_SOURCE_STATUS = 36;
inline constexpr std::uint8_t SAS_NEXT_SOURCE = 37;
inline constexpr std::uint8_t SAS_SET_NEXT_BUTTONLIGHT = 38;
inline constexpr std::uint8_t SAS_ACCESS_FADER = 39;
inline constexpr std::uint8_t SAS_SET_FADER_AUX_MODE = 40;
inline constexpr std::uint8_t SAS_DESKSTATUS = 41;
inline constexpr std::uint8_t SAS_SET_ZI = 42;
inline constexpr std::uint8_t SAS_GET_FADER_INPUT_GAIN = 43;
inline constexpr std::uint8_t SAS_FADER_INPUT_GAIN = 44;
inline constexpr std::uint8_t SAS_SET_FADER_START = 45;
inline constexpr std::uint8_t SAS_SET_NEXT_TEXT = 46;
inline constexpr std::uint8_t SAS_SET_PRELISTEN2_ON = 47;
inline constexpr std::uint8_t SAS_SET_PRELISTEN2_OFF = 48;
inline constexpr std::uint8_t SAS_INIT_DOWNLOAD = 96;
inline constexpr std::uint8_t SAS_NEED_DOWNLOAD = 97;
inline constexpr std::uint8_t SAS_START_DOWNLOAD = 98;
inline constexpr std::uint8_t SAS_ERROR_DOWNLOAD = 99;
inline constexpr std::uint8_t SAS_PROGRAM_STARTED = 100;
inline constexpr std::uint8_t SAS_SEND_SES_STATUS = 112;
inline constexpr std::uint8_t SAS_REQUEST_SES_STATUS = 113;
inline constexpr std::uint8_t SAS_RESET = 114;
inline constexpr std::uint8_t SAS_SET_OUTPUT_KS = 128;
inline constexpr std::uint8_t SAS_OUTPUT_KS = 129;
}  // namespace sas

/// The frame of `command` with `data`: STX, LEN, CMD, DATA, CHK. Raises EMessage "SAS: Data is
/// too long" above kSASMaxData bytes.
std::string BuildSASFrame(std::uint8_t command, std::string_view data);

/// What the cutter found at the front of its buffer.
struct TSASFrame {
  /// False for a frame that failed its checksum or had LEN 0: it was answered with NAK.
  bool good = false;
  std::uint8_t command = 0;
  std::string data;
};

/// Cuts a received byte stream into frames, whatever its chunking. Pure (no I/O); one owner at a
/// time (the remote calls it under its lock).
class TSASFrameCutter {
 public:
  /// Appends `bytes` and answers the frames now complete, in order, each with the acknowledgement
  /// byte owed for it (`ack`, ACK or NAK in the same order). Bytes before an STX (the console's
  /// own ACK and NAK, noise) are dropped. A LEN of 0 cannot be a frame: it is answered with NAK
  /// and only its STX is dropped, so the search for the next frame starts on the byte after it.
  std::vector<TSASFrame> Feed(std::string_view bytes, std::string& ack);
  /// The bytes still waiting for the rest of their frame.
  std::size_t Pending() const noexcept { return buffer_.size(); }
  void Clear() noexcept { buffer_.clear(); }

 private:
  std::string buffer_;
};

/// A source name as the console takes it: UTF-8 text turned into Windows-1252, then its first 8
/// bytes, padded on the right with blanks to 8.
std::string EncodeSASSourceName(std::string_view name);
/// A received 8-byte name as UTF-8, trimmed of blanks and control bytes at both ends.
std::string DecodeSASSourceName(std::string_view bytes);

}  // namespace kes
