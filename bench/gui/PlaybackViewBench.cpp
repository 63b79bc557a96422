// The on-air playlist view of 10,000 items on Qt's offscreen platform at 1920x1080: a full
// repaint, a page scroll, following an item inserted at the top from another thread, one
// overlay tick with two playing decks, and the heap per row; beside it a QTreeWidget holding the
// same rows as texts (repaint, page scroll, and rebuilding its rows to follow a change).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QScrollBar>
#include <QTreeWidget>
#include <thread>

#include "gui/playlist/PlaybackTreeView.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "playout/control/PlaybackControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "tests/playout/PlayoutTestSupport.h"
#include "tests/support/Wait.h"

namespace {

// Measures a live playlist view against a real playback control, then the same rows in a
// QTreeWidget for comparison. Each playlist view benchmark makes the event loop first, then a
// setup that fills the control and starts two decks, then calls ShowView, before which the view
// pointer is null. Timed bodies either paint at once through the viewport's repaint or pump
// processEvents for work that reaches the GUI thread as events. Steps that only restore the
// starting state run with the timing paused.
constexpr int kRows = 10000;

// Bytes malloc has handed out and not yet got back, so the difference of two readings is net
// growth: blocks freed in between cancel out. Blocks that malloc serves by mmap are counted in
// another field of the structure and are not part of this number.
std::size_t HeapInUse() {
  return mallinfo2().uordblks;
}

/// A playback control of two decks (no auto-load) with `kRows` file items, deck 0 and deck 1
/// playing the first two, and the view of it.
class PlaybackSetup : public kes::test::PlayoutTestBase {
 public:
  PlaybackSetup() {
    using namespace kes;
    // The automatic load, unload and stop options are removed before the control is made, so the
    // explicit LoadItem and DoStart calls below decide what the decks hold.
    for (std::int32_t p = 0; p < 2; ++p) {
      TPlayerControlOptions options = TPlayerControl::DefaultOptions();
      for (TPlayerControlOption o : {poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF})
        options.Exclude(o);
      WritePlayerControlOptions(instance_->Config(), ccMain, TOrdinaryPlayerControl::SectionName(0, p),
                                options);
    }
    control = Make<TPlaybackControl>(data_, 0);
    Updating(*control, [&] {
      for (int i = 0; i < kRows; ++i) {
        // Lengths run from 120 to 319 s and artist names repeat after 97 rows: item 250 lasts 170
        // s, and item 100 has "Artist 3".
        Ref<TFilePlaylistItem> item = FileItem("item" + std::to_string(i) + ".mp3", 120 + i % 200);
        item->SetTitle("Track " + std::to_string(i));
        item->GetArtists()->Add("Artist " + std::to_string(i % 97));
        // Going through IPlaylistItem settles which base the IInterface pointer is reached by; the
        // insert benchmark takes the same route.
        control->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
      }
      for (std::int32_t p = 0; p < 2; ++p) {
        control->Player(p).LoadItem(control->GetItem(p), false);
        control->Player(p).DoStart();
      }
    });
    // Five seconds on the manual clock put both decks partway into their items, of 120 s and 121
    // s, before a view exists.
    Advance(5000);
  }
  // The order matters: the view refers to the control, so it goes first, then the decks are
  // stopped and closed. The wait for the control's threads comes last, because until the line
  // before it this setup still holds a reference to the control.
  ~PlaybackSetup() {
    view.reset();
    kes::Updating(*control, [&] {
      for (std::int32_t p = 0; p < 2; ++p) {
        control->Player(p).DoStop();
        control->Player(p).Close();
      }
    });
    control = nullptr;
    kes::test::PlaybackControlThreadsGone();
  }
  void ShowView() {
    // Read before the view is constructed, so its model, its widgets and whatever the first paint
    // allocates all count.
    const std::size_t before = HeapInUse();
    view = std::make_unique<kes::gui::TPlaybackTreeView>(
        nullptr, kes::Ref<kes::IPlaybackControl>(control.get()), data_);
    view->resize(1920, 1080);
    view->show();
    view->viewport()->repaint();
    QCoreApplication::processEvents();
    // The view's fixed cost is spread over the rows too: 1,000,000 bytes that do not depend on the
    // row count would add 100 bytes to this figure.
    heapPerRow = static_cast<double>(HeapInUse() - before) / kRows;
  }
  kes::Ref<kes::TFilePlaylistItem> NewItem(const std::string& name) { return FileItem(name, 60); }
  kes::Ref<kes::TPlaybackControl> control;
  std::unique_ptr<kes::gui::TPlaybackTreeView> view;
  // Stays 0 until ShowView has run.
  double heapPerRow = 0;
};

void BM_PlaybackViewRepaint(benchmark::State& state) {
  kes::gui::QtGuiEventLoop loop;
  PlaybackSetup setup;
  setup.ShowView();
  // repaint() paints before it returns, so one iteration is one complete paint; update() would
  // only queue a request, and several requests can merge into one paint.
  for (auto _ : state)
    setup.view->viewport()->repaint();
  state.counters["heap_bytes_per_row"] = setup.heapPerRow;
}
BENCHMARK(BM_PlaybackViewRepaint)->Unit(benchmark::kMillisecond);

void BM_PlaybackViewPageScroll(benchmark::State& state) {
  kes::gui::QtGuiEventLoop loop;
  PlaybackSetup setup;
  setup.ShowView();
  QScrollBar* bar = setup.view->verticalScrollBar();
  for (auto _ : state) {
    const int next = bar->value() + bar->pageStep();
    // Wraps to the top instead of letting the bar clamp at its end, where later iterations would
    // repaint an unchanged position. With a maximum of 9,990 and a page of 20, the value 9,980 is
    // followed by 0.
    bar->setValue(next > bar->maximum() ? 0 : next);
    setup.view->viewport()->repaint();
  }
}
BENCHMARK(BM_PlaybackViewPageScroll)->Unit(benchmark::kMillisecond);

void BM_PlaybackViewFollowsInsertAtTop(benchmark::State& state) {
  kes::gui::QtGuiEventLoop loop;
  PlaybackSetup setup;
  setup.ShowView();
  int n = 0;
  const int syncsBefore = setup.view->SyncCount();
  for (auto _ : state) {
    kes::Ref<kes::TFilePlaylistItem> item = setup.NewItem("new" + std::to_string(n++) + ".mp3");
    const int rows = setup.view->Model().Count();
    std::thread inserter([&] {
      setup.control->Insert(0, kes::Ref<kes::IInterface>(static_cast<kes::IPlaylistItem*>(item.get())));
    });
    // The change reaches the model through events handled on this thread, so the wait has to pump
    // them rather than block. The timing thus covers starting the thread, the insert, the sync,
    // the repaint and the join.
    while (setup.view->Model().Count() == rows)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    setup.view->viewport()->repaint();
    inserter.join();
    state.PauseTiming();
    // Undoes the insert outside the timing. Waiting until the model has the old count again keeps
    // the sync for this deletion out of the next iteration and starts each one from the same
    // number of rows.
    setup.control->Delete(0);
    while (setup.view->Model().Count() != rows)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    state.ResumeTiming();
  }
  // Every iteration makes two changes, the insert and the delete, and both are counted although
  // only the insert is timed: 40 syncs in 20 iterations give 1.0. A larger value means that single
  // changes caused more than one sync.
  state.counters["syncs_per_change"] = static_cast<double>(setup.view->SyncCount() - syncsBefore) /
                                       (2.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PlaybackViewFollowsInsertAtTop)->Unit(benchmark::kMillisecond);

void BM_PlaybackViewOverlayTick(benchmark::State& state) {
  kes::gui::QtGuiEventLoop loop;
  PlaybackSetup setup;
  setup.ShowView();
  for (auto _ : state) {
    setup.view->UpdateOverlay();
    // Delivers the paint events the update may have queued, so their cost falls inside the
    // measured tick.
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_PlaybackViewOverlayTick)->Unit(benchmark::kMicrosecond);

/// The same rows as texts in a QTreeWidget.
std::unique_ptr<QTreeWidget> TreeWidget() {
  auto tree = std::make_unique<QTreeWidget>();
  tree->setColumnCount(7);
  tree->resize(1920, 1080);
  // Items are made without a parent and handed over in one call, which inserts them as a single
  // block; from then on the tree owns and deletes them.
  QList<QTreeWidgetItem*> items;
  for (int i = 0; i < kRows; ++i)
    items.append(new QTreeWidgetItem(QStringList{QString(), QStringLiteral("+ 10:00:00"),
                                                 QStringLiteral("Track %1\nArtist %2").arg(i).arg(i % 97),
                                                 QStringLiteral("3:00"), QString(), QString(), QString()}));
  tree->addTopLevelItems(items);
  tree->show();
  QCoreApplication::processEvents();
  // Paints once here, so that first-time work stays out of the callers' loops.
  tree->viewport()->repaint();
  return tree;
}

void BM_TreeWidgetRepaint(benchmark::State& state) {
  const std::unique_ptr<QTreeWidget> tree = TreeWidget();
  for (auto _ : state)
    tree->viewport()->repaint();
}
BENCHMARK(BM_TreeWidgetRepaint)->Unit(benchmark::kMillisecond);

void BM_TreeWidgetPageScroll(benchmark::State& state) {
  const std::unique_ptr<QTreeWidget> tree = TreeWidget();
  QScrollBar* bar = tree->verticalScrollBar();
  for (auto _ : state) {
    const int next = bar->value() + bar->pageStep();
    // The same wrap as in the playlist view's scroll benchmark, which keeps the two figures
    // comparable.
    bar->setValue(next > bar->maximum() ? 0 : next);
    tree->viewport()->repaint();
  }
}
BENCHMARK(BM_TreeWidgetPageScroll)->Unit(benchmark::kMillisecond);

/// A widget per row cannot follow a list by moves: it is refilled from the list's texts.
void BM_TreeWidgetRebuildsToFollowAChange(benchmark::State& state) {
  const std::unique_ptr<QTreeWidget> tree = TreeWidget();
  for (auto _ : state) {
    // Deletes the items of the previous round, so their destruction is timed as well: 10,000 the
    // first time and 10,001 after that, as each refill stands for the list with one item added.
    tree->clear();
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < kRows + 1; ++i)
      items.append(new QTreeWidgetItem(QStringList{QString(), QStringLiteral("+ 10:00:00"),
                                                   QStringLiteral("Track %1\nArtist %2").arg(i).arg(i % 97),
                                                   QStringLiteral("3:00"), QString(), QString(), QString()}));
    tree->addTopLevelItems(items);
    tree->viewport()->repaint();
  }
}
BENCHMARK(BM_TreeWidgetRebuildsToFollowAChange)->Unit(benchmark::kMillisecond);

}  // namespace
