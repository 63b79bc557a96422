#pragma once

#include <string>

#include "DB/audimark/AudimarkApi.h"

namespace kes {

/// The 18 entry points of a loaded client library of the advertising-block service, in the
/// order of AudimarkApi.h. Plain value; valid while the library stays loaded.
struct AudimarkFunctions {
  amGetLibVersion_fn GetLibVersion = nullptr;
  amNotifyMessage_fn NotifyMessage = nullptr;
  amNew_fn New = nullptr;
  amRequestLibVersion_fn RequestLibVersion = nullptr;
  amDelete_fn Delete = nullptr;
  amSetCredentials_fn SetCredentials = nullptr;
  amGetCredentials_fn GetCredentials = nullptr;
  amGetStatus_fn GetStatus = nullptr;
  amGetRadioParams_fn GetRadioParams = nullptr;
  amGetRadios_fn GetRadios = nullptr;
  amSetCallback_fn SetCallback = nullptr;
  amNewBlock_fn NewBlock = nullptr;
  amDeleteBlock_fn DeleteBlock = nullptr;
  amGetBlockStatus_fn GetBlockStatus = nullptr;
  amReadBlock_fn ReadBlock = nullptr;
  amRegisterBlock_fn RegisterBlock = nullptr;
  amGetBlockBytes_fn GetBlockBytes = nullptr;
  amGetBlockMillisecs_fn GetBlockMillisecs = nullptr;
};

/// The process's one client library of the advertising-block service, opened with dlopen at the
/// first connection and closed at program end. Any thread (one lock inside). The functions
/// answered stay valid until Unload, which only program end and tests call.
class AudimarkLibrary {
 public:
  /// The configuration key of the library file (main category, section "audimark").
  static constexpr const char* kSection = "audimark";
  static constexpr const char* kKey = "Library";
  static constexpr const char* kDefaultFile = "libaudimark.so";

  /// The functions of the loaded library; when none is loaded, loads `fileName` first (a later
  /// call with another name loads nothing). Raises Exception "Error loading %s: %s" (the file
  /// and the loader's reason) or "GetProcAddress failed: %s" (the first missing entry point,
  /// after closing the library again).
  static const AudimarkFunctions& Load(const std::string& fileName);
  /// The file of the loaded library; empty when none is loaded.
  static std::string LoadedFile();
  /// Closes the loaded library. Only when no connection of it is open (program end, tests).
  static void Unload() noexcept;
};

}  // namespace kes
