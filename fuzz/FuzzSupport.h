#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/object/Exceptions.h"
#include "core/object/InterfacedObject.h"
#include "core/persistence/PersistentList.h"
#include "playout/engine/CoreModule.h"
#include "playout/engine/PlaybackEngine.h"
#include "playout/export/PlaylistExportModule.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::fuzz {

/// The fuzzer's bytes as a string (they may hold NUL and any other byte).
inline std::string Bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

/// Runs `read` and swallows the errors a reader reports for bad input (kes::Exception and the
/// exceptions derived from it): they are the expected answer to most inputs. Anything else (a
/// standard library exception out of a reader, a sanitizer report) escapes and ends the run.
template <typename Read>
void Expecting(Read&& read) {
  try {
    read();
  } catch (const Exception&) {
  }
}

/// A logger that keeps nothing (a fuzz run logs millions of lines) and counts the answers of
/// playback controls to "PLAYLIST n CHECK" (each logs one of two texts once it has handled what
/// was sent to it before). Thread-safe.
class CountingLogger final : public TInterfacedObject, public virtual ILogger {
 public:
  void SystemLog(TLogCategory category, const std::string& text) override;
  std::size_t CheckAnswers() const { return checkAnswers_.load(); }

 private:
  std::atomic<std::size_t> checkAnswers_{0};
};

/// What the readers run in, the way the program assembles it: the tests' instance with a real
/// factory holding the core module's and the playlist export module's classes, a manual clock,
/// one fake output device and a private folder for the files the readers open. Made once per
/// process by Get() and never destroyed (libFuzzer ends the process with exit(), while the
/// dispatcher's threads still run). Used by the fuzzing thread; the readers' own threads reach
/// it through the instance.
class Environment {
 public:
  static Environment& Get();

  Ref<IInstanceData> Data() const { return data_; }
  test::TestInstance& Instance() { return *instance_; }
  TFactory& Factory() { return factory_; }
  CountingLogger& Logger() { return *logger_; }
  const std::filesystem::path& Folder() const { return folder_.Path(); }

  /// The first importer whose class takes `extension`, as playlists and file dialogs choose one.
  Ref<IPlaylistImporter> Importer(const std::string& extension);
  /// Writes `bytes` over the file `name` in the private folder; its full name.
  std::string WriteFile(const std::string& name, std::string_view bytes);

  /// Writes `bytes` as the file `name`, loads it into `list` the way the program opens such a
  /// file, and writes the list back as text as a save would. Errors of bad input are expected.
  void LoadListFile(const Ref<IPersistentList>& list, const std::string& name, std::string_view bytes);

  /// An initialised playback engine with `playlists` playlists (two decks each, decks that do
  /// not load by themselves) and a cart wall when `cartwall`, behind the real remote controller
  /// (reached through Instance().GetRemoteController()). Made once, on the first call.
  Ref<TPlaybackEngine> Engine(std::int32_t playlists, bool cartwall);

  /// Returns once the dispatch thread has handled every message posted to default queues
  /// before (the engine's among them); aborts when it does not within a minute.
  void Settle();

  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  Environment();

  test::ManualClock clock_;
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  Ref<CountingLogger> logger_ = Make<CountingLogger>();
  TFactory factory_{data_};
  Ref<TCoreModule> core_;
  Ref<TPlaylistExportModule> export_;
  Ref<test::FakeAudioDevice> device_;
  Ref<TAudioDeviceList> devices_;
  Ref<TPlaybackEngine> engine_;
  test::TempFolder folder_{"kestrova-fuzz"};
};

}  // namespace kes::fuzz
