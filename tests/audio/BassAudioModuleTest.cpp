/*
 * Checks the audio module on an offline backend, where output is rendered only as far as a test
 * advances it, so the recorded samples can be compared with the source frame by frame. One group
 * of tests covers what the module reads and offers at its start: cards, settings, add-ons and file
 * handlers. Another counts the holds on devices and mixers, and the last builds sources through
 * the offered devices and inspects the recording. Settings have to be written before Start, and
 * sources must be let go and the engine's reaper drained before the counts are expected to be back
 * at their resting values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "audio/BassAudioModule.h"
#include "audio/BassFileTypeHandler.h"
#include "audio/BassHelpers.h"
#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/remote/ClientList.h"
#include "core/types/TimeValue.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/platform/kaudio/FileFixtures.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

// Gives each test an instance with a factory, client list and device list, but no module yet: a
// test first writes its settings and then calls Start.
class BassAudioModuleTest : public ::testing::Test {
 protected:
  BassAudioModuleTest() {
    instance_->SetFactory(&factory_);
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    instance_->SetAudioDevices(Ref<IAudioDeviceList>(devices_.get()));
    // The default for all tests; one that needs other cards overwrites the key before Start.
    Config("General", "Backend", "offline");
  }
  // Finalises the module only while it is initialised, which leaves out one whose Initialize threw
  // and one that the test has finalised itself. The services go last because the module uses them
  // until then.
  ~BassAudioModuleTest() override {
    if (module_ && initialised_) module_->Finalize();
    devices_->Clear();
    module_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetAudioDevices(nullptr);
    instance_->SetClients(nullptr);
    instance_->SetFactory(nullptr);
  }

  void Config(const std::string& section, const std::string& key, const std::string& value) {
    instance_->Config().WriteString("bass", section, key, value);
  }
  // The flag is set after Initialize has returned, so an exception leaves it false and the
  // destructor does not finalise a module that was only half set up. A test that calls this again
  // must finalise the module it has before.
  TBassAudioModule& Start() {
    module_ = Make<TBassAudioModule>(data_);
    module_->SetAddOnFolder(folder_.File("plugins"));
    module_->Initialize();
    initialised_ = true;
    return *module_;
  }
  std::vector<std::string> DeviceNames() {
    std::vector<std::string> names;
    Ref<IStrings> list = module_->GetDeviceList();
    for (int i = 0; i < list->GetCount(); ++i)
      names.push_back(list->GetItem(i));
    return names;
  }
  // Gives the message of a thrown Exception, or "(no error)", so that both outcomes can be
  // compared as text.
  template <class F>
  std::string ErrorOf(F&& call) {
    try {
      call();
    } catch (const Exception& error) {
      return error.Message();
    }
    return "(no error)";
  }

  TempFolder folder_;
  // data_ is made from instance_, and factory_, devices_ and later the module from data_, so this
  // order of declaration has to stay.
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<TAudioDeviceList> devices_ = Make<TAudioDeviceList>(data_);
  Ref<TBassAudioModule> module_;
  // True from a successful Start until the module is finalised. A test that calls Finalize itself
  // must clear it, or the destructor would finalise a second time.
  bool initialised_ = false;
};

// Each card gives a default entry, speaker index 0, and one entry per channel pair, counted from
// 1. The value beside a name is card * 65536 + speaker index: the front pair of card 2 is 2 *
// 65536 + 1 = 131073 and has the ID "BASS:2:1", and the fourth pair of an eight-channel card is
// 65540, "BASS:1:4".
TEST_F(BassAudioModuleTest, EveryCardAndSpeakerPairIsOfferedWithItsDisplayName) {
  const struct {
    std::string backend;
    std::vector<std::string> names;
    std::vector<std::uint32_t> values;
    std::vector<std::string> logged;
  } cases[] = {
      {"offline:2",
       {"Offline 1 - default", "Offline 1 - front (1/2)", "Offline 2 - default", "Offline 2 - front (1/2)"},
       {65536, 65537, 2 * 65536, 2 * 65536 + 1},
       {"Audio device 1: Offline 1 (2 channels)", "Audio device 2: Offline 2 (2 channels)"}},
      {"offline:1x8",
       {"Offline - default", "Offline - front (1/2)", "Offline - rear (3/4)", "Offline - sub/center (5/6)",
        "Offline - 7/8"},
       {65536, 65537, 65538, 65539, 65540},
       {"Audio device 1: Offline (8 channels)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend);
    Config("General", "Backend", c.backend);
    const std::size_t before = instance_->Logger().Entries().size();
    Start();
    EXPECT_EQ(DeviceNames(), c.names);
    std::vector<std::string> logged;
    const auto entries = instance_->Logger().Entries();
    // Only lines added by this case count, since the log runs on through all cases.
    for (std::size_t i = before; i < entries.size(); ++i)
      if (entries[i].category == lcInfo && entries[i].text.rfind("Audio device ", 0) == 0)
        logged.push_back(entries[i].text);
    EXPECT_EQ(logged, c.logged);
    std::vector<std::uint32_t> values;
    for (int i = 0; i < module_->GetDeviceList()->GetCount(); ++i)
      values.push_back(module_->GetDeviceList()->GetData(i));
    EXPECT_EQ(values, c.values);
    // Stops the test on a wrong count, because the next line takes the last entry by index.
    ASSERT_EQ(devices_->GetCount(), static_cast<std::int32_t>(c.names.size()));
    const Ref<IAudioDevice> last = devices_->GetItem(devices_->GetCount() - 1);
    EXPECT_EQ(last->GetDisplayName(), c.names.back());
    EXPECT_EQ(last->GetID(), c.backend == "offline:2" ? "BASS:2:1" : "BASS:1:4");
    // Enumeration gives every card back; only the no-sound device stays held.
    EXPECT_EQ(module_->GetDeviceReferences(0), 1);
    EXPECT_EQ(module_->GetDeviceReferences(1), 0);
    EXPECT_FALSE(module_->GetAudioEngine().device(1));
    module_->Finalize();
    initialised_ = false;
    // The device list belongs to the fixture, not to the module, so it is emptied before the next
    // case counts its entries.
    devices_->Clear();
  }
}

TEST_F(BassAudioModuleTest, TheModuleIsTheManagerUntilFinalised) {
  Start();
  // The cast picks the interface of the module that GetBassManager returns, so that the two
  // pointers can be compared.
  EXPECT_EQ(GetBassManager(data_).get(), static_cast<IBassManager*>(module_.get()));
  EXPECT_EQ(module_->GetID(), "BassAudio");
  EXPECT_EQ(module_->GetDescription(), "WDM Audio");
  module_->Finalize();
  initialised_ = false;
  EXPECT_EQ(module_->GetDeviceReferences(0), 0);
  // Finalize takes the module out of reach of the lookup, although module_ still holds the object.
  EXPECT_EQ(ErrorOf([&] { GetBassManager(data_); }), "BassManager module not found");
}

TEST_F(BassAudioModuleTest, DevicesAreInitialisedOnceAndFreedWithTheirLastHolder) {
  Start();
  kaudio::Engine& engine = module_->GetAudioEngine();
  module_->AcquireDevice(1, 0);
  // Keeps the device object to compare it after the second AcquireDevice: the same pointer means
  // that the card was not opened again.
  std::shared_ptr<kaudio::Device> first = engine.device(1);
  ASSERT_TRUE(first);
  module_->AcquireDevice(1, 0);
  EXPECT_EQ(engine.device(1), first);
  // The test's own reference has to go before the releases, so that only the holds of the module
  // are left to keep the device open.
  first.reset();
  EXPECT_EQ(module_->GetDeviceReferences(1), 2);
  module_->ReleaseDevice(1);
  EXPECT_TRUE(engine.device(1));
  module_->ReleaseDevice(1);
  EXPECT_FALSE(engine.device(1));
  // One release more than there were acquisitions. It is ignored: the count stays at 0 instead of
  // falling to -1, which would spoil the next acquisition.
  module_->ReleaseDevice(1);
  EXPECT_EQ(module_->GetDeviceReferences(1), 0);

  // With bdoKeepOpen the engine keeps the device even after the last holder has gone.
  module_->SetDeviceOptions(1, {bdoSampleFloat, bdoKeepOpen});
  module_->AcquireDevice(1, 0);
  module_->ReleaseDevice(1);
  EXPECT_TRUE(engine.device(1));

  // The default backend has a single card, number 1, next to the no-sound device 0, so 2 is the
  // first number out of range.
  EXPECT_EQ(ErrorOf([&] { module_->AcquireDevice(2, 0); }), "Invalid BASS device: 2");
  EXPECT_EQ(ErrorOf([&] { module_->ReleaseDevice(-1); }), "Invalid BASS device: -1");
}

TEST_F(BassAudioModuleTest, MixersAreSharedPerPairAndHoldTheirDevice) {
  Start();
  kaudio::Engine& engine = module_->GetAudioEngine();
  std::shared_ptr<kaudio::Mixer> mixer = module_->AcquireMixer(1, 0);
  ASSERT_TRUE(mixer);
  EXPECT_EQ(mixer->active(), kaudio::Active::Playing);
  // The comparison itself acquires the mixer a second time; the count of 2 below and the two
  // releases of pair 0 further down come from it.
  EXPECT_EQ(module_->AcquireMixer(1, 0), mixer);
  EXPECT_EQ(module_->GetMixerReferences(1, 0), 2);
  // A mixer holds its device once, however many holders it has itself. The second mixer, for
  // speaker index 1, is what raises the device count to 2.
  EXPECT_EQ(module_->GetDeviceReferences(1), 1);
  std::shared_ptr<kaudio::Mixer> front = module_->AcquireMixer(1, 1);
  EXPECT_NE(front, mixer);
  EXPECT_EQ(module_->GetDeviceReferences(1), 2);
  // A two-channel card has the indexes 0 (default) and 1 (front) only. The refused call must leave
  // no hold on the card, which the zero at the end confirms.
  EXPECT_EQ(ErrorOf([&] { module_->AcquireMixer(1, 2); }), "Invalid speaker index: 2");
  module_->ReleaseMixer(1, 0);
  module_->ReleaseMixer(1, 0);
  module_->ReleaseMixer(1, 1);
  mixer.reset();
  front.reset();
  EXPECT_EQ(module_->GetMixerReferences(1, 0), 0);
  EXPECT_EQ(module_->GetDeviceReferences(1), 0);
  EXPECT_FALSE(engine.device(1));
}

TEST_F(BassAudioModuleTest, AMixerThatCannotBeMadeGivesItsDeviceBack) {
  Start();
  // The no-sound device plays nothing, so no mixer can be made on it.
  const std::string error = ErrorOf([&] { module_->AcquireMixer(0, 0); });
  // Only the beginning is compared, with device and speaker index; the reason after it comes from
  // elsewhere.
  EXPECT_EQ(error.rfind("Error creating BASS mixer channel 0/0: ", 0), 0u) << error;
  EXPECT_EQ(module_->GetMixerReferences(0, 0), 0);
  // The one hold left is the module's own, taken when it initialised; the failed mixer's hold is
  // gone.
  EXPECT_EQ(module_->GetDeviceReferences(0), 1);
}

TEST_F(BassAudioModuleTest, DeviceSettingsComeFromTheConfiguration) {
  // Zero is not taken as a value: rate and buffer size fall back to 44100 and 500. Device 1 sets
  // no options either, so its result also shows that bdoSampleFloat is on unless it is switched
  // off.
  Config("Device 1", "Samplerate", "0");
  Config("Device 1", "BufferSize", "0");
  Config("Device 0", "Samplerate", "48000");
  Config("Device 0", "BufferSize", "250");
  Config("Device 0", "SampleFloat", "off");
  Config("Device 0", "SoftwareMixing", "on");
  Config("Device 0", "KeepOpen", "on");
  Start();
  EXPECT_EQ(module_->GetDeviceSamplerate(1), 44100);
  EXPECT_EQ(module_->GetDeviceBufferSize(1), 500);
  EXPECT_EQ(module_->GetDeviceOptions(1), TBassDeviceOptions{bdoSampleFloat});
  EXPECT_EQ(module_->GetDeviceSamplerate(0), 48000);
  EXPECT_EQ(module_->GetDeviceBufferSize(0), 250);
  EXPECT_EQ(module_->GetDeviceOptions(0), (TBassDeviceOptions{bdoSoftwareMixing, bdoKeepOpen}));
  EXPECT_EQ(module_->GetMaxDevice(), 1);
  EXPECT_EQ(ErrorOf([&] { module_->GetDeviceOptions(2); }), "Invalid BASS device: 2");
}

TEST_F(BassAudioModuleTest, OnlyIntegerNetworkSettingsReplaceTheDefaults) {
  // The expected values come from a default-made NetOptions, so the test follows when the engine's
  // defaults change.
  const kaudio::NetOptions defaults;
  // Neither a word nor an empty text is an integer, so both keys leave the default alone, while 40
  // and 2500 are taken over.
  Config("General", "NetworkBuffer", "lots");
  Config("General", "NetworkPreBuffer", "40");
  Config("General", "NetworkConnectionTimeout", "2500");
  Config("General", "NetworkReadTimeout", "");
  Start();
  const kaudio::NetOptions net = module_->GetAudioEngine().netOptions();
  EXPECT_EQ(net.bufferMs, defaults.bufferMs);
  EXPECT_EQ(net.prebufferPercent, 40);
  EXPECT_EQ(net.connectTimeoutMs, 2500);
  EXPECT_EQ(net.readTimeoutMs, defaults.readTimeoutMs);
  EXPECT_TRUE(net.followPlaylists);
  EXPECT_EQ(net.userAgent, "Kestrova/" + module_->GetVersion());
}

TEST_F(BassAudioModuleTest, ADecoderWarningIsLoggedWithTheFileName) {
  const std::string wav = folder_.File("tone.wav"), flac = folder_.File("promise.flac");
  kaudio::test::AudioFixtures::writeTone(wav, 4410);
  // Needs the sox program on the machine. The quotes keep a folder name with spaces together in
  // the command.
  kaudio::test::AudioFixtures::run("sox '" + wav + "' '" + flac + "'");
  auto bytes = kaudio::test::AudioFixtures::bytes(flac);
  // The FLAC header now promises 441000 frames, a hundred times the 4410 that are in the file. The
  // stream has to report the real length, and the mismatch is what causes the warning.
  kaudio::test::AudioFixtures::setFlacTotal(bytes, 441000);
  kaudio::test::AudioFixtures::write(flac, bytes);
  Start();
  auto stream = module_->GetAudioEngine().openFile(flac, kaudio::Decode, 0, 0);
  EXPECT_EQ(stream->length(), std::optional<kaudio::Frames>(4410));
  ASSERT_EQ(instance_->Logger().Count(lcWarning), 1u);
  for (const auto& entry : instance_->Logger().Entries())
    if (entry.category == lcWarning) {
      EXPECT_EQ(entry.text.rfind(flac + ": ", 0), 0u) << entry.text;
    }
}

TEST_F(BassAudioModuleTest, AddOnsLoadTheirExtensionsAndAFailingOneIsLogged) {
  // The folder is filled before Start because add-ons are loaded while the module initialises. It
  // holds one that loads, one with the right ending but no library inside, and one with an ending
  // that is passed over without a log line.
  const std::filesystem::path plugins = folder_.File("plugins");
  std::filesystem::create_directories(plugins);
  std::filesystem::copy_file(KES_TEST_ADDON, plugins / "raw.so");
  std::ofstream(plugins / "broken.so") << "no shared object";
  std::ofstream(plugins / "readme.txt") << "ignored";
  Start();
  Ref<IStrings> loaded = module_->GetPlugins();
  ASSERT_EQ(loaded->GetCount(), 1);
  EXPECT_EQ(loaded->GetItem(0), "raw.so");
  Ref<IStrings> extensions = instance_->GetSupportedFileExtensions();
  for (const char* extension :
       {".mp3", ".mp2", ".mus", ".00", ".03", ".mpa", ".ogg", ".wav", ".aif", ".flac", ".kraw", ".kr"})
    EXPECT_GE(extensions->IndexOf(extension), 0) << extension;
  EXPECT_LT(extensions->IndexOf(".so"), 0);
  const auto errors = instance_->Logger().Entries();
  // Exactly one error must be there: the broken add-on is reported, the text file is not. This
  // also lets the loop below simply assign `found`.
  ASSERT_EQ(instance_->Logger().Count(lcError), 1u);
  bool found = false;
  for (const auto& entry : errors)
    if (entry.category == lcError) found = entry.text.rfind("Error loading BASS plugin broken.so: ", 0) == 0;
  EXPECT_TRUE(found);
}

TEST_F(BassAudioModuleTest, RecordDevicesAreRangeChecked) {
  Start();
  // Number 0 is already out of range here, but -1 is accepted by both calls and does nothing that
  // could throw.
  EXPECT_EQ(ErrorOf([&] { module_->AcquireRecordDevice(0); }), "Invalid BASS record device: 0");
  EXPECT_EQ(ErrorOf([&] { module_->AcquireRecordDevice(-1); }), "(no error)");
  EXPECT_EQ(ErrorOf([&] { module_->ReleaseRecordDevice(-1); }), "(no error)");
}

TEST_F(BassAudioModuleTest, AnUnknownBackendSettingIsAClearError) {
  Config("General", "Backend", "soundblaster");
  // Made by hand instead of with Start, so that initialised_ stays false and the destructor leaves
  // out Finalize.
  module_ = Make<TBassAudioModule>(data_);
  EXPECT_EQ(ErrorOf([&] { module_->Initialize(); }), "Invalid audio backend: soundblaster");
}

TEST_F(BassAudioModuleTest, TheRegisteredHandlerReadsFilesThroughTheModule) {
  Start();
  const std::string wav = folder_.File("tone.wav");
  kaudio::test::AudioFixtures::writeTone(wav, 22050);
  Ref<IFileTypeHandlerClass> handlerClass;
  // The factory lists its classes by the interface they create. The one wanted is picked by its
  // class ID and then asked for the interface that can make handlers.
  for (const Ref<IFactoryClass>& cls : factory_.GetClasses(IFileTypeHandler::IID))
    if (cls->GetClassID() == "TBassFileTypeHandler") handlerClass = Query<IFileTypeHandlerClass>(cls);
  ASSERT_TRUE(handlerClass);
  EXPECT_FALSE(factory_.GetClasses(IAudioSourceFactory::IID).empty());
  auto item = Make<TFakePlaylistItem>(data_);
  item->SetFilename(wav);
  Ref<IFileTypeHandler> handler = As<IFileTypeHandler>(handlerClass->CreateInstance(data_));
  // The handler holds the no-sound device for as long as it lives, on top of the module's own
  // hold; letting go of it below brings the count back to 1.
  EXPECT_EQ(module_->GetDeviceReferences(0), 2);
  handler->SetItem(Ref<IFilePlaylistItem>(item.get()));
  handler->ReadDuration();
  // 22050 frames at 44100 Hz are half a second.
  EXPECT_EQ(item->GetDuration(), kTimeValuePerSecond / 2);
  handler = nullptr;
  EXPECT_EQ(module_->GetDeviceReferences(0), 1);
}

TEST_F(BassAudioModuleTest, AnOfferedDeviceSoundsAFileDirectlyAndThroughItsMixer) {
  Start();
  const std::string wav = folder_.File("ramp.wav");
  constexpr kaudio::Frames kFrames = 4410;
  WriteRampWav(wav, kFrames);
  // The cast to a reference throws if the backend is not the offline one, so a wrong setting ends
  // the test here.
  auto& backend = dynamic_cast<kaudio::OfflineBackend&>(module_->GetAudioEngine().backend());
  const Ref<IAudioDevice> device = devices_->GetItem(0);
  ASSERT_EQ(device->GetID(), "BASS:1:0");
  for (const bool mixerPath : {false, true}) {
    SCOPED_TRACE(mixerPath ? "mixer path" : "direct path");
    // The options are set before the source is built, since they decide its path: with
    // bdoSoftwareMixing it plays through the shared mixer of its card, without it no mixer is
    // made.
    module_->SetDeviceOptions(1, mixerPath ? TBassDeviceOptions{bdoSampleFloat, bdoSoftwareMixing}
                                           : TBassDeviceOptions{bdoSampleFloat});
    auto item = Make<TFakePlaylistItem>(data_);
    item->SetFilename(wav);
    Ref<IAudioSource> source = device->BuildFileSource(Ref<IPlaylistItem>(item.get()), wav);
    ASSERT_TRUE(source);
    EXPECT_EQ(module_->GetMixerReferences(1, 0), mixerPath ? 1 : 0);
    // The recording goes on across both passes, so the search for sound begins at the frame
    // reached so far.
    const kaudio::Frames from = backend.rendered(1);
    source->Start();
    backend.advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(FlushDispatch(data_));
    const std::vector<float>& out = backend.recording(1);
    kaudio::Frames first = -1;
    for (kaudio::Frames f = from; f < backend.rendered(1) && first < 0; ++f)
      if (out[static_cast<std::size_t>(2 * f + 1)] != 0.0f) first = f;
    ASSERT_GE(first, 0);
    // Ten points, 441 frames apart, from 0 to 3969. The left channel carries the frame number, so
    // a lost, repeated or shifted frame shows up as a wrong number.
    for (kaudio::Frames k = 0; k < kFrames; k += 441) {
      const std::size_t at = static_cast<std::size_t>(2 * (first + k));
      EXPECT_EQ(RampFrame(out[at]), k);
      EXPECT_FLOAT_EQ(out[at + 1], kRight);
    }
    // The frame right after the last one of the file must be silent: the end is neither cut short
    // nor drawn out.
    EXPECT_EQ(out[static_cast<std::size_t>(2 * (first + kFrames) + 1)], 0.0f);
    source = nullptr;
    module_->GetAudioEngine().drainReaper();
    EXPECT_EQ(module_->GetMixerReferences(1, 0), 0);
    EXPECT_EQ(module_->GetDeviceReferences(1), 0);
  }
}

/// Where the output frames [from, to) of `channel` and `channel + 1` of a card with `outputs`
/// channels differ from frames `first`.. of the test signal with `right` on the right; empty when
/// they are the same to the bit.
std::string SignalMismatch(const std::vector<float>& out, int outputs, int channel, kaudio::Frames from,
                           kaudio::Frames to, kaudio::Frames first, float right) {
  for (kaudio::Frames f = from; f < to; ++f) {
    // The recording is interleaved by card channel: with 6 outputs and channel 4, frame 10 is at
    // 64 and 65.
    const std::size_t at = static_cast<std::size_t>(f * outputs + channel);
    // Maps card frames to source frames: with from = 1000 and first = 0, card frame 1002 must hold
    // source frame 2.
    const kaudio::Frames k = first + f - from;
    if (out[at] != RampValue(k) || out[at + 1] != right)
      return "card frame " + std::to_string(f) + ": L=" + std::to_string(out[at]) +
             " R=" + std::to_string(out[at + 1]) + ", expected source frame " + std::to_string(k);
  }
  return {};
}

/// Where `channel` and `channel + 1` are not silent in [from, to); empty when they are.
std::string SoundIn(const std::vector<float>& out, int outputs, int channel, kaudio::Frames from,
                    kaudio::Frames to) {
  for (kaudio::Frames f = from; f < to; ++f) {
    const std::size_t at = static_cast<std::size_t>(f * outputs + channel);
    if (out[at] != 0.0f || out[at + 1] != 0.0f) return "sound at card frame " + std::to_string(f);
  }
  return {};
}

/// Three output devices of one six-channel card (default, rear and sub/center) sound a file
/// each at the same time through the software mixers, with one mixer for the card or one per
/// pair: every pair of the card plays exactly its own device's file, and stopping one leaves
/// the others untouched.
TEST_F(BassAudioModuleTest, EachPairOfACardPlaysItsOwnDevicesSourcesThroughTheSoftwareMixers) {
  constexpr int kOutputs = 6;
  Config("General", "Backend", "offline:1x6");
  Start();
  auto& backend = dynamic_cast<kaudio::OfflineBackend&>(module_->GetAudioEngine().backend());
  // Three seconds, while each mode advances the card by two, so no file reaches its end.
  constexpr kaudio::Frames kFileFrames = 3 * 44100;
  struct Output {
    std::int32_t device;  // index in the audio device list
    std::int32_t speakers;
    int channel;  // first card channel of the pair
    float right;  // the right channel of its file
  };
  // The default device, index 0, sounds on channels 0 and 1; the others start at 2 * (speakers -
  // 1). The right levels all differ, so sound on the wrong pair is noticed, and they are powers of
  // two, which a float holds exactly.
  const Output outputs[] = {{0, 0, 0, 0.5f}, {2, 2, 2, 0.25f}, {3, 3, 4, 0.125f}};
  struct Mode {
    const char* name;
    TBassDeviceOptions options;
    std::int32_t mixerHolders[4];  // per speaker pair 0..3
    std::int32_t cardHolders;
  };
  // With one mixer for the card all three sources hold the mixer of pair 0, and that mixer holds
  // the card once. With a mixer per pair each source has its own, and the three mixers hold the
  // card three times.
  const Mode modes[] = {
      {"one mixer for the card",
       {bdoSampleFloat, bdoSoftwareMixing, bdoMultichannelSoftwareMixing},
       {3, 0, 0, 0},
       1},
      {"a mixer per pair", {bdoSampleFloat, bdoSoftwareMixing}, {1, 0, 1, 1}, 3},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    // Takes effect for sources built from here on. The mode before has given everything back, so
    // no mixer of the other kind is left.
    module_->SetDeviceOptions(1, mode.options);
    std::vector<Ref<IAudioSource>> sources;
    for (const Output& o : outputs) {
      const std::string wav = folder_.File("pair" + std::to_string(o.speakers) + ".wav");
      const float right = o.right;
      WriteStereoFloatWav(wav, kFileFrames, RampValue, [right](std::int64_t) { return right; });
      const Ref<IAudioDevice> device = devices_->GetItem(o.device);
      ASSERT_EQ(device->GetID(), "BASS:1:" + std::to_string(o.speakers));
      auto item = Make<TFakePlaylistItem>(data_);
      item->SetFilename(wav);
      sources.push_back(device->BuildFileSource(Ref<IPlaylistItem>(item.get()), wav));
      ASSERT_TRUE(sources.back());
    }
    for (std::int32_t pair = 0; pair < 4; ++pair)
      EXPECT_EQ(module_->GetMixerReferences(1, pair), mode.mixerHolders[pair]) << "pair " << pair;
    EXPECT_EQ(module_->GetDeviceReferences(1), mode.cardHolders) << "the card is initialised once for all";

    const kaudio::Frames from = backend.rendered(1);
    for (const Ref<IAudioSource>& source : sources)
      source->Start();
    backend.advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(FlushDispatch(data_));
    // Taken before Stop is called. What was mixed ahead by then may still be heard, so the silence
    // is expected some frames later.
    const kaudio::Frames stoppedAt = backend.rendered(1);
    sources[1]->Stop();
    backend.advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(FlushDispatch(data_));
    const kaudio::Frames end = backend.rendered(1);
    ASSERT_LT(end - from, kFileFrames) << "every file is still playing";

    const std::vector<float>& out = backend.recording(1);
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
      const Output& o = outputs[i];
      SCOPED_TRACE("pair at channel " + std::to_string(o.channel));
      // The sources need not become audible on the same frame, so the start is searched for each
      // pair by its constant right channel.
      kaudio::Frames first = from;
      while (first < stoppedAt && out[static_cast<std::size_t>(first * kOutputs + o.channel + 1)] == 0.0f)
        ++first;
      ASSERT_LT(first, stoppedAt) << "never sounded";
      // Before its own file begins, a pair must not carry any of the others' sound.
      EXPECT_EQ(SoundIn(out, kOutputs, o.channel, from, first), "");
      kaudio::Frames last = end;
      if (i == 1) {
        // Stopped: heard to the frame where the stop reached the output, silent afterwards.
        last = first;
        while (last < end && out[static_cast<std::size_t>(last * kOutputs + o.channel + 1)] != 0.0f)
          ++last;
        EXPECT_GT(last, stoppedAt);
        // The silence must begin at least a quarter of a second, 11025 frames, before the end, so
        // the stop has about 750 ms of the second rendered after it to get through.
        EXPECT_LT(last, end - 44100 / 4) << "the stop was heard";
        EXPECT_EQ(SoundIn(out, kOutputs, o.channel, last, end), "");
      }
      // Compares every frame from the first sound on. For the two sources that were not stopped
      // the range runs to the end and so covers the moment when their neighbour fell silent.
      EXPECT_EQ(SignalMismatch(out, kOutputs, o.channel, first, last, 0, o.right), "");
    }

    // All sources must go before the counts are read, since in the shared mode any one of them
    // keeps the mixer and the card held.
    for (Ref<IAudioSource>& source : sources)
      source = nullptr;
    module_->GetAudioEngine().drainReaper();
    for (std::int32_t pair = 0; pair < 4; ++pair)
      EXPECT_EQ(module_->GetMixerReferences(1, pair), 0) << "pair " << pair;
    EXPECT_EQ(module_->GetDeviceReferences(1), 0);
    EXPECT_FALSE(module_->GetAudioEngine().device(1));
  }
}

/// kaudio keeps a channel on the device it was made on, so no source of the module can move to
/// another output device while it exists: each says so, refuses with the common text, and plays
/// on where it is, untouched.
TEST_F(BassAudioModuleTest, ASourceRefusesToChangeItsDeviceAndPlaysOnWhereItIs) {
  Config("General", "Backend", "offline:2");
  Start();
  auto& backend = dynamic_cast<kaudio::OfflineBackend&>(module_->GetAudioEngine().backend());
  const std::string wav = folder_.File("ramp.wav");
  WriteRampWav(wav, 2 * 44100);
  // The list has default and front of card 1 at 0 and 1, then those of card 2 at 2 and 3.
  const Ref<IAudioDevice> card1 = devices_->GetItem(0);
  const Ref<IAudioDevice> card1Front = devices_->GetItem(1);
  const Ref<IAudioDevice> card2 = devices_->GetItem(3);
  ASSERT_EQ(card1->GetID(), "BASS:1:0");
  ASSERT_EQ(card1Front->GetID(), "BASS:1:1");
  ASSERT_EQ(card2->GetID(), "BASS:2:1");
  struct Case {
    const char* path;
    TBassDeviceOptions options;
    bool exact;  // the tempo stage reshapes the samples a little even at tempo 0
  };
  const Case cases[] = {
      {"direct", {bdoSampleFloat}, true},
      {"direct with tempo", {bdoSampleFloat, bdoPitching}, false},
      {"mixer", {bdoSampleFloat, bdoSoftwareMixing}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    module_->SetDeviceOptions(1, c.options);
    module_->SetDeviceOptions(2, c.options);
    auto item = Make<TFakePlaylistItem>(data_);
    item->SetFilename(wav);
    Ref<IAudioSource> source = card1->BuildFileSource(Ref<IPlaylistItem>(item.get()), wav);
    ASSERT_TRUE(source);
    const kaudio::Frames from = backend.rendered(1);
    source->Start();
    backend.advance(std::chrono::milliseconds(700));
    // Both kinds of move are tried in the middle of playback: to another card, and to another pair
    // of the same card.
    for (const Ref<IAudioDevice>& target : {card2, card1Front}) {
      SCOPED_TRACE(target->GetID());
      EXPECT_FALSE(source->CanChangeDevice(target));
      EXPECT_EQ(ErrorOf([&] { source->ChangeDevice(target); }), "ChangeDevice: not supported");
    }
    // Together with the first 700 ms this makes 1.4 seconds of a two-second file, so the source
    // must still be playing afterwards.
    backend.advance(std::chrono::milliseconds(700));
    ASSERT_TRUE(FlushDispatch(data_));
    EXPECT_TRUE(source->GetIsPlaying());
    EXPECT_EQ(module_->GetDeviceReferences(2), 0) << "the other card was never opened";

    const std::vector<float>& out = backend.recording(1);
    const kaudio::Frames end = backend.rendered(1);
    kaudio::Frames first = from;
    while (first < end && out[static_cast<std::size_t>(2 * first + 1)] == 0.0f)
      ++first;
    // Leaves at least half a second of sound, 22050 frames, for the comparison below.
    ASSERT_LT(first, end - 44100 / 2) << "sounding on its own card";
    if (c.exact) {
      EXPECT_EQ(SignalMismatch(out, 2, 0, first, end, 0, kRight), "");
    } else {
      // Where the samples are reshaped, only gaps can be looked for: the right channel is constant
      // in the file, so a zero means a break. The last half second lies wholly after the refused
      // moves, since 700 ms were rendered after them.
      for (kaudio::Frames f = end - 44100 / 2; f < end; ++f)
        ASSERT_NE(out[static_cast<std::size_t>(2 * f + 1)], 0.0f) << "a gap at card frame " << f;
    }
    // The file has not ended yet, so the source is stopped before it is let go and the card's
    // count is read.
    source->Stop();
    source = nullptr;
    module_->GetAudioEngine().drainReaper();
    EXPECT_EQ(module_->GetDeviceReferences(1), 0);
  }
}

}  // namespace
}  // namespace kes::test
