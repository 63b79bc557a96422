#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/BaseAudioSource.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/ICueData.h"
#include "core/interfaces/IPlaylist.h"
#include "core/persistence/PersistentList.h"

namespace kes {

/// The cue list a container hands to each inner source: the inner item's chaining markers, its
/// other cue points and the container's points that fall into it. Any thread, as every
/// persistent list; owns its items (the meta items share the container's).
class TContainerCueData : public TPersistentList, public virtual ICueData {
  KES_CLASS(TContainerCueData, TPersistentList)
 public:
  explicit TContainerCueData(Ref<IInstanceData> instance);

  Ref<ICueDataItem> GetItem(std::int32_t index) override;
  /// Raises "LoadFromCueSheet: not supported": the list is built by the container only.
  void LoadFromCueSheet(const std::string& fileName) override;

 protected:
  std::string ClassXMLNodeName() const override { return "CueData"; }
  Guid ClassGUID() const override { return ICueData::IID; }
};
KES_DEFINE_CLASS(TContainerCueData)

/// Plays the cueable items of a container's playlist one after another as one cueable source:
/// one inner source per item on the same device, trimmed by the item's cue points and chained
/// at its start-next, fade-out or cue-out point, with one duration and one position. The inner
/// sources' ends and markers reach the container's own queue (dispatch thread) and are handled
/// inside the container's update. Any thread; owns its inner sources and calls them under its
/// own lock (container, then inner source).
class TContainerAudioSource : public TBaseAudioSource,
                              public virtual ICueableAudioSource,
                              public virtual IDynamicTitle {
  KES_CLASS(TContainerAudioSource, TBaseAudioSource)
 public:
  /// `playlist` and the devices serve the construction only and are not kept. Raises "Container
  /// is empty" and "Error creating container source: %s (item %d)".
  TContainerAudioSource(Ref<IInstanceData> instance, TTimeValue innerFadeDuration, Ref<IPlaylist> playlist,
                        Ref<IAudioDevice> device, Ref<IAudioDeviceList> regionDevices,
                        Ref<IPlaylistItem> item);
  ~TContainerAudioSource() override;

  /// Builds the inner sources (outside the lock: they may open files), then chains them.
  void AfterConstruction() override;
  /// Withdraws the queue first, then stops observing everything and releases the sources.
  void BeforeDestruction() noexcept override;

  /// Stores the options; every inner source gets them, without asoLogging when the container
  /// item has pioNoLogging.
  void SetOptions(TAudioSourceOptions value) override;
  /// True when every inner source can move (asked in order, up to the first refusal).
  bool CanChangeDevice(const Ref<IAudioDevice>& device) override;
  void ChangeDevice(const Ref<IAudioDevice>& device) override;

  TTimeValue GetDuration() override;
  /// The current item's offset on the container's time line plus its source's position past
  /// its cue in (never before the item's start).
  TTimeValue GetPosition() override;
  /// Ignored outside 0 <= value < duration. Moves to the item holding `value` and positions it;
  /// while playing, a move to another item stops the current source and (re)starts the target.
  void SetPosition(TTimeValue value) override;
  /// The container's own cue points; they are spread over the inner sources when the list has
  /// changed (in the dispatch thread).
  void SetCueData(const Ref<ICueData>& value) override { TBaseAudioSource::SetCueData(value); }

  /// The title of the current item; empty past the last.
  std::string GetDynamicTitle() override;

  std::int32_t GetSourceCount();
  /// Inner source `index`, for inspection; EListError outside the range.
  Ref<ICueableAudioSource> GetSource(std::int32_t index);
  /// The index of the item playing now (0 at start and after a stop).
  std::int32_t GetCurrentIndex();

 protected:
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoFadeOut(TTimeValue duration) override;
  void VolumeChanged(float value) override;

 private:
  /// One inner item with its source and its place on the container's time line. Cue points
  /// are 0 when absent (after trimming).
  struct TInnerPart {
    Ref<IPlaylistItem> item;
    Ref<ICueableAudioSource> source;
    TObjectID sourceID = 0;
    TTimeValue cueIn = 0;
    TTimeValue startNext = 0;
    TTimeValue fadeOut = 0;
    TTimeValue cueOut = 0;
    TTimeValue offset = 0;
    Ref<ICueData> cueList;
  };

  void Chain();
  /// The inner cue list of `part`: with `withItemCueData` a copy of the item's own cue points
  /// without its cue markers of the three chaining types, then the trimmed chaining markers.
  Ref<ICueData> BuildInnerCueList(const TInnerPart& part, bool withItemCueData);
  void AddMarker(const Ref<ICueData>& list, TCuePositionType type, TTimeValue position);
  void Redistribute();
  /// The item holding container position `value` and the position inside its source; false
  /// outside 0 <= value < duration (`includeEnd`: <= duration).
  bool Locate(TTimeValue value, bool includeEnd, std::size_t& index, TTimeValue& inner) const;
  std::int32_t IndexOfSender(TObjectID sender) const;
  bool IsLast(std::int32_t index) const { return index == static_cast<std::int32_t>(parts_.size()) - 1; }
  /// The item's own fade duration, else the inner fade duration.
  TTimeValue FadeDurationOf(const TInnerPart& part) const;
  void NextItem();
  /// The frame where `part` hands over: its first of start-next, fade-out and cue-out, else its
  /// end.
  TTimeValue ChainPoint(const TInnerPart& part) const;
  /// Arms, on the current source, the linked start of the next at its chaining point and its
  /// linked fade-out, and for a next item with pioFadeOutAll the fades of the others at that
  /// point, so all sound at their exact frame on air and in a mixdown (sources without links
  /// hand over when their marker is reported, as before). `start` and `fade` pick which.
  void ArmLinks(bool start, bool fade);
  /// Disarms the current source's links; a next source a link started but this container
  /// never did is silenced.
  void DisarmLinks();
  void HandleMarker(std::int32_t index, TCuePositionType type);
  void HandleCueDataMessage(const Ref<IBaseMessage>& message);

  const TTimeValue innerFadeDuration_;
  Ref<IPlaylist> playlist_;  // construction only
  Ref<IAudioDevice> device_;
  Ref<IAudioDeviceList> regionDevices_;
  TMessageHandle handle_ = 0;
  Ref<IPlaylistItem> containerItem_;  // the base's item, for observation and pioNoLogging
  std::vector<TInnerPart> parts_;
  std::int32_t current_ = 0;
  TTimeValue total_ = 0;
  bool fading_ = false;
  /// The current source's start of the next is armed.
  bool nextLinked_ = false;
};
KES_DEFINE_CLASS(TContainerAudioSource)

}  // namespace kes
