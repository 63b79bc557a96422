#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AddOnAbi.h"
#include "Decoder.h"

namespace kaudio {

/// What a loaded add-on says of itself: its file, version and formats (name, "*.ext;*.ext").
struct AddOnInfo {
  std::string file;
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> formats;
};

/// A loaded add-on (a shared object with the C interface of AddOnAbi.h). Loaded on a control
/// thread, kept by the engine until it is destroyed; its decoders run in reading threads.
class AddOn {
 public:
  /// Err::FileOpen when the object cannot be loaded, Err::FileForm when it is no kaudio add-on,
  /// Err::Version when it was built for another version of the interface.
  explicit AddOn(const std::string& path);
  ~AddOn();
  AddOn(const AddOn&) = delete;
  AddOn& operator=(const AddOn&) = delete;

  const AddOnInfo& info() const noexcept { return info_; }
  /// A decoder of this add-on for the file, or null when the file is not of its formats.
  std::unique_ptr<Decoder> open(std::shared_ptr<FileCursor> file) const;

 private:
  void* handle_ = nullptr;
  const kaudio_addon* entry_ = nullptr;
  AddOnInfo info_;
};

}  // namespace kaudio
