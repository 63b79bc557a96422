#pragma once

#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"

namespace kes {

// Building container items from playlists, through the instance's factory (the item classes
// belong to the playout layer). Any thread: the playlists and items guard themselves. Both raise
// "No factory attached to instance." without a factory.

/// A new container titled "Container" holding `playlist`'s items: clones when `copy` is set,
/// otherwise the same item objects. A null playlist leaves it empty.
Ref<IPlaylistItem> CreateContainerItem(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& playlist,
                                       bool copy);

/// A preview medley of the hooks of `playlist`'s items: the instance's hook opener, a copy of
/// each item cut to its hook (cue in, fade out and cue out from hook in, hook fade and hook out;
/// its other cue data dropped) with the one hook sweeper between every two, then the closer.
/// Titled with the copies' titles joined by ", ", "Hook Container" among its artists, never
/// logged. An item's error (a non-cueable item) reaches the caller; the originals stay as they were.
Ref<IPlaylistItem> CreateHookContainer(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& playlist);

/// The items of `playlist` in order, read under its read section, so that callers do not hold
/// it while they go on into the items (empty for a null playlist).
std::vector<Ref<IPlaylistItem>> PlaylistItemsSnapshot(const Ref<IPlaylist>& playlist);

}  // namespace kes
