#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/ISerialPortManager.h"

namespace kes {

/// The keys of a mixing-console fader that carry commands.
enum TDMAXKey : std::uint8_t { dkFader, dkPFL, dkNext };

/// A remote on the serial interface of a twelve-fader console: commands per input channel, key
/// and state, the channel on each fader and the GO lamps. Callable from any thread.
struct IDMAXRemote : virtual IBaseComPortRemote {
  KES_IID("{B1DDD645-C627-410A-9682-32101CB6DB5E}");
  virtual std::string GetCommand(TDMAXKey key, std::uint8_t channel, bool status) = 0;
  /// A different text restarts an active remote at the end of the update.
  virtual void SetCommand(TDMAXKey key, std::uint8_t channel, bool status, const std::string& value) = 0;
  /// The input channel the console reported on fader 1..12 (0 before any report); ERangeError
  /// "Range check error." for another fader.
  virtual std::uint8_t GetChannelOfFader(std::uint8_t fader) = 0;
  /// Switches the GO lamp of fader 1..12 (the same range error otherwise) and sends the lamps.
  virtual void SetGoStatus(std::uint8_t fader, bool status) = 0;
};
KES_REGISTER_INTERFACE(IDMAXRemote);

}  // namespace kes
