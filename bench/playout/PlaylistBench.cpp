// A playlist of 10,000 file items with titles, artists, durations and cue points, as a station's
// week of music: saving it as a .kxp file, loading it back, and the start-time pass that runs
// after every change (goals: load and save under 200 ms each, start times under 10 ms, one core).
#include <benchmark/benchmark.h>

#include <string>

#include "core/factory/Factory.h"
#include "core/interfaces/IPlaylist.h"
#include "core/tools/FileTools.h"
#include "playout/engine/CoreModule.h"
#include "playout/playlist/Playlist.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace {

using namespace kes;

constexpr int kItems = 10000;
constexpr TTimeValue kSecond = 10'000'000;

/// An instance with the core module's classes and a filled playlist saved once to a file.
struct Fixture {
  Fixture() {
    instance->SetFactory(&factory);
    module = Make<TCoreModule>(Ref<IInstanceData>(instance.get()));
    module->Initialize();
    playlist = factory.CreatePlaylist();
    playlist->BeginUpdate();
    for (int i = 0; i < kItems; ++i) {
      Ref<IFilePlaylistItem> item =
          As<IFilePlaylistItem>(factory.CreatePlaylistItemFromXMLString("<PlaylistItem Class=\"File\"/>"));
      item->SetFilename("/srv/music/artist" + std::to_string(i % 400) + "/song" + std::to_string(i) + ".mp3");
      item->SetTitle("Song number " + std::to_string(i));
      item->GetArtists()->Add("Artist " + std::to_string(i % 400));
      item->SetDuration((180 + i % 60) * kSecond);
      item->SetCuePosition(ptCueIn, kSecond / 2);
      item->SetCuePosition(ptStartNext, (170 + i % 60) * kSecond);
      if (i % 500 == 0) item->SetStartTime(sttFixed, TDateTime((i % 24) / 24.0));
      playlist->Add(Ref<IInterface>(static_cast<IPersistentListItem*>(item.get())));
    }
    playlist->EndUpdate();
    playlist->SaveToFile(file);
  }
  ~Fixture() {
    playlist = nullptr;
    module->Finalize();
    module = nullptr;
    instance->SetFactory(nullptr);
  }

  Ref<test::TestInstance> instance = test::MakeTestInstance();
  TFactory factory{Ref<IInstanceData>(instance.get())};
  Ref<TCoreModule> module;
  test::TempFolder folder{"kestrova-bench"};
  std::string file = folder.File("week.kxp");
  Ref<IPlaylist> playlist;
};

void BM_SavePlaylist(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state)
    fixture.playlist->SaveToFile(fixture.file);
}
BENCHMARK(BM_SavePlaylist)->Unit(benchmark::kMillisecond);

void BM_LoadPlaylist(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    Ref<IPlaylist> loaded = fixture.factory.CreatePlaylistFromFile(fixture.file);
    benchmark::DoNotOptimize(loaded->GetCount());
    state.PauseTiming();
    loaded = nullptr;  // freeing the items is not part of loading
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadPlaylist)->Unit(benchmark::kMillisecond);

void BM_CalculateStartTimes(benchmark::State& state) {
  Fixture fixture;
  TPlaylist& playlist = dynamic_cast<TPlaylist&>(*fixture.playlist);
  for (auto _ : state) {
    playlist.BeginUpdate();
    playlist.CalculateStartTimes(TDateTime(46377.25));
    playlist.EndUpdate();
  }
}
BENCHMARK(BM_CalculateStartTimes)->Unit(benchmark::kMillisecond);

/// An extended M3U list of 10,000 entries (an information line and a file name each) imported
/// into a new playlist. The files do not exist, so this is the list's own cost, not tag reading.
void BM_ImportM3U(benchmark::State& state) {
  Fixture fixture;
  std::string text;
  for (int i = 0; i < kItems; ++i)
    text += "#EXTINF:1,t" + std::to_string(i) + "\n" +
            fixture.folder.File("m/" + std::to_string(i) + ".mp3") + "\n";
  const std::string list = fixture.folder.File("entries.m3u");
  WriteFileAtomic(list, text);
  for (auto _ : state) {
    Ref<IPlaylist> loaded = fixture.factory.CreatePlaylistFromFile(list);
    benchmark::DoNotOptimize(loaded->GetCount());
    state.PauseTiming();
    loaded = nullptr;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportM3U)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
