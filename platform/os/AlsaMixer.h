#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kes::os {

/// The error of a mixer request: a device, destination or line that does not exist, or one the
/// sound system refused.
class MixerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One opened mixer device: destinations (0 playback, 1 capture) and their connections (input
/// lines); connection -1 is the destination line itself. Volumes on the 0..65535 scale. Used by
/// one thread at a time; owned by its opener.
class IMixerDevice {
 public:
  virtual ~IMixerDevice() = default;
  virtual std::string ProductName() = 0;
  virtual std::int32_t DestinationCount() = 0;
  /// MixerError for a destination that does not exist.
  virtual std::int32_t ConnectionCount(std::int32_t destination) = 0;
  /// The name of a line; MixerError for one that does not exist (as for the calls below).
  virtual std::string LineName(std::int32_t destination, std::int32_t connection) = 0;
  virtual void SetMute(std::int32_t destination, std::int32_t connection, bool mute) = 0;
  virtual bool IsMuted(std::int32_t destination, std::int32_t connection) = 0;
  virtual void GetVolume(std::int32_t destination, std::int32_t connection, std::int32_t& left,
                         std::int32_t& right) = 0;
  /// Leaves the mute state as it is.
  virtual void SetVolume(std::int32_t destination, std::int32_t connection, std::int32_t left,
                         std::int32_t right) = 0;
};

/// The sound system's mixers: devices numbered from 0. Any thread; each Open hands out a device
/// of its own.
class IMixerBackend {
 public:
  virtual ~IMixerBackend() = default;
  virtual std::int32_t DeviceCount() = 0;
  /// MixerError for a device that does not exist or cannot be opened.
  virtual std::unique_ptr<IMixerDevice> Open(std::int32_t device) = 0;
};

/// The ALSA simple-mixer backend: a device is a sound card in ALSA order (product name from
/// snd_card_get_name); destination 0 is playback, 1 capture; its connections are the simple
/// elements with a playback (or capture) volume or switch, in ALSA order; connection -1 is the
/// "Master" element (capture: "Capture"), else the first of that destination. Volumes map the
/// 0..65535 scale linearly onto the element's range.
std::shared_ptr<IMixerBackend> MakeAlsaMixerBackend();

/// The backend in use (ALSA unless replaced); SetMixerBackend(nullptr) restores ALSA. Any thread.
std::shared_ptr<IMixerBackend> MixerBackendNow();
void SetMixerBackend(std::shared_ptr<IMixerBackend> backend);

}  // namespace kes::os
