// Saving, loading and clearing a persistent list of 10,000 fake items through a file (goal: under
// 100 ms for saving and loading, each on one core). Two kinds of items: small persistent items
// (songs and jingles) and fake playlist items, which carry what every playlist item has (update
// object, artists and attributes adapters, icon data, about thirty fields).
#include <benchmark/benchmark.h>

#include <string>

#include "core/factory/Factory.h"
#include "tests/core/factory/PersistenceTestSupport.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace {

using namespace kes;

constexpr int kItems = 10000;

/// What every fixture has: an instance, its factory, a folder for the file and the filled list.
template <class L>
struct Base {
  using List = L;
  Ref<List> Empty() {
    Ref<List> empty = Make<List>(data);
    empty->SetFactory(&factory);
    return empty;
  }
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data{instance.get()};
  TFactory factory{data};
  test::TempFolder folder{"kestrova-bench"};
  Ref<List> list;
};

struct SmallItems : Base<test::TFakeList> {
  SmallItems() {
    test::RegisterFakeItems(factory);
    list = Filled();
  }
  Ref<List> Filled() {
    Ref<List> filled = Empty();
    for (int i = 0; i < kItems; ++i) {
      if (i % 4 == 3) {
        Ref<test::TFakeJingle> jingle = Make<test::TFakeJingle>(data);
        jingle->Set("Jingle " + std::to_string(i));
        filled->Add(Ref<IInterface>(static_cast<IPersistentListItem*>(jingle.get())));
      } else {
        Ref<test::TFakeSong> song = Make<test::TFakeSong>(data);
        song->Set("Song number " + std::to_string(i), 180000 + i);
        filled->Add(Ref<IInterface>(static_cast<IPersistentListItem*>(song.get())));
      }
    }
    return filled;
  }
};

struct PlaylistItems : Base<test::TFakeItemList> {
  PlaylistItems() {
    test::RegisterFakePlaylistItems(factory);
    list = Filled();
  }
  Ref<List> Filled() {
    Ref<List> filled = Empty();
    filled->BeginUpdate();
    for (int i = 0; i < kItems; ++i) {
      Ref<test::TFakePlaylistItem> item = Make<test::TFakePlaylistItem>(data);
      item->GetArtists()->Add("Artist " + std::to_string(i % 97));
      item->SetTitle("Song number " + std::to_string(i));
      item->SetItemType(pitMusic);
      item->SetDuration((180 + i % 60) * kTimeValuePerSecond);
      item->SetFilename("/music/archive/" + std::to_string(i) + ".mp3");
      filled->Add(Ref<IInterface>(static_cast<IFilePlaylistItem*>(item.get())));
    }
    filled->EndUpdate();
    return filled;
  }
};

template <class F>
void BM_Save(benchmark::State& state) {
  F f;
  const auto file = f.folder / "list.xml";
  for (auto _ : state)
    f.list->SaveToFile(file);
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Loading into a new, empty list (as opening a file does); freeing the loaded list is not timed.
template <class F>
void BM_Load(benchmark::State& state) {
  F f;
  const auto file = f.folder / "list.xml";
  f.list->SaveToFile(file);
  for (auto _ : state) {
    Ref<typename F::List> loaded = f.Empty();
    loaded->LoadFromFile(file);
    if (loaded->GetCount() != kItems) state.SkipWithError("the list did not load whole");
    state.PauseTiming();
    loaded = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Loading over a list that already holds 10,000 items (its old items are cleared first).
template <class F>
void BM_Reload(benchmark::State& state) {
  F f;
  const auto file = f.folder / "list.xml";
  f.list->SaveToFile(file);
  for (auto _ : state) {
    f.list->LoadFromFile(file);
    if (f.list->GetCount() != kItems) state.SkipWithError("the list did not load whole");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Clearing a list of 10,000 items (the refill is not timed).
template <class F>
void BM_Clear(benchmark::State& state) {
  F f;
  for (auto _ : state) {
    state.PauseTiming();
    Ref<typename F::List> list = f.Filled();
    state.ResumeTiming();
    list->Clear();
    state.PauseTiming();
    list = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK_TEMPLATE(BM_Save, SmallItems)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Load, SmallItems)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Reload, SmallItems)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Save, PlaylistItems)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Load, PlaylistItems)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Reload, PlaylistItems)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Clear, PlaylistItems)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
