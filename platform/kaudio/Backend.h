#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "Types.h"

namespace kaudio {

/// What a backend reports of one output device.
struct DeviceInfo {
  std::string name;
  std::string backend;
  int outputs = 2;
  int defaultRate = 44100;
  int latencyMs = 0;
  bool enabled = true;
  bool isDefault = false;
};

/// The side of a device that a backend stream drives. render() is the real-time callback:
/// it copies from a lock-free ring and never blocks or allocates. step() is for manual-clock
/// backends only and runs the whole device cycle in the calling thread.
class DeviceSink {
 public:
  virtual void render(float* interleaved, Frames frames) noexcept = 0;
  /// Advances by up to `frames` frames (mixing as needed, stopping early where a heard sync is
  /// due so that it fires at its exact frame); writes them to `interleaved`; returns the count.
  virtual Frames step(float* interleaved, Frames frames) = 0;

 protected:
  ~DeviceSink() = default;
};

/// One open output of a backend. Created and controlled by the device's owner thread.
class BackendStream {
 public:
  virtual ~BackendStream() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual int rate() const = 0;
  virtual int channels() const = 0;
  /// Upper bound of the frames one callback takes.
  virtual Frames bufferFrames() const = 0;
  /// Output latency after the callback (hardware and driver), in frames.
  virtual Frames latencyFrames() const = 0;
};

/// A family of output devices (offline, null, WAV file, PortAudio). Owned by the engine;
/// enumerated and opened on control threads.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string name() const = 0;
  /// Devices 1..N in order; kaudio adds device 0 ("no sound") itself.
  virtual std::vector<DeviceInfo> devices() = 0;
  /// `index` is 1-based. `channels` 0 means the device's own output count.
  virtual std::unique_ptr<BackendStream> open(int index, int rate, int channels, DeviceSink& sink) = 0;
  virtual Clock& clock() = 0;
  /// True when the backend drives the devices itself through DeviceSink::step() (no threads).
  virtual bool manual() const { return false; }
};

}  // namespace kaudio
