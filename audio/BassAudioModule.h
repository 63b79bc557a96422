#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/BaseBassSource.h"
#include "audio/IBassManager.h"
#include "core/interfaces/IModule.h"
#include "core/module/BaseModule.h"
#include "core/object/Mutex.h"
#include "platform/kaudio/kaudio.h"

namespace kes {

/// The audio module's own operations beside IModule: the per-device settings in memory (the
/// configuration page writes them; they apply to what is opened afterwards), the loaded add-ons
/// and the counted device holds. Callable from any thread. Its GUID is its own: that of IModule
/// would make every module answer a query for the audio module (scripts use this one too).
struct IBassAudioModule : virtual IModule {
  KES_IID("{6B0D7E52-3C41-4E0A-9F57-2D8A1C5B7E13}");
  /// The highest output device number (0 = only the no-sound device).
  virtual std::int32_t GetMaxDevice() = 0;
  virtual std::int32_t GetDeviceSamplerate(std::int32_t device) = 0;
  virtual void SetDeviceSamplerate(std::int32_t device, std::int32_t value) = 0;
  virtual std::int32_t GetDeviceBufferSize(std::int32_t device) = 0;
  virtual void SetDeviceBufferSize(std::int32_t device, std::int32_t value) = 0;
  virtual TBassDeviceOptions GetDeviceOptions(std::int32_t device) = 0;
  virtual void SetDeviceOptions(std::int32_t device, TBassDeviceOptions value) = 0;
  /// The file names of the loaded add-ons, in load order.
  virtual Ref<IStrings> GetPlugins() = 0;
  virtual void AcquireDevice(std::int32_t device, std::uint32_t extraFlags) = 0;
  virtual void ReleaseDevice(std::int32_t device) = 0;
};
KES_REGISTER_INTERFACE(IBassAudioModule);

/// The module ("BassAudio") that brings sound: it owns the kaudio engine on the configured
/// backend, offers one output device per card and speaker pair, loads the add-ons, registers the
/// file type handler, and is the instance's IBassManager, counting every hold of a device,
/// record device and mixer under its own mutex. Initialise and finalise on the main thread; the
/// manager operations from any thread. The engine lives until the last holder has gone.
class TBassAudioModule final : public TBaseModule,
                               public virtual IBassAudioModule,
                               public virtual IBassManager,
                               public virtual IBassEngine {
  KES_CLASS(TBassAudioModule, TBaseModule)
 public:
  explicit TBassAudioModule(Ref<IInstanceData> instance);
  ~TBassAudioModule() override;

  std::string GetDescription() override;
  /// Exception "Invalid BASS version: ..." for a library of another version; everything else
  /// that fails for one device or add-on is listed or logged and the start goes on.
  void Initialize() override;
  void Finalize() override;

  /// Where the add-ons are looked for (default: "plugins/bass" in the program's folder); set
  /// before Initialize.
  void SetAddOnFolder(std::string folder);

  kaudio::Engine& GetAudioEngine() override;

  Ref<IStrings> GetDeviceList() override;
  std::int32_t GetMaxDevice() override;
  std::int32_t GetDeviceSamplerate(std::int32_t device) override;
  void SetDeviceSamplerate(std::int32_t device, std::int32_t value) override;
  std::int32_t GetDeviceBufferSize(std::int32_t device) override;
  void SetDeviceBufferSize(std::int32_t device, std::int32_t value) override;
  TBassDeviceOptions GetDeviceOptions(std::int32_t device) override;
  void SetDeviceOptions(std::int32_t device, TBassDeviceOptions value) override;
  Ref<IStrings> GetPlugins() override;
  /// Exception "Invalid BASS device: %d" out of range; EBassAudio "BASS_Init(%d,%d): %s" when
  /// the first holder cannot initialise it (the count stays 0, so the next call tries again).
  void AcquireDevice(std::int32_t device, std::uint32_t extraFlags) override;
  void ReleaseDevice(std::int32_t device) override;
  void AcquireRecordDevice(std::int32_t device) override;
  void ReleaseRecordDevice(std::int32_t device) override;
  /// Exception "Error creating BASS mixer channel %d/%d: %s" when the mixer cannot be made (the
  /// device hold taken for it is given back).
  std::shared_ptr<kaudio::Mixer> AcquireMixer(std::int32_t device, std::int32_t speakers) override;
  void ReleaseMixer(std::int32_t device, std::int32_t speakers) override;

  /// The speaker count found for a device at initialisation.
  std::int32_t GetDeviceSpeakers(std::int32_t device);
  /// Holders of a device, of a record device and of a mixer (for the information page and tests).
  std::int32_t GetDeviceReferences(std::int32_t device);
  std::int32_t GetRecordDeviceReferences(std::int32_t device);
  std::int32_t GetMixerReferences(std::int32_t device, std::int32_t speakers);

 private:
  struct MixerSlot {
    std::int32_t references = 0;
    std::shared_ptr<kaudio::Mixer> mixer;
  };
  struct DeviceSlot {
    std::int32_t speakers = 0;
    std::int32_t references = 0;
    TBassDeviceOptions options{bdoSampleFloat};
    std::int32_t sampleRate = 44100;
    std::int32_t bufferSize = 500;
    std::shared_ptr<kaudio::Device> device;
    std::vector<MixerSlot> mixers;
  };
  struct RecordSlot {
    std::int32_t references = 0;
    std::shared_ptr<kaudio::RecordDevice> device;
  };

  void CreateEngine();
  void ReadSettings();
  void CreateOutputDevices();
  void AddExtensions(const std::vector<std::string>& extensions);
  void LoadAddOns();
  DeviceSlot& Slot(std::int32_t device);
  void CheckSpeakers(const DeviceSlot& slot, std::int32_t speakers);

  // Declared first: freed after every device, mixer and record hold below.
  std::unique_ptr<kaudio::Engine> engine_;
  Ref<TMutex> lock_;
  std::string addOnFolder_;
  std::vector<DeviceSlot> devices_;
  std::vector<RecordSlot> records_;
  Ref<IStrings> deviceList_;
  Ref<IStrings> plugins_;
  bool holdsNoSound_ = false;
};
KES_DEFINE_CLASS(TBassAudioModule)

}  // namespace kes
