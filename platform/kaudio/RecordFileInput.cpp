/*
 * Plays sound files as if they were recording devices. The constructor reads only each file's
 * format; open() loads all samples and drops surplus channels, so delivery never touches the disk.
 * An Input then works out from the engine's clock how many frames are due since start() and hands
 * the missing ones to the sink in blocks. Its own thread or poll() triggers that, and both share
 * deliverDue().
 */
#include "RecordFileInput.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Realtime.h"

namespace kaudio {

namespace {

struct FileData {
  int rate = 0;
  int channels = 0;
  std::vector<float> samples;
};

/// Reads the file's format and, with `samples`, all of its samples as float.
FileData readFile(const std::string& path, bool samples) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw Error(Err::FileOpen, "cannot read " + path + ": " + sf_strerror(nullptr));
  FileData data;
  data.rate = info.samplerate;
  data.channels = info.channels;
  if (samples) {
    data.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    const sf_count_t got = sf_readf_float(file, data.samples.data(), info.frames);
    // Shrinks to the frames really decoded, which may be fewer than the header announced; a
    // negative count is taken as none.
    data.samples.resize(std::size_t(std::max<sf_count_t>(0, got)) * std::size_t(info.channels));
  }
  sf_close(file);
  // Checked after sf_close so that the throw does not leak the file handle.
  if (data.rate <= 0 || data.channels <= 0) throw Error(Err::FileForm, path + " has no audio format");
  return data;
}

}  // namespace

/// One playing file: delivers the frames due by the clock in blocks to the sink, from its own
/// thread (real time) or from poll() (manual). The delivery is real-time code: it only copies
/// from the samples loaded at opening.
class RecordFileInput::Input final : public RecordInput {
 public:
  // `timing.clock` is dereferenced here and must not be null; RecordFileInput::open() checks that
  // beforehand.
  Input(std::vector<float> samples, int rate, int channels, int block, const RecordTiming& timing)
      : samples_(std::move(samples)),
        rate_(rate),
        channels_(channels),
        block_(block),
        silence_(std::size_t(block) * std::size_t(channels), 0.0f),
        clock_(*timing.clock),
        manual_(timing.manual) {}
  ~Input() override { stop(); }

  int rate() const override { return rate_; }
  int channels() const override { return channels_; }

  void start(RecordSink& sink) override {
    sink_ = &sink;
    // The sink, start time and position are set before the thread exists, so run() sees them
    // without further locking.
    startNs_ = clock_.now();
    delivered_ = 0;
    if (manual_) return;
    running_.store(true);
    thread_ = std::thread([this] { run(); });
  }
  void stop() override {
    running_.store(false);
    // The thread may be asleep, so the join can last about one block period, and one more delivery
    // may reach the sink before it returns.
    if (thread_.joinable()) thread_.join();
  }
  void poll() override {
    if (manual_ && sink_) deliverDue();
  }

 private:
  void run() {
    rt::nameThread("kaudio-recfile");
    // 256 frames at 44100 give 5804988 ns. The cut-off fraction does no harm, as the period only
    // sets the wake-ups; the amount delivered comes from the clock.
    const auto period = std::chrono::nanoseconds(std::int64_t(block_) * 1000000000 / rate_);
    auto next = std::chrono::steady_clock::now();
    while (running_.load(std::memory_order_acquire)) {
      // Advancing an absolute deadline keeps the time spent delivering from adding up as drift.
      next += period;
      std::this_thread::sleep_until(next);
      deliverDue();
    }
  }

  void deliverDue() noexcept {
    rt::Scope realtime;
    const Frames due = nsToFrames(clock_.now() - startNs_, rate_);
    const Frames fileFrames = Frames(samples_.size()) / channels_;
    // Catches up after a late wake-up or a large clock step: 600 frames due with blocks of 256 go
    // out as 256, 256 and 88. No piece exceeds block_, which is also the length of silence_.
    while (delivered_ < due) {
      const Frames n = std::min<Frames>(block_, due - delivered_);
      if (delivered_ >= fileFrames) {
        sink_->capture(silence_.data(), n);
      } else {
        // The block across the end of the file is split: with 1000 frames in the file and 768
        // delivered, a block of 256 becomes 232 file frames and 24 silent ones.
        const Frames inFile = std::min(n, fileFrames - delivered_);
        sink_->capture(&samples_[std::size_t(delivered_ * channels_)], inFile);
        if (inFile < n) sink_->capture(silence_.data(), n - inFile);
      }
      delivered_ += n;
    }
  }

  const std::vector<float> samples_;
  const int rate_, channels_, block_;
  const std::vector<float> silence_;
  const Clock& clock_;
  const bool manual_;
  RecordSink* sink_ = nullptr;
  std::int64_t startNs_ = 0;
  Frames delivered_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

RecordFileInput::RecordFileInput(std::vector<std::string> files, int blockFrames)
    : files_(std::move(files)), blockFrames_(std::max(1, blockFrames)) {
  for (const auto& path : files_) {
    const FileData data = readFile(path, false);
    RecordDeviceInfo info;
    info.name = "File: " + std::filesystem::path(path).filename().string();
    info.backend = name();
    info.inputs = data.channels;
    info.defaultRate = data.rate;
    // Evaluated before the push_back, so just the first file is the default.
    info.isDefault = infos_.empty();
    infos_.push_back(info);
  }
}

std::unique_ptr<RecordInput> RecordFileInput::open(int index, int, int channels, const RecordTiming& timing) {
  if (index < 0 || index >= int(files_.size())) throw Error(Err::Device, "no such file input");
  if (!timing.clock) throw Error(Err::Init, "a file input needs the engine's clock");
  FileData data = readFile(files_[std::size_t(index)], true);
  // Asking for 0 channels gives 1, asking for 5 of a stereo file gives 2.
  const int keep = std::clamp(channels, 1, data.channels);
  if (keep < data.channels) {
    const std::size_t frames = data.samples.size() / std::size_t(data.channels);
    // Compacts in place, front to back. The write position never passes the read position, so no
    // sample is overwritten before it is read: going from stereo to mono, frame 3 moves from index
    // 6 to index 3.
    for (std::size_t f = 0; f < frames; ++f)
      for (int c = 0; c < keep; ++c)
        data.samples[f * std::size_t(keep) + std::size_t(c)] =
            data.samples[f * std::size_t(data.channels) + std::size_t(c)];
    data.samples.resize(frames * std::size_t(keep));
  }
  return std::make_unique<Input>(std::move(data.samples), data.rate, keep, blockFrames_, timing);
}

}  // namespace kaudio
