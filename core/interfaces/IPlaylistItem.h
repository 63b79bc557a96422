#pragma once

#include "core/persistence/PersistentList.h"

namespace kes {

/// An entry of a playlist: an audio file, a stream, a break, a command and so on. Callable from
/// any thread: getters read under the item's read lock, setters run inside its update.
struct IPlaylistItem : virtual IPersistentListItem {
  KES_IID("{3F7CD9B8-D90C-46AC-9373-720A1423AB4C}");
};
KES_REGISTER_INTERFACE(IPlaylistItem);

}  // namespace kes
