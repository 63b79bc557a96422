#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Effects.h"

namespace kaudio {

class Engine;
class Lv2World;

/// One control input port of an LV2 plug-in, in the plug-in's own units. `minimum` and `maximum`
/// are NaN where the plug-in states no bound; `defaultValue` is always a finite value in range.
struct Lv2Control {
  std::uint32_t port = 0;
  std::string symbol;
  std::string name;
  float minimum = 0.0f;
  float maximum = 0.0f;
  float defaultValue = 0.0f;
};

/// An LV2 effect plug-in as a DSP stage of a channel: one instance per channel for a plug-in
/// with one audio input and one output, one instance on a stereo channel for two and two.
/// Created, activated and freed on control threads (the engine's LV2 world lock); process()
/// runs on the channel's reading thread without lock or allocation. Control values are atomics
/// that any thread may set; they reach the plug-in's ports before each run.
class Lv2Effect final : public Dsp {
 public:
  /// The longest run the plug-in is given (its maxBlockLength option); longer reads are split.
  static constexpr int kMaxBlock = 4096;

  /// Instantiates and activates the plug-in of `uri` for `channels` channels at `rate`, in the
  /// engine's LV2 world (made on first use; LV2_PATH tells where the plug-ins are). Err::FileOpen
  /// when no installed plug-in has that URI, Err::NotAvail for a port layout or a required host
  /// feature that this host does not offer (the text names it), Err::Create when the plug-in
  /// refuses to instantiate. Control thread.
  static std::shared_ptr<Lv2Effect> create(Engine& engine, const std::string& uri, int rate, int channels);
  ~Lv2Effect() override;
  Lv2Effect(const Lv2Effect&) = delete;
  Lv2Effect& operator=(const Lv2Effect&) = delete;

  const std::string& uri() const noexcept { return uri_; }
  /// The plug-in's own name (its doap:name), else its URI.
  const std::string& name() const noexcept { return name_; }
  int rate() const noexcept { return rate_; }
  int channels() const noexcept { return channels_; }
  /// Plug-in instances: one per channel, or one for a stereo plug-in.
  int instanceCount() const noexcept { return static_cast<int>(instances_.size()); }

  /// The control input ports, in port order.
  int controlCount() const noexcept { return static_cast<int>(controls_.size()); }
  const Lv2Control& control(int index) const { return controls_.at(static_cast<std::size_t>(index)); }
  /// The value the next run uses; 0 for an index out of range. Any thread.
  float value(int index) const noexcept;
  /// Sets a control: clamped to the port's range, the default when not finite; an index out of
  /// range is ignored. Heard from the next read of the channel. Any thread.
  void setValue(int index, float value) noexcept;
  /// What setValue would store for `value` on control `index`.
  float sanitize(int index, float value) const noexcept;

  /// Reading thread: deinterleaves, runs every instance in blocks of at most kMaxBlock frames,
  /// interleaves back. A call with another channel count or rate leaves the samples unchanged.
  void process(float* interleaved, int frames, int channels, int rate) override;

 private:
  /// One plug-in instance with its port buffers (allocated at creation).
  struct Instance {
    void* handle = nullptr;  // LilvInstance
    bool active = false;
    std::vector<float> controls;
    std::vector<float> controlOutputs;
    std::vector<float> in;   // audio inputs, kMaxBlock frames each
    std::vector<float> out;  // audio outputs, likewise
  };

  Lv2Effect(std::shared_ptr<Lv2World> world, std::string uri, int rate, int channels);
  void build();

  std::shared_ptr<Lv2World> world_;
  std::string uri_;
  std::string name_;
  int rate_;
  int channels_;
  int audioPorts_ = 1;  // audio inputs (= outputs) per instance: 1 or 2
  std::uint32_t audioIn_[2] = {0, 0};
  std::uint32_t audioOut_[2] = {0, 0};
  std::vector<std::uint32_t> controlOutputPorts_;
  std::vector<std::uint32_t> optionalPorts_;
  std::vector<Lv2Control> controls_;
  std::unique_ptr<std::atomic<float>[]> values_;
  std::vector<Instance> instances_;
  // Per channel of the stream: the input and output buffer it is read from and written to.
  std::vector<float*> inputs_;
  std::vector<float*> outputs_;
  // Host features handed to the plug-in (LV2 types, so defined with the code); they live as
  // long as its instances.
  struct Features;
  std::unique_ptr<Features> features_;
};

}  // namespace kaudio
