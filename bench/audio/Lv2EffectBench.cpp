// The cost of an LV2 effect on the programme: eg-amp on a stereo 44.1 kHz channel read in 10 ms
// blocks through kaudio's effect chain, beside the same chain without it and beside
// lilv_instance_run called directly on the plug-in's own buffers (two instances, one per
// channel, as the host runs them), and beside the host's process() alone. Host overhead =
// process / direct - 1; the effect's cost on the programme = (chain with effect - bare chain).

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/kaudio/kaudio.h"

using namespace kaudio;

namespace {

constexpr const char* kAmp = "http://lv2plug.in/plugins/eg-amp";
constexpr int kBlock = 441;  // 10 ms

void UseDebianPlugins() {
  if (!std::getenv("LV2_PATH")) setenv("LV2_PATH", KES_LV2_DIR, 1);
}

UserSource Signal() {
  UserSource s;
  s.read = [](std::span<float> out) {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = 0.25f;
    return Frames(out.size() / 2);
  };
  return s;
}

void ReadChain(benchmark::State& state, bool withEffect) {
  UseDebianPlugins();
  Engine engine(std::make_unique<OfflineBackend>(), EngineOptions{});
  auto none = engine.initDevice(0, 44100);
  auto channel = engine.createUser(Format{44100, 2, true}, Decode, 0, 0, Signal());
  if (withEffect) {
    auto amp = Lv2Effect::create(engine, kAmp, 44100, 2);
    amp->setValue(0, 6.0f);
    channel->addDsp(amp, 0);
  }
  std::vector<float> block(2 * kBlock);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    channel->read(block);
    benchmark::DoNotOptimize(block.data());
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  state.SetItemsProcessed(state.iterations() * kBlock);
  // The share of one core that reading the channel takes in real time, in percent.
  const double audioSeconds = double(state.iterations()) * kBlock / 44100.0;
  state.counters["core_share_pct"] = 100.0 * spent.count() / audioSeconds;
  channel.reset();
  engine.drainReaper();
}

void BM_ChainBare(benchmark::State& state) {
  ReadChain(state, false);
}
BENCHMARK(BM_ChainBare);

void BM_ChainWithEgAmp(benchmark::State& state) {
  ReadChain(state, true);
}
BENCHMARK(BM_ChainWithEgAmp);

// The host's own part alone: Lv2Effect::process on an interleaved block, without the chain.
void BM_EffectProcess(benchmark::State& state) {
  UseDebianPlugins();
  Engine engine(std::make_unique<OfflineBackend>(), EngineOptions{});
  auto amp = Lv2Effect::create(engine, kAmp, 44100, 2);
  amp->setValue(0, 6.0f);
  std::vector<float> block(2 * kBlock, 0.25f);
  for (auto _ : state) {
    amp->process(block.data(), kBlock, 2, 44100);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_EffectProcess);

/// Two eg-amp instances of a world of their own, run directly on their mono buffers.
struct DirectAmp {
  DirectAmp() {
    world = lilv_world_new();
    lilv_world_load_all(world);
    uri = lilv_new_uri(world, kAmp);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (!plugin) throw std::runtime_error("eg-amp is not installed");
    for (int c = 0; c < 2; ++c) {
      instances[c] = lilv_plugin_instantiate(plugin, 44100, nullptr);
      lilv_instance_connect_port(instances[c], 0, &gain);
      lilv_instance_connect_port(instances[c], 1, in.data() + c * kBlock);
      lilv_instance_connect_port(instances[c], 2, out.data() + c * kBlock);
      lilv_instance_activate(instances[c]);
    }
  }
  ~DirectAmp() {
    for (LilvInstance* instance : instances) {
      lilv_instance_deactivate(instance);
      lilv_instance_free(instance);
    }
    lilv_node_free(uri);
    lilv_world_free(world);
  }
  void run() {
    for (LilvInstance* instance : instances)
      lilv_instance_run(instance, kBlock);
  }
  LilvWorld* world = nullptr;
  LilvNode* uri = nullptr;
  LilvInstance* instances[2] = {nullptr, nullptr};
  float gain = 6.0f;
  std::vector<float> in = std::vector<float>(2 * kBlock, 0.25f);
  std::vector<float> out = std::vector<float>(2 * kBlock);
};

void BM_LilvRunDirect(benchmark::State& state) {
  UseDebianPlugins();
  DirectAmp direct;
  for (auto _ : state) {
    direct.run();
    benchmark::DoNotOptimize(direct.out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_LilvRunDirect);

// The host's process() and the direct run taken in turns within one loop, so that the load of
// a shared machine falls on both alike; overhead_pct = 100 * (process / direct - 1).
void BM_HostOverheadInTurns(benchmark::State& state) {
  UseDebianPlugins();
  Engine engine(std::make_unique<OfflineBackend>(), EngineOptions{});
  auto amp = Lv2Effect::create(engine, kAmp, 44100, 2);
  amp->setValue(0, 6.0f);
  DirectAmp direct;
  std::vector<float> block(2 * kBlock, 0.25f);
  std::chrono::nanoseconds host{0}, bare{0};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    amp->process(block.data(), kBlock, 2, 44100);
    const auto t1 = std::chrono::steady_clock::now();
    direct.run();
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(block.data());
    benchmark::DoNotOptimize(direct.out.data());
    host += t1 - t0;
    bare += t2 - t1;
  }
  state.counters["overhead_pct"] = 100.0 * (double(host.count()) / double(bare.count()) - 1.0);
}
BENCHMARK(BM_HostOverheadInTurns);

}  // namespace

BENCHMARK_MAIN();
