/*
 * Gives scripts direct access to one mixer device that stays open for the object's lifetime. The
 * constructor opens it, and the methods forward to it through Guarded, which turns backend errors
 * into EMessage. No call is made on a device that failed to open, because the constructor then
 * throws and no object comes into being.
 */
#include "remote/mixer/MixerControl.h"

#include "core/object/Exceptions.h"
#include "platform/os/AlsaMixer.h"

namespace kes {

namespace {

// Runs the body and passes on its result, or nothing for a void body. Only MixerError is
// translated; other exceptions pass through unchanged.
template <class F>
auto Guarded(F&& body) {
  try {
    return body();
  } catch (const os::MixerError& e) {
    throw EMessage(e.what());
  }
}

}  // namespace

// Has its own handler instead of Guarded so that the text can name the device number.
TMixerControl::TMixerControl(std::int32_t device) {
  try {
    device_ = os::MixerBackendNow()->Open(device);
  } catch (const os::MixerError& e) {
    throw EMessage("Mixer device " + std::to_string(device) + ": " + e.what());
  }
}

// Stands here because deleting the device needs the complete IMixerDevice, which the header only
// declares.
TMixerControl::~TMixerControl() = default;

std::string TMixerControl::GetProductName() {
  return Guarded([&] { return device_->ProductName(); });
}

std::int32_t TMixerControl::GetDestinationCount() {
  return Guarded([&] { return device_->DestinationCount(); });
}

void TMixerControl::Mute(std::int32_t iDestination, std::int32_t iConnection) {
  Guarded([&] { device_->SetMute(iDestination, iConnection, true); });
}

void TMixerControl::Unmute(std::int32_t iDestination, std::int32_t iConnection) {
  Guarded([&] { device_->SetMute(iDestination, iConnection, false); });
}

bool TMixerControl::IsMuted(std::int32_t iDestination, std::int32_t iConnection) {
  return Guarded([&] { return device_->IsMuted(iDestination, iConnection); });
}

void TMixerControl::GetVolume(std::int32_t iDestination, std::int32_t iConnection, std::int32_t& oLeft,
                              std::int32_t& oRight) {
  Guarded([&] { device_->GetVolume(iDestination, iConnection, oLeft, oRight); });
}

void TMixerControl::SetVolume(std::int32_t iDestination, std::int32_t iConnection, std::int32_t iLeft,
                              std::int32_t iRight) {
  Guarded([&] { device_->SetVolume(iDestination, iConnection, iLeft, iRight); });
}

}  // namespace kes
