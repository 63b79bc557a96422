#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "Types.h"

namespace kaudio {

/// What a record backend reports of one input device.
struct RecordDeviceInfo {
  std::string name;
  std::string backend;
  int inputs = 2;
  int defaultRate = 44100;
  bool enabled = true;
  bool isDefault = false;
};

/// The side of a record channel that an input fills. capture() is the input's real-time
/// callback: it copies into a preallocated lock-free ring and never blocks or allocates.
class RecordSink {
 public:
  virtual void capture(const float* interleaved, Frames frames) noexcept = 0;

 protected:
  ~RecordSink() = default;
};

/// How an input is paced: by its own hardware or server, or (manual engines) by the engine's
/// clock, in which case the reader calls RecordInput::poll() before each read.
struct RecordTiming {
  const Clock* clock = nullptr;
  bool manual = false;
};

/// One open input stream of a record backend, delivering interleaved float frames at rate()
/// with channels() channels. Created, started and stopped on control threads; the delivery runs
/// on the backend's own thread (or in poll() for manual inputs). Owned by its record channel.
class RecordInput {
 public:
  virtual ~RecordInput() = default;
  virtual int rate() const = 0;
  virtual int channels() const = 0;
  /// From now on deliveries go to `sink`, which must outlive stop().
  virtual void start(RecordSink& sink) = 0;
  /// After it returns no delivery runs or starts.
  virtual void stop() = 0;
  /// Manual inputs deliver here, in the reader's thread, what is due by the clock's time.
  virtual void poll() {}
  /// True once the input is gone for good (device removed, server shut down).
  virtual bool failed() const noexcept { return false; }
};

/// A family of input devices (PortAudio inputs, JACK capture, file-fed test inputs). Owned by
/// the engine; enumerated and opened on control threads.
class RecordBackend {
 public:
  virtual ~RecordBackend() = default;
  virtual std::string name() const = 0;
  /// The backend's inputs, 0-based in its own order.
  virtual std::vector<RecordDeviceInfo> devices() = 0;
  /// Opens input `index` (0-based in devices()). `rate` 0 takes the device's rate; a device that
  /// runs at a fixed rate (a JACK server) ignores the asked one. `channels` is what the caller
  /// wants; the input may deliver fewer (at least 1) when the device has fewer. Err::Device for
  /// a bad index, Err::Init or Err::Start when the device cannot be opened.
  virtual std::unique_ptr<RecordInput> open(int index, int rate, int channels,
                                            const RecordTiming& timing) = 0;
};

}  // namespace kaudio
