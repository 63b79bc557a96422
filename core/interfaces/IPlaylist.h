#pragma once

#include "core/persistence/PersistentList.h"

namespace kes {

/// A playlist: a persistent list of playlist items. Callable from any thread.
struct IPlaylist : virtual IPersistentList {
  KES_IID("{080ABDEE-191D-4702-9A5E-C4BFE8EA815F}");
};
KES_REGISTER_INTERFACE(IPlaylist);

}  // namespace kes
