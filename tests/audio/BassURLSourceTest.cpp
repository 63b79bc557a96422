/*
 * Plays live Icecast mounts and HTTP files through the Bass audio device, with a real local server
 * on one side and an offline sound card on the other. Two clocks run side by side: network data
 * arrives in real time, so tests wait for it with Buffered or WaitFor, while the card's output
 * moves on when Render advances the backend. What was heard is then read from the backend's
 * recording with Peak. State changes travel as messages through the instance's dispatcher, so a
 * test flushes it or waits for a recorded message before it looks at a source.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/BassAudioDevice.h"
#include "core/remote/ClientList.h"
#include "core/types/TimeValue.h"
#include "playout/items/URLPlaylistItems.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/platform/kaudio/FileFixtures.h"
#include "tests/support/IcecastServer.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

using namespace std::chrono_literals;
using kaudio::Frames;
using Steady = std::chrono::steady_clock;

// 128 kbit/s is 128000 / 8 = 16000 bytes per second, handed to the source client together with the
// MP3 fixture.
constexpr int kMp3BytesPerSecond = 16000;  // lame -b 128
// Four outputs make two stereo pairs, so a test can listen to one pair and check that the other
// stays silent. It is also the stride of the interleaved recording.
constexpr int kOutputs = 4;
// The card in backend_ is opened with the same rate written out as 44100. Keep both equal, or the
// frame-by-frame comparison of the ramp file no longer holds.
constexpr Frames kRate = 44100;
const char* const kMount = "/live.mp3";

/// How the device under test is set up: its speaker pair and whether it mixes in software.
struct Path {
  const char* name;
  // 0 is the default pair; otherwise a pair number counted from 1, so 2 means outputs 2 and 3.
  std::int32_t speakers;
  TBassDeviceOptions options;
};

const TBassDeviceOptions kDirect{};
const TBassDeviceOptions kMixer{bdoSoftwareMixing};
const TBassDeviceOptions kMultichannelMixer{bdoSoftwareMixing, bdoMultichannelSoftwareMixing};

class URLSourceTest : public ::testing::Test {
 protected:
  // gtest makes a new fixture object for each test, so the audio files live in static pointers and
  // are built once for the suite.
  static void SetUpTestSuite() {
    folder_ = new TempFolder("kes-url-source");
    files_ = new kaudio::test::AudioFixtures(folder_->Path(), kRate * 4);
  }
  // Reverse order of creation, because the files were set up on the folder's path.
  static void TearDownTestSuite() {
    delete files_;
    delete folder_;
  }

  URLSourceTest() {
    // The network options are in place before a test opens a stream. The two-second limits stay
    // well inside the 10 s that the tests wait for a message or for data.
    kaudio::NetOptions net;
    net.connectTimeoutMs = 2000;
    net.readTimeoutMs = 2000;
    net.bufferMs = 1000;
    net.prebufferPercent = 25;
    engine_.setNetOptions(net);
    clients_->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager_.get())));
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    instance_->SetLogger(Ref<ILogger>(logger_.get()));
  }
  // Pending messages are handled first, then the dispatcher stops, so no handler runs while the
  // client list and the logger are taken away. The engine is drained last, when nothing is
  // dispatched any more.
  ~URLSourceTest() override {
    FlushDispatch(data_);
    instance_->Dispatcher().Stop();
    instance_->SetClients(nullptr);
    instance_->SetLogger(nullptr);
    engine_.drainReaper();
  }

  // The requirement check stands before a server is created. If it leaves early, server_ and
  // source_ are still null, which TearDown's reset calls accept.
  void SetUp() override {
    KES_REQUIRE_ICECAST();
    server_ = std::make_unique<IcecastServer>();
    server_->Start();
    StartSource();
    url_ = server_->Url(kMount);
  }
  // The source client goes before the server it was built on.
  void TearDown() override {
    source_.reset();
    server_.reset();
  }

  // Called by SetUp and again after a server restart. ASSERT_TRUE returns from this helper alone,
  // not from its caller; after a fatal failure during SetUp gtest does not run the test body.
  void StartSource() {
    source_ = std::make_unique<IcecastSource>(*server_, kMount, files_->mp3, kMp3BytesPerSecond);
    ASSERT_TRUE(server_->StartListed(*source_)) << server_->LogTail();
  }

  // Device 1 is also the one that Rendered and Peak read. The options are set anew on each call
  // because one manager serves the several paths of a test.
  Ref<IAudioDevice> Device(const Path& path) {
    manager_->SetOptions(1, path.options);
    return Make<TBassAudioDevice>(data_, 1, path.speakers, "Card", Ref<IBassManager>(manager_.get()));
  }
  // The time-out is in seconds: 0 waits for ever, 1 ends the source once more than 1000 ms are
  // reported lost.
  Ref<TInfiniteStreamPlaylistItem> StreamItem(std::int32_t timeout = 0) {
    Ref<TInfiniteStreamPlaylistItem> item = Make<TInfiniteStreamPlaylistItem>(data_);
    item->SetURL(url_);
    item->SetTimeout(timeout);
    return item;
  }
  // Throws instead of asserting, since gtest's fatal assertions need a void function. The returned
  // reference owns nothing and is good for as long as the source keeps its channel.
  static kaudio::PushStream& Push(const Ref<IAudioSource>& source) {
    auto* bass = dynamic_cast<TBaseBassSource*>(source.get());
    auto* push = bass ? dynamic_cast<kaudio::PushStream*>(bass->GetChannel().get()) : nullptr;
    if (!push) throw std::runtime_error("not a URL source");
    return *push;
  }
  /// Waits until the shared stream has handed the source `seconds` of audio not yet played.
  bool Buffered(const Ref<IAudioSource>& source, double seconds) {
    // The queue is counted in frames: 0.5 s is 22050 of them. The 10 s limit is wall-clock time.
    return WaitUntil([&] { return Push(source).queued() >= Frames(seconds * kRate); }, 10s);
  }

  // The flush after the advance lets messages caused by the rendered audio be handled before the
  // test looks at the source.
  void Render(std::int64_t ms) {
    backend_->advance(std::chrono::milliseconds(ms));
    ASSERT_TRUE(FlushDispatch(data_));
  }
  Frames Rendered() const { return backend_->rendered(1); }
  /// The loudest sample of output `channel` in device frames [from, to).
  float Peak(int channel, Frames from, Frames to) const {
    // Samples are interleaved: output 2 of frame 10 is at 10 * 4 + 2 = 42. An empty range yields
    // 0, and `to` must not exceed Rendered().
    const std::vector<float>& out = backend_->recording(1);
    float peak = 0.0f;
    for (Frames f = from; f < to; ++f)
      peak = std::max(peak, std::fabs(out[static_cast<std::size_t>(f * kOutputs + channel)]));
    return peak;
  }

  static TempFolder* folder_;
  static kaudio::test::AudioFixtures* files_;
  // engine_ owns the backend; this raw pointer is kept to advance it and to read its recording. It
  // must be declared before engine_, which takes it over. The members below that use the engine
  // are destroyed before it.
  kaudio::OfflineBackend* backend_ = new kaudio::OfflineBackend({{"Card", kOutputs, 44100, 0}});
  kaudio::Engine engine_{std::unique_ptr<kaudio::Backend>(backend_), kaudio::EngineOptions{}};
  Ref<TestBassManager> manager_ = Make<TestBassManager>(engine_);
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<CapturingLogger> logger_ = Make<CapturingLogger>();
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  MessageRecorder recorder_{data_};
  std::unique_ptr<IcecastServer> server_;
  std::unique_ptr<IcecastSource> source_;
  std::string url_;
};
TempFolder* URLSourceTest::folder_ = nullptr;
kaudio::test::AudioFixtures* URLSourceTest::files_ = nullptr;

TEST_F(URLSourceTest, PlaysMutedUntilStartedOnTheDevicesSpeakerPair) {
  const Path paths[] = {
      {"direct, default pair", 0, kDirect},
      {"direct, pair 2", 2, kDirect},
      {"mixer per pair, pair 2", 2, kMixer},
      {"multichannel mixer, pair 2", 2, kMultichannelMixer},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    Ref<TInfiniteStreamPlaylistItem> item = StreamItem();
    Ref<IAudioSource> source = item->BuildSource(Device(path), nullptr);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->GetIsPlaying());
    // The steps below render 200 + 300 + 100 + 200 = 800 ms much faster than real time, so a full
    // second has to be queued beforehand.
    ASSERT_TRUE(Buffered(source, 1.0));

    // Outputs 0 and 2 are the first channels of the two pairs, so silence is checked whichever
    // pair the path selects.
    const Frames before = Rendered();
    Render(200);
    EXPECT_EQ(Peak(0, before, Rendered()), 0.0f);
    EXPECT_EQ(Peak(2, before, Rendered()), 0.0f);

    source->Start();
    EXPECT_TRUE(source->GetIsPlaying());
    const Frames started = Rendered();
    Render(300);
    // The command latency is a period and a callback buffer; the last 200 ms are well past it.
    const Frames heard = Rendered() - Frames(0.2 * kRate);
    // Pair 2 gives 2 * (2 - 1) = 2, so outputs 2 and 3 should sound and output 0 stands for the
    // silent pair. The default pair is the mirror case.
    const int sounding = path.speakers == 0 ? 0 : 2 * (path.speakers - 1);
    const int silent = sounding == 0 ? 2 : 0;
    EXPECT_GT(Peak(sounding, heard, Rendered()), 0.05f);
    EXPECT_GT(Peak(sounding + 1, heard, Rendered()), 0.05f);
    // Checked from the start on, latency included, since nothing may leak into the other pair at
    // any moment.
    EXPECT_EQ(Peak(silent, started, Rendered()), 0.0f);

    // Stopped, it is muted again and keeps its connection.
    source->Stop();
    // Gives the stop 100 ms to reach the output before the silence is measured.
    Render(100);
    const Frames stopped = Rendered();
    Render(200);
    EXPECT_EQ(Peak(sounding, stopped, Rendered()), 0.0f);
    EXPECT_FALSE(source->GetIsPlaying());
  }
}

TEST_F(URLSourceTest, AFadeEndMutesTheStreamAndTheNextStartIsHeard) {
  Ref<IAudioSource> source = StreamItem()->BuildSource(Device({"direct", 0, kDirect}), nullptr);
  ASSERT_TRUE(source);
  // The renders below add up to 1100 ms, so 1.5 s keeps the queue from running dry, which would
  // look like a mute.
  ASSERT_TRUE(Buffered(source, 1.5));
  source->Start();
  Render(200);
  // 100 ms in time-value units; the 300 ms rendered next cover the fade and the command latency.
  source->FadeOut(100 * (kTimeValuePerSecond / 1000));
  Render(300);
  ASSERT_TRUE(recorder_.WaitFor("AUDIOSOURCE_ENDOFFADE", source->GetObjectID()));
  EXPECT_FALSE(source->GetIsPlaying());
  // A volume change while stopped is kept for the next start, not heard now.
  source->SetVolume(-6.0f);
  Render(100);
  const Frames faded = Rendered();
  Render(200);
  EXPECT_EQ(Peak(0, faded, Rendered()), 0.0f);

  source->Start();
  Render(300);
  EXPECT_GT(Peak(0, Rendered() - Frames(0.2 * kRate), Rendered()), 0.05f);
  EXPECT_EQ(recorder_.Count("AUDIOSOURCE_EOF", source->GetObjectID()), 0u);
}

TEST_F(URLSourceTest, TwoSourcesOfOneStreamShareOneConnectionAndFollowItsTitle) {
  Ref<IAudioDevice> direct = Device({"direct", 0, kDirect});
  Ref<IAudioSource> first = StreamItem()->BuildSource(direct, nullptr);
  Ref<IAudioSource> second = StreamItem()->BuildSource(direct, nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(WaitUntil([&] { return server_->Listeners(kMount) == 1; }, test::kPatience));
  // The wait above succeeds with the first listener. The pause gives a second connection time to
  // show up before the count is checked again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_->Listeners(kMount), 1);
  EXPECT_TRUE(Buffered(first, 0.5));
  EXPECT_TRUE(Buffered(second, 0.5));

  Ref<IDynamicTitle> title = Query<IDynamicTitle>(first);
  ASSERT_TRUE(title);
  ASSERT_TRUE(server_->UpdateMetadata(kMount, "Artist - New Title"));
  EXPECT_TRUE(WaitUntil([&] { return title->GetDynamicTitle() == "Artist - New Title"; }, test::kPatience))
      << title->GetDynamicTitle();
  // Read without a further wait: as soon as one source shows the new title, the other must show it
  // too.
  EXPECT_EQ(Query<IDynamicTitle>(second)->GetDynamicTitle(), "Artist - New Title");

  // The last source gone, the connection goes with it.
  title.Reset();
  // title refers to the same object as first, so it had to be released as well before the source
  // could go.
  first.Reset();
  second.Reset();
  EXPECT_TRUE(WaitUntil([&] { return server_->Listeners(kMount) == 0; }, test::kPatience));
}

TEST_F(URLSourceTest, AServerRestartReconnectsAndPlaysAgainWithoutATimeOut) {
  Ref<IAudioSource> source = StreamItem(0)->BuildSource(Device({"direct", 0, kDirect}), nullptr);
  ASSERT_TRUE(source);
  // Connection messages are sent by the shared stream, not by the source, so the recorder is asked
  // for the stream's ID.
  const TObjectID stream = dynamic_cast<TBaseBassURLSource*>(source.get())->GetSharedStream()->GetObjectID();
  source->Start();
  ASSERT_TRUE(Buffered(source, 0.5));

  source_->Stop();
  server_->Stop();
  ASSERT_TRUE(recorder_.WaitFor("CONNECTION_LOST", stream, 1, 10s));
  EXPECT_EQ(Query<IDynamicTitle>(source)->GetDynamicTitle(), "Reconnecting...");
  // Several seconds lost: a source without a time-out waits for ever.
  ASSERT_TRUE(recorder_.WaitFor("CONNECTION_LOST", stream, 4, 10s));

  // The item still holds the old URL, so the server must come back at the same address. The mount
  // exists again once a source client feeds it.
  server_->Start();
  StartSource();
  ASSERT_TRUE(recorder_.WaitFor("CONNECTION_ESTABLISHED", stream, 1, 10s));
  // The recorder may see the message before the source has handled it; the flush lets the source
  // catch up.
  ASSERT_TRUE(FlushDispatch(data_));
  EXPECT_NE(Query<IDynamicTitle>(source)->GetDynamicTitle(), "Reconnecting...");
  EXPECT_TRUE(source->GetIsPlaying());
  EXPECT_EQ(recorder_.Count("AUDIOSOURCE_EOF", source->GetObjectID()), 0u);

  // What was played before the loss is drained; what follows comes from the new connection.
  Render(static_cast<std::int64_t>(Push(source).queued() * 1000 / kRate) + 300);
  // With 22050 frames queued, the render above ran 500 + 300 = 800 ms, enough to use up the old
  // audio. What is queued now has come over the new connection.
  ASSERT_TRUE(Buffered(source, 0.5));
  const Frames from = Rendered();
  Render(300);
  EXPECT_GT(Peak(0, from, Rendered()), 0.05f);
}

// Nothing is rendered here: the source has to end on the stream's loss reports alone, without the
// device consuming any audio.
TEST_F(URLSourceTest, ALostConnectionEndsTheSourceAfterItsTimeOut) {
  Ref<IAudioSource> source = StreamItem(1)->BuildSource(Device({"mixer", 0, kMixer}), nullptr);
  ASSERT_TRUE(source);
  const TObjectID stream = dynamic_cast<TBaseBassURLSource*>(source.get())->GetSharedStream()->GetObjectID();
  source->Start();
  // Taken before anything is stopped, so the measured time spans the whole outage.
  const auto stopped = Steady::now();
  source_->Stop();
  server_->Stop();
  ASSERT_TRUE(recorder_.WaitFor("AUDIOSOURCE_EOF", source->GetObjectID(), 1, 10s));
  EXPECT_FALSE(source->GetIsPlaying());
  // It gave up on a report of more than a second lost, and only once. The recorder and the
  // source observe the stream on different queues, so the recorder may see that report after
  // the end it caused.
  EXPECT_GE(Steady::now() - stopped, 1s);
  EXPECT_TRUE(WaitUntil(
      [&] {
        // The first parameter is the time lost so far in milliseconds.
        for (const RecordedMessage& m : recorder_.Messages())
          if (m.name == "CONNECTION_LOST" && m.sender == stream && m.params.at(0).AsInt64() > 1000)
            return true;
        return false;
      },
      10s));
  // Lets further loss reports pass, so that a source ending again on a later one would be counted
  // below.
  ASSERT_TRUE(recorder_.WaitFor("CONNECTION_LOST", stream, 5, 10s));
  ASSERT_TRUE(FlushDispatch(data_));
  EXPECT_EQ(recorder_.Count("AUDIOSOURCE_EOF", source->GetObjectID()), 1u);
}

TEST_F(URLSourceTest, ANetworkFilePlaysWithAnExactLengthAndSeeks) {
  constexpr Frames kFileFrames = 2 * kRate;
  // Each ramp sample encodes its frame number, which RampFrame reads back. That shows exactly
  // which file frame reached the output.
  WriteRampWav(server_->WebRoot() + "/ramp.wav", kFileFrames);
  const Path paths[] = {{"direct", 0, kDirect}, {"mixer", 0, kMixer}};
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    Ref<TNetworkFilePlaylistItem> item = Make<TNetworkFilePlaylistItem>(data_);
    item->SetURL(server_->Url("/ramp.wav"));
    Ref<ICueableAudioSource> source = Query<ICueableAudioSource>(item->BuildSource(Device(path), nullptr));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->GetDuration(), 2 * kTimeValuePerSecond);
    // One second is frame 44100, so the first audible frame must decode to kRate.
    source->SetPosition(kTimeValuePerSecond);
    EXPECT_EQ(source->GetPosition(), kTimeValuePerSecond);
    const Frames from = Rendered();
    source->Start();
    Render(200);
    // Skips the silence of the start latency by looking for the first nonzero sample on output 1;
    // the frame numbers are then read from output 0.
    Frames first = from;
    while (first < Rendered() && backend_->recording(1)[std::size_t(first * kOutputs + 1)] == 0.0f)
      ++first;
    // Makes sure that sound was found. 200 ms are 8820 frames, so the 1000 compared below fit if
    // it begins within the first 7820.
    ASSERT_LT(first, Rendered());
    // The file's own samples from its second 1 on, frame by frame.
    for (Frames k = 0; k < 1000; ++k)
      ASSERT_EQ(RampFrame(backend_->recording(1)[std::size_t((first + k) * kOutputs)]), kRate + k)
          << "device frame " << first + k;
    // The next path searches from its own start for the first nonzero sample, so the tail of this
    // one must have left the output by then.
    source->Stop();
    Render(50);
  }
}

// The mount is live and can be reached; building is expected to fail at the length query that a
// network file depends on.
TEST_F(URLSourceTest, ALiveStreamIsNoNetworkFile) {
  Ref<TNetworkFilePlaylistItem> item = Make<TNetworkFilePlaylistItem>(data_);
  item->SetURL(url_);
  try {
    item->BuildSource(Device({"direct", 0, kDirect}), nullptr);
    FAIL() << "opened";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "BASS_ChannelGetLength: error 37");
  }
}

TEST_F(URLSourceTest, APasswordNeverShowsInAnErrorOrTheLog) {
  const std::string secret = "S3cretPass";
  const std::string missing = "http://listener:" + secret + "@" + server_->Host() + ":" +
                              std::to_string(server_->Port()) + "/no-such-mount.mp3";
  for (const Path& path : {Path{"direct", 0, kDirect}, Path{"mixer", 0, kMixer}}) {
    SCOPED_TRACE(path.name);
    Ref<IAudioDevice> device = Device(path);
    // The items carry no password themselves. The URL with the password goes straight to the
    // device's build calls.
    Ref<IPlaylistItem> stream(StreamItem().get());
    Ref<IPlaylistItem> file(Make<TNetworkFilePlaylistItem>(data_).get());
    for (bool networkFile : {false, true}) {
      try {
        if (networkFile)
          device->BuildNetworkFileSource(file, missing);
        else
          device->BuildURLSource(stream, missing);
        FAIL() << "opened";
      } catch (const Exception& error) {
        EXPECT_EQ(error.Message().find(secret), std::string::npos) << error.Message();
        // The full text is compared, so the message may hold the general open error and no part of
        // the URL.
        EXPECT_EQ(error.Message(), BassErrorText(kaudio::Err::FileOpen));
      }
      // The half-built source let go of its device and mixer.
      EXPECT_EQ(manager_->DeviceHolders(1), 0);
      EXPECT_EQ(manager_->MixerHolders(1, 0), 0);
    }
  }
  // The log is searched once, after both devices and both kinds of source have failed.
  for (const CapturingLogger::Entry& entry : logger_->Entries())
    EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.text;
}

}  // namespace
}  // namespace kes::test
