/*
 * Drives decks by text through a remote controller and checks what each text changes. Command
 * sends a text and waits for the dispatch thread; after that the deck has changed its own volume
 * or options, passed a command on to its owner, or ignored the text. The owner here merely records
 * commands, so a START leaves the deck's state as it was, and a deck that has to play is started
 * directly with DoStart. Tests read the record with TakeCommands, which also empties it for the
 * next round.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/remote/RemoteController.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/playout/deck/DeckTestSupport.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

/// The gain of a linear factor, computed here independently of the code under test.
float DB(double factor) {
  return static_cast<float>(20.0 * std::log10(factor));
}

/// Two decks ("PLAYER 1-1" and "PLAYER 1-2") following a real remote controller, the first
/// recording what reaches its owner; commands are handled in the dispatch thread.
class DeckCommandTest : public DeckTestBase {
 protected:
  DeckCommandTest() : DeckTestBase(0) {
    // The controller is in place before the decks are made, so they can find it when they are
    // constructed.
    instance_->SetRemoteController(remote_);
    deck_ = MakeDeck("PLAYER 1-1");
    other_ = MakeDeck("PLAYER 1-2");
    deck_->SetOnCommand([this](TPlayerControl&, TPlayerCommand command) {
      // The handler runs in the dispatch thread while the test reads the list in its own, hence
      // the lock.
      std::lock_guard lock(mutex_);
      commands_.push_back(command);
    });
  }
  ~DeckCommandTest() override {
    // deck_ belongs to the base class and would outlive mutex_ and commands_, which its handler
    // uses. Releasing the decks here, before the controller is taken away, avoids that.
    deck_.reset();
    other_.reset();
    instance_->SetRemoteController(nullptr);
  }

  /// Sends `text` through the remote controller and waits until the decks have handled it.
  void Command(const std::string& text) {
    remote_->ExecuteCommand(text);
    DispatchBarrier();
  }
  std::vector<TPlayerCommand> TakeCommands() {
    std::lock_guard lock(mutex_);
    return std::exchange(commands_, {});
  }
  bool HasOption(TPlayerControlOption option) { return deck_->GetOptions().Contains(option); }

  Ref<TRemoteController> remote_ = Make<TRemoteController>(data_);
  std::mutex mutex_;
  std::vector<TPlayerCommand> commands_;
  Owned<TTestPlayerControl> other_;
};

TEST_F(DeckCommandTest, VolumeCommands) {
  struct Case {
    float before;
    std::string text;
    float expected;
  };
  // A signed percentage is added to the present linear factor. From DB(0.5), +25% gives 0.5 + 0.25
  // = 0.75; from 0 dB, +1000% gives 1 + 10 = 11, about 20.8 dB, which the ceiling cuts to 12, and
  // -150% falls below zero and ends at the floor of -999. A 1 followed by 400 zeros is beyond the
  // range of a double and is refused, not cut to 12.
  const Case cases[] = {
      {0.0f, "PLAYER 1-1 VOLUME -6", -6.0f},
      {0.0f, "PLAYER 1-1 VOLUME   -2.25", -2.25f},
      {0.0f, "PLAYER 1-1 VOLUME -6,5", -6.5f},
      {0.0f, "PLAYER 1-1 VOLUME 1000", 12.0f},
      {0.0f, "PLAYER 1-1 VOLUME -2000", -999.0f},
      {0.0f, "PLAYER 1-1 VOLUME 50%", DB(0.5)},
      {0.0f, "PLAYER 1-1 VOLUME 0%", -999.0f},
      {0.0f, "PLAYER 1-1 VOLUME +50%", DB(1.5)},
      {DB(0.5), "PLAYER 1-1 VOLUME +25%", DB(0.75)},
      {-999.0f, "PLAYER 1-1 VOLUME +10%", DB(0.1)},
      {0.0f, "PLAYER 1-1 VOLUME +1000%", 12.0f},
      {0.0f, "PLAYER 1-1 VOLUME -50%", DB(0.5)},
      {0.0f, "PLAYER 1-1 VOLUME -150%", -999.0f},
      // Texts the deck does not take leave the gain alone.
      {-3.0f, "PLAYER 1-1 VOLUME 1" + std::string(400, '0'), -3.0f},
      {-3.0f, "PLAYER 1-1 VOLUME 1" + std::string(400, '0') + "%", -3.0f},
      {-3.0f, "PLAYER 1-1 VOLUME -6 dB", -3.0f},
      {-3.0f, "PLAYER 1-1 VOLUME 1e3", -3.0f},
      {-3.0f, "PLAYER 1-2 VOLUME -6", -3.0f},
      {-3.0f, "XPLAYER 1-1 VOLUME -6", -3.0f},
      {-3.0f, "PLAYER 1-1 volume -6", -3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    deck_->SetVolume(c.before);
    other_->SetVolume(0.0f);
    Command(c.text);
    EXPECT_NEAR(deck_->GetVolume(), c.expected, 1e-4);
  }
  // The second deck took only its own text.
  Command("PLAYER 1-2 VOLUME -7");
  EXPECT_FLOAT_EQ(other_->GetVolume(), -7.0f);
}

TEST_F(DeckCommandTest, TheCeilingComesFromTheConfiguration) {
  instance_->Config().WriteString(ccMain, "Options", "MaxCommandVolume", "3");
  Owned<TTestPlayerControl> deck = MakeDeck("PLAYER 2-1");
  Command("PLAYER 2-1 VOLUME 6");
  EXPECT_FLOAT_EQ(deck->GetVolume(), 3.0f);
  // 3 dB is a factor of about 1.41; 300% more makes 4.41, or about 12.9 dB, and the ceiling brings
  // it back to 3.
  Command("PLAYER 2-1 VOLUME +300%");
  EXPECT_FLOAT_EQ(deck->GetVolume(), 3.0f);
  Command("PLAYER 2-1 VOLUME 2,5");
  EXPECT_FLOAT_EQ(deck->GetVolume(), 2.5f);
}

TEST_F(DeckCommandTest, OptionCommandsChangeOnlyRuntimeOptions) {
  ASSERT_FALSE(HasOption(poLoopAudio));
  Command("PLAYER 1-1 OPTION LoopAudio ON/OFF");
  EXPECT_TRUE(HasOption(poLoopAudio));
  Command("PLAYER 1-1 OPTION LoopAudio ON/OFF");
  EXPECT_FALSE(HasOption(poLoopAudio));
  Command("PLAYER 1-1 OPTION loopaudio ON");
  EXPECT_TRUE(HasOption(poLoopAudio));
  Command("PLAYER 1-1 OPTION LoopAudio ON");
  EXPECT_TRUE(HasOption(poLoopAudio));
  Command("PLAYER 1-1 OPTION LOOPAUDIO OFF");
  EXPECT_FALSE(HasOption(poLoopAudio));
  Command("PLAYER 1-1 OPTION HookMode ON");
  EXPECT_TRUE(HasOption(poHookMode));
  Command("PLAYER 1-1 OPTION AutoLoad OFF");
  EXPECT_FALSE(HasOption(poAutoLoad));

  // Unknown names, other decks' texts and lower-case modes change nothing.
  const TPlayerControlOptions before = deck_->GetOptions();
  for (const char* text :
       {"PLAYER 1-1 OPTION Bogus ON", "PLAYER 1-1 OPTION poLoopAudio ON", "PLAYER 1-2 OPTION LoopAudio ON",
        "PLAYER 1-1 OPTION LoopAudio on", "PLAYER 1-1 OPTION ON"}) {
    SCOPED_TRACE(text);
    Command(text);
    EXPECT_EQ(deck_->GetOptions(), before);
  }

  // Without the option among the runtime options the command leaves it alone.
  TPlayerControlOptions runtime = TPlayerControl::AllOptions();
  runtime.Exclude(poLoopAudio);
  deck_->SetRuntimeOptions(runtime);
  Command("PLAYER 1-1 OPTION LoopAudio ON/OFF");
  EXPECT_FALSE(HasOption(poLoopAudio));
  // HookMode is still a runtime option and was switched on above, so this OFF shows that the
  // refusal concerns just the excluded option.
  Command("PLAYER 1-1 OPTION HookMode OFF");
  EXPECT_FALSE(HasOption(poHookMode));
}

TEST_F(DeckCommandTest, CommandWordsReachTheOwnerWithTogglesResolved) {
  struct Case {
    const char* word;
    TPlayerCommand expected;
  };
  // The deck stays unstarted through these rounds, since its owner only records. A toggle with
  // START in it therefore resolves to pcStart, and PAUSE/STOP to pcStop.
  const Case cases[] = {
      {"START", pcStart},
      {"PAUSE", pcPause},
      {"STOP", pcStop},
      {"FADEOUT", pcFadeOut},
      {"START/PAUSE", pcStart},
      {"PAUSE/STOP", pcStop},
      {"START/PAUSE/STOP", pcStart},
      {"START/STOP", pcStart},
      {"START/FADEOUT", pcStart},
      {"PFL ON", pcPFLOn},
      {"PFL OFF", pcPFLOff},
      {"PFL ON/OFF", pcPFLOn},
      {"RESET", pcReset},
      {"CLOSE", pcClose},
      {"NEXT", pcNext},
      {"PREVIOUS", pcPrevious},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Command(std::string("PLAYER 1-1 ") + c.word);
    EXPECT_EQ(TakeCommands(), (std::vector<TPlayerCommand>{c.expected}));
  }

  // A playing deck turns the toggles the other way.
  FakeSourceScript script;
  device_->SetScript("/music/song.mp3", script);
  Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(Ref<IInstanceData>(instance_.get()));
  item->SetFilename("/music/song.mp3");
  deck_->LoadItem(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get())), false);
  deck_->DoStart();
  ASSERT_EQ(deck_->GetState(), psPlaying);
  Command("PLAYER 1-1 START/PAUSE");
  Command("PLAYER 1-1 START/STOP");
  Command("PLAYER 1-1 START/FADEOUT");
  Command("PLAYER 1-1 PAUSE/STOP");
  // All four toggles meet a playing deck, because the recorded pcPause and pcStop are not carried
  // out.
  EXPECT_EQ(TakeCommands(), (std::vector<TPlayerCommand>{pcPause, pcStop, pcFadeOut, pcPause}));
}

TEST_F(DeckCommandTest, TextsForOthersReachNoOwner) {
  // A command has to match as a whole: PLAYER 1-11 begins like PLAYER 1-1 but names another deck,
  // and START NOW has a word too many.
  for (const char* text : {"PLAYER 1-2 START", "PLAYER 1-1 START NOW", "PLAYER 1-1 start",
                           "PLAYER 1-11 START", "CARTWALL 1 START", "PLAYER 1-1"}) {
    SCOPED_TRACE(text);
    Command(text);
    EXPECT_TRUE(TakeCommands().empty());
  }
  // Two commands in one text: each is handled.
  Command("PLAYER 1-1 START;PLAYER 1-1 VOLUME -1");
  // The volume command is handled by the deck itself, so the owner sees the start alone.
  EXPECT_EQ(TakeCommands(), (std::vector<TPlayerCommand>{pcStart}));
  EXPECT_FLOAT_EQ(deck_->GetVolume(), -1.0f);
}

}  // namespace
}  // namespace kes::test
