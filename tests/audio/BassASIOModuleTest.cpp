/*
 * Runs the multichannel module against a live private JACK server and judges it from outside: by
 * the devices it offers, its hold counts, the ports its JACK client shows, the sound a recorder
 * hears and the lines it logs. A test that needs the server starts it first, then brings up the
 * audio module and the multichannel module on top of it. Sources are built through the offered
 * devices; the first one starts the card and letting go of the last one stops it, so the tests
 * follow the counts up and back to zero. Settings are written before the modules start, and
 * teardown takes the modules down before the services they use.
 */
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/BassAudioModule.h"
#include "audio/asio/BassASIOAudioDevice.h"
#include "audio/asio/BassASIOModule.h"
#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/module/ModuleList.h"
#include "core/remote/ClientList.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/JackServer.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

using namespace std::chrono_literals;

/// The audio module on the null backend (a wall clock, as JACK needs) and the multichannel
/// module over a private dummy JACK server with eight playback ports, as a studio card shows.
class BassASIOModuleTest : public ::testing::Test {
 protected:
  // The services and the backend setting have to be in place before Start, because the audio
  // module picks its backend while it initialises.
  void SetUp() override {
    instance_->SetFactory(&factory_);
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    instance_->SetAudioDevices(Ref<IAudioDeviceList>(devices_.get()));
    instance_->SetModules(Ref<IModuleList>(modules_.get()));
    instance_->Config().WriteString("bass", "General", "Backend", "null");
  }
  // The modules go first, while the instance still has its services. Stop leaves a fresh module
  // list in the instance, which is why SetModules(nullptr) comes after it. A test that has already
  // called Stop may end here too, since Stop passes over modules that are null.
  void TearDown() override {
    Stop();
    instance_->Dispatcher().Stop();
    instance_->SetModules(nullptr);
    instance_->SetAudioDevices(nullptr);
    instance_->SetClients(nullptr);
    instance_->SetFactory(nullptr);
  }
  // False means either that jackd is not installed or that it did not start. In the second case
  // the expectation has already marked the test as failed, so the skip that follows in the caller
  // does not hide it.
  bool StartServer() {
    if (!JackServer::available()) return false;
    std::string error;
    // The server runs at 48000 Hz while the WAV files from Tone are 44100 Hz, so every tone played
    // on the card has to be resampled.
    started_ = server_.start(48000, 256, error, 8, 2);
    EXPECT_TRUE(started_) << error;
    return started_;
  }
  // The order matters: the multichannel module looks for the audio module when it initialises and
  // throws if it finds none, so the audio module must be in the module list before that.
  void Start() {
    bass_ = Make<TBassAudioModule>(data_);
    bass_->SetAddOnFolder(folder_.File("plugins"));
    modules_->Add(Ref<IModule>(bass_.get()));
    bass_->Initialize();
    asio_ = Make<TBassASIOModule>(data_);
    asio_->Initialize();
  }
  // Takes down in the reverse order of Start, the multichannel module before the audio module it
  // builds on. The module list is replaced because it still refers to the finalised audio module;
  // without that, a test that starts again in a loop would have the old and the new one in the
  // same list.
  void Stop() {
    devices_->Clear();
    if (asio_) asio_->Finalize();
    asio_ = nullptr;
    if (bass_) bass_->Finalize();
    bass_ = nullptr;
    modules_ = Make<TModuleList>();
    instance_->SetModules(Ref<IModuleList>(modules_.get()));
  }
  /// The multichannel devices offered, as id and display name.
  std::vector<std::string> Offered() {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < devices_->GetCount(); ++i) {
      const Ref<IAudioDevice> d = devices_->GetItem(i);
      // rfind with position 0 matches at the start of the text only. The audio module's own
      // devices are in the same list with IDs such as "BASS:1:0" and are left out by the longer
      // prefix.
      if (d->GetID().rfind("BASSASIO:", 0) == 0) out.push_back(d->GetID() + " " + d->GetDisplayName());
    }
    return out;
  }
  // Null when no device has this ID; Build turns that into a failed expectation.
  Ref<IAudioDevice> Device(const std::string& id) {
    for (std::int32_t i = 0; i < devices_->GetCount(); ++i)
      if (devices_->GetItem(i)->GetID() == id) return devices_->GetItem(i);
    return nullptr;
  }
  // Goes the way a deck goes: finds the offered device and lets it build the source. What the
  // device throws passes through, so that ErrorOf can catch its text.
  Ref<IAudioSource> Build(const std::string& id, const std::string& file) {
    auto item = Make<TFakePlaylistItem>(data_);
    item->SetFilename(file);
    Ref<IAudioDevice> device = Device(id);
    EXPECT_TRUE(device) << id;
    return device ? device->BuildFileSource(Ref<IPlaylistItem>(item.get()), file) : nullptr;
  }
  // `from` is the number of entries noted before the action under test, so older lines of the same
  // category are not counted.
  std::vector<std::string> Logged(TLogCategory category, std::size_t from) {
    std::vector<std::string> out;
    const auto entries = instance_->Logger().Entries();
    for (std::size_t i = from; i < entries.size(); ++i)
      if (entries[i].category == category) out.push_back(entries[i].text);
    return out;
  }
  std::vector<std::string> Warnings(std::size_t from) { return Logged(lcWarning, from); }
  /// The output ports of our JACK clients (the server may number the client's name).
  std::vector<std::string> OurPorts() {
    jack_status_t status{};
    // JackNoStartServer keeps the call from launching a server of its own, and JackServerName
    // makes it use the name given as the last argument. With no such server the handle is null and
    // the list stays empty, the same answer as for a server without our client.
    jack_client_t* probe =
        jack_client_open("kes-asio-probe", jack_options_t(JackNoStartServer | JackServerName), &status,
                         server_.name().c_str());
    std::vector<std::string> out;
    if (!probe) return out;
    // jack_get_ports gives null when nothing matches, otherwise an array ended by a null pointer
    // that the caller must release with jack_free. The "[^:]*" in the pattern takes in whatever
    // the server adds to the client name.
    if (const char** ports = jack_get_ports(probe, "^Kestrova[^:]*:out_", JACK_DEFAULT_AUDIO_TYPE, 0)) {
      for (const char** p = ports; *p; ++p)
        out.emplace_back(*p);
      jack_free(ports);
    }
    jack_client_close(probe);
    return out;
  }
  // Turns a throwing call into a text that can be compared, and a call that does not throw into
  // "(no error)". An exception of a type not derived from Exception is not caught here and fails
  // the test.
  template <class F>
  std::string ErrorOf(F&& call) {
    try {
      call();
    } catch (const Exception& error) {
      return error.Message();
    }
    return "(no error)";
  }
  // Writes a 1 kHz sine of amplitude 0.5 to both channels at 44100 Hz; 0.5 seconds gives 22050
  // frames.
  std::string Tone(const std::string& name, double seconds) {
    const std::string path = folder_.File(name);
    const auto tone = [](std::int64_t i) {
      return 0.5f *
             static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 44100.0));
    };
    WriteStereoFloatWav(path, static_cast<std::int64_t>(seconds * 44100), tone, tone);
    return path;
  }

  // Members are made from top to bottom: data_ needs instance_, and factory_ and devices_ need
  // data_. They go in the opposite order, so the server outlives the modules that talk to it.
  JackServer server_;
  bool started_ = false;
  TempFolder folder_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<TAudioDeviceList> devices_ = Make<TAudioDeviceList>(data_);
  Ref<TModuleList> modules_ = Make<TModuleList>();
  Ref<TBassAudioModule> bass_;
  Ref<TBassASIOModule> asio_;
};

// `first` counts channels from 0 while JACK numbers its ports from 1, and `count` is in channels,
// not pairs: Pair(2, 2) gives "system:playback_3 + system:playback_4".
std::string Pair(int first, int count) {
  std::string name;
  for (int c = first; c < first + count; ++c)
    name += (name.empty() ? "" : " + ") + std::string("system:playback_") + std::to_string(c + 1);
  return name;
}

// The last number of an ID is the first pair of the group, not a running number: when pair 0 takes
// two pairs, the next device is 0:2 and there is no 0:1. Eight channels make the pairs 0 to 3, so
// a group of eight that begins at pair 1 is cut to the three pairs left, channels 3 to 8, with one
// warning.
TEST_F(BassASIOModuleTest, TheCardsOutputsAreOfferedByGroupsOfChannelPairs) {
  if (!StartServer()) GTEST_SKIP() << "jackd is not installed";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> keys;  // section key=value
    std::vector<std::string> offered;
    std::size_t warnings;
  } cases[] = {
      {"no keys",
       {},
       {"BASSASIO:0:0 ASIO: " + Pair(0, 2), "BASSASIO:0:1 ASIO: " + Pair(2, 2),
        "BASSASIO:0:2 ASIO: " + Pair(4, 2), "BASSASIO:0:3 ASIO: " + Pair(6, 2)},
       0},
      {"pair 0 joins two pairs",
       {{"MultiChannelPair0", "2"}},
       {"BASSASIO:0:0 ASIO: " + Pair(0, 4), "BASSASIO:0:2 ASIO: " + Pair(4, 2),
        "BASSASIO:0:3 ASIO: " + Pair(6, 2)},
       0},
      {"a group of eight pairs is cut at the last pair",
       {{"MultiChannelPair1", "8"}},
       {"BASSASIO:0:0 ASIO: " + Pair(0, 2), "BASSASIO:0:1 ASIO: " + Pair(2, 6)},
       1},
      {"a group size of 0 counts as 1",
       {{"MultiChannelPair0", "0"}, {"MultiChannelPair1", "-3"}},
       {"BASSASIO:0:0 ASIO: " + Pair(0, 2), "BASSASIO:0:1 ASIO: " + Pair(2, 2),
        "BASSASIO:0:2 ASIO: " + Pair(4, 2), "BASSASIO:0:3 ASIO: " + Pair(6, 2)},
       2},
      {"an ignored card", {{"IgnoreDevice", "on"}}, {}, 0},
      {"another rate is kept but not used",
       {{"Samplerate", "44100"}},
       {"BASSASIO:0:0 ASIO: " + Pair(0, 2), "BASSASIO:0:1 ASIO: " + Pair(2, 2),
        "BASSASIO:0:2 ASIO: " + Pair(4, 2), "BASSASIO:0:3 ASIO: " + Pair(6, 2)},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one configuration, so the keys of the case before must go first.
    // IgnoreDevice sits in another file and section than the group sizes and is erased separately.
    instance_->Config().EraseSection("bass", "ASIO Device 0");
    instance_->Config().EraseSection("devices", "IgnoreDevice");
    for (const auto& [key, value] : c.keys) {
      if (key == "IgnoreDevice")
        instance_->Config().WriteString("devices", "IgnoreDevice", "BASSASIO:0", value);
      else
        instance_->Config().WriteString("bass", "ASIO Device 0", key, value);
    }
    const std::size_t before = instance_->Logger().Entries().size();
    const auto begin = std::chrono::steady_clock::now();
    Start();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s) << "a bad setting never hangs the start";
    EXPECT_EQ(Offered(), c.offered);
    // An ignored card still counts: it offers nothing, yet the highest device number stays 0.
    EXPECT_EQ(asio_->GetMaxDevice(), 0);
    EXPECT_EQ(Warnings(before).size(), c.warnings);
    EXPECT_TRUE(OurPorts().empty()) << "listing opens no client";
    Stop();
  }
}

TEST_F(BassASIOModuleTest, ADeckSoundsOnItsPairResampledToTheServersRate) {
  if (!StartServer()) GTEST_SKIP() << "jackd is not installed";
  Start();
  JackRecorder recorder(server_.name(), 4, 30);
  ASSERT_TRUE(recorder.open());
  const std::string tone = Tone("tone.wav", 3.0);
  Ref<IAudioSource> source = Build("BASSASIO:0:1", tone);
  ASSERT_TRUE(source);
  // The ports can be listed only after Build, since the card's client does not exist before its
  // first source. Outputs 0 to 3 are then wired to the recorder: pair 1 carries the tone, and pair
  // 0 is recorded as the control that has to stay silent.
  const std::vector<std::string> ports = OurPorts();
  ASSERT_EQ(ports.size(), 8u) << "the first source opened the card's client";
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(recorder.connect(ports[static_cast<std::size_t>(i)], i));
  const std::size_t from = recorder.frames();
  source->Start();
  // One second at 48 kHz. The measurement below takes 4800 + 24000 = 28800 frames from the first
  // sound on, which leaves 19200 for the time the tone needs to arrive.
  ASSERT_TRUE(WaitUntil([&] { return recorder.frames() > from + 48000; }, 20s));
  source->Stop();
  source = nullptr;
  std::vector<std::vector<float>> heard;
  for (int i = 0; i < 4; ++i)
    heard.push_back(recorder.samples(i));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    for (std::size_t f = from; f < heard[static_cast<std::size_t>(i)].size(); ++f)
      ASSERT_EQ(heard[static_cast<std::size_t>(i)][f], 0.0f) << "pair 0 stays silent at " << f;
  }
  for (int i = 2; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::vector<float>& s = heard[static_cast<std::size_t>(i)];
    // The last half second that surely sounds: 1 kHz at 48 kHz is a rising zero crossing every
    // 48 frames and an RMS of 0.5 / sqrt(2). The cycles are measured one by one: on a loaded
    // machine the dummy driver may skip a period of the recorder, which takes a few cycles out
    // of the count but leaves every other cycle its length.
    std::size_t first = from;
    // Skips the silence between the start of the source and the first sample that reaches the
    // card.
    while (first < s.size() && s[first] == 0.0f)
      ++first;
    ASSERT_LT(first + 24000 + 4800, s.size()) << "the tone did not sound long enough";
    // The first 4800 frames, a tenth of a second, are left out so that the onset does not enter
    // the measurement. This also keeps s[f - 1] inside the vector.
    const std::size_t a = first + 4800, b = a + 24000;
    double energy = 0;
    int rising = 0, inTune = 0;
    std::size_t last = 0, inTuneFrames = 0;
    for (std::size_t f = a; f < b; ++f) {
      energy += double(s[f]) * double(s[f]);
      if (s[f - 1] < 0.0f && s[f] >= 0.0f) {
        ++rising;
        // A crossing can land one frame early or late, hence 47 to 49. The first crossing has no
        // predecessor, which `last` being 0 tells; a longer gap is left out of the mean but still
        // sets the start of the next cycle.
        if (last != 0 && f - last >= 47 && f - last <= 49) {
          ++inTune;
          inTuneFrames += f - last;
        }
        last = f;
      }
    }
    EXPECT_NEAR(std::sqrt(energy / 24000.0), 0.5 / std::numbers::sqrt2, 0.01);
    // The window holds 24000 / 48 = 500 cycles. Skipped periods can only lower the count, so the
    // total is bounded from above, and up to twenty cycles may be missing from those that are in
    // tune.
    EXPECT_LE(rising, 502) << "a 1 kHz tone at 48 kHz";
    EXPECT_GE(inTune, 480) << "a 1 kHz tone at 48 kHz: a cycle every 48 frames";
    if (inTune > 0) {
      EXPECT_NEAR(double(inTuneFrames) / inTune, 48.0, 0.05) << "the resampling keeps the pitch";
    }
  }
}

// Follows the holds by number: each source and each direct AcquireMixer adds one to the card's
// mixer count, and the client's ports must stay the same until that count is back at zero.
TEST_F(BassASIOModuleTest, TheCardRunsFromItsFirstSourceToItsLastWithoutLeaking) {
  if (!StartServer()) GTEST_SKIP() << "jackd is not installed";
  Start();
  kaudio::Engine& engine = bass_->GetAudioEngine();
  const std::string tone = Tone("tone.wav", 0.5);
  const std::size_t channels = engine.channelCount();
  EXPECT_TRUE(OurPorts().empty());
  Ref<IAudioSource> a = Build("BASSASIO:0:0", tone);
  EXPECT_EQ(asio_->GetMixerReferences(0), 1);
  EXPECT_EQ(asio_->GetDeviceReferences(0), 1);
  const std::vector<std::string> running = OurPorts();
  ASSERT_EQ(running.size(), 8u);
  // This hold and the one of source b are both on group 3; with source a on group 0 they make the
  // three expected below.
  std::shared_ptr<kaudio::Mixer> group3 = asio_->AcquireMixer(0, 3);
  Ref<IAudioSource> b = Build("BASSASIO:0:3", tone);
  EXPECT_EQ(asio_->GetMixerReferences(0), 3);
  // This comparison takes a hold of its own, the fourth. That is why two ReleaseMixer calls
  // follow, which leave just the holds of a and b.
  EXPECT_EQ(asio_->AcquireMixer(0, 3), group3) << "a second source does not restart the card";
  group3.reset();
  asio_->ReleaseMixer(0, 3);
  asio_->ReleaseMixer(0, 3);
  EXPECT_EQ(OurPorts(), running);
  b = nullptr;
  EXPECT_EQ(asio_->GetMixerReferences(0), 1);
  EXPECT_EQ(OurPorts(), running);
  a = nullptr;
  engine.drainReaper();
  EXPECT_EQ(asio_->GetMixerReferences(0), 0);
  EXPECT_EQ(asio_->GetDeviceReferences(0), 0);
  EXPECT_TRUE(OurPorts().empty()) << "the last source stopped the card";
  EXPECT_EQ(bass_->GetDeviceReferences(0), 1) << "only the audio module's own hold of device 0";

  // Each pass makes the card's only source, so the card starts and stops a hundred times. Every
  // tenth pass also plays; those numbers are even, so the played ones are on pair 1 while pair 2
  // is only built and dropped.
  for (int cycle = 0; cycle < 100; ++cycle) {
    Ref<IAudioSource> s = Build(cycle % 2 ? "BASSASIO:0:2" : "BASSASIO:0:1", tone);
    if (cycle % 10 == 0) s->Start();
    s = nullptr;
  }
  engine.drainReaper();
  EXPECT_EQ(engine.channelCount(), channels) << "every run's group mixers were freed";
  EXPECT_EQ(asio_->GetDeviceReferences(0), 0);
}

TEST_F(BassASIOModuleTest, AStartThatFailsHalfwayLeavesNoHoldAndTheNextOneWorks) {
  if (!StartServer()) GTEST_SKIP() << "jackd is not installed";
  Start();
  ASSERT_NE(asio_->GetJackBackend(), nullptr);
  const std::string tone = Tone("tone.wav", 0.5);
  const std::size_t channels = bass_->GetAudioEngine().channelCount();
  // Applies to one start only: the second Build below succeeds without anything being reset.
  asio_->GetJackBackend()->failNextStart();
  EXPECT_EQ(ErrorOf([&] { Build("BASSASIO:0:1", tone); }), "BASS_ASIO_Init(0): Error 9");
  EXPECT_EQ(asio_->GetMixerReferences(0), 0);
  EXPECT_EQ(asio_->GetDeviceReferences(0), 0);
  EXPECT_EQ(bass_->GetDeviceReferences(0), 1);
  // The count is the same as before the attempt, so the channels made on the way to the failure
  // are gone as well.
  EXPECT_EQ(bass_->GetAudioEngine().channelCount(), channels);
  Ref<IAudioSource> source = Build("BASSASIO:0:1", tone);
  ASSERT_TRUE(source);
  EXPECT_EQ(asio_->GetMixerReferences(0), 1);
  EXPECT_EQ(OurPorts().size(), 8u);
}

TEST_F(BassASIOModuleTest, AServerLostWhileADeckPlaysEndsTheCardsSourcesAndTheProgramGoesOn) {
  MessageRecorder messages(data_, MessageRecorder::Delivery::DispatchThread);
  // A server shut down tells its clients; a killed one leaves them a broken connection.
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "killed" : "shut down");
    if (!StartServer()) GTEST_SKIP() << "jackd is not installed";
    Start();
    // The recorder serves both passes, so the messages of the first must not satisfy the waits of
    // the second.
    messages.Clear();
    // Twenty seconds long, so that the end of the source seen below comes from the lost server and
    // not from the end of the file.
    const std::string tone = Tone("tone.wav", 20.0);
    Ref<IAudioSource> playing = Build("BASSASIO:0:1", tone);
    // This source is never started, but it has to be told of the loss too, or its owner would wait
    // for a card that is gone.
    Ref<IAudioSource> cued = Build("BASSASIO:0:2", tone);
    ASSERT_TRUE(playing && cued);
    playing->Start();
    ASSERT_TRUE(WaitUntil(
        [&] { return As<ICueableAudioSource>(playing)->GetPosition() > kTimeValuePerSecond / 5; }, 10s))
        << "the deck plays";
    const std::size_t before = instance_->Logger().Entries().size();
    if (crash)
      server_.kill();
    else
      server_.stop();

    ASSERT_TRUE(WaitUntil([&] { return !playing->GetIsPlaying(); }, 10s)) << "the playing source ended";
    EXPECT_TRUE(messages.WaitFor("AUDIOSOURCE_EOF", playing->GetObjectID(), 1, test::kPatience));
    EXPECT_TRUE(messages.WaitFor("AUDIOSOURCE_EOF", cued->GetObjectID(), 1, test::kPatience))
        << "every source of the card";
    const std::vector<std::string> errors = Logged(lcError, before);
    // One line for the card, not one for each of its two sources.
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("ASIO device 0 (JACK: system) is lost: ", 0), 0u) << errors[0];

    // The program goes on: the lost card takes no new source while the old ones are held, its
    // holds go with their sources, and the audio module's own devices still play.
    EXPECT_EQ(ErrorOf([&] { Build("BASSASIO:0:0", tone); }), "ASIO device 0: the JACK server is gone");
    playing = nullptr;
    cued = nullptr;
    bass_->GetAudioEngine().drainReaper();
    EXPECT_EQ(asio_->GetMixerReferences(0), 0);
    EXPECT_EQ(asio_->GetDeviceReferences(0), 0);
    EXPECT_EQ(bass_->GetDeviceReferences(0), 1) << "only the audio module's own hold of device 0";
    // With the old holds gone the card tries a new start instead of refusing as lost. Only the
    // fact that it fails is checked, not the text.
    EXPECT_NE(ErrorOf([&] { Build("BASSASIO:0:0", tone); }), "(no error)") << "no server to start on";
    Ref<IAudioSource> local = Build("BASS:1:0", tone);
    ASSERT_TRUE(local);
    local->Start();
    EXPECT_TRUE(WaitUntil(
        [&] { return As<ICueableAudioSource>(local)->GetPosition() > kTimeValuePerSecond / 10; }, 10s));
    local = nullptr;
    Stop();
  }
}

TEST_F(BassASIOModuleTest, APeriodChangeSetsTheReadAheadOfTheNextStartNeverUnderTwoUpdatePeriods) {
  if (!StartServer()) GTEST_SKIP() << "jackd is not installed";
  Start();
  const std::string tone = Tone("tone.wav", 1.0);
  // At 48 kHz a millisecond is 48 frames; an update period of 10 ms would give 2 * 10 * 48 = 960.
  const kaudio::Frames twoUpdates = 2 * bass_->GetAudioEngine().options().updatePeriodMs * 48;
  // The two periods reach the two sides of the rule. Twice 2048 is 4096 frames, where the server's
  // period decides; twice 64 is only 128, which is below two update periods as soon as one lasts 2
  // ms.
  for (const int period : {2048, 64}) {
    SCOPED_TRACE(period);
    // The card runs while the server's period changes: the news arrive, and the card's next
    // start reads ahead twice the new period, but never less than two update periods.
    Ref<IAudioSource> running = Build("BASSASIO:0:0", tone);
    ASSERT_TRUE(running);
    running->Start();
    const std::size_t before = instance_->Logger().Entries().size();
    ASSERT_TRUE(server_.setPeriod(period));
    // The new period is reported by the server at its own time, so the test waits for the log line
    // before it relies on period().
    ASSERT_TRUE(WaitUntil(
        [&] {
          for (const std::string& line : Logged(lcInfo, before))
            if (line.find("JACK period is now " + std::to_string(period) + " frames") != std::string::npos)
              return true;
          return false;
        },
        10s));
    EXPECT_EQ(asio_->GetJackBackend()->period(), period);
    running = nullptr;
    bass_->GetAudioEngine().drainReaper();
    // The card must have stopped completely, otherwise the AcquireMixer below would return the
    // running mixer with its old read-ahead instead of starting anew.
    ASSERT_EQ(asio_->GetMixerReferences(0), 0);
    std::shared_ptr<kaudio::Mixer> mixer = asio_->AcquireMixer(0, 0);
    ASSERT_TRUE(mixer);
    EXPECT_GE(mixer->readAheadFrames(), 2 * period);
    EXPECT_GE(mixer->readAheadFrames(), twoUpdates);
    if (period == 2048) {
      EXPECT_LT(mixer->readAheadFrames(), 2 * period + twoUpdates) << "not more than asked";
    }
    mixer.reset();
    // Gives back the hold of the AcquireMixer above, so that the next pass begins with a stopped
    // card.
    asio_->ReleaseMixer(0, 0);
  }
}

TEST_F(BassASIOModuleTest, NumbersOutsideTheArraysGiveTheirTexts) {
  if (!StartServer()) GTEST_SKIP() << "jackd is not installed";
  instance_->Config().WriteString("bass", "ASIO Device 0", "MultiChannelPair0", "2");
  Start();
  // The texts are compared whole because they differ by method: the acquiring calls name a
  // BASSASIO device, ReleaseMixer a BASS device, and GetDeviceSamplerate gives a general range
  // error. Speaker index 4 is the first one past the pairs 0 to 3 of eight channels.
  EXPECT_EQ(ErrorOf([&] { asio_->AcquireMixer(1, 0); }), "Invalid BASSASIO device: 1");
  EXPECT_EQ(ErrorOf([&] { asio_->AcquireDevice(-1); }), "Invalid BASSASIO device: -1");
  EXPECT_EQ(ErrorOf([&] { asio_->AcquireMixer(0, 4); }), "Invalid speaker index: 4");
  EXPECT_EQ(ErrorOf([&] { asio_->ReleaseMixer(3, 0); }), "Invalid BASS device: 3");
  EXPECT_EQ(ErrorOf([&] { asio_->GetDeviceSamplerate(1); }), "Range check error.");
  // Pair 1 lies inside the first group: no mixer starts there, and no hold is left behind.
  EXPECT_EQ(ErrorOf([&] { TBassASIOMixer mixer(Ref<IBassASIOModule>(asio_.get()), 0, 1); }),
            "Error creating BASSASIO mixer channel, device 0, speakers 1");
  EXPECT_EQ(asio_->GetMixerReferences(0), 0);
  EXPECT_EQ(asio_->GetDeviceReferences(0), 0);
}

TEST_F(BassASIOModuleTest, WithoutAServerThereAreNoDevicesAndTheProgramStarts) {
  // Declared before Start so that it is in force while the module looks for a server.
  NoJackServer absent;
  Start();
  EXPECT_TRUE(Offered().empty());
  // The value is the highest device number, so -1 stands for no card and 0 for one.
  EXPECT_EQ(asio_->GetMaxDevice(), -1);
  EXPECT_FALSE(devices_->GetCount() == 0) << "the audio module's own devices are there";
  bool told = false;
  for (const auto& entry : instance_->Logger().Entries())
    told = told || (entry.category == lcInfo && entry.text.find("no JACK server") != std::string::npos);
  EXPECT_TRUE(told);
}

TEST_F(BassASIOModuleTest, TheModuleNeedsTheAudioModule) {
  asio_ = Make<TBassASIOModule>(data_);
  EXPECT_EQ(ErrorOf([&] { asio_->Initialize(); }), "BassAudio module not found");
  // Dropped here so that Stop in TearDown does not finalise a module whose Initialize threw.
  asio_ = nullptr;
}

}  // namespace
}  // namespace kes::test
