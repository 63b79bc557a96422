#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces/IRemoteController.h"
#include "core/remote/SerialPortManager.h"
#include "playout/control/PlaybackControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "remote/sas/IPSASRemote.h"
#include "remote/sas/SASModule.h"
#include "remote/sas/SerialSASRemote.h"
#include "tests/playout/PlayoutTestSupport.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/FakeLawoConsole.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::FakeLawoConsole;
using test::WaitUntil;
using Frame = FakeLawoConsole::Frame;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values)
    bytes += static_cast<char>(v);
  return bytes;
}

/// A console remote whose wire is a list: SendData records the bytes, or raises once for the
/// frame of `failCommand`. Test thread.
class TWireSASRemote final : public TBaseSASRemote {
  KES_CLASS(TWireSASRemote, TBaseSASRemote)
 public:
  using TBaseSASRemote::TBaseSASRemote;
  std::vector<std::string> sent;
  int failCommand = -1;

 protected:
  void SendData(const std::string& bytes) override {
    if (bytes.size() > 2 && static_cast<unsigned char>(bytes[2]) == failCommand) {
      failCommand = -1;
      throw EMessage("wire down");
    }
    sent.push_back(bytes);
  }
};
KES_DEFINE_CLASS(TWireSASRemote)

/// Console remotes over an engine of two playlists with real playback controls (two decks each,
/// assist). Playlist 0 deck 0 is PLAYER1 on GPI 3 (both options), playlist 1 deck 1 is PLAYER2 on
/// GPI 4 without "Use PAUSE/STOP"; MIC1 and MIC2 are other sources. The console puts PLAYER1 on
/// fader 1, PLAYER2 on 2, MIC1 on 5 and MIC2 on 3.
class SASRemoteTest : public test::PlayoutTestBase, public ::testing::Test {
 protected:
  SASRemoteTest() {
    std::vector<Ref<IPlaybackControl>> controls;
    for (std::int32_t p = 0; p < 2; ++p) {
      controls_.push_back(Make<TPlaybackControl>(data_, p));
      controls.emplace_back(controls_.back());
    }
    engine_ = Make<test::FakeEngine>(data_, controls);
    instance_->SetEngine(Ref<IEngine>(engine_));
    instance_->SetEngineInfo(Ref<IEngineInfo>(engine_));
    auto& config = instance_->Config();
    config.WriteString("remote", "Remote0", "Player_0_0_SourceName", "PLAYER1");
    config.WriteInteger("remote", "Remote0", "Player_0_0_GPI", 3);
    config.WriteString("remote", "Remote0", "Player_1_1_SourceName", "PLAYER2");
    config.WriteInteger("remote", "Remote0", "Player_1_1_GPI", 4);
    config.WriteOnOff("remote", "Remote0", "Player_1_1_UsePause", false);
    config.WriteString("remote", "Remote0", "OtherSource0", "MIC1");
    config.WriteString("remote", "Remote0", "OtherSource1", "MIC2");
    config.WriteString("remote", "Remote0", "GPI_3_On", "SYSTEMLOG gpi 3 on");
    config.WriteString("remote", "Remote0", "GPI_4_Off", "SYSTEMLOG gpi 4 off");
  }
  ~SASRemoteTest() override {
    if (remote_) remote_->SetActive(false);
    remote_ = nullptr;
    ReleaseEngine();
    instance_->SetSerialPortManager(nullptr);
  }
  void ReleaseEngine() {
    instance_->SetEngine(nullptr);
    instance_->SetEngineInfo(nullptr);
    engine_ = nullptr;
    controls_.clear();
    EXPECT_TRUE(test::PlaybackControlThreadsGone());
  }
  void AssignFaders(FakeLawoConsole& console) {
    console.AssignFader("PLAYER1 ", 1);
    console.AssignFader("PLAYER2 ", 2);
    console.AssignFader("MIC1    ", 5);
    console.AssignFader("MIC2    ", 3);
  }
  /// An IP remote on `console`, loaded from the section above; fast keeper passes.
  Ref<TIPSASRemote> MakeIPRemote(FakeLawoConsole& console, std::int32_t keeperMs = 60000) {
    instance_->Config().WriteString("remote", "Remote0", "Host", "127.0.0.1");
    instance_->Config().WriteInteger("remote", "Remote0", "Port", console.Port());
    Ref<TIPSASRemote> remote = Make<TIPSASRemote>(data_);
    remote->SetTiming({keeperMs, 100, 2000});
    remote->LoadConfig("remote", "Remote0");
    return remote;
  }
  /// Both decks bound to a GPI hold a loaded item.
  void LoadDecks() {
    for (const auto& control : controls_)
      Updating(*control, [&] {
        for (const char* name : {"a.mp3", "b.mp3"})
          control->Add(Ref<IInterface>(FileItem(name, 60)));
      });
    ASSERT_TRUE(WaitUntil([&] {
      return controls_[0]->Player(0).GetState() == psLoaded && controls_[1]->Player(1).GetState() == psLoaded;
    })) << "the decks did not load";
  }
  TPlayerState DeckState(std::int32_t playlist, std::int32_t player) {
    return controls_[static_cast<std::size_t>(playlist)]->Player(player).GetState();
  }
  /// The start sequence as the console saw it from frame `from` on: SAS_RESET, the selections in
  /// binding order, then the level and gain requests of each assigned fader.
  /// Keep-alives of a keeper pass that was under way may come in between; they are left out.
  void ExpectStartSequence(FakeLawoConsole& console, std::size_t from = 0) {
    const auto sequence = [&] {
      std::vector<Frame> frames = console.Frames();
      frames.erase(frames.begin(),
                   frames.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames.size())));
      std::erase_if(frames, [](const Frame& frame) { return frame.command == sas::SAS_GET_DEVSTATUS; });
      return frames;
    };
    ASSERT_TRUE(WaitUntil([&] { return sequence().size() >= 13; })) << console.Frames().size();
    const std::vector<Frame> frames = sequence();
    EXPECT_EQ(frames.front(), (Frame{sas::SAS_RESET, "", true}));
    std::vector<std::string> selected;
    std::vector<std::string> requests;
    for (const Frame& frame : frames) {
      EXPECT_TRUE(frame.good);
      if (frame.command == sas::SAS_SELECT_SOURCE) selected.push_back(frame.data);
      if (frame.command == sas::SAS_GET_FADER_LEVEL || frame.command == sas::SAS_GET_FADER_INPUT_GAIN)
        requests.push_back(std::to_string(frame.command) + ":" + std::to_string(frame.data.at(0)));
    }
    EXPECT_EQ(selected, (std::vector<std::string>{"PLAYER1 ", "PLAYER2 ", "MIC1    ", "MIC2    "}));
    EXPECT_EQ(requests,
              (std::vector<std::string>{"30:1", "43:1", "30:2", "43:2", "30:5", "43:5", "30:3", "43:3"}));
  }
  /// Waits until the remote knows every fader of the start sequence.
  bool FadersKnown(ISASRemote& remote) {
    return WaitUntil([&] { return remote.GetFader("mic2") == 3 && remote.GetFader("PLAYER2") == 2; });
  }
  /// Waits until the console has read the remote's ACK of each of its four SAS_SOURCE_SELECTED:
  /// the remote acknowledges before it handles a frame, so the last ACK may still be on its way
  /// once the faders are known.
  bool SelectionsAcknowledged(FakeLawoConsole& console) {
    return WaitUntil([&] { return console.Acknowledgements().size() >= 4; });
  }

  std::vector<Ref<TPlaybackControl>> controls_;
  Ref<test::FakeEngine> engine_;
  Ref<TBaseSASRemote> remote_;
  test::MessageRecorder recorder_{data_};
};

TEST_F(SASRemoteTest, ATcpConsoleRunsTheDecks) {
  FakeLawoConsole console;
  AssignFaders(console);
  LoadDecks();
  Ref<TIPSASRemote> remote = MakeIPRemote(console);
  remote_ = remote;
  EXPECT_EQ(remote->GetCaption(), "SAS over IP");
  remote->SetActive(true);
  ExpectStartSequence(console);
  std::vector<std::string> statuses;
  for (const auto& entry : instance_->Logger().Entries())
    if (entry.category == lcInfo) statuses.push_back(entry.text);
  EXPECT_EQ(statuses,
            std::vector<std::string>{"SAS: Connected to 127.0.0.1:" + std::to_string(console.Port())});
  EXPECT_EQ(instance_->Logger().Count(lcDebug), 4U) << "one per assigned fader";
  ASSERT_TRUE(FadersKnown(*remote));
  ASSERT_TRUE(SelectionsAcknowledged(console));
  EXPECT_EQ(console.Acknowledgements(), std::string(4, '\x06')) << "one ACK per SAS_SOURCE_SELECTED";
  EXPECT_EQ(remote->GetFader("mic1"), 5) << "names ignore case";

  // GPI 3 on starts PLAYER1's deck and runs the GPI's command; off pauses it (Use PAUSE/STOP).
  recorder_.Clear();
  console.SendFrame(sas::SAS_GPI_EVENT, Bytes({2, 1}));
  ASSERT_TRUE(WaitUntil([&] { return DeckState(0, 0) == psPlaying; }));
  ASSERT_TRUE(recorder_.WaitFor("REMOTE_COMMAND"));
  EXPECT_TRUE(
      recorder_.ExpectSequence({"SAS_COMMAND", "SAS_GPI_ON", "REMOTE_COMMAND"}, remote->GetObjectID()));
  for (const auto& m : recorder_.Messages())
    if (m.name == "REMOTE_COMMAND") {
      EXPECT_EQ(m.params.at(0).AsString(), "SYSTEMLOG gpi 3 on");
    }
  console.SendFrame(sas::SAS_GPI_EVENT, Bytes({2, 0}));
  ASSERT_TRUE(WaitUntil([&] { return DeckState(0, 0) == psPaused; }));
  // GPI 4 (PLAYER2, playlist 1, no Use PAUSE/STOP) stops its deck outright.
  console.SendFrame(sas::SAS_GPI_EVENT, Bytes({3, 1}));
  ASSERT_TRUE(WaitUntil([&] { return DeckState(1, 1) == psPlaying; }));
  console.SendFrame(sas::SAS_GPI_EVENT, Bytes({3, 7}));  // any state but 1 is off
  ASSERT_TRUE(WaitUntil([&] { return DeckState(1, 1) != psPlaying && DeckState(1, 1) != psPaused; }));
  EXPECT_EQ(DeckState(0, 0), psPaused) << "the other deck is left alone";
  ASSERT_TRUE(recorder_.WaitFor("REMOTE_COMMAND", remote->GetObjectID(), 2));
  EXPECT_EQ(recorder_.Count("SAS_GPI_OFF", remote->GetObjectID()), 2U);

  // Pre-listen both ways: the console's prelisten on fader 1 switches PLAYER1's PFL, and the
  // deck's PFL goes back to the console as prelisten 1 on the same fader.
  console.Clear();
  console.SendFrame(sas::SAS_SET_PRELISTEN1_ON, Bytes({1}));
  ASSERT_TRUE(WaitUntil([&] { return controls_[0]->Player(0).GetPFL(); })) << "the deck's PFL is on";
  ASSERT_TRUE(WaitUntil([&] { return !console.Frames(sas::SAS_SET_PRELISTEN1_ON).empty(); }));
  EXPECT_EQ(console.Frames(sas::SAS_SET_PRELISTEN1_ON).at(0).data, Bytes({1}));
  controls_[0]->Player(0).SetPFL(false);
  ASSERT_TRUE(WaitUntil([&] { return !console.Frames(sas::SAS_SET_PRELISTEN1_OFF).empty(); }));
  EXPECT_EQ(console.Frames(sas::SAS_SET_PRELISTEN1_OFF).at(0).data, Bytes({1}));
  EXPECT_TRUE(recorder_.WaitFor("SAS_PRELISTEN1_ON", remote->GetObjectID()));

  // Operations by source name.
  console.Clear();
  remote->SetFaderLevel("MIC1", -10, 25);
  remote->SetGPI(64, 1);
  ASSERT_TRUE(console.WaitForFrames(3));
  EXPECT_EQ(console.Frames(), (std::vector<Frame>{{sas::SAS_SET_FADER_LEVEL, Bytes({5, 0xF6, 0, 25}), true},
                                                  {sas::SAS_GET_FADER_LEVEL, Bytes({5}), true},
                                                  {sas::SAS_SET_GPI, Bytes({63, 1}), true}}));

  // A new binding restarts the remote on the open link: the console hears the start sequence
  // again, with the new source after the old ones of its playlist.
  console.Clear();
  remote->SetPlayerSourceName(0, 1, "PLAYER3");
  ASSERT_TRUE(WaitUntil([&] { return console.Frames(sas::SAS_SELECT_SOURCE).size() == 5; }));
  EXPECT_EQ(console.Frames().front(), (Frame{sas::SAS_RESET, "", true}));
  EXPECT_EQ(console.Frames(sas::SAS_SELECT_SOURCE).at(1).data, "PLAYER3 ");
  EXPECT_EQ(console.Connections(), 1);
}

TEST_F(SASRemoteTest, KeepAliveReconnectAndAPromptGoodbye) {
  FakeLawoConsole console;
  AssignFaders(console);
  Ref<TIPSASRemote> remote = MakeIPRemote(console);
  remote_ = remote;
  remote->SetActive(true);
  ExpectStartSequence(console);
  ASSERT_TRUE(FadersKnown(*remote));

  // Keep-alives come once per keeper pass.
  console.Clear();
  remote->SetTiming({100, 100, 2000});
  ASSERT_TRUE(WaitUntil([&] { return console.Frames(sas::SAS_GET_DEVSTATUS).size() >= 3; }));
  EXPECT_EQ(console.Frames(sas::SAS_GET_DEVSTATUS).at(0).data, "");
  remote->SetTiming({60000, 100, 2000});

  // The console drops the link: the reader notices, the keeper reconnects at once and runs the
  // start sequence again; the faders are learnt anew.
  console.Clear();
  console.CloseConnection();
  ASSERT_TRUE(console.WaitForConnections(2, std::chrono::seconds(10)))
      << "reconnected at once, not at the next pass a minute away";
  ExpectStartSequence(console);
  EXPECT_TRUE(FadersKnown(*remote));
  std::vector<std::string> statuses;
  for (const auto& entry : instance_->Logger().Entries())
    if (entry.category == lcInfo) statuses.push_back(entry.text);
  const std::string peer = "127.0.0.1:" + std::to_string(console.Port());
  // A close with bytes unread reaches this end as a reset, one without as an orderly close.
  ASSERT_EQ(statuses.size(), 3U);
  EXPECT_EQ(statuses[0], "SAS: Connected to " + peer);
  EXPECT_TRUE(statuses[1] == "SAS: Connection closed by " + peer ||
              statuses[1] == "SAS: Connection to " + peer + " lost: Connection reset by peer")
      << statuses[1];
  EXPECT_EQ(statuses[2], "SAS: Connected to " + peer);

  // Deactivation sends SAS_RESET and disconnects now, not at the next pass a minute away.
  console.Clear();
  const auto start = std::chrono::steady_clock::now();
  remote->SetActive(false);
  ASSERT_TRUE(WaitUntil([&] { return !console.Connected(); }, std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(console.Frames(), (std::vector<Frame>{{sas::SAS_RESET, "", true}}));
  try {
    remote->SendCommand(sas::SAS_GET_DEVSTATUS, "");
    ADD_FAILURE() << "sent while disconnected";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "SAS: Not connected");
  }
}

TEST_F(SASRemoteTest, BadFramesAndUnknownNumbersDisturbNothingBehindThem) {
  FakeLawoConsole console;
  AssignFaders(console);
  LoadDecks();
  Ref<TIPSASRemote> remote = MakeIPRemote(console);
  remote_ = remote;
  remote->SetActive(true);
  ASSERT_TRUE(FadersKnown(*remote));
  ASSERT_TRUE(SelectionsAcknowledged(console));
  console.Clear();
  recorder_.Clear();
  std::string bad = FakeLawoConsole::MakeFrame(sas::SAS_GPI_EVENT, Bytes({2, 1}));
  bad.back() = static_cast<char>(bad.back() ^ 0x10);
  const std::string gpi3 = FakeLawoConsole::MakeFrame(sas::SAS_GPI_EVENT, Bytes({2, 1}));
  // Noise, a bad checksum, a LEN of 0, a GPI beyond 64, a fader status of the wrong length and
  // a frame split across two sends: only the last one starts a deck.
  console.Send("\x41\x06" + bad + Bytes({2, 0}) +
               FakeLawoConsole::MakeFrame(sas::SAS_GPI_EVENT, Bytes({80, 1})) +
               FakeLawoConsole::MakeFrame(sas::SAS_FADERSTATUS, Bytes({1, 2, 3})) + gpi3.substr(0, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  console.Send(gpi3.substr(3));
  ASSERT_TRUE(WaitUntil([&] { return DeckState(0, 0) == psPlaying; }));
  ASSERT_TRUE(WaitUntil([&] { return console.Acknowledgements().size() == 5; }));
  EXPECT_EQ(console.Acknowledgements(), "\x15\x15\x06\x06\x06");
  EXPECT_EQ(recorder_.Count("SAS_COMMAND", remote->GetObjectID()), 3U);
  EXPECT_EQ(recorder_.Count("SAS_GPI_ON", remote->GetObjectID()), 1U) << "GPI 81 is only a frame";
  EXPECT_EQ(recorder_.Count("SAS_FADERSTATUS", remote->GetObjectID()), 0U);
  EXPECT_EQ(DeckState(1, 1), psLoaded);

  try {
    remote->SetGPI(0, 1);
    ADD_FAILURE() << "GPI 0 went out";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "SAS: invalid GPI 0");
  }
  try {
    remote->SetFaderStart("PLAYOUT", 1);
    ADD_FAILURE() << "an unknown source";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "SAS: Unknown source: \"PLAYOUT\"");
  }
}

TEST_F(SASRemoteTest, AFrameWhoseHandlingFailsIsConsumedAndTheNextHandled) {
  Ref<TWireSASRemote> remote = Make<TWireSASRemote>(data_);
  remote->failCommand = sas::SAS_GET_FADER_LEVEL;
  const std::string stream = FakeLawoConsole::MakeFrame(sas::SAS_SOURCE_SELECTED, "MIC1    " + Bytes({5})) +
                             FakeLawoConsole::MakeFrame(sas::SAS_SOURCE_SELECTED, "MIC2    " + Bytes({6}));
  try {
    remote->ReceiveData(stream);
    ADD_FAILURE() << "the failed send was swallowed";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "wire down");
  }
  EXPECT_EQ(remote->GetFader("MIC1"), 5) << "the table was filled before the send failed";
  EXPECT_EQ(remote->GetFader("MIC2"), 6) << "the frame behind it was handled";
  const std::vector<std::string> expected{
      "\x06", "\x06", FakeLawoConsole::MakeFrame(sas::SAS_GET_FADER_LEVEL, Bytes({6})),
      FakeLawoConsole::MakeFrame(sas::SAS_GET_FADER_INPUT_GAIN, Bytes({6}))};
  EXPECT_EQ(remote->sent, expected);
  remote->ReceiveData(FakeLawoConsole::MakeFrame(sas::SAS_FADER_LEVEL, Bytes({6, 0xF6})));
  EXPECT_EQ(remote->GetFaderLevel("mic2"), -10) << "nothing of the failed frames is left over";
  EXPECT_THROW(remote->SendCommand(1, std::string(255, 'x')), EMessage);
}

TEST_F(SASRemoteTest, AnUnreachableConsoleIsTriedOncePerPass) {
  struct Case {
    std::string host;
    std::string error;  // the start of the logged text
  };
  const Case cases[] = {{"", "SAS: Host not found"},
                        {"no-such-host.invalid", "SAS: Host not found: no-such-host.invalid"},
                        {"127.0.0.1", "SAS: Connection refused"}};
  for (const Case& c : cases) {
    instance_->Logger().Clear();
    Ref<TIPSASRemote> remote = Make<TIPSASRemote>(data_);
    remote->SetTiming({100, 100, 1000});
    remote->SetHost(c.host);
    remote->SetPort(test::FreeLoopbackPort());
    remote->SetActive(true);
    // About five passes, and at least the first try: a loaded machine (or a slow resolver) can
    // hold that one up beyond the passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    EXPECT_TRUE(WaitUntil([&] { return !instance_->Logger().Entries().empty(); })) << c.host;
    remote->SetActive(false);
    const auto entries = instance_->Logger().Entries();
    ASSERT_FALSE(entries.empty()) << c.host;
    EXPECT_LE(entries.size(), 12U) << "no busy loop for " << c.host;
    for (const auto& entry : entries) {
      EXPECT_EQ(entry.category, lcError);
      EXPECT_TRUE(entry.text.starts_with(c.error)) << entry.text;
    }
    EXPECT_TRUE(remote->GetActive() == false);
  }
}

TEST_F(SASRemoteTest, TheEngineMayGoBeforeTheRemote) {
  FakeLawoConsole console;
  AssignFaders(console);
  LoadDecks();
  Ref<TIPSASRemote> remote = MakeIPRemote(console);
  remote_ = remote;
  remote->SetActive(true);
  ASSERT_TRUE(FadersKnown(*remote));
  ASSERT_TRUE(SelectionsAcknowledged(console));
  ReleaseEngine();
  // Frames for decks that are gone do nothing; deactivation touches no freed deck.
  console.Clear();
  console.SendFrame(sas::SAS_GPI_EVENT, Bytes({2, 1}));
  console.SendFrame(sas::SAS_SET_PRELISTEN1_ON, Bytes({1}));
  ASSERT_TRUE(WaitUntil([&] { return console.Acknowledgements().size() == 2; }));
  ASSERT_TRUE(recorder_.WaitFor("SAS_PRELISTEN1_ON", remote->GetObjectID()));
  remote->SetActive(false);
  ASSERT_TRUE(WaitUntil([&] { return !console.Connected(); }));
}

TEST_F(SASRemoteTest, AConfiguredGPIAbove255FailsTheLoad) {
  instance_->Config().WriteInteger("remote", "Remote0", "Player_0_0_GPI", 256);
  Ref<TIPSASRemote> remote = Make<TIPSASRemote>(data_);
  try {
    remote->LoadConfig("remote", "Remote0");
    ADD_FAILURE() << "GPI 256 loaded";
  } catch (const ERangeError&) {
  }
}

TEST_F(SASRemoteTest, SavesWhatItLoads) {
  Ref<TIPSASRemote> remote = Make<TIPSASRemote>(data_);
  instance_->Config().WriteString("remote", "Remote0", "OtherSource2", "");
  instance_->Config().WriteString("remote", "Remote0", "OtherSource3", "LOST");
  remote->LoadConfig("remote", "Remote0");
  EXPECT_EQ(remote->GetPlayerOptions(0, 0), (TSASPlayerOptions{spoPFL, spoUsePause})) << "no keys: both on";
  EXPECT_EQ(remote->GetPlayerOptions(1, 1), TSASPlayerOptions{spoPFL});
  EXPECT_EQ(remote->GetOtherSources()->GetCommaText(), "MIC1,MIC2") << "up to the first empty line";
  EXPECT_EQ(remote->GetPort(), TIPSASRemote::kDefaultPort);
  EXPECT_EQ(remote->GetAllSources()->GetCommaText(), "MIC1,MIC2,PLAYER1,PLAYER2");
  instance_->Config().EraseSection("remote", "Remote0");
  remote->SaveConfig("remote", "Remote0");
  Ref<TIPSASRemote> copy = Make<TIPSASRemote>(data_);
  copy->LoadConfig("remote", "Remote0");
  EXPECT_EQ(copy->GetPlayerSourceName(1, 1), "PLAYER2");
  EXPECT_EQ(copy->GetPlayerGPI(0, 0), 3);
  EXPECT_EQ(copy->GetPlayerOptions(1, 1), TSASPlayerOptions{spoPFL});
  EXPECT_EQ(copy->GetGPIOffCommand(4), "SYSTEMLOG gpi 4 off");
  EXPECT_EQ(copy->GetOtherSources()->GetCount(), 2);
  EXPECT_FALSE(instance_->Config().SectionExists("remote", "x"));
  EXPECT_EQ(instance_->Config().ReadString("remote", "Remote0", "Player_0_1_GPI", "absent"), "absent");
  EXPECT_THROW(copy->GetGPIOnCommand(65), ERangeError);
  EXPECT_THROW(copy->GetPlayerGPI(2, 0), ERangeError);
}

TEST_F(SASRemoteTest, TheModuleRegistersBothTransports) {
  Ref<TSASModule> module = Make<TSASModule>(data_);
  module->Initialize();
  EXPECT_EQ(module->GetID(), "SAS");
  EXPECT_EQ(module->GetDescription(), "Lawo SAS Protocol");
  std::vector<std::string> ids;
  for (const Ref<IFactoryClass>& cls : factory_.GetClasses(IRemote::IID))
    ids.push_back(cls->GetClassID() + ": " + cls->GetClassDescription());
  EXPECT_EQ(ids, (std::vector<std::string>{"SerialSAS: SAS", "IPSAS: SAS over IP"}));
  Ref<IInterface> made = factory_.GetClasses(IRemote::IID).at(1)->CreateInstance(data_);
  EXPECT_EQ(As<IIPSASRemote>(made)->GetPort(), 18512);
}

TEST_F(SASRemoteTest, AConsoleOnASerialLineRunsTheDecks) {
  test::PseudoTerminal pty;
  FakeLawoConsole console(pty.Master());
  AssignFaders(console);
  LoadDecks();
  instance_->SetSerialPortManager(Make<TSerialPortManager>(data_));
  instance_->Config().WriteString("remote", "Remote0", "Port", pty.SlavePath());
  Ref<TSerialSASRemote> remote = Make<TSerialSASRemote>(data_);
  remote_ = remote;
  remote->LoadConfig("remote", "Remote0");
  EXPECT_EQ(remote->GetCaption(), "SAS");
  try {
    remote->SendCommand(sas::SAS_GET_DEVSTATUS, "");
    ADD_FAILURE() << "sent while inactive";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "SAS: Not connected");
  }
  remote->SetActive(true);
  ASSERT_TRUE(remote->GetActive());
  ExpectStartSequence(console);
  ASSERT_TRUE(FadersKnown(*remote));

  console.SendFrame(sas::SAS_GPI_EVENT, Bytes({2, 1}));
  ASSERT_TRUE(WaitUntil([&] { return DeckState(0, 0) == psPlaying; }));
  console.SendFrame(sas::SAS_GPI_EVENT, Bytes({2, 0}));
  ASSERT_TRUE(WaitUntil([&] { return DeckState(0, 0) == psPaused; }));

  // A new port takes effect at the next activation only; deactivation sends SAS_RESET.
  remote->SetPort("/dev/null-not-a-port");
  console.Clear();
  remote->SetActive(false);
  ASSERT_TRUE(console.WaitForFrames(1));
  EXPECT_EQ(console.Frames().at(0), (Frame{sas::SAS_RESET, "", true}));
}

}  // namespace
}  // namespace kes
