/*
 * Exercises a wall of cart slots through text commands, triggers between slots, configured options
 * and the XML form. Tests build the wall with MakeWall, then load slots with FillOne and start
 * them with PlaySlot; slot indices count from 0, while the numbers in commands count from 1. A
 * direct start shows in the slot's state at once, but commands and triggers take effect later, so
 * their results are awaited with StateBecomes or WaitUntil. Where a slot must stay as it is, the
 * test first waits for an effect elsewhere and then reads that slot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/types/Numbers.h"
#include "tests/playout/cart/CartTestSupport.h"

namespace kes::test {
namespace {

class CartWallTest : public CartTestBase {
 protected:
  /// Slot `index` holds one item of its own, loaded.
  void FillOne(std::int32_t index) { Fill(index, {FileItem("slot" + std::to_string(index) + ".wav")}); }
  // The state is asserted right after the call, without waiting, because a direct start is
  // synchronous. A failed assertion leaves this helper but not the calling test, which then goes
  // on with a slot that is not playing.
  void PlaySlot(std::int32_t index) {
    Slot(index).Start();
    ASSERT_EQ(Slot(index).GetState(), psPlaying);
  }
  // The wall's element becomes the root of a new document, so the text can be parsed again and two
  // walls can be compared as strings.
  std::string SavedText() {
    const Ref<IXMLDocument> document = CreateXMLDocument();
    document->SetDocumentElement(wall_->SaveAsXML(document));
    return SaveXMLToUTF8String(document, ofIndent);
  }
};

TEST_F(CartWallTest, DefaultWallHasSixSlotsAnsweringTheirNumbers) {
  MakeWall();
  EXPECT_EQ(wall_->GetPlayerCountX(), 3);
  EXPECT_EQ(wall_->GetPlayerCountY(), 2);
  ASSERT_EQ(wall_->GetPlayerCount(), 6);
  for (std::int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Slot(i).GetCommandID(), "CARTWALL " + std::to_string(i + 1));
    EXPECT_EQ(Slot(i).GetCaption(), std::to_string(i + 1));
    EXPECT_EQ(Slot(i).GetPlaybackControlIndex(), -1);
  }
  // With six slots 5 is the highest index, so 6 is the first one refused. The message is checked
  // too, which EXPECT_THROW alone could not do.
  try {
    wall_->GetPlayer(6);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "CartWall.PlayerControl: index out of bounds (6)");
  }
  FillOne(3);
  // Number 4 addresses index 3, the slot just filled.
  Command("CARTWALL 4 START");
  EXPECT_TRUE(StateBecomes(3, psPlaying));
}

// Slot 2 plays beforehand so that the stop trigger has something to stop. Starting slot 0 starts 1
// and stops 2; the start of slot 1, itself caused by a trigger, then fires its own trigger for 3.
TEST_F(CartWallTest, TriggersChainFromSlotToSlot) {
  MakeWall();
  for (std::int32_t i = 0; i < 4; ++i)
    FillOne(i);
  PlaySlot(2);
  Slot(0).SetStartTrigger(1, true);
  Slot(0).SetStopTrigger(2, true);
  Slot(1).SetStartTrigger(3, true);
  Slot(0).Start();
  EXPECT_TRUE(StateBecomes(1, psPlaying));
  EXPECT_TRUE(StateBecomes(3, psPlaying));
  // Slot 3 had one item: the stop rewound it.
  EXPECT_TRUE(StateBecomes(2, psLoaded));
  EXPECT_EQ(Slot(0).GetState(), psPlaying);
  EXPECT_EQ(Count(std::string(kPlayerControlStopMessage), 2), 1u);
}

TEST_F(CartWallTest, StopAndFadeTriggersActOnlyOnSoundingSlots) {
  MakeWall();
  for (std::int32_t i = 0; i < 3; ++i)
    FillOne(i);
  PlaySlot(2);
  Slot(0).SetFadeTrigger(2, true);
  Slot(0).SetStopTrigger(1, true);
  // At this moment slot 2 plays and slot 1 is merely loaded, so the fade has a target and the stop
  // has none.
  Slot(0).Start();
  EXPECT_TRUE(StateBecomes(2, psFading));
  EXPECT_EQ(Slot(1).GetState(), psLoaded);
}

TEST_F(CartWallTest, AStopTriggerOnItselfStopsTheSlotRightAfterItsStart) {
  MakeWall();
  FillOne(0);
  Slot(0).SetStopTrigger(0, true);
  Slot(0).Start();
  // The stop message is awaited first because psLoaded is also the state before the start: waiting
  // for the state alone would pass even if the slot had never played.
  EXPECT_TRUE(recorder_.WaitFor(std::string(kPlayerControlStopMessage), Slot(0).GetObjectID()));
  EXPECT_TRUE(StateBecomes(0, psLoaded));
}

TEST_F(CartWallTest, PflOnPutsEverySlotIntoPreListen) {
  MakeWall();
  FillOne(0);
  FillOne(4);
  Command("CARTWALL PFL ON");
  ASSERT_TRUE(WaitUntil([&] { return wall_->GetPFLMode(); }));
  // The mode reaches empty slots as well; just 0 and 4 hold an item.
  for (std::int32_t i = 0; i < 6; ++i)
    EXPECT_TRUE(Slot(i).GetPFLMode()) << i;
  Command("CARTWALL 5 START");
  // In this mode a start command begins pre-listening on index 4, and the slot's state stays
  // psLoaded instead of becoming psPlaying.
  EXPECT_TRUE(WaitUntil([&] { return Slot(4).GetPFL(); }));
  EXPECT_EQ(Slot(4).GetState(), psLoaded);
  // ON/OFF toggles, so it switches the mode off here. That also ends the pre-listening that is
  // still running on slot 4.
  Command("CARTWALL PFL ON/OFF");
  ASSERT_TRUE(WaitUntil([&] { return !wall_->GetPFLMode(); }));
  EXPECT_FALSE(Slot(4).GetPFL());
  EXPECT_FALSE(Slot(0).GetPFLMode());
}

TEST_F(CartWallTest, StopAllLeavesFadingSlotsFading) {
  MakeWall();
  FillOne(0);
  FillOne(1);
  PlaySlot(0);
  PlaySlot(1);
  Slot(1).FadeOut();
  Command("CARTWALL STOP ALL");
  EXPECT_TRUE(StateBecomes(0, psLoaded));
  EXPECT_EQ(Slot(1).GetState(), psFading);
}

TEST_F(CartWallTest, CloseAllKeepsSoundingSlots) {
  MakeWall();
  FillOne(0);
  FillOne(1);
  PlaySlot(1);
  Command("CARTWALL CLOSE ALL");
  EXPECT_TRUE(StateBecomes(0, psEmpty));
  EXPECT_EQ(Slot(0).GetStack()->GetCount(), 0);
  EXPECT_EQ(Slot(1).GetState(), psPlaying);
  EXPECT_EQ(Slot(1).GetStack()->GetCount(), 1);
}

TEST_F(CartWallTest, VolumeCommandsReachEverySlotWithinTheLimits) {
  struct Case {
    std::string command;
    float start;
    float expected;
  };
  // A plain percentage sets the factor, so 50% gives 0.5. A signed one is added to the current
  // factor: from 0 dB, which is factor 1, +50% gives 1.5, and -300% would give -2 and ends at the
  // floor of -999. Numbers without a percent sign are decibels with a decimal comma, and 40 is cut
  // to the ceiling of 12. An unreadable value or a lower-case command leaves the volume at its
  // start.
  const std::vector<Case> cases{
      {"CARTWALL VOLUME 50%", 0.0f, FactorToDB(0.5f)},
      {"CARTWALL VOLUME +50%", 0.0f, FactorToDB(1.5f)},
      {"CARTWALL VOLUME -50%", 0.0f, FactorToDB(0.5f)},
      {"CARTWALL VOLUME -300%", 0.0f, -999.0f},
      {"CARTWALL VOLUME -3,5", 0.0f, -3.5f},
      {"CARTWALL VOLUME 40", 0.0f, 12.0f},
      {"CARTWALL VOLUME LOUD", -6.0f, -6.0f},
      {"cartwall volume 50%", -6.0f, -6.0f},
  };
  MakeWall();
  for (const Case& c : cases) {
    // Volumes are set anew for each case, since relative commands start from the current value and
    // would otherwise build on the case before.
    for (std::int32_t i = 0; i < 6; ++i)
      Slot(i).SetVolume(c.start);
    // The wall handles its commands in order: the mode switch shows the command went through.
    const bool mode = wall_->GetPFLMode();
    Command(c.command);
    Command("CARTWALL PFL ON/OFF");
    // The toggle leaves the mode on after one case and off after the next, so the wait compares
    // with the mode read before the command and not with a fixed value.
    ASSERT_TRUE(WaitUntil([&] { return wall_->GetPFLMode() != mode; }));
    for (std::int32_t i = 0; i < 6; ++i)
      EXPECT_NEAR(Slot(i).GetVolume(), c.expected, 1e-4) << c.command << " slot " << i;
  }
}

TEST_F(CartWallTest, WallOptionsReplaceTheSlotsOptions) {
  MakeWall();
  const TPlayerControlOptions derived = TCartWallControl::DerivePlayerOptions(kDefaultCartwallControlOptions);
  EXPECT_EQ(derived, TPlayerControlOptions{poLogging});
  // Also with the default set the slots get exactly the derived options.
  EXPECT_EQ(Slot(0).GetOptions(), derived);
  // Slot 2 gets two options the wall did not give it, to show that the wall's next SetOptions
  // replaces a slot's set and does not merge with it.
  TPlayerControlOptions own = derived;
  own.Include(poLoopAudio);
  own.Include(poHookMode);
  Slot(2).SetOptions(own);
  // Three of these four have a counterpart among the slot options; cwcoKeepOpen adds nothing to
  // the slots. poLogging disappears because this set does not ask for it.
  const TCartwallControlOptions changed{cwcoAutoFadeOut, cwcoResetLoop, cwcoIndependentPFL, cwcoKeepOpen};
  wall_->SetOptions(changed);
  const TPlayerControlOptions expected{poAutoFadeOut, poResetLoop, poIndependentPFL};
  for (std::int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(Slot(i).GetOptions(), expected) << i;
}

TEST_F(CartWallTest, ConfiguredOptionsAndSizeAreRead) {
  // The values must be written before MakeWall, as the wall takes them up while it is being made.
  // Two by one gives the indices 0 and 1, so 2 is out of range below.
  instance_->Config().WriteInteger(ccMain, "Cartwall", "PlayerCountX", 2);
  instance_->Config().WriteInteger(ccMain, "Cartwall", "PlayerCountY", 1);
  instance_->Config().WriteOnOff(ccMain, "Cartwall", "AutoPFLOff", true);
  MakeWall();
  EXPECT_EQ(wall_->GetPlayerCount(), 2);
  EXPECT_TRUE(wall_->GetOptions().Contains(cwcoAutoPFLOff));
  EXPECT_TRUE(Slot(1).GetOptions().Contains(poAutoPFLOff));
  EXPECT_THROW(wall_->GetPlayer(2), EListError);
}

TEST_F(CartWallTest, SlotFixtureWithOlderFormsRoundTrips) {
  for (const char* name :
       {"/srv/cart/a.wav", "/srv/cart/b.wav", "/srv/cart/c.wav", "/srv/cart/d.wav", "/srv/cart/e.wav"})
    FileItem(name);
  MakeWall();
  const Ref<IXMLDocument> fixture = LoadXMLDocument(KES_CART_FIXTURES "/wall.xml");
  wall_->LoadFromXML(fixture->DocumentElement());

  // A "CartSlot" with its stack and triggers: unknown kinds and slots outside the wall are
  // dropped.
  EXPECT_EQ(Slot(0).GetStack()->GetCount(), 2);
  EXPECT_EQ(Slot(0).GetStack()->GetTitle(), "Jingles");
  EXPECT_TRUE(Slot(0).GetStartTrigger(1));
  EXPECT_TRUE(Slot(0).GetStopTrigger(2));
  EXPECT_TRUE(Slot(0).GetFadeTrigger(2));
  EXPECT_FALSE(Slot(0).GetStartTrigger(3));
  // "EmptySlot".
  EXPECT_EQ(Slot(1).GetStack()->GetCount(), 0);
  // An item element of the older format with its triggers as texts.
  ASSERT_EQ(Slot(2).GetStack()->GetCount(), 1);
  EXPECT_EQ(Slot(2).GetStack()->GetItem(0)->GetTitle(), "Older slot");
  EXPECT_TRUE(Slot(2).GetStopTrigger(0));
  EXPECT_TRUE(Slot(2).GetStartTrigger(5));
  // "Content" holding one item; a slot without "Triggers" has none.
  ASSERT_EQ(Slot(3).GetStack()->GetCount(), 1);
  EXPECT_EQ(Slot(3).GetStack()->GetItem(0)->GetTitle(), "Content item");
  ASSERT_EQ(Slot(4).GetStack()->GetCount(), 1);
  for (std::int32_t i = 0; i < 6; ++i)
    EXPECT_FALSE(Slot(4).GetStartTrigger(i) || Slot(4).GetStopTrigger(i) || Slot(4).GetFadeTrigger(i));
  // A slot's item learns its duration when its deck loads it, and the saved form carries it:
  // every filled slot has loaded before the wall is saved.
  const auto allLoaded = [&] {
    // Slots 1 and 5 are left out because they hold no item that could be loaded.
    for (const std::int32_t index : {0, 2, 3, 4})
      if (!Holds(index, Slot(index).GetStack()->GetItem(0), psLoaded)) return false;
    return true;
  };
  ASSERT_TRUE(allLoaded());

  const std::string saved = SavedText();
  const Ref<IXMLDocument> written = LoadXMLDocumentFromString(saved);
  const std::vector<XMLNode> slots = written->DocumentElement().ChildNodes();
  // Each slot is written as a "CartSlot", also the empty ones and those read from older element
  // names, so the count equals the wall's size.
  ASSERT_EQ(slots.size(), 6u);
  for (const XMLNode& slot : slots)
    EXPECT_EQ(slot.NodeName(), "CartSlot");
  // Triggers in index order, START before STOP before FADE for one index.
  const std::vector<XMLNode> triggers = slots[0].ChildByName("Triggers").ChildNodes();
  ASSERT_EQ(triggers.size(), 3u);
  EXPECT_EQ(triggers[0].GetAttribute("type") + triggers[0].GetAttribute("player"), "START1");
  EXPECT_EQ(triggers[1].GetAttribute("type") + triggers[1].GetAttribute("player"), "STOP2");
  EXPECT_EQ(triggers[2].GetAttribute("type") + triggers[2].GetAttribute("player"), "FADE2");

  // The written form reads back to the same wall.
  wall_ = nullptr;
  // The first wall is released before its successor is made. The text and the parsed document do
  // not depend on it and stay usable.
  MakeWall();
  wall_->LoadFromXML(written->DocumentElement());
  ASSERT_TRUE(allLoaded());
  EXPECT_EQ(SavedText(), saved);
}

// The document has two entries for six slots. Its "EmptySlot" would clear slot 0, but that slot is
// playing and is kept; slot 1 is replaced by "new", and slot 2, beyond the last entry, is emptied.
TEST_F(CartWallTest, LoadingFewerSlotsClosesTheRestAndKeepsSoundingSlots) {
  MakeWall();
  for (std::int32_t i = 0; i < 3; ++i)
    FillOne(i);
  PlaySlot(0);
  // Kept to show that the same item goes on playing, not an equal one loaded again.
  const Ref<IPlaylistItem> playing = Slot(0).GetItem();
  FileItem("new.wav");
  const Ref<IXMLDocument> document = LoadXMLDocumentFromString(
      R"(<Wall><EmptySlot/><CartSlot><Stack><PlaylistItem Class="File"><Title>new</Title>)"
      R"(<Filename>new.wav</Filename></PlaylistItem></Stack></CartSlot></Wall>)");
  wall_->LoadFromXML(document->DocumentElement());
  EXPECT_EQ(Slot(0).GetState(), psPlaying);
  EXPECT_EQ(Slot(0).GetItem(), playing);
  ASSERT_EQ(Slot(1).GetStack()->GetCount(), 1);
  EXPECT_EQ(Slot(1).GetStack()->GetItem(0)->GetTitle(), "new");
  EXPECT_EQ(Slot(2).GetStack()->GetCount(), 0);
}

}  // namespace
}  // namespace kes::test
