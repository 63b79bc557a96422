#pragma once

#include <string>
#include <vector>

#include "Backend.h"

namespace kaudio {

/// Backend whose devices are pulled at wall-clock pace by one thread each ("kaudio-null<N>"),
/// so the whole program runs in real time without a sound card. The samples are dropped.
/// The description "null:2x6" means two devices with six channels. Control threads only.
class NullBackend : public Backend {
 public:
  NullBackend(int devices = 1, int outputs = 2, int rate = 44100);
  /// Parses "null", "null:N" or "null:NxC"; Err::IllParam for anything else.
  static std::unique_ptr<NullBackend> parse(const std::string& text);

  std::string name() const override { return "null"; }
  std::vector<DeviceInfo> devices() override;
  std::unique_ptr<BackendStream> open(int index, int rate, int channels, DeviceSink& sink) override;
  Clock& clock() override { return clock_; }

 protected:
  /// Receives each block a device played (on that device's pacing thread, outside the
  /// real-time section). The null backend drops it.
  virtual void deliver(int index, const float* interleaved, Frames frames, int channels, int rate);
  virtual void closed(int index);

 private:
  class Stream;
  int count_, outputs_, rate_;
  SteadyClock clock_;
};

/// Null backend that writes what each device plays to "<folder>/device-<N>.wav" (32-bit float
/// WAV; the header is brought up to date every second and at close). For end-to-end runs.
class WavFileBackend final : public NullBackend {
 public:
  WavFileBackend(std::string folder, int devices = 1, int outputs = 2, int rate = 44100);
  ~WavFileBackend() override;
  std::string name() const override { return "wav"; }
  std::string pathOf(int index) const;

 protected:
  void deliver(int index, const float* interleaved, Frames frames, int channels, int rate) override;
  void closed(int index) override;

 private:
  struct File;
  std::string folder_;
  std::vector<std::unique_ptr<File>> files_;
};

}  // namespace kaudio
