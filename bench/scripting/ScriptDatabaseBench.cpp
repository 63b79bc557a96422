// A search over a script database whose script keeps 10,000 songs in a TStringList: the whole
// operation as a browser calls it (update, script routine, items made, linked and appended to
// the caller's playlist). The goal: under 50 ms.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/factory/Factory.h"
#include "core/interfaces/IPlaylist.h"
#include "playout/engine/CoreModule.h"
#include "scripting/ScriptDatabase.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

constexpr int kSongs = 10000;

const char* const kScript = R"(var
  Songs: TStringList;

procedure SearchItems(const text: string; playlist: IPlaylist);
var
  k: Integer;
  key: string;
  item: IPlaylistItem;
begin
  key := LowerCase(text);
  for k := 0 to Songs.Count - 1 do
    if Pos(key, LowerCase(Songs[k])) > 0 then
    begin
      item := Factory.CreateDummyPlaylistItem;
      item.SetDatabaseID(IntToStr(k));
      item.SetTitle(Songs[k]);
      playlist.Add(item);
    end;
end;

function CreatePlaylistItem(const id: string): IPlaylistItem;
begin
  Result := nil;
end;

procedure SavePlaylistItem(item: IPlaylistItem);
begin
end;

begin
  Songs := TStringList.Create;
  Songs.LoadFromFile('songs.csv');
end.
)";

// Songs whose number is a multiple of `every` have "Love" in the title; the search for "love"
// finds kSongs / every of them.
void BM_ScriptDatabaseSearch(benchmark::State& state) {
  const int every = static_cast<int>(state.range(0));
  test::TempFolder folder("kestrova-scriptdb-bench");
  {
    std::ofstream songs(folder.Path() / "songs.csv", std::ios::binary);
    for (int k = 0; k < kSongs; ++k)
      songs << k << ";Artist " << k << ";" << (k % every == 0 ? "Love Song " : "Song ") << k << ";180\n";
    std::ofstream(folder.Path() / "songs.kxs", std::ios::binary) << kScript;
  }
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data(instance.get());
  TFactory factory(data);
  instance->SetFactory(&factory);
  Make<TCoreModule>(data)->Initialize();
  {
    Ref<TScriptDatabase> db = Make<TScriptDatabase>(data);
    db->SetFilename((folder.Path() / "songs.kxs").string());
    db->SetActiveSync();
    std::int32_t found = 0;
    for (auto _ : state) {
      state.PauseTiming();
      Ref<IPlaylist> playlist = factory.CreatePlaylist();
      state.ResumeTiming();
      db->SearchItems("love", playlist);
      found = playlist->GetCount();
      state.PauseTiming();
      playlist = nullptr;
      state.ResumeTiming();
    }
    if (found != kSongs / every) state.SkipWithError("the search found the wrong number of songs");
    state.counters["found"] = found;
    state.SetItemsProcessed(state.iterations() * kSongs);
    db->SetActive(false);
  }
  instance->Dispatcher().Stop();
  instance->SetFactory(nullptr);
}
BENCHMARK(BM_ScriptDatabaseSearch)->Arg(100)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kes
BENCHMARK_MAIN();
