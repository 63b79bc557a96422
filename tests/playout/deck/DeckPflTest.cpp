/*
 * Tests pre-listening on a deck: when the second source is built, on which of the two fake
 * devices, where it starts and how it ends. Both devices have a script for the same song, so the
 * number of builds on each shows where a source came from. A test loads the song, switches
 * pre-listening with SwitchPFL or fetches the source with GetPFLSource, and compares source, deck
 * messages and the remote controller's count. The last tests use the item's hook to look at the
 * deck's lock, or to unload the deck, in the middle of a build.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote/RemoteController.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/playout/deck/DeckTestSupport.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

/// A file item that runs a test's hook before each build of its source (in the building
/// thread). Test thread only.
class THookedSong final : public TFilePlaylistItem {
  KES_CLASS(THookedSong, TFilePlaylistItem)
 public:
  using TFilePlaylistItem::TFilePlaylistItem;
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regions) override {
    // Runs before the base class builds, so the hook can change the deck while the build is under
    // way. The device passed on lets it tell a pre-listen build from one for playback.
    if (onBuild) onBuild(device);
    return TFilePlaylistItem::BuildSource(device, regions);
  }
  // Empty means no hook. It stays set when the same item is loaded again, and what it captures
  // must live as long as builds can happen.
  std::function<void(const Ref<IAudioDevice>&)> onBuild;
};
KES_DEFINE_CLASS(THookedSong)

namespace {

constexpr std::int64_t kCueIn = 2, kCueOut = 170, kLength = 180;
const std::string kSongName = "/music/song.mp3";

/// The deck fixture with a remote controller counting pre-listens; the deck observes it from
/// its construction on.
class DeckPflTest : public DeckTestBase {
 protected:
  DeckPflTest() : DeckTestBase(0) {
    // Must come before MakeDeck, since the deck takes up the controller when it is constructed.
    // remote_ exists already, as members are initialized before this body runs.
    instance_->SetRemoteController(remote_);
    FakeSourceScript script;
    script.duration = Seconds(kLength);
    script.capabilities = FakeCapabilities{fcAmplifyable, fcPitchable, fcCueMode};
    device_->SetScript(kSongName, script);
    pflDevice_->SetScript(kSongName, script);
    deck_ = MakeDeck();
  }
  ~DeckPflTest() override {
    // The reverse of the construction: the deck goes while the controller it observes is still in
    // place.
    deck_.reset();
    instance_->SetRemoteController(nullptr);
  }

  void AddOptions(std::initializer_list<TPlayerControlOption> extra) {
    // SetOptions replaces the whole set, so the present options are joined in to keep them.
    deck_->SetOptions(Union(deck_->GetOptions(), TPlayerControlOptions(extra)));
  }
  /// Loads the song (cue-in 2 s, cue-out 170 s of 180 s).
  void Load() {
    item_->SetFilename(kSongName);
    item_->SetCuePosition(ptCueIn, Seconds(kCueIn));
    item_->SetCuePosition(ptCueOut, Seconds(kCueOut));
    // Loads at once, so the state can be checked right away. The same item is used each time, and
    // a deck that is loaded must be unloaded before the next call.
    deck_->LoadItem(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item_.get())), false);
    ASSERT_EQ(deck_->GetState(), psLoaded) << deck_->GetErrorMessage();
  }
  void Play() {
    Load();
    deck_->DoStart();
    ASSERT_EQ(deck_->GetState(), psPlaying);
  }
  // More than a getter: GetPFLSource builds the source if there is none yet, and throws if that
  // build fails.
  Ref<FakeSource> PflSource() { return AsFakeSource(deck_->GetPFLSource()); }
  std::size_t DeckCount(std::string_view name) { return recorder_.Count(std::string(name), DeckID()); }
  std::size_t StateMessages() { return DeckCount(kPlayerControlStateChangeMessage); }

  Ref<TRemoteController> remote_ = Make<TRemoteController>(data_);
  Ref<THookedSong> item_ = Make<THookedSong>(data_);
};

TEST_F(DeckPflTest, OnAndOffOnALoadedDeck) {
  item_->SetAmplification(-2.0f);
  item_->SetPitch(1.5f);
  item_->SetTempo(-3.0f);
  Load();
  // The volume comes from the deck, while amplification, pitch and tempo come from the item; all
  // four must reach the pre-listen source.
  deck_->SetVolume(-5.0f);
  recorder_.Clear();

  deck_->SwitchPFL(true);
  EXPECT_TRUE(deck_->GetPFL());
  ASSERT_EQ(pflDevice_->Builds().size(), 1U);
  Ref<FakeSource> pfl = PflSource();
  ASSERT_TRUE(pfl);
  EXPECT_TRUE(pfl->GetIsPlaying());
  EXPECT_EQ(pfl->GetPosition(), Seconds(kCueIn));
  EXPECT_FLOAT_EQ(pfl->GetVolume(), -5.0f);
  EXPECT_FLOAT_EQ(pfl->GetAmplification(), -2.0f);
  EXPECT_FLOAT_EQ(pfl->Pitch(), 1.5f);
  EXPECT_FLOAT_EQ(pfl->Tempo(), -3.0f);
  // Guards the back() below, which must not be called on an empty list.
  ASSERT_FALSE(pfl->CueData().empty());
  EXPECT_TRUE(pfl->CueData().back().eofWarning);
  EXPECT_EQ(remote_->GetPFLCount(), 1);
  EXPECT_EQ(DeckCount(kPlayerControlPFLOnMessage), 1U);
  EXPECT_EQ(recorder_.Count(std::string(kPflOnMessage), remote_->GetObjectID()), 1U);
  EXPECT_EQ(deck_->GetState(), psLoaded);

  // Moves the source away from the cue-in, so that the rewind to 2 s at switching off can be seen.
  pfl->SetPosition(Seconds(60));
  deck_->SwitchPFL(false);
  EXPECT_FALSE(deck_->GetPFL());
  EXPECT_FALSE(pfl->GetIsPlaying());
  EXPECT_FALSE(pfl->CueModeOn());
  EXPECT_EQ(pfl->GetPosition(), Seconds(kCueIn));
  EXPECT_EQ(remote_->GetPFLCount(), 0);
  EXPECT_EQ(DeckCount(kPlayerControlPFLOffMessage), 1U);
  EXPECT_EQ(recorder_.Count(std::string(kPflOffMessage), remote_->GetObjectID()), 1U);
  EXPECT_TRUE(recorder_.ExpectSequence(
      {std::string(kPlayerControlPFLOnMessage), std::string(kPlayerControlPFLOffMessage)},
      deck_->GetObjectID()));
  // The pre-listen source stays for the next time.
  EXPECT_EQ(deck_->GetPFLSource().get(), static_cast<IAudioSource*>(pfl.get()));
  EXPECT_EQ(pflDevice_->Builds().size(), 1U);

  // Switching to the state it is in does nothing.
  recorder_.Clear();
  deck_->SwitchPFL(false);
  EXPECT_TRUE(recorder_.Names(deck_->GetObjectID()).empty());
}

TEST_F(DeckPflTest, PausedDeckIsRewoundToTheCueInWithoutAStateMessage) {
  Play();
  Ref<FakeSource> source = AsFakeSource(deck_->GetSource());
  // 50 s is far from the cue-in, so a position of 2 s afterwards proves the rewind.
  source->SetPosition(Seconds(50));
  deck_->DoPause();
  ASSERT_EQ(deck_->GetState(), psPaused);
  recorder_.Clear();

  deck_->SwitchPFL(true);
  EXPECT_TRUE(deck_->GetPFL());
  // The state does change, from psPaused to psLoaded, but no state message goes with it.
  EXPECT_EQ(deck_->GetState(), psLoaded);
  EXPECT_EQ(source->GetPosition(), Seconds(kCueIn));
  EXPECT_EQ(StateMessages(), 0U);
  EXPECT_EQ(DeckCount(kPlayerControlPFLOnMessage), 1U);
}

TEST_F(DeckPflTest, PlayingDeckWithoutIndependentPflBuildsButStaysOff) {
  Play();
  recorder_.Clear();
  deck_->SwitchPFL(true);
  EXPECT_FALSE(deck_->GetPFL());
  // The source is built although the switch is then refused; it stays silent and neither the deck
  // nor the controller reports a pre-listen.
  EXPECT_EQ(pflDevice_->Builds().size(), 1U);
  EXPECT_FALSE(PflSource()->GetIsPlaying());
  EXPECT_EQ(DeckCount(kPlayerControlPFLOnMessage), 0U);
  EXPECT_EQ(remote_->GetPFLCount(), 0);
  // The refusal still marks the deck changed.
  EXPECT_GE(DeckCount(kPlayerControlChangeMessage), 1U);
  EXPECT_EQ(deck_->GetState(), psPlaying);
}

TEST_F(DeckPflTest, IndependentPflOfASoundingDeckMonitorsTheEnd) {
  // endMon and expected are in seconds and are turned into time values where they are used.
  struct Case {
    const char* what;
    bool endMonitor;
    std::int64_t endMon;  // s
    std::int64_t expected;
  };
  const Case cases[] = {
      {"the last seconds before the cue-out", true, 10, kCueOut - 10},
      {"a monitor longer than the item starts at 0", true, kCueOut + 30, 0},
      {"without the end monitor from the cue-in", false, 10, kCueIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The deck keeps its options from one case to the next, so the end monitor is both included
    // and excluded explicitly.
    TPlayerControlOptions options = deck_->GetOptions();
    options.Include(poIndependentPFL);
    if (c.endMonitor)
      options.Include(poIndependentPFLEndMon);
    else
      options.Exclude(poIndependentPFLEndMon);
    deck_->SetOptions(options);
    deck_->SetEndMonDuration(Seconds(c.endMon));
    Play();
    deck_->SwitchPFL(true);
    EXPECT_TRUE(deck_->GetPFL());
    EXPECT_EQ(deck_->GetState(), psPlaying);
    Ref<FakeSource> pfl = PflSource();
    EXPECT_EQ(pfl->GetPosition(), Seconds(c.expected));
    EXPECT_TRUE(pfl->GetIsPlaying());
    deck_->DoStop();
    deck_->Unload();
    // The unload ends the pre-listen too, which leaves the deck ready for the next case.
    EXPECT_FALSE(deck_->GetPFL());
  }
  EXPECT_EQ(remote_->GetPFLCount(), 0);
}

TEST_F(DeckPflTest, EndOfThePflSource) {
  enum class End { Source, CueOut, HookOut };
  // pflAfter and playingAfter are separate because, without auto stop, pre-listening stays on
  // although its source has ended.
  struct Case {
    const char* what;
    bool autoStop;
    bool loop;
    End end;
    bool pflAfter;
    bool playingAfter;
  };
  const Case cases[] = {
      {"end with auto stop", true, false, End::Source, false, false},
      {"end without auto stop", false, false, End::Source, true, false},
      {"cue-out with auto stop", true, false, End::CueOut, false, false},
      {"cue-out without auto stop", false, false, End::CueOut, true, false},
      {"cue-out while looping", true, true, End::CueOut, true, true},
      {"a hook-out outside hook mode is no end", true, false, End::HookOut, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the defaults in every case, so that no option of the case before remains.
    TPlayerControlOptions options = TPlayerControl::DefaultOptions();
    if (c.autoStop) options.Include(poAutoStopPFL);
    if (c.loop) options.Include(poLoopAudio);
    deck_->SetOptions(options);
    Load();
    deck_->SwitchPFL(true);
    Ref<FakeSource> pfl = PflSource();
    pfl->SetPosition(Seconds(100));
    switch (c.end) {
      case End::Source:
        pfl->EmitEOF();
        break;
      case End::CueOut:
        pfl->EmitMarker(ptCueOut);
        break;
      case End::HookOut:
        pfl->EmitMarker(ptHookOut);
        break;
    }
    // The source's events take effect in the dispatch thread, so nothing may be checked before the
    // barrier.
    DispatchBarrier();
    EXPECT_EQ(deck_->GetPFL(), c.pflAfter);
    EXPECT_EQ(pfl->GetIsPlaying(), c.playingAfter);
    if (c.loop) {
      EXPECT_EQ(pfl->GetPosition(), Seconds(kCueIn));
    }
    EXPECT_EQ(deck_->GetState(), psLoaded);
    deck_->Unload();
    EXPECT_EQ(remote_->GetPFLCount(), 0);
  }
}

TEST_F(DeckPflTest, PflOnThePlaybackDeviceIsReleasedAtOff) {
  AddOptions({poPFLOutputPlayback});
  Load();
  deck_->SwitchPFL(true);
  EXPECT_EQ(pflDevice_->Builds().size(), 0U);
  // One build for playback and one for pre-listening, both on the playback device.
  ASSERT_EQ(device_->Builds().size(), 2U);
  TObjectID first = 0;
  {
    // The scope drops this reference before switching off. Otherwise the test itself would keep
    // the source alive and the release could not be seen.
    Ref<FakeSource> pfl = PflSource();
    EXPECT_TRUE(pfl->GetIsPlaying());
    first = pfl->GetObjectID();
  }
  deck_->SwitchPFL(false);
  const std::vector<TObjectID> released = device_->ReleasedSources();
  EXPECT_NE(std::find(released.begin(), released.end(), first), released.end());

  // The next pre-listen builds anew.
  deck_->SwitchPFL(true);
  EXPECT_EQ(device_->Builds().size(), 3U);
  EXPECT_NE(PflSource()->GetObjectID(), first);
}

TEST_F(DeckPflTest, PlayingDeckPrelistensOnThePflDeviceEvenWithPlaybackOutput) {
  AddOptions({poPFLOutputPlayback});
  Play();
  // Fetches the source without switching on, since a playing deck refuses the switch. While the
  // deck plays, poPFLOutputPlayback does not apply and the build goes to the pre-listen device.
  ASSERT_TRUE(deck_->GetPFLSource());
  EXPECT_EQ(pflDevice_->Builds().size(), 1U);
  EXPECT_EQ(device_->Builds().size(), 1U);
}

TEST_F(DeckPflTest, ErrorsBuildingThePflSource) {
  struct Case {
    const char* what;
    bool cueable;
    std::string failure;
    std::string message;
  };
  const Case cases[] = {
      {"a source that is not cueable", false, "",
       "Error opening PFL source: Item is cueable but source is not."},
      {"a failing build", true, "device gone", "Error opening PFL source: device gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSourceScript script;
    script.duration = Seconds(kLength);
    script.cueable = c.cueable;
    script.failure = c.failure;
    // Replaces the script on the pre-listen device alone, so the main load still succeeds and the
    // error comes from the pre-listen build.
    pflDevice_->SetScript(kSongName, script);
    Load();
    recorder_.Clear();
    try {
      deck_->SwitchPFL(true);
      // Reached only if SwitchPFL does not throw; without this line a missing exception would go
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_FALSE(deck_->GetPFL());
    // Also holds for the source that is not cueable: it was built, but must not be left over after
    // the error.
    EXPECT_EQ(pflDevice_->LiveSources(), 0);
    EXPECT_EQ(DeckCount(kPlayerControlPFLOnMessage), 0U);
    EXPECT_EQ(remote_->GetPFLCount(), 0);
    // A failed attempt does not leave the deck with an empty source it would hand out next time;
    // asking again gives the error again.
    EXPECT_THROW(deck_->GetPFLSource(), Exception);
    // A caller holding the deck's lock gets the same error from the build in place.
    deck_->BeginUpdate();
    try {
      deck_->GetPFLSource();
      ADD_FAILURE() << "no error under the lock";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    deck_->EndUpdate();
    EXPECT_EQ(pflDevice_->LiveSources(), 0);
    EXPECT_EQ(deck_->GetState(), psLoaded);
    deck_->Unload();
  }
}

TEST_F(DeckPflTest, TheBuildRunsOutsideTheDeckLockUnlessTheCallerHoldsIt) {
  Load();
  std::vector<bool> held;
  // Set after the first Load, so the build of that load is not recorded.
  item_->onBuild = [&](const Ref<IAudioDevice>&) {
    held.push_back(deck_->CurrentMutex()->HeldByCurrentThread());
  };
  ASSERT_TRUE(deck_->GetPFLSource());
  deck_->Unload();
  Load();
  deck_->SwitchPFL(true);
  EXPECT_TRUE(deck_->GetPFL());
  deck_->Unload();
  Load();
  deck_->BeginUpdate();
  Ref<IAudioSource> built = deck_->GetPFLSource();
  deck_->EndUpdate();
  EXPECT_TRUE(built);
  // Pre-listen sources by GetPFLSource and SwitchPFL and the main sources of the later loads
  // are built outside the lock; only a caller holding it builds inside.
  EXPECT_EQ(held, (std::vector<bool>{false, false, false, false, true}));
}

TEST_F(DeckPflTest, ABuildOvertakenByAnUnloadIsDropped) {
  Load();
  item_->onBuild = [&](const Ref<IAudioDevice>& device) {
    // Unloads the deck during the pre-listen build alone. The hook runs in the thread that called
    // GetPFLSource, so the item is gone from the deck before the build returns.
    if (device.get() == static_cast<IAudioDevice*>(pflDevice_.get())) deck_->Unload();
  };
  // An overtaken build gives an empty result, not an exception. The build did take place, as the
  // count of 1 below shows, but its source is released.
  EXPECT_FALSE(deck_->GetPFLSource());
  EXPECT_EQ(deck_->GetState(), psEmpty);
  EXPECT_EQ(pflDevice_->Builds().size(), 1U);
  EXPECT_EQ(pflDevice_->LiveSources(), 0);
}

}  // namespace
}  // namespace kes::test
