/*
 * Stands in for sound cards with one pacing thread per started stream: the thread pulls a block
 * from the DeviceSink, hands it to the owner's virtual deliver() and sleeps until that block would
 * have played out. The base class drops the blocks, while the derived one appends them to a WAV
 * file per device number. stop() joins the thread before it calls closed(), so the file is
 * finished only after the stream's last block. Streams keep references to the backend and the
 * sink, so both must outlive them.
 */
#include "NullBackend.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "Realtime.h"

namespace kaudio {

class NullBackend::Stream final : public BackendStream {
 public:
  // A block is 5 ms of audio, for instance 220 frames at 44100 Hz; the floor of 16 frames takes
  // effect below 3200 Hz.
  Stream(NullBackend& owner, int index, int rate, int channels, DeviceSink& sink)
      : owner_(owner),
        index_(index),
        rate_(rate),
        channels_(channels),
        block_(std::max(16, rate / 200)),
        sink_(sink) {}
  ~Stream() override { stop(); }
  void start() override {
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] { run(); });
  }
  // Can be called again, as the destructor does: the exchange lets one call join the thread, and
  // closed_ limits the stream to one closed() call, made even when it was never started. The join
  // waits for the current block and its sleep to end.
  void stop() override {
    if (running_.exchange(false) && thread_.joinable()) thread_.join();
    if (!closed_) {
      closed_ = true;
      owner_.closed(index_);
    }
  }
  int rate() const override { return rate_; }
  int channels() const override { return channels_; }
  Frames bufferFrames() const override { return block_; }
  Frames latencyFrames() const override { return 0; }

 private:
  void run() {
    const std::string name = "kaudio-null" + std::to_string(index_);
    rt::nameThread(name.c_str());
    // Paced like a card's callback: above the output thread that feeds it.
    rt::raiseThreadPriority(20);
    std::vector<float> buf(std::size_t(block_ * channels_));
    const auto start = std::chrono::steady_clock::now();
    std::int64_t blocks = 0;
    while (running_.load(std::memory_order_acquire)) {
      sink_.render(buf.data(), block_);
      owner_.deliver(index_, buf.data(), block_, channels_, rate_);
      ++blocks;
      // Due times count from the start, not from the last wake-up, so late wake-ups do not add up:
      // at 44100 Hz block 3 is due 660 frames, about 14.97 ms, after the start. When rendering
      // falls behind, the due time is already past and the loop runs on without sleeping until it
      // has caught up.
      const auto due = start + std::chrono::nanoseconds(blocks * block_ * 1000000000 / rate_);
      std::this_thread::sleep_until(due);
    }
  }

  NullBackend& owner_;
  int index_, rate_, channels_;
  Frames block_;
  DeviceSink& sink_;
  std::atomic<bool> running_{false};
  bool closed_ = false;
  std::thread thread_;
};

NullBackend::NullBackend(int devices, int outputs, int rate)
    : count_(std::max(1, devices)), outputs_(std::max(1, outputs)), rate_(rate > 0 ? rate : 44100) {}

std::unique_ptr<NullBackend> NullBackend::parse(const std::string& text) {
  int devices = 1, outputs = 2;
  if (text == "null") return std::make_unique<NullBackend>();
  char tail = 0;
  // The trailing %c catches leftover text: "null:2x6" converts two items and passes, "null:2x6z"
  // converts three and fails. "null:3x" fails both forms, because the second scan reads the x as
  // its tail. The assignment yields 2, so it never rejects a match.
  if (std::sscanf(text.c_str(), "null:%dx%d%c", &devices, &outputs, &tail) == 2 ||
      (std::sscanf(text.c_str(), "null:%d%c", &devices, &tail) == 1 && (outputs = 2)))
    if (devices > 0 && devices <= 64 && outputs > 0 && outputs <= 64)
      return std::make_unique<NullBackend>(devices, outputs);
  throw Error(Err::IllParam, "bad null backend description");
}

std::vector<DeviceInfo> NullBackend::devices() {
  std::vector<DeviceInfo> out;
  for (int i = 1; i <= count_; ++i) {
    DeviceInfo info;
    info.name = name() + " " + std::to_string(i);
    info.backend = name();
    info.outputs = outputs_;
    info.defaultRate = rate_;
    info.isDefault = i == 1;
    out.push_back(info);
  }
  return out;
}

std::unique_ptr<BackendStream> NullBackend::open(int index, int rate, int channels, DeviceSink& sink) {
  if (index < 1 || index > count_) throw Error(Err::Device, "no such device");
  // A rate or channel count of zero or less selects the backend's default.
  return std::make_unique<Stream>(*this, index, rate > 0 ? rate : rate_, channels > 0 ? channels : outputs_,
                                  sink);
}

void NullBackend::deliver(int, const float*, Frames, int, int) {}
void NullBackend::closed(int) {}

struct WavFileBackend::File {
  std::mutex mutex;
  std::FILE* file = nullptr;
  std::uint64_t frames = 0;
  // Frames written since the header was last rewritten; deliver() compares it with one second's
  // worth.
  std::uint64_t sinceHeader = 0;
  int channels = 0;
  int rate = 0;
};

namespace {

// Writes the low byte first whatever the host's byte order, as RIFF requires: 44100 (0xAC44)
// becomes 44 AC 00 00.
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// RIFF/WAVE header for 32-bit float samples: RIFF, fmt (18 bytes, format 3), fact, data.
void writeHeader(std::FILE* f, int channels, int rate, std::uint64_t frames) {
  // Capped so that adding the 50 header bytes counted by the RIFF size still fits 32 bits. One
  // second of stereo at 44100 Hz gives 44100 * 4 * 2 = 352800.
  const std::uint32_t dataBytes =
      std::uint32_t(std::min<std::uint64_t>(frames * 4u * unsigned(channels), 0xFFFFFF00u));
  unsigned char h[58] = {};
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 50 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 18);
  put16(h + 20, 3);
  put16(h + 22, std::uint16_t(channels));
  put32(h + 24, std::uint32_t(rate));
  put32(h + 28, std::uint32_t(rate * channels * 4));
  put16(h + 32, std::uint16_t(channels * 4));
  put16(h + 34, 32);
  put16(h + 36, 0);
  std::memcpy(h + 38, "fact", 4);
  put32(h + 42, 4);
  put32(h + 46, std::uint32_t(frames));
  std::memcpy(h + 50, "data", 4);
  put32(h + 54, dataBytes);
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, f);
  // Back to the end, so that the next block is appended instead of overwriting the first samples.
  std::fseek(f, 0, SEEK_END);
  std::fflush(f);
}

}  // namespace

WavFileBackend::WavFileBackend(std::string folder, int devices, int outputs, int rate)
    : NullBackend(devices, outputs, rate), folder_(std::move(folder)) {
  // One slot more than there are devices, because device numbers start at 1 and index the vector
  // directly; slot 0 gets no file.
  for (int i = 0; i <= devices; ++i)
    files_.push_back(std::make_unique<File>());
}

// Finishes files that are still open. This has to happen here: once the base destructor runs,
// closed() resolves to the base version, which does nothing.
WavFileBackend::~WavFileBackend() {
  for (std::size_t i = 0; i < files_.size(); ++i)
    closed(int(i));
}

std::string WavFileBackend::pathOf(int index) const {
  return folder_ + "/device-" + std::to_string(index) + ".wav";
}

void WavFileBackend::deliver(int index, const float* interleaved, Frames frames, int channels, int rate) {
  if (index < 0 || index >= int(files_.size())) return;
  File& f = *files_[std::size_t(index)];
  std::lock_guard lock(f.mutex);
  // The file is created by the first block, so a device that never plays leaves none. "w+b"
  // empties an existing file, and a failed open drops this block and is tried again with the next.
  if (!f.file) {
    f.file = std::fopen(pathOf(index).c_str(), "w+b");
    if (!f.file) return;
    f.channels = channels;
    f.rate = rate;
    writeHeader(f.file, channels, rate, 0);
  }
  std::fwrite(interleaved, sizeof(float), std::size_t(frames * channels), f.file);
  f.frames += std::uint64_t(frames);
  f.sinceHeader += std::uint64_t(frames);
  if (f.sinceHeader >= std::uint64_t(rate)) {
    f.sinceHeader = 0;
    writeHeader(f.file, f.channels, f.rate, f.frames);
  }
}

void WavFileBackend::closed(int index) {
  if (index < 0 || index >= int(files_.size())) return;
  File& f = *files_[std::size_t(index)];
  std::lock_guard lock(f.mutex);
  // A null file means nothing was written or the file is already finished, which makes the
  // destructor's later call harmless.
  if (!f.file) return;
  writeHeader(f.file, f.channels, f.rate, f.frames);
  std::fclose(f.file);
  f.file = nullptr;
}

}  // namespace kaudio
