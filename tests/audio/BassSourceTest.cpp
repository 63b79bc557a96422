/*
 * Plays a file of known samples through the audio sources on an offline backend and compares the
 * recorded output with the file frame by frame, together with positions, messages and holder
 * counts. The left channel encodes its own source frame, so a recorded sample tells which part of
 * the file was played; the constant right channel shows where sound begins and at what gain. The
 * test drives time itself: each step renders output and then waits until the posted messages are
 * handled. Device options go to the manager before a source is built, since they choose between
 * the direct and the mixer path. The recording grows throughout a test, so repeated runs search
 * from a remembered frame.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "audio/BassAudioDevice.h"
#include "core/factory/Factory.h"
#include "core/file/Streams.h"
#include "core/remote/ClientList.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"
#include "playout/actions/ActionList.h"
#include "playout/items/FilePlaylistItem.h"
#include "playout/model/CueData.h"
#include "playout/model/CueDataItem.h"
#include "playout/model/Envelope.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

using kaudio::Frames;

constexpr Frames kRate = 44100;
// Two seconds, 88200 frames. The last left sample is 88200 / 65536, about 1.35, so the comparisons
// rely on float output that is not clipped at 1.
constexpr Frames kFileFrames = 2 * kRate;

TTimeValue Ms(std::int64_t ms) {
  return ms * (kTimeValuePerSecond / 1000);
}
// Multiplies before dividing: 100 ms gives 4410 frames, where 44 whole frames per millisecond
// would give 4400. Parts of a frame are dropped, so 15 ms gives 661.
Frames MsFrames(std::int64_t ms) {
  return ms * kRate / 1000;
}

class BassSourceTest : public ::testing::Test {
 protected:
  // The manager must be in the client list and the action list class in the factory before a test
  // builds a source, because both are looked up through the instance.
  BassSourceTest() {
    WriteRampWav(wav_, kFileFrames);
    clients_->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager_.get())));
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    instance_->SetFactory(&factory_);
    factory_.RegisterClass(IActionList::IID, TActionList::ClassRef(), 0);
    item_->SetFilename(wav_);
  }
  // Handles the queued messages while their receivers still exist, then stops the dispatcher, and
  // only then detaches what the instance refers to. The factory is a member declared after the
  // instance and so is destroyed before it; its pointer must not stay behind.
  ~BassSourceTest() override {
    FlushDispatch(data_);
    instance_->Dispatcher().Stop();
    instance_->SetClients(nullptr);
    instance_->SetFactory(nullptr);
  }

  void UseOptions(TBassDeviceOptions options) { manager_->SetOptions(1, options); }

  /// The item's source, built as a deck builds it.
  Ref<ICueableAudioSource> Build() {
    // ASSERT macros work only in functions returning void, so a failed query is recorded as a
    // failure and the null reference still goes back to the caller.
    Ref<ICueableAudioSource> source = Query<ICueableAudioSource>(item_->BuildSource(device_, nullptr));
    EXPECT_TRUE(source);
    return source;
  }

  // On return, the messages posted during the rendering have been handled, so a test can check
  // their counts at once. A failed ASSERT here leaves this helper but not the calling test.
  void Render(std::int64_t ms) {
    backend_->advance(std::chrono::milliseconds(ms));
    ASSERT_TRUE(FlushDispatch(data_));
  }
  // Takes an absolute device frame, so the rounding of earlier steps does not add up. A frame
  // already rendered only flushes the messages.
  void RenderTo(Frames frame) {
    if (frame > backend_->rendered(1)) backend_->advanceFrames(1, frame - backend_->rendered(1));
    ASSERT_TRUE(FlushDispatch(data_));
  }
  Frames Rendered() const { return backend_->rendered(1); }
  // The recording interleaves the two channels: frame f has its left sample at 2f and its right
  // one at 2f + 1.
  float Left(Frames frame) const { return backend_->recording(1)[static_cast<std::size_t>(2 * frame)]; }
  float Right(Frames frame) const { return backend_->recording(1)[static_cast<std::size_t>(2 * frame + 1)]; }
  /// The first device frame from `from` on whose right channel sounds.
  Frames FirstSound(Frames from = 0) const {
    for (Frames f = from; f < Rendered(); ++f)
      if (Right(f) != 0.0f) return f;
    // Nothing sounded. PlaysFile rejects this value as a start, so a test that does not check it
    // still fails with a message.
    return -1;
  }
  // Also true when nothing has been rendered from `from` on, so a test must render further before
  // it asks.
  bool SilentFrom(Frames from) const {
    for (Frames f = from; f < Rendered(); ++f)
      if (Left(f) != 0.0f || Right(f) != 0.0f) return false;
    return true;
  }
  std::string Dump(Frames around) const {
    std::ostringstream out;
    // Shows up to three frames on either side, cut at the ends of the recording. The source frame
    // printed assumes gain 1: at gain 0.5 source frame 999 appears as 499.
    for (Frames f = std::max<Frames>(0, around - 3); f < std::min(Rendered(), around + 4); ++f)
      out << "\n  device frame " << f << ": L=" << Left(f) << " (source frame " << RampFrame(Left(f))
          << ") R=" << Right(f);
    return out.str();
  }
  /// Device frames from `at` play source frames `first`.. of the file, `count` of them, at `gain`.
  ::testing::AssertionResult PlaysFile(Frames at, Frames first, Frames count, float gain = 1.0f) const {
    // Catches a missing start (-1) and a run that is longer than the recording before any sample
    // is read.
    if (at < 0 || at + count > Rendered()) return ::testing::AssertionFailure() << "not rendered: " << at;
    for (Frames k = 0; k < count; ++k) {
      const float left = Left(at + k);
      const float right = Right(at + k);
      // Neighbouring left samples differ by 1/65536, about 1.5e-5, so a slip of a single frame
      // exceeds the tolerance of 1e-6 even at half gain. Above 1 the left tolerance grows with the
      // sample.
      if (std::fabs(left - RampValue(first + k) * gain) > 1e-6f * std::max(1.0f, left) ||
          std::fabs(right - kRight * gain) > 1e-6f)
        return ::testing::AssertionFailure() << "expected source frame " << first + k << " at gain " << gain
                                             << " at device frame " << at + k << Dump(at + k);
    }
    return ::testing::AssertionSuccess();
  }
  std::size_t Markers(const Ref<ICueableAudioSource>& source, TCuePositionType type) const {
    std::size_t count = 0;
    // The recorder also holds messages of sources built earlier in the same test, so the sender
    // must match as well as the name and the point type.
    for (const RecordedMessage& m : recorder_.Messages())
      if (m.sender == source->GetObjectID() && m.name == "AUDIOSOURCE_CUEDATA_MARKER" &&
          m.params.at(0).AsInteger() == static_cast<std::int32_t>(type))
        ++count;
    return count;
  }
  std::size_t Count(const Ref<ICueableAudioSource>& source, const std::string& name) const {
    return recorder_.Count(name, source->GetObjectID());
  }
  Ref<ICueDataItem> Marker(std::int64_t ms, TCuePositionType type) {
    return Ref<ICueDataItem>(Make<TMarkerCueDataItem>(data_, Ms(ms), type).get());
  }

  TempFolder folder_;
  std::string wav_ = folder_.File("ramp.wav");
  // The engine below takes ownership of this object; the plain pointer stays for driving time and
  // reading the recording. It has to be declared before engine_, which is initialised from it.
  kaudio::OfflineBackend* backend_ = new kaudio::OfflineBackend({{"Card", 2, 44100, 0}});
  kaudio::Engine engine_{std::unique_ptr<kaudio::Backend>(backend_), kaudio::EngineOptions{}};
  Ref<TestBassManager> manager_ = Make<TestBassManager>(engine_);
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  // Device 1 with speaker value 0, for which the test manager gives the mixer all channels of the
  // device.
  Ref<IAudioDevice> device_ = Make<TBassAudioDevice>(data_, 1, 0, "Card", Ref<IBassManager>(manager_.get()));
  Ref<TFilePlaylistItem> item_ = Make<TFilePlaylistItem>(data_);
  MessageRecorder recorder_{data_};
};

TEST_F(BassSourceTest, AFileItemStartsFadesStopsAndRewinds) {
  Ref<ICueableAudioSource> source = Build();
  EXPECT_EQ(source->GetDuration(), 2 * kTimeValuePerSecond);
  source->Start();
  Render(300);
  // Some silence precedes the first sound, so the expected position below is the 300 ms rendered
  // less the start.
  const Frames start = FirstSound();
  ASSERT_GT(start, 0);
  EXPECT_TRUE(PlaysFile(start, 0, Rendered() - start));
  EXPECT_NEAR(static_cast<double>(source->GetPosition()),
              static_cast<double>(Ms(300) - FramesToTimeValue(start, 44100)), static_cast<double>(Ms(10)));

  // A 200 ms fade is a linear slide to 0 over 8820 frames; its end stops and rewinds.
  source->FadeOut(Ms(200));
  Render(100);
  EXPECT_TRUE(source->GetIsPlaying());
  // With this step 250 ms have passed since the fade was asked for, more than its 200 ms.
  Render(150);
  ASSERT_TRUE(recorder_.WaitFor("AUDIOSOURCE_ENDOFFADE", source->GetObjectID()));
  // Finds the first frame below full level. That frame is step 1 of the slide, so step k lies at
  // fadeStart - 1 + k.
  Frames fadeStart = start;
  while (Right(fadeStart) == kRight)
    ++fadeStart;
  // The slide takes 8820 frames. At step 2205 the right channel is 0.5 * 0.75 = 0.375, at step
  // 4410 it is 0.25, and from step 8820 on there is silence.
  const Frames slide = MsFrames(200);
  for (Frames k : {Frames(1), slide / 4, slide / 2, slide - 1})
    EXPECT_NEAR(Right(fadeStart - 1 + k), double(kRight) * (1.0 - double(k) / double(slide)), 1e-4)
        << Dump(fadeStart + k);
  EXPECT_TRUE(SilentFrom(fadeStart - 1 + slide)) << Dump(fadeStart + slide);
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(source->GetPosition(), 0);
  // The end of a fade is not reported as the end of the file, although both stop and rewind the
  // source.
  EXPECT_EQ(Count(source, "AUDIOSOURCE_EOF"), 0u);

  // Rewound, at its own volume again.
  Render(50);
  const Frames silentUntil = Rendered();
  source->Start();
  Render(100);
  const Frames again = FirstSound(silentUntil);
  EXPECT_TRUE(PlaysFile(again, 0, Rendered() - again));
  source->Stop();
  // Leaves time for sound already on its way to the output, so silence is demanded only from here
  // on.
  Render(30);
  const Frames stopped = Rendered();
  Render(50);
  EXPECT_TRUE(SilentFrom(stopped));
  EXPECT_EQ(source->GetPosition(), 0);
  EXPECT_EQ(Count(source, "AUDIOSOURCE_ENDOFFADE"), 1u);
}

TEST_F(BassSourceTest, AStopDuringAFadeCutsItAndReportsNoFadeEnd) {
  Ref<ICueableAudioSource> source = Build();
  source->Start();
  Render(100);
  source->FadeOut(Ms(500));
  Render(100);
  source->Stop();
  // The fade had about 400 ms left when it was stopped. Rendering well past that point shows that
  // its end is never reported later.
  Render(700);
  EXPECT_EQ(Count(source, "AUDIOSOURCE_ENDOFFADE"), 0u);
  const Frames before = Rendered();
  source->Start();
  Render(100);
  const Frames again = FirstSound(before);
  EXPECT_TRUE(PlaysFile(again, 0, Rendered() - again)) << "a new start plays at the source's volume";
}

// The source starts exactly on the point at 1900 ms, which therefore counts as not passed; the one
// at 1950 ms is passed and reported once. What remains of the file is 100 ms, source frames 83790
// to 88199.
TEST_F(BassSourceTest, PlaysToItsEndOnceAndAPointAtASetPositionIsNotPassed) {
  Ref<ICueableAudioSource> source = Build();
  Ref<TCueData> cues = Make<TCueData>(data_);
  cues->Add(Ref<IInterface>(Marker(1900, ptStartNext).get()));
  cues->Add(Ref<IInterface>(Marker(1950, ptFadeOut).get()));
  source->SetCueData(Ref<ICueData>(cues.get()));
  source->SetPosition(Ms(1900));
  source->Start();
  Render(300);
  ASSERT_TRUE(recorder_.WaitFor("AUDIOSOURCE_EOF", source->GetObjectID()));
  const Frames start = FirstSound();
  EXPECT_TRUE(PlaysFile(start, MsFrames(1900), MsFrames(100)));
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(source->GetPosition(), 0);
  EXPECT_EQ(Markers(source, ptStartNext), 0u);
  EXPECT_EQ(Markers(source, ptFadeOut), 1u);
  // Renders beyond the end to show that it is not reported a second time.
  Render(200);
  EXPECT_EQ(Count(source, "AUDIOSOURCE_EOF"), 1u);
  EXPECT_TRUE(recorder_.ExpectSequence({"AUDIOSOURCE_CUEDATA_MARKER", "CHANGE", "AUDIOSOURCE_EOF"},
                                       source->GetObjectID()));
}

/// The direct path reports a marker when its frame is heard; the mixer path when the mixer
/// takes the data, a read-ahead earlier.
TEST_F(BassSourceTest, MarkersArriveAtTheirFramesAndMoveWithTheirPoints) {
  struct Case {
    const char* path;
    TBassDeviceOptions options;
  };
  for (const Case& c : {Case{"direct", {}}, Case{"mixer", {bdoSoftwareMixing}}}) {
    SCOPED_TRACE(c.path);
    const bool mixer = c.options.Contains(bdoSoftwareMixing);
    UseOptions(c.options);
    Ref<ICueableAudioSource> source = Build();
    Ref<TCueData> cues = Make<TCueData>(data_);
    Ref<ICueDataItem> cueOut = Marker(900, ptCueOut);
    Ref<ICueDataItem> lateFade = Marker(1000, ptFadeOut);
    // Besides the ordinary points, the list holds cue-in and hook-in points, which must give no
    // marker, and a fade-out at 0, which must give none either. The points are not added in order
    // of time.
    for (const Ref<ICueDataItem>& item :
         {Marker(300, ptStartNext), Marker(600, ptFadeOut), cueOut, Marker(200, ptCueIn),
          Marker(250, ptHookIn), Marker(0, ptFadeOut), lateFade})
      cues->Add(Ref<IInterface>(item.get()));
    cues->Add(Ref<IInterface>(Make<TEOFWarningCueDataItem>(data_, Ms(450)).get()));
    source->SetCueData(Ref<ICueData>(cues.get()));
    const Frames from = Rendered();
    source->Start();
    Render(250);
    const Frames start = FirstSound(from);
    ASSERT_GT(start, 0);
    // The mixer reads ahead of what is heard by its read-ahead (100 ms) and one period.
    const Frames early = mixer ? MsFrames(100) : 0;
    struct Point {
      std::int64_t ms;
      TCuePositionType type;
    };
    for (const Point& p : {Point{300, ptStartNext}, Point{600, ptFadeOut}}) {
      const Frames heard = start + MsFrames(p.ms);
      // On the direct path one frame decides: the point at 300 ms is source frame 13230, so there
      // is no marker at start + 13229 and one at start + 13231. On the mixer path the marker comes
      // 4410 frames earlier, and 661 frames either way are allowed because of its periods.
      RenderTo(heard - early - (mixer ? MsFrames(15) : 1));
      EXPECT_EQ(Markers(source, p.type), 0u) << p.ms << " ms arrived early at " << Rendered();
      RenderTo(heard - early + (mixer ? MsFrames(15) : 1));
      EXPECT_EQ(Markers(source, p.type), 1u) << p.ms << " ms not there at " << Rendered();
    }
    // The warning point at 450 ms lies before the last point rendered to, so it has been passed on
    // both paths.
    EXPECT_EQ(Count(source, "AUDIOSOURCE_CUEDATA_EOFWARNING"), 1u);

    // The cue-out point moves to 1.2 s: its sync follows when the cue data is set again; a
    // deleted point takes its sync with it.
    cueOut->SetPosition(Ms(1200));
    cues->Remove(Ref<IInterface>(lateFade.get()));
    source->SetCueData(Ref<ICueData>(cues.get()));
    // This is past the old cue-out point at 900 ms and the deleted fade-out at 1000 ms, so a sync
    // left at either place would have reported by now.
    RenderTo(start + MsFrames(1100));
    EXPECT_EQ(Markers(source, ptCueOut), 0u);
    RenderTo(start + MsFrames(1250));
    EXPECT_EQ(Markers(source, ptCueOut), 1u);
    EXPECT_EQ(Markers(source, ptCueIn) + Markers(source, ptHookIn), 0u);
    EXPECT_EQ(Markers(source, ptFadeOut), 1u) << "no sync at 0, none left for a deleted point";
    EXPECT_TRUE(PlaysFile(start, 0, MsFrames(1200)));
    source->Stop();
    // Lets the output run dry, so the next pass does not take the rest of this source for its own
    // first sound.
    Render(200);
  }
}

TEST_F(BassSourceTest, EnvelopeAndAmplificationScaleTheSamplesAsPredicted) {
  Ref<ICueableAudioSource> source = Build();
  Ref<IAmplifyable> amplified = Query<IAmplifyable>(source);
  Ref<IVolumeEnvelope> enveloped = Query<IVolumeEnvelope>(source);
  ASSERT_TRUE(amplified && enveloped);
  // Amplification and envelope levels are given in decibels, while the checks below work with
  // plain factors.
  const float half = FactorToDB(0.5f);
  amplified->SetAmplification(half);
  EXPECT_NEAR(amplified->GetAmplification(), half, 1e-4);
  auto envelope = Make<TEnvelope>(data_, 0.0f, 0.0f);
  envelope->Add(Ms(1000), FactorToDB(0.25f));
  enveloped->SetVolumeEnvelope(Ref<IEnvelope>(envelope.get()));
  source->Start();
  Render(1900);
  const Frames start = FirstSound();
  // Unity at 0 and at the end (2 s), 0.25 at 1 s, linear between.
  for (std::int64_t ms : {0, 250, 500, 1000, 1500}) {
    // The envelope is linear in the factor and not in decibels: at 500 ms it is 1 - 0.75 * 0.5 =
    // 0.625, where a line in decibels would give 0.5. With the amplification of 0.5 the right
    // channel is then 0.5 * 0.5 * 0.625 = 0.15625. At 1500 ms the rising half gives the same
    // value.
    const double t = double(ms) / 1000.0;
    const double env = t <= 1.0 ? 1.0 - 0.75 * t : 0.25 + 0.75 * (t - 1.0);
    const Frames f = MsFrames(ms);
    EXPECT_NEAR(Right(start + f), double(kRight) * 0.5 * env, 1e-4) << ms << " ms" << Dump(start + f);
    EXPECT_NEAR(Left(start + f), double(RampValue(f)) * 0.5 * env, 1e-4) << ms << " ms";
  }
  source->Stop();

  // An envelope without points removes the effect: amplification alone from the next start.
  enveloped->SetVolumeEnvelope(Ref<IEnvelope>(Make<TEnvelope>(data_, 0.0f, 0.0f).get()));
  Render(100);
  // Taken after the stopped source has run out, so the search below finds the new start.
  const Frames from = Rendered();
  source->Start();
  Render(600);
  const Frames again = FirstSound(from);
  EXPECT_TRUE(PlaysFile(again, 0, Rendered() - again, 0.5f));
}

TEST_F(BassSourceTest, SwitchedOffAmplificationAndEnvelopeAreIgnored) {
  // Both settings are written before the source is built. The amplification then reads back as 0
  // dB in spite of the -12 that was set.
  instance_->Config().WriteOnOff("bass", "General", "Amplification", false);
  instance_->Config().WriteOnOff("bass", "General", "VolumeEnvelope", false);
  Ref<ICueableAudioSource> source = Build();
  Query<IAmplifyable>(source)->SetAmplification(-12.0f);
  EXPECT_EQ(Query<IAmplifyable>(source)->GetAmplification(), 0.0f);
  auto envelope = Make<TEnvelope>(data_, 0.0f, 0.0f);
  envelope->Add(Ms(500), -20.0f);
  Query<IVolumeEnvelope>(source)->SetVolumeEnvelope(Ref<IEnvelope>(envelope.get()));
  source->Start();
  // Goes beyond the envelope point at 500 ms, where -20 dB would cut the signal to a tenth.
  Render(800);
  const Frames start = FirstSound();
  EXPECT_TRUE(PlaysFile(start, 0, Rendered() - start));
}

TEST_F(BassSourceTest, CueModeLoopsSeamlesslyAtItsPosition) {
  for (TBassDeviceOptions options : {TBassDeviceOptions{}, TBassDeviceOptions{bdoSoftwareMixing}}) {
    SCOPED_TRACE(options.Contains(bdoSoftwareMixing) ? "mixer" : "direct");
    UseOptions(options);
    Ref<ICueableAudioSource> source = Build();
    auto* cueable = dynamic_cast<TBaseBassCueableSource*>(source.get());
    ASSERT_NE(cueable, nullptr);
    const Frames from = Rendered();
    // Cue mode begins playing by itself; no Start is called before sound is expected.
    cueable->CueModeOn(Ms(500));
    EXPECT_TRUE(cueable->GetCueMode());
    Render(450);
    const Frames start = FirstSound(from);
    ASSERT_GT(start, 0);
    const Frames loop = MsFrames(100);
    const Frames first = MsFrames(500);
    // The loop covers source frames 22050 to 26459. Device frame 4409 of the run plays 26459 and
    // frame 4410 plays 22050 again, with no gap or repeated frame at the seam. Only the first
    // mismatch is reported, as later ones would mostly repeat it.
    for (Frames k = 0; start + k < Rendered(); ++k) {
      if (RampFrame(Left(start + k)) != first + k % loop) {
        ADD_FAILURE() << "loop frame " << k << Dump(start + k);
        break;
      }
    }
    // Three full passes mean that the seam was crossed at least twice.
    EXPECT_GE(Rendered() - start, 3 * loop);
    // While looping, the source reports the cue position and not the moving one, and setting
    // another position has no effect.
    EXPECT_EQ(source->GetPosition(), Ms(500));
    source->SetPosition(Ms(1500));
    EXPECT_EQ(source->GetPosition(), Ms(500));
    Query<ICueMode>(source)->CueModeOff();
    Render(400);
    // After cue mode ends, the last frame heard must lie beyond source frame 26460, which the loop
    // could never reach.
    EXPECT_GT(RampFrame(Left(Rendered() - 1)), first + loop) << "plays on past the loop";
    source->Stop();
    cueable->CueModeOff();
    Render(200);
  }
}

TEST_F(BassSourceTest, BothPathsPlayTheSameAudioAndPauseWhereTheyStood) {
  for (TBassDeviceOptions options : {TBassDeviceOptions{}, TBassDeviceOptions{bdoSoftwareMixing}}) {
    const bool mixer = options.Contains(bdoSoftwareMixing);
    SCOPED_TRACE(mixer ? "mixer" : "direct");
    UseOptions(options);
    Ref<IKestrovaStream> stream = Make<TKestrovaStreamAdapter>(std::make_unique<TFileReadStream>(wav_));
    Ref<ICueableAudioSource> source =
        Query<ICueableAudioSource>(device_->BuildStreamSource(Ref<IPlaylistItem>(item_.get()), stream));
    ASSERT_TRUE(source);
    // The option alone decides the class of the source. On the mixer path the mixer is held from
    // building on, before any start.
    EXPECT_EQ(dynamic_cast<TBassMixCueableSource*>(source.get()) != nullptr, mixer);
    EXPECT_EQ(manager_->MixerHolders(1, 0), mixer ? 1 : 0);
    EXPECT_EQ(source->GetDuration(), 2 * kTimeValuePerSecond);
    const Frames from = Rendered();
    source->Start();
    EXPECT_TRUE(source->GetIsPlaying());
    Render(400);
    source->Pause();
    EXPECT_FALSE(source->GetIsPlaying());
    Render(100);
    // Read after a further 100 ms, when the output has settled; another 200 ms must not move it.
    const TTimeValue paused = source->GetPosition();
    Render(200);
    EXPECT_EQ(source->GetPosition(), paused);
    source->Start();
    Render(300);
    // Heard: one run of the file up to the pause, silence, then the rest from where it stood.
    const Frames start = FirstSound(from);
    // The right channel is constant while the file plays, so its first zero marks the pause and
    // not a quiet passage.
    Frames gap = start;
    while (Right(gap) != 0.0f)
      ++gap;
    const Frames resumed = FirstSound(gap);
    ASSERT_GT(resumed, gap);
    const Frames before = gap - start;
    EXPECT_TRUE(PlaysFile(start, 0, before));
    EXPECT_TRUE(PlaysFile(resumed, before, Rendered() - resumed));
    // The paused position equals the number of frames heard, exact to the frame, so nothing is
    // lost or played twice on resuming.
    EXPECT_EQ(TimeValueToFrames(paused, 44100), before);

    // A fade ends the source rewound (out of the mixer); a start then begins at 0.
    source->FadeOut(Ms(100));
    Render(300);
    ASSERT_TRUE(recorder_.WaitFor("AUDIOSOURCE_ENDOFFADE", source->GetObjectID()));
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(source->GetPosition(), 0);
    const Frames quiet = Rendered();
    source->Start();
    Render(300);
    const Frames again = FirstSound(quiet);
    EXPECT_TRUE(PlaysFile(again, 0, Rendered() - again));
    source->Stop();
    Render(200);
    // Dropping the last reference must give back everything the source held: the mixer, the device
    // under it and any hold on device 0.
    source.Reset();
    EXPECT_EQ(manager_->MixerHolders(1, 0), 0);
    EXPECT_EQ(manager_->DeviceHolders(0), 0);
    EXPECT_EQ(manager_->DeviceHolders(1), 0);
  }
}

/// The mixer path writes a debug line to the system log each time it puts the channel into the
/// mixer or takes it out, naming the step and the item; the direct path has no mixer to tell of.
TEST_F(BassSourceTest, TheMixerPathLogsEveryAddingAndRemovingOfItsChannel) {
  const std::string summary = item_->GetSummary();
  // Makes sure that the expected log lines really name the item and do not merely end in an empty
  // summary.
  ASSERT_NE(summary.find("ramp.wav"), std::string::npos) << summary;
  const std::string adding = "DoStart: Adding channel for " + summary;
  for (TBassDeviceOptions options : {TBassDeviceOptions{}, TBassDeviceOptions{bdoSoftwareMixing}}) {
    const bool mixer = options.Contains(bdoSoftwareMixing);
    SCOPED_TRACE(mixer ? "mixer" : "direct");
    UseOptions(options);
    Ref<ICueableAudioSource> source = Build();
    // Cleared after building, so that only lines from starting, pausing, fading and stopping are
    // compared.
    instance_->Logger().Clear();
    source->Start();
    Render(200);
    source->Pause();
    source->Stop();  // not playing: nothing to take out
    Render(100);
    source->Start();
    source->Start();  // playing already: nothing to add
    Render(100);
    source->FadeOut(Ms(50));
    Render(300);
    // The channel is taken out when the fade ends, so the test waits for that end before it starts
    // the source again.
    ASSERT_TRUE(recorder_.WaitFor("AUDIOSOURCE_ENDOFFADE", source->GetObjectID()));
    source->Start();
    Render(100);
    source->Stop();
    Render(100);

    std::vector<std::string> debug;
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.category == lcDebug) debug.push_back(entry.text);
    // Three additions, each followed by a removal that names its own cause: pause, end of fade,
    // stop. An extra line from the idle Stop or the repeated Start would break the comparison.
    const std::vector<std::string> expected =
        mixer ? std::vector<std::string>{adding, "DoPause: Removing channel for " + summary,
                                         adding, "EndOfFadeCallback: Removing channel for " + summary,
                                         adding, "DoStop: Removing channel for " + summary}
              : std::vector<std::string>{};
    EXPECT_EQ(debug, expected);
  }
}

TEST_F(BassSourceTest, ATempoItemPlaysThroughTheTempoSourceInSourceTime) {
  for (TBassDeviceOptions options :
       {TBassDeviceOptions{bdoPitching}, TBassDeviceOptions{bdoPitching, bdoSoftwareMixing}}) {
    const bool mixer = options.Contains(bdoSoftwareMixing);
    SCOPED_TRACE(mixer ? "mixer" : "direct");
    UseOptions(options);
    item_->SetTempo(100.0f);
    Ref<ICueableAudioSource> source = Build();
    Ref<IPitchableAudioSource> pitchable = Query<IPitchableAudioSource>(source);
    ASSERT_TRUE(pitchable);
    pitchable->SetTempo(item_->GetTempo());
    pitchable->SetPitch(2.0f);
    // Duration, position and markers count in time of the file: it stays 2 s long although it is
    // heard in about one.
    EXPECT_EQ(source->GetDuration(), 2 * kTimeValuePerSecond);
    Ref<TCueData> cues = Make<TCueData>(data_);
    cues->Add(Ref<IInterface>(Marker(1200, ptStartNext).get()));
    source->SetCueData(Ref<ICueData>(cues.get()));
    const Frames from = Rendered();
    source->Start();
    Render(400);
    const Frames heard = Rendered() - FirstSound(from);
    // Double tempo: the position runs at twice the device time (SoundTouch's window aside).
    const double expected = 2.0 * double(heard) / 44100.0 + (mixer ? 0.2 : 0.0);
    EXPECT_NEAR(TimeValueToSeconds(source->GetPosition()), expected, mixer ? 0.25 : 0.15);
    // After 400 ms at most about 1 s of the file has been taken, even with the read-ahead, so the
    // point at 1.2 s is still to come.
    EXPECT_EQ(Markers(source, ptStartNext), 0u);
    Render(400);
    EXPECT_EQ(Markers(source, ptStartNext), 1u) << "1.2 s of the file within 0.8 s";
    Render(400);
    ASSERT_TRUE(recorder_.WaitFor("AUDIOSOURCE_EOF", source->GetObjectID()));
    EXPECT_FALSE(source->GetIsPlaying());
    Render(100);
  }
}

TEST_F(BassSourceTest, BuildingFailsClearlyAndHoldsNothing) {
  // The identifier is made of the device number and the speaker number, in that order.
  EXPECT_EQ(Make<TBassAudioDevice>(data_, 2, 3, "Card", Ref<IBassManager>(manager_.get()))->GetID(),
            "BASS:2:3");
  EXPECT_EQ(device_->GetDisplayName(), "Card");
  struct Case {
    const char* what;
    std::function<void()> build;
    std::string text;
  };
  Ref<IPlaylistItem> item(item_.get());
  const std::vector<Case> cases{
      {"missing file", [&] { device_->BuildFileSource(item, folder_.File("none.wav")); },
       "can't open the file (BASS error 2)"},
      {"not audio",
       [&] {
         // The temporary stream is destroyed at the end of this statement, which writes and closes
         // the file before the source opens it.
         std::ofstream(folder_.File("text.wav")) << "no audio here";
         device_->BuildFileSource(item, folder_.File("text.wav"));
       },
       "unsupported file format (BASS error 41)"},
      {"speaker pair 6",
       [&] {
         Make<TBassAudioDevice>(data_, 1, 6, "Card", Ref<IBassManager>(manager_.get()))
             ->BuildFileSource(item, wav_);
       },
       "Range check error."},
  };
  for (const Case& c : cases) {
    try {
      c.build();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), c.text) << c.what;
    }
    // A build that fails must also give back the device if it had already acquired it.
    EXPECT_EQ(manager_->DeviceHolders(1), 0) << c.what;
  }
  // Comes last because it takes the manager away from every later build. The device was given a
  // manager when it was made, yet building still looks for one in the client list.
  instance_->SetClients(Make<TClientList>());
  try {
    device_->BuildFileSource(item, wav_);
    ADD_FAILURE() << "no exception without a manager";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "BassManager module not found");
  }
}

}  // namespace
}  // namespace kes::test
