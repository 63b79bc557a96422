#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/BassAudioModule.h"
#include "core/config/IniFileConfiguration.h"
#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/remote/ClientList.h"
#include "core/remote/RemoteController.h"
#include "core/types/TimeValue.h"
#include "playout/control/PlaybackControl.h"
#include "playout/engine/CoreModule.h"
#include "playout/engine/PlaybackEngine.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {

/// The instance around an engine that plays real files through the audio module: a root folder
/// whose config holds the INI fixture "Kestrova.ini" and the given "bass" settings, the core
/// module, a play logger that records, the client and device lists and the remote controller.
/// Test thread; the derived fixture starts the module and makes the engine, and calls
/// ReleaseAll when it ends.
class AutomationAudioBase {
 protected:
  explicit AutomationAudioBase(const std::string& folderName) : folder_(folderName) {}

  /// Sets the instance's services up; `bassIni` is the text of config/bass.ini.
  void PrepareInstance(const std::string& bassIni) {
    instance_->SetRootFolder(folder_.File(""));
    const std::filesystem::path config = folder_.File("config");
    std::filesystem::create_directories(config);
    instance_->SetFactory(&factory_);
    instance_->SetLogger(Ref<ILogger>(static_cast<ILoggerEx*>(logger_.get())));
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    instance_->SetAudioDevices(Ref<IAudioDeviceList>(devices_.get()));
    instance_->SetDeviceConfig(Make<TAudioDeviceConfig>(data_));
    instance_->SetRemoteController(Make<TRemoteController>(data_));
    std::filesystem::copy_file(std::filesystem::path(KES_AUDIO_FIXTURES) / "Kestrova.ini",
                               config / "Kestrova.ini");
    std::ofstream(config / "bass.ini") << bassIni;
    instance_->SetConfig(Make<TIniFileConfiguration>(config.string()));
    Make<TCoreModule>(data_)->Initialize();
  }
  /// The text of an INI fixture.
  static std::string Fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(KES_AUDIO_FIXTURES) / name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  /// Initialises the audio module (no add-ons).
  void StartModule() {
    module_ = Make<TBassAudioModule>(data_);
    module_->SetAddOnFolder(folder_.File("plugins"));
    module_->Initialize();
  }
  /// Lets go of the engine, its controls (waiting until their threads are gone), the module and
  /// the instance's services, in that order. `heldDevice` (when not 0) is the card the test
  /// itself held, given back before the module ends.
  void ReleaseAll(std::int32_t heldDevice) {
    control_ = nullptr;
    if (engine_) engine_->Finalize();
    engine_ = nullptr;
    items_.clear();
    EXPECT_TRUE(PlaybackControlThreadsGone());
    FlushDispatch(data_);
    if (module_) {
      if (heldDevice != 0) module_->ReleaseDevice(heldDevice);
      module_->Finalize();
    }
    devices_->Clear();
    module_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetDeviceConfig(nullptr);
    instance_->SetAudioDevices(nullptr);
    instance_->SetRemoteController(nullptr);
    instance_->SetClients(nullptr);
    instance_->SetLogger(nullptr);
    instance_->SetConfig(nullptr);
    instance_->SetFactory(nullptr);
  }
  /// An item "title" playing a WAV of `frames` frames at `level` (right channel), with its
  /// start-next and fade-out points and its fade duration in milliseconds.
  Ref<IPlaylistItem> LevelItem(const std::string& title, std::int64_t frames, float level,
                               std::int64_t startNextMs, std::int64_t fadeOutMs, std::int64_t fadeMs) {
    constexpr TTimeValue kPerMs = kTimeValuePerSecond / 1000;
    const std::string path = folder_.File(title + ".wav");
    WriteLevelWav(path, frames, level);
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetFilename(path);
    item->SetTitle(title);
    item->SetDuration(FramesToTimeValue(frames, 44100));
    item->SetCuePosition(ptStartNext, startNextMs * kPerMs);
    item->SetCuePosition(ptFadeOut, fadeOutMs * kPerMs);
    item->SetFadeDuration(fadeMs * kPerMs);
    items_.emplace_back(item.get());
    return items_.back();
  }

  TempFolder folder_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<CapturingItemLogger> logger_ = Make<CapturingItemLogger>(data_);
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<TAudioDeviceList> devices_ = Make<TAudioDeviceList>(data_);
  Ref<TBassAudioModule> module_;
  Ref<TPlaybackEngine> engine_;
  Ref<TPlaybackControl> control_;
  std::vector<Ref<IPlaylistItem>> items_;
};

}  // namespace kes::test
