/*
 * Runs serial remotes of a started instance against pseudo terminals and checks the commands they
 * announce, then how the controller finds remotes and shares pre-listen state among them. A test
 * creates its terminal first, because the configuration text given to Start names the terminal's
 * slave path. Bytes written to the master come back as COMPORT_DATA messages and, once a line is
 * complete, as commands, both collected by the recorder. All of this happens on other threads, so
 * the tests wait for a message or a state before they compare.
 */
#include "remote/SerialRemote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces/IFactory.h"
#include "core/interfaces/IModule.h"
#include "core/tools/XmlTools.h"
#include "platform/os/SerialDevice.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::PseudoTerminal;
using test::WaitUntil;

// Sections are joined by plain concatenation, so each ends in a newline. The index also becomes
// the remote's place in the controller's list, which Remote(index) relies on.
std::string SerialSection(int index, const std::string& port) {
  return "[Remote" + std::to_string(index) + "]\nType=Serial\nPort=" + port + "\n";
}

// Feeds bytes to the configured ports and collects the commands that come out; starting the
// instance is left to each test, since the configuration differs.
class SerialRemoteTest : public test::RemoteInstanceTest {
 protected:
  /// The bytes the ports announced so far.
  std::size_t ArrivedBytes() {
    // Sums over all ports since the recorder was last cleared, so a caller that compares with a
    // byte count must clear it first.
    std::size_t bytes = 0;
    for (const auto& m : recorder_->Messages())
      if (m.name == "COMPORT_DATA") bytes += m.params.at(1).AsString().size();
    return bytes;
  }
  /// Writes each chunk once the one before has arrived, so that every chunk reaches the remote
  /// on its own; then a last line "END" and waits until each of the `readers` remotes on the
  /// port announced it (a late one would end the next feed early). Answers the commands but
  /// "END".
  std::vector<std::string> Feed(PseudoTerminal& pty, const std::vector<std::string>& chunks,
                                std::size_t readers = 1) {
    // Without this, bytes and END lines of an earlier feed would satisfy the waits below at once.
    recorder_->Clear();
    // Runs as a total because ArrivedBytes is one: for the chunks "A\rB\rC" and "D\r" the waits
    // are for 5 and then 7 bytes.
    std::size_t written = 0;
    for (const std::string& chunk : chunks) {
      pty.Write(chunk);
      written += chunk.size();
      EXPECT_TRUE(WaitUntil([&] { return ArrivedBytes() >= written; }));
    }
    // The last chunk has to end in a carriage return. Otherwise its open text and END would form
    // one command, and the wait below would run out.
    pty.Write("END\r");
    EXPECT_TRUE(WaitUntil([&] {
      const auto commands = Commands();
      return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), "END")) >= readers;
    }));
    std::vector<std::string> commands = Commands();
    commands.erase(std::remove(commands.begin(), commands.end(), "END"), commands.end());
    return commands;
  }
  Ref<IRemote> Remote(std::int32_t index) { return controller_->GetItem(index); }
};

TEST_F(SerialRemoteTest, TheModuleRegistersTheSerialRemote) {
  Start("");
  Ref<IModule> module = instance_->GetModules()->GetItem(0);
  EXPECT_EQ(module->GetID(), "CoreRemote");
  EXPECT_EQ(module->GetDescription(), "Core Remote Mechanisms");
  std::vector<std::string> ids;
  for (const Ref<IFactoryClass>& cls : instance_->GetFactory()->GetClasses(IRemote::IID))
    ids.push_back(cls->GetClassID() + ": " + cls->GetClassDescription());
  // The comparison includes the order of registration, so a new remote class has to be entered
  // here at its place.
  EXPECT_EQ(ids,
            (std::vector<std::string>{
                "Hotkeys: Hotkeys (local)", "SystemHotkeys: Hotkeys (system-wide)", "Serial: Serial port",
                "MIDI: MIDI", "Joystick: Joystick/Gamepad", "IOWarrior: IO-Warrior",
                "DMAX: Barth D.MAX Serial Interface", "WMClient: Window Message Client", "SerialSAS: SAS",
                "IPSAS: SAS over IP", "RM4200D: DHD RM4200D/Series 52", "TestConsole: TTestConsoleRemote"}));
  EXPECT_EQ(instance_->GetModules()->GetItem(1)->GetDescription(), "Windows MIDI Interface");
}

TEST_F(SerialRemoteTest, LinesFromTheConfiguredPortBecomeCommands) {
  PseudoTerminal pty;
  Start(SerialSection(0, pty.SlavePath()));
  ASSERT_TRUE(Remote(0)->GetActive());
  EXPECT_EQ(Remote(0)->GetCaption(), "Serial port (" + pty.SlavePath() + ")");
  // The line feed after the first carriage return must not end up in the second command, and "ON"
  // has to wait for " AIR" from the next chunk.
  EXPECT_EQ(Feed(pty, {"PLAYER 1-1 START\r\nON", " AIR\r"}),
            (std::vector<std::string>{"PLAYER 1-1 START", "ON AIR"}));
  // The command is announced to the recorder and carried out separately, so seeing it in the list
  // does not yet mean the state has changed.
  EXPECT_TRUE(WaitUntil([&] { return instance_->GetOnAir(); })) << "the instance carried out ON AIR";
}

TEST_F(SerialRemoteTest, SplitsLinesAtCarriageReturns) {
  PseudoTerminal pty;
  Start(SerialSection(0, pty.SlavePath()));
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> commands;
  };
  // The last two cases show that the encoding is settled per line, not per chunk: a line that is
  // not valid UTF-8 is read as Windows-1252, while C3 and A9 arriving apart still give one é.
  const Case cases[] = {
      {{"A\rB\rC", "D\r"}, {"A", "B", "CD"}},  // text after the last CR waits for the next chunk
      {{"\r\r\n\r"}, {}},                      // empty lines announce nothing
      {{"PLAYER 1-1 START;PLAYER 1-2 STOP\r"}, {"PLAYER 1-1 START", "PLAYER 1-2 STOP"}},
      {{"SYSTEMLOG Caf\xe9 \x80\r"}, {"SYSTEMLOG Caf\xc3\xa9 \xe2\x82\xac"}},  // Windows-1252
      {{"SYSTEMLOG Caf\xc3", "\xa9\r"}, {"SYSTEMLOG Caf\xc3\xa9"}},            // UTF-8 split in two
  };
  // One remote serves all cases in turn, so text left in its buffer by one case would show up in
  // front of the next one's first command.
  for (const Case& c : cases)
    EXPECT_EQ(Feed(pty, c.chunks), c.commands) << c.chunks.front();
}

TEST_F(SerialRemoteTest, DropsAnEndlessLineWithOneWarning) {
  PseudoTerminal pty;
  Start(SerialSection(0, pty.SlavePath()));
  // 200 * 1024 is 204800 bytes, more than three times the limit of 65536. Dropping has to go on
  // until the carriage return in front of AFTER, without a further warning each time the limit is
  // passed again.
  const std::vector<std::string> commands = Feed(pty, {std::string(200 * 1024, 'x'), "\rAFTER\r"});
  const std::string warning =
      "Serial remote " + pty.SlavePath() + ": no carriage return in 65536 bytes, input dropped";
  EXPECT_EQ(instance_->Logged(lcWarning, "Serial remote "), std::vector<std::string>{warning});
  EXPECT_EQ(commands, std::vector<std::string>{"AFTER"}) << "the whole noise line is dropped";
  // A line just over the limit goes too, whether it arrives whole or in pieces.
  EXPECT_EQ(Feed(pty, {std::string(TSerialRemote::kMaxLineBytes + 1, 'y') + "\rAGAIN\r"}),
            std::vector<std::string>{"AGAIN"});
  // The second overlong line warns anew: the single warning is per line, not per remote.
  EXPECT_EQ(instance_->Logged(lcWarning, "Serial remote ").size(), 2U);
}

TEST_F(SerialRemoteTest, TwoRemotesShareOnePort) {
  PseudoTerminal pty;
  Start(SerialSection(0, pty.SlavePath()) + SerialSection(1, pty.SlavePath()));
  // Both remotes announce the line, so the feed waits for two END commands; with one, the second
  // remote's could fall into the next feed.
  EXPECT_EQ(Feed(pty, {"ON AIR\r"}, 2), (std::vector<std::string>{"ON AIR", "ON AIR"}));
  Remote(0)->SetEnabled(false);
  // The disabled remote announces no END either, so the default of one reader fits.
  EXPECT_EQ(Feed(pty, {"OFF AIR\r"}), std::vector<std::string>{"OFF AIR"});

  // Deactivated remotes leave the port open: it is still taken for another program, root or not.
  controller_->SetActive(false);
  EXPECT_FALSE(Remote(1)->GetActive());
  os::SerialDevice other;
  try {
    // The text compared below matters as much as the failure: a port that is missing or refused
    // for lack of rights would give another error.
    other.Open(pty.SlavePath(), {}, nullptr, nullptr);
    ADD_FAILURE() << "the port was closed with its remotes";
  } catch (const os::SerialError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open serial port " + pty.SlavePath() + ": in use");
  }
}

TEST_F(SerialRemoteTest, AChangedPortMovesTheActiveRemote) {
  PseudoTerminal first, second;
  Start(SerialSection(0, first.SlavePath()));
  As<IBaseComPortRemote>(Remote(0))->SetPort(second.SlavePath());
  EXPECT_EQ(As<IBaseComPortRemote>(Remote(0))->GetPort(), second.SlavePath());
  recorder_->Clear();
  // The old port stays open (its adapter is shared) but feeds the remote no more. The dispatch
  // thread hands on messages in order: a command from it would come before the one after it.
  first.Write("OFF AIR\r");
  // "OFF AIR\r" is 8 bytes. Waiting for them puts the old port's data ahead of the new port's, so
  // a remote still listening there would show OFF AIR first.
  ASSERT_TRUE(WaitUntil([&] { return ArrivedBytes() == 8; }));
  second.Write("ON AIR\r");
  ASSERT_TRUE(WaitUntil([&] { return !Commands().empty(); }));
  EXPECT_EQ(Commands(), std::vector<std::string>{"ON AIR"});
}

TEST_F(SerialRemoteTest, AHangUpIsLoggedOnce) {
  PseudoTerminal pty;
  Start(SerialSection(0, pty.SlavePath()));
  const std::string path = pty.SlavePath();
  pty.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return !instance_->Logged(lcError, "COM Error ").empty(); }));
  // The wait above ends at the first entry; the pause gives a reader that keeps reporting the
  // hang-up time to log a second one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(instance_->Logged(lcError, "COM Error "),
            std::vector<std::string>{"COM Error " + path + ": Line hung up"});
}

TEST_F(SerialRemoteTest, ABadPortLeavesTheRemoteInactiveInTheList) {
  const std::string missing = folder_.File("no-such-device");
  Start(SerialSection(0, "LPT1") + SerialSection(1, missing) + SerialSection(2, ""));
  // A failed activation does not remove the remote, so the later ones keep their indices.
  ASSERT_EQ(controller_->GetCount(), 3);
  for (std::int32_t i = 0; i < 3; ++i)
    EXPECT_FALSE(Remote(i)->GetActive()) << i;
  // LPT1 and the empty name are refused as invalid, while the absent path gets as far as being
  // opened and carries the system's reason. The order is that of the list.
  EXPECT_EQ(
      instance_->Logged(lcError, "Error (de-)activating object"),
      (std::vector<std::string>{"Error (de-)activating object \"Serial port (LPT1)\": Invalid port: LPT1",
                                "Error (de-)activating object \"Serial port (" + missing +
                                    ")\": Cannot open serial port " + missing + ": No such file or directory",
                                "Error (de-)activating object \"Serial port ()\": Invalid port: "}));
}

TEST_F(SerialRemoteTest, PreListenStateReachesEveryRemote) {
  // The serial remote's port is absent: only its pre-listen state matters here.
  Start(SerialSection(0, folder_.File("absent")) + "[Remote1]\nType=TestConsole\n");
  // Reads the state through the base class of the remotes; the cast to a reference throws if an
  // item is not derived from it.
  auto pfl = [&](std::int32_t i) { return dynamic_cast<TBaseRemote&>(*Remote(i)).GetPFLActive(); };
  // Pre-listen is counted: two begins and one end leave it on, and the second end switches it off.
  // Messages go out at the edges alone, hence one PFL_ON for two begins.
  controller_->BeginPFL();
  controller_->BeginPFL();
  ASSERT_TRUE(WaitUntil([&] { return pfl(0) && pfl(1); }));
  controller_->EndPFL();
  EXPECT_EQ(recorder_->Count("PFL_OFF"), 0U);
  EXPECT_TRUE(pfl(0) && pfl(1));
  controller_->EndPFL();
  ASSERT_TRUE(WaitUntil([&] { return !pfl(0) && !pfl(1); }));
  EXPECT_EQ(recorder_->Count("PFL_ON"), 1U);
}

TEST_F(SerialRemoteTest, ActionsFindTheirRemoteAmongThoseOfTheirKind) {
  const std::string second = folder_.File("second-port");  // absent: the remotes stay inactive
  // The consoles stand at places 0 and 3, the serial remotes at 1 and 2. Index 1 therefore means
  // place 3 among consoles and place 2 among serial remotes.
  Start("[Remote0]\nType=TestConsole\nName=first\n" + SerialSection(1, folder_.File("first-port")) +
        SerialSection(2, second) + "[Remote3]\nType=TestConsole\nName=second\n");
  EXPECT_EQ(As<test::ITestConsole>(controller_->FindItemByGUID(test::ITestConsole::IID, 1))->Name(),
            "second");
  EXPECT_EQ(As<IBaseComPortRemote>(controller_->FindItemByGUID(IBaseComPortRemote::IID, 1))->GetPort(),
            second);

  // A new action has remote ID 0 and so reaches the first console without being set.
  Ref<test::TTestRemoteAction> action = Make<test::TTestRemoteAction>(Ref<IInstanceData>(instance_));
  action->Execute(0, 0);
  EXPECT_EQ(action->hit, "first");
  action->SetRemoteID(1);
  action->Execute(0, 0);
  EXPECT_EQ(action->hit, "second");
  // With two consoles, 2 is one past the end; the action must fail rather than fall back to
  // another remote.
  action->SetRemoteID(2);
  try {
    action->Execute(0, 0);
    ADD_FAILURE() << "found a third console";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "No such item");
  }
}

TEST_F(SerialRemoteTest, ControllerFindsTheIndexthRemoteOfAnInterface) {
  Start("[Remote0]\nType=TestConsole\nName=first\n" + SerialSection(1, folder_.File("absent")) +
        "[Remote2]\nType=TestConsole\nName=second\n");
  struct Case {
    Guid iid;
    std::int32_t index;
    std::string found;  // the console's name, "serial" for the serial remote, or the error
  };
  // Every remote in the list answers to IRemote, so there the index equals the place: 2 is the
  // second console, which is index 1 among consoles.
  const Case cases[] = {{test::ITestConsole::IID, 0, "first"},
                        {test::ITestConsole::IID, 1, "second"},
                        {test::ITestConsole::IID, 2, "No such item"},
                        {test::ITestConsole::IID, -1, "No such item"},
                        {IBaseComPortRemote::IID, 0, "serial"},
                        {IBaseComPortRemote::IID, 1, "No such item"},
                        {IRemote::IID, 2, "second"},
                        {IRemote::IID, 3, "No such item"}};
  for (const auto& c : cases) {
    std::string found;
    try {
      const Ref<IInterface> item = controller_->FindItemByGUID(c.iid, c.index);
      // Names and error texts land in the same string, so one comparison covers both outcomes.
      found = Query<test::ITestConsole>(item) ? As<test::ITestConsole>(item)->Name() : "serial";
      EXPECT_NE(item->QueryInterface(c.iid), nullptr);
    } catch (const Exception& e) {
      found = e.what();
    }
    EXPECT_EQ(found, c.found) << c.index;
  }
}

TEST_F(SerialRemoteTest, ReadsAndWritesRemoteID) {
  Start("");
  struct Case {
    std::string child;  // inside the action element
    std::int32_t id;
  };
  // A missing, zero or unreadable ID loads as 0, and of two elements the last one counts.
  const Case cases[] = {{"", 0},
                        {"<RemoteID>0</RemoteID>", 0},
                        {"<RemoteID>x</RemoteID>", 0},
                        {"<RemoteID>2</RemoteID>", 2},
                        {"<RemoteID>1</RemoteID><RemoteID>3</RemoteID>", 3}};
  for (const Case& c : cases) {
    Ref<test::TTestRemoteAction> action = Make<test::TTestRemoteAction>(Ref<IInstanceData>(instance_));
    // Starts from a value that no case expects, so a load that leaves the ID untouched is noticed.
    action->SetRemoteID(7);
    action->LoadFromXML(LoadXMLDocumentFromString("<Action Class=\"TestRemote\">" + c.child + "</Action>")
                            ->DocumentElement());
    EXPECT_EQ(action->GetRemoteID(), c.id) << c.child;
    const XMLNode written = action->SaveAsXML(LoadXMLDocumentFromString("<x/>"));
    EXPECT_EQ(written.ChildByName("RemoteID").Text(), c.id > 0 ? std::to_string(c.id) : "") << c.child;
    // ID 0 is left out when saving, which loads back as 0 by the first case.
    EXPECT_EQ(written.ChildByName("RemoteID").IsNull(), c.id == 0) << c.child;

    Ref<test::TTestRemoteAction> copy = Make<test::TTestRemoteAction>(Ref<IInstanceData>(instance_));
    copy->Assign(action);
    EXPECT_EQ(copy->GetRemoteID(), c.id);
  }
}

}  // namespace
}  // namespace kes
