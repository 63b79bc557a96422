#pragma once

#include <cstdint>
#include <string>

#include "core/object/Interface.h"

namespace kes {

/// A sound card's mixer for scripts: destinations (0 playback, 1 capture) and their connections
/// (input lines; -1 the destination line itself), mute states and volumes on 0..65535. Used by
/// the thread that made it.
struct IMixer : virtual IInterface {
  KES_IID("{0AD3C19F-C51E-4A0B-8A82-04BBFC8EA30F}");
  virtual std::string GetProductName() = 0;
  virtual std::int32_t GetDestinationCount() = 0;
  /// EMessage for a line that does not exist, as for the calls below.
  virtual void Mute(std::int32_t iDestination, std::int32_t iConnection) = 0;
  virtual void Unmute(std::int32_t iDestination, std::int32_t iConnection) = 0;
  virtual bool IsMuted(std::int32_t iDestination, std::int32_t iConnection) = 0;
  virtual void GetVolume(std::int32_t iDestination, std::int32_t iConnection, std::int32_t& oLeft,
                         std::int32_t& oRight) = 0;
  /// Leaves the mute state as it is.
  virtual void SetVolume(std::int32_t iDestination, std::int32_t iConnection, std::int32_t iLeft,
                         std::int32_t iRight) = 0;
};
KES_REGISTER_INTERFACE(IMixer);

/// The line a mixer action addresses: device, destination and source (-1: the destination line
/// itself). Getters under the action's lock; a setter that changes its value sets all change
/// flags. Any thread.
struct IBaseMixerAction : virtual IInterface {
  KES_IID("{FBC3B1B0-BD9C-4A7D-BC14-102A48C9C384}");
  virtual std::int32_t GetDevice() = 0;
  virtual void SetDevice(std::int32_t value) = 0;
  virtual std::int32_t GetDestination() = 0;
  virtual void SetDestination(std::int32_t value) = 0;
  virtual std::int32_t GetSource() = 0;
  virtual void SetSource(std::int32_t value) = 0;
};
KES_REGISTER_INTERFACE(IBaseMixerAction);

}  // namespace kes
