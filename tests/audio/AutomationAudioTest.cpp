#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audio/BassAudioModule.h"
#include "core/config/IniFileConfiguration.h"
#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IPlayerControl.h"
#include "core/messaging/MessageQueue.h"
#include "core/remote/ClientList.h"
#include "core/remote/RemoteController.h"
#include "core/types/TimeValue.h"
#include "playout/control/PlaybackControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "playout/engine/CoreModule.h"
#include "playout/engine/PlaybackEngine.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/audio/AutomationTestSupport.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

using kaudio::Frames;

constexpr Frames kRate = 44100;
constexpr Frames kItemFrames = 2 * kRate;
constexpr std::int64_t kStartNextMs = 1500;
constexpr std::int64_t kFadeOutMs = 1600;
constexpr std::int64_t kFadeMs = 200;

Frames MsFrames(std::int64_t ms) {
  return ms * kRate / 1000;
}

/// Automation over real files: an engine and the audio module set up from INI fixtures (the
/// offline backend), the decks, the sources and kaudio together, asserted on the recorded output.
class AutomationAudioTest : public AutomationAudioBase, public ::testing::Test {
 protected:
  AutomationAudioTest() : AutomationAudioBase("kes-automation-audio") {
    PrepareInstance(Fixture("bass.ini"));
    StartModule();
    backend_ = &dynamic_cast<kaudio::OfflineBackend&>(module_->GetAudioEngine().backend());
    // The test holds the card too, so that it is opened and closed in the test thread (the
    // offline backend's thread) and not by whichever deck lets go of it last.
    module_->AcquireDevice(1, 0);
  }
  ~AutomationAudioTest() override { ReleaseAll(1); }

  Ref<IPlaylistItem> Item(const std::string& title, float level) {
    return LevelItem(title, kItemFrames, level, kStartNextMs, kFadeOutMs, kFadeMs);
  }
  float Right(Frames frame) const { return backend_->recording(1)[static_cast<std::size_t>(2 * frame + 1)]; }
  /// The first frame from `from` on whose right channel is above `level`.
  Frames FirstAbove(Frames from, float level) const {
    for (Frames f = from; f < backend_->rendered(1); ++f)
      if (Right(f) > level) return f;
    return -1;
  }
  /// Renders until the device has played `frame` frames, then lets the playout threads answer.
  void RenderTo(Frames frame) {
    if (frame > backend_->rendered(1)) backend_->advanceFrames(1, frame - backend_->rendered(1));
    ASSERT_TRUE(FlushDispatch(data_));
  }
  bool DeckPlays(std::int32_t deck, const Ref<IPlaylistItem>& item) {
    TBaseOrdinaryPlayerControl& player = control_->Player(deck);
    return player.GetItem() == item && player.GetState() == psPlaying;
  }
  /// The engine from the fixtures with `items` in its one playlist, started in automation once
  /// both decks hold their items: the frame where the first item is heard, -1 when it is not.
  Frames PlayInAutomation(const std::vector<Ref<IPlaylistItem>>& items) {
    engine_ = Make<TPlaybackEngine>(data_);
    engine_->Initialize();
    if (engine_->GetPlaybackControlCount() != 1) return -1;
    control_ = Ref<TPlaybackControl>(&dynamic_cast<TPlaybackControl&>(*engine_->GetPlaybackControl(0)));
    if (control_->GetPlayerCount() != 2) return -1;
    TPlaybackControlOptions options = control_->GetOptions();
    control_->SetOptions(options.Exclude(plcoCleanUpHistory));
    control_->SetAutomation(true);
    Updating(*control_, [&] {
      for (const Ref<IPlaylistItem>& item : items)
        control_->Add(Ref<IInterface>(item));
    });
    if (!WaitUntil([&] {
          return control_->Player(0).GetItem() == items[0] && control_->Player(1).GetItem() == items[1] &&
                 control_->Player(1).GetState() == psLoaded;
        }))
      return -1;
    control_->AutomationPlay();
    if (!WaitUntil([&] { return DeckPlays(0, items[0]); })) return -1;
    RenderTo(MsFrames(100));
    return FirstAbove(0, 0.0f);
  }

  kaudio::OfflineBackend* backend_ = nullptr;
};

TEST_F(AutomationAudioTest, ThreeFilesPlayInOrderWithTheirStartNextAndFadePoints) {
  const Ref<IPlaylistItem> a = Item("A", 0.125f), b = Item("B", 0.25f), c = Item("C", 0.5f);
  const Frames startA = PlayInAutomation({a, b, c});
  ASSERT_GE(startA, 0);

  // The next item sounds from the frame of the start-next point: the playing source starts the
  // loaded next one there, and its deck takes it as started once the point is reported.
  RenderTo(startA + MsFrames(kStartNextMs));
  ASSERT_TRUE(WaitUntil([&] { return DeckPlays(1, b); }));
  RenderTo(startA + MsFrames(kStartNextMs) + MsFrames(100));
  const Frames startB = FirstAbove(startA, 0.2f);
  ASSERT_GE(startB, 0);
  EXPECT_NEAR(static_cast<double>(startB - startA - MsFrames(kStartNextMs)), 0.0,
              static_cast<double>(MsFrames(1)));

  // A fades out linearly from the frame of its fade-out point.
  RenderTo(startA + MsFrames(kFadeOutMs));
  ASSERT_TRUE(WaitUntil([&] { return control_->Player(0).GetState() == psFading; }));
  RenderTo(startA + kItemFrames + MsFrames(50));
  const Frames fadeA = startA + MsFrames(kFadeOutMs);
  const Frames fadeFrames = MsFrames(kFadeMs);
  EXPECT_NEAR(Right(fadeA - MsFrames(5)), 0.375f, 1e-6f);
  for (const Frames k : {Frames(0), Frames(44), fadeFrames / 4, fadeFrames / 2, fadeFrames - 1})
    EXPECT_NEAR(Right(fadeA + k),
                0.25 + 0.125 * (1.0 - static_cast<double>(k) / static_cast<double>(fadeFrames)), 1e-5)
        << "frame " << k << " of the fade";
  EXPECT_NEAR(Right(fadeA + fadeFrames + MsFrames(5)), 0.25f, 1e-6f);

  ASSERT_TRUE(WaitUntil([&] { return control_->Player(0).GetItem() == c; }));
  RenderTo(startB + MsFrames(kStartNextMs));
  ASSERT_TRUE(WaitUntil([&] { return DeckPlays(0, c); }));
  RenderTo(startB + MsFrames(kStartNextMs) + MsFrames(100));
  const Frames startC = FirstAbove(startB, 0.5f);
  ASSERT_GE(startC, 0);
  EXPECT_NEAR(static_cast<double>(startC - startB - MsFrames(kStartNextMs)), 0.0,
              static_cast<double>(MsFrames(1)));

  RenderTo(startC + kItemFrames + MsFrames(100));
  ASSERT_TRUE(WaitUntil([&] { return control_->Player(0).GetState() != psPlaying; }));
  EXPECT_EQ(Right(backend_->rendered(1) - 1), 0.0f);

  // The play log has every item's start and stop, in programme order.
  ASSERT_TRUE(WaitUntil([&] { return logger_->Items().size() >= 6; }));
  std::vector<std::string> log;
  for (const ItemLogEntry& entry : logger_->Items())
    log.push_back((entry.start ? "start " : "stop ") + entry.item->GetTitle());
  EXPECT_EQ(log, (std::vector<std::string>{"start A", "start B", "stop A", "start C", "stop B", "stop C"}));
}

TEST_F(AutomationAudioTest, AStartThatAutomationNoLongerMakesIsTakenBack) {
  const Ref<IPlaylistItem> a = Item("A", 0.125f), b = Item("B", 0.25f);
  const Frames startA = PlayInAutomation({a, b});
  ASSERT_GE(startA, 0);

  // The link sounds B at A's start-next point; automation is switched off before the decks
  // hear of the point (they wait for the lock the test holds), so no deck starts B.
  Updating(*control_, [&] {
    backend_->advanceFrames(1, startA + MsFrames(kStartNextMs + 5) - backend_->rendered(1));
    control_->SetAutomation(false);
  });
  RenderTo(startA + MsFrames(kStartNextMs + 60));
  const Frames startB = FirstAbove(startA, 0.2f);
  EXPECT_EQ(startB, startA + MsFrames(kStartNextMs)) << "the link sounded B at the point";
  const Frames silentAgain = startA + MsFrames(kStartNextMs + 40);
  EXPECT_NEAR(Right(silentAgain), 0.125f, 1e-6f) << "B is silent again, A plays on";
  // Leaving automation unloads the waiting deck; had it kept B, B would wait at its start.
  for (std::int32_t deck = 0; deck < control_->GetPlayerCount(); ++deck) {
    if (control_->Player(deck).GetItem() != b) continue;
    EXPECT_EQ(control_->Player(deck).GetState(), psLoaded);
    EXPECT_EQ(control_->Player(deck).GetPosition(), 0);
  }
  EXPECT_TRUE(DeckPlays(0, a));
}

TEST_F(AutomationAudioTest, AFadeThatAutomationNoLongerMakesIsUndone) {
  const Ref<IPlaylistItem> a = Item("A", 0.125f), b = Item("B", 0.25f);
  const Frames startA = PlayInAutomation({a, b});
  ASSERT_GE(startA, 0);
  RenderTo(startA + MsFrames(kStartNextMs + 50));
  ASSERT_TRUE(WaitUntil([&] { return DeckPlays(1, b); }));

  // A's fade begins at its point; automation is left before A's deck hears of the point, so
  // the deck will not fade and the fade begun is undone: A plays on at its full volume.
  Updating(*control_, [&] {
    backend_->advanceFrames(1, startA + MsFrames(kFadeOutMs + 5) - backend_->rendered(1));
    control_->SetAutomation(false);
  });
  RenderTo(startA + MsFrames(kFadeOutMs + 60));
  const Frames fadeA = startA + MsFrames(kFadeOutMs);
  EXPECT_LT(Right(fadeA + MsFrames(2)), 0.375f) << "the link began the fade at the point";
  EXPECT_NEAR(Right(fadeA + MsFrames(50)), 0.375f, 1e-6f) << "A and B at their full volume";
  EXPECT_TRUE(DeckPlays(0, a));
  EXPECT_TRUE(DeckPlays(1, b));
}

/// How a container's decks reach the card: through its software mixer or straight on the card's
/// channel, and the render step after which the playout threads answer.
struct ContainerPath {
  bool softwareMixing;
  std::int64_t stepMs;
  const char* name;
};

void PrintTo(const ContainerPath& path, std::ostream* out) {
  *out << path.name;
}

/// A container item played by a deck on the offline backend, on the path of the parameter.
class ContainerAutomationAudioTest : public AutomationAudioTest,
                                     public ::testing::WithParamInterface<ContainerPath> {
 protected:
  ContainerAutomationAudioTest() {
    if (GetParam().softwareMixing)
      module_->SetDeviceOptions(1, TBassDeviceOptions{bdoSampleFloat, bdoSoftwareMixing});
    else
      module_->SetDeviceOptions(1, TBassDeviceOptions{bdoSampleFloat});
    // Each deck warns one second before its item's end.
    for (const char* section : {"Player0_0", "Player0_1"})
      instance_->GetConfig()->WriteInteger(ccMain, section, "EOFWarning", 1);
  }
  ~ContainerAutomationAudioTest() override {
    for (std::int32_t deck = 0; deck < 2 && control_; ++deck)
      control_->Player(deck).RemoveObserver(queue_->GetHandle());
  }
  /// Renders to `frame` a step at a time, letting the playout threads answer after each step: the
  /// mixer reads its sources half a second ahead of what is heard, and the container arms each
  /// next link when it hears of the point before, which must come before the mix reads the next.
  /// On the direct path the container hears of a point up to a step after it sounded.
  void RenderInSteps(Frames frame) {
    while (backend_->rendered(1) < frame)
      RenderTo(std::min(frame, backend_->rendered(1) + MsFrames(GetParam().stepMs)));
  }
  /// Counts the decks' end-of-file warnings.
  void WatchDecks() {
    queue_->SetHandler([this](const Ref<IBaseMessage>& message) {
      if (message->GetMessageType() == kPlayerControlEOFWarningMessage) ++warnings_;
    });
    for (std::int32_t deck = 0; deck < 2; ++deck)
      control_->Player(deck).AddObserver(queue_->GetHandle());
  }

  std::atomic<int> warnings_{0};
  std::unique_ptr<TDefaultMessageQueue> queue_ =
      std::make_unique<TDefaultMessageQueue>(data_, "ContainerTest");
};

TEST_P(ContainerAutomationAudioTest, InnerSeguesSoundAtTheirFramesAndTheDeckWarnsInsideTheContainer) {
  constexpr TTimeValue kPerMs = kTimeValuePerSecond / 1000;
  // A starts B at 1.5 s; B fades all others when it starts (A over its own 0.3 s), fades out
  // at 1.0 s over 0.2 s and starts C there; C ends at its cue out at 1.2 s: 3.7 s in all, so
  // the deck's warning falls 0.2 s into C.
  const Ref<IPlaylistItem> a = LevelItem("A", kItemFrames, 0.125f, kStartNextMs, 0, 300);
  const Ref<IPlaylistItem> b = LevelItem("B", kItemFrames, 0.25f, 0, 1000, kFadeMs);
  b->SetOptions(b->GetOptions().Include(pioFadeOutAll));
  const Ref<IPlaylistItem> c = LevelItem("C", kItemFrames, 0.5f, 0, 0, 0);
  c->SetCuePosition(ptCueOut, 1200 * kPerMs);
  const Ref<IPlaylistItem> container = factory_.CreateContainerPlaylistItem();
  const Ref<IPlaylist> inner = As<IContainerPlaylistItem>(container)->GetPlaylist();
  Updating(*inner, [&] {
    for (const Ref<IPlaylistItem>& item : {a, b, c})
      inner->Add(Ref<IInterface>(item));
  });
  container->SetTitle("Container");
  container->ForceUpdate();
  ASSERT_EQ(container->GetDuration(), 3700 * kPerMs);
  const Ref<IPlaylistItem> after = LevelItem("D", kItemFrames, 0.0625f, 0, 0, 0);

  // The mixer is heard after its own read-ahead; a direct deck at once.
  const Frames heard = PlayInAutomation({container, after});
  if (GetParam().softwareMixing)
    ASSERT_EQ(heard, -1);
  else
    ASSERT_GE(heard, 0);
  WatchDecks();
  RenderInSteps(MsFrames(1000));
  const Frames startA = FirstAbove(0, 0.0f);
  ASSERT_GT(startA, 0);
  const Frames startB = startA + MsFrames(kStartNextMs);
  RenderInSteps(startB + MsFrames(400));
  EXPECT_EQ(FirstAbove(startA, 0.2f), startB) << "B from the frame of A's start-next point";
  EXPECT_NEAR(Right(startB - 1), 0.125f, 1e-6f);
  // The mixer fades the others at B's first frame; a played channel slides only itself at a
  // frame, so on the direct path the deck fades A when the point is reported (A is gone before
  // C starts, checked below).
  if (GetParam().softwareMixing) {
    const Frames fadeA = MsFrames(300);
    for (const Frames k : {Frames(0), Frames(44), fadeA / 2, fadeA - 1})
      EXPECT_NEAR(Right(startB + k),
                  0.25 + 0.125 * (1.0 - static_cast<double>(k) / static_cast<double>(fadeA)), 1e-5)
          << "frame " << k << " of A's fade, from B's first frame";
    EXPECT_NEAR(Right(startB + fadeA + MsFrames(5)), 0.25f, 1e-6f) << "A is gone";
  }
  EXPECT_EQ(warnings_.load(), 0) << "no warning before the mix has read its point";

  const Frames startC = startB + MsFrames(1000);
  const Frames fadeFrames = MsFrames(kFadeMs);
  RenderInSteps(startC + fadeFrames + MsFrames(100));
  EXPECT_EQ(FirstAbove(startB, 0.6f), startC) << "C from the frame of B's fade-out point";
  EXPECT_NEAR(Right(startC - 1), 0.25f, 1e-6f);
  for (const Frames k : {Frames(0), Frames(44), fadeFrames / 4, fadeFrames / 2, fadeFrames - 1})
    EXPECT_NEAR(Right(startC + k),
                0.5 + 0.25 * (1.0 - static_cast<double>(k) / static_cast<double>(fadeFrames)), 1e-5)
        << "frame " << k << " of B's fade";
  EXPECT_NEAR(Right(startC + fadeFrames + MsFrames(5)), 0.5f, 1e-6f) << "B is gone";

  // The deck's warning sits in C's cue list as the container's point: C reports it, the
  // container passes it on, and the deck warns, once.
  EXPECT_TRUE(WaitUntil([&] { return warnings_.load() == 1; })) << "the deck warned " << warnings_.load();
  RenderInSteps(startC + MsFrames(1100));
  EXPECT_EQ(warnings_.load(), 1) << "one warning up to the container's end";
  RenderInSteps(startC + MsFrames(1800));
  EXPECT_TRUE(WaitUntil([&] { return DeckPlays(1, after) || DeckPlays(0, after); }))
      << "the next item follows the container's end";
}

// The direct path at two render steps: a segue armed late would be late by about one step.
INSTANTIATE_TEST_SUITE_P(Paths, ContainerAutomationAudioTest,
                         ::testing::Values(ContainerPath{true, 50, "Mixer"},
                                           ContainerPath{false, 50, "Direct50ms"},
                                           ContainerPath{false, 20, "Direct20ms"}),
                         [](const ::testing::TestParamInfo<ContainerPath>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace kes::test
