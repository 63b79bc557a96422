/*
 * Tests the streaming encoder, its module, actions and connections on an offline audio backend
 * with a hand-moved clock. The fixture writes an ini file, starts the modules and keeps the
 * encoder; tests then drive it by remote commands, setters, actions or posted messages and read
 * back states, logs, recorded messages and files. With a local output the programme moves as a
 * test advances device 1; without one it follows the clock, measured from startTick_. The aircheck
 * tests feed a counting signal, so that a single lost or doubled frame shows in the recorded file.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/streaming/AircheckEncoderConnection.h"
#include "audio/streaming/BaseEncoderConnection.h"
#include "audio/streaming/BassStreamingEncoder.h"
#include "audio/streaming/BassStreamingModule.h"
#include "audio/streaming/EncoderConnectionList.h"
#include "core/interfaces/IActionList.h"
#include "core/module/ModuleList.h"
#include "core/types/Clock.h"
#include "platform/kaudio/Encoder.h"
#include "platform/kaudio/FileStream.h"
#include "platform/kaudio/RecordFileInput.h"
#include "platform/kaudio/Tap.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "tests/audio/AutomationTestSupport.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"

namespace kes::test {
namespace {

using kaudio::Frames;

// The rate with which the tests turn milliseconds into frames, and the one the encoder falls back
// to: 100 ms are 4410 frames.
constexpr Frames kRate = 44100;
/// What one read of the pull thread takes (a level reading consumes 20 ms).
constexpr Frames kReadBlock = kRate / 50;

/// A connection of the test: its state is set by the test, so that its change reaches the
/// encoder as the list's message; with a program it feeds the program while connected.
class TTestEncoderConnection final : public TBaseEncoderConnection {
  KES_CLASS(TTestEncoderConnection, TBaseEncoderConnection)
 public:
  using TBaseEncoderConnection::TBaseEncoderConnection;
  // Plays the server's answer. Both setters run inside one update, so the listeners of the
  // connection get one change message with both flags, which ChangeFlagsAndLocalOutputRebuilds
  // checks as 0x12000.
  void Answer(std::int32_t listeners) {
    Updating(*this, [&] {
      SetState(ecsConnected);
      SetListeners(listeners);
    });
  }
  // The encoder process behind the feed, for tests that look at its pid and at its tap's counters.
  kaudio::Encoder* Running() { return Feed(); }

  // Command line of the feeding process, one argument per entry. It must be set before the
  // connection connects; left empty, no process is started.
  std::vector<std::string> program;
  // Titles of the items announced to this connection, in order of arrival.
  std::vector<std::string> started;

 protected:
  void DoConnect() override {
    // Without a program the state stays as it is until the test calls Answer.
    if (program.empty()) return;
    kaudio::EncoderOptions options;
    options.argv = program;
    // Kept short because the program under test, "sleep 60", does not end by itself in time, and
    // Disconnect has to return within three seconds.
    options.stopGrace = std::chrono::milliseconds(300);
    StartFeed(std::move(options));
  }
  void DoDisconnect() override { StopFeed(); }
  void DoItemStarted(const Ref<IPlaylistItem>& item) override { started.push_back(item->GetTitle()); }
  std::string DoGetCaption() override { return "Stalled server"; }
};
KES_DEFINE_CLASS(TTestEncoderConnection)

/// The streaming module on the audio module of the offline backend (two devices), with the
/// instance's remote controller, device lists and module list, under a manual clock: the pull
/// thread renders only as far as the test moves the clock. Test thread.
class EncoderTest : public AutomationAudioBase, public ::testing::Test {
 protected:
  EncoderTest() : AutomationAudioBase("kes-encoder") {}
  ~EncoderTest() override {
    // The streaming module goes down first, while the audio module its encoder mixes on is still
    // up. The pointer is null when a test has already finalized the module itself, or when it
    // ended before the module was made.
    if (streaming_) streaming_->Finalize();
    streaming_ = nullptr;
    ReleaseAll(1);
    instance_->SetModules(nullptr);
  }

  /// The instance, the audio module with a file-fed record device playing `tone.wav` (0.25 on
  /// the right), and the streaming module with `encoderIni` as config/encoder.ini.
  void Start(const std::string& encoderIni) {
    std::filesystem::create_directories(folder_.File("config"));
    // The temporary stream is closed at the end of the statement, so the settings are complete on
    // disk before any module starts.
    std::ofstream(folder_.File("config/encoder.ini")) << encoderIni;
    PrepareInstance("[General]\nBackend=offline:2\n");
    instance_->SetModules(modules_);
    StartModule();
    // The cast to a reference throws if the engine runs on another backend, so a wrong setup fails
    // here and not in a later comparison of samples.
    backend_ = &dynamic_cast<kaudio::OfflineBackend&>(module_->GetAudioEngine().backend());
    module_->AcquireDevice(1, 0);
    WriteLevelWav(folder_.File("tone.wav"), 10 * kRate, 0.25f);
    // The tone lasts ten seconds, longer than any test here lets the live feed run on device 1.
    module_->GetAudioEngine().addRecordBackend(
        std::make_unique<kaudio::RecordFileInput>(std::vector<std::string>{folder_.File("tone.wav")}));
    streaming_ = Make<TBassStreamingModule>(data_);
    modules_->Add(Ref<IModule>(static_cast<IBassStreamingModule*>(streaming_.get())));
    streaming_->Initialize();
    encoder_ = Ref<TBassStreamingEncoder>(&dynamic_cast<TBassStreamingEncoder&>(*streaming_->GetEncoder()));
  }
  /// The frames the encoder mixer has given its readers.
  Frames Delivered() { return encoder_->GetChannel()->position(); }
  /// Moves the clock on by `ms` in steps of 100 ms, each time until the pull thread caught up.
  bool AdvanceClock(std::int64_t ms) {
    // For 250 ms the steps are 100, 100 and 50. Small steps keep the clock from running far ahead
    // of the pull thread, which would skip the gap with a warning, as
    // AClockJumpIsSkippedWithOneWarningAndNoBurst shows.
    for (std::int64_t done = 0; done < ms; done += 100) {
      const std::int64_t step = std::min<std::int64_t>(100, ms - done);
      clock_.Advance(step);
      // The target counts from startTick_ and not from the last step, so rounding does not add up.
      // With startTick_ 300 ms back it is 300 * 44100 / 1000 = 13230 frames.
      const Frames target = (clock_.TickCount64() - startTick_) * kRate / 1000;
      if (!WaitUntil([&] { return Delivered() >= target; })) return false;
    }
    return true;
  }
  // Runs a remote command and waits until the messages it caused are delivered, so the caller can
  // compare states and messages at once. A failed ASSERT leaves only this helper; the calling test
  // runs on.
  void Command(const std::string& command) {
    instance_->GetRemoteController()->ExecuteCommand(command);
    ASSERT_TRUE(FlushDispatch(data_));
  }
  // Returns the flags of the encoder's own change messages in order, then empties the recorder, so
  // the next call sees only what came since. Messages of other senders are cleared too: a test
  // that needs them has to read the recorder first.
  std::vector<std::int32_t> EncoderChanges() {
    std::vector<std::int32_t> flags;
    for (const RecordedMessage& m : recorder_.Messages())
      if (m.name == "ENCODER_CHANGE" && m.sender == encoder_->GetObjectID())
        flags.push_back(m.params.at(0).AsInteger());
    recorder_.Clear();
    return flags;
  }
  // Counts the lines of one category that contain `part`. The log is not emptied in between, so
  // the number covers the whole test so far; an unchanged count later means that nothing was
  // logged again.
  std::size_t Logged(TLogCategory category, const std::string& part) {
    std::size_t count = 0;
    for (const std::string& line : logger_->SystemLines(category))
      if (line.find(part) != std::string::npos) ++count;
    return count;
  }

  ManualClock clock_;
  // The clock reading that stands for frame 0 of the programme. It is declared after clock_
  // because members are initialized in order of declaration and this one reads the clock. Tests
  // move it when the mixer has been driven by something other than the clock.
  std::int64_t startTick_ = clock_.TickCount64();
  Ref<TModuleList> modules_ = Make<TModuleList>();
  Ref<TBassStreamingModule> streaming_;
  Ref<TBassStreamingEncoder> encoder_;
  // Borrowed from the audio module's engine, not owned; null until Start has run.
  kaudio::OfflineBackend* backend_ = nullptr;
  MessageRecorder recorder_{data_};
};

// The device list must hold the encoder exactly once while the module is up, and no longer after
// Finalize. Counting the devices that do not answer the encoder's interface shows that the query
// tells the encoder from sound cards.
TEST_F(EncoderTest, TheModuleOffersTheEncoderAsADeviceAndListsItsCommands) {
  Start("");
  ASSERT_TRUE(encoder_);
  std::int32_t encoders = 0, others = 0;
  for (std::int32_t i = 0; i < devices_->GetCount(); ++i) {
    Ref<IAudioDevice> device = devices_->GetItem(i);
    if (device->GetID() == "Encoder") ++encoders;
    // A query for the encoder answers the encoder only, never a sound card.
    if (!Query<IBassStreamingEncoder>(device)) ++others;
  }
  EXPECT_EQ(encoders, 1);
  EXPECT_EQ(others, devices_->GetCount() - 1);
  EXPECT_EQ(streaming_->GetID(), "BassStreaming");
  const Ref<IStrings> commands = streaming_->GetCommandList();
  std::vector<std::string> words;
  for (int i = 0; i < commands->GetCount(); ++i)
    words.push_back(commands->GetItem(i));
  EXPECT_EQ(words, (std::vector<std::string>{"ENCODER LIVE ON", "ENCODER LIVE OFF", "ENCODER LIVE ON/OFF",
                                             "ENCODER CONNECT", "ENCODER DISCONNECT",
                                             "ENCODER CONNECT/DISCONNECT"}));

  // The test drops its own reference before it finalizes the module, and then the module itself,
  // so the fixture's destructor does not finalize it a second time.
  encoder_ = nullptr;
  streaming_->Finalize();
  EXPECT_FALSE(streaming_->GetEncoder());
  for (std::int32_t i = 0; i < devices_->GetCount(); ++i)
    EXPECT_NE(devices_->GetItem(i)->GetID(), "Encoder");
  streaming_ = nullptr;
}

// Uses no fixture, because EncoderTest would bring the audio module whose absence is tested.
// Initialize must come back normally, with the reason as the single error in the log.
TEST(EncoderModule, WithoutAnAudioEngineTheModuleHasNoEncoderAndSaysWhy) {
  Ref<TestInstance> instance = MakeTestInstance();
  Ref<TBassStreamingModule> module = Make<TBassStreamingModule>(Ref<IInstanceData>(instance.get()));
  module->Initialize();
  EXPECT_FALSE(module->GetEncoder());
  ASSERT_EQ(instance->Logger().Count(lcError), 1u);
  EXPECT_EQ(instance->Logger().Entries().back().text, "Encoder: BassManager module not found");
  module->Finalize();
}

// Section and key names come in mixed case. The two bad values show the fallback: 4000 Hz becomes
// 44100 and -5 ms becomes 500, each with one warning that names the rejected value.
TEST_F(EncoderTest, SettingsAreReadWithoutRegardToCaseAndBadValuesTakeTheirDefaults) {
  Start(
      "[general]\nsamplerate=4000\nBUFFERSIZE=-5\n[Playback]\ndevice=0\n[record]\nDevice=3\n"
      "[Options]\nlinkonair=on\n");
  EXPECT_EQ(encoder_->GetSamplerate(), 44100);
  EXPECT_EQ(encoder_->GetBufferSize(), 500);
  EXPECT_EQ(encoder_->GetRecordDevice(), 3);
  EXPECT_TRUE(encoder_->GetOptions().Contains(eoLinkOnAir));
  EXPECT_EQ(Logged(lcWarning, "4000 Hz"), 1u);
  EXPECT_EQ(Logged(lcWarning, "-5 ms"), 1u);
  // Record device 3 does not exist: the recording's error in the log, the encoder goes on.
  Command("ENCODER LIVE ON");
  EXPECT_FALSE(encoder_->GetLiveFeedEnabled());
  EXPECT_EQ(Logged(lcError, "BASS_RecordStart (Device 3): "), 1u);
  EXPECT_TRUE(AdvanceClock(200));
}

// Plays a one-second ramp through a deck whose device is the encoder, and compares what arrives at
// output device 1 with the ramp, float for float. Any resampling, gain or dropped frame on the way
// would count as a wrong frame.
TEST_F(EncoderTest, DecksOnTheEncoderAreHeardOnTheLocalOutputSampleForSample) {
  Start("[Playback]\nDevice=1\n[General]\nBufferSize=100\n");
  ASSERT_TRUE(encoder_->LocalOutput());
  const Ref<IAudioDevice> device(static_cast<IAudioDevice*>(encoder_.get()));
  // Both decks of player 0 go to the encoder, so the result does not depend on which of them takes
  // the item.
  for (std::int32_t deck = 0; deck < 2; ++deck)
    instance_->GetDeviceConfig()->SetDevice(ptOrdinaryPlayer, 0, deck, -1, false, device);

  const std::string path = folder_.File("ramp.wav");
  WriteRampWav(path, kRate);
  Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
  item->SetFilename(path);
  item->SetTitle("Ramp");
  item->SetDuration(FramesToTimeValue(kRate, 44100));
  items_.emplace_back(item.get());
  engine_ = Make<TPlaybackEngine>(data_);
  engine_->Initialize();
  control_ = Ref<TPlaybackControl>(&dynamic_cast<TPlaybackControl&>(*engine_->GetPlaybackControl(0)));
  control_->SetAutomation(true);
  control_->Add(Ref<IInterface>(items_.back()));
  // The item is loaded into the deck by messages, so the test waits for it before it starts
  // playback, and then again for the playing state before it renders anything.
  ASSERT_TRUE(WaitUntil([&] { return control_->Player(0).GetItem() == items_.back(); }));
  control_->AutomationPlay();
  ASSERT_TRUE(WaitUntil([&] { return control_->Player(0).GetState() == psPlaying; }));

  // Two seconds for a ramp of one second leave room for silence before it and after it.
  backend_->advanceFrames(1, 2 * kRate);
  const std::vector<float>& out = backend_->recording(1);
  // Samples are interleaved: frame f has its left sample at 2 * f and its right one at 2 * f + 1.
  // The first non-zero left sample is taken as frame 0 of the ramp, which works because the ramp
  // does not begin at zero; the start delay thus need not be known.
  Frames first = -1;
  for (Frames f = 0; f < 2 * kRate && first < 0; ++f)
    if (out[static_cast<std::size_t>(2 * f)] != 0.0f) first = f;
  ASSERT_GE(first, 0) << "the ramp never reached the local output";
  Frames wrong = 0;
  for (Frames k = 0; k < kRate; ++k) {
    const std::size_t at = static_cast<std::size_t>(2 * (first + k));
    if (out[at] != RampValue(k) || out[at + 1] != kRight) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "first frame " << first << " of " << backend_->rendered(1);
  EXPECT_EQ(out[static_cast<std::size_t>(2 * (first + kRate))], 0.0f) << "nothing after the item";
  float left = 0, right = 0;
  encoder_->GetLevel(left, right);
  EXPECT_EQ(left, -999.0f) << "the output is silent again";
}

// The live feed is the only source here, so the right channel of the output must hold exactly the
// file's 0.25 and the left exactly 0.
TEST_F(EncoderTest, TheLiveFeedAddsTheRecordDevicesToneToTheProgramme) {
  Start("[Playback]\nDevice=1\n[General]\nBufferSize=100\n[Record]\nDevice=0\n");
  Command("ENCODER LIVE ON");
  ASSERT_TRUE(encoder_->GetLiveFeedEnabled());
  backend_->advanceFrames(1, kRate);
  const std::vector<float>& out = backend_->recording(1);
  // The file input delivers at the engine's pace; after the read-ahead the tone is there.
  Frames toneFrames = 0;
  // Only the second half is counted, frames 22050 to 44099. All 22050 of them must carry the tone,
  // so one gap in the feed fails the test.
  for (Frames f = kRate / 2; f < kRate; ++f)
    if (out[static_cast<std::size_t>(2 * f + 1)] == 0.25f && out[static_cast<std::size_t>(2 * f)] == 0.0f)
      ++toneFrames;
  EXPECT_EQ(toneFrames, kRate / 2);
  Command("ENCODER LIVE OFF");
  EXPECT_FALSE(encoder_->GetLiveFeedEnabled());
}

// Each case gives a list of commands with the state, the live feed and the change messages they
// must leave. Repeating a command that is already fulfilled sends no message: LIVE ON, LIVE OFF,
// LIVE OFF gives two changes and not three. Command words are matched with their case, and an
// incomplete command does nothing.
TEST_F(EncoderTest, TheSixCommands) {
  Start("[Record]\nDevice=0\n");
  struct Case {
    std::vector<std::string> commands;
    TEncoderState state;
    bool live;
    std::vector<std::int32_t> changes;
  };
  const std::vector<Case> cases{
      {{"ENCODER CONNECT"}, esConnected, false, {cdSEState}},
      {{"encoder connect"}, esDisconnected, false, {}},
      {{"ENCODER CONNECT", "ENCODER CONNECT"}, esConnected, false, {cdSEState}},
      {{"ENCODER CONNECT", "ENCODER DISCONNECT"}, esDisconnected, false, {cdSEState, cdSEState}},
      {{"ENCODER CONNECT/DISCONNECT"}, esConnected, false, {cdSEState}},
      {{"ENCODER CONNECT/DISCONNECT", "ENCODER CONNECT/DISCONNECT"},
       esDisconnected,
       false,
       {cdSEState, cdSEState}},
      {{"ENCODER LIVE ON"}, esDisconnected, true, {cdSEGeneral}},
      {{"ENCODER LIVE ON", "ENCODER LIVE ON"}, esDisconnected, true, {cdSEGeneral}},
      {{"ENCODER LIVE ON/OFF"}, esDisconnected, true, {cdSEGeneral}},
      {{"ENCODER LIVE ON/OFF", "ENCODER LIVE ON/OFF"}, esDisconnected, false, {cdSEGeneral, cdSEGeneral}},
      {{"ENCODER LIVE ON", "ENCODER LIVE OFF", "ENCODER LIVE OFF"},
       esDisconnected,
       false,
       {cdSEGeneral, cdSEGeneral}},
      {{"ENCODER LIVE"}, esDisconnected, false, {}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& command : c.commands)
      name += "[" + command + "]";
    // Empties the recorder, so the changes from resetting the encoder after the previous case are
    // not counted in this one.
    EncoderChanges();
    std::shared_ptr<kaudio::RecordStream> firstStream;
    for (const std::string& command : c.commands) {
      Command(command);
      // Keeps the first stream that appears. If a second LIVE ON restarted the recording, the
      // pointer would differ from the encoder's stream at the end.
      if (!firstStream) firstStream = encoder_->RecordStream();
    }
    EXPECT_EQ(encoder_->GetState(), c.state) << name;
    EXPECT_EQ(encoder_->GetLiveFeedEnabled(), c.live) << name;
    if (c.live) {
      EXPECT_EQ(encoder_->RecordStream(), firstStream) << name << ": started once";
    }
    // The live feed is the mixer's only possible source here: one while it is on, none otherwise.
    // A feed added twice or left behind would show in this count.
    EXPECT_EQ(encoder_->GetChannel()->sourceCount(), c.live ? 1u : 0u) << name;
    EXPECT_EQ(EncoderChanges(), c.changes) << name;
    // Every case starts from a disconnected encoder without live feed, since all share one
    // instance.
    encoder_->Disconnect();
    encoder_->SetLiveFeedEnabled(false);
  }
}

// Follows the flags from the setters to the messages, and checks which settings build the local
// output anew: a change of device or speakers does, muting does not.
TEST_F(EncoderTest, ChangeFlagsAndLocalOutputRebuilds) {
  Start("[Playback]\nDevice=0\n");
  // Start has already built the output, so the test compares with this count and not with zero.
  const std::int32_t rebuilds = encoder_->RebuildCount();
  // Device and an option in one update: one message with both flags, one rebuild at its end.
  Updating(*encoder_, [&] {
    encoder_->SetPlaybackDevice(1);
    encoder_->SetOptions(TEncoderOptions{eoSampleFloat});
    encoder_->SetPlaybackSpeakers(1);
  });
  ASSERT_TRUE(FlushDispatch(data_));
  EXPECT_EQ(EncoderChanges(), (std::vector<std::int32_t>{cdSELocalOutput | cdSEGeneral}));
  EXPECT_EQ(encoder_->RebuildCount(), rebuilds + 1);
  // Holding the old mixer makes the later comparisons sound: as long as it is alive, a new mixer
  // cannot get the same address.
  const std::shared_ptr<kaudio::Mixer> output = encoder_->LocalOutput();
  ASSERT_TRUE(output);

  // Muting keeps the output; a later rebuild keeps it muted.
  encoder_->SetLocalOutputEnabled(false);
  EXPECT_EQ(encoder_->LocalOutput(), output);
  EXPECT_EQ(encoder_->RebuildCount(), rebuilds + 1);
  backend_->advanceFrames(1, kReadBlock);
  EXPECT_EQ(output->volume(), 0.0f);
  encoder_->SetPlaybackSpeakers(0);
  ASSERT_TRUE(encoder_->LocalOutput());
  EXPECT_NE(encoder_->LocalOutput(), output);
  backend_->advanceFrames(1, kReadBlock);
  EXPECT_EQ(encoder_->LocalOutput()->volume(), 0.0f);
  encoder_->SetLocalOutputEnabled(true);
  backend_->advanceFrames(1, kReadBlock);
  EXPECT_EQ(encoder_->LocalOutput()->volume(), 1.0f);

  // Pair 6 fails the rebuild with the logged error; the pull thread keeps the mixer going.
  encoder_->SetPlaybackSpeakers(6);
  EXPECT_FALSE(encoder_->LocalOutput());
  EXPECT_EQ(Logged(lcError, "Encoder: Error starting playback on device 1, channel 6: Range check error."),
            1u);
  // So far device 1 has pulled the mixer, while the clock stood still. The base is set back by the
  // time already delivered: with 2646 frames that is 60 ms, so 100 ms later the target is 160 ms,
  // or 7056 frames, just 4410 more than before.
  startTick_ = clock_.TickCount64() - Delivered() * 1000 / kRate;
  EXPECT_TRUE(AdvanceClock(300));

  // A connection's change (State and Listeners in one update, 0x12000) is the encoder's flag 16.
  Ref<TTestEncoderConnection> connection = Make<TTestEncoderConnection>(data_);
  connection->SetEnabled(true);
  encoder_->GetConnections()->Add(Ref<IInterface>(static_cast<IEncoderConnection*>(connection.get())));
  EXPECT_EQ(connection->GetStream(), encoder_->GetChannel()->id());
  ASSERT_TRUE(FlushDispatch(data_));
  // Throws away the messages from enabling and adding the connection, so that what follows comes
  // from Answer alone.
  EncoderChanges();
  connection->Answer(12);
  ASSERT_TRUE(FlushDispatch(data_));
  bool both = false;
  for (const RecordedMessage& m : recorder_.Messages())
    if (m.name == "CHANGE" && m.sender == connection->GetObjectID())
      both = m.params.at(0).AsInteger() == 0x12000;
  EXPECT_TRUE(both);
  // The encoder hears of the connection's change through its own queue, a second hop.
  ASSERT_TRUE(recorder_.WaitFor("ENCODER_CHANGE", encoder_->GetObjectID()));
  EXPECT_EQ(EncoderChanges(), (std::vector<std::int32_t>{cdSEConnections}));
}

// The option decides whether going on air connects the encoder and going off air disconnects it;
// without it the state stays as the test left it.
TEST_F(EncoderTest, OnAirLinksTheStateOnlyWithItsOptionAndStartedItemsReachTheConnections) {
  Start("");
  Ref<TTestEncoderConnection> connection = Make<TTestEncoderConnection>(data_);
  encoder_->GetConnections()->Add(Ref<IInterface>(static_cast<IEncoderConnection*>(connection.get())));
  // Puts the message straight into the encoder's queue and waits until it is handled, so no sender
  // is needed.
  auto post = [&](Ref<IBaseMessage> message) {
    instance_->GetMessageDispatcher()->PostMessage(encoder_->MessageQueue()->GetHandle(), std::move(message));
    ASSERT_TRUE(FlushDispatch(data_));
  };
  struct Case {
    bool link;
    bool onAir;
    TEncoderState state;
  };
  for (const Case& c : {Case{false, true, esDisconnected}, Case{true, true, esConnected},
                        Case{true, false, esDisconnected}, Case{false, false, esConnected}}) {
    encoder_->SetOptions(c.link ? TEncoderOptions{eoLinkOnAir} : TEncoderOptions{});
    // Going off air is tested from a connected encoder. From a disconnected one, a message that
    // was ignored and one that was obeyed would look the same.
    if (!c.onAir) encoder_->Connect(true);
    post(MakeMessage("INSTANCE_ONAIRCHANGE", 0, {Variant(c.onAir)}));
    EXPECT_EQ(encoder_->GetState(), c.state) << "link " << c.link << ", on air " << c.onAir;
    encoder_->Disconnect();
  }
  Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
  item->SetTitle("Started");
  // The encoder is disconnected by now and the connection was never enabled, yet the started item
  // must still be passed on to it.
  post(MakeMessage("ITEM_START", 0, {Variant(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())))}));
  EXPECT_EQ(connection->started, (std::vector<std::string>{"Started"}));
}

// Runs the real lame as a reader of the mixer, so that program must be on the search path. The
// encoder has no output device here; the clock alone moves the programme.
TEST_F(EncoderTest, WithoutALocalOutputTheClockFeedsALameTapInRealTime) {
  Start("");
  const std::string mp3 = folder_.File("out.mp3");
  kaudio::EncoderOptions options;
  options.argv = {"lame",     "--quiet",         "-r", "-s", "44.1", "--bitwidth", "16",
                  "--signed", "--little-endian", "-",  mp3};
  std::unique_ptr<kaudio::Encoder> tap =
      kaudio::Encoder::start(module_->GetAudioEngine(), encoder_->GetChannel(), options);
  const Frames before = Delivered();
  startTick_ = clock_.TickCount64() - before * 1000 / kRate;
  ASSERT_TRUE(AdvanceClock(2000));
  // The tap is stopped before anything is counted, so that lame has written its file to the end
  // and its exit status is known.
  tap->stop();
  const Frames fed = static_cast<Frames>(tap->tap().offeredFrames());
  // Two seconds are 88200 frames; one read block of 882 either way is allowed, since reading
  // starts and ends at block borders: 87318 to 89082.
  EXPECT_GE(fed, 2 * kRate - kReadBlock);
  EXPECT_LE(fed, 2 * kRate + kReadBlock);
  EXPECT_EQ(tap->tap().droppedFrames(), 0u);
  ASSERT_EQ(tap->exitStatus(), 0) << tap->errorText();
  std::shared_ptr<kaudio::FileStream> decoded = module_->GetAudioEngine().openFile(mp3, kaudio::Decode, 0, 0);
  EXPECT_EQ(decoded->length(), static_cast<Frames>(tap->writtenFrames()));
}

// A pull thread that tried to catch up would push ten seconds into every tap at once. The missed
// time must be left out instead, with one warning that gives its length.
TEST_F(EncoderTest, AClockJumpIsSkippedWithOneWarningAndNoBurst) {
  Start("");
  auto tap = std::make_shared<kaudio::Tap>(kaudio::Format{static_cast<int>(kRate), 2, true}, 20.0);
  encoder_->GetChannel()->addTap(tap);
  ASSERT_TRUE(AdvanceClock(500));
  const std::uint64_t before = tap->offeredFrames();
  // Moved directly and not with AdvanceClock, which would wait for frames that are skipped and so
  // time out.
  clock_.Advance(10'000);
  ASSERT_TRUE(WaitUntil([&] { return Logged(lcWarning, "behind the clock") == 1; }));
  // Real time, in which a burst would reach the tap. Without this pause the next check could pass
  // before the burst came.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(tap->offeredFrames() - before, static_cast<std::uint64_t>(kReadBlock));
  EXPECT_EQ(Logged(lcWarning, "Encoder: the programme was 10000 ms behind the clock"), 1u);
  // From the new base the clock drives it as before.
  startTick_ = clock_.TickCount64() - Delivered() * 1000 / kRate;
  ASSERT_TRUE(AdvanceClock(300));
  // Counted from before the jump: 300 ms are 13230 frames, plus two blocks of 882, so at most
  // 14994. Frames of the skipped ten seconds, 441000, would go far beyond that.
  EXPECT_LE(tap->offeredFrames() - before, static_cast<std::uint64_t>(300 * kRate / 1000 + 2 * kReadBlock));
  EXPECT_EQ(Logged(lcWarning, "behind the clock"), 1u);
  encoder_->GetChannel()->removeTap(tap);
}

// "sleep" never reads its input, so the pipe to it fills up, then the tap, and from there on
// frames are dropped while the mixer keeps its pace.
TEST_F(EncoderTest, AProgramThatStopsReadingNeverHoldsUpTheMixer) {
  Start("");
  Ref<TTestEncoderConnection> connection = Make<TTestEncoderConnection>(data_);
  connection->program = {"sleep", "60"};
  connection->SetEnabled(true);
  encoder_->GetConnections()->Add(Ref<IInterface>(static_cast<IEncoderConnection*>(connection.get())));
  encoder_->Connect(true);
  kaudio::Encoder* stalled = connection->Running();
  ASSERT_TRUE(stalled);
  // Taken while the process runs, to ask for it by number after Disconnect.
  const pid_t pid = stalled->pid();
  const Frames before = Delivered();
  startTick_ = clock_.TickCount64() - before * 1000 / kRate;
  // Longer than the tap's two seconds: the mixer keeps time, the newest frames drop.
  ASSERT_TRUE(AdvanceClock(4000));
  EXPECT_GE(Delivered() - before, 4 * kRate - kReadBlock);
  // Read while the feed is still running. More frames may be dropped until Disconnect, so the last
  // check only asks that the final count is not smaller.
  const std::uint64_t dropped = stalled->tap().droppedFrames();
  EXPECT_GT(dropped, 0u);
  const auto start = std::chrono::steady_clock::now();
  encoder_->Disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(stalled->isActive());
  errno = 0;
  // With WNOHANG, 0 would mean that the child still runs, and its pid that it was left as a
  // zombie. Only -1 with ECHILD shows that it has ended and was already waited for.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "reaped by the encoder";
  EXPECT_EQ(errno, ECHILD);
  // The stall was one episode: one warning, naming the connection and the time lost.
  ASSERT_TRUE(FlushDispatch(data_));
  EXPECT_EQ(Logged(lcWarning, "did not keep up"), 1u);
  // The time comes from the final count of dropped frames: 88200 of them would be reported as 2000
  // ms.
  EXPECT_EQ(Logged(lcWarning, "Stalled server: the encoder did not keep up; " +
                                  std::to_string(stalled->tap().droppedFrames() * 1000 / kRate) +
                                  " ms of the programme were dropped"),
            1u);
  EXPECT_GE(stalled->tap().droppedFrames(), dropped);
}

// Creates the six actions by class name, writes them as XML, reads them into a second list and
// runs the loaded copies, so the whole path from stored list to encoder is covered.
TEST_F(EncoderTest, EncoderActionsRoundTripAndDriveTheEncoder) {
  Start("[Record]\nDevice=0\n");
  // The order matters: the steps below fetch the actions from the copied list by their index here,
  // 0 for connect up to 5 for local output off.
  const std::vector<std::pair<std::string, std::string>> classes{
      {"EncoderConnect", "Connect encoder"},
      {"EncoderDisconnect", "Disconnect encoder"},
      {"EncoderLiveFeedEnable", "Enable live feed"},
      {"EncoderLiveFeedDisable", "Disable live feed"},
      {"EncoderLocalOutputEnable", "Enable local output"},
      {"EncoderLocalOutputDisable", "Disable local output"},
  };
  Ref<IActionList> list = factory_.CreateActionList();
  for (const auto& [id, description] : classes) {
    Ref<IAction> action = As<IAction>(CreateObjectByClassName(data_, factory_.GetClasses(IAction::IID), id));
    EXPECT_EQ(action->GetCaption(), description);
    EXPECT_EQ(action->GetObjectClassID(), id);
    list->Add(Ref<IInterface>(action));
  }
  const std::string xml = list->GetXMLUTF8(ofNone);
  EXPECT_NE(xml.find("<Action Class=\"EncoderLiveFeedEnable\"/>"), std::string::npos) << xml;
  Ref<IActionList> copy = factory_.CreateActionList();
  copy->LoadFromXML(factory_.CreateXMLDocumentFromString(xml)->DocumentElement());
  ASSERT_EQ(copy->GetCount(), 6);
  for (std::int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(copy->GetItem(i)->GetObjectClassID(), classes[i].first);
  EXPECT_EQ(copy->GetXMLUTF8(ofNone), xml);

  // "EncoderConnect" twice connects once; the others do what they say.
  EncoderChanges();
  copy->GetItem(0)->Execute(-1, 0);
  copy->GetItem(0)->Execute(-1, 0);
  ASSERT_TRUE(FlushDispatch(data_));
  EXPECT_EQ(encoder_->GetState(), esConnected);
  EXPECT_EQ(EncoderChanges(), (std::vector<std::int32_t>{cdSEState}));
  // Each switch is turned before its opposite is tried, so every action has something to change.
  // Local output is first disabled and then enabled again.
  copy->GetItem(2)->Execute(-1, 0);
  EXPECT_TRUE(encoder_->GetLiveFeedEnabled());
  copy->GetItem(5)->Execute(-1, 0);
  EXPECT_FALSE(encoder_->GetLocalOutputEnabled());
  copy->GetItem(4)->Execute(-1, 0);
  EXPECT_TRUE(encoder_->GetLocalOutputEnabled());
  copy->GetItem(3)->Execute(-1, 0);
  EXPECT_FALSE(encoder_->GetLiveFeedEnabled());
  copy->GetItem(1)->Execute(-1, 0);
  EXPECT_EQ(encoder_->GetState(), esDisconnected);

  // Without the module the action says so.
  instance_->SetModules(Make<TModuleList>());
  try {
    copy->GetItem(0)->Execute(-1, 0);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "BassStreaming module not found.");
  }
  EXPECT_EQ(encoder_->GetState(), esDisconnected);
  // The fixture's own list goes back in before the teardown.
  instance_->SetModules(modules_);
}

/// A programme whose left channel steps through every 16-bit value from -30000 up by one per
/// frame (60000 frames, then again), exact in 16 and 32 bits; the right channel its negation.
std::shared_ptr<kaudio::Channel> StepChannel(kaudio::Engine& engine) {
  // The position sits behind a shared pointer because the source and its callback may be copied;
  // each copy then continues the same count.
  auto pos = std::make_shared<Frames>(0);
  kaudio::UserSource s;
  s.read = [pos](std::span<float> out) {
    const Frames n = Frames(out.size()) / 2;
    for (Frames i = 0; i < n; ++i) {
      // Frame 0 gives -30000, frame 59999 gives 29999 and frame 60000 starts again at -30000.
      // Division by 32768, a power of two, loses nothing in a float, so the integer can be
      // recovered exactly from the file.
      const float v = static_cast<float>((*pos + i) % 60000 - 30000) / 32768.0f;
      out[std::size_t(2 * i)] = v;
      out[std::size_t(2 * i + 1)] = -v;
    }
    *pos += n;
    // The callback answers in frames, half the number of samples in the span, and always fills it,
    // so the source never ends.
    return n;
  };
  return engine.createUser(kaudio::Format{static_cast<int>(kRate), 2, true}, kaudio::Decode | kaudio::Float,
                           0, 0, s);
}

/// The step of `left` (a decoded file's left channel): the frames where the step is broken.
std::vector<std::size_t> StepBreaks(const std::vector<float>& left) {
  // Holds the index of the later frame of each broken pair: steps 5, 6, 8 give 2. A doubled frame
  // breaks the step as well. A loss of exactly 60000 frames would go unseen, which is why the
  // tests also compare lengths.
  std::vector<std::size_t> breaks;
  for (std::size_t i = 1; i < left.size(); ++i) {
    const long a = std::lround(left[i - 1] * 32768.0f), b = std::lround(left[i] * 32768.0f);
    if (b != a + 1 && !(a == 29999 && b == -30000)) breaks.push_back(i);
  }
  return breaks;
}

// Adds to the encoder one aircheck connection, read from the settings, and the counting signal as
// a source of the mixer.
class AircheckTest : public EncoderTest {
 protected:
  void StartAircheck(const std::string& keys, const std::string& filenameFormat = "take") {
    // `keys` comes last in the text and so lands in the section of the connection; each of its
    // lines needs its own line end.
    Start("[Connection0]\nType=Aircheck\nDirectory=" + folder_.File("air") +
          "\nFilenameFormat=" + filenameFormat + "\n" + keys);
    ASSERT_EQ(encoder_->GetConnections()->GetCount(), 1);
    aircheck_ = Ref<TAircheckEncoderConnection>(
        &dynamic_cast<TAircheckEncoderConnection&>(*encoder_->GetConnections()->GetItem(0)));
    step_ = StepChannel(module_->GetAudioEngine());
    encoder_->GetChannel()->add(step_);
    // The clock drives the mixer from what it delivered so far.
    startTick_ = clock_.TickCount64() - Delivered() * 1000 / kRate;
  }
  /// The left channel of a decoded file.
  std::vector<float> Left(const std::string& path) {
    std::shared_ptr<kaudio::FileStream> f =
        module_->GetAudioEngine().openFile(path, kaudio::Decode | kaudio::Float, 0, 0);
    // Here read answers in samples and not in frames: a full buffer gives 8192, which is 4096
    // stereo frames. An answer of zero or less ends the loop.
    std::vector<float> buf(2 * 4096), left;
    for (std::int64_t got; (got = f->read(buf)) > 0;)
      for (std::int64_t i = 0; i < got / 2; ++i)
        left.push_back(buf[static_cast<std::size_t>(2 * i)]);
    EXPECT_EQ(static_cast<Frames>(left.size()), f->length()) << path;
    return left;
  }
  // Runs before the destructor of the fixture. Disconnecting ends a recording that a failed test
  // left open, and the signal is taken out of the mixer while the encoder still exists.
  void TearDown() override {
    if (encoder_) encoder_->Disconnect();
    aircheck_ = nullptr;
    if (encoder_ && step_) encoder_->GetChannel()->remove(*step_);
    step_.reset();
  }

  // Text for failure messages. The lines are grouped by category, so their order is not the order
  // in time.
  std::string AllLog() {
    std::string all;
    for (TLogCategory c : {lcInfo, lcError, lcWarning})
      for (const std::string& line : logger_->SystemLines(c))
        all += line + "\n";
    return all;
  }

  Ref<TAircheckEncoderConnection> aircheck_;
  std::shared_ptr<kaudio::Channel> step_;
};

// Records the same signal in each format, one after the other on a single connection. The second
// WAV gets the name take-1.wav because take.wav exists; the other two have an extension of their
// own and keep the plain name.
TEST_F(AircheckTest, EachFormatRecordsTheFramesTheConnectionWasFed) {
  struct Case {
    const char* format;
    const char* file;
    bool exact;
  };
  for (const Case c : {Case{"wav16", "take.wav", true}, Case{"wav32", "take-1.wav", true},
                       Case{"mp3", "take.mp3", false}, Case{"ogg", "take.ogg", false}}) {
    SCOPED_TRACE(c.format);
    // The first round starts everything with the format from the settings; the later ones change
    // the format on the running instance.
    if (!encoder_)
      StartAircheck(std::string("Format=") + c.format + "\n");
    else
      aircheck_->SetAudioFormat(std::string(c.format) == "wav32" ? afWAV32
                                : std::string(c.format) == "mp3" ? afMP3
                                                                 : afOggVorbis);
    // The clock stands still between this reading and Connect, so the file begins at the frame
    // noted here.
    const Frames before = Delivered();
    encoder_->Connect(false);
    ASSERT_EQ(aircheck_->GetState(), ecsConnected) << AllLog();
    EXPECT_EQ(aircheck_->CurrentFile(), folder_.File(std::string("air/") + c.file));
    // 1500 ms are 66150 frames, more than the 60000 of one round of the signal, so its jump back
    // is recorded too.
    ASSERT_TRUE(AdvanceClock(1500));
    const Frames fed = Delivered() - before;
    encoder_->Disconnect();
    EXPECT_EQ(aircheck_->GetState(), ecsDisconnected);
    const std::vector<float> left = Left(folder_.File(std::string("air/") + c.file));
    EXPECT_EQ(static_cast<Frames>(left.size()), fed) << "every frame fed, none more";
    // MP3 and Ogg Vorbis are lossy, so their samples cannot be compared; for them the number of
    // frames has to do.
    if (c.exact) {
      EXPECT_EQ(StepBreaks(left), std::vector<std::size_t>{}) << "the mixer's samples exactly";
    }
    EXPECT_EQ(Logged(lcInfo, "Encoding into " + folder_.File(std::string("air/") + c.file)), 1u);
  }
}

// Three and a half minutes with a split each minute give three files of 60 * 44100 = 2646000
// frames and a fourth with the rest, about half as long.
TEST_F(AircheckTest, OneMinuteSplitsHandOverAtExactFramesAndNeverReuseAName) {
  StartAircheck("Format=wav16\nSplitDuration=1\n");
  const Frames before = Delivered();
  encoder_->Connect(false);
  ASSERT_EQ(aircheck_->GetState(), ecsConnected) << AllLog();
  ASSERT_TRUE(AdvanceClock(210'000));
  const Frames fed = Delivered() - before;
  encoder_->Disconnect();
  std::vector<float> all;
  Frames total = 0;
  const std::vector<std::string> names = {"take.wav", "take-1.wav", "take-2.wav", "take-3.wav"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::vector<float> left = Left(folder_.File("air/" + names[i]));
    if (i < 3) {
      EXPECT_EQ(static_cast<Frames>(left.size()), 60 * kRate);
    }
    total += static_cast<Frames>(left.size());
    // The files are joined in order, so the check for breaks also looks across the borders. A
    // minute is not a whole number of signal rounds (2646000 = 44 * 60000 + 6000), so a file that
    // began the signal anew would be noticed.
    all.insert(all.end(), left.begin(), left.end());
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.File("air/take-4.wav")));
  EXPECT_EQ(total, fed) << "the files add up to what was fed";
  EXPECT_EQ(StepBreaks(all), std::vector<std::size_t>{}) << "no frame missing or doubled at a split";
}

// A false lame that ends at once stands before the real one in PATH. The connection must go to its
// error state with a single log line, and a later change of bitrate must start it again without a
// new Connect.
TEST_F(AircheckTest, AnEncoderThatDiesAtOnceIsAnErrorAndARestartingSettingTriesAgain) {
  const std::string bin = folder_.File("bin");
  std::filesystem::create_directories(bin);
  {
    // The inner block closes the script: its text must be written, and no one may hold it open for
    // writing, when it is executed.
    std::ofstream script(bin + "/lame");
    script << "#!/bin/sh\nexit 3\n";
  }
  std::filesystem::permissions(bin + "/lame", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Set before the connection starts its encoder, since the program is looked up through PATH at
  // that moment.
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  StartAircheck("Format=mp3\n", "%Y/%M/take");
  encoder_->Connect(false);
  ASSERT_TRUE(AdvanceClock(300));
  EXPECT_TRUE(WaitUntil([&] {
    // The end of the process reaches the connection through the message queue, so the queue has to
    // be emptied on each try or the state would not change.
    FlushDispatch(data_);
    return aircheck_->GetState() == ecsError;
  })) << AllLog();
  EXPECT_EQ(Logged(lcError, "Aircheck: Encoder process died"), 1u) << AllLog();
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(aircheck_->CurrentFile(), "") << "nothing records";
  // The real lame now: a restarting setting starts again, in the year and month folders.
  aircheck_->SetBitrate(96);
  EXPECT_EQ(aircheck_->GetState(), ecsConnected) << AllLog();
  const std::string file = aircheck_->CurrentFile();
  // Three steps up from the file: the month folder, the year folder, then the connection's
  // directory.
  EXPECT_EQ(std::filesystem::path(file).parent_path().parent_path().parent_path().string(),
            folder_.File("air"));
  ASSERT_TRUE(AdvanceClock(1200));
  encoder_->Disconnect();
  EXPECT_GT(Left(file).size(), 0u);
}

// Ten hours of 32-bit stereo are 36000 * 44100 * 8 = 12700800000 bytes, more than the 32-bit size
// fields of a plain WAV header can express. The recording must start all the same; only its first
// 200 ms are made.
TEST_F(AircheckTest, ASixHundredMinuteWav32SplitStarts) {
  StartAircheck("Format=wav32\nSplitDuration=600\n");
  encoder_->Connect(false);
  EXPECT_EQ(aircheck_->GetState(), ecsConnected) << AllLog();
  ASSERT_TRUE(AdvanceClock(200));
  encoder_->Disconnect();
  EXPECT_GT(Left(folder_.File("air/take.wav")).size(), 0u) << AllLog();
}

TEST_F(AircheckTest, EncoderLinesKeysAndAFolderThatCannotBeMade) {
  StartAircheck("Format=mp3\nBitrate=96\nMode=mono\n");
  struct Case {
    TAircheckFormat format;
    TBassStreamingMode mode;
    std::int32_t rate;
    std::vector<std::string> argv;
  };
  // lame takes the rate in kHz, so 22050 becomes 22.05, while oggenc takes it in Hz. Mono needs an
  // extra mixdown switch in both. The path with a space stays one argument, and WAV gives an empty
  // list because no program is run for it.
  const std::vector<Case> cases = {
      {afMP3, smStereo, 44100, {"lame", "-r", "-m", "s", "-s", "44.1", "-b", "96", "-", "/a b/x.mp3"}},
      {afMP3, smMono, 48000, {"lame", "-r", "-m", "m", "-a", "-s", "48", "-b", "96", "-", "/a b/x.mp3"}},
      {afMP3, smJointStereo, 22050, {"lame", "-r", "-m", "j", "-s", "22.05", "-b", "96", "-", "/a b/x.mp3"}},
      {afOggVorbis,
       smMono,
       44100,
       {"oggenc", "--downmix", "-r", "-R", "44100", "-b", "96", "-o", "/a b/x.mp3", "-"}},
      {afOggVorbis, smStereo, 32000, {"oggenc", "-r", "-R", "32000", "-b", "96", "-o", "/a b/x.mp3", "-"}},
      {afWAV16, smStereo, 44100, {}},
  };
  EXPECT_EQ(aircheck_->GetMode(), smMono);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "wav" : c.argv[0] + " " + std::to_string(c.rate));
    aircheck_->SetAudioFormat(c.format);
    aircheck_->SetMode(c.mode);
    EXPECT_EQ(aircheck_->EncoderArgv("/a b/x.mp3", c.rate), c.argv);
  }
  // Joint stereo has no key word: the stored mode stays as it was.
  aircheck_->SetMode(smJointStereo);
  aircheck_->SaveConfig("encoder", "Connection0");
  // The last case left the mode at stereo in memory, but only joint stereo was set when the
  // settings were saved, so "mono" is still the value from the start. The format has a key word
  // and follows the last case.
  EXPECT_EQ(instance_->GetConfig()->ReadString("encoder", "Connection0", "Mode", ""), "mono");
  EXPECT_EQ(instance_->GetConfig()->ReadString("encoder", "Connection0", "Format", ""), "wav16");
  // A folder under a plain file cannot be made: the error, ecsError, and the programme plays on.
  std::ofstream(folder_.File("plain")) << "x";
  // "plain" is a file, so no folder can be made below it. The log is searched for a part of the
  // line, so the path up to "plain" is enough.
  aircheck_->SetDirectory(folder_.File("plain") + "/air");
  encoder_->Connect(false);
  EXPECT_EQ(aircheck_->GetState(), ecsError);
  EXPECT_EQ(Logged(lcError, "Cannot create folder " + folder_.File("plain")), 1u) << AllLog();
  // The failed connection must not stop the mixer, so the programme has to move on with the clock.
  const Frames before = Delivered();
  ASSERT_TRUE(AdvanceClock(200));
  EXPECT_GT(Delivered(), before);
}

}  // namespace
}  // namespace kes::test
