#pragma once

#include <string>
#include <vector>

#include "RecordBackend.h"

namespace kaudio {

/// PortAudio's inputs (ALSA, and JACK on the server of JACK_DEFAULT_SERVER), named "<host API>:
/// <name>". Create, enumerate and open on control threads; PortAudio's callback thread only
/// copies each captured block into the record channel's ring.
class RecordPortAudio final : public RecordBackend {
 public:
  /// `framesPerBuffer`: frames per callback asked of PortAudio.
  explicit RecordPortAudio(int framesPerBuffer = 256);
  ~RecordPortAudio() override;
  RecordPortAudio(const RecordPortAudio&) = delete;
  RecordPortAudio& operator=(const RecordPortAudio&) = delete;

  std::string name() const override { return "portaudio"; }
  std::vector<RecordDeviceInfo> devices() override { return infos_; }
  /// Opens at the asked rate, or at the device's own rate when that is refused (a JACK server
  /// fixes its rate), with at most the device's input channels.
  std::unique_ptr<RecordInput> open(int index, int rate, int channels, const RecordTiming& timing) override;

 private:
  class Input;
  int framesPerBuffer_;
  std::vector<int> paIndex_;
  std::vector<RecordDeviceInfo> infos_;
};

}  // namespace kaudio
