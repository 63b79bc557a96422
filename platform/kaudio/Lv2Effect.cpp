/*
 * Runs LV2 plug-ins as effects on interleaved audio. Lv2World holds lilv's plug-in descriptions
 * and a shared URI map; an Engine makes it on first use, and an effect keeps it alive through a
 * shared pointer. create() constructs an effect and calls build(), which checks features and ports
 * under the world's mutex, then instantiates, connects and activates. From then on the port
 * buffers keep their addresses, so process() can copy samples through them without lock or
 * allocation. Control values pass from setValue() to process() as relaxed atomics.
 */
#include "Lv2Effect.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "Engine.h"

namespace kaudio {

/// The lilv world of one engine: every installed plug-in's description, loaded once, and the
/// URI map that its plug-ins share. lilv is not thread-safe, so every call on the world, its
/// plug-ins and instantiation or freeing runs under `mutex` (control threads; never a reader).
class Lv2World {
 public:
  Lv2World() {
    world = lilv_world_new();
    if (!world) throw Error(Err::Mem, "LV2: the plug-in world cannot be made");
    // LV2_PATH, else lilv's default folders.
    lilv_world_load_all(world);
    audioPort = lilv_new_uri(world, LV2_CORE__AudioPort);
    controlPort = lilv_new_uri(world, LV2_CORE__ControlPort);
    inputPort = lilv_new_uri(world, LV2_CORE__InputPort);
    outputPort = lilv_new_uri(world, LV2_CORE__OutputPort);
    connectionOptional = lilv_new_uri(world, LV2_CORE__connectionOptional);
    // Both features carry this object's address into the plug-ins, so the world must stay where it
    // was made; that is why copying is deleted.
    mapFeature.handle = this;
    mapFeature.map = &Lv2World::mapUri;
    unmapFeature.handle = this;
    unmapFeature.unmap = &Lv2World::unmapUri;
  }
  ~Lv2World() {
    // The nodes belong to the world, so they are freed before it.
    for (LilvNode* node : {audioPort, controlPort, inputPort, outputPort, connectionOptional})
      lilv_node_free(node);
    lilv_world_free(world);
  }
  Lv2World(const Lv2World&) = delete;
  Lv2World& operator=(const Lv2World&) = delete;

  // Gives a URI its id, adding it on first sight. Ids count from 1: the first URI is stored at
  // uris_[0] and gets id 1, the second gets 2. That leaves 0 free for mapUri to return on a null
  // URI. The same text gets the same id for the life of the world.
  LV2_URID map(const char* uri) {
    std::lock_guard lock(uridMutex_);
    const auto found = ids_.find(uri);
    if (found != ids_.end()) return found->second;
    uris_.emplace_back(uri);
    const auto id = static_cast<LV2_URID>(uris_.size());
    ids_.emplace(uris_.back(), id);
    return id;
  }
  // The pointer stays valid after the lock is released, because texts are not removed and the
  // deque does not move them. Id 0 and ids not yet given out yield null.
  const char* unmap(LV2_URID id) {
    std::lock_guard lock(uridMutex_);
    return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
  }

  // Separate from uridMutex_ on purpose: build() holds this one while a plug-in is instantiated,
  // and the plug-in may call mapUri on that same thread. If map() took this mutex too, the thread
  // would block on itself.
  std::mutex mutex;
  LilvWorld* world = nullptr;
  LilvNode* audioPort = nullptr;
  LilvNode* controlPort = nullptr;
  LilvNode* inputPort = nullptr;
  LilvNode* outputPort = nullptr;
  LilvNode* connectionOptional = nullptr;
  LV2_URID_Map mapFeature{};
  LV2_URID_Unmap unmapFeature{};

 private:
  static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    return uri ? static_cast<Lv2World*>(handle)->map(uri) : 0;
  }
  static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID id) {
    return static_cast<Lv2World*>(handle)->unmap(id);
  }

  // Plug-ins map URIs while they are instantiated, on the thread that instantiates them.
  std::mutex uridMutex_;
  std::unordered_map<std::string, LV2_URID> ids_;
  std::deque<std::string> uris_;  // id - 1; a deque keeps the texts in place as it grows
};

// If the constructor throws, lv2_ stays empty and the next call tries again.
std::shared_ptr<Lv2World> Engine::lv2World() {
  std::lock_guard lock(lv2Mutex_);
  if (!lv2_) lv2_ = std::make_shared<Lv2World>();
  return lv2_;
}

// What the plug-in receives at instantiation. `list` points at this object's own members, so the
// object must not be copied or moved; the effect keeps it on the heap for that reason. The null at
// the end of `list` marks its end for the plug-in.
struct Lv2Effect::Features {
  LV2_Feature map{LV2_URID__map, nullptr};
  LV2_Feature unmap{LV2_URID__unmap, nullptr};
  LV2_Feature options{LV2_OPTIONS__options, nullptr};
  // This feature carries no data; the bounds themselves, 1 and kMaxBlock, travel in the options.
  LV2_Feature bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};
  std::int32_t minBlock = 1;
  std::int32_t maxBlock = Lv2Effect::kMaxBlock;
  float sampleRate = 0.0f;
  std::vector<LV2_Options_Option> optionList;
  const LV2_Feature* list[5] = {&map, &unmap, &options, &bounded, nullptr};
};

namespace {

/// Frees a node that lilv handed over.
struct NodeHolder {
  LilvNode* node;
  ~NodeHolder() { lilv_node_free(node); }
};

// Words the port counts for error texts: 1 and 2 give "1 audio input and 2 audio outputs".
std::string layoutText(int ins, int outs) {
  auto count = [](int n, const char* what) {
    return std::to_string(n) + " audio " + what + (n == 1 ? "" : "s");
  };
  return count(ins, "input") + " and " + count(outs, "output");
}

}  // namespace

Lv2Effect::Lv2Effect(std::shared_ptr<Lv2World> world, std::string uri, int rate, int channels)
    : world_(std::move(world)),
      uri_(std::move(uri)),
      rate_(rate),
      channels_(channels),
      features_(std::make_unique<Features>()) {}

// If build() throws, its lock is released while the stack unwinds, before `effect` is destroyed.
// The destructor can therefore lock the world again and free the instances made so far.
std::shared_ptr<Lv2Effect> Lv2Effect::create(Engine& engine, const std::string& uri, int rate, int channels) {
  if (uri.empty()) throw Error(Err::FileOpen, "no plug-in URI given");
  if (rate <= 0 || channels <= 0) throw Error(Err::Format, "LV2 " + uri + ": no audio format");
  std::shared_ptr<Lv2Effect> effect(new Lv2Effect(engine.lv2World(), uri, rate, channels));
  effect->build();
  return effect;
}

void Lv2Effect::build() {
  Lv2World& w = *world_;
  std::lock_guard lock(w.mutex);
  NodeHolder uriNode{lilv_new_uri(w.world, uri_.c_str())};
  // The plug-in description is owned by the world and is not freed here.
  const LilvPlugin* plugin =
      uriNode.node ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), uriNode.node) : nullptr;
  if (!plugin) throw Error(Err::FileOpen, "no installed LV2 plug-in has the URI " + uri_);

  {
    NodeHolder pluginName{lilv_plugin_get_name(plugin)};
    name_ = pluginName.node ? lilv_node_as_string(pluginName.node) : uri_;
  }

  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  // Keeps the first unsupported feature and throws after the loop, so that the node list is freed
  // on that path as well.
  std::string missing;
  LILV_FOREACH(nodes, i, required) {
    const std::string feature = lilv_node_as_uri(lilv_nodes_get(required, i));
    if (feature != LV2_URID__map && feature != LV2_URID__unmap && feature != LV2_OPTIONS__options &&
        feature != LV2_BUF_SIZE__boundedBlockLength && missing.empty())
      missing = feature;
  }
  lilv_nodes_free(required);
  if (!missing.empty()) throw Error(Err::NotAvail, "LV2 " + uri_ + " needs the host feature " + missing);

  const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
  std::vector<float> minimum(ports), maximum(ports), defaults(ports);
  lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
  std::vector<std::uint32_t> ins, outs;
  // Sorts the ports by kind. A port's place in controls_ becomes the control index used by
  // values_, setValue() and the instances' buffers, so the order must not change afterwards.
  for (std::uint32_t p = 0; p < ports; ++p) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    const bool input = lilv_port_is_a(plugin, port, w.inputPort);
    const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
    if (lilv_port_is_a(plugin, port, w.audioPort)) {
      (input ? ins : outs).push_back(p);
    } else if (lilv_port_is_a(plugin, port, w.controlPort)) {
      if (!input) {
        // The values are not read anywhere here, but the plug-in writes to these ports when it
        // runs, so they need memory behind them.
        controlOutputPorts_.push_back(p);
        continue;
      }
      Lv2Control c;
      c.port = p;
      c.symbol = symbol;
      NodeHolder portName{lilv_port_get_name(plugin, port)};
      c.name = portName.node ? lilv_node_as_string(portName.node) : symbol;
      c.minimum = minimum[p];
      c.maximum = maximum[p];
      // Makes a finite default within the stated bounds. With no default and a minimum of 0.5 the
      // result is 0.5; a default of 12 with a maximum of 10 becomes 10; with only a maximum of -6,
      // the fallback 0 is lowered to -6.
      float def = defaults[p];
      if (!std::isfinite(def)) def = std::isfinite(c.minimum) ? c.minimum : 0.0f;
      if (std::isfinite(c.minimum)) def = std::max(def, c.minimum);
      if (std::isfinite(c.maximum)) def = std::min(def, c.maximum);
      c.defaultValue = def;
      controls_.push_back(std::move(c));
    } else if (lilv_port_has_property(plugin, port, w.connectionOptional)) {
      optionalPorts_.push_back(p);
    } else {
      throw Error(Err::NotAvail,
                  "LV2 " + uri_ + ": port \"" + symbol + "\" is of a kind this host does not connect");
    }
  }
  const int insCount = static_cast<int>(ins.size());
  const int outsCount = static_cast<int>(outs.size());
  if (!((insCount == 1 && outsCount == 1) || (insCount == 2 && outsCount == 2)))
    throw Error(Err::NotAvail, "LV2 " + uri_ + " has " + layoutText(insCount, outsCount) +
                                   "; effects need 1 and 1, or 2 and 2 on a stereo channel");
  // A 1-and-1 plug-in suits any channel count, since it gets one instance per channel; a 2-and-2
  // plug-in is accepted for exactly two channels.
  if (insCount == 2 && channels_ != 2)
    throw Error(Err::NotAvail, "LV2 " + uri_ + " has " + layoutText(2, 2) +
                                   " and needs a stereo channel, not " + std::to_string(channels_) +
                                   " channels");
  audioPorts_ = insCount;
  for (int k = 0; k < insCount; ++k) {
    audioIn_[k] = ins[static_cast<std::size_t>(k)];
    audioOut_[k] = outs[static_cast<std::size_t>(k)];
  }

  // Atomics cannot be moved, so they live in an array sized once, now that the number of controls
  // is known.
  values_ = std::make_unique<std::atomic<float>[]>(controls_.size());
  for (std::size_t i = 0; i < controls_.size(); ++i)
    values_[i].store(controls_[i].defaultValue, std::memory_order_relaxed);

  Features& f = *features_;
  // These point into the world, which world_ keeps alive for as long as the effect exists.
  f.map.data = &w.mapFeature;
  f.unmap.data = &w.unmapFeature;
  f.sampleRate = static_cast<float>(rate_);
  const LV2_URID atomInt = w.map(LV2_ATOM__Int);
  auto option = [](LV2_URID key, std::uint32_t size, LV2_URID type, const void* value) {
    LV2_Options_Option o{};
    o.context = LV2_OPTIONS_INSTANCE;
    o.key = key;
    o.size = size;
    o.type = type;
    o.value = value;
    return o;
  };
  const auto intSize = static_cast<std::uint32_t>(sizeof(std::int32_t));
  // The entry with key 0 ends the list. The values are passed by address, so minBlock, maxBlock
  // and sampleRate have to outlive the instances.
  f.optionList = {option(w.map(LV2_BUF_SIZE__minBlockLength), intSize, atomInt, &f.minBlock),
                  option(w.map(LV2_BUF_SIZE__maxBlockLength), intSize, atomInt, &f.maxBlock),
                  option(w.map(LV2_PARAMETERS__sampleRate), static_cast<std::uint32_t>(sizeof(float)),
                         w.map(LV2_ATOM__Float), &f.sampleRate),
                  option(0, 0, 0, nullptr)};
  // Taken after the assignment above, which may give the vector new storage.
  f.options.data = f.optionList.data();

  // A mono plug-in on 6 channels gets 6 instances; a stereo plug-in gets one for both channels.
  const int count = audioPorts_ == 2 ? 1 : channels_;
  // With the space reserved, emplace_back below does not allocate, so it cannot throw between
  // instantiating a plug-in and recording its handle for the destructor.
  instances_.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    LilvInstance* handle = lilv_plugin_instantiate(plugin, rate_, f.list);
    if (!handle) throw Error(Err::Create, "LV2 " + uri_ + " could not be instantiated");
    instances_.emplace_back();
    Instance& in = instances_.back();
    in.handle = handle;
    // The buffers get their final size before their addresses are connected. A later resize could
    // move them while the plug-in still holds the old addresses.
    in.controls.resize(controls_.size());
    in.controlOutputs.resize(controlOutputPorts_.size());
    // A stereo instance has 2 * 4096 = 8192 samples per direction, the second port starting at
    // sample 4096.
    const std::size_t block = static_cast<std::size_t>(kMaxBlock) * static_cast<std::size_t>(audioPorts_);
    in.in.resize(block);
    in.out.resize(block);
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      in.controls[i] = controls_[i].defaultValue;
      lilv_instance_connect_port(handle, controls_[i].port, &in.controls[i]);
    }
    for (std::size_t i = 0; i < controlOutputPorts_.size(); ++i)
      lilv_instance_connect_port(handle, controlOutputPorts_[i], &in.controlOutputs[i]);
    for (std::uint32_t p : optionalPorts_)
      lilv_instance_connect_port(handle, p, nullptr);
    for (int a = 0; a < audioPorts_; ++a) {
      lilv_instance_connect_port(handle, audioIn_[a], in.in.data() + a * kMaxBlock);
      lilv_instance_connect_port(handle, audioOut_[a], in.out.data() + a * kMaxBlock);
    }
    lilv_instance_activate(handle);
    // Set after activation, so the destructor deactivates just those instances that got this far.
    in.active = true;
  }
  // Channel c's samples go to the buffers of instance c (mono plug-ins) or to port c of the one
  // stereo instance.
  for (int c = 0; c < channels_; ++c) {
    Instance& in = instances_[static_cast<std::size_t>(audioPorts_ == 2 ? 0 : c)];
    // On a stereo channel, channel 1 maps to instance 1, port 0 with a mono plug-in, and to
    // instance 0, port 1 with a stereo one. process() then needs no knowledge of the layout.
    const int port = audioPorts_ == 2 ? c : 0;
    inputs_.push_back(in.in.data() + port * kMaxBlock);
    outputs_.push_back(in.out.data() + port * kMaxBlock);
  }
}

// The lock ends with this body, before the members are destroyed, so the world's mutex is no
// longer held when world_ lets go of it. features_ is also still there while the instances are
// freed.
Lv2Effect::~Lv2Effect() {
  if (instances_.empty()) return;
  std::lock_guard lock(world_->mutex);
  for (Instance& in : instances_) {
    auto* handle = static_cast<LilvInstance*>(in.handle);
    if (in.active) lilv_instance_deactivate(handle);
    lilv_instance_free(handle);
  }
}

float Lv2Effect::value(int index) const noexcept {
  if (index < 0 || index >= controlCount()) return 0.0f;
  return values_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

// With a range of 0 to 10, 12 gives 10 and -1 gives 0. NaN and both infinities give the default;
// that test comes first because NaN would pass through the comparisons below unchanged. An index
// out of range returns the value as it came.
float Lv2Effect::sanitize(int index, float value) const noexcept {
  if (index < 0 || index >= controlCount()) return value;
  const Lv2Control& c = controls_[static_cast<std::size_t>(index)];
  if (!std::isfinite(value)) return c.defaultValue;
  if (std::isfinite(c.minimum)) value = std::max(value, c.minimum);
  if (std::isfinite(c.maximum)) value = std::min(value, c.maximum);
  return value;
}

void Lv2Effect::setValue(int index, float value) noexcept {
  if (index < 0 || index >= controlCount()) return;
  values_[static_cast<std::size_t>(index)].store(sanitize(index, value), std::memory_order_relaxed);
}

void Lv2Effect::process(float* data, int frames, int channels, int rate) {
  if (channels != channels_ || rate != rate_ || frames <= 0) return;
  const std::size_t controls = controls_.size();
  // Controls are copied once per call, so a value set while the blocks below run is heard from the
  // next call.
  for (Instance& in : instances_)
    for (std::size_t i = 0; i < controls; ++i)
      in.controls[i] = values_[i].load(std::memory_order_relaxed);
  float* const* inputs = inputs_.data();
  float* const* outputs = outputs_.data();
  for (int done = 0; done < frames;) {
    // 10000 frames run as 4096, 4096 and 1808.
    const int n = std::min(kMaxBlock, frames - done);
    float* block = data + static_cast<std::ptrdiff_t>(done) * channels;
    // One pass over the interleaved block per direction; the stereo case with its fixed stride
    // is the programme's and vectorises.
    if (channels == 2) {
      float* left = inputs[0];
      float* right = inputs[1];
      for (int i = 0; i < n; ++i) {
        left[i] = block[2 * i];
        right[i] = block[2 * i + 1];
      }
    } else {
      for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
          inputs[c][i] = block[static_cast<std::ptrdiff_t>(i) * channels + c];
    }
    // Runs start after every channel is deinterleaved, since a stereo instance reads both inputs
    // in one run.
    for (Instance& in : instances_)
      lilv_instance_run(static_cast<LilvInstance*>(in.handle), static_cast<std::uint32_t>(n));
    if (channels == 2) {
      const float* left = outputs[0];
      const float* right = outputs[1];
      for (int i = 0; i < n; ++i) {
        block[2 * i] = left[i];
        block[2 * i + 1] = right[i];
      }
    } else {
      for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
          block[static_cast<std::ptrdiff_t>(i) * channels + c] = outputs[c][i];
    }
    done += n;
  }
}

}  // namespace kaudio
