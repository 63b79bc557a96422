#include "playout/deck/SourceLiquidator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IActionList.h"
#include "playout/actions/ActionList.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/playout/deck/DeckTestSupport.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

class SourceLiquidatorTest : public ::testing::Test {
 protected:
  SourceLiquidatorTest() {
    instance_->SetFactory(&factory_);
    factory_.RegisterClass(IActionList::IID, TActionList::ClassRef(), 0);
  }
  // The dispatcher's threads read the manual clock: they stop before it goes.
  ~SourceLiquidatorTest() override {
    liquidator_.reset();
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  /// A playing source of 60 s that logs its plays, evaluated once at its start.
  Ref<FakeSource> PlayingSource() {
    FakeSourceScript script;
    script.duration = Seconds(60);
    device_->SetScript("a.mp3", script);
    Ref<TFakePlaylistItem> item = Make<TFakeDeviceItem>(data_);
    item->SetFilename("a.mp3");
    Ref<FakeSource> source = AsFakeSource(item->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr));
    source->SetOptions(TAudioSourceOptions{asoLogging});
    source->Start();
    source->Tick();
    return source;
  }
  Ref<IAudioSource> AsSource(const Ref<FakeSource>& source) {
    return Ref<IAudioSource>(static_cast<ICueableAudioSource*>(source.get()));
  }
  /// A deck playing a 60 s file with its cue out at 30 s, 10 s into the play.
  Owned<TTestPlayerControl> PlayingDeck() {
    FakeSourceScript script;
    script.duration = Seconds(60);
    device_->SetScript("b.mp3", script);
    auto item = Make<TFilePlaylistItem>(data_);
    item->SetFilename("b.mp3");
    item->SetCuePosition(ptCueOut, Seconds(30));
    Owned<TTestPlayerControl> deck = MakeOwned<TTestPlayerControl>(data_, 0, device_, device_);
    deck->LoadItem(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get())), false);
    deck->DoStart();
    EXPECT_EQ(deck->GetState(), psPlaying) << deck->GetErrorMessage();
    device_->TickSources();
    clock_.Advance(10000);
    device_->TickSources();
    return deck;
  }
  /// Waits until the liquidator keeps `count` sources (its handler runs in the dispatch thread).
  bool Keeps(std::size_t count) {
    return WaitUntil([&] { return liquidator_->Sources().size() == count; });
  }

  ManualClock clock_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<FakeAudioDevice> device_ = Make<FakeAudioDevice>(instance_.get());
  std::unique_ptr<TSourceLiquidator> liquidator_ = std::make_unique<TSourceLiquidator>(data_);
};

TEST_F(SourceLiquidatorTest, ASourceIsKeptUntilItsEndOrTheEndOfItsFade) {
  EXPECT_EQ(liquidator_->GetFadeDuration(), 1000);
  Ref<FakeSource> ending = PlayingSource();
  Ref<FakeSource> fading = PlayingSource();
  fading->FadeOut(Seconds(2));
  liquidator_->Add(AsSource(ending));
  liquidator_->Add(AsSource(fading));
  ASSERT_EQ(liquidator_->Sources().size(), 2u);

  clock_.Advance(2000);
  fading->Tick();  // the fade ends
  ASSERT_TRUE(Keeps(1));
  EXPECT_EQ(liquidator_->Sources()[0], AsSource(ending));

  clock_.Advance(58000);
  ending->Tick();  // the audio ends
  ASSERT_TRUE(Keeps(0));
  // Neither was touched by the liquidator: they ended by themselves.
  EXPECT_EQ(ending->CallCount("Stop"), 0u);
  EXPECT_EQ(fading->CallCount("FadeOut"), 1u);
}

TEST_F(SourceLiquidatorTest, MarkersCutAtTheCueOutAndFadeAtTheFadeOut) {
  liquidator_->SetFadeDuration(3000);
  Ref<FakeSource> cut = PlayingSource();
  Ref<FakeSource> faded = PlayingSource();
  Ref<FakeSource> other = PlayingSource();
  for (const Ref<FakeSource>& source : {cut, faded, other})
    liquidator_->Add(AsSource(source));

  cut->EmitMarker(ptCueOut);
  faded->EmitMarker(ptFadeOut);
  other->EmitMarker(ptStartNext);
  ASSERT_TRUE(Keeps(2));
  // The cut source is stopped, so its play is logged as ended and its stop actions run.
  EXPECT_EQ(cut->CallCount("Stop"), 1u);
  EXPECT_FALSE(cut->GetIsPlaying());
  EXPECT_EQ(cut->CallCount("StopLog"), 1u);
  ASSERT_TRUE(WaitUntil([&] { return faded->CallCount("FadeOut") == 1; }));
  EXPECT_EQ(faded->CallTexts().back(), "FadeOut(" + std::to_string(Seconds(3)) + ")");
  EXPECT_EQ(other->CallCount("FadeOut") + other->CallCount("Stop"), 0u);

  clock_.Advance(3000);
  faded->Tick();
  ASSERT_TRUE(Keeps(1));
  EXPECT_EQ(liquidator_->Sources()[0], AsSource(other));
}

TEST_F(SourceLiquidatorTest, FadeOutAllFadesEveryKeptSourceAndFreeingStopsTheRest) {
  Ref<FakeSource> a = PlayingSource();
  Ref<FakeSource> b = PlayingSource();
  liquidator_->Add(AsSource(a));
  liquidator_->Add(AsSource(b));
  liquidator_->FadeOutAll();
  EXPECT_TRUE(a->IsFading());
  EXPECT_TRUE(b->IsFading());

  const TObjectID idA = a->GetObjectID();
  const TObjectID idB = b->GetObjectID();
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(device_->LiveSources(), 2);  // the liquidator keeps them alive
  liquidator_.reset();
  EXPECT_EQ(device_->LiveSources(), 0);
  EXPECT_EQ(device_->ReleasedSources(), (std::vector<TObjectID>{idA, idB}));
}

TEST_F(SourceLiquidatorTest, ASourceDroppedAtShutdownIsStoppedFirst) {
  Ref<FakeSource> source = PlayingSource();
  liquidator_->Add(AsSource(source));
  liquidator_.reset();
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(source->CallCount("Stop"), 1u);
  EXPECT_EQ(source->CallCount("StopLog"), 1u);
}

TEST_F(SourceLiquidatorTest, ASourceTakenFromADeckPlaysOnToItsCueOutAndIsStoppedThere) {
  MessageRecorder recorder(data_, MessageRecorder::Delivery::DispatchThread);
  Owned<TTestPlayerControl> deck = PlayingDeck();
  Ref<FakeSource> source = AsFakeSource(deck->GetSource());
  ASSERT_TRUE(source);
  liquidator_->AddPlayerSource(Ref<IPlayerControl>(deck.get()));
  deck->Unload();
  EXPECT_EQ(deck->GetState(), psEmpty);
  EXPECT_FALSE(deck->GetSource());
  ASSERT_EQ(liquidator_->Sources().size(), 1u);
  EXPECT_EQ(liquidator_->Sources()[0], AsSource(source));
  EXPECT_TRUE(source->GetIsPlaying());  // handing over does not break the sound

  clock_.Advance(19000);
  source->Tick();
  EXPECT_TRUE(source->GetIsPlaying());
  EXPECT_EQ(liquidator_->Sources().size(), 1u);
  clock_.Advance(1000);
  source->Tick();  // passes the cue out
  ASSERT_TRUE(Keeps(0));
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(source->CallCount("Stop"), 1u);
  EXPECT_EQ(source->CallCount("StopLog"), 1u);
  // The deck told its listeners once that the play ended, when it let the source go.
  ASSERT_TRUE(recorder.WaitFor("PLAYERCONTROL_STOP", deck->GetObjectID()));
  EXPECT_EQ(recorder.Count("PLAYERCONTROL_STOP", deck->GetObjectID()), 1u);

  const TObjectID id = source->GetObjectID();
  source = nullptr;
  // The handler drops its own reference after the list's.
  EXPECT_TRUE(WaitUntil([&] { return device_->ReleasedSources() == std::vector<TObjectID>{id}; }));
}

TEST_F(SourceLiquidatorTest, ASourceTakenFromAFadingDeckIsReleasedAtTheEndOfTheFade) {
  Owned<TTestPlayerControl> deck = PlayingDeck();
  deck->SetDefaultFadeDuration(Seconds(4));
  deck->FadeOut();
  ASSERT_EQ(deck->GetState(), psFading);
  Ref<FakeSource> source = AsFakeSource(deck->GetSource());
  ASSERT_TRUE(source);
  liquidator_->AddPlayerSource(Ref<IPlayerControl>(deck.get()));
  deck->Unload();
  // An empty deck adds nothing.
  liquidator_->AddPlayerSource(Ref<IPlayerControl>(deck.get()));
  liquidator_->AddPlayerSource(nullptr);
  ASSERT_EQ(liquidator_->Sources().size(), 1u);

  clock_.Advance(3999);
  source->Tick();
  EXPECT_TRUE(source->GetIsPlaying());
  clock_.Advance(1);
  source->Tick();  // the fade ends before the cue out
  ASSERT_TRUE(Keeps(0));
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(source->CallCount("Stop"), 0u);  // it ended by itself
  EXPECT_EQ(source->CallCount("StopLog"), 1u);
  const TObjectID id = source->GetObjectID();
  source = nullptr;
  // The handler drops its own reference after the list's.
  EXPECT_TRUE(WaitUntil([&] { return device_->ReleasedSources() == std::vector<TObjectID>{id}; }));
}

}  // namespace
}  // namespace kes::test
