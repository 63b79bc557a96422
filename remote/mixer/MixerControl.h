#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/interfaces/IMixer.h"
#include "core/object/InterfacedObject.h"

namespace kes {

namespace os {
class IMixerDevice;
}

/// A sound card's mixer for scripts (IMixer) over the mixer backend in use: the device is opened
/// when the object is made and closed with its last reference. Used by the thread that made it
/// (a script thread); errors of the backend raise EMessage.
class TMixerControl final : public TInterfacedObject, public virtual IMixer {
 public:
  /// EMessage "Mixer device %d: <reason>" when the device cannot be opened.
  explicit TMixerControl(std::int32_t device);
  ~TMixerControl() override;

  std::string GetProductName() override;
  std::int32_t GetDestinationCount() override;
  void Mute(std::int32_t iDestination, std::int32_t iConnection) override;
  void Unmute(std::int32_t iDestination, std::int32_t iConnection) override;
  bool IsMuted(std::int32_t iDestination, std::int32_t iConnection) override;
  void GetVolume(std::int32_t iDestination, std::int32_t iConnection, std::int32_t& oLeft,
                 std::int32_t& oRight) override;
  void SetVolume(std::int32_t iDestination, std::int32_t iConnection, std::int32_t iLeft,
                 std::int32_t iRight) override;

 private:
  std::unique_ptr<os::IMixerDevice> device_;
};

}  // namespace kes
