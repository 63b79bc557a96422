#pragma once

#include <string>
#include <vector>

#include "RecordBackend.h"

namespace kaudio {

/// File-fed test inputs, one record device per file, played into the record channel in blocks at
/// real time (own thread) or at the manual clock's pace (in the reader's poll), then silence.
/// Create and open on control threads; each input owns the samples it loaded.
class RecordFileInput final : public RecordBackend {
 public:
  /// Err::FileOpen when a file cannot be read. `blockFrames` is the size of one delivery.
  explicit RecordFileInput(std::vector<std::string> files, int blockFrames = 256);

  std::string name() const override { return "file"; }
  std::vector<RecordDeviceInfo> devices() override { return infos_; }
  /// The file fixes the rate; the input delivers the file's first `channels` channels.
  std::unique_ptr<RecordInput> open(int index, int rate, int channels, const RecordTiming& timing) override;

 private:
  class Input;
  std::vector<std::string> files_;
  std::vector<RecordDeviceInfo> infos_;
  int blockFrames_;
};

}  // namespace kaudio
