/*
 * Drives a single cart slot through its deck behaviour: playing, stopping, fading, stepping
 * through its stack, pre-listening, and being opened, closed or loaded from XML. A test fills slot
 * 0, which waits for the first item to load, then acts on the slot and checks item, state, source
 * and recorded messages. Results that the slot reaches in the dispatch thread are awaited with
 * Holds or StateBecomes, while direct checks cover what must already be true when the call
 * returns. Much depends on whether the slot is sounding, as the same call may then keep what a
 * silent slot gives up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playout/items/SimpleItems.h"
#include "tests/playout/cart/CartTestSupport.h"

namespace kes::test {
namespace {

class CartDeckTest : public CartTestBase {
 protected:
  // The items are made once per test and outlive the wall, so tests that loop can call MakeWall
  // again for a fresh slot and reuse them.
  void SetUp() override {
    MakeWall();
    a_ = FileItem("a.wav");
    b_ = FileItem("b.wav");
    c_ = FileItem("c.wav");
  }
  /// Starts slot 0 and waits until its source plays.
  void Play() {
    // The ASSERT only leaves this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to end the test as well.
    Slot(0).Start();
    ASSERT_EQ(Slot(0).GetState(), psPlaying);
    Source(0)->Tick();
  }
  std::vector<Ref<IPlaylistItem>> StackItems(std::int32_t index) {
    std::vector<Ref<IPlaylistItem>> items;
    const Ref<IPlaylist> stack = Slot(index).GetStack();
    for (std::int32_t i = 0; i < stack->GetCount(); ++i)
      items.push_back(stack->GetItem(i));
    return items;
  }

  Ref<TFilePlaylistItem> a_, b_, c_;
};

TEST_F(CartDeckTest, StopStepsThroughTheStackAndWrapsAround) {
  Fill(0, {a_, b_, c_});
  // Each round names the item expected after the stop: from a_ to b_, from b_ to c_, and from c_
  // at index 2 back to a_ at index 0.
  for (const auto& next : {b_, c_, a_}) {
    ASSERT_NO_FATAL_FAILURE(Play());
    // The source is kept by reference because the slot holds the next item's source after the
    // stop, and the old one must be checked for silence.
    const Ref<FakeSource> playing = Source(0);
    Slot(0).Stop();
    EXPECT_FALSE(playing->GetIsPlaying());
    ASSERT_TRUE(Holds(0, AsItem(next), psLoaded)) << next->GetTitle();
    EXPECT_EQ(Slot(0).GetStackIndex(), Slot(0).GetStack()->IndexOf(AsItem(next)));
  }
  // One stop message per play, whoever ended it.
  EXPECT_TRUE(recorder_.WaitFor(std::string(kPlayerControlStopMessage), Slot(0).GetObjectID(), 3));
  // The wait shows that three messages arrived, the exact count that no play was announced twice.
  EXPECT_EQ(Count(std::string(kPlayerControlStopMessage), 0), 3u);
}

// Unlike Stop(), the pcStop command does not step on, even with three items in the stack. The same
// source goes from five seconds back to position 0 without being reloaded.
TEST_F(CartDeckTest, StopCommandStopsAndRewindsTheSameItem) {
  Fill(0, {a_, b_, c_});
  ASSERT_NO_FATAL_FAILURE(Play());
  Advance(5000);
  const Ref<FakeSource> source = Source(0);
  Slot(0).ExecutePlayerCommand(pcStop);
  EXPECT_EQ(Slot(0).GetItem(), AsItem(a_));
  EXPECT_EQ(Slot(0).GetState(), psLoaded);
  EXPECT_EQ(Source(0), source);
  EXPECT_EQ(source->GetPosition(), 0);
}

TEST_F(CartDeckTest, NaturalEndOfAOneItemStackRewinds) {
  Fill(0, {a_});
  ASSERT_NO_FATAL_FAILURE(Play());
  Source(0)->EmitEOF();
  ASSERT_TRUE(StateBecomes(0, psLoaded));
  EXPECT_EQ(Slot(0).GetItem(), AsItem(a_));
}

TEST_F(CartDeckTest, FadeOnStopFinishesItsFadeThenRewindsOrSteps) {
  struct Case {
    bool twoItems;
    bool endBySource;  // the source ends during the fade instead of the fade
  };
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(testing::Message() << "two items " << c.twoItems << ", source end " << c.endBySource);
    // A new wall per case drops the stack and state of the case before.
    MakeWall();
    a_->SetOptions(TPlaylistItemOptions{pioFadeOnStop});
    if (c.twoItems)
      Fill(0, {a_, b_});
    else
      Fill(0, {a_});
    ASSERT_NO_FATAL_FAILURE(Play());
    Slot(0).Stop();
    ASSERT_EQ(Slot(0).GetState(), psFading);
    ASSERT_TRUE(Source(0)->IsFading());
    if (c.endBySource)
      Source(0)->EmitEOF();
    else
      Advance(10000);
    ASSERT_TRUE(Holds(0, AsItem(c.twoItems ? b_ : a_), psLoaded));
    // The option sits on the shared item, not on the slot, so it is taken back before the next
    // case.
    a_->SetOptions(TPlaylistItemOptions{});
  }
}

TEST_F(CartDeckTest, NextAndPreviousWrapAndNeedTwoItems) {
  struct Case {
    std::vector<Ref<TFilePlaylistItem>> stack;
    TPlayerCommand command;
    Ref<TFilePlaylistItem> start;
    Ref<TFilePlaylistItem> expected;
  };
  // In order: wrap forward from the last item, wrap backward from the first, a plain step forward,
  // and both commands on a single item, which has nowhere to go.
  const std::vector<Case> cases{
      {{a_, b_, c_}, pcNext, c_, a_}, {{a_, b_, c_}, pcPrevious, a_, c_}, {{a_, b_, c_}, pcNext, a_, b_},
      {{a_}, pcNext, a_, a_},         {{a_}, pcPrevious, a_, a_},
  };
  for (const Case& c : cases) {
    MakeWall();
    Fill(0, c.stack);
    // Fill already leaves the first item loaded, so only another start item has to be selected and
    // awaited.
    if (c.start != c.stack.front()) {
      Slot(0).SetStackIndex(Slot(0).GetStack()->IndexOf(AsItem(c.start)));
      ASSERT_TRUE(Holds(0, AsItem(c.start), psLoaded));
    }
    const Ref<IAudioSource> before = Slot(0).GetSource();
    Slot(0).ExecutePlayerCommand(c.command);
    // At once: the new item is loaded when the command returns.
    EXPECT_EQ(Slot(0).GetItem(), AsItem(c.expected)) << c.start->GetTitle();
    EXPECT_EQ(Slot(0).GetState(), psLoaded);
    // With one item the command must leave the loaded source alone; reloading the same item would
    // show up as a different source.
    if (c.stack.size() == 1) {
      EXPECT_EQ(Slot(0).GetSource(), before);
    }
  }
}

TEST_F(CartDeckTest, OpeningAStackItemWhilePlayingBreaksOffAndLoadsIt) {
  Fill(0, {a_, b_, c_});
  ASSERT_NO_FATAL_FAILURE(Play());
  const Ref<FakeSource> playing = Source(0);
  Slot(0).SetStackIndex(2);
  EXPECT_FALSE(playing->GetIsPlaying());
  ASSERT_TRUE(Holds(0, AsItem(c_), psLoaded));
  // Breaking off counts as one stop, and loading c_ adds no further message.
  EXPECT_EQ(Count(std::string(kPlayerControlStopMessage), 0), 1u);
}

TEST_F(CartDeckTest, OpenAndCloseKeepTheSoundingItem) {
  Fill(0, {a_, b_});
  ASSERT_NO_FATAL_FAILURE(Play());
  // Open on a sounding slot replaces everything except the playing item: a_, b_ becomes a_, c_.
  // Close then removes c_ and leaves a_ playing.
  Slot(0).Open(AsItem(c_));
  EXPECT_EQ(StackItems(0), (std::vector<Ref<IPlaylistItem>>{AsItem(a_), AsItem(c_)}));
  EXPECT_EQ(Slot(0).GetState(), psPlaying);
  Slot(0).Close();
  EXPECT_EQ(StackItems(0), (std::vector<Ref<IPlaylistItem>>{AsItem(a_)}));
  EXPECT_EQ(Slot(0).GetState(), psPlaying);
}

TEST_F(CartDeckTest, OpenCloseAndLoadingOnASilentSlotClearStackAndTriggers) {
  // Way 0 opens an item, way 1 closes the slot, way 2 loads an empty slot from XML. The three
  // trigger kinds use different indices, so each is seen to be cleared on its own.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    MakeWall();
    Fill(0, {a_, b_});
    Slot(0).SetStartTrigger(1, true);
    Slot(0).SetStopTrigger(2, true);
    Slot(0).SetFadeTrigger(5, true);
    if (way == 0) {
      Slot(0).Open(AsItem(c_));
      EXPECT_EQ(StackItems(0), (std::vector<Ref<IPlaylistItem>>{AsItem(c_)}));
      EXPECT_TRUE(Holds(0, AsItem(c_), psLoaded));
    } else if (way == 1) {
      Slot(0).Close();
      EXPECT_TRUE(StackItems(0).empty());
      EXPECT_EQ(Slot(0).GetState(), psEmpty);
    } else {
      const Ref<IXMLDocument> document = LoadXMLDocumentFromString("<EmptySlot/>");
      Slot(0).LoadFromXML(document->DocumentElement());
      EXPECT_TRUE(StackItems(0).empty());
    }
    EXPECT_FALSE(Slot(0).GetStartTrigger(1));
    EXPECT_FALSE(Slot(0).GetStopTrigger(2));
    EXPECT_FALSE(Slot(0).GetFadeTrigger(5));
  }
}

TEST_F(CartDeckTest, PflModeStartAndStopPreListen) {
  Fill(0, {a_});
  Slot(0).SetPFLMode(true);
  Slot(0).Start();
  EXPECT_TRUE(Slot(0).GetPFL());
  // The slot stays psLoaded because only the separate pre-listen source runs; the main source is
  // never started in this mode.
  EXPECT_EQ(Slot(0).GetState(), psLoaded);
  ASSERT_TRUE(Slot(0).GetPFLSource());
  EXPECT_TRUE(Slot(0).GetPFLSource()->GetIsPlaying());
  EXPECT_FALSE(Slot(0).GetSource()->GetIsPlaying());
  Slot(0).ExecutePlayerCommand(pcStop);
  EXPECT_FALSE(Slot(0).GetPFL());
  // Pre-listen is off at this point, so the toggle command turns it on again.
  Slot(0).ExecutePlayerCommand(pcStartStop);
  EXPECT_TRUE(Slot(0).GetPFL());
  // Leaving the mode ends the pre-listen.
  Slot(0).SetPFLMode(false);
  EXPECT_FALSE(Slot(0).GetPFL());
  EXPECT_EQ(Slot(0).GetState(), psLoaded);
}

TEST_F(CartDeckTest, ItemsThatCannotPlayAreRefusedWithoutLoss) {
  Fill(0, {a_});
  const Ref<IPlaylistItem> pause = Make<TBreakPlaylistItem>(data_);
  ASSERT_FALSE(pause->IsPlayable());
  try {
    Slot(0).GetStack()->Add(pause);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Item is not playable.");
  }
  EXPECT_THROW(Slot(0).Open(pause), EMessage);
  EXPECT_EQ(StackItems(0), (std::vector<Ref<IPlaylistItem>>{AsItem(a_)}));
  bool accept = false;
  Slot(0).CanOpen(pause, accept);
  EXPECT_FALSE(accept);
  // accept is still false from the refused item, so true can only have been set by this call.
  Slot(0).CanOpen(AsItem(b_), accept);
  EXPECT_TRUE(accept);
}

TEST_F(CartDeckTest, TriggerIndicesOutsideTheWallRaise) {
  // The fixture's engine info reports six cart players, which makes 0 to 5 the valid indices; the
  // calls below try one step beyond each end.
  EXPECT_EQ(Slot(0).GetTriggerCount(), 6);
  EXPECT_THROW(Slot(0).GetStartTrigger(6), ERangeError);
  EXPECT_THROW(Slot(0).SetStopTrigger(-1, true), ERangeError);
  EXPECT_THROW(Slot(0).GetFadeTrigger(6), ERangeError);
}

TEST_F(CartDeckTest, LoadingASoundingSlotChangesNothing) {
  Fill(0, {a_});
  ASSERT_NO_FATAL_FAILURE(Play());
  Slot(0).SetStartTrigger(1, true);
  const Ref<IXMLDocument> document = LoadXMLDocumentFromString("<EmptySlot/>");
  // The same document empties a silent slot, but here stack, trigger and playback all have to
  // survive it.
  Slot(0).LoadFromXML(document->DocumentElement());
  EXPECT_EQ(StackItems(0), (std::vector<Ref<IPlaylistItem>>{AsItem(a_)}));
  EXPECT_TRUE(Slot(0).GetStartTrigger(1));
  EXPECT_EQ(Slot(0).GetState(), psPlaying);
}

TEST_F(CartDeckTest, ABadTriggerNumberRaisesAndLeavesTheSlot) {
  Fill(0, {a_});
  Slot(0).SetStartTrigger(3, true);
  // The stack part is valid and only player="two" cannot be converted. Still b.wav must not appear
  // and trigger 3 must stay set: a load takes effect as a whole or not at all.
  const Ref<IXMLDocument> document = LoadXMLDocumentFromString(
      R"(<CartSlot><Stack><PlaylistItem Class="File"><Filename>b.wav</Filename></PlaylistItem></Stack>)"
      R"(<Triggers><Trigger type="START" player="two"/></Triggers></CartSlot>)");
  EXPECT_THROW(Slot(0).LoadFromXML(document->DocumentElement()), EConvertError);
  EXPECT_EQ(StackItems(0), (std::vector<Ref<IPlaylistItem>>{AsItem(a_)}));
  EXPECT_TRUE(Slot(0).GetStartTrigger(3));
}

TEST_F(CartDeckTest, EveryStackEditIsAnnouncedByTheSlot) {
  Fill(0, {a_});
  // The messages from filling the slot have to be in before the baseline is taken. The check then
  // asks for more than before, not for an exact number.
  ASSERT_TRUE(recorder_.WaitFor(std::string(kPlayerControlChangeMessage), Slot(0).GetObjectID()));
  const std::size_t before = Count(std::string(kPlayerControlChangeMessage), 0);
  Slot(0).GetStack()->SetTitle("Jingles");
  EXPECT_GT(Count(std::string(kPlayerControlChangeMessage), 0), before);
}

}  // namespace
}  // namespace kes::test
