#pragma once

#include <array>
#include <atomic>
#include <cstddef>

#include "playout/items/PlayableItem.h"
#include "playout/model/CueData.h"

namespace kes {

class TCueablePlaylistItem;

/// The cue data owned by a cueable item: locks with the item's mutex and marks the item with
/// cdPICueData after every update with changes. Any thread; the item (not owned) detaches
/// itself before it goes. Copies and clones of it are plain TCueData lists.
class TPlaylistItemCueData : public TCueData {
  KES_CLASS(TPlaylistItemCueData, TCueData)
 public:
  TPlaylistItemCueData(Ref<IInstanceData> instance, TCueablePlaylistItem* owner);

  /// Stops the propagation to the item; called by the item under its lock before it goes.
  void Detach() noexcept { owner_.store(nullptr, std::memory_order_release); }

 protected:
  void CheckChanged(bool& ioChanged) override;
  void NotifyChange() override;

 private:
  std::atomic<TCueablePlaylistItem*> owner_;
  bool changedInUpdate_ = false;  // under the write section, from CheckChanged to NotifyChange
};
/// The empty list of the same class (made by CreateEmpty, Copy and Clone) is a plain TCueData:
/// it has no item to belong to.
struct TPlaylistItemCueData::Class : ClassOf<TPlaylistItemCueData, TCueData::Class> {
  bool IsAbstract() const noexcept override { return false; }
  Ref<IInterface> Create(const Ref<IInstanceData>& instance) const override;
};
KES_CLASS_FUNCS(TPlaylistItemCueData)

/// Abstract base of playable items with a known timeline: cue data, the cue positions derived
/// from its markers, effective ends, tempo and pitch. Any thread (getters under the read section,
/// setters inside the update; its queue runs in the dispatch thread). Owns its cue data.
class TCueablePlaylistItem : public TPlayablePlaylistItem {
  KES_CLASS(TCueablePlaylistItem, TPlayablePlaylistItem)
 public:
  explicit TCueablePlaylistItem(Ref<IInstanceData> instance);

  void BeforeDestruction() noexcept override;
  /// The cue data follows the item to the new lock.
  void SetSharedLock(const Ref<IMutex>& value) override;

  TPlaylistItemCapabilities GetCapabilities() override;
  /// Where the decks are done with the item: the cue out (when inside the duration, else the
  /// duration), or the start-next or fade-out point when earlier.
  TTimeValue GetEffectivePlaybackEnd() override;
  /// The playback end minus the cue in; never negative.
  TTimeValue GetEffectivePlaybackDuration() override;
  /// As the playback end, with start next and fade out counted only when the global options
  /// goStartNextEffectiveEnd and goFadeOutEffectiveEnd say so.
  TTimeValue GetEffectiveDisplayEnd() override;
  TTimeValue GetEffectiveDisplayDuration() override;
  /// 0 means the position is not set. ERangeError for a type outside the twelve.
  TTimeValue GetCuePosition(TCuePositionType type) override;
  /// Moves the first cue marker of the type (or appends one); 0 deletes every cue marker of the
  /// type. Announces cdPIPositionValue, and cdPICueData through the list.
  void SetCuePosition(TCuePositionType type, TTimeValue value) override;
  Ref<ICueData> GetCueData() override;
  /// Semitones; 0 = unchanged.
  float GetPitch() override { return GetValue(pitch_); }
  void SetPitch(float value) override { SetValue(pitch_, value, cdPIPitch); }
  /// Percent; 0 = unchanged.
  float GetTempo() override { return GetValue(tempo_); }
  void SetTempo(float value) override { SetValue(tempo_, value, cdPITempo); }

 protected:
  void CreateMessageQueue() override;
  /// A "LIST_CHANGE" of the item's own cue data marks the item with cdPICueData.
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  /// Derives the cue positions from the cue markers (the last marker of a type wins).
  void IncUpdateState() override;
  /// The other item must be cueable; its cue data is copied deeply.
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// Also reads the older form with one element per cue position type; its markers follow
  /// those of a "CueData" element.
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) override;

 private:
  friend class TPlaylistItemCueData;

  static constexpr std::size_t kCuePositionCount = 12;

  void MarkCueDataChanged();
  /// The end from cue out and duration; the caller holds the read section.
  TTimeValue BaseEnd();
  TTimeValue EffectiveEnd(bool withStartNext, bool withFadeOut);
  TTimeValue DurationTo(TTimeValue end);
  void ReadPositionElement(const XMLNode& node, TCuePositionType type, const Ref<TCueData>& into);

  float tempo_ = 0.0f;
  float pitch_ = 0.0f;
  Ref<TPlaylistItemCueData> cueData_;
  std::array<TTimeValue, kCuePositionCount> cuePositions_{};
};
/// Never made itself: the concrete kinds provide the audio source.
struct TCueablePlaylistItem::Class : ClassOf<TCueablePlaylistItem, TPlayablePlaylistItem::Class> {
  bool IsAbstract() const noexcept override { return true; }
  Ref<IInterface> Create(const Ref<IInstanceData>&) const override {
    throw EAbstractError("Abstract Error: TCueablePlaylistItem");
  }
};
KES_CLASS_FUNCS(TCueablePlaylistItem)

}  // namespace kes
