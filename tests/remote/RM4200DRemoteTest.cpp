/*
 * Checks the console remote from the byte layout of its packets up to actions and commands passing
 * through a running instance. The packet tests call the build and take functions directly; the
 * fixture tests start an instance on a remote.ini text and set a fake console on TCP or on a
 * pseudo terminal. Action XML goes in and its bytes are compared at the console, while logic
 * packets go the other way and must come out as EXECUTE commands. The remote works alongside the
 * test thread, so a test waits for bytes, connections or commands before comparing them.
 */
#include "remote/dhd/RM4200DRemote.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/tools/TextTools.h"
#include "core/tools/XmlTools.h"
#include "playout/actions/ActionList.h"
#include "playout/actions/ActionRunner.h"
#include "remote/dhd/DHDActions.h"
#include "remote/dhd/RM4200DPackets.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/FakeDHDConsole.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::WaitUntil;
using Texts = std::vector<std::string>;

// Packets hold zero bytes, at which a plain string literal would end. Taking int lets values above
// 0x7F, such as 0xC2, stand without a narrowing error.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values)
    bytes += static_cast<char>(v);
  return bytes;
}
// A TCP packet is 16 bytes whatever its data: 6 header bytes, at most 8 data bytes, and zeros for
// the rest.
std::string Padded(std::string bytes) {
  bytes.resize(16, '\0');
  return bytes;
}

TEST(RM4200DPacketsTest, TcpAndSerialForms) {
  // Byte 0 is the data length, byte 1 is zero, bytes 2 to 5 are the ID with its high byte first,
  // and data starts at byte 6. The PFL action for channel 3 with AutoMute sends these same bytes
  // below.
  EXPECT_EQ(BuildRM4200DTcpPacket(rm4200d::kSetPFLID, Bytes({0, 3, 1, 1})),
            Padded(Bytes({4, 0, 0x11, 0x16, 0, 0, 0, 3, 1, 1})));
  EXPECT_EQ(BuildRM4200DTcpPacket(rm4200d::kSetPFLID, ""), Padded(Bytes({0, 0, 0x11, 0x16, 0, 0})));
  EXPECT_EQ(BuildRM4200DTcpPacket(0xFF0E0000, Bytes({0, 5, 1})),
            Padded(Bytes({3, 0, 0x1F, 0x0E, 0, 0, 0, 5, 1})))
      << "bits above 28 are not sent";
  // The serial form has neither the zero byte after the length nor the padding. Between 0x02 and
  // 0x08 a byte below 0x20 goes out as 0x0A and the byte plus 0x14, so 0x11 becomes 0A 25; CC is
  // high enough to go unescaped.
  EXPECT_EQ(BuildRM4200DSerialFrame(rm4200d::kSetPFLID, ""),
            Bytes({0x02, 0x0A, 0x14, 0x0A, 0x25, 0x0A, 0x2A, 0x0A, 0x14, 0x0A, 0x14, 0xCC, 0x08}));

  // Received: 20 bytes give one packet and keep 4; a length byte of 9 drops only its packet.
  std::string tcp = Padded(Bytes({3, 0, 0x11, 0x0E, 0, 0, 0, 5, 1})) + "abcd";
  EXPECT_EQ(TakeRM4200DTcpPackets(tcp), (std::vector<TRM4200DPacket>{{rm4200d::kLogicID, Bytes({0, 5, 1})}}));
  EXPECT_EQ(tcp, "abcd");
  tcp = Padded(Bytes({9, 0, 0x11})) + Padded(Bytes({0, 0, 0x11, 0x16}));
  // The bad packet is still cut off as 16 bytes, so the reader stays in step and finds the next
  // one.
  EXPECT_EQ(TakeRM4200DTcpPackets(tcp), (std::vector<TRM4200DPacket>{{rm4200d::kSetPFLID, ""}}));

  struct Case {
    std::string wire;
    std::size_t packets;
    std::string replies;
    std::string left;
  };
  // The console's logic frame, address 5 on: 03 11 0E 00 00 00 05 01 with checksum C2, escaped
  // on the way in as 0x0A x+0x20.
  const std::string logic = Bytes({0x02, 0x0A, 0x23, 0x0A, 0x31, 0x0A, 0x2E, 0x0A, 0x20, 0x0A, 0x20, 0x0A,
                                   0x20, 0x0A, 0x25, 0x0A, 0x21, 0xC2, 0x08});
  std::string badSum = logic;
  // Index 17 is the checksum: 0x02 at 0, eight escaped pairs at 1 to 16, then C2 and the closing
  // 0x08.
  badSum[17] = '\xC3';
  // 0x06 accepts a frame and 0x05 refuses it. Noise ahead of 0x02 is skipped, and a frame still
  // without its 0x08 stays in the buffer, unanswered, until more bytes come.
  const Case cases[] = {
      {"xx" + logic, 1, "\x06", ""},
      {logic.substr(0, 10), 0, "", logic.substr(0, 10)},
      {Bytes({0x02, 1, 2, 3, 0x08}) + logic, 1, "\x06", ""},                 // too short: dropped, no answer
      {Bytes({0x02, 0x30, 0x31, 0x32, 0x33, 0x34, 0x0A, 0x08}), 0, "", ""},  // ends in an escape byte
      {badSum, 0, "\x05", ""},
      {Bytes({0x02, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x08}), 0, "\x05", ""},  // shorter than its length
      {Bytes({0x02, 9, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x08}),
       0, "\x05", ""},  // 9 data bytes
  };
  for (const Case& c : cases) {
    std::string buffer = c.wire;
    TRM4200DSerialResult result = TakeRM4200DSerialFrames(buffer);
    EXPECT_EQ(result.packets.size(), c.packets) << BytesToHexStr(c.wire);
    EXPECT_EQ(result.replies, c.replies) << BytesToHexStr(c.wire);
    EXPECT_EQ(buffer, c.left) << BytesToHexStr(c.wire);
    if (c.packets == 1) {
      EXPECT_EQ(result.packets[0], (TRM4200DPacket{rm4200d::kLogicID, Bytes({0, 5, 1})}));
    }
  }
}

class RM4200DRemoteTest : public test::RemoteInstanceTest {
 protected:
  // A remote of another kind comes first, so the console remote is item 1 of the controller, yet
  // an action without RemoteID still finds it. Returns once the link is up, because a send before
  // that may throw.
  void StartConsole() {
    Start(
        "[Remote0]\nType=TestConsole\n[Remote1]\nType=RM4200D\nCommunicationMode=TCP\nHostname=127.0.0.1\n"
        "TCPPort=" +
        std::to_string(console_.Port()) + "\nLogicOn5=SYSTEMLOG on 5\nLogicOff5=SYSTEMLOG off 5\n");
    remote_ = As<IRM4200DRemote>(controller_->GetItem(1));
    ASSERT_TRUE(console_.WaitForConnections(1));
  }
  void Run(const std::string& xml) {
    Ref<IActionList> list = Make<TActionList>(Ref<IInstanceData>(instance_));
    list->LoadFromXML(LoadXMLDocumentFromString("<Actions>" + xml + "</Actions>")->DocumentElement());
    Make<TActionRunner>(Ref<IInstanceData>(instance_), list, 0, 0)->Run();
  }

  test::FakeDHDConsole console_;
  Ref<IRM4200DRemote> remote_;
};

TEST_F(RM4200DRemoteTest, ActionsReachTheConsoleAndLogicStatesRunCommands) {
  StartConsole();
  Run(R"(<Action Class="RM4200DSetPFL"><Channel>3</Channel><Value>on</Value><AutoMute/></Action>
         <Action Class="RM4200DSetAllPFLOff"/>
         <Action Class="RM4200DSetLogic"><RemoteID>1</RemoteID><Address>5</Address></Action>)");
  ASSERT_TRUE(console_.WaitForBytes(32));
  EXPECT_EQ(console_.Received(),
            Padded(Bytes({4, 0, 0x11, 0x16, 0, 0, 0, 3, 1, 1})) + Padded(Bytes({0, 0, 0x11, 0x16, 0, 0})));
  // RemoteID counts from 0 and only over remotes of the action's own kind. The one console remote
  // is 0, so 1 fails although the controller does hold an item 1.
  EXPECT_EQ(instance_->Logged(lcError, "Error executing action"),
            Texts{"Error executing action Set Logic: No such item"});

  // Address 5 on, then state 2 (off), then address 0: the console's packets in one delivery.
  console_.Send(Padded(Bytes({3, 0, 0x11, 0x0E, 0, 0, 0, 5, 1})) +
                Padded(Bytes({3, 0, 0x11, 0x0E, 0, 0, 0, 5, 2})) +
                Padded(Bytes({3, 0, 0x11, 0x0E, 0, 0, 0, 0, 1})));
  // Address 0 has no key in the ini text, so it adds no command.
  ASSERT_TRUE(WaitUntil([&] { return Commands().size() >= 2; }));
  EXPECT_EQ(Commands(), (Texts{"SYSTEMLOG on 5", "SYSTEMLOG off 5"}));

  // A dropped link comes back; the remote sends on it again.
  console_.CloseConnection();
  // Connections are counted from the start: StartConsole saw the first, so 2 means one reconnect.
  ASSERT_TRUE(console_.WaitForConnections(2));
  console_.Clear();
  // The console can see the new connection before the remote counts itself as connected, and until
  // then a send throws. The first call that gets through ends the loop.
  ASSERT_TRUE(WaitUntil([&] {
    try {
      remote_->SetFaderOn(2, true);
      return true;
    } catch (const Exception&) {
      return false;
    }
  }));
  ASSERT_TRUE(console_.WaitForBytes(16));
  EXPECT_EQ(console_.Received().substr(0, 16), Padded(Bytes({3, 0, 0x11, 0x02, 0, 0, 0, 2, 1})));
}

TEST_F(RM4200DRemoteTest, ASerialConsoleGetsFramesAndItsLogicFramesRunCommands) {
  test::PseudoTerminal pty;
  test::FakeDHDConsole console(pty.Master());
  Start("[Remote0]\nType=RM4200D\nSerialPort=" + pty.SlavePath() + "\nLogicOn5=SYSTEMLOG on 5\n");
  ASSERT_TRUE(controller_->GetItem(0)->GetActive());
  Run(R"(<Action Class="RM4200DSetLogic"><Address>5</Address><Value>on</Value></Action>)");
  EXPECT_EQ(instance_->Logged(lcError, "Error executing action"), Texts{});
  // 03 11 0E 00 00 00 05 01, each byte below 0x20 as 0x0A and byte+0x14, then the checksum C2.
  const std::string frame = Bytes({0x02, 0x0A, 0x17, 0x0A, 0x25, 0x0A, 0x22, 0x0A, 0x14, 0x0A, 0x14, 0x0A,
                                   0x14, 0x0A, 0x19, 0x0A, 0x15, 0xC2, 0x08});
  ASSERT_TRUE(console.WaitForBytes(frame.size()));
  EXPECT_EQ(console.Received(), frame);

  // The console's logic frame for address 5 on (escaped as 0x0A x+0x20), then one whose checksum
  // is wrong: ACK and the command, then NAK.
  console.Clear();
  // Same content as the frame sent above and the same C2, so the checksum does not depend on the
  // escape offset.
  const std::string logic = Bytes({0x02, 0x0A, 0x23, 0x0A, 0x31, 0x0A, 0x2E, 0x0A, 0x20, 0x0A, 0x20, 0x0A,
                                   0x20, 0x0A, 0x25, 0x0A, 0x21, 0xC2, 0x08});
  std::string badSum = logic;
  badSum[17] = '\xC3';
  pty.Write(logic + badSum);
  ASSERT_TRUE(console.WaitForBytes(2));
  EXPECT_EQ(console.Received(), "\x06\x05");
  ASSERT_TRUE(WaitUntil([&] { return !Commands().empty(); }));
  EXPECT_EQ(Commands(), Texts{"SYSTEMLOG on 5"});
}

TEST_F(RM4200DRemoteTest, FailedConnectsAreRetriedAfterAGrowingPause) {
  Start("");
  Ref<TRM4200DRemote> remote = Make<TRM4200DRemote>(Ref<IInstanceData>(instance_));
  // Tries at 0, 50, 150, 350 and 750 ms, then every 800 ms: five in the first second.
  remote->SetTiming({800, 10, 2000, 50});
  remote->SetCommunicationMode(cmTCP);
  remote->SetHostname("127.0.0.1");
  remote->SetTCPPort(1);
  remote->SetActive(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // Each failed try logs an error with this prefix. They are counted before SetActive(false), so
  // nothing logged by stopping is added.
  const std::size_t tries = instance_->Logged(lcError, "DHD: ").size();
  remote->SetActive(false);
  EXPECT_GE(tries, 2U);
  EXPECT_LE(tries, 6U) << "not a busy loop, nor a fixed short pause";
}

TEST_F(RM4200DRemoteTest, SendErrorsAndASerialPortThatDoesNotOpen) {
  Start("[Remote0]\nType=RM4200D\nCommunicationMode=Serial\nSerialPort=/nonexistent/tty\nTCPPort=70000\n");
  Ref<IRM4200DRemote> remote = As<IRM4200DRemote>(controller_->GetItem(0));
  EXPECT_FALSE(remote->GetActive()) << "a port that does not open fails the activation";
  EXPECT_EQ(remote->GetTCPPort(), 2008) << "a port outside 1..65535 keeps the current one";
  // Both returns must deduce one type, hence the std::string around the literal. Its fixed text
  // makes a call that throws nothing fail the comparison.
  auto error = [&](auto call) {
    try {
      call();
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("(no error)");
  };
  // The remote is inactive as well, so this message shows that the length, at most 8, is checked
  // first.
  EXPECT_EQ(error([&] { remote->SendPacket(1, std::string(9, 'x')); }),
            "RM4200D: Cannot send packet: Data is too long.");
  EXPECT_EQ(error([&] { remote->SetAllPFLOff(); }), "RM4200D: Cannot send packet: Remote is not active.");
  Texts opening = instance_->Logged(lcError, "");
  bool found = false;
  for (const std::string& text : opening)
    found = found || text.find("Error opening serial port for") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST_F(RM4200DRemoteTest, XmlOfTheActions) {
  Start("");
  struct Case {
    const char* classID;
    const char* children;
    const char* written;
  };
  // Channel is held in 16 bits, so -1 becomes 65535, and text that is no number gives 0. Only the
  // exact word "on" switches on, AutoMute counts by its presence whatever its text, and the last
  // of repeated elements wins.
  const Case cases[] = {
      {"RM4200DSetPFL", "", "Channel=0;Value=off;"},
      {"RM4200DSetPFL", "<Channel>x</Channel><Value>On</Value><AutoMute>no</AutoMute>",
       "Channel=0;Value=off;AutoMute=;"},
      {"RM4200DSetPFL", "<Channel>65535</Channel><Value>on</Value>", "Channel=65535;Value=on;"},
      {"RM4200DSetAllPFLOff", "<Channel>3</Channel>", ""},
      {"RM4200DSetFaderOn", "<Channel>-1</Channel><Value>on</Value><Value>off</Value>",
       "Channel=65535;Value=off;"},
      {"RM4200DSetLogic", "<Address>4095</Address><Value>on</Value><RemoteID>1</RemoteID>",
       "RemoteID=1;Address=4095;Value=on;"},
  };
  for (const Case& c : cases) {
    Ref<IFactoryClass> cls;
    for (const Ref<IFactoryClass>& candidate : instance_->GetFactory()->GetClasses(IAction::IID))
      if (candidate->GetClassID() == c.classID) cls = candidate;
    ASSERT_TRUE(cls) << c.classID;
    Ref<IAction> action = As<IAction>(cls->CreateInstance(Ref<IInstanceData>(instance_)));
    action->LoadFromXML(
        LoadXMLDocumentFromString(std::string("<Action>") + c.children + "</Action>")->DocumentElement());
    // The copy must write the same XML, so a field forgotten in cloning shows up here.
    for (const Ref<IAction>& a : {action, action->CloneAsAction()}) {
      XMLNode element = a->SaveAsXML(CreateXMLDocument());
      std::string text;
      for (const XMLNode& child : element.ChildNodes())
        text += child.NodeName() + "=" + child.Text() + ";";
      EXPECT_EQ(text, c.written) << c.classID << " " << c.children;
    }
  }
  Texts ids;
  for (const Ref<IFactoryClass>& cls : instance_->GetFactory()->GetClasses(IAction::IID))
    if (cls->GetClassID().starts_with("RM4200D")) ids.push_back(cls->GetClassID());
  EXPECT_EQ(ids, (Texts{"RM4200DSetPFL", "RM4200DSetAllPFLOff", "RM4200DSetFaderOn", "RM4200DSetLogic"}));
}

}  // namespace
}  // namespace kes
