/*
 * Decides, after each change of the playlist control, which deck loads, starts, fades or unloads
 * which item. IncUpdateState leads into RunChangeHook, which repeats the steps of the current mode
 * (automation or assist) until none reports a change, and then derives the start times, the next
 * deck and the linked start from the settled state. The automation commands mostly set flags and
 * fade decks inside an update and leave the starting of items to that hook. The steps share the
 * history marks of the items, automationPlaying_ and singleAutomationPlayer_; an item marked as
 * history is no longer a candidate, which is what moves the list forward.
 */
#include <initializer_list>
#include <string>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/instance/StandardActionList.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "core/object/Exceptions.h"
#include "playout/control/PlaybackControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "playout/deck/SourceLiquidator.h"

namespace kes {

namespace {

bool StateIn(TPlayerState state, std::initializer_list<TPlayerState> states) {
  for (TPlayerState s : states)
    if (s == state) return true;
  return false;
}

void LogWarning(IInstanceData& instance, const std::string& text) {
  // Without a logger the warning is dropped; playback goes on either way.
  if (Ref<ILogger> logger = instance.GetLogger()) logger->SystemLog(lcWarning, text);
}

std::string SkippingText(const std::string& item, const std::string& error) {
  return TrFormat("Skipping erroneous item \"%s\": %s", {item, error});
}

bool AnyPlayerHas(TPlaybackControl& control, TPlayerControlOption option) {
  for (std::int32_t i = 0, n = control.GetPlayerCount(); i < n; ++i)
    if (control.Player(i).GetOptions().Contains(option)) return true;
  return false;
}

bool AnyPlayerIn(TPlaybackControl& control, TPlayerState state) {
  for (std::int32_t i = 0, n = control.GetPlayerCount(); i < n; ++i)
    if (control.Player(i).GetState() == state) return true;
  return false;
}

/// The single automation deck while it exists; -1 for none (also after the deck count shrank
/// below it, so that a removed deck is never asked for).
std::int32_t ExistingPlayer(TPlaybackControl& control, std::int32_t singlePlayer) {
  return singlePlayer >= 0 && singlePlayer < control.GetPlayerCount() ? singlePlayer : -1;
}

/// The deck that the automation step loads an item into which sits in no deck; -1 for none.
std::int32_t ChooseAutomationPlayer(TPlaybackControl& control, std::int32_t singlePlayer) {
  // A single automation deck is taken whatever its state; the caller has to empty it before
  // loading.
  if (singlePlayer != -1) return singlePlayer;
  const std::int32_t players = control.GetPlayerCount();
  // First choice: an empty deck that takes part in automation, the lowest index first.
  for (std::int32_t i = 0; i < players; ++i) {
    TBaseOrdinaryPlayerControl& player = control.Player(i);
    if (player.GetOptions().Contains(poUseInAutomation) && player.GetState() == psEmpty) return i;
  }
  const std::int32_t count = control.GetCount();
  // Second choice: the first item in list order whose deck has ended, failed, stopped, is fading
  // or plays past its start-next point. Such a deck no longer holds up the next item, though it
  // may still sound.
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t p = control.GetPlayerOfItem(control.GetItem(i));
    if (p < 0) continue;
    TBaseOrdinaryPlayerControl& player = control.Player(p);
    const TPlayerState state = player.GetState();
    if (StateIn(state, {psFading, psEOF, psError, psStopped}) ||
        (state == psPlaying && player.IsAfterStartNext()))
      return p;
  }
  // Last resort: the waiting deck whose item stands lowest in the list, because that item is
  // needed latest. With items 3, 5 and 8 waiting in decks 2, 0 and 1, the loop ends with deck 1.
  std::int32_t found = -1;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t p = control.GetPlayerOfItem(control.GetItem(i));
    if (p >= 0 && StateIn(control.Player(p).GetState(), {psLoaded, psPaused})) found = p;
  }
  return found;
}

}  // namespace

void TPlaybackControl::IncUpdateState() {
  // During destruction no deck is loaded or started any more, so the hook is left out.
  if (Destroying()) {
    TPlaylist::IncUpdateState();
    return;
  }
  // The playlist's own start-time pass is skipped on purpose: the hook ends with the control's
  // pass (from the clock or the base time), which would overwrite it.
  TPersistentList::IncUpdateState();  // NOLINT(bugprone-parent-virtual-call)
  RunChangeHook();
}

// The hook and every step below run inside the control's update, under the one lock that the
// control shares with its decks; the deck calls re-enter that lock in the same thread.
void TPlaybackControl::RunChangeHook() {
  // A step returns true when it changed something that an earlier step has to see, and the loop
  // then starts again from the top. Later steps wait until the earlier ones have nothing left to
  // do, so history is purged only in a pass where the steps before it reported no change.
  Updating(*this, [this] {
    bool changed = true;
    while (changed) {
      changed = false;
      if (automation_) {
        changed = CloseEndedPlayers();
        if (!changed) changed = AutomationStep();
        // Pre-loading comes after AutomationStep has settled, so the item to be started gets its
        // deck before the items behind it.
        if (!changed) RefillAutomationPlayers();
        if (options_.Contains(plcoCleanUpHistory) && !changed) changed = PurgeHistory();
        UpdateLinkChainFlags();
      } else {
        // Returns no result: the steps below run in the same pass and already see the decks it
        // unloaded or started.
        HandleAssistPlayerEnds();
        changed = WatchLinkedItems();
        if (!changed) changed = AssistAutoLoad();
        if (options_.Contains(plcoCleanUpNonPlayables) && !changed) changed = RetireNonPlayables();
        if (options_.Contains(plcoCleanUpHistory) && !changed) changed = PurgeHistory();
      }
    }
    // These need the final decks and list, so they stay behind the loop. UpdateLinkedStart runs in
    // assist mode too, where the plan is empty and a link left from automation is dropped.
    UpdateStartTimes();
    SelectNextPlayer();
    UpdateLinkedStart();
    HandOverDeletedItems();
  });
}

TPlaybackControl::TLinkedStart TPlaybackControl::PlanLinkedStart() {
  TLinkedStart plan;
  // What the automation step does once the playing deck passes its start-next point: start its
  // candidate, when it waits loaded in another deck.
  if (!automation_ || !automationPlaying_ || !AnyPlayerHas(*this, poUseInAutomation) ||
      AnyPlayerIn(*this, psLoading))
    return plan;
  std::int32_t from = -1;
  for (std::int32_t i = 0, n = GetPlayerCount(); i < n; ++i) {
    TBaseOrdinaryPlayerControl& player = Player(i);
    // A deck past its start-next point no longer holds up the next item, so it is not the one to
    // link from.
    if (player.GetState() != psPlaying || player.IsAfterStartNext()) continue;
    if (from >= 0) return plan;  // two decks sound before their points: the step waits for both
    from = i;
  }
  if (from < 0) return plan;
  const TTimeValue at = Player(from).GetLinkableStartNext();
  // A negative value means that there is no point to link to.
  if (at < 0) return plan;
  const Ref<IPlaylistItem> item = AutomationCandidate();
  if (!item) return plan;
  const std::int32_t p = GetPlayerOfItem(item);
  // Only a playable item waiting loaded in another deck can be linked. Commands, breaks, items to
  // skip, paused decks and decks in pre-listen are left to AutomationStep.
  if (p < 0 || p == from || Player(p).GetState() != psLoaded || !item->IsPlayable() ||
      item->GetOptions().Contains(pioSkipInAutomation) || Player(p).GetPFL())
    return plan;
  plan.from = Player(from).GetSource();
  plan.to = Player(p).GetSource();
  plan.at = at;
  plan.toPlayer = p;
  return plan;
}

// Returns the first item that is neither history nor disabled and that sits in no deck or waits
// loaded or paused. Items in decks of other states are passed over: with A playing, B loaded and C
// in no deck, the result is B. Null means that nothing is left to play.
Ref<IPlaylistItem> TPlaybackControl::AutomationCandidate() {
  for (std::int32_t i = 0, count = GetCount(); i < count; ++i) {
    Ref<IPlaylistItem> item = GetItem(i);
    if (item->GetHistoryFlag() || item->GetDisabled()) continue;
    const std::int32_t p = GetPlayerOfItem(item);
    if (p < 0 || StateIn(Player(p).GetState(), {psLoaded, psPaused})) return item;
  }
  return nullptr;
}

void TPlaybackControl::UpdateLinkedStart() {
  TLinkedStart plan = PlanLinkedStart();
  // An unchanged plan keeps its link, armed or not. Two empty plans are equal as well, so nothing
  // happens while there is nothing to link.
  if (plan.from == linkedStart_.from && plan.to == linkedStart_.to && plan.at == linkedStart_.at) return;
  // The old link must go before a new one is made; this also resets linkedStart_, so returning
  // below with an empty plan leaves no link remembered.
  DropLinkedStart();
  if (!plan.from || !plan.to) return;
  // A plan that cannot be armed is kept unarmed, so that it is not tried again at every change.
  if (const Ref<ILinkedStart> link = Query<ILinkedStart>(plan.from)) {
    // The target deck is prepared before the link is armed, because from then on its source can be
    // started without a further call from here.
    Player(plan.toPlayer).PrepareLinkedStart();
    plan.armed = link->LinkStart(plan.at, plan.to);
  }
  linkedStart_ = std::move(plan);
}

void TPlaybackControl::DropLinkedStart() {
  // The member is cleared first, so the early returns below leave no stale link behind.
  const TLinkedStart old = std::exchange(linkedStart_, TLinkedStart{});
  if (!old.armed) return;
  // If Unlink reports false, the link was not undone, and the target is left as it is.
  if (!As<ILinkedStart>(old.from)->Unlink()) return;
  // The target deck may have been removed or given another source since the link was armed. The
  // deck takes the start back only if it still holds the same source; otherwise the source is
  // asked directly.
  const std::int32_t holder =
      old.toPlayer < GetPlayerCount() && Player(old.toPlayer).GetSource() == old.to ? old.toPlayer : -1;
  if (holder >= 0)
    Player(holder).TakeBackLinkedStart(old.to);
  else if (const Ref<ILinkedStart> to = Query<ILinkedStart>(old.to))
    to->TakeBackLinkedStart();
}

bool TPlaybackControl::CloseEndedPlayers() {
  bool closed = false;
  for (auto& owned : players_) {
    TBaseOrdinaryPlayerControl& player = *owned;
    if (!StateIn(player.GetState(), {psEOF, psError, psStopped})) continue;
    // The item has to be read and marked before Unload takes it from the deck. Failed and stopped
    // items count as history too, so automation does not choose them again.
    MarkHistory(player.GetItem());
    player.DoStop();
    player.Unload();
    closed = true;
  }
  return closed;
}

// Works through the list until an item has been started or there is nothing to do now. Each pass
// that continues has marked its candidate as history, so AutomationCandidate yields a later one
// and the loop ends. The result tells the hook whether to run its steps again.
bool TPlaybackControl::AutomationStep() {
  bool result = false;
  for (;;) {
    if (!AnyPlayerHas(*this, poUseInAutomation) || !automationPlaying_ || IsPlaying() || GetCount() == 0)
      return result;
    // The deck that is loading may hold the item due next, so the step waits for a later change
    // instead of passing it over.
    if (AnyPlayerIn(*this, psLoading)) return false;

    Ref<IPlaylistItem> candidate = AutomationCandidate();
    if (!candidate) {
      if (!emptyAnnounced_) AnnouncePlaylistEmpty();
      return false;
    }

    // An item to skip gives its deck free and goes to history without being started.
    if (candidate->GetOptions().Contains(pioSkipInAutomation)) {
      const std::int32_t p = GetPlayerOfItem(candidate);
      if (p >= 0) Player(p).Unload();
      MarkHistory(candidate);
      result = true;
      continue;
    }

    if (!candidate->IsPlayable()) {
      if (Query<IBreakPlaylistItem>(candidate)) {
        // A break ends the automatic run. Being marked as history, it is not met again, so
        // AutomationPlay later resumes with the item behind it.
        automationPlaying_ = false;
        ApplyFadeOutAll(candidate);
        MarkHistory(candidate);
        return true;
      }
      if (const Ref<ICommandPlaylistItem> command = Query<ICommandPlaylistItem>(candidate)) {
        // Handed on without waiting: the remote controller announces it to its observers.
        if (const Ref<IRemoteController> remote = Instance()->GetRemoteController())
          remote->ExecuteCommand(command->GetCommand());
        ApplyFadeOutAll(candidate);
      }
      MarkHistory(candidate);
      result = true;
      continue;
    }

    std::int32_t p = GetPlayerOfItem(candidate);
    if (p < 0) {
      p = ChooseAutomationPlayer(*this, ExistingPlayer(*this, singleAutomationPlayer_));
      if (p < 0) throw Exception("Fatal error: Did not find a player!");
      TBaseOrdinaryPlayerControl& chosen = Player(p);
      // An item that only waited in the deck has not been played: it stays in the list to be
      // pre-loaded again instead of being passed over.
      if (chosen.GetState() != psLoaded) MarkHistory(chosen.GetItem());
      // A deck chosen while it still sounds passes its source to liquidator_ first; Unload alone
      // would take the source from the deck without that handover.
      LiquidateIfSounding(chosen);
      chosen.Unload();
      chosen.LoadItem(candidate, false);
    }

    TBaseOrdinaryPlayerControl& player = Player(p);
    // Read again here because LoadItem above may have changed the state, to loaded, to an error or
    // to something else.
    const TPlayerState state = player.GetState();
    if (state == psLoaded || state == psPaused) {
      player.DoStart();
      candidate->SetStartTime(sttReal, Instance()->FakeNow());
      // Called after the start; the item's own deck is left out of the fade by comparing items.
      ApplyFadeOutAll(candidate);
      return true;
    }
    if (state != psError || player.GetItem() != candidate) {
      // The deck did not take the item (it could not load now): trying again would choose the
      // same item and deck without end, so the next change decides.
      return result;
    }
    // The error text is taken from the deck before Unload. The next pass then tries the item that
    // follows.
    LogWarning(*Instance(), SkippingText(candidate->GetTitle(), player.GetErrorMessage()));
    MarkHistory(candidate);
    player.Unload();
    result = true;
  }
}

void TPlaybackControl::ApplyFadeOutAll(const Ref<IPlaylistItem>& item) {
  // A null item or one without pioFadeOutAll fades nothing.
  if (!item || !item->GetOptions().Contains(pioFadeOutAll)) return;
  for (auto& owned : players_) {
    TBaseOrdinaryPlayerControl& player = *owned;
    if (player.GetState() == psPlaying && player.GetItem() != item) player.FadeOut();
  }
  // Sources already handed over from their decks must fade as well, or they would sound on under
  // the new item.
  liquidator_->FadeOutAll();
}

// Loading may leave a deck ended, failed or stopped. Closing it empties the deck, so loading is
// repeated until no deck had to be closed.
void TPlaybackControl::RefillAutomationPlayers() {
  do {
    LoadAutomationPlayers();
  } while (CloseEndedPlayers());
}

void TPlaybackControl::LoadAutomationPlayers() {
  const bool anySpecial = AnyPlayerHas(*this, poAutoLoadSpecial);
  const std::int32_t single = ExistingPlayer(*this, singleAutomationPlayer_);
  for (std::int32_t i = 0, n = GetPlayerCount(); i < n; ++i) {
    TBaseOrdinaryPlayerControl& player = Player(i);
    // With a single automation deck the others are not pre-loaded.
    if (single != -1 && single != i) continue;
    const TPlayerControlOptions options = player.GetOptions();
    if (!options.Contains(poUseInAutomation)) continue;
    TPlaylistItemOptions require;
    TPlaylistItemOptions exclude{pioSkipInAutomation};
    // As soon as one deck has poAutoLoadSpecial, the items are divided: decks with the option take
    // only special items, the others only the rest. Without such a deck no distinction is made.
    if (anySpecial) {
      if (options.Contains(poAutoLoadSpecial))
        require.Include(pioSpecialItem);
      else
        exclude.Include(pioSpecialItem);
    }
    // An item that fails to load is logged and marked as history, and the deck tries the next one.
    // The loop ends when a load gives no error, whether the item is loaded or still loading, or
    // when no suitable item is left.
    while (player.GetState() == psEmpty) {
      const Ref<IPlaylistItem> item = FindNextItem({}, {picPlayable}, require, exclude, false, false);
      if (!item) break;
      player.LoadItem(item, false);
      if (player.GetState() != psError) break;
      LogWarning(*Instance(), SkippingText(item->GetTitle(), player.GetErrorMessage()));
      player.Unload();
      MarkHistory(item);
    }
  }
}

// Flags each item whose nearest predecessor outside the history is linked. With A and B linked and
// C and D not, B and C get the flag, A and D do not. History items keep their flags and do not
// break the chain.
void TPlaybackControl::UpdateLinkChainFlags() {
  bool previousLinked = false;
  for (std::int32_t i = 0, count = GetCount(); i < count; ++i) {
    TPlaylistItemMetadata& metadata = PlaylistMetadata(i);
    IPlaylistItem* item = metadata.Item();
    if (item->GetHistoryFlag()) continue;
    TPlaylistItemStatusFlags flags = metadata.GetStatusFlags();
    if (previousLinked)
      flags.Include(pisfInLinkChain);
    else
      flags.Exclude(pisfInLinkChain);
    metadata.SetStatusFlags(flags);
    previousLinked = item->GetOptions().Contains(pioLinked);
  }
}

void TPlaybackControl::HandleAssistPlayerEnds() {
  for (auto& owned : players_) {
    TBaseOrdinaryPlayerControl& player = *owned;
    const TPlayerControlOptions options = player.GetOptions();
    switch (player.GetState()) {
      case psPlaying:
        // A linked item hands over at its start-next point, not only at its end.
        if (player.IsAfterStartNext()) ContinueLinkedItem(player);
        break;
      case psFading:
        ContinueLinkedItem(player);
        break;
      case psEOF:
        // A link takes precedence over the end-of-file options; they apply only when no linked
        // item could follow.
        if (ContinueLinkedItem(player)) break;
        if (options.Contains(poAutoUnloadEOF)) {
          MarkHistory(player.GetItem());
          player.Unload();
        } else if (options.Contains(poAutoStopOnEOF)) {
          player.DoReset();
        }
        break;
      case psPaused:
        // A paused deck is released only while the playlist is playing, and is then treated like a
        // stopped one.
        if (!IsPlaying() || !options.Contains(poAutoReleasePause)) break;
        [[fallthrough]];
      case psStopped:
        if (options.Contains(poAutoUnloadSTOP)) {
          MarkHistory(player.GetItem());
          player.Unload();
        } else {
          player.DoReset();
        }
        break;
      default:
        break;
    }
  }
}

// Loads the next playable item into the same deck and starts it. False means that nothing was
// changed and the caller may apply its own handling.
bool TPlaybackControl::ContinueLinkedItem(TBaseOrdinaryPlayerControl& player) {
  const Ref<IPlaylistItem> item = player.GetItem();
  if (!item || !item->GetOptions().Contains(pioLinked)) return false;
  const std::int32_t index = IndexOf(item);
  if (index < 0) return false;
  const std::int32_t nextIndex = NextPlayableIndex(index);
  if (nextIndex < 0) return false;
  const Ref<IPlaylistItem> next = GetItem(nextIndex);
  const std::int32_t other = GetPlayerOfItem(next);
  if (other >= 0 && other != player.GetIndex()) {
    TBaseOrdinaryPlayerControl& holder = Player(other);
    // The next item may be taken from another deck only if it waits there or has ended or failed;
    // one that is playing, fading or paused is not interrupted.
    if (!StateIn(holder.GetState(), {psLoaded, psEOF, psError})) return false;
    holder.Unload();
  }
  // The order matters: the old item is marked while it is known, its sound goes to liquidator_,
  // and only then is the deck emptied for the next item.
  MarkHistory(item);
  LiquidateIfSounding(player);
  player.Unload();
  player.LoadItem(next, false);
  player.DoStart();
  return true;
}

// Compares the linked items with those remembered in linkedItems_ from the previous pass. Only a
// new link returns true; decks emptied because a link was removed are seen by AssistAutoLoad,
// which follows in the same pass.
bool TPlaybackControl::WatchLinkedItems() {
  bool found = false;
  std::vector<Ref<IPlaylistItem>> linked;
  const std::int32_t count = GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const Ref<IPlaylistItem> item = GetItem(i);
    const bool isLinked = item->GetOptions().Contains(pioLinked);
    // Collected before the history check, so linked history items stay in the remembered list too.
    if (isLinked) linked.push_back(item);
    if (item->GetHistoryFlag()) continue;
    const bool wasLinked = linkedItems_->IndexOf(item) >= 0;
    if (isLinked && !wasLinked) {
      found = true;
      const std::int32_t next = NextPlayableIndex(i);
      if (next < 0) continue;
      const std::int32_t p = GetPlayerOfItem(GetItem(next));
      // The item behind a new link will be loaded by the deck that plays the linked one, so a deck
      // already waiting with it lets it go.
      if (p >= 0 && Player(p).GetState() == psLoaded) Player(p).Unload();
    } else if (!isLinked && wasLinked) {
      // With the link gone, the item behind it needs a deck of its own again. Auto-load decks
      // waiting with items further down are emptied so that they can be filled anew in list order.
      for (auto& owned : players_) {
        TBaseOrdinaryPlayerControl& player = *owned;
        if (player.GetState() != psLoaded || !player.GetOptions().Contains(poAutoLoad)) continue;
        if (IndexOf(player.GetItem()) > i) player.Unload();
      }
    }
  }
  // Rewritten only when it differs: every update of the list runs its own start-time pass.
  bool same = linkedItems_->GetCount() == static_cast<std::int32_t>(linked.size());
  // Order counts as well: the same items in another sequence are stored again.
  for (std::size_t i = 0; same && i < linked.size(); ++i)
    same = linkedItems_->GetItem(static_cast<std::int32_t>(i)) == linked[i];
  if (!same) {
    Updating(*linkedItems_, [&] {
      linkedItems_->Clear();
      for (const Ref<IPlaylistItem>& item : linked)
        linkedItems_->Add(item);
    });
  }
  UpdateLinkChainFlags();
  return found;
}

// Fills at most one deck per call. The hook runs its steps again after each success, so the next
// deck is chosen with the new state in view.
bool TPlaybackControl::AssistAutoLoad() {
  for (std::int32_t i = 0, n = GetPlayerCount(); i < n; ++i) {
    TBaseOrdinaryPlayerControl& player = Player(i);
    const TPlayerControlOptions options = player.GetOptions();
    if (player.GetState() != psEmpty || !options.Contains(poAutoLoad)) continue;
    // A deck with poAutoLoadSingle stays empty while another auto-load deck is loading or holds a
    // waiting item.
    if (options.Contains(poAutoLoadSingle)) {
      bool busy = false;
      for (std::int32_t j = 0; j < n && !busy; ++j) {
        TBaseOrdinaryPlayerControl& other = Player(j);
        busy = other.GetOptions().Contains(poAutoLoad) && StateIn(other.GetState(), {psLoading, psLoaded});
      }
      if (busy) continue;
    }
    if (PlayerAutoLoad(i, true)) return true;
  }
  return false;
}

// Marks the loaded deck whose item stands highest in the list. With decks 0 and 1 holding items 7
// and 4, and deck 2 an item outside the list, deck 1 is next. Without a candidate the mark is
// cleared on all decks.
void TPlaybackControl::SelectNextPlayer() {
  std::int32_t next = -1;
  std::int32_t nextItemIndex = 0;
  const std::int32_t n = GetPlayerCount();
  for (std::int32_t i = 0; i < n; ++i) {
    TBaseOrdinaryPlayerControl& player = Player(i);
    if (player.GetState() != psLoaded) continue;
    const std::int32_t itemIndex = IndexOf(player.GetItem());
    if (itemIndex >= 0 && (next < 0 || itemIndex < nextItemIndex)) {
      next = i;
      nextItemIndex = itemIndex;
    }
  }
  for (std::int32_t i = 0; i < n; ++i)
    Player(i).SetIsNext(i == next);
}

void TPlaybackControl::AnnouncePlaylistEmpty() {
  LogWarning(*Instance(), "Playlist " + std::to_string(index_) + " ran empty.");
  // Keeps AutomationStep, which finds no candidate at each further change, from announcing the
  // same end again.
  emptyAnnounced_ = true;
  SendMessageWithData(kPlaybackControlPlaylistEmptyMessage, {Variant(index_)});
  // The list may act on this or another playlist: it runs once this thread has let go of the
  // lock, never inside the update (an error of it is logged there).
  DeferUntilUnlocked([instance = Instance(), index = index_] {
    if (const Ref<IActionList> list = LoadStandardActionList(instance, salPlaylistEmpty))
      list->Execute(index, 0);
  });
}

void TPlaybackControl::SetAutomation(bool value) {
  Updating(*this, [&] {
    // Without plcoAllowAutomation the call is ignored, whichever way it would switch.
    if (!options_.Contains(plcoAllowAutomation) || value == automation_) return;
    automation_ = value;
    automationPlaying_ = false;
    singleAutomationPlayer_ = -1;
    const bool single = options_.Contains(plcoAutomationSinglePlayer);
    TTimeValue longestRemaining = 0;
    for (std::int32_t i = 0, n = GetPlayerCount(); i < n; ++i) {
      TBaseOrdinaryPlayerControl& player = Player(i);
      // Pre-listen ends with the change of mode, except on decks whose pre-listen is independent.
      if (player.GetPFL() && !player.GetOptions().Contains(poIndependentPFL)) player.SwitchPFL(false);
      player.SetAutoFadeOut(automation_);
      const TPlayerState state = player.GetState();
      const Ref<IPlaylistItem> item = player.GetItem();
      // Finished and failed items become history, while an item that only waited is unloaded
      // without a mark, so the new mode can load it again.
      if (item && (state == psEOF || state == psError)) {
        if (state == psError)
          LogWarning(*Instance(), SkippingText(item->GetSummary(), player.GetErrorMessage()));
        MarkHistory(item);
        player.Unload();
      } else if (state == psLoaded) {
        player.Unload();
      }
      // If a deck is playing, automation takes over as running and continues after it; otherwise
      // it waits for AutomationPlay or AutomationNext.
      if (automation_ && player.GetState() == psPlaying) {
        automationPlaying_ = true;
        if (single) {
          // The deck with the most left to play becomes the single one: with 20, 45 and 5 seconds
          // remaining it is the second. An item that is not cueable counts as 0, but the first
          // playing deck is accepted even then.
          const TTimeValue remaining =
              item && item->IsCueable() ? item->GetEffectivePlaybackEnd() - player.GetPosition() : 0;
          if (singleAutomationPlayer_ == -1 || remaining > longestRemaining) {
            singleAutomationPlayer_ = i;
            longestRemaining = remaining;
          }
        }
      }
    }
    // With nothing playing, the first deck allowed in automation is used.
    if (single && singleAutomationPlayer_ == -1) {
      for (std::int32_t i = 0, n = GetPlayerCount(); i < n; ++i) {
        if (Player(i).GetOptions().Contains(poUseInAutomation)) {
          singleAutomationPlayer_ = i;
          break;
        }
      }
    }
    controlChangeFlags_ |= cdPCAutomation;
    SendMessageWithData(
        automation_ ? kPlaybackControlAutomationOnMessage : kPlaybackControlAutomationOffMessage,
        {Variant(index_)});
  });
}

void TPlaybackControl::AutomationPlay() {
  // Only the flag is set here; AutomationStep starts the first item at the end of the update.
  Updating(*this, [this] {
    if (!automation_) return;
    automationPlaying_ = true;
    controlChangeFlags_ |= cdPCAutomationPlaying;
  });
}

void TPlaybackControl::AutomationStop() {
  Updating(*this, [this] {
    if (!automation_) return;
    // With the flag cleared, AutomationStep starts nothing after the fade.
    automationPlaying_ = false;
    for (auto& owned : players_)
      if (owned->GetState() == psPlaying) owned->FadeOut();
    liquidator_->FadeOutAll();
    controlChangeFlags_ |= cdPCAutomationPlaying;
  });
}

void TPlaybackControl::AutomationNext() {
  Updating(*this, [this] {
    if (!automation_) return;
    // Fades like AutomationStop but leaves automation running, so AutomationStep goes on to the
    // next candidate.
    automationPlaying_ = true;
    for (auto& owned : players_)
      if (owned->GetState() == psPlaying) owned->FadeOut();
    liquidator_->FadeOutAll();
    controlChangeFlags_ |= cdPCAutomationPlaying;
  });
}

void TPlaybackControl::AutomationBreak() {
  // No update: nothing is to run now, the current item plays on and nothing follows it. The
  // write section only keeps the flag consistent for readers on other threads.
  WriteGuard guard(*CurrentMutex());
  automationPlaying_ = false;
}

void TPlaybackControl::AutomationJump(const Ref<IPlaylistItem>& item) {
  Jump(item, false);
}

void TPlaybackControl::AutomationJumpSoft(const Ref<IPlaylistItem>& item) {
  Jump(item, true);
}

void TPlaybackControl::Jump(const Ref<IPlaylistItem>& item, bool soft) {
  Updating(*this, [&] {
    // Outside automation the call does nothing, even with an invalid item.
    if (!automation_) return;
    const std::int32_t target = item ? IndexOf(item) : -1;
    if (target < 0) throw Exception("AutomationJump: Invalid item");
    Updating(*this, [&] {
      // The items above the target become history, unless CanDeleteItem refuses: for target 5
      // these are items 0 to 4. The target is then the first candidate, provided it is itself
      // enabled and not history.
      for (std::int32_t i = 0; i < target; ++i) {
        const Ref<IPlaylistItem> above = GetItem(i);
        if (above->GetHistoryFlag()) continue;
        bool allow = true;
        CanDeleteItem(i, false, allow);
        if (allow) MarkHistory(above);
      }
    });
    // A soft jump lets the current item play on and changes only what follows; a hard one fades it
    // now and sets automation running.
    if (!soft) AutomationNext();
  });
}

// Must be called before Unload, while the deck still has its source. Decks that are neither
// playing nor fading have nothing to hand over.
void TPlaybackControl::LiquidateIfSounding(TBaseOrdinaryPlayerControl& player) {
  if (StateIn(player.GetState(), {psPlaying, psFading}))
    liquidator_->AddPlayerSource(Ref<IPlayerControl>(static_cast<IPlayerControl*>(&player)));
}

}  // namespace kes
