#pragma once

#include <cstdint>
#include <string>

#include "playout/PlayerControl.h"
#include "tests/support/FakeAudio.h"

namespace kes::test {

/// A deck for tests: plays on one fake device and pre-listens on another, answers to `commandID`
/// and reports playlist index 0 (or what the test sets). Used like every deck; the test owns it.
class TTestPlayerControl final : public TPlayerControl {
  KES_CLASS(TTestPlayerControl, TPlayerControl)
 public:
  TTestPlayerControl(Ref<IInstanceData> instance, std::int32_t index, Ref<FakeAudioDevice> device,
                     Ref<FakeAudioDevice> pflDevice, std::string commandID = "PLAYER 1-1")
      : TPlayerControl(std::move(instance), index),
        device_(std::move(device)),
        pflDevice_(std::move(pflDevice)) {
    commandID_ = std::move(commandID);
    playbackControlIndex_ = 0;
    runtimeOptions_ = AllOptions();
  }

  std::int32_t GetPlaybackControlIndex() override { return playbackControlIndex_; }
  void SetPlaybackControlIndex(std::int32_t value) { playbackControlIndex_ = value; }
  /// How often each device was asked for.
  int DeviceRequests(bool pfl) const { return pfl ? pflRequests_ : requests_; }

 protected:
  Ref<IAudioDevice> GetDevice(bool pfl) override {
    ++(pfl ? pflRequests_ : requests_);
    return Ref<IAudioDevice>(pfl ? pflDevice_.get() : device_.get());
  }
  Ref<IAudioDeviceList> GetRegionDevices(bool) override { return nullptr; }

 private:
  Ref<FakeAudioDevice> device_;
  Ref<FakeAudioDevice> pflDevice_;
  std::atomic<int> requests_{0};
  std::atomic<int> pflRequests_{0};
};

struct TTestPlayerControl::Class : ClassOf<TTestPlayerControl, TPlayerControl::Class> {};
KES_CLASS_FUNCS(TTestPlayerControl)

}  // namespace kes::test
