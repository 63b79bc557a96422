#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "playout/CoreModule.h"
#include "playout/FilePlaylistItem.h"
#include "playout/PlaybackControl.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {

/// A test instance for playback controls: the manual clock, a real factory with the core
/// module's classes, one fake output device behind the real device assignment, and file items
/// whose fake sources last as long as the item says. The test thread drives the clock and the
/// sources; decks and controls answer in their own threads (wait for them with WaitUntil).
class ControlTestBase {
 protected:
  ControlTestBase() {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    devices_->Add(Ref<IInterface>(static_cast<IAudioDevice*>(device_.get())));
    instance_->SetAudioDevices(devices_);
    instance_->SetDeviceConfig(Make<TAudioDeviceConfig>(data_));
  }
  // A control whose last reference went while its thread handled a message is freed on that
  // thread a moment later; the dispatcher's threads read the manual clock and the device. Both
  // are waited for before the fixture goes.
  ~ControlTestBase() {
    EXPECT_TRUE(ControlThreadsGone());
    instance_->Dispatcher().Stop();
    instance_->SetDeviceConfig(nullptr);
    instance_->SetAudioDevices(nullptr);
    instance_->SetFactory(nullptr);
  }

  /// A file item "<name>" of `seconds`, its fake source as long; a start-next point when
  /// `startNext` is not negative (seconds).
  Ref<TFilePlaylistItem> FileItem(const std::string& name, std::int64_t seconds,
                                  std::int64_t startNext = -1) {
    FakeSourceScript script;
    script.duration = Seconds(seconds);
    device_->SetScript(name, script);
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetFilename(name);
    item->SetTitle(name);
    item->SetDuration(Seconds(seconds));
    if (startNext >= 0) item->SetCuePosition(ptStartNext, Seconds(startNext));
    return item;
  }
  /// No thread of a playback control is left (each leaves the registry after its control went).
  static bool ControlThreadsGone() {
    return WaitUntil([] {
      for (const auto& [tid, name] : ThreadRegistry::All())
        if (name.find("TPlaybackControl") != std::string::npos) return false;
      return true;
    });
  }
  /// The clock moves by `ms` and every live source evaluates it.
  void Advance(std::int64_t ms) {
    clock_.Advance(ms);
    device_->TickSources();
  }

  ManualClock clock_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<FakeAudioDevice> device_ = Make<FakeAudioDevice>(instance_.get(), "Device1");
  Ref<TAudioDeviceList> devices_ = Make<TAudioDeviceList>(data_);
};

}  // namespace kes::test
