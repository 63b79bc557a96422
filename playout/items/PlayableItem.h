#pragma once

#include <atomic>
#include <mutex>

#include "core/interfaces/IActionList.h"
#include "core/interfaces/IAudio.h"
#include "playout/items/PlaylistItem.h"

namespace kes {

/// An item's action list, made on first use and kept for the item's life (most items never
/// get an action, and a list is a whole observable object). Any thread: Get makes it once under
/// a small lock of its own (inside it only the factory and the new list's construction run),
/// Peek answers it without making it. Owns the list.
class TLazyActionList {
 public:
  TLazyActionList() = default;
  TLazyActionList(const TLazyActionList&) = delete;
  TLazyActionList& operator=(const TLazyActionList&) = delete;
  ~TLazyActionList();

  /// The list, null while it was never made.
  IActionList* Peek() const noexcept { return list_.load(std::memory_order_acquire); }
  /// The list, made from the instance's factory (a plain list while it has none) when needed.
  Ref<IActionList> Get(const Ref<IInstanceData>& instance);

 private:
  std::mutex mutex_;
  std::atomic<IActionList*> list_{nullptr};  // holds one reference once set; never reset
};

/// Abstract base of every item that produces audio: fade-out duration, amplification in dB and
/// the action lists run when it starts and stops. Any thread: getters under the read section
/// (amplification without it), setters inside the update; owns its two action lists, made
/// when first asked for.
class TPlayablePlaylistItem : public TPlaylistItem,
                              public virtual IAmplifyable,
                              public virtual IItemActionLists {
  KES_CLASS(TPlayablePlaylistItem, TPlaylistItem)
 public:
  explicit TPlayablePlaylistItem(Ref<IInstanceData> instance);

  TPlaylistItemCapabilities GetCapabilities() override;
  /// The action lists come from the instance's factory (plain lists while it has none).
  Ref<IActionList> GetStartActions() override { return startActions_.Get(Instance()); }
  Ref<IActionList> GetStopActions() override { return stopActions_.Get(Instance()); }
  IActionList* PeekStartActions() override { return startActions_.Peek(); }
  IActionList* PeekStopActions() override { return stopActions_.Peek(); }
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
  TLazyActionList startActions_;
  TLazyActionList stopActions_;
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
