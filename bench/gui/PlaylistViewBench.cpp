// Playlist views on Qt's offscreen platform: sorting a 10,000-row text playlist view by title in
// natural order, and copying 1,000 items to the clipboard (XML, text and file list).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <algorithm>
#include <random>

#include "core/factory/Factory.h"
#include "core/interfaces/IPlaylist.h"
#include "gui/lists/TextPlaylistTreeView.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "gui/tools/Clipboard.h"
#include "playout/engine/CoreModule.h"
#include "tests/support/TestInstance.h"

namespace {

/// An instance whose factory has the playout classes, and a playlist of `count` file items
/// titled "Track <n>" in shuffled order.
struct PlaylistSetup {
  // The core module is initialized after the factory is set on the instance and before the first
  // item is created, because that step gives the factory its playout classes.
  explicit PlaylistSetup(int count) {
    instance->SetFactory(&factory);
    kes::Make<kes::TCoreModule>(data)->Initialize();
    playlist = factory.CreatePlaylist();
    std::vector<int> numbers(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
      numbers[static_cast<std::size_t>(i)] = i + 1;
    // A fixed seed repeats the same shuffle on every run with the same standard library, so
    // results can be compared.
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    playlist->BeginUpdate();
    // The number modulo 97 picks the folder: "Track 100" is placed under "Artist 3".
    for (int n : numbers) {
      const std::string title = "Track " + std::to_string(n);
      kes::Ref<kes::IPlaylistItem> item(
          factory.CreateFilePlaylistItem("/music/Artist " + std::to_string(n % 97) + "/" + title + ".mp3", {})
              .get());
      item->SetTitle(title);
      playlist->Add(kes::Ref<kes::IInterface>(item.get()));
    }
    playlist->EndUpdate();
  }
  // The instance holds a pointer to the factory member, so it is cleared here, before the members
  // are destroyed, and after the dispatcher has stopped.
  ~PlaylistSetup() {
    instance->Dispatcher().Stop();
    instance->SetFactory(nullptr);
  }
  // Declaration order matters: data is built from instance and factory from data, and destruction
  // runs the other way, playlist first.
  kes::Ref<kes::test::TestInstance> instance = kes::test::MakeTestInstance();
  kes::Ref<kes::IInstanceData> data{instance.get()};
  kes::TFactory factory{data};
  kes::Ref<kes::IPlaylist> playlist;
};

void BM_TextPlaylistSortByTitle(benchmark::State& state) {
  kes::gui::QtGuiEventLoop loop;
  PlaylistSetup setup(10000);
  kes::gui::TTextPlaylistTreeView view(nullptr, setup.data, setup.playlist);
  view.resize(600, 400);
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting by column -1 puts the proxy back into the playlist's shuffled order. Without it,
    // every iteration after the first would sort rows that are already in order.
    view.Proxy().sort(-1);
    state.ResumeTiming();
    view.Proxy().sort(kes::gui::TTextPlaylistTreeView::colTitle, Qt::AscendingOrder);
  }
  const QModelIndex first = view.model()->index(0, kes::gui::TTextPlaylistTreeView::colTitle);
  if (first.data().toString() != QStringLiteral("Track 1")) state.SkipWithError("not sorted");
}
BENCHMARK(BM_TextPlaylistSortByTitle)->Unit(benchmark::kMillisecond);

void BM_CopyPlaylistToClipboard(benchmark::State& state) {
  kes::gui::QtGuiEventLoop loop;
  PlaylistSetup setup(1000);
  for (auto _ : state)
    kes::gui::CopyPlaylistToClipboard(setup.playlist);
  // Checks the last copy only, after the timing: one URL is expected per item, and any other count
  // marks the run as failed.
  if (QApplication::clipboard()->mimeData()->urls().size() != 1000) state.SkipWithError("incomplete copy");
}
BENCHMARK(BM_CopyPlaylistToClipboard)->Unit(benchmark::kMillisecond);

}  // namespace
