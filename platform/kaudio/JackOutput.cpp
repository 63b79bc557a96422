#include "JackOutput.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Log.h"
#include "Realtime.h"

namespace kaudio {

namespace {

constexpr Frames kChunk = 1024;
/// How often the watcher looks at what JACK's callbacks flagged.
constexpr auto kWatchPoll = std::chrono::milliseconds(50);

jack_client_t* openClient(const std::string& name) {
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  jack_status_t status{};
  const auto options = jack_options_t(JackNoStartServer | (server && *server ? JackServerName : 0));
  routeLibraryMessages();
  return jack_client_open(name.c_str(), options, &status, server);
}

}  // namespace

/// One open device: our client with its output ports. process() runs on JACK's thread: it lets
/// the device render into a preallocated interleaved block and spreads it over the port buffers.
/// The shutdown and buffer-size callbacks (JACK's threads) only set atomics for the watcher.
class JackOutput::Stream final : public BackendStream {
 public:
  Stream(JackOutput& owner, int index, jack_client_t* client, std::vector<std::string> targets,
         DeviceSink& sink)
      : owner_(owner), client_(client), targets_(std::move(targets)), sink_(sink) {
    rate_ = int(jack_get_sample_rate(client_));
    period_.store(Frames(jack_get_buffer_size(client_)));
    owner_.period_.store(int(period_.load()), std::memory_order_release);
    for (std::size_t c = 0; c < targets_.size(); ++c) {
      const std::string port = "out_" + std::to_string(c + 1);
      jack_port_t* p =
          jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
      if (!p) {
        jack_client_close(client_);
        throw Error(Err::Init, "cannot register the JACK port " + port);
      }
      ports_.push_back(p);
    }
    buffers_.assign(ports_.size(), nullptr);
    scratch_.assign(std::size_t(kChunk) * ports_.size(), 0.0f);
    // The latency after our ports is that of the physical ports they feed.
    for (const std::string& target : targets_) {
      if (jack_port_t* p = jack_port_by_name(client_, target.c_str())) {
        jack_latency_range_t range{};
        jack_port_get_latency_range(p, JackPlaybackLatency, &range);
        latency_ = std::max(latency_, Frames(range.max));
      }
    }
    slot_ = std::make_unique<Slot>();
    slot_->stream.store(this);
    jack_set_process_callback(client_, &Stream::process, slot_.get());
    jack_set_buffer_size_callback(client_, &Stream::bufferSize, slot_.get());
    jack_on_info_shutdown(client_, &Stream::shutdown, slot_.get());
    owner_.addStream(this, index);
  }
  ~Stream() override {
    owner_.removeStream(this);
    stop();
    // No callback reaches this stream any more once the slot is empty and none is inside.
    slot_->stream.store(nullptr);
    while (slot_->inside.load() != 0)
      std::this_thread::yield();
    if (shutdown_.load(std::memory_order_acquire)) {
      // A client whose server is gone is left open: libjack's close goes through the shared
      // memory registry, which a server started since (the same name again) has remade, and it
      // crashes there. Its thread is never joined, so its callbacks keep the empty slot. What
      // is left is one small client record per lost server, and the slot, kept where it stays
      // reachable for the rest of the process.
      KeepForever(std::move(slot_));
      return;
    }
    jack_client_close(client_);
  }

  /// Watcher thread: whether the server is gone, with its text.
  bool lost(std::string& reason) const {
    if (!shutdown_.load(std::memory_order_acquire)) return false;
    reason.assign(reason_, strnlen(reason_, sizeof reason_));
    return true;
  }
  Frames period() const noexcept { return period_.load(std::memory_order_acquire); }

  void start() override {
    if (active_) return;
    if (shutdown_.load()) throw Error(Err::Driver, "the JACK server is gone");
    if (jack_activate(client_) != 0) throw Error(Err::Start, "cannot activate the JACK client");
    active_ = true;
    if (owner_.failNextStart_.exchange(false)) {
      stop();
      throw Error(Err::Start, "cannot connect the JACK port " + targets_.front());
    }
    for (std::size_t c = 0; c < ports_.size(); ++c) {
      const int rc = jack_connect(client_, jack_port_name(ports_[c]), targets_[c].c_str());
      if (rc != 0 && rc != EEXIST) {
        stop();
        throw Error(Err::Start, "cannot connect the JACK port " + targets_[c]);
      }
    }
  }
  void stop() override {
    if (!active_) return;
    active_ = false;
    if (!shutdown_.load()) jack_deactivate(client_);
  }
  int rate() const override { return rate_; }
  int channels() const override { return int(ports_.size()); }
  Frames bufferFrames() const override { return period_.load(std::memory_order_acquire); }
  Frames latencyFrames() const override { return latency_; }

 private:
  /// What JACK's callbacks reach instead of the stream. A callback marks itself inside, then
  /// looks for the stream; the destructor empties the slot, then waits until none is inside
  /// (sequentially consistent, so one of the two sees the other). Lock-free, never blocks.
  struct Slot {
    std::atomic<Stream*> stream{nullptr};
    std::atomic<int> inside{0};
  };
  /// Slots of clients left open: their threads may still call back until the process ends.
  static void KeepForever(std::unique_ptr<Slot> slot) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::unique_ptr<Slot>>();  // never freed, on purpose
    std::lock_guard lock(mutex);
    kept->push_back(std::move(slot));
  }
  template <class F>
  static void withStream(void* arg, F&& body) noexcept {
    auto* slot = static_cast<Slot*>(arg);
    slot->inside.fetch_add(1);
    if (Stream* stream = slot->stream.load()) body(*stream);
    slot->inside.fetch_sub(1);
  }
  static int process(jack_nframes_t frames, void* arg) {
    withStream(arg, [&](Stream& stream) { stream.run(Frames(frames)); });
    return 0;
  }
  /// Only copies the text into room of its own and flags: the watcher does the rest.
  static void shutdown(jack_status_t, const char* reason, void* arg) {
    withStream(arg, [&](Stream& stream) {
      if (stream.shutdown_.load(std::memory_order_relaxed)) return;
      std::strncpy(stream.reason_, reason ? reason : "", sizeof stream.reason_ - 1);
      stream.shutdown_.store(true, std::memory_order_release);
    });
  }
  static int bufferSize(jack_nframes_t frames, void* arg) {
    withStream(arg, [&](Stream& stream) { stream.period_.store(Frames(frames), std::memory_order_release); });
    return 0;
  }

  void run(Frames frames) noexcept {
    rt::Scope realtime;
    const std::size_t ch = ports_.size();
    for (std::size_t c = 0; c < ch; ++c)
      buffers_[c] = static_cast<float*>(jack_port_get_buffer(ports_[c], jack_nframes_t(frames)));
    for (Frames done = 0; done < frames;) {
      const Frames n = std::min(kChunk, frames - done);
      sink_.render(scratch_.data(), n);
      for (std::size_t c = 0; c < ch; ++c) {
        float* out = buffers_[c] + done;
        for (Frames i = 0; i < n; ++i)
          out[i] = scratch_[std::size_t(i) * ch + c];
      }
      done += n;
    }
  }

  JackOutput& owner_;
  jack_client_t* client_;
  const std::vector<std::string> targets_;
  DeviceSink& sink_;
  std::vector<jack_port_t*> ports_;
  std::vector<float*> buffers_;
  std::vector<float> scratch_;
  int rate_ = 0;
  std::atomic<Frames> period_{0};
  Frames latency_ = 0;
  bool active_ = false;
  std::atomic<bool> shutdown_{false};
  char reason_[256] = {};
  std::unique_ptr<Slot> slot_;
};

JackOutput::JackOutput(std::string clientName) : clientName_(std::move(clientName)) {
  jack_client_t* probe = openClient(clientName_ + "-probe");
  if (!probe) return;
  rate_ = int(jack_get_sample_rate(probe));
  period_.store(int(jack_get_buffer_size(probe)));
  if (const char** ports =
          jack_get_ports(probe, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
    for (const char** p = ports; *p; ++p) {
      const std::string full = *p;
      const std::string owner = full.substr(0, full.find(':'));
      auto it =
          std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.client == owner; });
      if (it == groups_.end()) it = groups_.insert(groups_.end(), Group{owner, {}});
      it->ports.push_back(full);
    }
    jack_free(ports);
  }
  jack_client_close(probe);
}

JackOutput::~JackOutput() {
  {
    std::lock_guard lock(watchMutex_);
    watchStop_ = true;
  }
  watchCv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void JackOutput::setEvents(Events events) {
  std::lock_guard lock(eventsMutex_);
  events_ = std::move(events);
}

void JackOutput::addStream(Stream* stream, int index) {
  std::lock_guard lock(watchMutex_);
  streams_.emplace_back(stream, index);
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
}

void JackOutput::removeStream(Stream* stream) {
  std::lock_guard lock(watchMutex_);
  std::erase_if(streams_, [&](const auto& entry) { return entry.first == stream; });
}

void JackOutput::watch() {
  rt::nameThread("kaudio-jackmon");
  // Streams already told about (a stream freed and another made at its address is new again,
  // since the entry goes with removeStream).
  std::vector<const Stream*> told;
  int toldPeriod = period_.load();
  std::unique_lock lock(watchMutex_);
  while (!watchStop_) {
    watchCv_.wait_for(lock, kWatchPoll, [this] { return watchStop_; });
    if (watchStop_) break;
    std::erase_if(told, [&](const Stream* s) {
      return std::none_of(streams_.begin(), streams_.end(), [&](const auto& e) { return e.first == s; });
    });
    std::vector<std::pair<int, std::string>> lost;
    int period = toldPeriod;
    for (const auto& [stream, index] : streams_) {
      std::string reason;
      if (std::find(told.begin(), told.end(), stream) == told.end() && stream->lost(reason)) {
        told.push_back(stream);
        lost.emplace_back(index, reason.empty() ? "the JACK server shut down" : reason);
      } else if (!stream->lost(reason) && stream->period() > 0) {
        period = int(stream->period());
      }
    }
    const bool periodChanged = period != toldPeriod;
    toldPeriod = period;
    if (periodChanged) period_.store(period, std::memory_order_release);
    if (lost.empty() && !periodChanged) continue;
    lock.unlock();
    {
      std::lock_guard events(eventsMutex_);
      // An owner that takes the news logs them in its own words; else kaudio does.
      for (const auto& [index, reason] : lost) {
        if (events_.lost)
          events_.lost(index, reason);
        else
          logLine(LogLevel::Error, "JACK output device " + std::to_string(index) + ": " + reason);
      }
      if (periodChanged) {
        if (events_.period)
          events_.period(period);
        else
          logLine(LogLevel::Info, "JACK period now " + std::to_string(period) + " frames");
      }
    }
    lock.lock();
  }
}

std::vector<DeviceInfo> JackOutput::devices() {
  std::vector<DeviceInfo> out;
  for (const Group& g : groups_) {
    DeviceInfo info;
    info.name = "JACK: " + g.client;
    info.backend = name();
    info.outputs = int(g.ports.size());
    info.defaultRate = rate_;
    info.latencyMs = rate_ > 0 ? period_ * 1000 / rate_ : 0;
    info.isDefault = out.empty();
    out.push_back(info);
  }
  return out;
}

std::vector<std::string> JackOutput::ports(int index) const {
  if (index < 1 || index > int(groups_.size())) return {};
  return groups_[std::size_t(index - 1)].ports;
}

std::unique_ptr<BackendStream> JackOutput::open(int index, int, int channels, DeviceSink& sink) {
  if (!connected()) throw Error(Err::Driver, "no JACK server");
  if (index < 1 || index > int(groups_.size())) throw Error(Err::Device, "no such JACK output device");
  const Group& group = groups_[std::size_t(index - 1)];
  const int count = channels > 0 ? std::min(channels, int(group.ports.size())) : int(group.ports.size());
  jack_client_t* client = openClient(clientName_);
  if (!client) throw Error(Err::Driver, "no JACK server");
  std::vector<std::string> targets(group.ports.begin(), group.ports.begin() + count);
  return std::make_unique<Stream>(*this, index, client, std::move(targets), sink);
}

}  // namespace kaudio
