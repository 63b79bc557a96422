// GUI benchmarks on Qt's offscreen platform: the latency of worker messages to a GUI-queue
// handler at 1,000 messages per second, and one row move in a 10,000-row list view kept in step
// by the row plan against a full model reset.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "gui/lists/ListModel.h"
#include "gui/lists/ListSyncPlan.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/support/TestInstance.h"

namespace {

using Clock = std::chrono::steady_clock;

// 1,000 messages, one every millisecond, from a worker through the dispatcher into a GUI
// queue; the latency is from the post to the start of the handler on the GUI thread.
void BM_WorkerToGuiHandlerLatency(benchmark::State& state) {
  kes::gui::QtGuiEventLoop loop;
  kes::Ref<kes::test::TestInstance> instance = kes::test::MakeTestInstance();
  std::vector<double> latencies;
  for (auto _ : state) {
    constexpr int kMessages = 1000;
    std::vector<Clock::time_point> sent(kMessages);
    std::vector<double> got;
    got.reserve(kMessages);
    kes::GuiMessageQueue queue(kes::Ref<kes::IInstanceData>(instance.get()), "GuiBench");
    queue.SetHandler([&](const kes::Ref<kes::IBaseMessage>& m) {
      const int i = m->GetData(0).AsInteger();
      got.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - sent[static_cast<std::size_t>(i)])
              .count());
    });
    std::atomic<bool> done{false};
    std::thread worker([&] {
      const auto start = Clock::now();
      for (int i = 0; i < kMessages; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
        sent[static_cast<std::size_t>(i)] = Clock::now();
        instance->GetMessageDispatcher()->PostMessage(queue.GetHandle(),
                                                      kes::MakeMessage("TICK", 1, {kes::Variant(i)}));
      }
      done = true;
    });
    while (!done || static_cast<int>(got.size()) < kMessages)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    worker.join();
    latencies.insert(latencies.end(), got.begin(), got.end());
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_WorkerToGuiHandlerLatency)->Iterations(3)->Unit(benchmark::kMillisecond);

/// A row object: only its address matters.
class TRow final : public kes::TInterfacedObject {};

struct ListFixture {
  explicit ListFixture(int rows) {
    for (int i = 0; i < rows; ++i)
      items.push_back(kes::Ref<kes::IInterface>(kes::Make<TRow>().get()));
    model.SetText([](const kes::Ref<kes::IInterface>&, int) { return QStringLiteral("row"); });
    model.ResetTo(items);
    view.setUniformRowHeights(true);
    view.setModel(&model);
    view.resize(400, 600);
    view.show();
    view.setCurrentIndex(model.index(rows / 2, 0));
    QCoreApplication::processEvents();
  }
  /// The list after moving row `from` to `to`.
  void Move(int from, int to) {
    kes::Ref<kes::IInterface> item = items[static_cast<std::size_t>(from)];
    items.erase(items.begin() + from);
    items.insert(items.begin() + to, item);
  }
  std::vector<kes::Ref<kes::IInterface>> items;
  kes::gui::TListModel model;
  QTreeView view;
};

std::vector<kes::gui::RowKey> KeysOf(const std::vector<kes::Ref<kes::IInterface>>& items) {
  std::vector<kes::gui::RowKey> keys;
  keys.reserve(items.size());
  for (const auto& i : items)
    keys.push_back(i.get());
  return keys;
}

// range(0): the distance of the move (from row 100 to row 100 + distance).
void BM_ListMoveByPlan(benchmark::State& state) {
  ListFixture f(10000);
  const int from = 100, to = 100 + static_cast<int>(state.range(0));
  bool forward = true;
  for (auto _ : state) {
    forward ? f.Move(from, to) : f.Move(to, from);
    forward = !forward;
    const auto plan =
        kes::gui::PlanListSync(f.model.Keys(), KeysOf(f.items), f.view.currentIndex().row(), {});
    f.model.Apply(plan, f.items);
    if (state.range(1)) benchmark::DoNotOptimize(f.view.indexAt(QPoint(5, 5)));  // the view's pending layout
  }
}
// range(1): 1 runs the view's deferred relayout inside the timing, 0 leaves it to the next paint.
BENCHMARK(BM_ListMoveByPlan)->ArgsProduct({{1, 9899}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_ListMoveByReset(benchmark::State& state) {
  ListFixture f(10000);
  const int from = 100, to = 100 + static_cast<int>(state.range(0));
  bool forward = true;
  for (auto _ : state) {
    forward ? f.Move(from, to) : f.Move(to, from);
    forward = !forward;
    f.model.ResetTo(f.items);
    if (state.range(1)) benchmark::DoNotOptimize(f.view.indexAt(QPoint(5, 5)));
  }
}
// The plan alone, without the model and the view.
void BM_ListMovePlanOnly(benchmark::State& state) {
  ListFixture f(10000);
  const auto before = KeysOf(f.items);
  f.Move(100, 100 + static_cast<int>(state.range(0)));
  const auto after = KeysOf(f.items);
  for (auto _ : state)
    benchmark::DoNotOptimize(kes::gui::PlanListSync(before, after, 5000, {}).steps.data());
}
BENCHMARK(BM_ListMovePlanOnly)->Arg(1)->Arg(9899)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ListMoveByReset)->ArgsProduct({{1, 9899}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
