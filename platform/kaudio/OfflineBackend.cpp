/*
 * Renders devices without threads or real time: a settable clock stands still until advance() or
 * advanceFrames() moves it, and then each open stream pulls from its sink, in the caller's thread,
 * the frames that have become due. Open streams are listed in streams_ by device number. On
 * destruction a stream moves its recording to finished_ and leaves the list, so the backend must
 * outlive its streams.
 */
#include "OfflineBackend.h"

#include <algorithm>

namespace kaudio {

class OfflineBackend::Stream final : public BackendStream {
 public:
  Stream(OfflineBackend& owner, int index, int rate, int channels, Frames latency, DeviceSink& sink)
      : owner_(owner),
        index_(index),
        rate_(rate),
        channels_(channels),
        latency_(latency),
        sink_(sink),
        start_(owner.clock_.now()) {}
  ~Stream() override {
    // Replaces the recording of an earlier stream on the same device number.
    owner_.finished_[index_] = std::move(recording_);
    owner_.streams_.erase(index_);
  }
  // Starting and stopping have no effect on rendering: frames fall due from the moment the stream
  // is opened.
  void start() override {}
  void stop() override {}
  int rate() const override { return rate_; }
  int channels() const override { return channels_; }
  Frames bufferFrames() const override { return 0; }
  Frames latencyFrames() const override { return latency_; }

  // Counted from the stream's own opening, so a device opened late still begins at frame 0.
  Frames target(std::int64_t ns) const { return nsToFrames(ns - start_, rate_); }
  std::int64_t startNs() const noexcept { return start_; }
  // The goal comes from the total elapsed time, not from the latest step, so rounding does not
  // build up over many small advances. A goal of 10000 frames is pulled as 4096, 4096 and 1808
  // when the sink fills each request. A clock set back renders nothing.
  void renderTo(std::int64_t ns) {
    const Frames goal = target(ns);
    while (rendered_ < goal) {
      const Frames n = std::min<Frames>(goal - rendered_, 4096);
      buf_.resize(std::size_t(n * channels_));
      // The sink may return fewer frames than asked; only those returned are recorded, passed on
      // and counted.
      const Frames got = sink_.step(buf_.data(), n);
      const auto& buf = buf_;
      if (owner_.record_)
        recording_.insert(recording_.end(), buf.begin(), buf.begin() + std::ptrdiff_t(got * channels_));
      if (owner_.sink_)
        owner_.sink_(index_, std::span<const float>(buf.data(), std::size_t(got * channels_)), channels_);
      rendered_ += got;
    }
  }
  const std::vector<float>& recording() const { return recording_; }
  Frames rendered() const { return rendered_; }

 private:
  OfflineBackend& owner_;
  int index_, rate_, channels_;
  Frames latency_;
  DeviceSink& sink_;
  std::int64_t start_;
  Frames rendered_ = 0;
  std::vector<float> buf_;
  std::vector<float> recording_;
};

OfflineBackend::OfflineBackend(std::vector<OfflineDeviceConfig> devices) : configs_(std::move(devices)) {
  clock_.set(1000000000);
}

OfflineBackend::~OfflineBackend() = default;

std::vector<DeviceInfo> OfflineBackend::devices() {
  std::vector<DeviceInfo> out;
  for (std::size_t i = 0; i < configs_.size(); ++i) {
    DeviceInfo info;
    info.name = configs_[i].name;
    info.backend = "offline";
    info.outputs = configs_[i].outputs;
    info.defaultRate = configs_[i].rate;
    // 441 frames at 44100 Hz give 10 ms; the lower bound of 1 avoids a division by zero.
    info.latencyMs = int(configs_[i].latencyFrames * 1000 / std::max(1, configs_[i].rate));
    info.isDefault = i == 0;
    out.push_back(info);
  }
  return out;
}

std::unique_ptr<BackendStream> OfflineBackend::open(int index, int rate, int channels, DeviceSink& sink) {
  if (index < 1 || index > int(configs_.size())) throw Error(Err::Device, "no such offline device");
  const OfflineDeviceConfig& config = configs_[std::size_t(index - 1)];
  auto stream =
      std::make_unique<Stream>(*this, index, rate > 0 ? rate : config.rate,
                               channels > 0 ? channels : config.outputs, config.latencyFrames, sink);
  // A non-owning pointer: the caller owns the stream, whose destructor removes the entry.
  streams_[index] = stream.get();
  return stream;
}

void OfflineBackend::renderAll() {
  const std::int64_t now = clock_.now();
  // Works on a copy of the list, so a stream opened during rendering does not disturb the loop and
  // waits for the next pass. The copied streams must stay alive until the pass ends.
  std::vector<Stream*> streams;
  for (auto& [index, stream] : streams_)
    streams.push_back(stream);
  for (Stream* s : streams)
    s->renderTo(now);
}

void OfflineBackend::advance(std::chrono::nanoseconds duration) {
  // The clock jumps to the end first, so sinks that read it while rendering see the final time for
  // the whole span.
  clock_.set(clock_.now() + duration.count());
  renderAll();
}

void OfflineBackend::advanceFrames(int index, Frames frames) {
  auto it = streams_.find(index);
  if (it == streams_.end()) throw Error(Err::Device, "device not open");
  Stream& s = *it->second;
  const Frames goal = s.rendered() + frames;
  // Rounded up so the time does not fall short of the goal: frame 1 at 44100 Hz lies at 22675.7 ns
  // and gives 22676. The maximum below keeps the clock from running backwards, and the other open
  // streams advance too.
  const std::int64_t offset = (goal * 1000000000 + s.rate() - 1) / s.rate();
  clock_.set(std::max(clock_.now(), s.startNs() + offset));
  renderAll();
}

// An open stream takes precedence over a finished recording. Its reference dies with the stream,
// so ask again after closing.
const std::vector<float>& OfflineBackend::recording(int index) const {
  auto it = streams_.find(index);
  if (it != streams_.end()) return it->second->recording();
  auto done = finished_.find(index);
  if (done != finished_.end()) return done->second;
  throw Error(Err::Device, "device never opened");
}

Frames OfflineBackend::rendered(int index) const {
  auto it = streams_.find(index);
  // Falls to 0 once the stream is closed, although its recording is kept.
  return it == streams_.end() ? 0 : it->second->rendered();
}

}  // namespace kaudio
