/*
 * Tests a MIDI remote in three stages: pattern matching and text expansion as plain functions,
 * loading and saving through a configuration, and live input from a virtual output port that the
 * test plays itself. The live tests find the index of that port, start the remote on it and knock
 * until a note arrives. After that each play ends with a marker note, and the commands recorded
 * before the marker are the result. The marker carries a changing token, so a late one from the
 * play before is not taken for it.
 */
#include "remote/midi/MidiRemote.h"

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "platform/os/MidiInput.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/JackServer.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::WaitUntil;

TEST(MidiPattern, MatchesStatusDataAndThresholds) {
  struct Case {
    std::uint32_t pattern;
    std::uint8_t status, data1, data2;
    bool matches;
  };
  // A pattern holds status, data 1 and data 2 in its three low bytes. MIDI data bytes use seven
  // bits, so their top bits are free as flags: on data 2 it means above, on data 1 below.
  // 0x00B00785 thus asks for status 0xB0, data 1 of 7 and a value above 5, and 0x00B08705 for the
  // same below 5.
  const Case cases[] = {
      {0x00903C00, 0x90, 0x3C, 0x00, true},  // exact third byte
      {0x00903C00, 0x90, 0x3C, 0x01, false},
      {0x00903C00, 0x91, 0x3C, 0x00, false},  // another channel
      {0x00903C00, 0x90, 0x3D, 0x00, false},
      {0x00B00785, 0xB0, 0x07, 0x06, true},  // ">" 5: strictly above
      {0x00B00785, 0xB0, 0x07, 0x05, false},
      {0x00B00785, 0xB0, 0x07, 0x7F, true},
      {0x00B08705, 0xB0, 0x07, 0x04, true},  // "<" 5: strictly below
      {0x00B08705, 0xB0, 0x07, 0x05, false},
      {0x00B08705, 0xB0, 0x07, 0x00, true},
      {0x00B08705, 0xB0, 0x87 & 0x7F, 0x06, false},
      {0x00B08785, 0xB0, 0x07, 0x05, false},  // both flags: all but the threshold
      {0x00B08785, 0xB0, 0x07, 0x04, true},
      {0x00B08785, 0xB0, 0x07, 0x06, true},
      {0x00C00500, 0xC0, 0x05, 0x00, true},  // program change: data byte 2 is 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(MidiPatternMatches(c.pattern, c.status, c.data1, c.data2), c.matches)
        << std::hex << c.pattern << " " << int(c.status) << " " << int(c.data1) << " " << int(c.data2);
}

TEST(MidiPattern, ExpandsTheReceivedValuesInDecimal) {
  EXPECT_EQ(ExpandMidiCommand("PLAYER 1-$DATA1 VOLUME $DATA2;SYSTEMLOG $STATUS/$DATA2", 0xB0, 7, 100),
            "PLAYER 1-7 VOLUME 100;SYSTEMLOG 176/100");
  EXPECT_EQ(ExpandMidiCommand("$data2 $DATA $DATA22", 0x90, 1, 2), "$data2 $DATA 22") << "case-sensitive";
  EXPECT_EQ(ExpandMidiCommand("$DATA2$DATA2", 0x90, 1, 12), "1212");
}

class MidiRemoteTest : public test::RemoteInstanceTest {};

TEST_F(MidiRemoteTest, LoadsEventsUpToTheFirstGapAndSavesThemAsHex) {
  // Remote0 is switched off, as loading its events needs no device. The other two carry text a
  // hexadecimal reader must refuse, one for its space and one for its letters, and each costs only
  // its own remote.
  Start(
      "[Remote0]\nType=MIDI\nEnabled=off\nDevice=3\nMessage0=903c00\nAction0=A\nMessage1=00B08785\n"
      "Action1=B\nMessage3=00C00500\nAction3=hidden\n"
      "[Remote1]\nType=MIDI\nMessage0=90 3C\n[Remote2]\nType=MIDI\nMessage0=XYZ\n");
  ASSERT_EQ(controller_->GetCount(), 1) << "text that is no hexadecimal number fails the load";
  EXPECT_EQ(instance_->Logged(lcError, "Error creating object").size(), 2U);
  Ref<IMidiRemote> midi = As<IMidiRemote>(controller_->GetItem(0));
  EXPECT_EQ(midi->GetDevice(), 3);
  Ref<IStrings> events = midi->GetEvents();
  ASSERT_EQ(events->GetCount(), 2) << "Message2 is missing: Message3 stays hidden";
  EXPECT_EQ(events->GetItem(0), "A");
  EXPECT_EQ(events->GetData(0), 0x00903C00U);
  EXPECT_EQ(events->GetData(1), 0x00B08785U);

  // The list is the remote's own: a change through it is what the remote saves.
  events->Delete(0);
  // Saving renumbers what is left: B moves from entry 1 to entry 0, and the stale entry 1 has to
  // go, or the next load would find B twice.
  controller_->GetItem(0)->SaveConfig("remote", "Remote0");
  Ref<IConfiguration> config = instance_->GetConfig();
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Message0", ""), "00B08785");
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Action0", ""), "B");
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Message1", ""), "") << "the old second event is gone";
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Message3", ""), "00C00500")
      << "beyond the gap: untouched";
}

TEST_F(MidiRemoteTest, ADeviceBeyondTheListFailsActivation) {
  Start("[Remote0]\nType=MIDI\nDevice=40\n");
  EXPECT_FALSE(controller_->GetItem(0)->GetActive());
  EXPECT_EQ(
      instance_->Logged(lcError, "Error (de-)activating object"),
      std::vector<std::string>{"Error (de-)activating object \"MIDI\": MIDI input device 40 not found"});
}

/// A controller played by the test: a virtual MIDI output port of the machine's MIDI system
/// (a private JACK server where there is no ALSA sequencer).
class MidiControllerTest : public MidiRemoteTest {
 protected:
  void SetUp() override {
    api_ = os::CurrentMidiApi();
    if (api_ == os::MidiApi::Jack) {
      if (!test::JackServer::available()) GTEST_SKIP() << "jackd is not installed";
      server_ = std::make_unique<test::JackServer>();
      std::string error;
      ASSERT_TRUE(server_->start(48000, 256, error)) << error;
    }
    out_ = std::make_unique<RtMidiOut>(api_ == os::MidiApi::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA,
                                       "kes-test-controller");
    out_->openVirtualPort("faders");
    // StartWith writes the port's index into the configuration, so the port must be listed before
    // a test body runs.
    ASSERT_TRUE(WaitUntil([&] { return Device() >= 0; })) << "the virtual port never showed";
  }
  void TearDown() override {
    // Reverse order of creation: the instance stops first, then the player leaves, and the server
    // goes last, when its clients are gone.
    MidiRemoteTest::TearDown();
    out_.reset();
    server_.reset();
  }
  /// The index of the test's port in the input list.
  int Device() {
    const std::vector<std::string> names = os::MidiInputPortNames(api_);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i].find("faders") != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  // The events must include pattern 00807F80 with the action END $DATA2. It reads as status 0x80,
  // note 127, value above 0, so a velocity of 0 would never match.
  void StartWith(const std::string& events) {
    // The end marker: a note-off of note 127 whose velocity (1 to 127) tells the plays apart.
    Start("[Remote0]\nType=MIDI\nDevice=" + std::to_string(Device()) + "\n" + events);
    ASSERT_TRUE(controller_->GetItem(0)->GetActive())
        << ::testing::PrintToString(instance_->Logged(lcError, ""));
    // The port connection takes effect with a later JACK cycle: notes before it are lost, so
    // the test knocks until one arrives. MIDI keeps order: no knock is still on its way then.
    for (int attempt = 0; attempt < 50; ++attempt) {
      // Up to 50 knocks of 200 ms each give about 10 seconds. Each has its own token, and waiting
      // for the newest one means the earlier ones have been dealt with.
      Send({0x80, 0x7F, NextToken()});
      if (WaitUntil([&] { return Seen(EndOf(token_)); }, std::chrono::milliseconds(200))) return;
    }
    FAIL() << "the remote never received a note";
  }
  std::uint8_t NextToken() {
    // Runs from 1 to 127 and then back to 1: 126 gives 127, and 127 % 127 + 1 gives 1. Zero is
    // left out because the marker pattern needs a velocity above it.
    token_ = token_ % 127 + 1;
    return token_;
  }
  static std::string EndOf(int token) { return "END " + std::to_string(token); }
  bool Seen(const std::string& command) {
    // One snapshot supplies both iterators, as the recorder may go on filling meanwhile. Whole
    // commands are compared, so END 1 is not found in END 12.
    const auto c = Commands();
    return std::find(c.begin(), c.end(), command) != c.end();
  }
  void Send(std::vector<unsigned char> bytes) { out_->sendMessage(&bytes); }
  /// Sends `messages`, then the end marker; answers the commands before it.
  std::vector<std::string> Play(const std::vector<std::vector<unsigned char>>& messages) {
    // Clearing has to come before the first message, or a quick command could be wiped out; it
    // also drops the knocks of StartWith.
    recorder_->Clear();
    for (const auto& m : messages)
      Send(m);
    Send({0x80, 0x7F, NextToken()});
    const std::string end = EndOf(token_);
    EXPECT_TRUE(WaitUntil([&] { return Seen(end); })) << end;
    std::vector<std::string> commands = Commands();
    commands.erase(std::find(commands.begin(), commands.end(), end), commands.end());
    return commands;
  }

  os::MidiApi api_ = os::MidiApi::Jack;
  std::unique_ptr<test::JackServer> server_;
  std::unique_ptr<RtMidiOut> out_;
  int token_ = 0;
};

TEST_F(MidiControllerTest, MessagesFireTheirPatternsInListOrder) {
  StartWith(
      "Message0=00903C00\nAction0=NOTE ZERO\nMessage1=00B00785\nAction1=ABOVE $DATA2\n"
      "Message2=00B08705\nAction2=BELOW $DATA2\nMessage3=00C00500\nAction3=FIRST $DATA2\n"
      "Message4=00C00500\nAction4=SECOND\nMessage5=00807F80\nAction5=END $DATA2\n");
  struct Case {
    std::vector<std::vector<unsigned char>> messages;
    std::vector<std::string> commands;
  };
  // Value 5 sits on both thresholds and fires neither, so 4, 5, 6 give just BELOW 4 and ABOVE 6.
  // Message3 and Message4 share a pattern and both fire, with data 2 taken as 0 because the
  // message has no third byte.
  const Case cases[] = {
      {{{0x90, 0x3C, 0x00}}, {"NOTE ZERO"}},
      {{{0x90, 0x3C, 0x01}}, {}},
      {{{0xB0, 0x07, 4}, {0xB0, 0x07, 5}, {0xB0, 0x07, 6}}, {"BELOW 4", "ABOVE 6"}},
      {{{0xC0, 0x05}}, {"FIRST 0", "SECOND"}},  // a two-byte message, both entries in order
  };
  for (const Case& c : cases)
    EXPECT_EQ(Play(c.messages), c.commands) << ::testing::PrintToString(c.messages);

  // Every short message is announced with the configured device and its bytes.
  Play({{0xB0, 0x07, 100}});
  std::vector<std::vector<std::int32_t>> announced;
  for (const auto& m : recorder_->Messages())
    if (m.name == "MIDI_MESSAGE")
      announced.push_back({m.params.at(0).AsInteger(), m.params.at(1).AsInteger(), m.params.at(2).AsInteger(),
                           m.params.at(3).AsInteger()});
  // The marker is a short message as well, so it closes the list with its token as the last value.
  EXPECT_EQ(announced, (std::vector<std::vector<std::int32_t>>{{Device(), 0xB0, 7, 100},
                                                               {Device(), 0x80, 127, token_}}));
}

TEST_F(MidiControllerTest, SystemExclusiveIsAnnouncedWithItsBytesAndSendsNothing) {
  // Message0 equals the first three bytes of the message below, F0 7D 00, so NEVER would be sent
  // if it were matched like a short message.
  StartWith("Message0=00F07D00\nAction0=NEVER\nMessage1=00807F80\nAction1=END $DATA2\n");
  const std::vector<unsigned char> sysex = {0xF0, 0x7D, 0x00, 0x01, 0x00, 0x7F, 0xF7};
  EXPECT_EQ(Play({sysex}), std::vector<std::string>{});
  std::vector<std::string> payloads;
  for (const auto& m : recorder_->Messages())
    if (m.name == "MIDI_SYSEX") {
      EXPECT_EQ(m.params.at(0).AsInteger(), Device());
      payloads.push_back(m.params.at(1).AsString());
    }
  // Built from a range and not from a C string, since the bytes contain zeros that would cut it
  // short; F0 and F7 belong to the payload.
  EXPECT_EQ(payloads, std::vector<std::string>{std::string(sysex.begin(), sysex.end())});
  EXPECT_EQ(recorder_->Count("MIDI_MESSAGE"), 1U) << "only the note-off is a short message";
}

TEST_F(MidiControllerTest, TheOpenedPortIsLoggedAndALostServerOnce) {
  StartWith("Message0=00807F80\nAction0=END $DATA2\n");
  const auto info = instance_->Logged(lcInfo, "MIDI input device ");
  ASSERT_EQ(info.size(), 1U);
  EXPECT_NE(info[0].find("faders"), std::string::npos) << info[0];
  if (api_ != os::MidiApi::Jack) GTEST_SKIP() << "the ALSA sequencer cannot be taken away here";
  out_.reset();
  server_.reset();
  ASSERT_TRUE(WaitUntil([&] { return !instance_->Logged(lcError, "MIDI: ").empty(); }));
  // Leaves room for a second message, which the exact comparison would catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(instance_->Logged(lcError, "MIDI: "),
            std::vector<std::string>{"MIDI: the JACK server has gone away"});
}

}  // namespace
}  // namespace kes
