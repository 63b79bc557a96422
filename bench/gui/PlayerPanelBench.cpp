// Deck panels and control bars on Qt's offscreen platform: one repaint of a 480 x 160 panel of a
// playing deck, and the CPU time of eight panels and two control bars running their timer passes
// for 10 simulated seconds (100 panel passes and 50 bar passes each, with their repaints).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <ctime>
#include <memory>
#include <vector>

#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "playout/control/PlaybackControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "tests/playout/PlayoutTestSupport.h"
#include "tests/support/Wait.h"

namespace {

// Measures deck panels and control bars whose timer passes are called by hand on a manual clock,
// so simulated seconds cost only the work done in them. The setup writes the deck options, builds
// the controls, starts their decks and moves the clock on; ShowPanels then adds a panel per deck
// and a bar per control, and has to run before those lists are used. CPU time is read for the
// whole process, so waiting is free but work on other threads counts.
double ProcessSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/// Two playback controls of four decks each, every deck playing a 200 s item, the manual clock
/// 60 s in.
class PanelSetup : public kes::test::PlayoutTestBase {
 public:
  PanelSetup() {
    using namespace kes;
    for (std::int32_t c = 0; c < 2; ++c) {
      // Written before the control is made, so that the player count and deck options are already
      // in the configuration when it is built.
      WriteDeckOptions(c);
      controls.push_back(Make<TPlaybackControl>(data_, c));
      TPlaybackControl& control = *controls.back();
      Updating(control, [&] {
        for (std::int32_t p = 0; p < control.GetPlayerCount(); ++p) {
          Ref<TFilePlaylistItem> item = FileItem("item" + std::to_string(p) + ".mp3", 200);
          item->SetTitle("Track " + std::to_string(p));
          item->GetArtists()->Add("The Examples");
          control.Add(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
          control.Player(p).LoadItem(control.GetItem(p), false);
          control.Player(p).DoStart();
        }
      });
    }
    // Leaves 140 s of each 200 s item. The long benchmark moves the clock 10 s per iteration, so
    // its three iterations end at 90 s with the decks still playing; from 14 iterations on they
    // would reach the end of their items.
    Advance(60000);
  }
  ~PanelSetup() {
    // Panels and bars were given references to the controls and players, so they are destroyed
    // before the decks are closed and the controls released.
    panels.clear();
    bars.clear();
    for (const auto& control : controls)
      kes::Updating(*control, [&] {
        for (std::int32_t p = 0; p < control->GetPlayerCount(); ++p) {
          control->Player(p).DoStop();
          control->Player(p).Close();
        }
      });
    controls.clear();
    kes::test::PlaybackControlThreadsGone();
  }
  void ShowPanels() {
    for (const auto& control : controls) {
      const kes::Ref<kes::IPlaybackControl> c(control.get());
      for (std::int32_t p = 0; p < control->GetPlayerCount(); ++p) {
        panels.push_back(std::make_unique<kes::gui::TOrdinaryPlayer>(nullptr, data_, c->GetPlayer(p), c));
        panels.back()->resize(480, 160);
        panels.back()->show();
      }
      bars.push_back(std::make_unique<kes::gui::TKestrovaControlBar>(nullptr, c, data_));
      bars.back()->resize(900, bars.back()->height());
      bars.back()->show();
    }
    // Handles the events left over from showing the widgets, so they do not land in the first
    // timed pass.
    QCoreApplication::processEvents();
  }
  void Step(std::int64_t ms) { Advance(ms); }
  std::vector<kes::Ref<kes::TPlaybackControl>> controls;
  // Ordered by control, then by deck: with four decks per control, deck 1 of control 1 is at index
  // 5.
  std::vector<std::unique_ptr<kes::gui::TOrdinaryPlayer>> panels;
  std::vector<std::unique_ptr<kes::gui::TKestrovaControlBar>> bars;

 private:
  void WriteDeckOptions(std::int32_t control) {
    using namespace kes;
    // This count has to match the bound of the loop below, or some decks would keep their default
    // options.
    instance_->Config().WriteInteger(ccMain, "Playlist" + std::to_string(control), "PlayerCount", 4);
    for (std::int32_t p = 0; p < 4; ++p) {
      TPlayerControlOptions options = TPlayerControl::DefaultOptions();
      for (TPlayerControlOption o : {poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF})
        options.Exclude(o);
      WritePlayerControlOptions(instance_->Config(), ccMain, TOrdinaryPlayerControl::SectionName(control, p),
                                options);
    }
  }
};

void BM_PlayerPanelRepaint(benchmark::State& state) {
  kes::gui::QtGuiEventLoop loop;
  PanelSetup setup;
  setup.ShowPanels();
  kes::gui::TOrdinaryPlayer& panel = *setup.panels.front();
  for (auto _ : state)
    panel.repaint();
}
BENCHMARK(BM_PlayerPanelRepaint)->Unit(benchmark::kMicrosecond);

void BM_PanelsAndBarsTenSimulatedSeconds(benchmark::State& state) {
  kes::gui::QtGuiEventLoop loop;
  PanelSetup setup;
  setup.ShowPanels();
  double cpu = 0;
  for (auto _ : state) {
    const double start = ProcessSeconds();
    for (int tick = 0; tick < 100; ++tick) {
      setup.Step(100);
      for (const auto& panel : setup.panels)
        panel->RefreshTimer();
      // Even ticks only, which gives the bars one pass per 200 ms of simulated time against the
      // panels' 100 ms.
      if (tick % 2 == 0)
        for (const auto& bar : setup.bars)
          bar->Tick();
      // Runs once per tick, after both kinds of pass, so repaints they requested are painted and
      // charged within the same tick.
      QCoreApplication::processEvents();
    }
    cpu += ProcessSeconds() - start;
  }
  // The share of one core the panels and bars take over 10 s of simulated time.
  state.counters["core_percent"] = 100.0 * cpu / (10.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PanelsAndBarsTenSimulatedSeconds)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
