#pragma once

#include <cstdint>
#include <string>

#include "audio/IBassManager.h"
#include "core/interfaces/IFileManager.h"
#include "core/interfaces/IInstanceData.h"
#include "core/object/Exceptions.h"
#include "core/object/InstanceObject.h"
#include "core/types/KestrovaTypes.h"
#include "platform/kaudio/kaudio.h"

namespace kes {

/// The exception of every failed audio library call in the audio layer; its message is the
/// error text of the code ("... (BASS error N)") or a message that embeds it.
KES_EXCEPTION(EBassAudio, Exception)

/// The user-visible text of an audio library error number (the numbers of kaudio::Err).
std::string BassErrorText(std::int32_t code);
std::string BassErrorText(kaudio::Err code);
/// Raises EBassAudio with the text of `code`.
[[noreturn]] void RaiseBassError(kaudio::Err code);
/// Raises EBassAudio with the text of the calling thread's last kaudio error.
[[noreturn]] void RaiseLastBassError();

/// The member name without its prefix ("ForceMultichannel"): the configuration key.
std::string BassDeviceOptionName(TBassDeviceOption option);
/// The translated caption shown on the device page.
std::string BassDeviceOptionCaption(TBassDeviceOption option);
/// The kaudio creation flags that the options add to every stream made for the device.
std::uint32_t BassDeviceOptionsToFlags(TBassDeviceOptions options);
std::string BassASIODeviceOptionName(TBassASIODeviceOption option);
std::string BassASIODeviceOptionCaption(TBassASIODeviceOption option);
std::uint32_t BassASIODeviceOptionsToFlags(TBassASIODeviceOptions options);

/// Frames at `rate` in a time value, truncated toward zero (exact integer arithmetic).
kaudio::Frames TimeValueToFrames(TTimeValue value, std::int32_t rate);
/// The time value of `frames` at `rate`, truncated toward zero.
TTimeValue FramesToTimeValue(kaudio::Frames frames, std::int32_t rate);

/// The first client of the instance's client list that is the audio device manager; Exception
/// "BassManager module not found" when there is none.
Ref<IBassManager> GetBassManager(const Ref<IInstanceData>& instance);

/// User file I/O of the audio library over a stream of the system. The functions hold the
/// stream and run in the decoding thread; close does nothing (the source releases the stream).
/// Errors of the stream become a failed read or seek, never an exception in that thread.
kaudio::FileIo KestrovaStreamFileIo(const Ref<IKestrovaStream>& stream);

/// Base of the helpers that need the audio device manager: finds it at construction ("BassManager
/// module not found" when there is none) and keeps it. Any thread; holds the manager.
class TBassModuleHelper : public TInstanceObject {
  KES_CLASS(TBassModuleHelper, TInstanceObject)
 public:
  explicit TBassModuleHelper(Ref<IInstanceData> instance);

  const Ref<IBassManager>& BassManager() const noexcept { return bassManager_; }

 private:
  Ref<IBassManager> bassManager_;
};
KES_DEFINE_CLASS(TBassModuleHelper)

/// Keeps one output device of the manager initialised while it lives: acquires the device at
/// construction (its error passes to the caller, and nothing is held then) and releases it when
/// freed. Created and freed on any thread; holds the manager.
class TBassDeviceLocker : public TBassModuleHelper, public virtual IDeviceLocker {
  KES_CLASS(TBassDeviceLocker, TBassModuleHelper)
 public:
  TBassDeviceLocker(Ref<IInstanceData> instance, std::int32_t device, std::uint32_t extraFlags = 0);
  ~TBassDeviceLocker() override;

  std::int32_t Device() const noexcept { return device_; }

 private:
  std::int32_t device_;
  bool held_ = false;
};
KES_DEFINE_CLASS(TBassDeviceLocker)

}  // namespace kes
