#pragma once

#include <string>
#include <vector>

#include "Backend.h"

namespace kaudio {

/// Sound cards through PortAudio (its ALSA host API, and JACK where a JACK server runs; the
/// JACK server is the one named by JACK_DEFAULT_SERVER). Device names are "<host API>: <name>"
/// so that a stored name rebinds after renumbering. Create, enumerate and open on control
/// threads; PortAudio's callback thread calls the device's real-time render only.
class PortAudioBackend final : public Backend {
 public:
  /// `framesPerBuffer`: frames per callback asked of PortAudio.
  explicit PortAudioBackend(int framesPerBuffer = 256);
  ~PortAudioBackend() override;

  std::string name() const override { return "portaudio"; }
  std::vector<DeviceInfo> devices() override;
  std::unique_ptr<BackendStream> open(int index, int rate, int channels, DeviceSink& sink) override;
  Clock& clock() override { return clock_; }

 private:
  class Stream;
  int framesPerBuffer_;
  std::vector<int> paIndex_;
  std::vector<DeviceInfo> infos_;
  SteadyClock clock_;
};

}  // namespace kaudio
