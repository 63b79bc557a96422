#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/IBassManager.h"
#include "core/interfaces/IModule.h"
#include "core/module/BaseModule.h"
#include "core/object/Mutex.h"
#include "platform/kaudio/kaudio.h"

namespace kes {

struct IBassAudioModule;
class TBassCallbackInfo;

/// The multichannel output module's own operations beside IModule, in slot order: the
/// per-device settings in memory and the counted holds of a device and of its group mixers.
/// Device numbers count the multichannel (JACK) devices from 0. Callable from any thread.
struct IBassASIOModule : virtual IModule {
  KES_IID("{911E150B-CFA9-4843-BEF1-22F7BD916414}");
  /// The highest device number (-1 without any device).
  virtual std::int32_t GetMaxDevice() = 0;
  /// ERangeError "Range check error." outside 0 .. GetMaxDevice() (the six settings).
  virtual std::int32_t GetDeviceSamplerate(std::int32_t device) = 0;
  virtual void SetDeviceSamplerate(std::int32_t device, std::int32_t value) = 0;
  virtual std::int32_t GetDeviceBufferSize(std::int32_t device) = 0;
  virtual void SetDeviceBufferSize(std::int32_t device, std::int32_t value) = 0;
  virtual TBassASIODeviceOptions GetDeviceOptions(std::int32_t device) = 0;
  virtual void SetDeviceOptions(std::int32_t device, TBassASIODeviceOptions value) = 0;
  /// Opens the device's client for the first holder; "Invalid BASSASIO device: %d" out of range.
  virtual void AcquireDevice(std::int32_t device) = 0;
  virtual void ReleaseDevice(std::int32_t device) = 0;
  /// The first holder starts the device with every group's mixer; the answer is the mixer of the
  /// group that starts at `pair` (null for a pair inside a group).
  virtual std::shared_ptr<kaudio::Mixer> AcquireMixer(std::int32_t device, std::int32_t pair) = 0;
  /// The last holder stops the device and frees every group's mixer.
  virtual void ReleaseMixer(std::int32_t device, std::int32_t pair) = 0;
};
KES_REGISTER_INTERFACE(IBassASIOModule);

/// How the holds of a multichannel device's mixers tell the module which sources to end when
/// the device is lost (its JACK server gone). Any thread.
struct IBassASIOSourceEnds : virtual IInterface {
  KES_IID("{7F01664E-236C-4E3D-B060-B7CDFEB707DA}");
  virtual void AddEndTarget(std::int32_t device, std::weak_ptr<TBassCallbackInfo> info) = 0;
};
KES_REGISTER_INTERFACE(IBassASIOSourceEnds);

/// The module ("BassASIO", "ASIO Audio") of the studio cards on a JACK server: it adds kaudio's
/// JACK output backend to the audio module's engine, offers one output device per group of
/// channel pairs of each card, and runs a card (its JACK client active, one mixer per group)
/// while any source lives on one of its outputs. A card lost while running ends its sources.
/// Initialise and finalise on the main thread; the operations on any thread under the module's
/// mutex (module mutex -> kaudio); the JACK news arrive on the backend's watcher thread.
class TBassASIOModule final : public TBaseModule,
                              public virtual IBassASIOModule,
                              public virtual IBassASIOSourceEnds {
  KES_CLASS(TBassASIOModule, TBaseModule)
 public:
  explicit TBassASIOModule(Ref<IInstanceData> instance);
  ~TBassASIOModule() override;

  std::string GetDescription() override;
  /// Exception "BassAudio module not found" without the audio module; a missing JACK server or
  /// a bad setting only leaves devices out (with an info line or a warning).
  void Initialize() override;
  /// Frees every group mixer and device hold the module still has (the program's end).
  void Finalize() override;

  std::int32_t GetMaxDevice() override;
  std::int32_t GetDeviceSamplerate(std::int32_t device) override;
  void SetDeviceSamplerate(std::int32_t device, std::int32_t value) override;
  std::int32_t GetDeviceBufferSize(std::int32_t device) override;
  void SetDeviceBufferSize(std::int32_t device, std::int32_t value) override;
  TBassASIODeviceOptions GetDeviceOptions(std::int32_t device) override;
  void SetDeviceOptions(std::int32_t device, TBassASIODeviceOptions value) override;
  void AcquireDevice(std::int32_t device) override;
  void ReleaseDevice(std::int32_t device) override;
  std::shared_ptr<kaudio::Mixer> AcquireMixer(std::int32_t device, std::int32_t pair) override;
  void ReleaseMixer(std::int32_t device, std::int32_t pair) override;
  void AddEndTarget(std::int32_t device, std::weak_ptr<TBassCallbackInfo> info) override;

  /// For the information page and tests: pairs of a device, the group size starting at a pair
  /// (0 inside a group), and the holders of the device and of its mixers.
  std::int32_t GetDevicePairs(std::int32_t device);
  std::int32_t GetGroupSize(std::int32_t device, std::int32_t pair);
  std::int32_t GetDeviceReferences(std::int32_t device);
  std::int32_t GetMixerReferences(std::int32_t device);
  /// The JACK backend added to the engine (null without a server); for tests.
  kaudio::JackOutput* GetJackBackend() noexcept { return jack_; }

 private:
  struct DeviceSlot {
    std::string name;
    std::vector<std::string> ports;
    std::int32_t engineIndex = 0;
    std::int32_t pairs = 0;
    std::int32_t references = 0;
    TBassASIODeviceOptions options;
    std::int32_t sampleRate = 44100;
    std::int32_t bufferSize = 0;
    std::vector<std::shared_ptr<kaudio::Mixer>> mixers;
    std::int32_t mixerReferences = 0;
    std::vector<std::int32_t> groupSizes;
    std::shared_ptr<kaudio::Device> device;
    /// The sources living on the card, to end when it is lost.
    std::vector<std::weak_ptr<TBassCallbackInfo>> endTargets;
    /// The card's server went away while it ran; cleared when its last holder goes.
    bool lost = false;
  };

  DeviceSlot& Setting(std::int32_t device);
  DeviceSlot& Checked(std::int32_t device, const char* text);
  void ReadSettings(std::int32_t device, DeviceSlot& slot);
  void ReadGroups(std::int32_t device, DeviceSlot& slot);
  void CreateOutputDevices();
  /// Read-ahead of the group mixers in milliseconds from "BufferSize" (samples, 0 = twice the
  /// JACK period), never under two update periods.
  std::int32_t ReadAheadMs(const DeviceSlot& slot) const;
  void StopDevice(std::int32_t device, DeviceSlot& slot);
  /// JACK's news, on the backend's watcher thread: a card lost (backend index, from 1) ends
  /// its sources with the error logged; a new period sets the read-ahead of the next starts.
  void DeviceLost(int index, const std::string& reason);
  void PeriodChanged(int frames);
  void Log(TLogCategory category, const std::string& text);

  Ref<TMutex> lock_;
  Ref<IBassAudioModule> bassModule_;
  kaudio::Engine* engine_ = nullptr;
  kaudio::JackOutput* jack_ = nullptr;
  std::vector<DeviceSlot> devices_;
};
KES_DEFINE_CLASS(TBassASIOModule)

}  // namespace kes
