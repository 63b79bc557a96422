/*
 * Turns the byte stream of a serial console into remote commands. DataReceived joins the pieces in
 * buffer_, cuts out whole frames and passes them to HandleFrame, which compares the reports with
 * the stored fader state and calls Send only on a change. Activate must clear that state before it
 * asks for the assignments, since Send looks up a command by the channel the console reported for
 * the fader. SetGoStatus goes the other way and writes the whole GO map to the port.
 */
#include "remote/dmax/DMAXRemote.h"

#include <bit>
#include <chrono>
#include <optional>
#include <thread>

#include "core/interfaces/IConfiguration.h"
#include "core/object/Exceptions.h"

namespace kes {

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr const char* kKeyNames[] = {"Fader", "PFL", "Next"};

// Plain char may be signed: a byte such as 0x80 would turn negative and spoil the shifts,
// comparisons and array indexes that use it.
std::uint8_t Byte(char c) {
  return static_cast<std::uint8_t>(c);
}

/// A 12-bit fader map from two bytes, high byte first (bit 0 = fader 1).
std::uint16_t Map(char high, char low) {
  // The mask drops the four bits above fader 12: high 0xF2 and low 0x01 give 0x0201, bits 0 and 9,
  // so faders 1 and 10.
  return static_cast<std::uint16_t>(((Byte(high) << 8) | Byte(low)) & 0x0FFF);
}

/// The data length that the command byte gives its frame; nullopt for a frame that ends at the
/// next ETX. `first` is the first data byte, which "!" needs (nullopt: not received yet, then
/// `wait` is set).
std::optional<std::size_t> DataLength(char command, std::optional<char> first, bool& wait) {
  wait = false;
  // Fixed lengths matter because a data byte may itself be 0x03, the ETX value: an "M" frame for
  // fader 3 holds one, and a search for ETX would cut the frame there.
  switch (Byte(command)) {
    case 0x01:
      return 6;
    case '3':
    case 'I':
    case 'K':
      return 5;
    case '?':
      return 1;
    case 'M':
      return 2;
    case '!':
      if (!first) {
        wait = true;
        return std::nullopt;
      }
      return static_cast<std::size_t>(std::popcount(Byte(*first)));
    default:
      return std::nullopt;
  }
}

// Slot 0 exists in the fader arrays but is no fader, so it is refused just like 13 and above.
void CheckFader(std::uint8_t fader) {
  if (fader < 1 || fader > TDMAXRemote::kFaders) throw ERangeError("Range check error.");
}

}  // namespace

std::string TDMAXRemote::GetCommand(TDMAXKey key, std::uint8_t channel, bool status) {
  if (key > dkNext) throw ERangeError("Range check error.");
  return GetValue(commands_[key][channel][status ? 1 : 0]);
}

void TDMAXRemote::SetCommand(TDMAXKey key, std::uint8_t channel, bool status, const std::string& value) {
  if (key > dkNext) throw ERangeError("Range check error.");
  SetValue(commands_[key][channel][status ? 1 : 0], value, 0xFFFFFFFFu);
}

std::uint8_t TDMAXRemote::GetChannelOfFader(std::uint8_t fader) {
  CheckFader(fader);
  return GetValue(channel_[fader]);
}

std::uint16_t TDMAXRemote::GoMap() const {
  std::uint16_t map = 0;
  for (int f = 1; f <= kFaders; ++f)
    if (go_[static_cast<std::size_t>(f)]) map = static_cast<std::uint16_t>(map | (1u << (f - 1)));
  return map;
}

void TDMAXRemote::SetGoStatus(std::uint8_t fader, bool status) {
  CheckFader(fader);
  Updating(*this, [&] {
    // The stored GO state changes before the console answers, so a "K" report that repeats this
    // map finds nothing new and sends no command.
    go_[fader] = status;
    const std::uint16_t map = GoMap();
    const char high = static_cast<char>(map >> 8), low = static_cast<char>(map & 0xFF);
    // Built from single characters, the string keeps zero bytes of the map. GO on faders 1 and 10
    // alone sends the map as 02 01 02 01.
    SendToPort(std::string{kStx, 'K', 0x01, high, low, high, low, kEtx});
  });
}

void TDMAXRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseComPortRemote::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  for (int key = 0; key < 3; ++key)
    for (int status = 1; status >= 0; --status)
      for (int channel = 1; channel <= kChannels; ++channel) {
        std::string& command = commands_[static_cast<std::size_t>(key)][static_cast<std::size_t>(channel)]
                                        [static_cast<std::size_t>(status)];
        const std::string name =
            std::string(kKeyNames[key]) + (status ? "on" : "off") + std::to_string(channel);
        // The current command is the default, so a missing entry keeps it, and the change flag is
        // set only when the text differs. Names look like "PFLon7".
        const std::string value = config->ReadString(category, section, name, command);
        if (value != command) {
          command = value;
          changeFlags_ |= cdRemoteSetting;
        }
      }
}

void TDMAXRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseComPortRemote::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  for (int key = 0; key < 3; ++key)
    for (int status = 1; status >= 0; --status)
      for (int channel = 1; channel <= kChannels; ++channel) {
        const std::string& command =
            commands_[static_cast<std::size_t>(key)][static_cast<std::size_t>(channel)]
                     [static_cast<std::size_t>(status)];
        if (!command.empty())
          config->WriteString(category, section,
                              std::string(kKeyNames[key]) + (status ? "on" : "off") + std::to_string(channel),
                              command);
      }
}

void TDMAXRemote::Activate() {
  TBaseComPortRemote::Activate();
  // What the console reports rebuilds the faders' state: nothing of an earlier run counts.
  channel_ = {};
  level_ = {};
  go_ = {};
  pfl_ = {};
  next_ = {};
  buffer_.clear();
  for (int fader = 1; fader <= kFaders; ++fader) {
    SendToPort(std::string{kStx, 'N', static_cast<char>(fader), kEtx});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TDMAXRemote::DataReceived(const std::string& data) {
  buffer_ += data;
  while (!buffer_.empty() && buffer_.find(kEtx) != std::string::npos) {
    const std::size_t stx = buffer_.find(kStx);
    if (stx == std::string::npos) {
      buffer_.clear();
      return;
    }
    buffer_.erase(0, stx);
    if (buffer_.size() < 2) return;
    bool wait = false;
    const std::optional<char> first = buffer_.size() > 2 ? std::optional<char>(buffer_[2]) : std::nullopt;
    const std::optional<std::size_t> length = DataLength(buffer_[1], first, wait);
    if (wait) return;
    std::size_t end = std::string::npos;
    if (length) {
      // STX, command and ETX add 3 to the data length: "M" with 2 data bytes needs 5 bytes in the
      // buffer and has its ETX at index 4.
      if (buffer_.size() < *length + 3) return;
      // A frame without ETX at the expected place is cut at the first ETX instead, so that the
      // loop can go on with the bytes behind it.
      end = buffer_[*length + 2] == kEtx ? *length + 2 : buffer_.find(kEtx);
    } else {
      end = buffer_.find(kEtx);
    }
    // The only ETX may have gone with what lay before the STX: wait for the frame's own.
    if (end == std::string::npos) return;
    const std::string frame = buffer_.substr(1, end - 1);
    buffer_.erase(0, end + 1);
    if (!frame.empty()) HandleFrame(frame[0], frame.substr(1));
  }
}

void TDMAXRemote::Send(TDMAXKey key, int fader, bool status) {
  const std::uint8_t channel = channel_[static_cast<std::size_t>(fader)];
  SendRemoteCommand(commands_[key][channel][status ? 1 : 0]);
}

void TDMAXRemote::KeyMap(TDMAXKey key, std::array<bool, kFaders + 1>& state, std::uint16_t map) {
  for (int f = 1; f <= kFaders; ++f) {
    const bool on = (map >> (f - 1)) & 1u;
    // A map reports all twelve keys at once; the comparison picks out those that moved. Stored
    // 0x001 and new 0x003 send one command, for fader 2 on.
    if (on == state[static_cast<std::size_t>(f)]) continue;
    state[static_cast<std::size_t>(f)] = on;
    Send(key, f, on);
  }
}

void TDMAXRemote::HandleFrame(char command, const std::string& data) {
  // Data bytes count from 1: data[0] is byte 1. Frames too short for their command are ignored.
  switch (Byte(command)) {
    case 'M':
      // Fader 0 is in the console's range but not among the twelve: only 1..12 are stored.
      if (data.size() >= 2 && Byte(data[0]) >= 1 && Byte(data[0]) <= kFaders)
        channel_[Byte(data[0])] = Byte(data[1]);
      break;
    case 'K':
      if (data.size() >= 3) {
        const std::uint16_t map = Map(data[1], data[2]);
        for (int f = 1; f <= kFaders; ++f) {
          const bool on = (map >> (f - 1)) & 1u;
          if (on == go_[static_cast<std::size_t>(f)]) continue;
          go_[static_cast<std::size_t>(f)] = on;
          // GO is stored even while the fader is down; the level report that later rises above 0
          // sends the command then.
          if (level_[static_cast<std::size_t>(f)] != 0) Send(dkFader, f, on);
        }
      }
      break;
    case 0x01:
      if (data.size() >= 6 && Byte(data[1]) >= 1 && Byte(data[1]) <= kFaders) {
        const int f = Byte(data[1]);
        const auto first = static_cast<std::uint16_t>((Byte(data[2]) << 8) | Byte(data[3]));
        const auto second = static_cast<std::uint16_t>((Byte(data[4]) << 8) | Byte(data[5]));
        const std::uint16_t level = std::max(first, second);
        std::uint16_t& stored = level_[static_cast<std::size_t>(f)];
        if (level == stored) break;
        // Equal levels have left already, so at most one of the two commands goes out: 0 to 512
        // opens, 512 to 0 closes, 512 to 300 only updates the level. A level change with GO off is
        // stored without a command.
        if (go_[static_cast<std::size_t>(f)] && stored == 0) Send(dkFader, f, true);
        if (go_[static_cast<std::size_t>(f)] && level == 0) Send(dkFader, f, false);
        stored = level;
      }
      break;
    case '3':
      if (data.size() >= 3 && Byte(data[0]) == 1) KeyMap(dkPFL, pfl_, Map(data[1], data[2]));
      break;
    case 'I':
      if (data.size() >= 3) KeyMap(dkNext, next_, Map(data[1], data[2]));
      break;
    default:
      break;  // "?", "!" and unknown commands carry nothing the remote uses
  }
}

}  // namespace kes
