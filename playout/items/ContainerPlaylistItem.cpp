#include "playout/items/ContainerPlaylistItem.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "core/devices/AudioSourceFactory.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/messaging/IMessaging.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/tools/ContainerTools.h"
#include "playout/model/ModelValues.h"
#include "playout/playlist/Playlist.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChanges = AllPlaylistItemChangedDetails;
std::string InsideItselfText() {
  return Tr("Container contains itself");
}

}  // namespace

/// The inner playlist of a container: refuses an entry that is or holds its container before
/// the entry is inserted (or observed), so no container ever plays, times, writes or copies
/// itself without end. Any thread, as TPlaylist; the owner is read and cleared under the list's
/// write section, so it cannot go while an insertion checks against it.
class TContainerInnerPlaylist final : public TPlaylist {
  KES_CLASS(TContainerInnerPlaylist, TPlaylist)
 public:
  using TPlaylist::TPlaylist;
  /// Call inside the list's update (or before anyone else knows the list).
  void SetOwner(TContainerPlaylistItem* owner) noexcept { owner_ = owner; }

 protected:
  void BeforeInsertItem(const Ref<IInterface>& item, std::int32_t index) override {
    TPlaylist::BeforeInsertItem(item, index);
    if (owner_ && owner_->LeadsBackHere(Query<IPlaylistItem>(item))) throw Exception(InsideItselfText());
  }

 private:
  TContainerPlaylistItem* owner_ = nullptr;
};
KES_DEFINE_CLASS(TContainerInnerPlaylist)

TContainerPlaylistItem::TContainerPlaylistItem(Ref<IInstanceData> instance) : TCueablePlaylistItem(instance) {
  Ref<TContainerInnerPlaylist> playlist = Make<TContainerInnerPlaylist>(instance);
  playlist->SetOwner(this);
  playlist_ = Ref<IPlaylist>(static_cast<IPlaylist*>(playlist.get()));
  playlistID_ = playlist_->GetObjectID();
  if (instance && instance->GetMessageDispatcher()) {
    contentQueue_ = std::make_unique<TSyncMessageQueue>(instance, std::string(kClassName));
    contentQueue_->SetHandler([this](const Ref<IBaseMessage>& message) {
      const std::string type = message->GetMessageType();
      if (type == "PLAYLIST_CHANGE" || type == "LIST_CHANGE") RefreshChildContainers();
    });
    playlist_->AddObserver(contentQueue_->GetHandle());
  }
}

void TContainerPlaylistItem::AfterConstruction() {
  TCueablePlaylistItem::AfterConstruction();
  if (messageQueue_) playlist_->AddObserver(messageQueue_->GetHandle());
  Updating(*this, [this] {
    SetTitle(Tr("Container"));
    SetItemType(pitContainer);
    changeFlags_ = 0;
  });
}

void TContainerPlaylistItem::BeforeDestruction() noexcept {
  const bool observing = messageQueue_ != nullptr;
  const TMessageHandle handle = observing ? messageQueue_->GetHandle() : TMessageHandle{};
  TCueablePlaylistItem::BeforeDestruction();
  // The inner playlist may live on in other hands; it must not keep the withdrawn handles nor
  // check insertions against a container that is gone.
  try {
    Updating(*playlist_, [this] { dynamic_cast<TContainerInnerPlaylist&>(*playlist_).SetOwner(nullptr); });
    if (observing) playlist_->RemoveObserver(handle);
    if (contentQueue_) playlist_->RemoveObserver(contentQueue_->GetHandle());
  } catch (...) {  // nothing may leave a destruction; the playlist only posts to dead handles
  }
  contentQueue_.reset();
  std::lock_guard lock(childrenMutex_);
  children_.clear();
}

std::vector<Ref<TContainerPlaylistItem>> TContainerPlaylistItem::ChildContainers() {
  std::lock_guard lock(childrenMutex_);
  return children_;
}

void TContainerPlaylistItem::RefreshChildContainers() {
  std::vector<Ref<TContainerPlaylistItem>> children;
  for (const Ref<IPlaylistItem>& entry : PlaylistItemsSnapshot(playlist_))
    if (auto* container = dynamic_cast<TContainerPlaylistItem*>(entry.get()))
      children.emplace_back(container);
  std::lock_guard lock(childrenMutex_);
  children_.swap(children);
}

Ref<IPlaylist> TContainerPlaylistItem::GetPlaylist() {
  return GetValue(playlist_);
}

void TContainerPlaylistItem::SetInnerFadeDuration(TTimeValue value) {
  SetValue(innerFadeDuration_, value, kAllChanges);
}

bool TContainerPlaylistItem::LeadsBackHere(const Ref<IPlaylistItem>& item) {
  if (item.get() == static_cast<IPlaylistItem*>(this)) return true;
  std::vector<TContainerPlaylistItem*> pending;
  std::vector<Ref<TContainerPlaylistItem>> held;  // keeps the walked containers alive
  if (auto* container = dynamic_cast<TContainerPlaylistItem*>(item.get())) pending.push_back(container);
  // Each container is walked once, so a loop that does not pass through here still ends.
  std::set<TContainerPlaylistItem*> walked;
  while (!pending.empty()) {
    TContainerPlaylistItem* container = pending.back();
    pending.pop_back();
    if (!walked.insert(container).second) continue;
    for (Ref<TContainerPlaylistItem>& child : container->ChildContainers()) {
      if (child.get() == this) return true;
      pending.push_back(child.get());
      held.push_back(std::move(child));
    }
  }
  return false;
}

void TContainerPlaylistItem::HandleMessage(const Ref<IBaseMessage>& message) {
  TCueablePlaylistItem::HandleMessage(message);
  if (message->GetSender() != playlistID_) return;
  const std::string type = message->GetMessageType();
  if (type == "LIST_CHANGE") {
    changeFlags_ |= cdPIDuration;
  } else if (type == "PLAYLIST_CHANGE") {
    // A pass that only moved the inner start times changes nothing here; every cause of it
    // (an item change) also comes as "PLAYLIST_ITEMCHANGE".
    const auto flags = message->GetDataCount() > 0
                           ? static_cast<std::uint32_t>(message->GetData(0).AsInteger())
                           : ~std::uint32_t{0};
    if ((flags & ~kPlaylistStartTimesChanged) != 0) changeFlags_ |= cdPIDuration;
  } else if (type == "PLAYLIST_ITEMCHANGE") {
    changeFlags_ |= cdPIDuration;
  }
}

void TContainerPlaylistItem::IncUpdateState() {
  TCueablePlaylistItem::IncUpdateState();
  UpdateDuration();
}

void TContainerPlaylistItem::UpdateDuration() {
  Updating(*playlist_, [this] {
    std::vector<Ref<IPlaylistItem>> items;
    const std::int32_t count = playlist_->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      Ref<IPlaylistItem> item = playlist_->GetItem(i);
      if (item->IsPlayable() && item->IsCueable()) items.push_back(std::move(item));
    }
    // The last item is the last one that plays: entries after it that cannot play (a break, a
    // command) do not cut its fade or cue out.
    TTimeValue duration = 0;
    bool lastSetsStartNext = !items.empty();
    for (std::size_t i = 0; i < items.size(); ++i) {
      IPlaylistItem& item = *items[i];
      const TTimeValue cueIn = item.GetCuePosition(ptCueIn);
      TTimeValue startNext = item.GetCuePosition(ptStartNext);
      TTimeValue fadeOut = item.GetCuePosition(ptFadeOut);
      TTimeValue cueOut = item.GetCuePosition(ptCueOut);
      if (startNext < cueIn) startNext = 0;
      if (fadeOut < cueIn) fadeOut = 0;
      if (cueOut < cueIn) cueOut = 0;
      if (cueOut > 0 && fadeOut >= cueOut) fadeOut = 0;
      if (cueOut > 0 && startNext >= cueOut) startNext = 0;
      if (fadeOut > 0 && startNext >= fadeOut) startNext = 0;

      TTimeValue end = item.GetDuration();
      if (cueOut > 0) end = std::min(end, cueOut);
      if (i + 1 < items.size()) {
        if (startNext > 0) end = std::min(end, startNext);
        if (fadeOut > 0) end = std::min(end, fadeOut);
      } else {
        if (fadeOut > 0 && cueOut == 0) {
          const TTimeValue own = item.GetFadeDuration();
          end = std::min(end, fadeOut + (own > 0 ? own : GetFadeDuration()));
        }
        if (startNext > 0) {
          SetComputedStartNext(duration + startNext - cueIn);
        } else if (fadeOut > 0) {
          SetComputedStartNext(duration + fadeOut - cueIn);
        } else {
          lastSetsStartNext = false;
        }
      }
      // A cue in beyond the end plays nothing; it must not shorten the items before it.
      duration += std::max<TTimeValue>(end - cueIn, 0);
    }
    // A start next computed earlier for another last item would now fall anywhere inside the
    // container; one set by hand (any other value) stays.
    if (!lastSetsStartNext && computedStartNext_ != 0) {
      if (GetCuePosition(ptStartNext) == computedStartNext_) SetCuePosition(ptStartNext, 0);
      computedStartNext_ = 0;
    }
    SetDuration(duration);
    changeFlags_ |= cdPIDuration;
  });
}

void TContainerPlaylistItem::SetComputedStartNext(TTimeValue value) {
  SetCuePosition(ptStartNext, value);
  computedStartNext_ = value;
}

Ref<IAudioSource> TContainerPlaylistItem::BuildSource(const Ref<IAudioDevice>& device,
                                                      const Ref<IAudioDeviceList>& regionDevices) {
  // The audio layer opens files: it runs outside the container's lock, which the decks of a
  // playlist may share. The inner playlist is never replaced, so it needs no lock here.
  const TTimeValue innerFade = GetInnerFadeDuration();
  Ref<IAudioSourceFactory> factory = RequireAudioSourceFactory(Instance());
  return factory->Container(innerFade, playlist_, device, regionDevices,
                            Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)));
}

void TContainerPlaylistItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TCueablePlaylistItem::AssignFrom(item);
  Ref<IContainerPlaylistItem> other = Query<IContainerPlaylistItem>(item);
  if (!other) return;
  auto* otherContainer = dynamic_cast<TContainerPlaylistItem*>(other.get());
  const TTimeValue innerFade = other->GetInnerFadeDuration();
  playlist_->Copy(other->GetPlaylist());
  innerFadeDuration_ = innerFade;
  if (otherContainer) computedStartNext_ = otherContainer->computedStartNext_;
}

void TContainerPlaylistItem::ReadFromXML(const XMLNode& xml) {
  TCueablePlaylistItem::ReadFromXML(xml);
  bool read = false;
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "Playlist") {
      // Each such child replaces the content; a load that fails leaves the list unchanged.
      playlist_->LoadFromXML(child);
      read = true;
    } else if (name == "InnerFadeDuration") {
      TTimeValue value = 0;
      ReadModelTimeValue(Instance(), "<InnerFadeDuration> of a playlist item", child.Text(), value);
      innerFadeDuration_ = value;
    }
  }
  if (!read) playlist_->Clear();
}

XMLNode TContainerPlaylistItem::WriteFilteredXML(const Ref<IXMLDocument>& document,
                                                 TPlaylistItemDataFilter filter) {
  XMLNode element = TCueablePlaylistItem::WriteFilteredXML(document, filter);
  element.AppendChild(playlist_->SaveAsXML(document));
  AddXMLTextElement(element, "InnerFadeDuration", std::to_string(innerFadeDuration_));
  return element;
}

std::string TContainerPlaylistItem::Class::GetClassID() const {
  return std::string(kContainerItemClassID);
}

std::string TContainerPlaylistItem::Class::GetClassDescription() const {
  return Tr("Container");
}

void TRegionContainerPlaylistItem::AfterConstruction() {
  AddRegionContainers();
  TContainerPlaylistItem::AfterConstruction();
}

void TRegionContainerPlaylistItem::AddRegionContainers() {
  const Ref<IInstanceData>& instance = Instance();
  Ref<IStrings> regions = instance ? instance->GetRegions() : nullptr;
  const std::int32_t wanted = regions ? regions->GetCount() : 0;
  const Ref<IPlaylist>& playlist = InnerPlaylist();
  if (playlist->GetCount() >= wanted) return;
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  Updating(*playlist, [&] {
    while (playlist->GetCount() < wanted) {
      Ref<IPlaylistItem> container = factory
                                         ? factory->CreateContainerPlaylistItem()
                                         : Ref<IPlaylistItem>(Make<TContainerPlaylistItem>(instance).get());
      playlist->Add(Ref<IInterface>(static_cast<IInterface*>(container.get())));
    }
  });
}

Ref<IPlaylist> TRegionContainerPlaylistItem::GetPlaylist(std::int32_t region) {
  return Updating(*this, [&] {
    AddRegionContainers();
    return As<IContainerPlaylistItem>(InnerPlaylist()->GetItem(region))->GetPlaylist();
  });
}

void TRegionContainerPlaylistItem::UpdateDuration() {
  Updating(*this, [this] {
    AddRegionContainers();
    TTimeValue longest = 0;
    for (const Ref<IPlaylistItem>& container : PlaylistItemsSnapshot(InnerPlaylist()))
      longest = std::max(longest, container->GetDuration());
    SetDuration(longest);
    changeFlags_ |= cdPIDuration;
  });
}

Ref<IAudioSource> TRegionContainerPlaylistItem::BuildSource(const Ref<IAudioDevice>&,
                                                            const Ref<IAudioDeviceList>& regionDevices) {
  // Built outside the item's lock, as the plain container's source.
  Ref<IAudioSourceFactory> factory = RequireAudioSourceFactory(Instance());
  const TTimeValue duration = GetDuration();
  const std::vector<Ref<IPlaylistItem>> containers = PlaylistItemsSnapshot(InnerPlaylist());
  const std::size_t devices = regionDevices ? static_cast<std::size_t>(regionDevices->GetCount()) : 0;
  const std::size_t n = std::min(containers.size(), devices);
  std::vector<Ref<IAudioSource>> sources;
  sources.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    sources.push_back(
        containers[i]->BuildSource(regionDevices->GetItem(static_cast<std::int32_t>(i)), regionDevices));
  return factory->Slave(sources, duration, Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)));
}

std::string TRegionContainerPlaylistItem::Class::GetClassID() const {
  return std::string(kRegionContainerItemClassID);
}

std::string TRegionContainerPlaylistItem::Class::GetClassDescription() const {
  return Tr("Region Container");
}

}  // namespace kes
