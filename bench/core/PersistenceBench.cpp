// Saving and loading a persistent list of 10,000 fake items through a file (goal: under 100 ms
// each on one core).
#include <benchmark/benchmark.h>

#include <string>

#include "tests/core/factory/PersistenceTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace {

using namespace kes;

constexpr int kItems = 10000;

struct Fixture {
  Fixture() {
    test::RegisterFakeItems(factory);
    list = Make<test::TFakeList>(data);
    list->SetFactory(&factory);
    for (int i = 0; i < kItems; ++i) {
      if (i % 4 == 3) {
        Ref<test::TFakeJingle> jingle = Make<test::TFakeJingle>(data);
        jingle->Set("Jingle " + std::to_string(i));
        list->Add(Ref<IInterface>(static_cast<IPersistentListItem*>(jingle.get())));
      } else {
        Ref<test::TFakeSong> song = Make<test::TFakeSong>(data);
        song->Set("Song number " + std::to_string(i), 180000 + i);
        list->Add(Ref<IInterface>(static_cast<IPersistentListItem*>(song.get())));
      }
    }
  }
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data{instance.get()};
  TFactory factory{data};
  Ref<test::TFakeList> list;
  test::TempFolder folder{"kestrova-bench"};
};

void BM_SaveList(benchmark::State& state) {
  Fixture f;
  const auto file = f.folder / "list.xml";
  for (auto _ : state)
    f.list->SaveToFile(file);
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Loading into a new, empty list (as opening a file does).
void BM_LoadList(benchmark::State& state) {
  Fixture f;
  const auto file = f.folder / "list.xml";
  f.list->SaveToFile(file);
  for (auto _ : state) {
    Ref<test::TFakeList> loaded = Make<test::TFakeList>(f.data);
    loaded->SetFactory(&f.factory);
    loaded->LoadFromFile(file);
    if (loaded->GetCount() != kItems) state.SkipWithError("the list did not load whole");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Loading over a list that already holds 10,000 items (its old items are cleared first).
void BM_ReloadList(benchmark::State& state) {
  Fixture f;
  const auto file = f.folder / "list.xml";
  f.list->SaveToFile(file);
  for (auto _ : state) {
    f.list->LoadFromFile(file);
    if (f.list->GetCount() != kItems) state.SkipWithError("the list did not load whole");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_SaveList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
