#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playout/control/PlaybackControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "tests/playout/PlayoutTestSupport.h"
#include "tests/support/Wait.h"

namespace kes::test {

/// A playout test instance (PlayoutTestBase) with a playback control: its decks and controls
/// answer in their own threads (wait for them with WaitUntil).
class ControlTestBase : public PlayoutTestBase {
 protected:
  // A control whose last reference went while its thread handled a message is freed on that
  // thread a moment later: it is waited for before the base stops the dispatcher.
  ~ControlTestBase() {
    control_ = nullptr;
    EXPECT_TRUE(PlaybackControlThreadsGone());
  }

  /// Drops the control and waits until it is gone: a message being handled keeps it alive on
  /// its own message thread, which then destroys it there; nothing of it may outlive the test.
  void ReleaseControl() {
    control_ = nullptr;
    EXPECT_TRUE(PlaybackControlThreadsGone()) << "the control's threads did not end";
  }
  TBaseOrdinaryPlayerControl& Deck(std::int32_t index) { return control_->Player(index); }
  /// Appends `items` to the control in one update.
  void AddAll(const std::vector<Ref<IPlaylistItem>>& items) {
    Updating(*control_, [&] {
      for (const Ref<IPlaylistItem>& item : items)
        control_->Add(Ref<IInterface>(item));
    });
  }
  /// Automation on, the items, running: the first item plays in deck 0 (its cue points armed).
  void StartAutomation(const std::vector<Ref<IPlaylistItem>>& items) {
    control_->SetAutomation(true);
    AddAll(items);
    control_->AutomationPlay();
    Advance(0);
  }
  /// Deck `index` holds `item` in `state`.
  bool Holds(std::int32_t index, const Ref<IPlaylistItem>& item, TPlayerState state) {
    TBaseOrdinaryPlayerControl& deck = Deck(index);
    return deck.GetState() == state && deck.GetItem() == item;
  }
  /// Waits until deck `index` holds `item` in `state`, for the dispatch and message threads.
  ::testing::AssertionResult Reaches(std::int32_t index, const Ref<IPlaylistItem>& item, TPlayerState state) {
    if (WaitUntil([&] { return Holds(index, item, state); })) return ::testing::AssertionSuccess();
    TBaseOrdinaryPlayerControl& deck = Deck(index);
    const Ref<IPlaylistItem> held = deck.GetItem();
    return ::testing::AssertionFailure()
           << "deck " << index << " holds " << (held ? held->GetTitle() : "nothing") << " in state "
           << static_cast<int>(deck.GetState()) << ", expected " << (item ? item->GetTitle() : "nothing")
           << " in state " << static_cast<int>(state);
  }

  /// Settles: whatever number of decks hold items.
  static constexpr std::int32_t kAnyDecks = -2;
  /// Waits until `holding` decks (every deck when -1, any number with kAnyDecks) hold an item
  /// they have loaded or are sounding, none is still loading, and the control has chosen the
  /// loaded deck it starts next. Loads finish and the next deck is chosen in the decks' and the
  /// control's own threads: until then the control's next index still moves by itself.
  ::testing::AssertionResult Settles(std::int32_t holding = -1) {
    if (holding == -1) holding = control_->GetPlayerCount();
    const bool settled = WaitUntil([&] {
      bool loaded = false, chosen = false;
      std::int32_t held = 0;
      for (std::int32_t i = 0; i < control_->GetPlayerCount(); ++i) {
        TBaseOrdinaryPlayerControl& deck = Deck(i);
        const TPlayerState state = deck.GetState();
        if (state == psLoading) return false;
        if (state != psEmpty) ++held;
        loaded = loaded || state == psLoaded;
        chosen = chosen || (state == psLoaded && deck.GetIsNext());
      }
      return (holding == kAnyDecks || held == holding) && (!loaded || chosen);
    });
    if (settled) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (std::int32_t i = 0; i < control_->GetPlayerCount(); ++i)
      failure << "deck " << i << " in state " << static_cast<int>(Deck(i).GetState())
              << (Deck(i).GetIsNext() ? " (next); " : "; ");
    return failure;
  }

  Ref<TPlaybackControl> control_;
};

/// Deck options without automatic loading, unloading, stopping or pause release, so a test
/// decides what each deck holds.
inline TPlayerControlOptions QuietDecks() {
  TPlayerControlOptions options = TPlayerControl::DefaultOptions();
  for (TPlayerControlOption o :
       {poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF, poAutoReleasePause})
    options.Exclude(o);
  return options;
}

}  // namespace kes::test
