#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kes::os {

/// Result numbers of MIDI output requests: 0 for success, else the numbers MIDI drivers have
/// always reported, so scripts that show or compare them keep working.
namespace midiout {
inline constexpr int kOk = 0;
inline constexpr int kError = 1;
inline constexpr int kBadDeviceId = 2;
inline constexpr int kAllocated = 4;
inline constexpr int kInvalidParam = 11;
/// A long message is still going out.
inline constexpr int kStillPlaying = 65;
}  // namespace midiout

/// The number of bytes of the short message that starts with `status`: 3 for the channel
/// messages with two data bytes and song position, 2 for program change, channel pressure, time
/// code and song select, 1 for the other system messages; 0 for a data byte (running status is
/// not sent) and for the system-exclusive bytes F0 and F7, which make no short message.
std::size_t MidiShortMessageLength(std::uint8_t status) noexcept;

/// One opened MIDI output device. Thread-safe: sends from several threads are serialised inside
/// the device, and LongMessageStatus never waits for a send in progress. Owned by its opener;
/// destroying it closes the device.
class IMidiOutputDevice {
 public:
  virtual ~IMidiOutputDevice() = default;
  /// Sends a short message packed as status + data1 * 256 + data2 * 65536, as many of its
  /// bytes as the status calls for. A result number (midiout::kOk on success).
  virtual int SendShort(std::uint32_t packed) = 0;
  /// Hands a system-exclusive message to the device, its bytes as they are; the device may go
  /// on sending after the call returns. A result number.
  virtual int SendLong(std::string_view bytes) = 0;
  /// midiout::kStillPlaying while the last long message is going out, kOk when it is done, or
  /// the error that ended it.
  virtual int LongMessageStatus() = 0;
};

/// The machine's MIDI output devices, numbered from 0 in the order of DeviceNames. Any thread;
/// each Open hands out a device of its own.
class IMidiOutputBackend {
 public:
  virtual ~IMidiOutputBackend() = default;
  virtual std::vector<std::string> DeviceNames() = 0;
  /// Opens device `device` into `opened`; a result number (kBadDeviceId for an index beyond
  /// the list, negative included).
  virtual int Open(int device, std::unique_ptr<IMidiOutputDevice>& opened) = 0;
};

/// The output ports of the machine's MIDI system (the ALSA sequencer when there is one, else a
/// running JACK server, as CurrentMidiApi picks it at each call) through the RtMidi library. A
/// send returns once the library has taken the bytes, so a long message is done when SendLong
/// returns.
std::shared_ptr<IMidiOutputBackend> MakeRtMidiOutputBackend();

/// The backend in use (RtMidi unless replaced); SetMidiOutputBackend(nullptr) restores RtMidi.
/// Any thread; devices opened before a change stay with the backend that made them.
std::shared_ptr<IMidiOutputBackend> MidiOutputBackendNow();
void SetMidiOutputBackend(std::shared_ptr<IMidiOutputBackend> backend);

}  // namespace kes::os
