#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlayerControl.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/InterfacedObject.h"

namespace kes {

/// Keeps the sources that a deck let go of while they still sound, until they end, reach their
/// cue out or finish a fade, so that the sound does not break off. Owned by its playback control
/// (not reference counted). Add and FadeOutAll from any thread; its handler runs in the dispatch
/// thread. Its lock is a leaf: no source is called while it is held.
class TSourceLiquidator final : public TSemiInterfacedObject {
 public:
  explicit TSourceLiquidator(Ref<IInstanceData> instance);
  /// Stops every source still kept (so its stop is logged and its stop actions run), then
  /// releases it.
  ~TSourceLiquidator() override;
  TSourceLiquidator(const TSourceLiquidator&) = delete;
  TSourceLiquidator& operator=(const TSourceLiquidator&) = delete;

  /// Keeps `source` and follows its messages; a null source is ignored.
  void Add(const Ref<IAudioSource>& source);
  /// Keeps the deck's source; call it before the deck lets the source go. An empty deck (or a
  /// null one) adds nothing.
  void AddPlayerSource(const Ref<IPlayerControl>& player);
  /// Fades every kept source out over FadeDuration.
  void FadeOutAll();
  /// Milliseconds; 1000 until the owner sets its own fade duration.
  std::int64_t GetFadeDuration() const;
  void SetFadeDuration(std::int64_t milliseconds);
  /// The sources kept now, in the order they were added.
  std::vector<Ref<IAudioSource>> Sources() const;

 private:
  void HandleMessage(const Ref<IBaseMessage>& message);
  Ref<IAudioSource> Find(TObjectID sender) const;
  /// Stops following `source` and drops it from the list (the caller's reference may be its last).
  void Release(const Ref<IAudioSource>& source);
  void Fade(const Ref<IAudioSource>& source) const;

  Ref<IInstanceData> instance_;
  mutable std::mutex mutex_;
  std::vector<Ref<IAudioSource>> sources_;
  std::int64_t fadeDuration_ = 1000;
  std::unique_ptr<TDefaultMessageQueue> queue_;
};

}  // namespace kes
