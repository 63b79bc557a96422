/*
 * Plays the console at one end of a pseudo-terminal while the remote listens at the other, and
 * checks which configured commands the console's bytes set off. Small builders produce the frames;
 * Feed writes them, waits until they have arrived, and marks the end with a key press whose
 * command closes the list it returns. That key works once fader 12 has been assigned to channel
 * 32. The remote keeps assignments, key maps and levels from one Feed to the next, so the steps
 * within a test build on each other.
 */
#include "remote/dmax/DMAXRemote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/interfaces/IModule.h"
#include "core/object/Exceptions.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::PseudoTerminal;
using test::WaitUntil;
using Texts = std::vector<std::string>;

// Takes ints so that letters, shifts and masks can be mixed without narrowing errors; each is cut
// to one byte, and zero bytes are kept.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out += static_cast<char>(b);
  return out;
}
/// The console's frames, byte for byte.
std::string Assign(int fader, int channel) {
  return Bytes({0x02, 'M', fader, channel, 0x03});
}
// A bit map of the faders, high byte first and sent twice: Go(4), fader 3 alone, is 02 4B 01 00 04
// 00 04 03.
std::string Go(int map) {
  return Bytes({0x02, 'K', 0x01, map >> 8, map & 0xFF, map >> 8, map & 0xFF, 0x03});
}
// Two 16-bit counts, high byte first. A data byte can be 03 like the end byte, so the remote has
// to go by length; the fader number 3 is already such a byte.
std::string Level(int fader, int first, int second) {
  return Bytes({0x02, 0x01, 0x00, fader, first >> 8, first & 0xFF, second >> 8, second & 0xFF, 0x03});
}
std::string Pfl(int map) {
  return Bytes({0x02, '3', 0x01, map >> 8, map & 0xFF, 0x00, 0x00, 0x03});
}
std::string Next(int map) {
  return Bytes({0x02, 'I', 0x00, map >> 8, map & 0xFF, 0x00, 0x00, 0x03});
}
// Fader n has bit n - 1, so fader 3 is the value 4.
constexpr int kFader3 = 1 << 2;

/// A console remote on one end of a pseudo-terminal; the test is the console at the other.
class DMAXRemoteTest : public test::RemoteInstanceTest {
 protected:
  // Channels 7 and 32 are the ones with commands. PFLoff32 has none, so releasing the key at the
  // end of Feed adds nothing to a later list.
  void StartConsole() {
    Start("[Remote0]\nType=DMAX\nPort=" + pty_.SlavePath() +
          "\nFaderon7=FADER ON 7\nFaderoff7=FADER OFF 7\nPFLon7=PFL ON 7\nPFLoff7=PFL OFF 7\n"
          "Nexton7=NEXT ON 7\nNextoff7=NEXT OFF 7\nPFLon32=END\n");
    remote_ = As<IDMAXRemote>(controller_->GetItem(0));
    ASSERT_TRUE(controller_->GetItem(0)->GetActive());
  }
  std::size_t ArrivedBytes() {
    std::size_t bytes = 0;
    for (const auto& m : recorder_->Messages())
      if (m.name == "COMPORT_DATA") bytes += m.params.at(1).AsString().size();
    return bytes;
  }
  /// Writes each chunk once the one before has arrived, so that each reaches the remote on its
  /// own; then the PFL key of fader 12 (channel 32, "END") on and off, and waits for "END".
  /// Answers the commands before it. Fader 12 must be on channel 32.
  Texts Feed(const std::vector<std::string>& chunks) {
    recorder_->Clear();
    std::size_t written = 0;
    for (const std::string& chunk : chunks) {
      pty_.Write(chunk);
      written += chunk.size();
      EXPECT_TRUE(WaitUntil([&] { return ArrivedBytes() >= written; }));
    }
    // Each frame carries the whole map, so a PFL key of another fader still held at this point
    // would be released here; the cases let theirs go themselves.
    pty_.Write(Pfl(1 << 11) + Pfl(0));
    EXPECT_TRUE(WaitUntil([&] {
      const Texts commands = this->Commands();
      return std::find(commands.begin(), commands.end(), "END") != commands.end();
    }));
    Texts commands = this->Commands();
    // If END did not arrive, find returns the end and nothing is erased, so the list comes back
    // complete for the failure message.
    commands.erase(std::find(commands.begin(), commands.end(), "END"), commands.end());
    return commands;
  }
  template <class F>
  std::string ErrorOf(F&& call) {
    try {
      call();
    } catch (const Exception& error) {
      return error.Message();
    }
    return "(no error)";
  }

  PseudoTerminal pty_;
  Ref<IDMAXRemote> remote_;
};

TEST_F(DMAXRemoteTest, AFaderOpensWhenGoIsOnAndItsLevelAboveZeroWhicheverComesLast) {
  StartConsole();
  // Twelve requests of 4 bytes are 48 bytes, which two other tests read away before they look at
  // anything else.
  std::string asked;
  for (int fader = 1; fader <= 12; ++fader)
    asked += Bytes({0x02, 'N', fader, 0x03});
  EXPECT_EQ(pty_.Read(asked.size()), asked) << "the twelve assignment requests at activation";

  pty_.Write(Assign(12, 32));
  // Before its assignment fader 3 is on channel 0, which has no commands.
  EXPECT_EQ(Feed({Go(kFader3), Level(3, 0, 0x100), Level(3, 0, 0), Go(0)}), Texts{});
  EXPECT_EQ(Feed({Assign(3, 7)}), Texts{});
  EXPECT_EQ(remote_->GetChannelOfFader(3), 7);
  EXPECT_EQ(remote_->GetChannelOfFader(12), 32);

  // A fader is open while its GO bit is set and the larger of its two counts is above 0; a command
  // goes out when that changes, not when the level merely moves. The steps run in order on one
  // remote, each starting from the state the one before it left.
  const struct {
    const char* what;
    std::vector<std::string> frames;
    Texts commands;
  } steps[] = {
      {"GO on at level 0", {Go(kFader3)}, {}},
      {"the level rises (the larger of the two counts)", {Level(3, 0, 0x100)}, {"FADER ON 7"}},
      {"the level moves", {Level(3, 0x200, 0x10)}, {}},
      {"the level returns to 0", {Level(3, 0, 0)}, {"FADER OFF 7"}},
      {"a level with 03 inside its data", {Level(3, 0x0003, 0x0301)}, {"FADER ON 7"}},
      {"GO off while the level is up", {Go(0)}, {"FADER OFF 7"}},
      {"the level falls with GO off", {Level(3, 0, 0)}, {}},
      {"the level rises first, then GO", {Level(3, 0x40, 0), Go(kFader3)}, {"FADER ON 7"}},
      {"another fader's GO", {Go(kFader3 | 1)}, {}},
      {"PFL and NEXT of fader 3",
       {Pfl(kFader3), Next(kFader3), Pfl(0), Next(0)},
       {"PFL ON 7", "NEXT ON 7", "PFL OFF 7", "NEXT OFF 7"}},
  };
  for (const auto& step : steps)
    EXPECT_EQ(Feed(step.frames), step.commands) << step.what;
}

TEST_F(DMAXRemoteTest, FramesAreFoundInAnyChunkingAndBadOnesResynchronise) {
  StartConsole();
  pty_.Read(48);
  EXPECT_EQ(Feed({Assign(3, 7) + Assign(12, 32)}), Texts{});
  const std::string on = Pfl(kFader3), off = Pfl(0);
  // The cut after 4 bytes lies inside the map, between its 00 and 04. In the frame without its
  // ETX, 02 4D 04 09 stores channel 9 for fader 4, and the search for the next 03 then swallows
  // the PFL press; the release that follows changes nothing, so no command appears.
  const struct {
    const char* what;
    std::vector<std::string> chunks;
    Texts commands;
  } cases[] = {
      {"two frames in one chunk", {on + off}, {"PFL ON 7", "PFL OFF 7"}},
      {"a frame split over two chunks", {on.substr(0, 4), on.substr(4), off}, {"PFL ON 7", "PFL OFF 7"}},
      {"garbage before the STX", {"garbage\x03" + on, "\x01\x01" + off}, {"PFL ON 7", "PFL OFF 7"}},
      {"an ETX without an STX empties the buffer", {"\x03\x03noise", on + off}, {"PFL ON 7", "PFL OFF 7"}},
      {"an unknown command is skipped to its ETX",
       {Bytes({0x02, 'Z', 0x01, 0x02, 0x05, 0x03}) + on + off},
       {"PFL ON 7", "PFL OFF 7"}},
      {"a \"!\" frame is as long as its first byte has bits",
       {Bytes({0x02, '!', 0x03, 0x41, 0x03}) + on + off},
       {"PFL ON 7", "PFL OFF 7"}},
      {"a PFL frame whose first byte is not 1", {Bytes({0x02, '3', 0x02, 0x00, 0x04, 0x00, 0x00, 0x03})}, {}},
      // The assignment's expected ETX is missing: the frame ends at the next ETX, the PFL frame
      // inside it is lost and the stream goes on after it.
      {"a frame without its ETX", {Bytes({0x02, 'M', 0x04, 0x09}) + on, off}, {}},
      // The console's fader numbers include 0, which no fader has: nothing is stored.
      {"assignments of faders 0 and 13", {Assign(0, 5) + Assign(13, 6)}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Feed(c.chunks), c.commands) << c.what;
  EXPECT_EQ(remote_->GetChannelOfFader(4), 9) << "the cut frame still carried its assignment";
  for (std::uint8_t fader = 1; fader <= 12; ++fader)
    EXPECT_EQ(remote_->GetChannelOfFader(fader), fader == 3    ? 7
                                                 : fader == 4  ? 9
                                                 : fader == 12 ? 32
                                                               : 0)
        << int(fader);
}

TEST_F(DMAXRemoteTest, GoLampsAreSentAsTheMapTwiceAndFadersOutsideTwelveAreRefused) {
  StartConsole();
  pty_.Read(48);
  // Fader 9 is bit 8, so the map is 0x0100, sent as 01 00 twice.
  remote_->SetGoStatus(9, true);
  EXPECT_EQ(pty_.Read(8), Bytes({0x02, 0x4B, 0x01, 0x01, 0x00, 0x01, 0x00, 0x03}));
  // Adds fader 1 to the lamp already lit: the map becomes 0x0101.
  remote_->SetGoStatus(1, true);
  EXPECT_EQ(pty_.Read(8), Bytes({0x02, 0x4B, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03}));
  for (std::uint8_t fader : {0, 13, 255}) {
    EXPECT_EQ(ErrorOf([&] { remote_->SetGoStatus(fader, true); }), "Range check error.") << int(fader);
    EXPECT_EQ(ErrorOf([&] { remote_->GetChannelOfFader(fader); }), "Range check error.") << int(fader);
  }
  EXPECT_EQ(pty_.Read(1, std::chrono::milliseconds(200)), "") << "nothing sent for them";
}

TEST_F(DMAXRemoteTest, CommandsAreKeptPerKeyChannelAndStateAndSavedWhenSet) {
  StartConsole();
  EXPECT_EQ(controller_->GetItem(0)->GetCaption(), "Barth D.MAX Serial Interface (" + pty_.SlavePath() + ")");
  EXPECT_EQ(remote_->GetCommand(dkFader, 7, true), "FADER ON 7");
  EXPECT_EQ(remote_->GetCommand(dkPFL, 32, true), "END");
  EXPECT_EQ(remote_->GetCommand(dkNext, 7, false), "NEXT OFF 7");
  EXPECT_EQ(remote_->GetCommand(dkFader, 8, true), "");
  remote_->SetCommand(dkNext, 1, true, "NEXT 1");
  EXPECT_EQ(remote_->GetCommand(dkNext, 1, true), "NEXT 1");
  // Removes the section that Start wrote, so what is read back below can come from SaveConfig
  // alone.
  instance_->GetConfig()->EraseSection("remote", "Remote0");
  As<IConfigObject>(controller_->GetItem(0))->SaveConfig("remote", "Remote0");
  Ref<IConfiguration> config = instance_->GetConfig();
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Nexton1", ""), "NEXT 1");
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Faderoff7", ""), "FADER OFF 7");
  // The default "(none)" differs from an empty string and so tells a missing key from an empty
  // one.
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Faderon8", "(none)"), "(none)")
      << "empty ones are not written";
}

TEST_F(DMAXRemoteTest, TheModuleRegistersTheRemote) {
  Start("");
  Ref<IModule> module;
  for (std::int32_t i = 0; i < instance_->GetModules()->GetCount(); ++i)
    if (instance_->GetModules()->GetItem(i)->GetID() == "DMAX") module = instance_->GetModules()->GetItem(i);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->GetDescription(), "Barth D.MAX Protocol");
}

}  // namespace
}  // namespace kes
