/*
 * Checks how a deck reacts to the cue points of its item: where the end warning falls, when a play
 * fades or ends, what hook mode changes and how looping starts over. Play loads and starts the
 * cued song and then empties the records, so what follows comes from the test's own steps. Tests
 * emit markers on the fake source, wait with DispatchBarrier until the deck has handled them, then
 * look at the deck's state, its messages and the source's journal. Tests with several rounds must
 * undo options, because Play adds to those already set.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/remote/RemoteController.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/playout/deck/DeckTestSupport.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

/// Cue points of the song every marker test plays (seconds).
constexpr std::int64_t kCueIn = 2, kHookIn = 30, kHookOut = 60, kStartNext = 150, kFadeOut = 160,
                       kCueOut = 170, kLength = 180;

/// The deck fixture with a remote controller, which the deck observes from its construction on.
class DeckCueTest : public DeckTestBase {
 protected:
  DeckCueTest() : DeckTestBase(0) {
    instance_->SetRemoteController(remote_);
    deck_ = MakeDeck();
  }
  ~DeckCueTest() override {
    // The deck goes before the controller it observes is taken from the instance.
    deck_.reset();
    instance_->SetRemoteController(nullptr);
  }

  /// A file item of `length` seconds whose source the playback device builds.
  Ref<TFilePlaylistItem> Song(const std::string& name, std::int64_t length = kLength) {
    FakeSourceScript script;
    script.duration = Seconds(length);
    device_->SetScript(name, script);
    pflDevice_->SetScript(name, script);
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetFilename(name);
    return item;
  }
  /// The song with every cue point of the marker tests.
  Ref<TFilePlaylistItem> CuedSong() {
    Ref<TFilePlaylistItem> item = Song("/music/cued.mp3");
    item->SetCuePosition(ptCueIn, Seconds(kCueIn));
    item->SetCuePosition(ptHookIn, Seconds(kHookIn));
    item->SetCuePosition(ptHookOut, Seconds(kHookOut));
    item->SetCuePosition(ptStartNext, Seconds(kStartNext));
    item->SetCuePosition(ptFadeOut, Seconds(kFadeOut));
    item->SetCuePosition(ptCueOut, Seconds(kCueOut));
    return item;
  }
  void Load(const Ref<TFilePlaylistItem>& item) {
    deck_->LoadItem(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get())), false);
    ASSERT_EQ(deck_->GetState(), psLoaded) << deck_->GetErrorMessage();
  }
  /// Loads and starts the cued song; the recorder starts empty.
  Ref<FakeSource> Play(TPlayerControlOptions extra = {}) {
    // Options are added to those the deck has, and before loading, so that hook mode already holds
    // when the play begins.
    deck_->SetOptions(Union(deck_->GetOptions(), extra));
    item_ = CuedSong();
    played_.push_back(item_);
    Load(item_);
    deck_->DoStart();
    EXPECT_EQ(deck_->GetState(), psPlaying);
    // Cleared after the start, so States and Stops count what happens from here on, not the
    // loading and starting.
    recorder_.Clear();
    Ref<FakeSource> source = Source();
    source->ClearJournal();
    return source;
  }
  /// The new states of the deck's state messages, in order.
  std::vector<TPlayerState> States() {
    std::vector<TPlayerState> states;
    for (const std::pair<TPlayerState, TPlayerState>& change : StateChanges())
      states.push_back(change.second);
    return states;
  }
  std::size_t Stops() { return DeckMessages(kStop).size(); }
  /// Journal position of the last call named `name`; -1 when there is none.
  static int LastCall(const Ref<FakeSource>& source, const std::string& name) {
    const std::vector<FakeSourceCall> journal = source->Journal();
    // The index is signed: an empty journal starts the loop at -1, which ends it at once, where an
    // unsigned index would wrap round.
    for (int i = static_cast<int>(journal.size()) - 1; i >= 0; --i)
      if (journal[static_cast<std::size_t>(i)].name == name) return i;
    return -1;
  }

  Ref<TRemoteController> remote_ = Make<TRemoteController>(data_);
  Ref<TFilePlaylistItem> item_;
  // Every song played stays alive while the recorder holds messages that name it, so clearing
  // the recorder never frees an item.
  std::vector<Ref<TFilePlaylistItem>> played_;
};

TEST_F(DeckCueTest, EOFWarningMarkerPlacement) {
  struct Case {
    const char* what;
    bool outroRule;
    std::int64_t outro;   // s, 0: none
    std::int64_t cueOut;  // s, 0: none
    std::int64_t warning;
    std::int64_t expected;
  };
  // Worked out for a song of 180 s: a lead time of 10 puts the warning at 170. With the rule on,
  // an outro at 150 takes its place, but one at 180 does not lie before the end and is passed
  // over. A cue-out at 160 becomes the end, so an outro at 165 lies past it and the warning falls
  // back to 160 - 10 = 150, while one at 120 counts. A lead time of 200 would give -20 and is held
  // at 0.
  const Case cases[] = {
      {"rule off: the warning lead time counts", false, 150, 0, 10, kLength - 10},
      {"rule on: the outro before the end", true, 150, 0, 10, 150},
      {"rule on without outro", true, 0, 0, 10, kLength - 10},
      {"rule on, outro at the end", true, kLength, 0, 10, kLength - 10},
      {"rule on, outro past the cue-out end", true, 165, 160, 10, 150},
      {"rule on, outro before the cue-out end", true, 120, 160, 10, 120},
      {"warning longer than the item", false, 0, 0, kLength + 20, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    instance_->SetOptions(c.outroRule ? TGlobalOptions{goOutroEOFWarning} : TGlobalOptions{});
    deck_->SetEOFWarning(Seconds(c.warning));
    Ref<TFilePlaylistItem> item = Song("/music/song" + std::to_string(n++) + ".mp3");
    if (c.outro) item->SetCuePosition(ptOutro, Seconds(c.outro));
    if (c.cueOut) item->SetCuePosition(ptCueOut, Seconds(c.cueOut));
    // Counted before loading, to show afterwards that the deck's warning was added to the source's
    // list and not to the item's own.
    const std::int32_t ownPoints = item->GetCueData()->GetCount();
    Load(item);
    EXPECT_EQ(deck_->GetEOFWarningPosition(), Seconds(c.expected));

    // The source gets the item's points and the deck's warning; the item keeps its own list.
    const std::vector<FakeCuePoint> points = AsFakeSource(deck_->GetSource())->CueData();
    ASSERT_EQ(points.size(), static_cast<std::size_t>(ownPoints) + 1);
    EXPECT_TRUE(points.back().eofWarning);
    EXPECT_EQ(points.back().position, Seconds(c.expected));
    EXPECT_EQ(item->GetCueData()->GetCount(), ownPoints);
    deck_->Unload();
  }
}

TEST_F(DeckCueTest, PassingTheWarningAnnouncesItAndItemChangesMoveIt) {
  Ref<FakeSource> source = Play();
  const TTimeValue end = item_->GetEffectivePlaybackEnd();
  ASSERT_EQ(deck_->GetEOFWarningPosition(), end - Seconds(10));

  // The clock runs the source past the warning point.
  source->Tick();
  // One second short of the warning, which lies 10 s before the end; the clock then has to carry
  // the source across it.
  source->SetPosition(end - Seconds(11));
  clock_.Advance(2000);
  source->Tick();
  ASSERT_TRUE(recorder_.WaitFor(std::string(kPlayerControlEOFWarningMessage), deck_->GetObjectID()));

  // An earlier start-next point of the loaded item moves the warning with the effective end.
  item_->SetCuePosition(ptStartNext, Seconds(100));
  DispatchBarrier();
  // The start-next at 100 s is now the effective end, and 100 - 10 gives 90.
  EXPECT_EQ(deck_->GetEOFWarningPosition(), Seconds(90));
  const std::vector<FakeCuePoint> points = source->CueData();
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.back().position, Seconds(90));
}

TEST_F(DeckCueTest, StartNextMarksTheDeckOnlyOutsideHookMode) {
  Ref<FakeSource> source = Play();
  EXPECT_FALSE(deck_->IsAfterStartNext());
  source->EmitMarker(ptStartNext);
  DispatchBarrier();
  EXPECT_TRUE(deck_->IsAfterStartNext());
  EXPECT_GE(recorder_.Count(std::string(kPlayerControlChangeMessage), deck_->GetObjectID()), 1U);
  deck_->DoStop();
  deck_->Unload();

  source = Play({poHookMode});
  source->EmitMarker(ptStartNext);
  DispatchBarrier();
  EXPECT_FALSE(deck_->IsAfterStartNext());
}

TEST_F(DeckCueTest, FadeOutMarkerFadesOnlyWithAutomaticFading) {
  struct Case {
    const char* what;
    bool deckAutoFade;
    bool optionAutoFade;
    bool linked;
    bool fades;
  };
  const Case cases[] = {
      {"no automatic fade", false, false, false, false},
      {"deck's AutoFadeOut", true, false, false, true},
      {"poAutoFadeOut", false, true, false, true},
      {"linked item", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    deck_->SetAutoFadeOut(c.deckAutoFade);
    Ref<FakeSource> source =
        Play(c.optionAutoFade ? TPlayerControlOptions{poAutoFadeOut} : TPlayerControlOptions{});
    // Set after the play has begun, so the deck has to take notice of the item's options as they
    // are when the marker arrives.
    if (c.linked) item_->SetOptions(TPlaylistItemOptions{pioLinked});
    source->EmitMarker(ptFadeOut);
    DispatchBarrier();
    EXPECT_EQ(deck_->GetState(), c.fades ? psFading : psPlaying);
    EXPECT_EQ(source->IsFading(), c.fades);
    EXPECT_EQ(Stops(), 0U);
    deck_->DoStop();
    deck_->Unload();
    // Play adds options and removes none, so poAutoFadeOut would leak into the linked round and
    // make it fade for the wrong reason.
    TPlayerControlOptions options = deck_->GetOptions();
    options.Exclude(poAutoFadeOut);
    deck_->SetOptions(options);
  }
}

TEST_F(DeckCueTest, CueOutEndsThePlayWithOneStop) {
  Ref<FakeSource> source = Play({poAutoFadeOut});
  // A gain other than 0 shows that the deck's own volume comes back after the fade, not a neutral
  // one.
  deck_->SetVolume(-3.0f);
  source->EmitMarker(ptFadeOut);
  source->EmitMarker(ptCueOut);
  DispatchBarrier();
  EXPECT_EQ(deck_->GetState(), psEOF);
  EXPECT_EQ(States(), (std::vector<TPlayerState>{psFading, psEOF}));
  // The fade is undone before the source stops.
  const int fade = LastCall(source, "FadeOut");
  const int volume = LastCall(source, "SetVolume");
  // LastCall gives -1 for a missing call, so without this check a fade that never ran would let
  // the next comparison pass.
  ASSERT_GE(fade, 0);
  EXPECT_GT(volume, fade);
  EXPECT_GT(LastCall(source, "Stop"), volume);
  EXPECT_FLOAT_EQ(source->GetVolume(), -3.0f);
  EXPECT_FALSE(source->GetIsPlaying());

  // The end of the stopped source and a second cue-out add nothing.
  source->EmitEOF();
  source->EmitMarker(ptCueOut);
  DispatchBarrier();
  // One stop in all, although the deck was told of the end three times: by a cue-out, the end of
  // the source and another cue-out.
  EXPECT_EQ(Stops(), 1U);
  EXPECT_EQ(deck_->GetState(), psEOF);
}

TEST_F(DeckCueTest, HookModeEndsAtHookOutAndIgnoresTheOtherEnds) {
  Ref<FakeSource> source = Play({poHookMode, poAutoFadeOut});
  EXPECT_TRUE(deck_->GetHookMode());
  // None of these three may act. The play ends at the hook-out, and even poAutoFadeOut does not
  // make the ordinary fade-out marker start a fade.
  source->EmitMarker(ptStartNext);
  source->EmitMarker(ptFadeOut);
  source->EmitMarker(ptCueOut);
  DispatchBarrier();
  EXPECT_EQ(deck_->GetState(), psPlaying);
  EXPECT_FALSE(deck_->IsAfterStartNext());
  EXPECT_FALSE(source->IsFading());

  source->EmitMarker(ptHookFade);
  DispatchBarrier();
  EXPECT_EQ(deck_->GetState(), psFading);
  source->EmitMarker(ptHookOut);
  DispatchBarrier();
  EXPECT_EQ(deck_->GetState(), psEOF);
  EXPECT_EQ(Stops(), 1U);
  EXPECT_FALSE(source->GetIsPlaying());
}

TEST_F(DeckCueTest, HookModeOfTheRunningPlayStaysWhenTheOptionChanges) {
  Ref<FakeSource> source = Play({poHookMode, poAutoFadeOut});
  // The play keeps the end it was started with, so it still runs to the hook-out. Start-next and
  // fade-out follow the present option instead, which makes them work again in the middle of the
  // play.
  TPlayerControlOptions options = deck_->GetOptions();
  options.Exclude(poHookMode);
  deck_->SetOptions(options);

  // Cue-out still belongs to the whole song, but start-next and fade-out count again.
  source->EmitMarker(ptCueOut);
  source->EmitMarker(ptStartNext);
  DispatchBarrier();
  EXPECT_EQ(deck_->GetState(), psPlaying);
  EXPECT_TRUE(deck_->IsAfterStartNext());
  source->EmitMarker(ptFadeOut);
  DispatchBarrier();
  EXPECT_EQ(deck_->GetState(), psFading);
  source->EmitMarker(ptHookOut);
  DispatchBarrier();
  EXPECT_EQ(deck_->GetState(), psEOF);
  EXPECT_EQ(Stops(), 1U);
}

TEST_F(DeckCueTest, LoopingDeckJumpsBackWithoutStopping) {
  struct Case {
    const char* what;
    bool hook;
    bool sourceEnd;  // the source's own end instead of its end marker
    std::int64_t back;
  };
  const Case cases[] = {
      {"cue-out returns to the cue-in", false, false, kCueIn},
      {"hook-out returns to the hook-in", true, false, kHookIn},
      {"the end of the source returns to the cue-in", false, true, kCueIn},
      {"the end of the source in hook mode returns to the hook-in", true, true, kHookIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPlayerControlOptions extra{poLoopAudio, poAutoFadeOut};
    if (c.hook) extra.Include(poHookMode);
    Ref<FakeSource> source = Play(extra);
    deck_->SetVolume(-4.0f);
    // The fade is begun first, so that a jump back by marker has something to undo.
    source->EmitMarker(c.hook ? ptHookFade : ptFadeOut);
    if (c.sourceEnd)
      source->EmitEOF();
    else
      source->EmitMarker(c.hook ? ptHookOut : ptCueOut);
    DispatchBarrier();
    EXPECT_EQ(Stops(), 0U);
    EXPECT_TRUE(source->GetIsPlaying());
    EXPECT_EQ(source->GetPosition(), Seconds(c.back));
    // Play cleared the journal after the first start, so this Start belongs to the loop, and it
    // must come after the jump.
    EXPECT_GT(LastCall(source, "Start"), LastCall(source, "SetPosition"));
    if (!c.sourceEnd) {
      // A marker end also undoes the fade.
      EXPECT_GT(LastCall(source, "SetVolume"), LastCall(source, "FadeOut"));
      EXPECT_FLOAT_EQ(source->GetVolume(), -4.0f);
    }
    const TPlayerState state = deck_->GetState();
    // Whether the deck leaves the fading state after the jump is not fixed here; either state
    // counts as still running.
    EXPECT_TRUE(state == psPlaying || state == psFading) << GetPlayerStateName(state);
    deck_->DoStop();
    deck_->Unload();
    // Play adds options, so without this the hook mode of the second case would stay on in the
    // third.
    deck_->SetOptions(TPlayerControl::DefaultOptions());
    deck_->SetVolume(0.0f);
  }
}

TEST_F(DeckCueTest, CueStartPositionPrefersAHookInOnlyInHookMode) {
  Ref<TFilePlaylistItem> item = Song("/music/plain.mp3");
  item->SetCuePosition(ptCueIn, Seconds(3));
  Load(item);
  // Hook mode is asked for, but without a hook-in the position falls back to the cue-in.
  EXPECT_EQ(deck_->CueStartPosition(true), Seconds(3));
  item->SetCuePosition(ptHookIn, Seconds(40));
  EXPECT_EQ(deck_->CueStartPosition(true), Seconds(40));
  EXPECT_EQ(deck_->CueStartPosition(false), Seconds(3));

  // The loaded source follows the hook option.
  Ref<FakeSource> source = AsFakeSource(deck_->GetSource());
  TPlayerControlOptions options = deck_->GetOptions();
  options.Include(poHookMode);
  deck_->SetOptions(options);
  // No barrier stands before this check, so SetOptions itself has to move the source to 40 s
  // before it returns.
  EXPECT_EQ(source->GetPosition(), Seconds(40));
}

}  // namespace
}  // namespace kes::test
