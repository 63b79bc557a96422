#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/interfaces/IPlaybackControl.h"
#include "core/messaging/SimpleThread.h"
#include "core/object/InterfacedObject.h"
#include "core/types/InterfaceEnums.h"
#include "playout/playlist/Playlist.h"

namespace kes {

class TBaseOrdinaryPlayerControl;
class TPlayerControl;
class TSourceLiquidator;
class TKestrovaRegExpr;

/// One on-air playlist with the decks that play it, its event list, its source liquidator and
/// its 100 ms update thread. Decides which deck plays which item, by itself (automation) or at
/// the operator's hand (assist): the change hook runs at the end of every changing update.
/// Callable from any thread: one lock guards the control and its decks (they share it). Its
/// queue has its own thread; deck messages reach it from the dispatch thread. Owns its decks,
/// liquidator and thread; holds its items and event list.
class TPlaybackControl : public TPlaylist, public virtual IPlaybackControl {
  KES_CLASS(TPlaybackControl, TPlaylist)
 public:
  /// {plcoAllowAutomation, plcoCleanUpHistory, plcoCleanUpHistoryTop, plcoAutoSaveEvents,
  /// plcoUseRecycleBin, plcoHandleFixedTime}.
  static constexpr auto kDefaultOptionBits =
      static_cast<std::uint32_t>(kDefaultPlaybackControlOptions.Bits());

  TPlaybackControl(Ref<IInstanceData> instance, std::int32_t index);
  ~TPlaybackControl() override;

  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  /// The update bracket; after the outermost one, when this thread no longer holds the lock,
  /// the work deferred during it runs (action lists of events and of an empty playlist).
  void EndUpdate() override;

  // IActivePlaylist
  void GetItemPlaybackState(std::int32_t index, TPlaybackState& state, std::int32_t& playerIndex,
                            TTimeValue& position) override;
  bool GetAutomation() override;
  void SetAutomation(bool value) override;
  bool GetAutomationPlaying() override;
  void AutomationPlay() override;
  void AutomationStop() override;
  void AutomationNext() override;

  // IPlaybackControl
  std::int32_t GetIndex() override { return index_; }
  std::int32_t GetPlayerCount() override;
  void SetPlayerCount(std::int32_t value) override;
  Ref<IPlayerControl> GetPlayer(std::int32_t index) override;
  std::int32_t GetPlayerOfItem(const Ref<IPlaylistItem>& item) override;
  bool IsPlaying() override;
  bool PlayerAutoLoad(std::int32_t player, bool async) override;
  void AssistNext() override;
  void AutomationJump(const Ref<IPlaylistItem>& item) override;
  void AutomationJumpSoft(const Ref<IPlaylistItem>& item) override;
  void AutomationBreak() override;
  void SwapPlayers(std::int32_t player1, std::int32_t player2) override;
  void PlayItemDetached(const Ref<IPlaylistItem>& item, const Ref<IAudioDevice>& device) override;
  Ref<IEventList> GetEventList() override { return events_; }
  std::int32_t GetMaxHistoryCount() override;
  void SetMaxHistoryCount(std::int32_t value) override;
  TTimeValue GetDefaultFadeDuration() override;
  void SetDefaultFadeDuration(TTimeValue value) override;
  TTimeValue GetRemainingDuration() override { return TPlaylist::GetRemainingDuration(); }
  TPlaybackControlOptions GetOptions() override;
  void SetOptions(TPlaybackControlOptions value) override;
  std::int32_t GetNextIndex() override;
  void MoveToHistory(const Ref<IPlaylistItem>& item) override;
  void RecycleFromHistory(const Ref<IPlaylistItem>& item) override;
  void SkipTo(const Ref<IPlaylistItem>& item) override;
  void LoadFromXMLEx(const XMLNode& xml) override;
  XMLNode SaveAsXMLEx(const Ref<IXMLDocument>& document) override;

  /// The deck at `index` as the class the control drives (no lock; the array changes only
  /// with SetPlayerCount).
  TBaseOrdinaryPlayerControl& Player(std::int32_t index);
  TSourceLiquidator& Liquidator() noexcept { return *liquidator_; }
  /// One tick of the update thread's loop, as the thread runs it every 100 ms (tests drive it
  /// on the manual clock). An exception is logged as an error.
  void Tick();
  /// The event-list file the list was loaded from at construction; empty when none.
  std::filesystem::path GetEventListFile();
  /// The event-list file that existed but could not be read at construction (damaged, not a
  /// regular file, too large); the automatic save must not write over it. Empty when none.
  std::filesystem::path GetUnreadEventListFile();
  /// Queues `work` to run after the outermost update of this thread has released the lock;
  /// outside an update it runs at once.
  void DeferUntilUnlocked(std::function<void()> work);

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void CheckChanged(bool& ioChanged) override;
  void NotifyChange() override;
  /// The change hook.
  void IncUpdateState() override;
  void BeforeInsertItem(const Ref<IInterface>& item, std::int32_t index) override;
  void AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) override;
  void CanDeleteItem(std::int32_t index, bool clearing, bool& ioAllow) override;
  void AfterDeleteItem(const Ref<IInterface>& item, std::int32_t index, bool clearing) override;
  void BeforeMoveItem(const Ref<IInterface>& item, std::int32_t oldIndex, std::int32_t newIndex) override;
  Ref<IBaseList> CreateEmpty() override;
  void GetItemPlayingInfo(std::int32_t index, bool& playing, TTimeValue& position, TTimeValue& startPos,
                          TDateTime& startTime) override;

 private:
  // Commands and list bookkeeping.
  void HandlePlayerCommand(TPlayerControl& sender, TPlayerCommand command);
  void CanOpenItem(TPlayerControl& sender, const Ref<IPlaylistItem>& item, bool& accept);
  void OpenItem(TPlayerControl& sender, const Ref<IPlaylistItem>& item);
  /// The first item from the top that fits; null when none.
  Ref<IPlaylistItem> FindNextItem(const std::vector<Guid>& interfaces, TPlaylistItemCapabilities capabilities,
                                  TPlaylistItemOptions require, TPlaylistItemOptions exclude,
                                  bool includeHistory, bool linkCheck);
  /// The deck index of the last deck holding `item`; -1 for none.
  std::int32_t LastPlayerOfItem(const Ref<IPlaylistItem>& item);
  /// Unloads decks that pre-loading may fill again: not pre-listening, not sounding, in
  /// automation or with poAutoLoad, whose item lies in [first, last].
  void UnloadPreloadedBetween(std::int32_t first, std::int32_t last);
  void ReadConfiguration();
  void LoadEventListFile();

  // Remote commands and scheduled events.
  /// Handles "EXECUTE" of the remote controller and "EVENTLIST_EVENT" of the own event list
  /// (inside the message's update); `handled` false for any other message.
  void HandleOutsideInstruction(const Ref<IBaseMessage>& message, bool& handled);
  void RunScheduledEvent(TObjectID id, bool forced);
  void ExecuteRemoteCommand(const std::string& command);
  /// The LOAD, INSERT, APPEND, ADDFILE and INSERTFILE words; false when none matches.
  bool RunFileCommand(TKestrovaRegExpr& expr, const std::string& prefix);

  // The change hook and automation.
  void RunChangeHook();
  bool CloseEndedPlayers();
  bool AutomationStep();
  void ApplyFadeOutAll(const Ref<IPlaylistItem>& item);
  void RefillAutomationPlayers();
  void LoadAutomationPlayers();
  void UpdateLinkChainFlags();
  void HandleAssistPlayerEnds();
  bool ContinueLinkedItem(TBaseOrdinaryPlayerControl& player);
  bool WatchLinkedItems();
  bool AssistAutoLoad();
  void SelectNextPlayer();
  /// The start of the next item at the exact frame of the playing item's start-next point:
  /// armed in the playing deck's source when automation will start the loaded next deck there,
  /// re-armed or dropped whenever that changes (the deck still starts it as before, when the
  /// point is reported).
  struct TLinkedStart {
    Ref<IAudioSource> from, to;
    TTimeValue at = -1;
    std::int32_t toPlayer = -1;
    bool armed = false;
  };
  /// The item the automation step starts next: the first that is neither history nor disabled
  /// and sits in no deck or waits loaded or paused in one; null for none.
  Ref<IPlaylistItem> AutomationCandidate();
  TLinkedStart PlanLinkedStart();
  void UpdateLinkedStart();
  /// Disarms the link; a start it sounded that no deck made since is taken back.
  void DropLinkedStart();
  void AnnouncePlaylistEmpty();
  /// The item's history flag; nothing for a null item.
  static void MarkHistory(const Ref<IPlaylistItem>& item);
  /// The nearest later item after `index` that is neither history nor unplayable; -1 for none.
  std::int32_t NextPlayableIndex(std::int32_t index);
  /// The nearest earlier item before `index` that is neither history nor unplayable; -1.
  std::int32_t PreviousPlayableIndex(std::int32_t index);
  /// Hands a sounding deck's source to the liquidator (nothing when it does not sound).
  void LiquidateIfSounding(TBaseOrdinaryPlayerControl& player);
  void Jump(const Ref<IPlaylistItem>& item, bool soft);

  // Times and clean-up.
  void UpdateThreadExecute(TThreadContext& context);
  void TickBody();
  void UpdateStartTimes();
  bool PurgeHistory();
  bool RetireNonPlayables();
  void HandOverDeletedItems();

  Ref<IPlaylist> deletedItems_;
  Ref<IPlaylist> linkedItems_;
  Ref<IEventList> events_;
  std::filesystem::path eventListFile_;
  std::filesystem::path unreadEventListFile_;
  std::vector<Owned<TBaseOrdinaryPlayerControl>> players_;
  std::unique_ptr<TSourceLiquidator> liquidator_;
  TLinkedStart linkedStart_;
  bool automation_ = false;
  bool automationPlaying_ = false;
  TPlaybackControlOptions options_;
  bool emptyAnnounced_ = false;
  std::int32_t maxHistoryCount_ = 0;
  const std::int32_t index_;
  /// Milliseconds.
  std::int64_t defaultFadeDuration_ = 5000;
  TTimeValue gracePeriod_ = 0;
  TDateTime lastTickTime_{0.0};
  std::unique_ptr<TSimpleThread> updateThread_;
  std::atomic<bool> threadStored_{false};
  std::int32_t singleAutomationPlayer_ = -1;
  std::uint32_t controlChangeFlags_ = 0;
  std::int32_t liveBacktimingCounter_ = 0;
  /// Set by a fixed-time jump attempt: the next fixed item counts as none until the next start-time pass.
  bool nextFixedCleared_ = false;

  std::mutex deferredMutex_;  // a leaf
  std::vector<std::function<void()>> deferred_;
};
KES_DEFINE_CLASS(TPlaybackControl)

}  // namespace kes
