// Connecting the file databases: an on-the-fly folder database of 10,000 files from its cache
// file with AutoRescan off (the cache is read and written again, the folder is not looked at),
// and a library file of 20,000 tracks in 200 albums with 50 playlists of 100 tracks.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "DB/files/OnTheFlyDatabase.h"
#include "DB/files/iTunesDatabase.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IStrings.h"
#include "playout/engine/CoreModule.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace {

using namespace kes;

constexpr int kCachedFiles = 10'000;
constexpr int kTracks = 20'000;
constexpr int kPlaylists = 50;

// The fixture both benchmarks share. Members are initialised in the order declared, before the
// constructor body runs, so folder has to stand before music and library, whose paths are taken
// from it.
struct Files {
  Files() {
    instance->SetFactory(&factory);
    Make<TCoreModule>(data)->Initialize();
    Ref<IPlaylist> list = factory.CreateTemporaryPlaylist();
    // Spreads the items over 500 artists, 20 songs each, with lengths of 180 to 299 seconds. Item
    // 1234 becomes artist234/song1234.mp3 by "Artist 234", lasting 180 + 34 = 214 seconds. The
    // loop stores paths only and writes no song to disk.
    for (int i = 0; i < kCachedFiles; ++i) {
      Ref<IFilePlaylistItem> item = factory.CreateFilePlaylistItem(
          music + "/artist" + std::to_string(i % 500) + "/song" + std::to_string(i) + ".mp3", {});
      item->SetTitle("Song " + std::to_string(i));
      item->GetArtists()->SetText("Artist " + std::to_string(i % 500));
      item->SetDuration(static_cast<TTimeValue>(180 + i % 120) * kTimeValuePerSecond);
      list->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
    }
    std::filesystem::create_directories(music);
    // CacheFile gets the same string that the benchmark later passes to SetDirectory, so the
    // database looks for its cache where this list was saved.
    list->SaveToFile(TOnTheFlyDatabase::CacheFile(music));

    std::ofstream xml(library);
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
           "version=\"1.0\">\n<dict>\n<key>Tracks</key>\n<dict>\n";
    // Track IDs run from 1, and the remainders give 100 tracks to an album and 25 to an artist.
    // Total Time is in milliseconds: 180001 for the first track, 200000 for the last.
    for (int i = 1; i <= kTracks; ++i)
      xml << "<key>" << i << "</key>\n<dict>\n<key>Track ID</key><integer>" << i
          << "</integer>\n<key>Name</key><string>Song " << i << "</string>\n<key>Artist</key><string>Artist "
          << i % 800 << "</string>\n<key>Album</key><string>Album " << i % 200
          << "</string>\n<key>Genre</key><string>Genre " << i % 12
          << "</string>\n<key>Track Number</key><integer>" << i % 14 + 1
          << "</integer>\n<key>Total Time</key><integer>" << 180000 + i % 90000
          << "</integer>\n<key>Location</key><string>file://localhost/Users/x/Music/Artist%20" << i % 800
          << "/Song%20" << i << ".mp3</string>\n</dict>\n";
    xml << "</dict>\n<key>Playlists</key>\n<array>\n";
    for (int p = 0; p < kPlaylists; ++p) {
      xml << "<dict>\n<key>Name</key><string>Playlist " << p
          << "</string>\n<key>Playlist Items</key>\n<array>\n";
      // Playlist p holds the 100 consecutive IDs from p * 100 + 1, so the last one (p = 49) holds
      // 4901 to 5000. The remainder keeps IDs within the existing tracks if the counts are
      // changed.
      for (int t = 0; t < 100; ++t)
        xml << "<dict><key>Track ID</key><integer>" << (p * 100 + t) % kTracks + 1 << "</integer></dict>\n";
      xml << "</array>\n</dict>\n";
    }
    xml << "</array>\n</dict>\n</plist>\n";
  }
  ~Files() {
    // The dispatcher stops while everything it might use still exists. The factory is then
    // detached because it is destroyed before instance, which was declared first.
    instance->Dispatcher().Stop();
    instance->SetFactory(nullptr);
  }

  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data{instance.get()};
  TFactory factory{data};
  test::TempFolder folder{"kestrova-filedb-bench"};
  std::string music = folder.File("music");
  std::string library = folder.File("iTunes Music Library.xml");
};

Files& Shared() {
  // Built on the first call, which both benchmarks make ahead of their timed loop, so writing the
  // files is not measured.
  static Files files;
  return files;
}

void BM_OnTheFlyConnectFromCache(benchmark::State& state) {
  Files& files = Shared();
  for (auto _ : state) {
    Ref<TOnTheFlyDatabase> db = Make<TOnTheFlyDatabase>(files.data);
    db->SetDirectory(files.music);
    db->SetAutoRescan(false);
    db->SetActiveSync();
    if (db->GetState() != dsConnected) state.SkipWithError("not connected");
    // Disconnecting is inside the timed loop, so a figure covers creating, connecting and closing
    // one database object.
    db->SetActive(false);
  }
  state.counters["files"] = kCachedFiles;
}
BENCHMARK(BM_OnTheFlyConnectFromCache)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ITunesConnect(benchmark::State& state) {
  Files& files = Shared();
  for (auto _ : state) {
    Ref<TiTunesDatabase> db = Make<TiTunesDatabase>(files.data);
    db->SetMusicLibrary(files.library);
    db->SetActiveSync();
    // A failed connection marks the run as an error, so that its short time is not taken for a
    // result.
    if (db->GetState() != dsConnected) state.SkipWithError("not connected");
    db->SetActive(false);
  }
  state.counters["tracks"] = kTracks;
}
BENCHMARK(BM_ITunesConnect)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
