#pragma once

#include <cstdint>
#include <string>

#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

/// A test instance for what plays items: the manual clock, a real factory with the core
/// module's classes, one fake output device "Device1" behind the real device assignment, and
/// file items whose fake sources last as long as the item says. The test thread drives the clock
/// and the sources. Derived fixtures let go of what plays before this base goes: its destructor
/// stops the dispatcher, whose threads read the clock and the device.
class PlayoutTestBase {
 protected:
  PlayoutTestBase() {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    devices_->Add(Ref<IInterface>(static_cast<IAudioDevice*>(device_.get())));
    instance_->SetAudioDevices(devices_);
    instance_->SetDeviceConfig(Make<TAudioDeviceConfig>(data_));
  }
  ~PlayoutTestBase() {
    instance_->Dispatcher().Stop();
    instance_->SetDeviceConfig(nullptr);
    instance_->SetAudioDevices(nullptr);
    instance_->SetFactory(nullptr);
  }
  PlayoutTestBase(const PlayoutTestBase&) = delete;
  PlayoutTestBase& operator=(const PlayoutTestBase&) = delete;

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
