#pragma once

#include <cstdint>
#include <memory>

#include "core/interfaces/IStrings.h"
#include "core/object/Interface.h"
#include "core/types/KestrovaEnums.h"
#include "platform/kaudio/kaudio.h"

namespace kes {

/// Per-device options of the sound card outputs, one bit per member in this order.
enum class TBassDeviceOption : std::uint8_t {
  bdoForceMultichannel,
  bdoIgnoreSpeakers,
  bdoSampleSoftware,
  bdoSoftwareMixing,
  bdoMultichannelSoftwareMixing,
  bdoSampleFloat,
  bdoStreamPrescan,
  bdoPitching,
  bdoKeepOpen
};
using enum TBassDeviceOption;
using TBassDeviceOptions = EnumSet<TBassDeviceOption>;

/// Per-device options of the multichannel (JACK) outputs, one bit per member in this order.
enum class TBassASIODeviceOption : std::uint8_t { badoStreamPrescan, badoPitching };
using enum TBassASIODeviceOption;
using TBassASIODeviceOptions = EnumSet<TBassASIODeviceOption>;

template <>
const EnumTypeInfo& EnumInfo<TBassDeviceOption>();
template <>
const EnumTypeInfo& EnumInfo<TBassASIODeviceOption>();

/// Held by a source for as long as it has channels on a device, so that the device stays
/// initialised; it has no operations. Freed on any thread.
struct IDeviceLocker : virtual IInterface {
  KES_IID("{F37BC7F5-797B-48C7-AC42-C75FB4323186}");
};
KES_REGISTER_INTERFACE(IDeviceLocker);

/// The keeper of the audio library's output devices, recording devices and mixers, each
/// acquired and released with a reference count (the audio module implements it and registers
/// itself in the instance's client list). Callable from any thread; serialised by its own lock.
/// Device numbers are the library's (0 = no sound, decoding only).
struct IBassManager : virtual IInterface {
  KES_IID("{2805BD70-D4BC-4089-8FD3-8B3365C55DC7}");
  /// The device list built at initialisation.
  virtual Ref<IStrings> GetDeviceList() = 0;
  /// ERangeError for a device number outside 0 to the highest one (also the next two).
  virtual TBassDeviceOptions GetDeviceOptions(std::int32_t device) = 0;
  virtual std::int32_t GetDeviceSamplerate(std::int32_t device) = 0;
  /// Read-ahead of the channels created on the device, in milliseconds.
  virtual std::int32_t GetDeviceBufferSize(std::int32_t device) = 0;
  /// Initialises the device for the first holder; EBassAudio when it cannot be initialised.
  virtual void AcquireDevice(std::int32_t device, std::uint32_t extraFlags) = 0;
  /// Frees the device when its last holder goes (unless it is kept open).
  virtual void ReleaseDevice(std::int32_t device) = 0;
  virtual void AcquireRecordDevice(std::int32_t device) = 0;
  virtual void ReleaseRecordDevice(std::int32_t device) = 0;
  /// The running mixer of a device's speaker pair, created for its first holder.
  virtual std::shared_ptr<kaudio::Mixer> AcquireMixer(std::int32_t device, std::int32_t speakers) = 0;
  virtual void ReleaseMixer(std::int32_t device, std::int32_t speakers) = 0;
};
KES_REGISTER_INTERFACE(IBassManager);

}  // namespace kes
