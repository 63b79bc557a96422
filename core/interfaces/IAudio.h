#pragma once

#include "core/object/Interface.h"

namespace kes {

/// A playing source of one item's audio, built by the item on a device. Callable from any
/// thread; never from the audio callback.
struct IAudioSource : virtual IInterface {
  KES_IID("{71514277-873D-4BE6-9D9C-D779BB34643A}");
};
KES_REGISTER_INTERFACE(IAudioSource);

/// An output device that sources play on. Callable from any thread.
struct IAudioDevice : virtual IInterface {
  KES_IID("{E761031C-4833-41C7-918A-858FF6194692}");
};
KES_REGISTER_INTERFACE(IAudioDevice);

/// The output devices the audio modules offer. Callable from any thread.
struct IAudioDeviceList : virtual IInterface {
  KES_IID("{56267047-D650-4958-A032-C5467D999E76}");
};
KES_REGISTER_INTERFACE(IAudioDeviceList);

/// Which device each player type and index plays on. Callable from any thread.
struct IAudioDeviceConfig : virtual IInterface {
  KES_IID("{2E98CE9D-C7D5-47FD-868E-8AA7F6C31C40}");
};
KES_REGISTER_INTERFACE(IAudioDeviceConfig);

}  // namespace kes
