/*
 * Records from JACK through a single client, on which each opened input gets its own registered
 * and connected ports. Starting an input puts it into a table of atomic slots; in each cycle
 * JACK's thread walks that table and hands every input's interleaved samples to its sink. Stopping
 * clears the slot and waits until a cycle that may still hold the pointer is over. Inputs use the
 * client to give back their ports, so they have to be freed before this object.
 */
#include "JackCapture.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Log.h"

namespace kaudio {

namespace {
constexpr Frames kInterleaveChunk = 1024;
}

/// One record channel's ports on our client. process() runs on JACK's thread and only reads the
/// port buffers and interleaves them into the preallocated scratch block.
class JackCapture::Capture final : public RecordInput {
 public:
  // ports_ is declared before buffers_ and scratch_, so it is already filled when their sizes are
  // taken from it.
  Capture(JackCapture& owner, std::vector<jack_port_t*> ports)
      : owner_(owner),
        ports_(std::move(ports)),
        buffers_(ports_.size(), nullptr),
        scratch_(std::size_t(kInterleaveChunk) * ports_.size(), 0.0f) {}
  ~Capture() override {
    // The slot must be empty before the ports go, or a running cycle could still ask for their
    // buffers.
    stop();
    for (jack_port_t* port : ports_)
      jack_port_unregister(owner_.client_, port);
  }

  int rate() const override { return owner_.rate_; }
  int channels() const override { return int(ports_.size()); }
  void start(RecordSink& sink) override {
    // Set before attach(), since the callback may use the sink as soon as the slot holds this
    // capture. If attach() throws, attached_ stays false and stop() does nothing.
    sink_ = &sink;
    owner_.attach(this);
    attached_ = true;
  }
  void stop() override {
    if (attached_) owner_.detach(this);
    attached_ = false;
  }
  bool failed() const noexcept override { return owner_.shutdown_.load(std::memory_order_acquire); }

  void process(jack_nframes_t frames) noexcept {
    const std::size_t ch = ports_.size();
    // The buffers are fetched anew in each cycle, as JACK does not promise the same addresses for
    // the next one.
    for (std::size_t c = 0; c < ch; ++c)
      buffers_[c] = static_cast<const float*>(jack_port_get_buffer(ports_[c], frames));
    // A cycle longer than the scratch block is handed over in parts: 2500 frames go as 1024, 1024
    // and 452.
    for (Frames done = 0; done < Frames(frames);) {
      const Frames n = std::min<Frames>(kInterleaveChunk, Frames(frames) - done);
      for (std::size_t c = 0; c < ch; ++c) {
        const float* in = buffers_[c] + done;
        for (Frames i = 0; i < n; ++i)
          scratch_[std::size_t(i) * ch + c] = in[i];
      }
      sink_->capture(scratch_.data(), n);
      done += n;
    }
  }

 private:
  JackCapture& owner_;
  const std::vector<jack_port_t*> ports_;
  std::vector<const float*> buffers_;
  std::vector<float> scratch_;
  RecordSink* sink_ = nullptr;
  bool attached_ = false;
};

JackCapture::JackCapture(const std::string& clientName) {
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  jack_status_t status{};
  const auto options = jack_options_t(JackNoStartServer | (server && *server ? JackServerName : 0));
  routeLibraryMessages();
  client_ = jack_client_open(clientName.c_str(), options, &status, server);
  if (!client_) return;
  rate_ = int(jack_get_sample_rate(client_));
  // The callbacks have to be in place before jack_activate(), after which process() may run at
  // once.
  jack_set_process_callback(client_, &JackCapture::process, this);
  jack_on_shutdown(client_, &JackCapture::shutdown, this);
  if (jack_activate(client_) != 0) {
    jack_client_close(client_);
    client_ = nullptr;
    rate_ = 0;
    return;
  }
  if (const char** ports =
          jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput)) {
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
}

JackCapture::~JackCapture() {
  if (!client_) return;
  jack_deactivate(client_);
  jack_client_close(client_);
}

std::string JackCapture::clientName() const {
  return client_ ? jack_get_client_name(client_) : std::string();
}

std::vector<RecordDeviceInfo> JackCapture::devices() {
  std::vector<RecordDeviceInfo> out;
  for (const Group& g : groups_) {
    RecordDeviceInfo info;
    info.name = "JACK: " + g.client;
    info.backend = name();
    info.inputs = int(g.ports.size());
    info.defaultRate = rate_;
    info.isDefault = out.empty();
    out.push_back(info);
  }
  return out;
}

std::unique_ptr<RecordInput> JackCapture::open(int index, int, int channels, const RecordTiming&) {
  if (!client_ || shutdown_.load()) throw Error(Err::Driver, "no JACK server");
  if (index < 0 || index >= int(groups_.size())) throw Error(Err::Device, "no such JACK capture device");
  const Group& group = groups_[std::size_t(index)];
  // The request is fitted to the device: 0 becomes 1, and 6 on a device with two ports becomes 2.
  const int count = std::clamp(channels, 1, int(group.ports.size()));
  int stream = 0;
  {
    std::lock_guard lock(mutex_);
    // Numbers are not reused, even after a failed open, which keeps port names such as rec3_in_1
    // distinct on the shared client.
    stream = nextStream_++;
  }
  std::vector<jack_port_t*> ports;
  auto release = [&] {
    for (jack_port_t* port : ports)
      jack_port_unregister(client_, port);
  };
  for (int c = 0; c < count; ++c) {
    const std::string portName = "rec" + std::to_string(stream) + "_in_" + std::to_string(c + 1);
    jack_port_t* port =
        jack_port_register(client_, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!port) {
      release();
      throw Error(Err::Init, "cannot register the JACK port " + portName);
    }
    ports.push_back(port);
    const std::string& source = group.ports[std::size_t(c)];
    const int rc = jack_connect(client_, source.c_str(), jack_port_name(port));
    // EEXIST means that the two ports are already joined, which serves as well as a new
    // connection.
    if (rc != 0 && rc != EEXIST) {
      release();
      throw Error(Err::Start, "cannot connect the JACK port " + source);
    }
  }
  return std::make_unique<Capture>(*this, std::move(ports));
}

void JackCapture::attach(Capture* capture) {
  std::lock_guard lock(mutex_);
  for (auto& slot : slots_) {
    if (slot.load() == nullptr) {
      slot.store(capture);
      return;
    }
  }
  throw Error(Err::NoChan, "too many JACK record channels");
}

void JackCapture::detach(Capture* capture) {
  {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_)
      if (slot.load() == capture) slot.store(nullptr);
  }
  // A callback that took the pointer before it was cleared runs to its end first.
  const std::uint64_t seen = cycles_.load();
  // A lowered flag or a higher count shows that the cycle is over, and a later one finds the slot
  // empty. The count matters when a new cycle raises the flag again between two looks.
  while (inProcess_.load() && cycles_.load() == seen && !shutdown_.load())
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

int JackCapture::process(std::uint32_t frames, void* self) {
  auto* me = static_cast<JackCapture*>(self);
  rt::Scope realtime;
  // Raised before the slots are read: in the default sequentially consistent order, either this
  // cycle sees the cleared slot or detach() sees the flag.
  me->inProcess_.store(true);
  for (auto& slot : me->slots_)
    if (Capture* capture = slot.load()) capture->process(frames);
  me->cycles_.fetch_add(1);
  me->inProcess_.store(false);
  return 0;
}

void JackCapture::shutdown(void* self) {
  // From now on open() refuses and failed() is true for every input, as they share this flag.
  static_cast<JackCapture*>(self)->shutdown_.store(true, std::memory_order_release);
}

}  // namespace kaudio
