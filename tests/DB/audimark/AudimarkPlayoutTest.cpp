/*
 * Plays two items of one advertising radio through the real playback engine and checks the
 * rendered samples and the airing reports. The database fetches a WAV image from the stub library,
 * the items hand it to the decks from memory, and automation runs them one after the other. The
 * backend is offline, so audio time advances only when a test renders frames, while loading and
 * messages run on their own and have to be awaited.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DB/audimark/AudimarkDatabase.h"
#include "DB/audimark/AudimarkModule.h"
#include "core/database/DatabaseList.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "tests/DB/audimark/AudimarkTestSupport.h"
#include "tests/audio/AutomationTestSupport.h"

namespace kes::test {
namespace {

using kaudio::Frames;

constexpr Frames kRate = 44100;
// Frames and milliseconds must describe the same length: 44100 / 2 = 22050 frames are 500 ms.
constexpr Frames kBlockFrames = kRate / 2;
constexpr std::int32_t kBlockMs = 500;

/// Advertising blocks played in automation through the audio module on the offline backend:
/// the database on the stand-in library, the engine's decks, the in-memory sources, asserted on
/// the recorded output. Test thread.
class AudimarkPlayoutTest : public AutomationAudioBase, public ::testing::Test {
 protected:
  AudimarkPlayoutTest() : AutomationAudioBase("kes-audimark-playout") {
    stubReset();
    PrepareInstance(Fixture("bass.ini"));
    StartModule();
    Make<TaudimarkModule>(data_)->Initialize();
    // The pointer is borrowed from the module's audio engine, so it may be used only while the
    // module runs. The cast throws if the engine has another backend.
    backend_ = &dynamic_cast<kaudio::OfflineBackend&>(module_->GetAudioEngine().backend());
    module_->AcquireDevice(1, 0);
    instance_->GetConfig()->WriteString(ccMain, "audimark", "Library", KES_AUDIMARK_STUB);
    instance_->SetDatabases(Ref<IDatabaseList>(databases_.get()));
    databases_->Add(Ref<IInterface>(static_cast<IDatabase*>(db_.get())));
  }
  ~AudimarkPlayoutTest() override {
    // Items and control are released before the engine is finalised. The engine is null if the
    // test stopped before making it, hence the check.
    blocks_.clear();
    control_ = nullptr;
    if (engine_) engine_->Finalize();
    engine_ = nullptr;
    databases_->Clear();
    db_ = nullptr;
    EXPECT_EQ(stubWaitNotifications(5000), 1);
    instance_->SetDatabases(nullptr);
    ReleaseAll(1);
  }

  float Sample(Frames frame, int channel) const {
    // The recording is interleaved stereo: frame 10, channel 1 is element 2 * 10 + 1 = 21. The
    // index is unchecked, so the frame must already be rendered.
    return backend_->recording(1)[static_cast<std::size_t>(2 * frame + channel)];
  }
  void RenderTo(Frames frame) {
    // Frames already rendered cannot be taken back, so an earlier target only flushes the pending
    // messages.
    if (frame > backend_->rendered(1)) backend_->advanceFrames(1, frame - backend_->rendered(1));
    ASSERT_TRUE(FlushDispatch(data_));
  }
  /// The first frame from `from` on whose right channel holds the block's level.
  Frames BlockStart(Frames from) const {
    // The small tolerance absorbs rounding in the mix. Without a match the result is -1, which
    // callers must check before using it as a position.
    for (Frames f = from; f < backend_->rendered(1); ++f)
      if (Sample(f, 1) > kRight - 1e-4f) return f;
    return -1;
  }

  kaudio::OfflineBackend* backend_ = nullptr;
  Ref<TDatabaseList> databases_ = Make<TDatabaseList>(data_);
  Ref<TTestAudimarkDatabase> db_ = Make<TTestAudimarkDatabase>(data_);
  MessageRecorder recorder_{data_};
  std::vector<Ref<IPlaylistItem>> blocks_;
};

TEST_F(AudimarkPlayoutTest, ABlockPlaysFromMemoryAndIsRegisteredOncePerStart) {
  const std::string wav = folder_.File("block.wav");
  WriteRampWav(wav, kBlockFrames);
  std::ifstream in(wav, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string block = bytes.str();
  stubAddRadio(3, "Radio A");
  // The whole file, header included, is the block. Its length in milliseconds is passed separately
  // and becomes the items' duration: 500 * 10'000 = 5'000'000.
  stubSetBlock(3, block.data(), static_cast<std::int32_t>(block.size()), kBlockMs, AUDIMARK_BLOCK_READY, 1);
  db_->SetActiveSync();
  ASSERT_TRUE(recorder_.WaitFor(std::string(kAudimarkBlockChangeMessage), db_->GetObjectID()));
  // The block itself is gone from disk: it plays from the database's memory.
  std::filesystem::remove(wav);
  for (int i = 0; i < 2; ++i)
    blocks_.push_back(db_->CreatePlaylistItem("3"));
  ASSERT_EQ(blocks_[0]->GetDuration(), kBlockMs * 10'000);

  engine_ = Make<TPlaybackEngine>(data_);
  engine_->Initialize();
  ASSERT_EQ(engine_->GetPlaybackControlCount(), 1);
  control_ = Ref<TPlaybackControl>(&dynamic_cast<TPlaybackControl&>(*engine_->GetPlaybackControl(0)));
  ASSERT_GE(control_->GetPlayerCount(), 2);
  control_->SetAutomation(true);
  // Both items are added within one update, so automation sees the complete list at once.
  Updating(*control_, [&] {
    for (const Ref<IPlaylistItem>& item : blocks_)
      control_->Add(Ref<IInterface>(item));
  });
  // Both decks must hold their items before play; otherwise the second could be missing when the
  // first ends.
  ASSERT_TRUE(WaitUntil([&] {
    return control_->Player(0).GetItem() == blocks_[0] && control_->Player(1).GetItem() == blocks_[1] &&
           control_->Player(1).GetState() == psLoaded;
  }));
  EXPECT_EQ(stubRegisterCount(), 0) << "loading is no airing";
  control_->AutomationPlay();
  ASSERT_TRUE(WaitUntil([&] { return control_->Player(0).GetState() == psPlaying; }));
  RenderTo(kBlockFrames / 2);
  const Frames start = BlockStart(0);
  ASSERT_GE(start, 0);
  EXPECT_TRUE(WaitUntil([&] { return stubRegisterCount() == 1; }));
  EXPECT_EQ(LastRegisterText(), "Kestrova native");
  EXPECT_EQ(stubLastRegisterRadio(), 3);

  // The block's own samples, frame for frame.
  RenderTo(start + kBlockFrames + kRate / 10);
  // The frames cover the start, the middle and the last one, 22049, so a shifted or shortened
  // block would show.
  for (const Frames k : {Frames(0), Frames(1), Frames(441), kBlockFrames / 2, kBlockFrames - 1})
    EXPECT_NEAR(Sample(start + k, 0), RampValue(k), 1e-6f) << "frame " << k << " of the block";

  // The second item of the same radio follows at the end and registers its own start.
  ASSERT_TRUE(WaitUntil([&] {
    RenderTo(backend_->rendered(1) + kRate / 20);
    return stubRegisterCount() == 2;
  }));
  // This renders 22050 + 8820 frames, enough to carry the second block past its end, so a late
  // extra registration would be counted.
  RenderTo(backend_->rendered(1) + kBlockFrames + kRate / 5);
  EXPECT_EQ(stubRegisterCount(), 2) << "one registration per start";
  EXPECT_TRUE(WaitUntil([&] {
    return control_->Player(0).GetState() != psPlaying && control_->Player(1).GetState() != psPlaying;
  }));
}

}  // namespace
}  // namespace kes::test
