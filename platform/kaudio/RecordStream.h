#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "Channel.h"
#include "RecordDevice.h"
#include "RecordRing.h"
#include "Resampler.h"

namespace kaudio {

/// Ring length of a record channel when the caller names none.
inline constexpr int kRecordRingMs = 2000;

/// A live input as a decoding channel, recording from creation until freed: the input's callback
/// fills a RecordRing that the reader (read, level, a mixer; one at a time) maps, resamples and
/// rounds. Control calls from any thread; owns its input and ring, holds its record device.
class RecordStream final : public Channel {
 public:
  RecordStream(Engine& engine, std::shared_ptr<Device> device, std::shared_ptr<RecordDevice> recordDevice,
               std::unique_ptr<RecordInput> input, int rate, int channels, std::uint32_t flags, int ringMs);
  ~RecordStream() override;

  const std::shared_ptr<RecordDevice>& recordDevice() const noexcept { return recordDevice_; }
  /// The rate and channel count the input delivers (a JACK server fixes the rate).
  int inputRate() const noexcept { return inputRate_; }
  int inputChannels() const noexcept { return ring_.channels(); }
  /// Ring length and the frames waiting in it, at the input's rate.
  Frames ringFrames() const noexcept { return ring_.capacity(); }
  Frames bufferedFrames() const noexcept { return ring_.buffered(); }
  /// Frames the input delivered, and those of them dropped because the ring was full.
  Frames capturedFrames() const noexcept { return ring_.captured(); }
  Frames droppedFrames() const noexcept { return ring_.dropped(); }
  std::uint64_t overflows() const noexcept { return ring_.overflows(); }
  /// Reads that found fewer frames than they asked for (the rest stays unread: silence in a
  /// non-stop mixer).
  std::uint64_t underruns() const noexcept { return underruns_.load(std::memory_order_relaxed); }

 protected:
  Frames produce(float* out, Frames frames, bool& ended, detail::ReadSink* sink) override;

 private:
  /// Takes up to `frames` frames from the ring with the channels mapped to the declared count.
  Frames pullInput(float* out, Frames frames);

  std::shared_ptr<RecordDevice> recordDevice_;
  const int inputRate_;
  // The ring is declared before the input, so the input stops before the ring goes.
  RecordRing ring_;
  std::unique_ptr<RecordInput> input_;
  // Reader side, under the channel's source lock.
  std::unique_ptr<Resampler> resampler_;
  std::vector<float> raw_;
  std::vector<float> mapped_;
  Frames held_ = 0;
  std::atomic<std::uint64_t> underruns_{0};
};

}  // namespace kaudio
