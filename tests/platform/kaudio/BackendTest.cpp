/*
 * Tests the engine's output backends: null, offline, WAV file, PortAudio and JACK. Most tests play
 * a generated source on a device and wait for its End sync; ramp sources give each frame its own
 * value, so recorded output shows lost, repeated or altered frames. Wall-clock backends run on
 * their own threads, so their checks use wide time limits and polling, while the offline one
 * renders only when told to. The JACK and PortAudio tests start a private server and are skipped
 * where jackd is not installed.
 */
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>

#include "KaudioTestUtil.h"
#include "tests/support/JackServer.h"
#include "tests/support/Wait.h"

using namespace kaudio;
using namespace kaudio::test;
using kes::test::JackRecorder;
using kes::test::JackServer;
using kes::test::NoJackServer;
using kes::test::WaitUntil;
using namespace std::chrono_literals;

namespace {

// Initialised before main() and so registered before the tests run. GoogleTest owns the
// environment object and deletes it.
const auto* const gAbortEnv = ::testing::AddGlobalTestEnvironment(new AbortOnRtViolation);

/// Waits for the end of a played channel (its End sync fires on the sync thread).
class EndWaiter {
 public:
  // Create the waiter before play(), or a short channel could end before the sync is set. The
  // callback holds a pointer to this object, which therefore has to live until the sync has fired.
  explicit EndWaiter(Channel& ch) {
    ch.setSync(SyncType::End, 0, 0, [this](SyncId) {
      // The lock is held during the notification, so a waiter cannot return and destroy the
      // condition variable while notify_all is still using it.
      std::lock_guard lock(m_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  // Returns at once if the end came before the call, since ended_ stays set, and returns false
  // when the limit runs out.
  bool wait(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return ended_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool ended_ = false;
};

TEST(kaudioBackends, NullDescriptionNamesDevicesAndChannels) {
  struct Case {
    const char* text;
    std::size_t devices;
    int outputs;
  };
  // The form is "null:DEVICESxOUTPUTS". Without a number there is one device, and without the x
  // part each device has two outputs.
  for (const Case& c : {Case{"null", 1, 2}, Case{"null:2x6", 2, 6}, Case{"null:3", 3, 2}}) {
    auto b = NullBackend::parse(c.text);
    const auto infos = b->devices();
    ASSERT_EQ(infos.size(), c.devices) << c.text;
    for (auto& i : infos)
      EXPECT_EQ(i.outputs, c.outputs) << c.text;
  }
  // In turn: no count, a count of zero, no outputs after the x, a wrong prefix, trailing text, and
  // outputs without a count.
  for (const char* bad : {"null:", "null:0", "null:2x", "nul:2", "null:2x6x", "null:x6"})
    EXPECT_THROW(NullBackend::parse(bad), Error) << bad;
}

TEST(kaudioBackends, StoredDeviceRebindsByName) {
  Engine engine(std::make_unique<OfflineBackend>(
      std::vector<OfflineDeviceConfig>{{"Card A", 2, 44100, 0}, {"Card B", 2, 44100, 0}}));
  // Entry 0 is the silent device, so the configured cards count from 1: Card A is 1 and Card B is
  // 2.
  EXPECT_EQ(engine.outputDevices()[0].name, "No sound");
  EXPECT_EQ(engine.findDevice("Card B", 2), 2);
  EXPECT_EQ(engine.findDevice("Card B", 1), 2) << "renumbered: rebinds by name";
  // The name decides, not the stored number: device 1 exists but is Card A, so the lookup finds
  // nothing.
  EXPECT_EQ(engine.findDevice("Card C", 1), -1);
}

TEST(kaudioBackends, NullBackendPlaysAtWallClockPace) {
  Engine engine(std::make_unique<NullBackend>(1, 2, 44100));
  auto device = engine.initDevice(1, 44100);
  // 44100 * 3 / 10 is 13230 frames, which is 300 ms at this rate.
  auto ch = engine.createUser({44100, 2, true}, 0, 1, 100, dcSource(2, 0.5f, 44100 * 3 / 10));
  EndWaiter end(*ch);
  const auto begin = std::chrono::steady_clock::now();
  ch->play();
  ASSERT_TRUE(end.wait(30s));
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  // The bound is 10 ms below the length of the audio. There is no upper bound, because a loaded
  // machine may take longer.
  EXPECT_GE(elapsed, 290ms) << "300 ms of audio cannot be heard sooner";
  EXPECT_GE(device->heardFrame(), 44100 * 3 / 10);
}

// An open device with nothing to play: its output thread mixes nothing (the mixed frame stands
// still) while the callback goes on playing silence without underruns; a start wakes it, and
// once the channel has ended it stops mixing again.
TEST(kaudioBackends, IdleDeviceStopsMixingAndAStartWakesIt) {
  Engine engine(std::make_unique<NullBackend>(1, 2, 44100));
  auto device = engine.initDevice(1, 44100);
  // Gives the freshly opened device time to settle before its counters are read.
  std::this_thread::sleep_for(50ms);
  const Frames mixed = device->mixedFrame(), heard = device->heardFrame();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(device->mixing());
  EXPECT_EQ(device->mixedFrame(), mixed) << "an idle device mixes nothing";
  // 44100 / 20 is 2205 frames or 50 ms, half of the time slept, which leaves room for late
  // callbacks.
  EXPECT_GE(device->heardFrame(), heard + 44100 / 20) << "the callback plays silence on";
  EXPECT_EQ(device->underruns(), 0u);

  auto ch = engine.createUser({44100, 2, true}, 0, 1, 100, dcSource(2, 0.5f, 44100 / 10));
  EndWaiter end(*ch);
  // Read before play(), so the growth checked below includes the 4410 frames of the channel.
  const Frames before = device->mixedFrame();
  ch->play();
  ASSERT_TRUE(end.wait(30s));
  EXPECT_GE(device->mixedFrame(), before + 44100 / 10) << "the start woke the output thread";
  // The End sync may come before the output thread goes idle, so the state is polled, for at least
  // two seconds before giving up.
  for (int i = 0; i < 2000 && device->mixing(); ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(device->mixing()) << "after the end nothing is left to mix";
  const Frames after = device->mixedFrame();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(device->mixedFrame(), after);
  ch.reset();
}

// The offline backend hands every rendered block to a sink, in order, whether it also records
// or not; with recording off it keeps nothing (a long mixdown stays small).
TEST(kaudioBackends, OfflineSinkTakesEveryBlock) {
  std::vector<float> recorded;
  // The recording pass has to come first: its samples are kept in recorded and compared with those
  // of the pass without recording.
  for (const bool record : {true, false}) {
    Offline o;
    o.backend->setRecording(record);
    std::vector<float> taken;
    int blocks = 0;
    o.backend->setSink([&](int device, std::span<const float> samples, int channels) {
      EXPECT_EQ(device, 1);
      EXPECT_EQ(channels, 2);
      taken.insert(taken.end(), samples.begin(), samples.end());
      ++blocks;
    });
    auto ch = o.engine->createUser({44100, 2, true}, 0, 1, 100, rampSource(2, -1));
    ch->play();
    // Ten requests of 10000 frames give 100000 stereo frames, or 200000 samples. More than ten
    // blocks must arrive, so requests are split up on the way to the sink.
    for (int i = 0; i < 10; ++i)
      o.frames(10000);
    ASSERT_EQ(taken.size(), std::size_t(2 * 100000)) << "record " << record;
    EXPECT_GT(blocks, 10);
    // A play command takes effect commandLatency() frames late. Samples are interleaved, so index
    // 2 * start - 2 is the left sample of the last silent frame and 2 * start that of ramp frame
    // 0.
    const Frames start = o.dev().commandLatency();
    EXPECT_EQ(taken[std::size_t(2 * start - 2)], 0.0f);
    EXPECT_EQ(rampFrame(taken[std::size_t(2 * (start + 5000))]), 5000) << "record " << record;
    if (record) {
      EXPECT_EQ(taken, o.out()) << "the sink sees what is recorded";
      recorded = taken;
    } else {
      EXPECT_TRUE(o.out().empty());
      EXPECT_EQ(taken, recorded) << "the same rendering with recording off";
    }
    ch.reset();
  }
}

// What libasound and libjack print while devices are looked for goes to kaudio's log handler at
// debug level, and nothing of it to standard error: an unknown ALSA device and a JACK server that
// does not run, as on a machine without a sound card.
TEST(kaudioBackends, SoundLibraryMessagesGoToTheLogNotToStandardError) {
  std::vector<std::pair<LogLevel, std::string>> lines;
  std::mutex linesMutex;
  // The libraries may log from threads of their own, hence the mutex around lines.
  setLogHandler([&](LogLevel level, const std::string& text) {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(level, text);
  });
  routeLibraryMessages();
  // The process id in the name keeps test processes that run at the same time apart.
  const std::filesystem::path errPath =
      std::filesystem::temp_directory_path() / ("kaudio-stderr-" + std::to_string(::getpid()));
  // Writes out what is still buffered, so that it goes to the real standard error and not into the
  // capture file.
  std::fflush(stderr);
  // Descriptor 2 itself is redirected, which also catches output that C libraries write without
  // going through this program's streams. The saved copy is needed to restore it.
  const int saved = ::dup(2);
  std::FILE* err = std::fopen(errPath.c_str(), "w");
  ASSERT_NE(err, nullptr);
  ::dup2(::fileno(err), 2);
  snd_pcm_t* pcm = nullptr;
  const int opened = snd_pcm_open(&pcm, "kaudio_no_such_device", SND_PCM_STREAM_PLAYBACK, 0);
  jack_status_t status{};
  // The options forbid libjack to start a server and name one that is not running, so the call has
  // to fail. The last argument is that server name.
  jack_client_t* client =
      jack_client_open("kaudio-log-test", jack_options_t(JackNoStartServer | JackServerName), &status,
                       "kaudio-no-such-server");
  // Flushed before descriptor 2 is restored, so late text still lands in the capture file and is
  // counted.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(err);
  // The handler refers to local variables and has to be gone before the test returns.
  setLogHandler(nullptr);
  if (pcm) snd_pcm_close(pcm);
  if (client) jack_client_close(client);
  EXPECT_LT(opened, 0);
  EXPECT_EQ(client, nullptr);
  const auto printedBytes = std::filesystem::file_size(errPath);
  std::string printed(printedBytes, '\0');
  std::ifstream(errPath, std::ios::binary).read(printed.data(), std::streamsize(printedBytes));
  std::filesystem::remove(errPath);
  EXPECT_EQ(printed, "") << "nothing on standard error";
  bool alsa = false, jack = false;
  for (const auto& [level, text] : lines) {
    EXPECT_EQ(level, LogLevel::Debug) << text;
    alsa =
        alsa || (text.rfind("ALSA lib ", 0) == 0 && text.find("kaudio_no_such_device") != std::string::npos);
    jack = jack || text.rfind("JACK: ", 0) == 0;
  }
  EXPECT_TRUE(alsa) << "the ALSA message reached the log";
  EXPECT_TRUE(jack) << "the JACK messages reached the log";
}

// Control threads create, command and free channels and mixer sources while the engine's
// threads play them on two wall-clock devices; run under ThreadSanitizer this finds races.
TEST(kaudioBackends, ConcurrentControlWhilePlaying) {
  Engine engine(std::make_unique<NullBackend>(2, 2, 44100));
  // Device 0 is opened as well, because the mixer's decoding sources are created on it.
  auto none = engine.initDevice(0, 44100);
  auto d1 = engine.initDevice(1, 44100);
  // Opened at another rate than the 44100 Hz of its channels, so this device also exercises rate
  // conversion under load.
  auto d2 = engine.initDevice(2, 48000);
  auto mixer = engine.createMixer({44100, 2, true}, MixerNonStop, 2, 50);
  mixer->play();
  std::atomic<int> syncs{0};
  std::vector<Id> ids;
  std::mutex idsMutex;
  auto direct = [&](int device) {
    for (int i = 0; i < 40; ++i) {
      // The lengths run from 2000 to 5900 frames, about 45 to 134 ms, while a pass takes little
      // more than 1 ms. The handle dropped at the end of the pass therefore usually belongs to a
      // channel that is still playing.
      auto ch = engine.createUser({44100, 2, true}, 0, device, 30, rampSource(2, 2000 + 100 * i));
      {
        std::lock_guard lock(idsMutex);
        ids.push_back(ch->id());
      }
      // Odd passes ask for a mixtime sync and even ones for an ordinary sync, so both ways of
      // delivery run side by side.
      ch->setSync(SyncType::Pos, i % 2 ? Mixtime : 0u, 500, [&](SyncId) { ++syncs; });
      ch->setSync(SyncType::End, 0, 0, [&](SyncId) { ++syncs; });
      ch->play();
      ch->slideVolume(0.2f, 5ms);
      // The divisors 3 and 4 combine differently over twelve passes, so pausing, seeking or
      // neither each occur with and without the stop below.
      if (i % 3 == 0) ch->pause();
      if (i % 3 == 1) ch->setPosition(100);
      ch->setPan(0.5f);
      (void)ch->position();
      (void)ch->active();
      std::this_thread::sleep_for(1ms);
      if (i % 4 == 0) ch->stop();
    }
  };
  auto sources = [&] {
    for (int i = 0; i < 40; ++i) {
      // Alternates 44100 Hz mono with 22050 Hz stereo, so the mixer has to convert rate and
      // channels while its sources change.
      auto src = engine.createUser({i % 2 ? 22050 : 44100, 1 + i % 2, true}, Decode, 0, 0,
                                   dcSource(1 + i % 2, 0.1f));
      {
        std::lock_guard lock(idsMutex);
        ids.push_back(src->id());
      }
      src->setSync(SyncType::Pos, Mixtime, 100, [&](SyncId) { ++syncs; });
      mixer->add(src);
      src->setVolume(0.5f);
      std::this_thread::sleep_for(1ms);
      (void)mixer->sourcePosition(*src);
      // Odd sources are removed explicitly. Even ones are only dropped, and must leave the mixer
      // when they are freed.
      if (i % 2) mixer->remove(*src);
    }
  };
  // Two threads work on one device each while the third changes the mixer.
  std::thread a(direct, 1), b(direct, 2), c(sources);
  a.join();
  b.join();
  c.join();
  // A source whose last reference a mixer read held is freed by the reaper a moment later.
  for (int i = 0; i < 2000 && mixer->sourceCount() > 0; ++i) {
    std::this_thread::sleep_for(1ms);
    engine.drainReaper();
  }
  engine.drainReaper();
  EXPECT_EQ(mixer->sourceCount(), 0u) << "freed sources leave the mixer";
  // Every channel handle is gone by now, so no recorded id may still lead to a channel.
  for (Id id : ids)
    EXPECT_EQ(engine.channel(id), nullptr);
  // How many syncs fire before their channels are dropped depends on timing, so only a minimum is
  // required.
  EXPECT_GT(syncs.load(), 0);
  mixer.reset();
  d1.reset();
  d2.reset();
}

TEST(kaudioBackends, WavFileBackendRecordsWhatADevicePlayed) {
  const auto dir = std::filesystem::temp_directory_path() / ("kaudio-wav-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path;
  {
    // The inner block destroys the engine, and the backend it owns, before the file is read back.
    auto backend = std::make_unique<WavFileBackend>(dir.string(), 1, 2, 44100);
    // Asked for now, because the backend is moved into the engine on the next line.
    path = backend->pathOf(1);
    Engine engine(std::move(backend));
    auto device = engine.initDevice(1, 44100);
    auto ch = engine.createUser({44100, 2, true}, 0, 1, 100, rampSource(2, 4410));
    EndWaiter end(*ch);
    ch->play();
    ASSERT_TRUE(end.wait(30s));
    ch.reset();
    device.reset();
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The samples start at byte 58: the id of the data chunk is at 50 and its size at 54, as checked
  // below.
  ASSERT_GT(bytes.size(), 58u);
  // Copies the bytes instead of casting the pointer, since offsets such as 54 are not aligned for
  // a 4-byte read.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, &bytes[at], 2);
    return v;
  };
  EXPECT_EQ(std::string(&bytes[0], 4), "RIFF");
  EXPECT_EQ(u16(20), 3) << "IEEE float";
  EXPECT_EQ(u16(22), 2);
  EXPECT_EQ(u32(24), 44100u);
  EXPECT_EQ(std::string(&bytes[50], 4), "data");
  EXPECT_EQ(u32(54), bytes.size() - 58);
  // A frame is 8 bytes, two 4-byte floats.
  const std::size_t frames = (bytes.size() - 58) / 8;
  std::vector<float> samples(frames * 2);
  std::memcpy(samples.data(), &bytes[58], frames * 8);
  // The file holds every frame the device played, in order, left and right. The backend keeps
  // wall-clock pace, so on a loaded machine the device may have played silence between frames
  // while its read-ahead refilled; such gaps are silence, never lost or altered frames.
  std::vector<std::pair<float, float>> played;
  for (std::size_t f = 0; f < frames; ++f)
    if (samples[2 * f] != 0.0f || samples[2 * f + 1] != 0.0f)
      played.emplace_back(samples[2 * f], samples[2 * f + 1]);
  // Dropping silent frames loses nothing of the source, because no ramp frame is zero on both
  // sides. A missing or doubled frame would change the count.
  ASSERT_EQ(played.size(), 4410u);
  for (std::size_t k = 0; k < 4410; ++k) {
    ASSERT_EQ(played[k].first, rampValue(Frames(k))) << k;
    ASSERT_EQ(played[k].second, -rampValue(Frames(k))) << k;
  }
  std::filesystem::remove_all(dir);
}

TEST(kaudioBackends, PortAudioPlaysTwoSecondsOnAPrivateJackServer) {
  if (!JackServer::available()) GTEST_SKIP() << "jackd is not installed";
  JackServer server;
  std::string error;
  ASSERT_TRUE(server.start(48000, 256, error)) << error;
  auto backend = std::make_unique<PortAudioBackend>(256);
  // Device numbers start at 1 while infos starts at 0, so 0 can mean that nothing was found.
  int index = 0;
  const auto infos = backend->devices();
  for (std::size_t i = 0; i < infos.size(); ++i)
    if (infos[i].name.rfind("JACK", 0) == 0) index = int(i) + 1;
  ASSERT_GT(index, 0) << "PortAudio lists no JACK device on server " << server.name();
  Engine engine(std::move(backend));
  // Asks for 44100 Hz on purpose; the device has to report the server's rate instead.
  auto device = engine.initDevice(index, 44100);
  EXPECT_EQ(device->rate(), 48000) << "the JACK server fixes the rate";
  auto ch = engine.createUser({44100, 2, true}, 0, index, 500, dcSource(2, 0.25f, 2 * 44100));
  EndWaiter end(*ch);
  const auto begin = std::chrono::steady_clock::now();
  ch->play();
  ASSERT_TRUE(end.wait(60s));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Two seconds of audio were queued. The lower bound allows 50 ms of inaccuracy, the upper one a
  // slow start.
  EXPECT_GE(seconds, 1.95);
  EXPECT_LE(seconds, 6.0);
  // Counted at the device's rate, not the channel's: 2 s are 96000 frames, less 64 for rounding in
  // the conversion.
  EXPECT_GE(device->heardFrame(), 2 * 48000 - 64);
  ch.reset();
  device.reset();
}

/// A private dummy server with eight playback and two capture ports, as a studio card shows.
class kaudioJackOutput : public ::testing::Test {
 protected:
  // A skip or a failed assertion in here also keeps the test body from running, so the tests can
  // rely on a running server.
  void SetUp() override {
    if (!JackServer::available()) GTEST_SKIP() << "jackd is not installed";
    std::string error;
    ASSERT_TRUE(server_.start(48000, 256, error, 8, 2)) << error;
  }
  JackServer server_;
};

TEST_F(kaudioJackOutput, ListsThePhysicalPlaybackPortsOfEachClientAsOneDevice) {
  JackOutput backend("kaudio-out-test");
  ASSERT_TRUE(backend.connected());
  EXPECT_EQ(backend.rate(), 48000);
  EXPECT_EQ(backend.period(), 256);
  const auto devices = backend.devices();
  // Eight playback ports become one device with eight outputs; the two capture ports add neither a
  // device nor outputs.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "JACK: system");
  EXPECT_EQ(devices[0].outputs, 8);
  EXPECT_EQ(devices[0].defaultRate, 48000);
}

TEST_F(kaudioJackOutput, AnAddedBackendPlaysAChannelAtAnyFirstOutputAndStopsWithItsDevice) {
  Engine engine(std::make_unique<NullBackend>(1, 2));
  const int first = engine.addOutputBackend(std::make_unique<JackOutput>("kaudio-out-test"));
  // Number 0 is the silent entry and 1 the null device, so the added backend's first device is 2.
  ASSERT_EQ(first, 2) << "numbered after the null device";
  ASSERT_EQ(engine.outputDevices().size(), 3u);
  EXPECT_EQ(engine.outputDevices()[2].name, "JACK: system");
  EXPECT_EQ(engine.findDevice("JACK: system", -1), 2);

  JackRecorder recorder(server_.name(), 3, 20);
  ASSERT_TRUE(recorder.open());
  auto device = engine.initDevice(first, 44100);
  EXPECT_EQ(device->rate(), 48000) << "the server fixes the rate";
  EXPECT_EQ(device->channels(), 8);
  EXPECT_EQ(device->period() % 256, 0) << "blocks end where JACK periods end";

  // Our client's ports by name: out_1 and out_3, out_4 of the client that owns the device.
  const char** ports = nullptr;
  std::string client;
  {
    jack_status_t status{};
    jack_client_t* probe =
        jack_client_open("kaudio-out-probe", jack_options_t(JackNoStartServer | JackServerName), &status,
                         server_.name().c_str());
    ASSERT_NE(probe, nullptr);
    ports = jack_get_ports(probe, "kaudio-out-test.*:out_", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    ASSERT_NE(ports, nullptr);
    int count = 0;
    for (const char** p = ports; *p; ++p)
      ++count;
    EXPECT_EQ(count, 8);
    // The part before the colon is the client's name. It is read from a real port because JACK may
    // extend a requested name to make it unique.
    client = std::string(ports[0]).substr(0, std::string(ports[0]).find(':'));
    // Started means connected to the physical ports by name.
    const char** links = jack_port_get_all_connections(probe, jack_port_by_name(probe, ports[2]));
    ASSERT_NE(links, nullptr);
    // ports[2] is the third output, so one-to-one wiring leads to playback_3.
    EXPECT_STREQ(links[0], "system:playback_3");
    jack_free(links);
    // The latency is what the physical ports report for their playback.
    jack_latency_range_t range{};
    jack_port_get_latency_range(jack_port_by_name(probe, "system:playback_1"), JackPlaybackLatency, &range);
    EXPECT_GT(range.max, 0u);
    EXPECT_EQ(device->outputLatency(), Frames(range.max));
    jack_free(ports);
    jack_client_close(probe);
  }
  // Recorder input 0 listens to an output that must stay silent, and inputs 1 and 2 to the pair
  // that is played on.
  ASSERT_TRUE(recorder.connect(client + ":out_1", 0));
  ASSERT_TRUE(recorder.connect(client + ":out_3", 1));
  ASSERT_TRUE(recorder.connect(client + ":out_4", 2));

  // A ramp at the server's rate (no resampling, so every sample is the frame it came from) on
  // outputs 3 and 4; a placement past the device's outputs is refused.
  auto ch = engine.createUser({48000, 2, true}, 0, first, 500, rampSource(2, 9600));
  // Outputs are counted from 0, so a stereo channel at 7 would need output 8, while the device
  // ends at 7.
  EXPECT_THROW(ch->setFirstOutput(7), Error);
  // Index 2 is out_3, so the left side goes to out_3 and the right side to out_4.
  ch->setFirstOutput(2);
  EndWaiter end(*ch);
  ch->play();
  ASSERT_TRUE(end.wait(30s));
  // Gives the recorder time to take in the last periods after the End sync.
  std::this_thread::sleep_for(100ms);
  const std::vector<float> silent = recorder.samples(0);
  const std::vector<float> left = recorder.samples(1);
  const std::vector<float> right = recorder.samples(2);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
  std::vector<std::size_t> sounding;
  // Collects the positions where the left side sounds. The right side is compared at the same
  // positions, which also proves that both sides stay aligned.
  for (std::size_t i = 0; i < left.size(); ++i)
    if (left[i] != 0.0f) sounding.push_back(i);
  ASSERT_EQ(sounding.size(), 9600u) << "every frame once, none lost";
  for (std::size_t k = 0; k < sounding.size(); ++k) {
    ASSERT_EQ(left[sounding[k]], rampValue(Frames(k))) << k;
    ASSERT_EQ(right[sounding[k]], -rampValue(Frames(k))) << k;
  }
  EXPECT_EQ(device->underruns(), 0u);
  ch.reset();
  device.reset();
  // The freed device deactivated and closed its client.
  jack_status_t status{};
  // A new client looks at the server from outside, as the first probe is already closed.
  jack_client_t* probe =
      jack_client_open("kaudio-out-probe", jack_options_t(JackNoStartServer | JackServerName), &status,
                       server_.name().c_str());
  ASSERT_NE(probe, nullptr);
  // The server drops a closed client's ports on its own thread: wait for that, within bounds.
  const char** left_over = jack_get_ports(probe, "kaudio-out-test.*:out_", JACK_DEFAULT_AUDIO_TYPE, 0);
  // At most 250 waits of 20 ms, about 5 s. Each port list is freed before the next one is fetched.
  for (int attempt = 0; left_over && attempt < 250; ++attempt) {
    jack_free(left_over);
    std::this_thread::sleep_for(20ms);
    left_over = jack_get_ports(probe, "kaudio-out-test.*:out_", JACK_DEFAULT_AUDIO_TYPE, 0);
  }
  EXPECT_EQ(left_over, nullptr);
  if (left_over) jack_free(left_over);
  jack_client_close(probe);
}

TEST_F(kaudioJackOutput, AStartThatFailsUndoesItselfAndTheNextOneWorks) {
  Engine engine(std::make_unique<NullBackend>(1, 2));
  auto backend = std::make_unique<JackOutput>("kaudio-out-test");
  // The reference stays valid after the move: only the ownership goes to the engine, which keeps
  // the backend alive.
  JackOutput& jack = *backend;
  const int first = engine.addOutputBackend(std::move(backend));
  jack.failNextStart();
  try {
    engine.initDevice(first, 0);
    FAIL() << "the start should have failed";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), Err::Start);
  }
  // The failed start must leave no half-opened device registered, or the second attempt under the
  // same number would meet it.
  EXPECT_EQ(engine.device(first), nullptr);
  auto device = engine.initDevice(first, 0);
  ASSERT_NE(device, nullptr);
  // A requested rate of 0 names no preference, and the device takes the server's.
  EXPECT_EQ(device->rate(), 48000);
}

TEST_F(kaudioJackOutput, AServerLostWhilePlayingIsToldOnceOffJacksThreadsAndLogged) {
  std::mutex m;
  std::vector<std::string> errors;
  setLogHandler([&](LogLevel level, const std::string& text) {
    std::lock_guard lock(m);
    if (level == LogLevel::Error) errors.push_back(text);
  });
  // Removes the handler on every way out, including a failed assertion. Declared after m and
  // errors, it is destroyed before them, so the handler never outlives what it refers to.
  struct Unhook {
    ~Unhook() { setLogHandler(nullptr); }
  } unhook;
  // A server shut down tells its clients; a killed one leaves them a broken connection. The
  // news go to the owner's handler, or else to the log.
  const struct {
    bool crash;
    bool handler;
  } cases[] = {{false, true}, {true, true}, {true, false}};
  for (const auto& [crash, handler] : cases) {
    SCOPED_TRACE(std::string(crash ? "killed" : "shut down") + (handler ? ", handled" : ", logged"));
    // The loop variables are references into cases, so comparing addresses recognises the first
    // pass. SetUp has started the server for that one; later passes start it again because the
    // pass before ended it.
    if (&crash != &cases[0].crash) {
      std::string error;
      ASSERT_TRUE(server_.start(48000, 256, error, 8, 2)) << error;
    }
    {
      std::lock_guard lock(m);
      errors.clear();
    }
    Engine engine(std::make_unique<NullBackend>(1, 2));
    auto backend = std::make_unique<JackOutput>("kaudio-out-test");
    JackOutput& jack = *backend;
    const int first = engine.addOutputBackend(std::move(backend));
    // A second device that does not depend on JACK, used at the end to show that the engine still
    // plays.
    auto null = engine.initDevice(1, 44100);
    std::atomic<int> lost{0}, lostIndex{0};
    if (handler)
      jack.setEvents({[&](int index, const std::string&) {
                        lostIndex = index;
                        ++lost;
                      },
                      {}});
    auto device = engine.initDevice(first, 0);
    // A minute of audio, so the channel cannot reach its own end before the server goes away.
    auto ch = engine.createUser({48000, 2, true}, 0, first, 200, rampSource(2, 48000 * 60));
    ch->play();
    // 4800 frames are 100 ms at 48000 Hz, so the server is lost in the middle of playback and not
    // during the start.
    ASSERT_TRUE(WaitUntil([&] { return device->heardFrame() > 4800; }, 10s)) << "the device plays";
    if (crash)
      server_.kill();
    else
      server_.stop();
    // Returns a copy made under the lock, since the handler may be adding lines at the same time.
    const auto logged = [&] {
      std::lock_guard lock(m);
      return errors;
    };
    ASSERT_TRUE(WaitUntil([&] { return lost.load() > 0 || !logged().empty(); }, 10s));
    // Waits on after the first report, so that a second one would be counted.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(lost.load(), handler ? 1 : 0) << "told once";
    // The handler gets the backend's own number, 1, although the engine knows the same device as
    // 2. The logged line below uses 1 as well.
    EXPECT_EQ(lostIndex.load(), handler ? 1 : 0);
    const std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), handler ? 0u : 1u);
    if (!handler) {
      EXPECT_EQ(lines[0].rfind("JACK output device 1: ", 0), 0u) << lines[0];
    }
    // Freeing what played on the lost server returns, and the rest of the engine plays on.
    const auto begin = std::chrono::steady_clock::now();
    // The server no longer answers, so what is tested here is that releasing the channel and the
    // device does not hang.
    ch.reset();
    device.reset();
    engine.drainReaper();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    auto other = engine.createUser({44100, 2, true}, 0, 1, 200, rampSource(2, 4410));
    EndWaiter end(*other);
    other->play();
    EXPECT_TRUE(end.wait(10s)) << "the null device still plays";
    other.reset();
    // The handlers refer to lost and lostIndex, which are declared after the engine and so
    // destroyed before it and its backend.
    jack.setEvents({});
  }
}

TEST_F(kaudioJackOutput, APeriodChangeWhileRunningIsFollowed) {
  Engine engine(std::make_unique<NullBackend>(1, 2));
  auto backend = std::make_unique<JackOutput>("kaudio-out-test");
  JackOutput& jack = *backend;
  const int first = engine.addOutputBackend(std::move(backend));
  std::atomic<int> told{0};
  // Only the second handler, for period changes, is set; the one for a lost server stays empty.
  jack.setEvents({{}, [&](int frames) { told = frames; }});
  auto device = engine.initDevice(first, 0);
  auto ch = engine.createUser({48000, 2, true}, 0, first, 200, rampSource(2, 48000 * 60));
  ch->play();
  ASSERT_TRUE(WaitUntil([&] { return device->heardFrame() > 4800; }, 10s));
  // Starting from 256, the period first shrinks, then grows to four times that, then returns to
  // the initial value, so each step is a real change.
  for (const int frames : {128, 512, 256}) {
    SCOPED_TRACE(frames);
    ASSERT_TRUE(server_.setPeriod(frames));
    ASSERT_TRUE(WaitUntil([&] { return told.load() == frames; }, 10s)) << told.load();
    EXPECT_EQ(jack.period(), frames);
    // The device goes on taking frames in the new callbacks.
    const Frames heard = device->heardFrame();
    // More than four further periods must be heard, which one leftover callback could not account
    // for.
    EXPECT_TRUE(WaitUntil([&] { return device->heardFrame() > heard + 4 * frames; }, 10s));
  }
  ch.reset();
  device.reset();
  // Clears the handler before told goes out of scope, since the engine and its backend are
  // destroyed after it.
  jack.setEvents({});
}

TEST(kaudioJackOutputAbsent, WithoutAServerThereAreNoDevicesAndOpeningFails) {
  NoJackServer absent;
  // Constructing the backend without a server must not throw; the absence shows in connected() and
  // in an empty device list.
  JackOutput backend("kaudio-out-test");
  EXPECT_FALSE(backend.connected());
  EXPECT_TRUE(backend.devices().empty());
  // Does nothing and exists only because open() needs a sink.
  struct Sink final : DeviceSink {
    void render(float*, Frames) noexcept override {}
    Frames step(float*, Frames) override { return 0; }
  } sink;
  try {
    backend.open(1, 48000, 0, sink);
    FAIL() << "opening without a server should fail";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), Err::Driver);
  }
}

TEST(kaudioJackOutputAbsent, AManualEngineTakesNoWallClockBackend) {
  // An engine on the offline backend advances only when frames are requested, so a backend that
  // runs by the clock cannot share it.
  Engine engine(std::make_unique<OfflineBackend>(std::vector<OfflineDeviceConfig>{{"Offline", 2, 44100, 0}}));
  try {
    engine.addOutputBackend(std::make_unique<NullBackend>(1, 2));
    FAIL() << "a wall-clock backend on a manual engine should be refused";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), Err::NotAvail);
  }
  // The refused backend adds no devices: the list still holds the silent entry and the offline
  // one.
  EXPECT_EQ(engine.outputDevices().size(), 2u);
}

}  // namespace
