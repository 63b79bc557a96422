/*
 * Joins the inputs of all added backends into one numbered table and hands out shared RecordDevice
 * objects for them. A slot holds its device weakly, so the device is live exactly as long as
 * somebody outside holds it. init() and acquire() both go through make() and differ only in how
 * they treat a live device.
 */
#include "RecordDevice.h"

#include <mutex>

namespace kaudio {

RecordDevice::RecordDevice(int index, RecordDeviceInfo info, RecordBackend& backend, int backendIndex)
    : index_(index), info_(std::move(info)), backend_(backend), backendIndex_(backendIndex) {}

std::unique_ptr<RecordInput> RecordDevice::open(int rate, int channels, const RecordTiming& timing) {
  if (rate < 0) throw Error(Err::Freq, "negative recording rate");
  if (channels <= 0 || channels > 32) throw Error(Err::Format, "unsupported recording channel count");
  auto input = backend_.open(backendIndex_, rate, channels, timing);
  if (!input) throw Error(Err::Init, "the record backend could not open " + info_.name);
  return input;
}

void RecordDevices::add(std::unique_ptr<RecordBackend> backend) {
  if (!backend) throw Error(Err::IllParam, "no record backend");
  // Enumerated before the lock is taken, so a slow backend does not hold up users of the table.
  auto infos = backend->devices();
  std::lock_guard lock(mutex_);
  // Numbers continue across backends: after one with 2 inputs, input 1 of the next becomes record
  // device 3. The raw backend pointer stays valid when its unique_ptr moves into backends_.
  for (std::size_t i = 0; i < infos.size(); ++i)
    slots_.push_back({backend.get(), int(i), std::move(infos[i]), {}});
  backends_.push_back(std::move(backend));
}

std::vector<RecordDeviceInfo> RecordDevices::infos() const {
  std::lock_guard lock(mutex_);
  std::vector<RecordDeviceInfo> out;
  out.reserve(slots_.size());
  for (const auto& s : slots_)
    out.push_back(s.info);
  return out;
}

std::shared_ptr<RecordDevice> RecordDevices::make(int index, bool failWhenLive) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= int(slots_.size())) throw Error(Err::Device, "illegal record device number");
  Slot& slot = slots_[std::size_t(index)];
  // Looking up and creating under one lock keeps two callers from making separate devices for the
  // same number.
  if (auto device = slot.device.lock()) {
    if (failWhenLive) throw Error(Err::Already, "record device already initialised");
    return device;
  }
  // The device refers to the backend without owning it, so it must not open inputs after this
  // table is gone.
  auto device = std::make_shared<RecordDevice>(index, slot.info, *slot.backend, slot.backendIndex);
  slot.device = device;
  return device;
}

std::shared_ptr<RecordDevice> RecordDevices::init(int index) {
  return make(index, true);
}

std::shared_ptr<RecordDevice> RecordDevices::acquire(int index) {
  return make(index, false);
}

std::shared_ptr<RecordDevice> RecordDevices::live(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= int(slots_.size())) return nullptr;
  return slots_[std::size_t(index)].device.lock();
}

}  // namespace kaudio
