#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/BaseBassSource.h"
#include "audio/BassHelpers.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/InterfacedObject.h"
#include "platform/kaudio/kaudio.h"
#include "tests/support/Wait.h"
#include "tests/support/WavWriter.h"

namespace kes::test {

/// The audio device manager of the audio module over a kaudio engine, with the module's counting
/// rule: a device is initialised for its first holder and freed with its last; a mixer per
/// device and speaker pair is made for its first holder (playing, silent when empty) and goes
/// with its last. Options and buffer sizes per device are the test's. Any thread.
class TestBassManager final : public TInterfacedObject,
                              public virtual IBassManager,
                              public virtual IBassEngine {
 public:
  explicit TestBassManager(kaudio::Engine& engine) : engine_(engine) {}

  void SetOptions(std::int32_t device, TBassDeviceOptions options) {
    std::lock_guard lock(mutex_);
    options_[device] = options;
  }
  int DeviceHolders(std::int32_t device) {
    std::lock_guard lock(mutex_);
    return deviceCount_[device];
  }
  int MixerHolders(std::int32_t device, std::int32_t speakers) {
    std::lock_guard lock(mutex_);
    return mixerCount_[{device, speakers}];
  }

  kaudio::Engine& GetAudioEngine() override { return engine_; }
  Ref<IStrings> GetDeviceList() override { return nullptr; }
  TBassDeviceOptions GetDeviceOptions(std::int32_t device) override {
    std::lock_guard lock(mutex_);
    return options_[device];
  }
  std::int32_t GetDeviceSamplerate(std::int32_t) override { return 44100; }
  std::int32_t GetDeviceBufferSize(std::int32_t) override { return 100; }
  void AcquireDevice(std::int32_t device, std::uint32_t extraFlags) override {
    std::lock_guard lock(mutex_);
    AcquireLocked(device, extraFlags);
  }
  void ReleaseDevice(std::int32_t device) override {
    std::lock_guard lock(mutex_);
    ReleaseLocked(device);
  }
  void AcquireRecordDevice(std::int32_t) override {}
  void ReleaseRecordDevice(std::int32_t) override {}
  std::shared_ptr<kaudio::Mixer> AcquireMixer(std::int32_t device, std::int32_t speakers) override {
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(device, speakers);
    if (mixerCount_[key] == 0) {
      AcquireLocked(device, 0);
      try {
        const int channels = speakers == 0 ? devices_[device]->channels() : 2;
        auto mixer = engine_.createMixer(kaudio::Format{44100, channels, true},
                                         kaudio::MixerNonStop | kaudio::speakerPair(speakers), device, 100);
        mixer->play(false);
        mixers_[key] = std::move(mixer);
      } catch (const kaudio::Error& error) {
        ReleaseLocked(device);
        RaiseBassError(error.code());
      }
    }
    ++mixerCount_[key];
    return mixers_[key];
  }
  void ReleaseMixer(std::int32_t device, std::int32_t speakers) override {
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(device, speakers);
    if (--mixerCount_[key] > 0) return;
    mixers_[key]->stop();
    mixers_.erase(key);
    ReleaseLocked(device);
  }

 private:
  void AcquireLocked(std::int32_t device, std::uint32_t extraFlags) {
    if (deviceCount_[device] == 0) {
      try {
        devices_[device] = engine_.initDevice(device, 44100, extraFlags);
      } catch (const kaudio::Error& error) {
        RaiseBassError(error.code());
      }
    }
    ++deviceCount_[device];
  }
  void ReleaseLocked(std::int32_t device) {
    if (--deviceCount_[device] == 0) devices_.erase(device);
  }

  kaudio::Engine& engine_;
  std::mutex mutex_;
  std::map<std::int32_t, TBassDeviceOptions> options_;
  std::map<std::int32_t, int> deviceCount_;
  std::map<std::int32_t, std::shared_ptr<kaudio::Device>> devices_;
  std::map<std::pair<std::int32_t, std::int32_t>, int> mixerCount_;
  std::map<std::pair<std::int32_t, std::int32_t>, std::shared_ptr<kaudio::Mixer>> mixers_;
};

/// Left channel of the test signal: encodes its source frame exactly ((frame + 1) / 2^16).
inline float RampValue(std::int64_t frame) {
  return static_cast<float>(frame + 1) / 65536.0f;
}
/// The source frame a left sample encodes (the gain it went through divided out first).
inline std::int64_t RampFrame(float value, float gain = 1.0f) {
  return std::llround(static_cast<double>(value) / static_cast<double>(gain) * 65536.0) - 1;
}
/// Right channel of the test signal.
inline constexpr float kRight = 0.5f;

/// Writes a stereo 32-bit float WAV file of `frames` frames at 44.1 kHz whose frame i holds
/// left(i) and right(i).
template <class Left, class Right>
void WriteStereoFloatWav(const std::string& path, std::int64_t frames, Left left, Right right) {
  WriteWavFile(path, 2, frames, true,
               [&](std::int64_t i, int channel) { return channel == 0 ? left(i) : right(i); });
}

/// Writes the test signal (the ramp left, kRight right) as a stereo float WAV file.
inline void WriteRampWav(const std::string& path, std::int64_t frames) {
  WriteStereoFloatWav(path, frames, RampValue, [](std::int64_t) { return kRight; });
}

/// A stereo float WAV of `frames` frames: silence on the left, `level` on the right, so that
/// the items of a programme can be told apart by their level where they overlap.
inline void WriteLevelWav(const std::string& path, std::int64_t frames, float level) {
  WriteStereoFloatWav(
      path, frames, [](std::int64_t) { return 0.0f; }, [level](std::int64_t) { return level; });
}

/// Waits until every message posted to default queues before the call has been handled (the
/// dispatch thread serves them one at a time, in order). Test thread.
inline bool FlushDispatch(const Ref<IInstanceData>& instance) {
  std::mutex mutex;
  std::condition_variable done;
  bool seen = false;
  TDefaultMessageQueue queue(instance, "FlushDispatch");
  queue.SetHandler([&](const Ref<IBaseMessage>&) {
    std::lock_guard lock(mutex);
    seen = true;
    done.notify_all();
  });
  instance->GetMessageDispatcher()->PostMessage(queue.GetHandle(), MakeMessage("FLUSH", 0));
  std::unique_lock lock(mutex);
  return done.wait_for(lock, test::kPatience, [&] { return seen; });
}

}  // namespace kes::test
