// Saving and loading a persistent list of 10,000 fake playlist items through a file, and
// clearing it (goal: under 100 ms each on one core).
#include <benchmark/benchmark.h>

#include <string>

#include "core/factory/Factory.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace {

using namespace kes;

constexpr int kItems = 10000;

Ref<test::TFakeItemList> FilledList(const Ref<IInstanceData>& data, TFactory& factory) {
  Ref<test::TFakeItemList> list = Make<test::TFakeItemList>(data);
  list->SetFactory(&factory);
  list->BeginUpdate();
  for (int i = 0; i < kItems; ++i) {
    Ref<test::TFakePlaylistItem> item = Make<test::TFakePlaylistItem>(data);
    item->GetArtists()->Add("Artist " + std::to_string(i % 97));
    item->SetTitle("Song number " + std::to_string(i));
    item->SetItemType(pitMusic);
    item->SetDuration((180 + i % 60) * kTimeValuePerSecond);
    item->SetFilename("/music/archive/" + std::to_string(i) + ".mp3");
    list->Add(Ref<IInterface>(static_cast<IFilePlaylistItem*>(item.get())));
  }
  list->EndUpdate();
  return list;
}

struct Fixture {
  Fixture() {
    test::RegisterFakePlaylistItems(factory);
    list = FilledList(data, factory);
  }
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data{instance.get()};
  TFactory factory{data};
  Ref<test::TFakeItemList> list;
  test::TempFolder folder{"kestrova-bench"};
};

void BM_SavePlaylistItems(benchmark::State& state) {
  Fixture f;
  const auto file = f.folder / "items.kxp";
  for (auto _ : state)
    f.list->SaveToFile(file);
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Loading into a new, empty list (as opening a file does); freeing the loaded list is not timed.
void BM_LoadPlaylistItems(benchmark::State& state) {
  Fixture f;
  const auto file = f.folder / "items.kxp";
  f.list->SaveToFile(file);
  for (auto _ : state) {
    Ref<test::TFakeItemList> loaded = Make<test::TFakeItemList>(f.data);
    loaded->SetFactory(&f.factory);
    loaded->LoadFromFile(file);
    if (loaded->GetCount() != kItems) state.SkipWithError("the list did not load whole");
    state.PauseTiming();
    loaded = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Loading over a list that already holds 10,000 items (its old items are cleared first).
void BM_ReloadPlaylistItems(benchmark::State& state) {
  Fixture f;
  const auto file = f.folder / "items.kxp";
  f.list->SaveToFile(file);
  for (auto _ : state) {
    f.list->LoadFromFile(file);
    if (f.list->GetCount() != kItems) state.SkipWithError("the list did not load whole");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Clearing a list of 10,000 items (the refill is not timed).
void BM_ClearPlaylistItems(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    state.PauseTiming();
    Ref<test::TFakeItemList> list = FilledList(f.data, f.factory);
    state.ResumeTiming();
    list->Clear();
    state.PauseTiming();
    list = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_SavePlaylistItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPlaylistItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadPlaylistItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClearPlaylistItems)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
