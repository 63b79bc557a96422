/*
 * Turns a dragged list into what a deck or a cart slot takes over. Both entry functions return
 * null for a null or empty list, then test the hook flag before the other choices, and build their
 * result from clones or containers. The cart variant wraps a container in a one-item list, because
 * a cart slot takes a stack.
 */
#include "gui/player/PlayerDrop.h"

#include "core/interfaces/IFactory.h"
#include "core/object/Exceptions.h"
#include "core/tools/ContainerTools.h"

namespace kes::gui {

namespace {

bool Empty(const Ref<IPlaylist>& items) {
  return !items || items->GetCount() == 0;
}

Ref<IPlaylist> SingleItemList(const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item) {
  const Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw Exception("No factory attached to instance.");
  Ref<IPlaylist> list = factory->CreateTemporaryPlaylist();
  // Add takes an interface reference, so the item is cast to its IInterface base first.
  list->Add(Ref<IInterface>(static_cast<IInterface*>(item.get())));
  return list;
}

}  // namespace

Ref<IPlaylistItem> DeckItemFromDrop(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& items,
                                    bool hook) {
  if (Empty(items)) return nullptr;
  if (hook) return CreateHookContainer(instance, items);
  if (items->GetCount() == 1) return As<IPlaylistItem>(items->GetItem(0)->Clone());
  return CreateContainerItem(instance, items, true);
}

Ref<IPlaylist> CartStackFromDrop(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& items, bool hook,
                                 bool container) {
  if (Empty(items)) return nullptr;
  if (hook) return SingleItemList(instance, CreateHookContainer(instance, items));
  if (container) return SingleItemList(instance, CreateContainerItem(instance, items, true));
  return As<IPlaylist>(items->Clone());
}

}  // namespace kes::gui
