#pragma once

#include "core/object/Interface.h"

namespace kes {

/// Hands out shared, seekable read streams of audio files and cached copies of network files.
/// Callable from any thread.
struct IFileManager : virtual IInterface {
  KES_IID("{EE0C18B4-F30D-4D36-A4E0-1CB89024D36F}");
};
KES_REGISTER_INTERFACE(IFileManager);

}  // namespace kes
