/*
 * Fills the instance's factory with the playout layer's concrete classes, so that other code can
 * obtain playlist items, playlists, importers, exporters, cue data items, event lists and actions
 * by interface id without naming the classes. The work is one straight run of registrations in
 * Initialize, each pairing a category (an interface id) with a class reference. The module keeps
 * no state of its own, so the whole effect lies in the factory. TPlaybackEngine constructs its
 * playback controls and cart wall directly, and they are not registered here.
 */
#include "playout/engine/CoreModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "playout/actions/ActionList.h"
#include "playout/actions/ActionListAction.h"
#include "playout/actions/AutomationActions.h"
#include "playout/actions/DatabaseActions.h"
#include "playout/actions/EncoderActions.h"
#include "playout/actions/RunScriptAction.h"
#include "playout/actions/StringActions.h"
#include "playout/actions/URLActions.h"
#include "playout/events/EventList.h"
#include "playout/export/HTMLPlaylistExporter.h"
#include "playout/items/ContainerPlaylistItem.h"
#include "playout/items/FilePlaylistItem.h"
#include "playout/items/SimpleItems.h"
#include "playout/items/URLPlaylistItems.h"
#include "playout/model/CueDataItem.h"
#include "playout/playlist/Playlist.h"
#include "playout/storage/M3UStorage.h"
#include "playout/storage/PlaylistStorage.h"

namespace kes {

std::string TCoreModule::GetDescription() {
  return Tr("Kestrova Core Module");
}

void TCoreModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  // Hands over the class's factory entry and creates no object. The lambda borrows the local
  // factory reference, so it must not be stored beyond this call. One class may go under several
  // categories: TStreamPlaylistItem is registered three times, once as a playlist item and once in
  // each addable category.
  const auto add = [&factory](const Guid& category, const InstanceClass& cls) {
    factory->RegisterClass(category, cls.GetFactoryClass(), 0);
  };
  // The order within a category is the order users see and the order lookups try.
  // The region container comes with the regions module.
  for (const Guid& category : {IPlaylistItem::IID}) {
    add(category, TBreakPlaylistItem::ClassRef());
    add(category, TCommandPlaylistItem::ClassRef());
    add(category, TContainerPlaylistItem::ClassRef());
    add(category, TDummyPlaylistItem::ClassRef());
    add(category, TSilencePlaylistItem::ClassRef());
    add(category, TStreamPlaylistItem::ClassRef());
    add(category, TInfiniteStreamPlaylistItem::ClassRef());
    add(category, TNetworkFilePlaylistItem::ClassRef());
    // Last on purpose of order: a lookup that walks this category reaches the plain file item
    // after the eight more specific kinds. A new item kind added below this line would be tried
    // after it.
    add(category, TFilePlaylistItem::ClassRef());
  }
  // Both addable categories get the same eight classes in the same order, 16 registrations in all.
  // The order differs from the list above, with streams first here and breaks first there.
  // TFilePlaylistItem is left out, so this module offers it as a playlist item but not as an
  // addable one.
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
  // Importers and exporters can alternate because order counts only within a category. Importers
  // end up as KXPP, KXDP, M3U, and exporters as KXPP, M3U, HTML, custom text. KXDP is registered
  // for import only, HTML and custom text for export only.
  add(IPlaylistImporter::IID, TKXPPlaylistImporter::ClassRef());
  add(IPlaylistExporter::IID, TKXPPlaylistExporter::ClassRef());
  add(IPlaylistImporter::IID, TKXDPlaylistImporter::ClassRef());
  add(IPlaylistImporter::IID, TM3UPlaylistImporter::ClassRef());
  add(IPlaylistExporter::IID, TM3UPlaylistExporter::ClassRef());
  add(IPlaylistExporter::IID, THTMLPlaylistExporter::ClassRef());
  add(IPlaylistExporter::IID, TCustomTextPlaylistExporter::ClassRef());
  add(ICueDataItem::IID, TMarkerCueDataItem::ClassRef());
  add(ICueDataItem::IID, TAlternativeMarkerCueDataItem::ClassRef());
  add(ICueDataItem::IID, TTrackCueDataItem::ClassRef());
  // The track item is registered a second time to appear among the addable kinds; the two marker
  // classes stay out of that category.
  add(IAddableCueDataItem::IID, TTrackCueDataItem::ClassRef());
  add(IActionList::IID, TActionList::ClassRef());
  add(IEventList::IID, TEventList::ClassRef());
  add(IEventListItem::IID, TEventListItem::ClassRef());
  add(IAction::IID, TComPortAction::ClassRef());
  add(IAction::IID, TExecuteCommandAction::ClassRef());
  add(IAction::IID, TActionListAction::ClassRef());
  add(IAction::IID, TEmergencyActionListAction::ClassRef());
  add(IAction::IID, TDummyAction::ClassRef());
  add(IAction::IID, TPlayFileAction::ClassRef());
  add(IAction::IID, TInsertFileAction::ClassRef());
  add(IAction::IID, TPlayNetworkFileAction::ClassRef());
  add(IAction::IID, TInsertNetworkFileAction::ClassRef());
  add(IAction::IID, TPlayStreamAction::ClassRef());
  add(IAction::IID, TInsertStreamAction::ClassRef());
  add(IAction::IID, TLoadPlaylistAction::ClassRef());
  add(IAction::IID, TLoadAndPlayPlaylistAction::ClassRef());
  add(IAction::IID, TInsertPlaylistAction::ClassRef());
  add(IAction::IID, TInsertAndPlayPlaylistAction::ClassRef());
  add(IAction::IID, TAppendPlaylistAction::ClassRef());
  add(IAction::IID, TAutomationOnAction::ClassRef());
  add(IAction::IID, TAutomationOffAction::ClassRef());
  add(IAction::IID, TAutomationPlayAction::ClassRef());
  add(IAction::IID, TAutomationNextAction::ClassRef());
  add(IAction::IID, TAutomationStopAction::ClassRef());
  // The five database actions follow the same sequence as the plain playlist actions above: load,
  // load and play, insert, insert and play, append. Keep the two groups in step when adding a
  // variant.
  add(IAction::IID, TDatabaseLoadPlaylistAction::ClassRef());
  add(IAction::IID, TDatabaseLoadAndPlayPlaylistAction::ClassRef());
  add(IAction::IID, TDatabaseInsertPlaylistAction::ClassRef());
  add(IAction::IID, TDatabaseInsertAndPlayPlaylistAction::ClassRef());
  add(IAction::IID, TDatabaseAppendPlaylistAction::ClassRef());
  // The streaming module's actions: the audio layer cannot name playout classes, and stored
  // action lists rely only on the class ids.
  add(IAction::IID, TEncoderConnectAction::ClassRef());
  add(IAction::IID, TEncoderDisconnectAction::ClassRef());
  add(IAction::IID, TEncoderLiveFeedEnableAction::ClassRef());
  add(IAction::IID, TEncoderLiveFeedDisableAction::ClassRef());
  add(IAction::IID, TEncoderLocalOutputEnableAction::ClassRef());
  add(IAction::IID, TEncoderLocalOutputDisableAction::ClassRef());
  // The scripting module's action: the scripting layer does not reach playout's action bases.
  add(IAction::IID, TRunScriptAction::ClassRef());
}

}  // namespace kes
