#pragma once

#include <cstdint>

#include "core/object/Interface.h"

namespace kes {

/// How many playlists, decks and cart decks the engine has (or, before it exists, is configured
/// to have). Callable from any thread.
struct IEngineInfo : virtual IInterface {
  KES_IID("{CF5E8B82-3A31-4A7A-93DB-0F2258908829}");
  virtual std::int32_t GetPlaybackControlCount() = 0;
  virtual std::int32_t GetPlayerCount(std::int32_t playlistIndex) = 0;
  virtual std::int32_t GetCartPlayerCount() = 0;
};
KES_REGISTER_INTERFACE(IEngineInfo);

/// The playback engine: playlists, their decks, the cart wall and the desktop. Callable from
/// any thread.
struct IEngine : virtual IInterface {
  KES_IID("{2CAF4D73-7981-4BFC-ADAA-026A00539379}");
};
KES_REGISTER_INTERFACE(IEngine);

}  // namespace kes
