#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

#include "core/interfaces/ILogger.h"
#include "playout/control/PlaybackControl.h"

namespace kes {

namespace {

constexpr int kTickMs = 100;
/// Ticks between two start-time passes of live backtiming (about one second).
constexpr std::int32_t kLiveBacktimingTicks = 10;

/// Clock decisions on whole milliseconds, as the start-time pass resolves fixed times: a fixed
/// time of 14:00:00 is due at a clock reading of 14:00:00 even when the day fractions differ in
/// their last bits.
std::int64_t WholeMs(TDateTime time) {
  return std::llround(time.Value * 86'400'000.0);
}

void LogSystem(IInstanceData& instance, TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = instance.GetLogger()) logger->SystemLog(category, text);
}

std::string TickErrorText(std::int32_t index) {
  return "Error in the update thread of playlist " + std::to_string(index);
}

}  // namespace

void TPlaybackControl::UpdateThreadExecute(TThreadContext& context) {
  while (!threadStored_.load(std::memory_order_acquire) && !context.Terminated())
    context.WaitForSignal(kTickMs);
  while (!context.Terminated()) {
    Tick();
    context.WaitForSignal(kTickMs);
  }
}

void TPlaybackControl::Tick() {
  if (Destroying()) return;
  // The thread must outlive a failing tick: a hook that raised here would otherwise end the
  // heartbeat of the playlist for good (no more fixed times, no live backtiming).
  try {
    TickBody();
  } catch (const std::exception& e) {
    LogSystem(*Instance(), lcError, TickErrorText(index_) + ": " + e.what());
  } catch (...) {
    LogSystem(*Instance(), lcError, TickErrorText(index_));
  }
}

void TPlaybackControl::TickBody() {
  Updating(*this, [this] {
    const TDateTime now = Instance()->FakeNow();
    const Ref<IPlaylistItem> fixedItem = nextFixedCleared_ ? nullptr : GetNextFixedItem();
    if (automation_ && options_.Contains(plcoHandleFixedTime) && fixedItem) {
      const std::int64_t fixedMs = WholeMs(GetNextFixedTime());
      // With a grace period a fixed time that passed a moment ago is still due (the start-time
      // pass only offers it within the grace); without one it fires only when the clock crosses
      // it, so a time passed while automation was off stays passed.
      const bool watch = fixedMs > WholeMs(lastTickTime_) || GetFixedTimeGracePeriod() > 0;
      if (watch && WholeMs(now) >= fixedMs) {
        const bool soft = fixedItem->GetOptions().Contains(pioSoftFixedTime);
        try {
          Jump(fixedItem, soft);
          if (soft) {
            // Consumed: the item follows the playing one and must not fire again.
            fixedItem->SetStartTime(sttFixed, kNoDateTime);
            const std::int32_t index = IndexOf(fixedItem);
            if (index >= 0) PlaylistMetadata(index).SetBacktiming(btEffectiveFixed, kNoDateTime);
          }
        } catch (const std::exception& e) {
          // The item may have left the list meanwhile; the next start-time pass finds the
          // fixed time that now applies.
          LogSystem(*Instance(), lcDebug, std::string("Fixed-time jump not done: ") + e.what());
        }
        nextFixedCleared_ = true;
      }
    }
    lastTickTime_ = now;
    if (options_.Contains(plcoLiveBacktiming)) {
      liveBacktimingCounter_ = (liveBacktimingCounter_ + 1) % kLiveBacktimingTicks;
      if (liveBacktimingCounter_ == 0) Changed();
    }
  });
}

void TPlaybackControl::UpdateStartTimes() {
  CalculateStartTimes(options_.Contains(plcoLiveBacktiming) ? Instance()->FakeNow() : GetBaseTime());
  nextFixedCleared_ = false;
  controlChangeFlags_ |= cdPCBacktiming;
}

bool TPlaybackControl::PurgeHistory() {
  bool changed = false;
  const bool topOnly = options_.Contains(plcoCleanUpHistoryTop);
  if (topOnly && (GetCount() == 0 || !PlaylistMetadata(0).Item()->GetHistoryFlag())) return false;
  // Counting walks the whole list: only a limit needs the count.
  std::int32_t historyCount = maxHistoryCount_ != 0 ? GetHistoryItemCount() : 0;
  std::int32_t index = 0;
  while (index < GetCount()) {
    if (maxHistoryCount_ != 0 && maxHistoryCount_ >= historyCount) break;
    const Ref<IPlaylistItem> item(PlaylistMetadata(index).Item());
    if (!item->GetHistoryFlag()) {
      if (topOnly) break;
      ++index;
      continue;
    }
    bool allow = true;
    CanDeleteItem(index, false, allow);
    if (!allow) {
      ++index;
      continue;
    }
    // The recycle bin gets the item as it was before it played.
    item->SetHistoryFlag(false);
    if (Delete(index)) {
      --historyCount;
      changed = true;
    } else {
      item->SetHistoryFlag(true);
      ++index;
    }
  }
  return changed;
}

bool TPlaybackControl::RetireNonPlayables() {
  bool changed = false;
  const std::int32_t count = GetCount();
  for (std::int32_t index = GetHistoryCount(); index < count; ++index) {
    IPlaylistItem* item = PlaylistMetadata(index).Item();
    if (item->IsPlayable()) break;
    if (item->GetOptions().Contains(pioDontMoveToHistory) || item->GetHistoryFlag()) continue;
    item->SetHistoryFlag(true);
    changed = true;
  }
  return changed;
}

void TPlaybackControl::HandOverDeletedItems() {
  if (!deletedItems_ || deletedItems_->GetCount() == 0) return;
  const Ref<IPlaylist> bin = Instance()->GetRecycleBin();
  if (bin) {
    try {
      bin->InsertList(0, Ref<IBaseList>(deletedItems_));
    } catch (const std::exception& e) {
      // Kept for the next hand-over rather than lost; the playlist itself goes on.
      LogSystem(*Instance(), lcError,
                std::string("Error moving deleted items to the recycle bin: ") + e.what());
      return;
    }
  }
  deletedItems_->Clear();
}

}  // namespace kes
