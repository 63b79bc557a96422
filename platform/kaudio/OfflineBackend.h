#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Backend.h"

namespace kaudio {

/// One device of the offline backend.
struct OfflineDeviceConfig {
  std::string name = "Offline";
  int outputs = 2;
  int rate = 44100;
  /// Output latency the device reports (heard syncs fire this many frames after mixing).
  Frames latencyFrames = 0;
};

/// Receives every block an offline device renders, in order: the device index, the interleaved
/// samples and the channel count. Runs in the thread that advances the clock.
using OfflineBlockSink = std::function<void(int device, std::span<const float> interleaved, int channels)>;

/// Backend driven by a manual clock: advance() moves the clock and renders every open device up
/// to the new time in the calling thread, recording what each device would have played (and
/// handing each block to a sink, for renderings too long to keep). No threads; for sample-exact
/// tests and renderings. Call from one thread.
class OfflineBackend final : public Backend {
 public:
  explicit OfflineBackend(std::vector<OfflineDeviceConfig> devices = {OfflineDeviceConfig{}});
  ~OfflineBackend() override;

  std::string name() const override { return "offline"; }
  std::vector<DeviceInfo> devices() override;
  std::unique_ptr<BackendStream> open(int index, int rate, int channels, DeviceSink& sink) override;
  Clock& clock() override { return clock_; }
  bool manual() const override { return true; }

  /// Moves the clock on and renders every open device up to the new time.
  void advance(std::chrono::nanoseconds duration);
  /// Moves the clock to the first instant at which device `index` has rendered `frames` frames.
  void advanceFrames(int index, Frames frames);
  std::int64_t now() const noexcept { return clock_.now(); }
  /// What device `index` played so far (interleaved), and the frame count.
  const std::vector<float>& recording(int index) const;
  /// Recording is on by default; benchmarks and long renderings switch it off (it keeps
  /// everything in memory: about 350 KB a second of stereo).
  void setRecording(bool on) noexcept { record_ = on; }
  /// Hands every block rendered from now on to `sink` (empty: none), recording on or off.
  void setSink(OfflineBlockSink sink) { sink_ = std::move(sink); }
  Frames rendered(int index) const;

 private:
  class Stream;
  void renderAll();

  std::vector<OfflineDeviceConfig> configs_;
  ManualClock clock_;
  bool record_ = true;
  OfflineBlockSink sink_;
  std::map<int, Stream*> streams_;
  std::map<int, std::vector<float>> finished_;
};

}  // namespace kaudio
