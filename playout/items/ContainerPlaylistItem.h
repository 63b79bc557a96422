#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/messaging/MessageQueue.h"
#include "playout/items/CueableItem.h"

namespace kes {

/// An item ("Container") that plays its own inner playlist as one item; its duration and start
/// next follow from the inner items' cue points. Any thread; its queue (dispatch thread) hears
/// the inner playlist and recomputes there. Owns the inner playlist; lock order: the container,
/// then its inner playlist, then the inner items (the list of child containers is a leaf).
class TContainerPlaylistItem : public TCueablePlaylistItem, public virtual IContainerPlaylistItem {
  KES_CLASS(TContainerPlaylistItem, TCueablePlaylistItem)
 public:
  /// The inner playlist refuses, with "Container contains itself", an entry that is or holds
  /// this container.
  explicit TContainerPlaylistItem(Ref<IInstanceData> instance);

  /// Title "Container", type pitContainer, and the container starts observing its playlist.
  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  /// The inner playlist itself, never replaced during the container's life.
  Ref<IPlaylist> GetPlaylist() override;
  /// 100-ns units; 2 s for a new container.
  TTimeValue GetInnerFadeDuration() override { return GetValue(innerFadeDuration_); }
  void SetInnerFadeDuration(TTimeValue value) override;
  /// A container source of the inner playlist on `device`; the audio layer's "Container is
  /// empty" and inner build errors reach the caller.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regionDevices) override;

 protected:
  /// Changes of the inner playlist's content or of its items mark the duration as changed.
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  /// The cueable positions, then the duration from the inner items.
  void IncUpdateState() override;
  /// The inner playlist becomes a deep copy of the other container's.
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// A "Playlist" child replaces the inner items (a damaged one leaves them as they were);
  /// without one the inner playlist is emptied.
  void ReadFromXML(const XMLNode& xml) override;
  /// Appends "Playlist" and "InnerFadeDuration" whatever `filter` holds.
  XMLNode WriteFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) override;

  /// Recomputes Duration and the start-next point from the inner items; runs inside the
  /// container's update. A start next it computed earlier goes when the last item no longer
  /// gives one; one set by hand stays.
  virtual void UpdateDuration();

  const Ref<IPlaylist>& InnerPlaylist() const noexcept { return playlist_; }

 private:
  friend class TContainerInnerPlaylist;

  /// Whether `item` is this container or holds it somewhere below; such an entry would make
  /// the duration, the audio source, the XML and copies recurse without end. Takes no lock but
  /// the child lists', so it may run under any item or playlist lock.
  bool LeadsBackHere(const Ref<IPlaylistItem>& item);
  /// The containers among the inner entries now.
  std::vector<Ref<TContainerPlaylistItem>> ChildContainers();
  /// Sets the start-next point from the last inner item and remembers it as computed.
  void SetComputedStartNext(TTimeValue value);
  /// Takes the inner entries again; runs in the thread that changed the inner playlist, inside
  /// its update, so the list is current as soon as a change is announced.
  void RefreshChildContainers();

  Ref<IPlaylist> playlist_;
  TObjectID playlistID_ = 0;
  TTimeValue innerFadeDuration_ = 20'000'000;
  // The start next this container last set itself; 0 when the one it has (if any) is not its own.
  TTimeValue computedStartNext_ = 0;
  // The self-containment check walks these copies instead of the nested playlists: taking a
  // nested playlist's lock under this container's lock inverts the order of an insertion
  // (playlist, then item) as soon as a container is put inside itself.
  std::mutex childrenMutex_;
  std::vector<Ref<TContainerPlaylistItem>> children_;
  std::unique_ptr<TMessageQueue> contentQueue_;
};
struct TContainerPlaylistItem::Class : ClassOf<TContainerPlaylistItem, TCueablePlaylistItem::Class> {
  std::string GetClassID() const override;
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TContainerPlaylistItem)

/// An item ("RegionContainer") holding one container per configured region, in region order,
/// all played at once, each on its region's device; it lasts as long as the longest. Any thread,
/// as TContainerPlaylistItem. Owns its inner containers through the inner playlist.
class TRegionContainerPlaylistItem : public TContainerPlaylistItem,
                                     public virtual IRegionContainerPlaylistItem {
  KES_CLASS(TRegionContainerPlaylistItem, TContainerPlaylistItem)
 public:
  using TContainerPlaylistItem::TContainerPlaylistItem;

  /// One inner container per region configured now (before observation starts, so a new item
  /// announces nothing).
  void AfterConstruction() override;

  using TContainerPlaylistItem::GetPlaylist;
  /// The playlist of region `region`'s container, after adding containers for new regions;
  /// EListError when `region` lies outside the inner list.
  Ref<IPlaylist> GetPlaylist(std::int32_t region) override;
  /// One source per region that has a device (inner container i on region device i, the rest
  /// stay silent), joined by a slave source of this item's duration; `device` is not used.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regionDevices) override;

 protected:
  /// Adds containers for new regions; the duration is the longest inner container's.
  void UpdateDuration() override;
  /// Appends new containers until there is one per region; never removes any, so a region
  /// taken out of the configuration keeps its container.
  void AddRegionContainers();
};
struct TRegionContainerPlaylistItem::Class
    : ClassOf<TRegionContainerPlaylistItem, TContainerPlaylistItem::Class> {
  std::string GetClassID() const override;
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TRegionContainerPlaylistItem)

}  // namespace kes
