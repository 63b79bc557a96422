#pragma once

#include <atomic>

#include "core/interfaces/IAudio.h"
#include "playout/items/PlaylistItem.h"

namespace kes {

/// Abstract base of every item that produces audio: fade-out duration, amplification in dB and
/// the action lists run when it starts and stops. Any thread: getters under the read section
/// (amplification without it), setters inside the update; owns its two action lists.
class TPlayablePlaylistItem : public TPlaylistItem, public virtual IAmplifyable {
  KES_CLASS(TPlayablePlaylistItem, TPlaylistItem)
 public:
  /// The action lists come from the instance's factory (plain lists while it has none).
  explicit TPlayablePlaylistItem(Ref<IInstanceData> instance);

  TPlaylistItemCapabilities GetCapabilities() override;
  Ref<IActionList> GetStartActions() override { return startActions_; }
  Ref<IActionList> GetStopActions() override { return stopActions_; }
  /// 0 lets the deck use its default fade.
  TTimeValue GetFadeDuration() override { return GetValue(fadeDuration_); }
  void SetFadeDuration(TTimeValue value) override { SetValue(fadeDuration_, value, cdPIItemData); }
  /// Gain in dB; read without the item's lock, so a deck may ask while the item is being edited.
  float GetAmplification() override { return amplification_.load(std::memory_order_relaxed); }
  void SetAmplification(float value) override;

 protected:
  /// The other item must be playable ("Item is not playable" otherwise); the action lists
  /// become deep copies of the other's.
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// Empties the action lists and reads them again; fade duration and amplification keep their
  /// values when the element does not mention them.
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) override;

 private:
  Ref<IActionList> startActions_;
  Ref<IActionList> stopActions_;
  TTimeValue fadeDuration_ = 0;
  std::atomic<float> amplification_{0.0f};
};
/// Never made itself: the concrete kinds provide the audio source.
struct TPlayablePlaylistItem::Class : ClassOf<TPlayablePlaylistItem, TPlaylistItem::Class> {
  bool IsAbstract() const noexcept override { return true; }
  Ref<IInterface> Create(const Ref<IInstanceData>&) const override {
    throw EAbstractError("Abstract Error: TPlayablePlaylistItem");
  }
};
KES_CLASS_FUNCS(TPlayablePlaylistItem)

}  // namespace kes
