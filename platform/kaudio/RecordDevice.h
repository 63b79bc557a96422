#pragma once

#include <memory>
#include <vector>

#include "Realtime.h"
#include "RecordBackend.h"

namespace kaudio {

/// One initialised input device. It stays initialised while anyone holds it: the caller of
/// Engine::initRecordDevice and every record channel running on it (the reference count of the
/// device). Opens the input streams of its record channels. Any control thread.
class RecordDevice {
 public:
  RecordDevice(int index, RecordDeviceInfo info, RecordBackend& backend, int backendIndex);
  RecordDevice(const RecordDevice&) = delete;
  RecordDevice& operator=(const RecordDevice&) = delete;

  int index() const noexcept { return index_; }
  const RecordDeviceInfo& info() const noexcept { return info_; }
  std::unique_ptr<RecordInput> open(int rate, int channels, const RecordTiming& timing);

 private:
  const int index_;
  const RecordDeviceInfo info_;
  RecordBackend& backend_;
  const int backendIndex_;
};

/// The engine's record backends and the numbering of their inputs: record devices 0..N-1 are
/// the devices of every added backend in the order added. Owns the backends; keeps only weak
/// references to live devices. Any control thread; its lock is a leaf.
class RecordDevices {
 public:
  void add(std::unique_ptr<RecordBackend> backend);
  std::vector<RecordDeviceInfo> infos() const;
  /// Err::Device for a bad index, Err::Already while the device is live.
  std::shared_ptr<RecordDevice> init(int index);
  /// The live device, or null.
  std::shared_ptr<RecordDevice> live(int index) const;
  /// The live device, initialised first when nobody holds it.
  std::shared_ptr<RecordDevice> acquire(int index);

 private:
  /// One record device number; guarded by mutex_.
  struct Slot {
    RecordBackend* backend;
    int backendIndex;
    RecordDeviceInfo info;
    std::weak_ptr<RecordDevice> device;
  };
  std::shared_ptr<RecordDevice> make(int index, bool failWhenLive);

  mutable rt::Mutex mutex_;
  std::vector<std::unique_ptr<RecordBackend>> backends_;
  std::vector<Slot> slots_;
};

}  // namespace kaudio
