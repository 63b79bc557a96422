#include "core/tools/ContainerTools.h"

#include <string>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/model/UpdateObject.h"
#include "core/object/Exceptions.h"
#include "core/object/Mutex.h"

namespace kes {

namespace {

Ref<IContainerPlaylistItem> NewContainer(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw EMessage(Tr("No factory attached to instance."));
  return As<IContainerPlaylistItem>(factory->CreateContainerPlaylistItem());
}

Ref<IInterface> AsEntry(const Ref<IPlaylistItem>& item) {
  return Ref<IInterface>(static_cast<IInterface*>(item.get()));
}

/// Cuts `copy` to its hook. The cue data is cleared in an update of its own: until an update
/// ends, the item's cue positions still show the cleared markers, and setting a position to the
/// value shown would then add no marker for it.
void CutToHook(IPlaylistItem& copy) {
  TTimeValue hookIn = 0;
  TTimeValue hookFade = 0;
  TTimeValue hookOut = 0;
  Updating(copy, [&] {
    hookIn = copy.GetCuePosition(ptHookIn);
    hookFade = copy.GetCuePosition(ptHookFade);
    hookOut = copy.GetCuePosition(ptHookOut);
    copy.GetCueData()->Clear();
  });
  Updating(copy, [&] {
    copy.SetCuePosition(ptCueIn, hookIn);
    copy.SetCuePosition(ptFadeOut, hookFade);
    copy.SetCuePosition(ptCueOut, hookOut);
  });
}

}  // namespace

Ref<IPlaylistItem> CreateContainerItem(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& playlist,
                                       bool copy) {
  Ref<IContainerPlaylistItem> container = NewContainer(instance);
  container->SetTitle(Tr("Container"));
  if (playlist) {
    Ref<IPlaylist> inner = container->GetPlaylist();
    if (copy) {
      inner->Copy(playlist);
    } else {
      inner->Assign(playlist);
    }
  }
  return container;
}

Ref<IPlaylistItem> CreateHookContainer(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& playlist) {
  Ref<IContainerPlaylistItem> container = NewContainer(instance);
  // Repository items are read from their files: fetched before the inner playlist is locked.
  // The sweeper is fetched once, so the same object stands between every two hooks.
  Ref<IPlaylistItem> opener = instance->GetRepositoryItem(riHookOpener);
  Ref<IPlaylistItem> sweeper = instance->GetRepositoryItem(riHookSweeper);
  Ref<IPlaylistItem> closer = instance->GetRepositoryItem(riHookCloser);
  const std::vector<Ref<IPlaylistItem>> items = PlaylistItemsSnapshot(playlist);
  Ref<IPlaylist> inner = container->GetPlaylist();
  std::string title;
  Updating(*inner, [&] {
    if (opener) inner->Add(AsEntry(opener));
    for (std::size_t i = 0; i < items.size(); ++i) {
      Ref<IPlaylistItem> copy = As<IPlaylistItem>(items[i]->Clone());
      CutToHook(*copy);
      inner->Add(AsEntry(copy));
      if (i > 0) title += ", ";
      title += copy->GetTitle();
      if (i + 1 < items.size() && sweeper) inner->Add(AsEntry(sweeper));
    }
    if (closer) inner->Add(AsEntry(closer));
  });
  Updating(*container, [&] {
    container->SetTitle(title);
    container->GetArtists()->Add(Tr("Hook Container"));
    TPlaylistItemOptions options = container->GetOptions();
    options.Include(pioNoLogging);
    container->SetOptions(options);
  });
  return container;
}

std::vector<Ref<IPlaylistItem>> PlaylistItemsSnapshot(const Ref<IPlaylist>& playlist) {
  std::vector<Ref<IPlaylistItem>> items;
  if (!playlist) return items;
  ReadGuard<IUpdateObject> read(*playlist);
  const std::int32_t count = playlist->GetCount();
  items.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i)
    items.push_back(playlist->GetItem(i));
  return items;
}

}  // namespace kes
