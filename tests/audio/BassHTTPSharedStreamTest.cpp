/*
 * Runs the shared HTTP stream against a real Icecast server fed with a looping-rate MP3 source,
 * using an offline engine in place of sound hardware. The suite encodes its audio once; each test
 * then gets its own server, source and instance, and obtains streams through GetSharedStream.
 * Listener counts on the server show how many connections exist, push streams capture the
 * distributed audio, and recorded messages show losses and reconnections. Much of this happens on
 * other threads, so the tests poll with a time limit rather than expect immediate results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/BaseBassSource.h"
#include "audio/BassHTTPSharedStream.h"
#include "audio/BassHelpers.h"
#include "core/remote/ClientList.h"
#include "tests/platform/kaudio/FileFixtures.h"
#include "tests/support/IcecastServer.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// 128,000 bits a second divided by 8; handed to the source together with the MP3 file.
constexpr int kMp3BytesPerSecond = 16000;  // lame -b 128

/// The audio device manager of these tests: an offline engine whose devices are initialised for
/// their first holder and freed with the last. Test thread and the streams' threads.
class EngineManager final : public TInterfacedObject,
                            public virtual IBassManager,
                            public virtual IBassEngine {
 public:
  EngineManager() {
    kaudio::NetOptions net;
    // Short timeouts keep a dead connection from holding a test up for long. The prebuffer is 25 %
    // of 1000 ms, so about 250 ms of audio.
    net.connectTimeoutMs = 2000;
    net.readTimeoutMs = 2000;
    net.bufferMs = 1000;
    net.prebufferPercent = 25;
    engine_.setNetOptions(net);
  }
  // The destructor body runs before the members are destroyed, so the reaper is drained while the
  // engine and device map still exist.
  ~EngineManager() override { engine_.drainReaper(); }

  kaudio::Engine& GetAudioEngine() override { return engine_; }
  Ref<IStrings> GetDeviceList() override { return nullptr; }
  TBassDeviceOptions GetDeviceOptions(std::int32_t) override { return {}; }
  std::int32_t GetDeviceSamplerate(std::int32_t) override { return 44100; }
  std::int32_t GetDeviceBufferSize(std::int32_t) override { return 500; }
  // The lock is held during initialisation, so a second holder on another thread cannot return
  // before the device exists.
  void AcquireDevice(std::int32_t device, std::uint32_t extraFlags) override {
    std::lock_guard lock(mutex_);
    if (count_[device]++ == 0) {
      try {
        devices_[device] = engine_.initDevice(device, 44100, extraFlags);
      } catch (const kaudio::Error& error) {
        // Takes the count back before raising. Otherwise the next caller would find 1, skip the
        // initialisation and go on without a device.
        --count_[device];
        RaiseBassError(error.code());
      }
    }
  }
  // Needs a matching AcquireDevice. A surplus call would bring the count to -1, and the next
  // acquire would then not see 0 and would skip the initialisation.
  void ReleaseDevice(std::int32_t device) override {
    std::lock_guard lock(mutex_);
    if (--count_[device] == 0) devices_.erase(device);
  }
  void AcquireRecordDevice(std::int32_t) override {}
  void ReleaseRecordDevice(std::int32_t) override {}
  std::shared_ptr<kaudio::Mixer> AcquireMixer(std::int32_t, std::int32_t) override { return nullptr; }
  void ReleaseMixer(std::int32_t, std::int32_t) override {}

 private:
  kaudio::Engine engine_{
      std::make_unique<kaudio::OfflineBackend>(std::vector<kaudio::OfflineDeviceConfig>{})};
  std::mutex mutex_;
  std::map<std::int32_t, int> count_;
  // Declared after engine_, so remaining devices are let go before the engine is destroyed.
  std::map<std::int32_t, std::shared_ptr<kaudio::Device>> devices_;
};

/// Polls `done` every 20 ms for up to `limit`.

class SharedStreamTest : public ::testing::Test {
 protected:
  // Encoding is slow, so the folder and audio files are made once and shared by the tests of the
  // suite. The files live in the folder, which is why they are deleted first.
  static void SetUpTestSuite() {
    folder_ = new TempFolder("kes-shared-stream");
    files_ = new kaudio::test::AudioFixtures(folder_->Path(), 44100 * 4);
  }
  static void TearDownTestSuite() {
    delete files_;
    delete folder_;
  }

  void SetUp() override {
    KES_REQUIRE_ICECAST();
    clients_->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager_.get())));
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    server_ = std::make_unique<IcecastServer>();
    server_->Start();
    StartSource();
    url_ = server_->Url("/live.mp3");
  }

  // GoogleTest calls this even if SetUp ended early, so the pointers may be empty. The source goes
  // first because it was built on a reference to the server.
  void TearDown() override {
    source_.reset();
    server_.reset();
    if (instance_) instance_->SetClients(nullptr);
  }

  // Also replaces a source from before a restart. A failed ASSERT leaves just this function: after
  // SetUp the test body is skipped, but a call from within a body carries on.
  void StartSource() {
    source_ = std::make_unique<IcecastSource>(*server_, "/live.mp3", files_->mp3, kMp3BytesPerSecond);
    ASSERT_TRUE(server_->StartListed(*source_)) << server_->LogTail();
  }

  kaudio::Engine& Engine() { return manager_->GetAudioEngine(); }

  static TempFolder* folder_;
  static kaudio::test::AudioFixtures* files_;
  Ref<EngineManager> manager_ = Make<EngineManager>();
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  std::unique_ptr<IcecastServer> server_;
  std::unique_ptr<IcecastSource> source_;
  std::string url_;
};
TempFolder* SharedStreamTest::folder_ = nullptr;
kaudio::test::AudioFixtures* SharedStreamTest::files_ = nullptr;

TEST_F(SharedStreamTest, ClientsOfOneUrlShareOneConnection) {
  Ref<IBassHTTPSharedStream> first = GetSharedStream(data_, url_, false);
  Ref<IBassHTTPSharedStream> second = GetSharedStream(data_, url_, false);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->GetURL(), url_);
  EXPECT_EQ(first->GetChannels(), 2);
  EXPECT_EQ(first->GetSampleRate(), 44100);
  EXPECT_FALSE(first->GetIsFloat());
  EXPECT_EQ(first->GetStreamTitle(), "Kestrova Test Station");
  EXPECT_TRUE(WaitUntil([&] { return server_->Listeners("/live.mp3") == 1; }, 20s));
  // A second connection might arrive late, so the count must still be 1 after a pause.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_->Listeners("/live.mp3"), 1);

  // Clients get the same decoded blocks, once per registration. The update bracket keeps the
  // registrations together, between two distribution steps.
  auto push = [&] { return Engine().createPush(kaudio::Format{44100, 2, false}, kaudio::Decode, 0, 0); };
  // Decoding push streams play on no device; they collect blocks until the test reads them. The
  // third is registered twice below and should receive each block twice.
  auto a = push(), b = push(), twice = push();
  first->BeginUpdate();
  for (auto id : {a->id(), b->id(), twice->id(), twice->id()})
    first->RegisterClientStream(id);
  first->EndUpdate();
  // 4410 frames are 100 ms at 44.1 kHz, enough to compare real audio.
  ASSERT_TRUE(WaitUntil([&] { return a->queued() >= 4410; }, 20s));
  // Leaving within one bracket matters as much as joining: if a block were handed out between two
  // removals, the queues would differ in length and the comparisons would fail.
  first->BeginUpdate();
  for (auto id : {a->id(), b->id(), twice->id(), twice->id()})
    first->UnregisterClientStream(id);
  first->EndUpdate();
  std::this_thread::sleep_for(300ms);
  auto take = [](kaudio::PushStream& s) {
    // queued() counts frames, and a stereo frame holds two samples.
    std::vector<float> samples(std::size_t(s.queued() * 2));
    if (!samples.empty()) s.read(samples);
    return samples;
  };
  const auto fromA = take(*a), fromB = take(*b), fromTwice = take(*twice);
  ASSERT_GE(fromA.size(), 4410u * 2);
  EXPECT_EQ(fromA, fromB);
  EXPECT_EQ(fromTwice.size(), 2 * fromA.size());

  // Another spelling of the same address is another stream, with its own connection.
  std::string upper = url_;
  // Changes just the scheme to capitals. The server sees the same mount, but the registry compares
  // the text of the address.
  upper.replace(0, 4, "HTTP");
  Ref<IBassHTTPSharedStream> other = GetSharedStream(data_, upper, false);
  EXPECT_NE(other.get(), first.get());
  EXPECT_TRUE(WaitUntil([&] { return server_->Listeners("/live.mp3") == 2; }, 20s));

  // The song title follows the stream's metadata.
  ASSERT_TRUE(server_->UpdateMetadata("/live.mp3", "Artist - Title"));
  EXPECT_TRUE(WaitUntil([&] { return first->GetSongTitle() == "Artist - Title"; }, 20s))
      << first->GetSongTitle();
}

TEST_F(SharedStreamTest, TheRegistryNeverRevivesAReleasedStream) {
  Ref<IBassHTTPSharedStream> stream = GetSharedStream(data_, url_, false);
  // The reference that Find returns ends with this statement, so the Reset below drops the last
  // one.
  EXPECT_TRUE(TBassHTTPSharedStream::Find(url_));
  const auto start = Steady::now();
  stream.Reset();
  // Less than the 2 s read timeout, so the release cannot have sat through a blocked network read.
  EXPECT_LT(Steady::now() - start, 1s);
  EXPECT_FALSE(TBassHTTPSharedStream::Find(url_));
  EXPECT_TRUE(WaitUntil([&] { return server_->Listeners("/live.mp3") == 0; }, 20s));
  Ref<IBassHTTPSharedStream> again = GetSharedStream(data_, url_, false);
  EXPECT_TRUE(again);
  EXPECT_TRUE(WaitUntil([&] { return server_->Listeners("/live.mp3") == 1; }, 20s));
  again.Reset();

  // Look-ups racing with the release of the last reference either get a reference taken before
  // the release or nothing (the sanitizer builds catch an object revived while it is freed).
  for (int round = 0; round < 8; ++round) {
    Ref<IBassHTTPSharedStream> racing = GetSharedStream(data_, url_, false);
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    // Captures locals by reference, so it must be joined before the round ends. Each hit holds a
    // reference while it reads the URL, so the last release may happen on this thread.
    std::thread finder([&] {
      while (!stop.load())
        if (Ref<TBassHTTPSharedStream> f = TBassHTTPSharedStream::Find(url_)) {
          EXPECT_EQ(f->GetURL(), url_);
          ++found;
        }
    });
    // Makes sure that look-ups are succeeding before the release; otherwise the thread might start
    // too late to race with it.
    WaitUntil([&] { return found.load() > 0; }, 20s);
    racing.Reset();
    std::this_thread::sleep_for(5ms);
    stop = true;
    finder.join();
    EXPECT_GT(found.load(), 0);
    // After the join no reference is left on either thread, so the look-up must come back empty.
    EXPECT_FALSE(TBassHTTPSharedStream::Find(url_));
  }
}

TEST_F(SharedStreamTest, AFailedFirstConnectionRaisesAndRegistersNothing) {
  const std::string bad = server_->Url("/no-such-mount.mp3");
  try {
    GetSharedStream(data_, bad, false);
    // FAIL records the failure and returns; it throws nothing that the handler below would catch.
    FAIL() << "opened";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), BassErrorText(kaudio::Err::FileOpen));
  }
  EXPECT_FALSE(TBassHTTPSharedStream::Find(bad));
}

TEST_F(SharedStreamTest, AServerRestartReconnects) {
  MessageRecorder recorder(data_);
  Ref<IBassHTTPSharedStream> stream = GetSharedStream(data_, url_, false);
  const TObjectID sender = stream->GetObjectID();
  ASSERT_TRUE(server_->UpdateMetadata("/live.mp3", "Before"));
  // Waits for a known title, so that the later change to "Reconnecting..." must come from the
  // loss.
  ASSERT_TRUE(WaitUntil([&] { return stream->GetSongTitle() == "Before"; }, 20s));

  source_->Stop();
  server_->Stop();
  ASSERT_TRUE(recorder.WaitFor("CONNECTION_LOST", sender, 1, 10s));
  EXPECT_EQ(stream->GetSongTitle(), "Reconnecting...");
  // Failed attempts report the time since the loss.
  ASSERT_TRUE(recorder.WaitFor("CONNECTION_LOST", sender, 3, 10s));
  std::vector<std::int64_t> lost;
  for (const auto& m : recorder.Messages())
    if (m.name == "CONNECTION_LOST" && m.sender == sender) lost.push_back(m.params.at(0).AsInt64());
  EXPECT_EQ(lost.front(), 0);
  EXPECT_GE(lost.at(2), 900);
  EXPECT_LT(lost.at(1), lost.at(2));
  EXPECT_EQ(recorder.Count("CONNECTION_ESTABLISHED", sender), 0u);

  // url_ is not taken again, so the restarted server has to answer at the old address for the
  // existing stream to find it.
  server_->Start();
  StartSource();
  ASSERT_TRUE(recorder.WaitFor("CONNECTION_ESTABLISHED", sender, 1, 10s));
  EXPECT_NE(stream->GetSongTitle(), "Reconnecting...");
  ASSERT_TRUE(server_->UpdateMetadata("/live.mp3", "After"));
  EXPECT_TRUE(WaitUntil([&] { return stream->GetSongTitle() == "After"; }, 20s)) << stream->GetSongTitle();
  EXPECT_EQ(stream->GetChannels(), 2);

  // Released while it waits between reconnection attempts: it goes at once.
  source_->Stop();
  server_->Stop();
  // The recorder still counts the first outage. If that gave three messages, the fourth is the new
  // loss and the fifth a failed attempt, after which the stream waits.
  ASSERT_TRUE(recorder.WaitFor("CONNECTION_LOST", sender, 5, 10s));
  const auto start = Steady::now();
  stream.Reset();
  EXPECT_LT(Steady::now() - start, 1s);
}

}  // namespace
}  // namespace kes::test
