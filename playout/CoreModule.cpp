/*
 * Registers the core playout classes with the factory, each under the interface IDs it can be
 * requested by. Initialize runs the base module's part first, then fetches the factory and adds
 * the classes category by category. One class may be registered under several categories, and its
 * position in each is independent of the others.
 */
#include "playout/CoreModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "playout/ActionList.h"
#include "playout/ContainerPlaylistItem.h"
#include "playout/CueDataItem.h"
#include "playout/EventList.h"
#include "playout/FilePlaylistItem.h"
#include "playout/Playlist.h"
#include "playout/PlaylistStorage.h"
#include "playout/SimpleItems.h"
#include "playout/URLPlaylistItems.h"

namespace kes {

std::string TCoreModule::GetDescription() {
  return Tr("Kestrova Core Module");
}

void TCoreModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  // Captures the factory reference by reference, so it must not outlive this call.
  const auto add = [&factory](const Guid& category, const InstanceClass& cls) {
    factory->RegisterClass(category, cls.GetFactoryClass(), 0);
  };
  // The order within a category is the order users see and the order lookups try.
  // The region container comes with the regions module.
  for (const Guid& category : {IPlaylistItem::IID}) {
    // Since lookups follow this order, the stream and network file classes are tried before
    // TFilePlaylistItem, which comes last. Moving it up would let it be tried ahead of them.
    add(category, TBreakPlaylistItem::ClassRef());
    add(category, TCommandPlaylistItem::ClassRef());
    add(category, TContainerPlaylistItem::ClassRef());
    add(category, TDummyPlaylistItem::ClassRef());
    add(category, TSilencePlaylistItem::ClassRef());
    add(category, TStreamPlaylistItem::ClassRef());
    add(category, TInfiniteStreamPlaylistItem::ClassRef());
    add(category, TNetworkFilePlaylistItem::ClassRef());
    add(category, TFilePlaylistItem::ClassRef());
  }
  // Both categories get the same classes in the same order. They are those of the list above
  // without TFilePlaylistItem, and the order differs: streams lead here and the container closes.
  // A new item class that should be addable needs an entry in both loops.
  for (const Guid& category : {IAddablePlaylistItem::IID, IDBAddablePlaylistItem::IID}) {
    add(category, TStreamPlaylistItem::ClassRef());
    add(category, TInfiniteStreamPlaylistItem::ClassRef());
    add(category, TNetworkFilePlaylistItem::ClassRef());
    add(category, TBreakPlaylistItem::ClassRef());
    add(category, TDummyPlaylistItem::ClassRef());
    add(category, TCommandPlaylistItem::ClassRef());
    add(category, TSilencePlaylistItem::ClassRef());
    add(category, TContainerPlaylistItem::ClassRef());
  }
  add(IPlaylist::IID, TPlaylist::ClassRef());
  add(IPlaylist::IID, TSilentPlaylist::ClassRef());
  add(IPlaylist::IID, TRecycleBinPlaylist::ClassRef());
  // TODO(#16): the desktop importer follows the KXP importer. TODO(#17): then the M3U, HTML and
  // text storages.
  add(IPlaylistImporter::IID, TKXPPlaylistImporter::ClassRef());
  add(IPlaylistExporter::IID, TKXPPlaylistExporter::ClassRef());
  add(ICueDataItem::IID, TMarkerCueDataItem::ClassRef());
  add(ICueDataItem::IID, TAlternativeMarkerCueDataItem::ClassRef());
  add(ICueDataItem::IID, TTrackCueDataItem::ClassRef());
  // Of the three cue classes only the track one is also registered as addable; the two marker
  // classes are found under ICueDataItem alone.
  add(IAddableCueDataItem::IID, TTrackCueDataItem::ClassRef());
  add(IActionList::IID, TActionList::ClassRef());
  add(IEventList::IID, TEventList::ClassRef());
  add(IEventListItem::IID, TEventListItem::ClassRef());
}

}  // namespace kes
