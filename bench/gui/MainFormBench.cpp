// The on-air main window on Qt's offscreen platform: from the start of the run (the window is
// made and builds the engine) to its first painted frame, with 3 playlists of 2 decks each and a
// cart wall of 20 slots on the fake device of the playout tests. The teardown is not timed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <filesystem>

#include "core/remote/ClientList.h"
#include "core/remote/RemoteController.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "tests/gui/MainFormTestSupport.h"
#include "tests/playout/PlayoutTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace {

/// Counts the paint events of one widget.
class PaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

/// The instance around the window: a root folder, the remote controller, the client list and the
/// settings of 3 playlists of 2 decks (no auto-load) and a 5 x 4 cart wall.
class MainFormSetup : public kes::test::PlayoutTestBase {
 public:
  MainFormSetup() { kes::test::PrepareMainWindowInstance(*instance_, root_.File(""), 3, 5, 4); }
  ~MainFormSetup() {
    kes::test::PlaybackControlThreadsGone();
    instance_->SetClients(nullptr);
    instance_->SetRemoteController(nullptr);
  }
  kes::Ref<kes::IInstanceData> Data() const { return data_; }

 private:
  kes::test::TempFolder root_{"kes-bench-main"};
};

void BM_MainWindowRunToFirstFrame(benchmark::State& state) {
  kes::gui::QtGuiEventLoop loop;
  MainFormSetup setup;
  for (auto _ : state) {
    auto form = std::make_unique<kes::test::GridMainForm>(setup.Data());
    form->Build();
    PaintCounter counter;
    // The last deck panel is painted once the whole window has been.
    form->Player(2, 1)->installEventFilter(&counter);
    form->resize(1280, 800);
    form->show();
    QElapsedTimer limit;
    limit.start();
    while ((counter.paints == 0 || form->windowTitle().isEmpty()) && limit.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.PauseTiming();
    state.counters["decks"] = form->DeckCount();
    state.counters["cart_slots"] =
        form->Cartwall() ? static_cast<double>(form->Cartwall()->Panels().size()) : 0;
    form->Teardown();
    form.reset();
    kes::test::PlaybackControlThreadsGone();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MainWindowRunToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
