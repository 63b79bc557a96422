#pragma once

#include <cstdint>
#include <string_view>

#include "core/interfaces/IPlayerControl.h"
#include "core/interfaces/IPlaylist.h"
#include "core/model/IModel.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

/// The change message of the cart wall; its parameter is the change flags (every change of the
/// wall sets all of them).
inline constexpr std::string_view kCartWallControlChangeMessage = "CARTWALLCONTROL_CHANGE";

/// One slot of the cart wall: a deck with a stack of items that plays one item per start and
/// steps to the next item at every stop, and that starts, stops or fades other slots when it
/// starts (its triggers). Callable from any thread under the wall's lock, which the slot shares;
/// the wall owns the slot, references never keep it alive.
struct ICartPlayerControl : virtual IPlayerControl {
  KES_IID("{D621A3F6-2409-48A4-86B2-92463A724E9C}");
  /// In pre-listen mode start and stop commands pre-listen instead of playing.
  virtual bool GetPFLMode() = 0;
  virtual void SetPFLMode(bool value) = 0;
  /// Trigger entries, one per cart slot of the wall (slot indices from 0); ERangeError outside.
  virtual bool GetStartTrigger(std::int32_t index) = 0;
  virtual void SetStartTrigger(std::int32_t index, bool value) = 0;
  virtual bool GetStopTrigger(std::int32_t index) = 0;
  virtual void SetStopTrigger(std::int32_t index, bool value) = 0;
  virtual bool GetFadeTrigger(std::int32_t index) = 0;
  virtual void SetFadeTrigger(std::int32_t index, bool value) = 0;
  /// The slot's items; the loaded item is one of them.
  virtual Ref<IPlaylist> GetStack() = 0;
  /// The loaded item's position in the stack; -1 without an item.
  virtual std::int32_t GetStackIndex() = 0;
  /// Opens the stack's item at `value`.
  virtual void SetStackIndex(std::int32_t value) = 0;
};
KES_REGISTER_INTERFACE(ICartPlayerControl);

/// The stack's link to its slot, used by the slot only (from its destructor, under its lock).
struct ICartPlayerControlPlaylist : virtual IInterface {
  KES_IID("{AC2A507C-68C2-493D-AA04-F59EF63B32B7}");
  /// Forgets the slot: the stack behaves as a plain playlist afterwards.
  virtual void DetachPlayer() = 0;
};
KES_REGISTER_INTERFACE(ICartPlayerControlPlaylist);

/// The grid of cart slots behind the cart wall window, with one lock shared by the wall and its
/// slots. Callable from any thread; the engine owns the wall.
struct ICartWallControl : virtual IUpdateObject {
  KES_IID("{54F2C451-625E-4786-A470-5D8E1BE94889}");
  virtual std::int32_t GetPlayerCountX() = 0;
  virtual std::int32_t GetPlayerCountY() = 0;
  virtual std::int32_t GetPlayerCount() = 0;
  /// The slot at `index` (from 0); EListError "CartWall.PlayerControl: index out of bounds (%d)"
  /// outside the wall.
  virtual Ref<ICartPlayerControl> GetPlayer(std::int32_t index) = 0;
  virtual bool GetPFLMode() = 0;
  /// Passes the pre-listen mode on to every slot.
  virtual void SetPFLMode(bool value) = 0;
  virtual TCartwallControlOptions GetOptions() = 0;
  /// Gives every slot the deck options derived from `value`.
  virtual void SetOptions(TCartwallControlOptions value) = 0;
  /// Closes every slot that is neither playing nor fading.
  virtual void CloseAll() = 0;
};
KES_REGISTER_INTERFACE(ICartWallControl);

}  // namespace kes
