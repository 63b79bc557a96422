// Notification scripts under a flood of deck messages: ten loaded scripts, each in its own thread,
// receive 100,000 "PLAYERCONTROL_START" broadcasts; a script either has no ONPLAYERSTART (the
// message is only offered to its plug-ins) or a trivial one (a counter). The run ends when every
// script has answered the end marker behind the flood. Goals: under 20 us per script and message
// without a bound event, under 60 us with the trivial one.

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/factory/Factory.h"
#include "core/messaging/Message.h"
#include "scripting/NotificationScript.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

constexpr int kScripts = 10;
constexpr int kMessages = 100000;

// Counts the end markers the scripts log and drops every other line.
class MarkerLogger final : public TInterfacedObject, public virtual ILogger {
 public:
  void SystemLog(TLogCategory, const std::string& text) override {
    if (text == "done") ++done;
  }
  std::atomic<int> done{0};
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_NotificationFlood(benchmark::State& state) {
  const bool bound = state.range(0) != 0;
  test::TempFolder folder("kestrova-bench-notify");
  std::string text =
      "var starts: Integer;\n"
      "procedure OnExecuteCommand(iCommand: string); begin if iCommand = 'DONE' then SystemLog('done'); "
      "end;\n";
  if (bound)
    text +=
        "procedure OnPlayerStart(iPlaylist, iPlayer: integer; iItem: IPlaylistItem);\n"
        "begin starts := starts + 1; end;\n";
  std::ofstream(folder.Path() / "notify.kxs") << text;

  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<MarkerLogger> logger = Make<MarkerLogger>();
  instance->SetLogger(logger);
  TFactory factory{Ref<IInstanceData>(instance.get())};
  instance->SetFactory(&factory);
  {
    std::vector<Ref<TNotificationScript>> scripts;
    for (int i = 0; i < kScripts; ++i) {
      scripts.push_back(Make<TNotificationScript>(Ref<IInstanceData>(instance.get())));
      scripts.back()->SetFilename((folder.Path() / "notify.kxs").string());
      scripts.back()->SetActive(true);
    }
    Ref<test::TFakePlaylistItem> item = Make<test::TFakePlaylistItem>(Ref<IInstanceData>(instance.get()));
    const Variant itemValue(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
    double cpu = 0;
    for (auto _ : state) {
      logger->done = 0;
      const double cpuStart = ProcessCpuSeconds();
      for (int m = 0; m < kMessages; ++m)
        instance->Dispatcher().BroadcastMessage(MakeMessage(
            "PLAYERCONTROL_START", 0,
            {Variant(std::int32_t{0}), Variant(std::int32_t{0}), Variant(std::int32_t{1}), itemValue}));
      instance->Dispatcher().BroadcastMessage(MakeMessage("EXECUTE", 0, {Variant(std::string("DONE"))}));
      while (logger->done.load() < kScripts)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      cpu += ProcessCpuSeconds() - cpuStart;
    }
    const double perScriptMessage = 1e6 / (static_cast<double>(state.iterations()) * kScripts * kMessages);
    state.counters["cpu_us_per_script_msg"] = cpu * perScriptMessage;
    state.counters["msgs"] =
        benchmark::Counter(static_cast<double>(kMessages), benchmark::Counter::kIsIterationInvariantRate);
    for (const Ref<TNotificationScript>& script : scripts)
      script->SetActive(false);
  }
  instance->SetFactory(nullptr);
  instance->SetLogger(nullptr);
  state.SetLabel(bound ? "trivial ONPLAYERSTART" : "no bound event");
}
BENCHMARK(BM_NotificationFlood)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kes

BENCHMARK_MAIN();
