#pragma once

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"

/// What items dragged from a list view of the program become when they are dropped on a deck
/// panel. Qt-free; any thread (the playlists guard themselves). Each function copies: the view
/// the drag came from keeps its own items.
namespace kes::gui {

/// The item a deck opens: with `hook` one container of the items' hooks; otherwise a copy of the
/// single item, or one container of copies of several. Null for an empty or null list. Raises
/// what building a container raises (a hook of an item that cannot be cued).
Ref<IPlaylistItem> DeckItemFromDrop(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& items,
                                    bool hook);

/// The new stack of a cart slot: with `hook` one container of the items' hooks, else with
/// `container` one container of copies of them all, else copies of the items, each on its own.
/// Null for an empty or null list.
Ref<IPlaylist> CartStackFromDrop(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& items, bool hook,
                                 bool container);

}  // namespace kes::gui
