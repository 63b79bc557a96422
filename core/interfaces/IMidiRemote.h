#pragma once

#include <cstdint>
#include <string_view>

#include "core/interfaces/IStrings.h"
#include "core/object/Interface.h"

namespace kes {

/// Announced by a MIDI remote for every short message: device index, status, data byte 1 and
/// data byte 2 (Integers; 0 where the message has fewer bytes).
inline constexpr std::string_view kMidiMessageMessage = "MIDI_MESSAGE";
/// Announced by a MIDI remote for every system-exclusive message: device index and the message's
/// bytes, F0 to F7, as a byte string.
inline constexpr std::string_view kMidiSysexMessage = "MIDI_SYSEX";

/// A remote driven by one MIDI input device; its events are command texts, each with its 32-bit
/// pattern as the line's data. Callable from any thread.
struct IMidiRemote : virtual IInterface {
  KES_IID("{13BF6E9B-F3E3-4743-A78B-87F289C1A4DB}");
  /// The index of the input device in the MIDI system's port list.
  virtual std::int32_t GetDevice() = 0;
  /// A different index restarts an active remote on the new device.
  virtual void SetDevice(std::int32_t value) = 0;
  /// The remote's own event list (not a copy), locked with the remote; edits take effect with
  /// the next message.
  virtual Ref<IStrings> GetEvents() = 0;
};
KES_REGISTER_INTERFACE(IMidiRemote);

}  // namespace kes
