// An on-air playlist of 1,000 file items in automation, one item playing and the next one
// pre-loaded in the second deck: the CPU time of the change hook as one deck event runs it, and
// of one tick of the update thread, without and with live backtiming (goal: under 1 ms each).
#include <benchmark/benchmark.h>

#include <string>

#include "playout/control/PlaybackControl.h"
#include "tests/playout/control/ControlTestSupport.h"

namespace {

using namespace kes;

constexpr int kItems = 1000;

/// The control with its playlist, the manual clock and the fake device of the control tests.
class Fixture : public test::ControlTestBase {
 public:
  explicit Fixture(bool liveBacktiming) {
    control_ = Make<TPlaybackControl>(data_, 0);
    if (liveBacktiming) {
      TPlaybackControlOptions options = control_->GetOptions();
      control_->SetOptions(options.Include(plcoLiveBacktiming));
    }
    control_->SetAutomation(true);
    Updating(*control_, [&] {
      for (int i = 0; i < kItems; ++i) {
        Ref<TFilePlaylistItem> item =
            FileItem("song" + std::to_string(i) + ".mp3", 180 + i % 60, 172 + i % 60);
        // Fixed times late in the evening: the tick watches them, none is due while it runs.
        if (i % 100 == 99) item->SetStartTime(sttFixed, TDateTime((20.0 + i / 250) / 24.0));
        control_->Add(Ref<IInterface>(static_cast<IPersistentListItem*>(item.get())));
      }
    });
    control_->AutomationPlay();
    Advance(0);
  }
  ~Fixture() { control_ = nullptr; }

  TPlaybackControl& Control() { return *control_; }

 private:
  Ref<TPlaybackControl> control_;
};

void BM_ChangeHookPerDeckEvent(benchmark::State& state) {
  Fixture fixture(false);
  for (auto _ : state)
    fixture.Control().ForceUpdate();  // a deck's change message ends in this same update
}
BENCHMARK(BM_ChangeHookPerDeckEvent)->Unit(benchmark::kMicrosecond);

void BM_UpdateThreadTick(benchmark::State& state) {
  Fixture fixture(state.range(0) != 0);
  for (auto _ : state)
    fixture.Control().Tick();
}
BENCHMARK(BM_UpdateThreadTick)->ArgName("liveBacktiming")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
