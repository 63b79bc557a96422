/*
 * Tests the playback control and its decks by calling them directly, with a fake audio device and
 * a test clock moved by Advance. The fixture prepares a root folder, a recycle bin and quiet deck
 * options; a test then adds its own configuration and calls Build, in that order, because the
 * control is expected to come up with those settings. Steps that need exact intermediate states
 * run inside Locked, which keeps message threads out for the length of one update. Table-driven
 * tests build a new control for each case and end it with Drop, which also waits for its message
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "playout/deck/SourceLiquidator.h"
#include "playout/playlist/Playlist.h"
#include "tests/playout/control/ControlTestSupport.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"

namespace kes::test {
namespace {

/// Decks that do nothing by themselves: no pre-loading and no tidying after a stop, an end or a
/// pause, so a test sees what the control's own operations do.
TPlayerControlOptions QuietDeckOptions() {
  // Starts from the real defaults and takes out just these five, so every other option, such as
  // those for history, keeps its default unless a test sets it.
  TPlayerControlOptions options = TPlayerControl::DefaultOptions();
  for (TPlayerControlOption o :
       {poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF, poAutoReleasePause})
    options.Exclude(o);
  return options;
}

TPlaybackControlOptions DefaultControlOptions() {
  return TPlaybackControlOptions::FromBits(TPlaybackControl::kDefaultOptionBits);
}

std::vector<std::string> Titles(IPlaylist& list) {
  // Takes the playlist interface, so the same helper reads the control, the recycle bin and a
  // stand-alone list.
  std::vector<std::string> titles;
  for (std::int32_t i = 0; i < list.GetCount(); ++i)
    titles.push_back(list.GetItem(i)->GetTitle());
  return titles;
}

std::vector<std::string> Descriptions(IEventList& list) {
  std::vector<std::string> texts;
  for (std::int32_t i = 0; i < list.GetCount(); ++i)
    texts.push_back(list.GetItem(i)->GetDescription());
  return texts;
}

class ControlModelTest : public ControlTestBase, public ::testing::Test {
 protected:
  ControlModelTest() {
    instance_->SetRootFolder(root_.Path().string() + "/");
    instance_->SetRecycleBin(Make<TRecycleBinPlaylist>(data_));
    // History stays where the tests put it unless a test asks for the clean-up.
    TPlaybackControlOptions options = DefaultControlOptions();
    options.Exclude(plcoCleanUpHistory);
    // Written for Playlist0 only. A control that a test makes with index 1 therefore starts with
    // the default playback options, history clean-up included.
    WritePlaybackControlOptions(instance_->Config(), ccMain, "Playlist0", options);
    // Covers four decks for each of two playlists although a control has two by default, so that
    // the sections also exist for decks a test adds later with SetPlayerCount.
    for (std::int32_t playlist = 0; playlist < 2; ++playlist)
      for (std::int32_t p = 0; p < 4; ++p)
        SetDeckOptions(playlist, p, QuietDeckOptions());
  }
  // The bin holds the instance: it goes before the instance does.
  ~ControlModelTest() override {
    // Drop accepts a null reference, so this also serves tests that built no control or have
    // already dropped theirs.
    Drop(control_);
    instance_->SetRecycleBin(nullptr);
  }

  /// Drops `control` and waits until it is gone: when its own message thread holds the last
  /// reference while it delivers, the control is destroyed in that thread, after this returns.
  static void Drop(Ref<TPlaybackControl>& control) {
    // A background load still finishing would reach a deck that is being freed.
    if (control) {
      EXPECT_TRUE(WaitUntil([&] {
        for (std::int32_t p = 0; p < control->GetPlayerCount(); ++p)
          if (control->Player(p).GetState() == psLoading) return false;
        return true;
      }));
    }
    // The parameter is a reference, so this empties the caller's own variable, for instance
    // control_.
    control = nullptr;
    // Threads are recognised by name, not by control, so this waits for the message threads of all
    // playback controls. A second control that is still alive would make the wait fail; release it
    // before calling Drop.
    EXPECT_TRUE(WaitUntil([] {
      for (const auto& [tid, name] : ThreadRegistry::All())
        if (name == "MessageThread TPlaybackControl") return false;
      return true;
    }));
  }

  void SetDeckOptions(std::int32_t playlist, std::int32_t player, TPlayerControlOptions options) {
    // Has an effect only on decks created afterwards from the configuration; for a deck that
    // already exists the tests use its SetOptions instead.
    WritePlayerControlOptions(instance_->Config(), ccMain,
                              TOrdinaryPlayerControl::SectionName(playlist, player), options);
  }
  // Makes the control for playlist 0. Whatever a test writes to the configuration has to be there
  // before this call.
  void Build() { control_ = Make<TPlaybackControl>(data_, 0); }
  Ref<TFilePlaylistItem> AddItem(const std::string& name, std::int64_t seconds = 60) {
    Ref<TFilePlaylistItem> item = FileItem(name, seconds);
    control_->Add(Ref<IInterface>(item));
    return item;
  }
  /// A file item whose source cannot be built.
  Ref<TFilePlaylistItem> BrokenItem(const std::string& name) {
    // The item itself is an ordinary one; the failure is scripted in the fake device under the
    // file name. It is not added to the control, so the caller chooses when that happens.
    Ref<TFilePlaylistItem> item = FileItem(name, 60);
    FakeSourceScript script;
    script.failure = "broken file";
    device_->SetScript(name, script);
    return item;
  }
  Ref<FakeSource> SourceOf(TPlayerControl& deck) { return AsFakeSource(deck.GetSource()); }
  std::int32_t IndexOf(const Ref<TFilePlaylistItem>& item) {
    return control_->IndexOf(Ref<IInterface>(item));
  }
  /// Runs `body` inside one update of the control, so that neither its thread nor the decks'
  /// messages run the change hook in between.
  template <class F>
  void Locked(F&& body) {
    // An ASSERT inside the body leaves only the body, not the test, so code after the Locked call
    // still runs.
    Updating(*control_, body);
  }
  void WriteEventList(const std::filesystem::path& file, const std::string& description) {
    Ref<IEventList> list = factory_.CreateEventList();
    Ref<IEventListItem> event = factory_.CreateEventListItem();
    event->SetDescription(description);
    list->Add(Ref<IInterface>(event));
    list->SaveToFile(file);
  }
  std::string RootFile(const std::string& name) { return root_.File(name); }

  // A member of the fixture, so the folder is removed after the destructor body has dropped the
  // control that may use files in it.
  TempFolder root_;
};

TEST_F(ControlModelTest, DefaultsWithoutConfiguration) {
  // The fixture's constructor has written this section without the history clean-up; erasing it is
  // what makes the real defaults visible.
  instance_->Config().EraseSection(ccMain, "Playlist0");
  Build();
  EXPECT_EQ(control_->GetOptions(), DefaultControlOptions());
  EXPECT_EQ(control_->GetPlayerCount(), 2);
  EXPECT_EQ(control_->GetMaxHistoryCount(), 0);
  EXPECT_EQ(control_->GetDefaultFadeDuration(), 5000);
  EXPECT_EQ(control_->Liquidator().GetFadeDuration(), 5000);
  EXPECT_DOUBLE_EQ(control_->GetFixedTimeGracePeriod(), 0.0);
  EXPECT_FALSE(control_->GetAutomation());
  EXPECT_FALSE(control_->GetAutomationPlaying());
  EXPECT_TRUE(control_->GetEventListFile().empty());
}

TEST_F(ControlModelTest, ConfigurationComesFromItsOwnPlaylistSectionAndOptions) {
  IConfiguration& config = instance_->Config();
  // The Playlist0 values 99 and 5 are decoys: they would show up in the expectations below if the
  // second control read the wrong section.
  config.WriteInteger(ccMain, "Playlist0", "MaxHistoryCount", 99);
  config.WriteInteger(ccMain, "Playlist0", "PlayerCount", 5);
  config.WriteInteger(ccMain, "Playlist1", "MaxHistoryCount", 7);
  config.WriteInteger(ccMain, "Playlist1", "PlayerCount", 3);
  config.WriteInteger(ccMain, "Playlist1", "FixedTimeGracePeriod", 30);
  config.WriteOnOff(ccMain, "Playlist1", "AllowAutomation", false);
  config.WriteOnOff(ccMain, "Playlist1", "LiveBacktiming", true);
  // The fade duration comes from the common Options section, not from a playlist's own, and must
  // reach both the control and its liquidator.
  config.WriteInteger(ccMain, "Options", "FadeOutDuration", 2500);
  Ref<TPlaybackControl> second = Make<TPlaybackControl>(data_, 1);

  TPlaybackControlOptions expected = DefaultControlOptions();
  expected.Exclude(plcoAllowAutomation).Include(plcoLiveBacktiming);
  EXPECT_EQ(second->GetIndex(), 1);
  EXPECT_EQ(second->GetOptions(), expected);
  EXPECT_EQ(second->GetMaxHistoryCount(), 7);
  EXPECT_EQ(second->GetDefaultFadeDuration(), 2500);
  EXPECT_EQ(second->Liquidator().GetFadeDuration(), 2500);
  // The setting is given in minutes and kept as a fraction of a day: 30 of 1440 minutes is about
  // 0.0208.
  EXPECT_DOUBLE_EQ(second->GetFixedTimeGracePeriod(), 30.0 / 1440.0);
  ASSERT_EQ(second->GetPlayerCount(), 3);
  for (std::int32_t p = 0; p < 3; ++p) {
    EXPECT_EQ(second->GetPlayer(p)->GetIndex(), p);
    EXPECT_EQ(second->GetPlayer(p)->GetPlaybackControlIndex(), 1);
    EXPECT_EQ(second->GetPlayer(p)->GetCaption(), TOrdinaryPlayerControl::DefaultCaption(p));
  }
  // With three decks the valid indices are 0 to 2, so 3 is the first one refused.
  EXPECT_THROW(second->GetPlayer(3), EListError);
  Drop(second);
}

// One lock for the control and all its decks is what lets an update of the control hold off deck
// changes too; the Locked helper and the deferred-work tests depend on it.
TEST_F(ControlModelTest, DecksShareTheControlsLock) {
  Build();
  for (std::int32_t p = 0; p < control_->GetPlayerCount(); ++p)
    EXPECT_EQ(Deck(p).CurrentMutex(), control_->CurrentMutex());
}

TEST_F(ControlModelTest, EventListFileChoice) {
  struct Case {
    const char* name;
    bool defaultList;
    bool own;
    bool common;
    const char* expectedFile;
    std::vector<std::string> expectedEvents;
  };
  // The order of choice is the configured file, then standard0.kxe, then standard.kxe. Each case
  // leaves the lower-ranking files in place, so that the higher-ranking one has something to win
  // against.
  const std::vector<Case> cases = {
      {"DefaultEventList wins", true, true, true, "chosen.kxe", {"from default"}},
      {"the playlist's own standard file", false, true, true, "standard0.kxe", {"own"}},
      {"the common standard file", false, false, true, "standard.kxe", {"common"}},
      {"no file at all", false, false, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, because files left from the case before would otherwise be found
    // again.
    TempFolder folder;
    instance_->SetRootFolder(folder.Path().string() + "/");
    // The configuration lives longer than one pass of the loop, so a key written by an earlier
    // case has to go first.
    instance_->Config().DeleteKey(ccMain, "Playlist0", "DefaultEventList");
    if (c.defaultList) {
      WriteEventList(folder / "chosen.kxe", "from default");
      instance_->Config().WriteString(ccMain, "Playlist0", "DefaultEventList", folder.File("chosen.kxe"));
    }
    if (c.own) WriteEventList(folder / "standard0.kxe", "own");
    if (c.common) WriteEventList(folder / "standard.kxe", "common");
    Build();
    // An empty name in the table means that no file is chosen, so the expected path must be empty
    // too, not the bare folder.
    const std::string expectedFile = *c.expectedFile ? folder.File(c.expectedFile) : "";
    EXPECT_EQ(control_->GetEventListFile().string(), expectedFile);
    EXPECT_EQ(Descriptions(*control_->GetEventList()), c.expectedEvents);
    Drop(control_);
  }
}

TEST_F(ControlModelTest, BrokenEventListIsLoggedAndTheControlStillWorks) {
  {
    std::ofstream out(RootFile("standard0.kxe"));
    // Cut off before the closing tags, so that parsing fails. The intact common file next to it
    // must not be used as a replacement: the event list stays empty.
    out << "<EventList><Event>";
  }
  WriteEventList(RootFile("standard.kxe"), "common");
  Build();
  ASSERT_TRUE(control_);
  bool logged = false;
  // rfind with position 0 can match only at the very beginning, which makes this a test for the
  // prefix; the rest of the message is left open.
  for (const CapturingLogger::Entry& entry : instance_->Logger().Entries())
    if (entry.category == lcError && entry.text.rfind("Error loading event list: ", 0) == 0) logged = true;
  EXPECT_TRUE(logged);
  EXPECT_EQ(control_->GetEventList()->GetCount(), 0);
  // Nothing names the damaged file, so nothing saves an empty list over it.
  EXPECT_TRUE(control_->GetEventListFile().empty());
  EXPECT_EQ(control_->GetPlayerCount(), 2);
  AddItem("a.mp3");
  EXPECT_EQ(control_->GetCount(), 1);
}

// While automation runs, the user operations Stop, Start and Close do nothing, whereas the Do
// variants still work and are used here to set up the decks.
TEST_F(ControlModelTest, CommandsWithAutomationOn) {
  Build();
  Ref<TFilePlaylistItem> a = AddItem("a.mp3");
  Ref<TFilePlaylistItem> b = AddItem("b.mp3");
  control_->SetAutomation(true);
  ASSERT_TRUE(control_->GetAutomation());
  Locked([&] {
    // Automation may already have filled a deck by itself by the time the update begins, so items
    // are loaded only into decks that are still empty.
    if (!Deck(0).GetItem()) Deck(0).LoadItem(a, false);
    Deck(0).DoStart();
    if (!Deck(1).GetItem()) Deck(1).LoadItem(b, false);
  });
  ASSERT_EQ(Deck(0).GetState(), psPlaying);
  ASSERT_EQ(Deck(1).GetState(), psLoaded);
  // Taken from the deck instead of assuming b, since automation may have chosen the item.
  const Ref<IPlaylistItem> loaded = Deck(1).GetItem();

  Deck(0).Stop();
  EXPECT_EQ(Deck(0).GetState(), psPlaying);
  Deck(1).Start();
  EXPECT_EQ(Deck(1).GetState(), psLoaded);
  Deck(1).Close();
  EXPECT_EQ(Deck(1).GetState(), psLoaded);
  EXPECT_EQ(Deck(1).GetItem(), loaded);

  Deck(1).SetPFL(true);
  EXPECT_FALSE(Deck(1).GetPFL()) << "PFL ON needs poIndependentPFL while automation runs";
  TPlayerControlOptions options = Deck(1).GetOptions();
  // Include works on a temporary copy, so options keeps the original set and can be put back
  // before PFL is switched off.
  Deck(1).SetOptions(TPlayerControlOptions(options).Include(poIndependentPFL));
  Deck(1).SetPFL(true);
  EXPECT_TRUE(Deck(1).GetPFL());
  Deck(1).SetOptions(options);
  Deck(1).SetPFL(false);
  EXPECT_FALSE(Deck(1).GetPFL()) << "PFL OFF always works";
}

TEST_F(ControlModelTest, StopWithinTheGracePeriodRewinds) {
  struct Case {
    std::int64_t playedMs;
    bool rewound;
  };
  // With a grace period of 5 seconds, stopping after 3000 ms counts as a false start and rewinds,
  // while stopping after 6000 ms is a real stop.
  for (const Case c : {Case{3000, true}, Case{6000, false}}) {
    SCOPED_TRACE(c.playedMs);
    instance_->Config().WriteInteger(ccMain, "Playlist0", "GracePeriod", 5);
    Build();
    Ref<TFilePlaylistItem> a = AddItem("a.mp3", 60);
    Locked([&] { Deck(0).LoadItem(a, false); });
    Deck(0).Start();
    ASSERT_EQ(Deck(0).GetState(), psPlaying);
    // This reference keeps the source alive, so that its position and calls can still be examined
    // after the stop, whatever the deck does with it.
    Ref<FakeSource> source = SourceOf(Deck(0));
    ASSERT_TRUE(source);
    Advance(c.playedMs);
    // Stop and the checks share one update, so that no message can change the deck between them.
    Locked([&] {
      Deck(0).Stop();
      if (c.rewound) {
        EXPECT_EQ(Deck(0).GetState(), psLoaded);
        EXPECT_EQ(Deck(0).GetItem(), Ref<IPlaylistItem>(a));
        // A rewind pauses the source once and moves it back to the start; its Stop is not called,
        // and the deck is ready with the same item again.
        EXPECT_EQ(source->GetPosition(), 0);
        EXPECT_EQ(source->CallCount("Stop"), 0u);
        EXPECT_EQ(source->CallCount("Pause"), 1u);
      } else {
        EXPECT_EQ(Deck(0).GetState(), psStopped);
        EXPECT_EQ(source->CallCount("Stop"), 1u);
      }
    });
    if (c.rewound) {
      EXPECT_FALSE(a->GetHistoryFlag()) << "a rewound item was not played";
    }
    Drop(control_);
  }
}

// A deck that is playing or fading refuses the swap, and then both decks keep what they had. A
// loaded or paused one takes part, also when the other deck is empty.
TEST_F(ControlModelTest, SwapRules) {
  enum class Other { Empty, Loaded };
  struct Case {
    const char* name;
    TPlayerState first;
    Other second;
    bool swapped;
  };
  const std::vector<Case> cases = {
      {"loaded with empty", psLoaded, Other::Empty, true},
      {"loaded with loaded", psLoaded, Other::Loaded, true},
      {"paused with loaded", psPaused, Other::Loaded, true},
      {"playing with loaded", psPlaying, Other::Loaded, false},
      {"playing with empty", psPlaying, Other::Empty, false},
      {"fading with loaded", psFading, Other::Loaded, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    Ref<TFilePlaylistItem> a = AddItem("a.mp3");
    Ref<TFilePlaylistItem> b = AddItem("b.mp3");
    Locked([&] {
      Deck(0).LoadItem(a, false);
      // Fading and paused are both reached by way of playing, so every state other than loaded
      // needs the start first.
      if (c.first != psLoaded) Deck(0).DoStart();
      if (c.first == psPaused) Deck(0).DoPause();
      if (c.first == psFading) Deck(0).DoFadeOut(true);
      if (c.second == Other::Loaded) Deck(1).LoadItem(b, false);
      ASSERT_EQ(Deck(0).GetState(), c.first);

      control_->SwapPlayers(0, 1);
      // For "loaded with empty" the swap leaves Deck(0) without an item and puts a into Deck(1);
      // for "playing with loaded" a stays in Deck(0) and b in Deck(1).
      const Ref<IPlaylistItem> expected0 =
          c.swapped ? (c.second == Other::Loaded ? Ref<IPlaylistItem>(b) : nullptr) : Ref<IPlaylistItem>(a);
      const Ref<IPlaylistItem> expected1 =
          c.swapped ? Ref<IPlaylistItem>(a) : (c.second == Other::Loaded ? Ref<IPlaylistItem>(b) : nullptr);
      EXPECT_EQ(Deck(0).GetItem(), expected0);
      EXPECT_EQ(Deck(1).GetItem(), expected1);
      // Looks at the deck that now holds a. After a swap that is Deck(1), and its state is loaded
      // even when a was paused before: the pause is not carried over.
      EXPECT_EQ(Deck(c.swapped ? 1 : 0).GetState(), c.swapped ? psLoaded : c.first);
    });
    Drop(control_);
  }
}

TEST_F(ControlModelTest, SwapIgnoresInvalidIndices) {
  Build();
  Ref<TFilePlaylistItem> a = AddItem("a.mp3");
  Locked([&] { Deck(0).LoadItem(a, false); });
  // The same deck twice, an index just past the two decks, and a negative one; each must return
  // without touching the loaded item.
  for (auto [p1, p2] : {std::pair{0, 0}, std::pair{0, 2}, std::pair{-1, 0}}) {
    control_->SwapPlayers(p1, p2);
    EXPECT_EQ(Deck(0).GetItem(), Ref<IPlaylistItem>(a));
  }
}

// A deck that is playing, fading, stopped or at its end protects its item and Delete returns
// false. A loaded, paused or failed deck gives the item up and is emptied along with the deletion.
TEST_F(ControlModelTest, DeletingRespectsBusyDecks) {
  enum class Prepared { Loaded, Playing, Fading, Paused, Stopped, EndOfFile, Error };
  struct Case {
    const char* name;
    Prepared state;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"loaded", Prepared::Loaded, true},         {"paused", Prepared::Paused, true},
      {"error", Prepared::Error, true},           {"playing", Prepared::Playing, false},
      {"fading", Prepared::Fading, false},        {"stopped", Prepared::Stopped, false},
      {"at its end", Prepared::EndOfFile, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    AddItem("first.mp3");
    Ref<TFilePlaylistItem> a = c.state == Prepared::Error ? BrokenItem("broken.mp3") : FileItem("a.mp3", 60);
    control_->Add(Ref<IInterface>(a));
    // The end of the file is reported by the source and reaches the deck with a delay, so this
    // state is prepared and waited for before the update below begins.
    if (c.state == Prepared::EndOfFile) {
      Locked([&] {
        Deck(0).LoadItem(a, false);
        Deck(0).DoStart();
      });
      SourceOf(Deck(0))->EmitEOF();
      ASSERT_TRUE(WaitUntil([&] { return Deck(0).GetState() == psEOF; }));
    }
    Locked([&] {
      if (c.state != Prepared::EndOfFile) Deck(0).LoadItem(a, false);
      if (c.state == Prepared::Playing || c.state == Prepared::Fading || c.state == Prepared::Paused ||
          c.state == Prepared::Stopped)
        Deck(0).DoStart();
      if (c.state == Prepared::Fading) Deck(0).DoFadeOut(true);
      if (c.state == Prepared::Paused) Deck(0).DoPause();
      if (c.state == Prepared::Stopped) Deck(0).DoStop();
      const TPlayerState before = Deck(0).GetState();

      // Index 1 is the item in the deck, because first.mp3 was added ahead of it. A refusal must
      // leave the deck's state, its item and the list position as they were.
      EXPECT_EQ(control_->Delete(1), c.deleted);
      if (c.deleted) {
        EXPECT_EQ(Deck(0).GetState(), psEmpty);
        EXPECT_EQ(control_->GetCount(), 1);
      } else {
        EXPECT_EQ(Deck(0).GetState(), before);
        EXPECT_EQ(Deck(0).GetItem(), Ref<IPlaylistItem>(a));
        EXPECT_EQ(IndexOf(a), 1);
      }
    });
    Drop(control_);
  }
}

// With a linked to its successor, deleting b makes c that successor, and c may not stay pre-loaded
// in a deck of its own. Without the link the same deletion leaves Deck(1) loaded.
TEST_F(ControlModelTest, DeletingInsideALinkChainReleasesTheNewSuccessor) {
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked);
    Build();
    Ref<TFilePlaylistItem> a = AddItem("a.mp3");
    AddItem("b.mp3");
    Ref<TFilePlaylistItem> c = AddItem("c.mp3");
    Locked([&] {
      if (linked) a->SetOptions(TPlaylistItemOptions(a->GetOptions()).Include(pioLinked));
      Deck(1).LoadItem(c, false);
      EXPECT_TRUE(control_->Delete(1));
      EXPECT_EQ(Deck(1).GetState(), linked ? psEmpty : psLoaded) << "c now follows a's link";
    });
    Drop(control_);
  }
}

TEST_F(ControlModelTest, InsertingAbovePreloadedItemEmptiesItsDeck) {
  struct Case {
    const char* name;
    bool autoLoad;
    std::int32_t at;
    bool unloaded;
  };
  // The item b sits at index 1. Inserting at 0 or 1 pushes it down and the new item comes before
  // it, so an auto-loading deck lets b go. Inserting at 2 lands behind b and changes nothing for
  // the deck.
  const std::vector<Case> cases = {
      {"above", true, 0, true},
      {"at its place", true, 1, true},
      {"below", true, 2, false},
      {"above, deck without auto-load", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    AddItem("a.mp3");
    Ref<TFilePlaylistItem> b = AddItem("b.mp3");
    Locked([&] {
      TPlayerControlOptions options = QuietDeckOptions();
      if (c.autoLoad) options.Include(poAutoLoad);
      // Set on the deck directly, since it was already created with the quiet options. Without
      // poAutoLoad the deck keeps its item wherever the new one lands.
      Deck(0).SetOptions(options);
      Deck(0).LoadItem(b, false);
      control_->Insert(c.at, Ref<IInterface>(FileItem("new.mp3", 30)));
      EXPECT_EQ(Deck(0).GetState(), c.unloaded ? psEmpty : psLoaded);
      EXPECT_EQ(Deck(0).GetItem(), c.unloaded ? nullptr : Ref<IPlaylistItem>(b));
    });
    Drop(control_);
  }
}

TEST_F(ControlModelTest, MovingAcrossPreloadedItemEmptiesItsDeck) {
  Build();
  AddItem("a.mp3");
  Ref<TFilePlaylistItem> b = AddItem("b.mp3");
  AddItem("c.mp3");
  AddItem("d.mp3");
  Locked([&] {
    Deck(0).SetOptions(TPlayerControlOptions(QuietDeckOptions()).Include(poAutoLoad));
    Deck(0).LoadItem(b, false);
    // Only exchanges c and d, both behind b at index 1, so the list becomes a, b, d, c.
    control_->Move(2, 3);
    EXPECT_EQ(Deck(0).GetItem(), Ref<IPlaylistItem>(b)) << "the move did not pass over b";
    // Takes c from the end to the top, past b. Something new now comes before the pre-loaded item,
    // so the auto-loading deck is emptied.
    control_->Move(3, 0);
    EXPECT_EQ(Deck(0).GetState(), psEmpty);
  });
}

TEST_F(ControlModelTest, DropFromAnotherPlaylistIsClonedAtTheNextPosition) {
  Build();
  Ref<TFilePlaylistItem> played = AddItem("played.mp3");
  // With the first item in the history, the next position is index 1, between the two items, which
  // is where the copy must appear.
  played->SetHistoryFlag(true);
  AddItem("later.mp3");
  Ref<IPlaylist> other = factory_.CreatePlaylist();
  Ref<TFilePlaylistItem> dropped = FileItem("dropped.mp3", 45);
  other->Add(Ref<IInterface>(dropped));

  // The item belongs to another playlist, so the control puts a copy into its own list and loads
  // that. The original stays where it was, and the copy carries no history flag.
  Deck(0).Open(dropped);

  ASSERT_EQ(control_->GetCount(), 3);
  const Ref<IPlaylistItem> copy = control_->GetItem(1);
  EXPECT_FALSE(SameObject(copy, dropped));
  EXPECT_EQ(copy->GetTitle(), "dropped.mp3");
  EXPECT_FALSE(copy->GetHistoryFlag());
  ASSERT_EQ(other->GetCount(), 1);
  EXPECT_TRUE(SameObject(other->GetItem(0), dropped));
  // Open returns before loading has finished, so the loaded state has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return Deck(0).GetState() == psLoaded; }));
  EXPECT_TRUE(SameObject(Deck(0).GetItem(), copy));
}

TEST_F(ControlModelTest, OpenMovesAnItemFromAnotherIdleDeck) {
  Build();
  Ref<TFilePlaylistItem> a = AddItem("a.mp3");
  // The item is already in this control's list, so opening it in Deck(0) neither copies nor adds
  // it: Deck(1) is emptied and the count stays at 1.
  Locked([&] { Deck(1).LoadItem(a, false); });
  Deck(0).Open(a);
  EXPECT_EQ(Deck(1).GetState(), psEmpty);
  ASSERT_TRUE(WaitUntil([&] { return Deck(0).GetState() == psLoaded; }));
  EXPECT_TRUE(SameObject(Deck(0).GetItem(), a));
  EXPECT_EQ(control_->GetCount(), 1);
}

TEST_F(ControlModelTest, OpenIsRefusedWhereCanOpenSaysNo) {
  Build();
  Ref<TFilePlaylistItem> a = AddItem("a.mp3");
  Ref<TFilePlaylistItem> b = AddItem("b.mp3");
  Locked([&] {
    Deck(0).LoadItem(a, false);
    Deck(0).DoStart();
  });
  // Written by CanOpen in both directions: it is still false from the calls before when b is asked
  // about for the idle deck, and has to come back true.
  bool accept = true;
  Deck(0).CanOpen(b, accept);
  EXPECT_FALSE(accept) << "a playing deck";
  // CanOpen merely reports a refusal, while Open raises EMessage for the same one.
  EXPECT_THROW(Deck(0).Open(b), EMessage);
  Deck(1).CanOpen(a, accept);
  EXPECT_FALSE(accept) << "the item plays in another deck";
  Ref<IPlaylistItem> breakItem = factory_.CreateBreakPlaylistItem();
  Deck(1).CanOpen(breakItem, accept);
  EXPECT_FALSE(accept) << "an item that cannot play";
  Deck(1).CanOpen(b, accept);
  EXPECT_TRUE(accept);
  EXPECT_EQ(Deck(1).GetState(), psEmpty) << "asking changes nothing";
}

TEST_F(ControlModelTest, DeletedItemsReachTheRecycleBinAtTheEndOfTheUpdate) {
  Build();
  Ref<IPlaylist> bin = instance_->GetRecycleBin();
  Ref<TFilePlaylistItem> a = AddItem("a.mp3");
  Ref<TFilePlaylistItem> b = AddItem("b.mp3");
  Ref<TFilePlaylistItem> c = AddItem("c.mp3");
  Locked([&] {
    control_->Delete(IndexOf(a));
    control_->Delete(IndexOf(b));
    EXPECT_EQ(bin->GetCount(), 0) << "not before the change hook ends";
    // b is back in the list before the update ends, so it must not go to the bin as well; a alone
    // arrives there.
    control_->Insert(0, Ref<IInterface>(b));
  });
  EXPECT_EQ(Titles(*bin), std::vector<std::string>{"a.mp3"});
  EXPECT_EQ(Titles(*control_), (std::vector<std::string>{"b.mp3", "c.mp3"}));

  control_->Clear();
  EXPECT_EQ(control_->GetCount(), 0);
  EXPECT_EQ(Titles(*bin), std::vector<std::string>{"a.mp3"}) << "Clear puts nothing into the bin";
}

TEST_F(ControlModelTest, WithoutRecycleBinOptionDeletedItemsAreDropped) {
  // Replaces the whole option set written by the fixture, so the history clean-up has to be
  // excluded here again along with the recycle bin.
  TPlaybackControlOptions options = DefaultControlOptions();
  options.Exclude(plcoCleanUpHistory).Exclude(plcoUseRecycleBin);
  WritePlaybackControlOptions(instance_->Config(), ccMain, "Playlist0", options);
  Build();
  Ref<TFilePlaylistItem> a = AddItem("a.mp3");
  control_->Delete(IndexOf(a));
  EXPECT_EQ(instance_->GetRecycleBin()->GetCount(), 0);
}

TEST_F(ControlModelTest, NextIndex) {
  struct Case {
    const char* name;
    std::int32_t deck0Item;  // -1: empty
    bool deck0Next;
    std::int32_t deck1Item;
    bool deck1Next;
    std::int32_t expected;
  };
  // Eight items, of which 0 to 2 are history. With no deck in use the next index is 3. A deck
  // marked as next decides by its own item, even if another deck holds a later one. Otherwise the
  // index after the last loaded item counts: decks holding 4 and 6 give 7. A loaded item at 1 lies
  // inside the history and does not pull the result below 3.
  const std::vector<Case> cases = {
      {"after the history", -1, false, -1, false, 3},
      {"the next deck's item", 5, true, -1, false, 5},
      {"the next deck's item even before other loaded items", 6, false, 5, true, 5},
      {"after the loaded items", 4, false, 6, false, 7},
      {"a loaded item inside the history", 1, false, -1, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    std::vector<Ref<TFilePlaylistItem>> items;
    for (int i = 0; i < 8; ++i)
      items.push_back(AddItem("item" + std::to_string(i) + ".mp3"));
    for (int i = 0; i < 3; ++i)
      items[static_cast<std::size_t>(i)]->SetHistoryFlag(true);
    Locked([&] {
      if (c.deck0Item >= 0) Deck(0).LoadItem(items[static_cast<std::size_t>(c.deck0Item)], false);
      if (c.deck1Item >= 0) Deck(1).LoadItem(items[static_cast<std::size_t>(c.deck1Item)], false);
      // Both marks are set by hand, so the result does not depend on which deck the control itself
      // would have marked as next.
      Deck(0).SetIsNext(c.deck0Next);
      Deck(1).SetIsNext(c.deck1Next);
      EXPECT_EQ(control_->GetNextIndex(), c.expected);
    });
    Drop(control_);
  }
}

TEST_F(ControlModelTest, NextDeckWithForeignItemGivesNoIndex) {
  Build();
  AddItem("a.mp3");
  Locked([&] {
    // This item was never added to the control's list. As the deck marked as next holds it, the
    // answer is -1; the index after the history, here 0, is not used in its place.
    Deck(0).LoadItem(FileItem("elsewhere.mp3", 10), false);
    Deck(0).SetIsNext(true);
    EXPECT_EQ(control_->GetNextIndex(), -1);
  });
}

TEST_F(ControlModelTest, DesktopElementRoundTrip) {
  for (const bool saveEvents : {false, true}) {
    SCOPED_TRACE(saveEvents);
    Build();
    AddItem("x.mp3");
    AddItem("y.mp3");
    Ref<IEventListItem> event = factory_.CreateEventListItem();
    event->SetDescription("saved event");
    control_->GetEventList()->Add(Ref<IInterface>(event));
    TPlaybackControlOptions options = control_->GetOptions();
    // The option is only added, never taken away, so the pass without events relies on the default
    // options not containing it.
    if (saveEvents) options.Include(plcoSaveEvents);
    control_->SetOptions(options);

    Ref<IXMLDocument> document = CreateXMLDocument();
    const XMLNode element = control_->SaveAsXMLEx(document);
    ASSERT_EQ(element.NodeName(), "PlaybackControl");
    const std::vector<XMLNode> children = element.ChildNodes();
    ASSERT_EQ(children.size(), saveEvents ? 2u : 1u);
    EXPECT_EQ(children[0].NodeName(), "Playlist");
    if (saveEvents) {
      EXPECT_EQ(children[1].NodeName(), "EventList");
    }

    // Starts with an item and an event of its own, to tell replacing from keeping: the items are
    // always replaced, the events only if the element carries an EventList.
    Ref<TPlaybackControl> restored = Make<TPlaybackControl>(data_, 1);
    restored->Add(Ref<IInterface>(FileItem("replaced.mp3", 10)));
    Ref<IEventListItem> own = factory_.CreateEventListItem();
    own->SetDescription("own event");
    restored->GetEventList()->Add(Ref<IInterface>(own));
    restored->LoadFromXMLEx(element);

    EXPECT_EQ(Titles(*restored), (std::vector<std::string>{"x.mp3", "y.mp3"}));
    EXPECT_EQ(Descriptions(*restored->GetEventList()),
              std::vector<std::string>{saveEvents ? "saved event" : "own event"});
    // Must go before Drop, which waits until no playback control's message thread is left, this
    // one's included.
    restored = nullptr;
    Drop(control_);
  }
}

TEST_F(ControlModelTest, DesktopElementIgnoresUnknownChildren) {
  Build();
  AddItem("kept.mp3");
  // Besides being skipped, the unknown child must not count as an empty playlist: without a
  // Playlist child the current items stay.
  Ref<IXMLDocument> document = LoadXMLDocumentFromString("<PlaybackControl><Unknown/></PlaybackControl>");
  control_->LoadFromXMLEx(document->DocumentElement());
  EXPECT_EQ(Titles(*control_), std::vector<std::string>{"kept.mp3"});
}

TEST_F(ControlModelTest, PlayItemDetachedErrors) {
  Build();
  Ref<IAudioDevice> device(static_cast<IAudioDevice*>(device_.get()));
  Ref<IPlaylistItem> breakItem = factory_.CreateBreakPlaylistItem();
  try {
    control_->PlayItemDetached(breakItem, device);
    // Reached only if the call did not throw, which would otherwise go unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Item is not playable.");
  }

  Ref<TFilePlaylistItem> plain = FileItem("plain.mp3", 30);
  FakeSourceScript script;
  // The item can be cued but the scripted source cannot, and that mismatch is what the second
  // error reports.
  script.cueable = false;
  device_->SetScript("plain.mp3", script);
  try {
    control_->PlayItemDetached(plain, device);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Item is cueable but source is not.");
  }
  // A source that was already created when the error came up must not be left behind in the
  // liquidator.
  EXPECT_TRUE(control_->Liquidator().Sources().empty()) << "nothing plays after an error";
}

TEST_F(ControlModelTest, PlayItemDetachedStartsAtTheCueInInTheLiquidator) {
  Build();
  Ref<TFilePlaylistItem> item = FileItem("jingle.mp3", 20);
  // Starting 2 seconds into a 20 second file leaves 18 seconds to play.
  item->SetCuePosition(ptCueIn, Seconds(2));
  control_->PlayItemDetached(item, Ref<IAudioDevice>(static_cast<IAudioDevice*>(device_.get())));
  // Holds references of its own, so the source remains usable here while the liquidator decides
  // when to let go of it.
  const std::vector<Ref<IAudioSource>> kept = control_->Liquidator().Sources();
  ASSERT_EQ(kept.size(), 1u);
  Ref<FakeSource> source = AsFakeSource(kept[0]);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->GetIsPlaying());
  EXPECT_EQ(source->GetPosition(), Seconds(2));
  EXPECT_EQ(source->CallCount("SetCueData"), 1u);
  EXPECT_EQ(control_->Player(0).GetState(), psEmpty) << "no deck is involved";
  Advance(1'000);
  // Together with the second before, 19 seconds have passed, one more than the 18 that were left,
  // so the source is past its end.
  Advance(18'000);
  EXPECT_TRUE(WaitUntil([&] { return control_->Liquidator().Sources().empty(); })) << "released at its end";
}

TEST_F(ControlModelTest, CloseSetsHistoryAsTheDeckOptionsSay) {
  struct Case {
    const char* name;
    bool paused;
    TPlayerControlOption option;
    bool include;
    bool history;
  };
  // Closing a loaded deck marks the item only with poHistoryOnCloseLoaded; poHistoryOnClose alone,
  // as in the second case, is not enough. For a paused deck poHistoryOnClose decides.
  const std::vector<Case> cases = {
      {"loaded, history on close of loaded", false, poHistoryOnCloseLoaded, true, true},
      {"loaded, only history on close", false, poHistoryOnCloseLoaded, false, false},
      {"paused, history on close", true, poHistoryOnClose, true, true},
      {"paused, no history on close", true, poHistoryOnClose, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    Ref<TFilePlaylistItem> a = AddItem("a.mp3");
    Locked([&] {
      TPlayerControlOptions options = QuietDeckOptions();
      // The starting point of every case is history on close, but not for items that are merely
      // loaded; the case then changes one of the two options.
      options.Include(poHistoryOnClose);
      options.Exclude(poHistoryOnCloseLoaded);
      if (c.include)
        options.Include(c.option);
      else
        options.Exclude(c.option);
      Deck(0).SetOptions(options);
      Deck(0).LoadItem(a, false);
      if (c.paused) {
        Deck(0).DoStart();
        Deck(0).DoPause();
      }
      Deck(0).Close();
      EXPECT_EQ(Deck(0).GetState(), psEmpty);
      EXPECT_EQ(a->GetHistoryFlag(), c.history);
    });
    Drop(control_);
  }
}

TEST_F(ControlModelTest, CloseIsIgnoredWhilePlaying) {
  Build();
  Ref<TFilePlaylistItem> a = AddItem("a.mp3");
  Locked([&] {
    Deck(0).LoadItem(a, false);
    Deck(0).DoStart();
    // Automation is off here, so it is the playing state that stops the call. The refusal is
    // silent, unlike that of Open, which throws.
    Deck(0).Close();
    EXPECT_EQ(Deck(0).GetState(), psPlaying);
  });
}

TEST_F(ControlModelTest, StartOnDemandLoadsTheNextItem) {
  // Comes before Build, so that Deck(0) is created with the option already set.
  SetDeckOptions(0, 0, TPlayerControlOptions(QuietDeckOptions()).Include(poAutoLoadOnDemand));
  Build();
  Ref<TFilePlaylistItem> played = AddItem("played.mp3");
  played->SetHistoryFlag(true);
  Ref<TFilePlaylistItem> broken = BrokenItem("broken.mp3");
  control_->Add(Ref<IInterface>(broken));
  Ref<TFilePlaylistItem> next = AddItem("next.mp3");
  // The deck is empty, so Start has to find an item first: it passes over the one in the history,
  // fails on the broken one, disables it, and plays the third. All of this is complete when the
  // call returns.
  Deck(0).Start();
  EXPECT_TRUE(broken->GetDisabled()) << "a broken file is disabled and the next one tried";
  EXPECT_TRUE(SameObject(Deck(0).GetItem(), next));
  EXPECT_EQ(Deck(0).GetState(), psPlaying);
}

TEST_F(ControlModelTest, PlayerAutoLoadHonoursSpecialDecks) {
  Build();
  Ref<TFilePlaylistItem> plain = AddItem("plain.mp3");
  Ref<TFilePlaylistItem> special = AddItem("special.mp3");
  special->SetOptions(TPlaylistItemOptions(special->GetOptions()).Include(pioSpecialItem));
  Locked([&] {
    // With this option the deck looks for special items and so passes over plain.mp3, although
    // that comes first in the list. Deck 0 lacks the option and takes the plain one.
    Deck(1).SetOptions(TPlayerControlOptions(QuietDeckOptions()).Include(poAutoLoadSpecial));
    EXPECT_TRUE(control_->PlayerAutoLoad(1, false));
    EXPECT_TRUE(SameObject(Deck(1).GetItem(), special));
    EXPECT_TRUE(control_->PlayerAutoLoad(0, false));
    EXPECT_TRUE(SameObject(Deck(0).GetItem(), plain));
    EXPECT_FALSE(control_->PlayerAutoLoad(0, false)) << "a loaded deck loads nothing";
  });
}

TEST_F(ControlModelTest, PlaybackStateOfItems) {
  Build();
  Ref<TFilePlaylistItem> a = AddItem("a.mp3");
  Ref<TFilePlaylistItem> b = AddItem("b.mp3");
  AddItem("c.mp3");
  Locked([&] {
    Deck(0).LoadItem(a, false);
    Deck(0).DoStart();
    Deck(1).LoadItem(b, false);
  });
  // Moves the clock by 1500 ms after the update has ended; the playing deck must then report
  // exactly that position, while the merely loaded one stays at 0.
  Advance(1500);
  struct Case {
    std::int32_t index;
    TPlaybackState state;
    std::int32_t player;
    TTimeValue position;
  };
  for (const Case c : {Case{0, pbsPlaying, 0, MillisecondsToTimeValue(1500)}, Case{1, pbsBuffered, 1, 0},
                       Case{2, pbsNone, -1, -1}}) {
    SCOPED_TRACE(c.index);
    // The starting values differ from every expected result, so an output that the call forgets to
    // write is noticed. An item in no deck must give -1 for both player and position.
    TPlaybackState state = pbsError;
    std::int32_t player = -2;
    TTimeValue position = -2;
    control_->GetItemPlaybackState(c.index, state, player, position);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(player, c.player);
    EXPECT_EQ(position, c.position);
  }
  EXPECT_TRUE(control_->IsPlaying());
  EXPECT_EQ(control_->GetPlayerOfItem(b), 1);
  EXPECT_EQ(control_->GetPlayerOfItem(nullptr), -1);
}

TEST_F(ControlModelTest, AssistNextStartsTheFirstLoadedItemAndFadesTheRest) {
  Build();
  control_->SetPlayerCount(3);
  Ref<TFilePlaylistItem> a = AddItem("a.mp3");
  Ref<TFilePlaylistItem> b = AddItem("b.mp3");
  Ref<TFilePlaylistItem> c = AddItem("c.mp3");
  Locked([&] {
    Deck(0).LoadItem(a, false);
    Deck(0).DoStart();
    // Items and decks are crossed on purpose, c in Deck(1) and b in Deck(2), so that going by deck
    // order would start the wrong one.
    Deck(1).LoadItem(c, false);
    Deck(2).LoadItem(b, false);
    // Starts one deck and fades out the one that was playing; the other loaded deck keeps its item
    // for the next call.
    control_->AssistNext();
    EXPECT_EQ(Deck(2).GetState(), psPlaying) << "b comes first in the list";
    EXPECT_EQ(Deck(1).GetState(), psLoaded);
    EXPECT_EQ(Deck(0).GetState(), psFading);
  });
}

TEST_F(ControlModelTest, AssistNextDoesNothingInAutomation) {
  Build();
  Ref<TFilePlaylistItem> a = AddItem("a.mp3");
  control_->SetAutomation(true);
  Locked([&] {
    // Automation may have loaded the item already. Either way the deck must hold it without
    // playing it, so that an effect of AssistNext would show.
    if (!Deck(0).GetItem()) Deck(0).LoadItem(a, false);
    control_->AssistNext();
    EXPECT_EQ(Deck(0).GetState(), psLoaded);
  });
}

TEST_F(ControlModelTest, HistoryOperations) {
  Build();
  std::vector<Ref<TFilePlaylistItem>> items;
  for (int i = 0; i < 5; ++i)
    items.push_back(AddItem("item" + std::to_string(i) + ".mp3"));
  Locked([&] {
    Deck(0).LoadItem(items[1], false);
    Deck(0).DoStart();
    Deck(1).LoadItem(items[2], false);
    // Everything before items[3] goes into the history except items[1], which is playing. Deck(1)
    // holds items[2] without playing it and is therefore emptied.
    control_->SkipTo(items[3]);
    EXPECT_TRUE(items[0]->GetHistoryFlag());
    EXPECT_FALSE(items[1]->GetHistoryFlag()) << "it plays";
    EXPECT_TRUE(items[2]->GetHistoryFlag());
    EXPECT_EQ(Deck(1).GetState(), psEmpty) << "an idle deck lets its item go";
    EXPECT_FALSE(items[3]->GetHistoryFlag());

    // The playing item cannot be sent to the history on its own either.
    control_->MoveToHistory(items[1]);
    EXPECT_FALSE(items[1]->GetHistoryFlag());

    Deck(1).SetOptions(TPlayerControlOptions(QuietDeckOptions()).Include(poAutoLoad));
    Deck(1).LoadItem(items[4], false);
    // Makes items[2] playable again, ahead of the pre-loaded items[4]. Deck(1) loads
    // automatically, so it gives up items[4] to let the earlier item have its turn.
    control_->RecycleFromHistory(items[2]);
    EXPECT_FALSE(items[2]->GetHistoryFlag());
    EXPECT_EQ(Deck(1).GetState(), psEmpty) << "a later pre-loaded item gives way";
  });
  Ref<TFilePlaylistItem> foreign = FileItem("foreign.mp3", 10);
  // The item is not in this control's list, so the request is ignored without an error.
  control_->MoveToHistory(foreign);
  EXPECT_FALSE(foreign->GetHistoryFlag());
}

TEST_F(ControlModelTest, ChangeMessages) {
  Build();
  MessageRecorder recorder(data_);
  const TObjectID id = control_->GetObjectID();
  // The OR of the flags of every message `name` the control sent since the last Clear.
  const auto bits = [&](const std::string& name) {
    // Flags are combined because one change may be announced in several messages, or several
    // changes in one; the callers then mask out the bit they care about.
    std::int32_t flags = 0;
    for (const RecordedMessage& m : recorder.Messages()) {
      if (m.name != name || m.sender != id) continue;
      if (name == "PLAYBACKCONTROL_CHANGE") {
        EXPECT_EQ(m.params.size(), 2u);
        EXPECT_EQ(m.params.front().AsInteger(), 0) << "the playlist index comes first";
      }
      // The flags are the last parameter in both kinds of message, whether or not a playlist index
      // comes before them.
      flags |= m.params.back().AsInteger();
    }
    return flags;
  };
  const auto options = static_cast<std::int32_t>(cdPCOptions);
  const auto playerCount = static_cast<std::int32_t>(cdPCPlayerCount);

  control_->SetOptions(control_->GetOptions());
  EXPECT_EQ(bits("PLAYBACKCONTROL_CHANGE") & options, options) << "set without comparison";

  recorder.Clear();
  control_->SetMaxHistoryCount(4);
  // The history count and the fade duration are announced under the options flag, but as a
  // playlist change; PLAYBACKCONTROL_CHANGE must not carry that flag for the history count.
  EXPECT_EQ(bits("PLAYLIST_CHANGE") & options, options);
  EXPECT_EQ(bits("PLAYBACKCONTROL_CHANGE") & options, 0);
  EXPECT_EQ(control_->GetMaxHistoryCount(), 4);

  recorder.Clear();
  control_->SetMaxHistoryCount(4);
  EXPECT_EQ(bits("PLAYLIST_CHANGE") & options, 0) << "the same value changes nothing";

  recorder.Clear();
  control_->SetDefaultFadeDuration(1200);
  EXPECT_EQ(bits("PLAYLIST_CHANGE") & options, options);
  EXPECT_EQ(control_->Liquidator().GetFadeDuration(), 1200);

  recorder.Clear();
  control_->SetPlayerCount(3);
  EXPECT_EQ(bits("PLAYLIST_CHANGE") & playerCount, playerCount);
  EXPECT_EQ(bits("PLAYBACKCONTROL_CHANGE") & playerCount, 0);
}

TEST_F(ControlModelTest, PlayerCountChanges) {
  Build();
  control_->SetPlayerCount(4);
  ASSERT_EQ(control_->GetPlayerCount(), 4);
  EXPECT_EQ(Deck(3).GetIndex(), 3);
  EXPECT_EQ(Deck(3).CurrentMutex(), control_->CurrentMutex());
  // Removed decks are freed once the lock is released, also when this thread held it.
  Locked([&] { control_->SetPlayerCount(1); });
  // The count is already correct right after the update, even though the removed decks themselves
  // are freed later.
  EXPECT_EQ(control_->GetPlayerCount(), 1);
  EXPECT_THROW(control_->GetPlayer(1), EListError);
  // A negative count is refused before anything changes, as the unchanged count afterwards shows.
  EXPECT_THROW(control_->SetPlayerCount(-1), ERangeError);
  EXPECT_EQ(control_->GetPlayerCount(), 1);
}

TEST_F(ControlModelTest, DeferredWorkRunsOnceTheLockIsReleased) {
  Build();
  bool atOnce = false;
  // The flag can be a plain bool here because the work is finished, in this thread, when the call
  // returns.
  control_->DeferUntilUnlocked([&] { atOnce = true; });
  EXPECT_TRUE(atOnce) << "without the lock it runs at once";

  // The work may run in this thread or in the update thread's next tick: whichever ends an
  // update first once the lock is free.
  std::atomic<bool> ran{false};
  // Starts as true so that work which never ran cannot pass for work that ran unlocked. It is
  // stored before ran, so its value is final once ran is seen.
  std::atomic<bool> heldWhileRunning{true};
  // Two levels, so that the first EndUpdate leaves the lock held and only the second one frees it.
  control_->BeginUpdate();
  control_->BeginUpdate();
  control_->DeferUntilUnlocked([&] {
    heldWhileRunning = control_->CurrentMutex()->HeldByCurrentThread();
    ran = true;
  });
  control_->EndUpdate();
  EXPECT_FALSE(ran) << "not while the outer update holds the lock";
  control_->EndUpdate();
  EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
  EXPECT_FALSE(heldWhileRunning);
}

TEST_F(ControlModelTest, DeferredWorkWaitsForAnOuterDeckUpdate) {
  Build();
  std::atomic<bool> ran{false};
  std::atomic<bool> held{true};
  // Deck and control share one lock. When the control's inner update ends, this thread still holds
  // that lock through the deck, so the work has to stay queued.
  Updating(Deck(0), [&] {
    Updating(*control_, [&] {
      control_->DeferUntilUnlocked([&] {
        held = control_->CurrentMutex()->HeldByCurrentThread();
        ran = true;
      });
    });
    EXPECT_FALSE(ran) << "the deck's update still holds the shared lock";
  });
  // Left for the next update of the control: a tick of its thread, or this one.
  control_->BeginUpdate();
  control_->EndUpdate();
  EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
  EXPECT_FALSE(held);
}

TEST_F(ControlModelTest, FailingDeferredWorkIsLoggedAndTheRestRuns) {
  Build();
  std::atomic<bool> second{false};
  Locked([&] {
    // Queued first, so the second entry running at all proves that an exception does not end the
    // processing of the queue.
    control_->DeferUntilUnlocked([] { throw Exception("deferred failure"); });
    control_->DeferUntilUnlocked([&] { second = true; });
  });
  ASSERT_TRUE(WaitUntil([&] { return second.load(); }));
  bool logged = false;
  for (const CapturingLogger::Entry& entry : instance_->Logger().Entries())
    if (entry.category == lcError && entry.text == "deferred failure") logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(ControlModelTest, DeckChangesReachTheControlThroughItsThread) {
  Build();
  Ref<TFilePlaylistItem> a = AddItem("a.mp3");
  // Read after the item was added, so that a later difference comes from what happens afterwards
  // and not from that addition.
  const std::int32_t before = control_->GetUpdateState();
  // Called outside any update of the control. The deck reports its change by message, and the
  // control's thread handles that later, hence the wait.
  Deck(0).LoadItem(a, false);
  EXPECT_TRUE(WaitUntil([&] { return control_->GetUpdateState() != before; }))
      << "the deck's change runs the control's change hook";
}

}  // namespace
}  // namespace kes::test
