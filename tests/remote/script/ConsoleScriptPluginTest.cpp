/*
 * Checks what scripts can do with the two kinds of console remote, SAS and DHD: the declared
 * interfaces and constants, the functions that hand out a remote, and the events raised for
 * console messages. Scripts run against fake consoles on TCP, so a call is judged by the bytes
 * that reach the console and by the lines the script logs. For events, messages are recorded or
 * made by hand and then passed to the notification plug-in, which calls the script's handlers.
 * That needs a compiled script whose main block has run and whose handlers are bound.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/messaging/Message.h"
#include "remote/dhd/RM4200DRemote.h"
#include "remote/sas/SASFrames.h"
#include "remote/sas/SASInterface.h"
#include "remote/script/DHDScriptPlugin.h"
#include "remote/script/SASScriptPlugins.h"
#include "tests/remote/script/RemoteScriptTestSupport.h"
#include "tests/scripting/ScriptImportChecks.h"
#include "tests/support/FakeDHDConsole.h"
#include "tests/support/FakeLawoConsole.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

using Texts = std::vector<std::string>;

// Builds the string byte by byte so that zeros are kept; a C string literal would end at the first
// one.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values)
    bytes += static_cast<char>(v);
  return bytes;
}

/// A console remote on TCP behind a test console and a digital console remote, so that only the
/// remotes of its own kind count.
class SASScriptTest : public RemoteScriptTest {
 protected:
  void StartConsole() {
    Start(
        "[Remote0]\nType=TestConsole\nName=first\n[Remote1]\nType=RM4200D\nCommunicationMode=Serial\n"
        "SerialPort=/nonexistent/tty\n[Remote2]\nType=IPSAS\nHost=127.0.0.1\nPort=" +
        std::to_string(console_.Port()) + "\n");
    ASSERT_TRUE(console_.WaitForConnections(1));
    // The start sequence begins with SAS_RESET; what follows it is not this test's.
    ASSERT_TRUE(console_.WaitForFrames(1));
  }
  // Index 2 counts all remotes of the controller; to a script the same remote is SASRemote(0).
  Ref<ISASRemote> Remote() { return As<ISASRemote>(instance_->GetRemoteController()->GetItem(2)); }
  /// The notification plug-in bound to `script` (its main block run).
  Ref<TSASNotificationScriptPlugin> Events(TKestrovaScript& host) {
    host.ExecuteScript();
    Ref<TSASNotificationScriptPlugin> events =
        Make<TSASNotificationScriptPlugin>(Ref<IInstanceData>(instance_));
    events->BindEvents(host);
    return events;
  }

  FakeLawoConsole console_;
};

TEST_F(SASScriptTest, TheImportsDeclareEveryInterfaceAndConstant) {
  const auto& interfaces = TPSImport_SASInterface::Interfaces();
  ASSERT_EQ(interfaces.size(), 15u);
  EXPECT_EQ(interfaces[0].methods.size(), 25u);
  EXPECT_EQ(interfaces[0].guid, "{4D68E450-4D2D-4159-999F-B197B4B045FB}");
  EXPECT_EQ(RefusedOf(interfaces), Texts{});
  Start("");
  // No remote is configured here: constants and types have to be usable without a console.
  auto host = Compiled(
      "var o: TSASPlayerOptions;\n"
      "begin\n"
      "  o := [spoUsePause];\n"
      "  SystemLog(IntToStr(SAS_MAX_GPI) + ' ' + IntToStr(Ord(SAS_STX)) + ' ' + IntToStr(Ord(SAS_ACK)) + ' ' "
      "+\n"
      "    IntToStr(Ord(SAS_NAK)) + ' ' + IntToStr(SAS_GET_DEVSTATUS) + ' ' + IntToStr(SAS_RESET) + ' ' +\n"
      "    IntToStr(SAS_SET_FADER_DISPLAY_1) + ' ' + IntToStr(SAS_OUTPUT_KS) + ' ' +\n"
      "    IntToStr(DefaultSASPlayerOptions));\n"
      "  if spoUsePause in o then SystemLog('set');\n"
      "end.\n");
  host->ExecuteScript();
  // The numbers follow the order of the IntToStr calls: SAS_MAX_GPI is 64, SAS_STX 2, SAS_ACK 6,
  // SAS_NAK 21, and so on to DefaultSASPlayerOptions, which reads as the integer 1.
  EXPECT_EQ(Logged(), (Texts{"64 2 6 21 1 114 17 129 1", "set"}));
}

TEST_F(SASScriptTest, SASRemoteCountsOnlyConsoleRemotesAndDrivesTheConsole) {
  StartConsole();
  // Drops the frames of the start sequence received so far.
  console_.Clear();
  EXPECT_EQ(Run("var r: ISASRemote;\n"
                "begin\n"
                "  r := SASRemote(0);\n"
                "  SystemLog(IntToStr((r as IIPSASRemote).GetPort));\n"
                "  r.SendCommand(SAS_SET_FADER_DISPLAY_1, #3'ON AIR');\n"
                "  try SASRemote(1); except SystemLog(ExceptionParam); end;\n"
                "end.\n"),
            "ok");
  // The port proves that index 0 means the third remote of the configuration. Index 1 raises
  // although three remotes exist, because the other two are of different kinds.
  EXPECT_EQ(Logged(), (Texts{std::to_string(console_.Port()), "No such remote (1)."}));
  ASSERT_TRUE(WaitUntil([&] { return !console_.Frames(sas::SAS_SET_FADER_DISPLAY_1).empty(); }));
  EXPECT_EQ(
      console_.Frames(sas::SAS_SET_FADER_DISPLAY_1),
      (std::vector<FakeLawoConsole::Frame>{{sas::SAS_SET_FADER_DISPLAY_1, Bytes({3}) + "ON AIR", true}}));
}

TEST_F(SASScriptTest, TheOptionMethodsNameTypesDeclaredAfterThem) {
  StartConsole();
  // The interfaces are registered before the types that these methods name.
  EXPECT_EQ(Run("var r: ISASRemote;\n"
                "begin\n"
                "  r := SASRemote(0);\n"
                "  r.SetPlayerOptions(0, 0, [spoUsePause]);\n"
                "  if r.GetPlayerOptions(0, 0) = [spoUsePause] then SystemLog('options kept');\n"
                "end.\n"),
            "ok");
  EXPECT_EQ(Logged(), Texts{"options kept"});
  // Reads the set back from C++ too, so a conversion that is wrong in the same way in both script
  // directions would be noticed.
  EXPECT_EQ(Remote()->GetPlayerOptions(0, 0), TSASPlayerOptions{spoUsePause});
}

TEST_F(SASScriptTest, AConsoleGPISwitchingOnCallsTheCommandThenTheGPIEvent) {
  StartConsole();
  // Has to exist before the frames are sent, or the messages they cause could be missed.
  MessageRecorder messages{Ref<IInstanceData>(instance_)};
  console_.SendFrame(sas::SAS_GPI_EVENT, Bytes({4, 1}));
  console_.SendFrame(sas::SAS_GPI_EVENT, Bytes({4, 0}));
  // The off frame is sent last, so its message is the one to wait for.
  ASSERT_TRUE(messages.WaitFor("SAS_GPI_OFF"));
  std::vector<Ref<IBaseMessage>> announced;
  // Rebuilds the recorded messages, in order, so that the same sequence can be replayed to two
  // scripts.
  for (const RecordedMessage& m : messages.Messages())
    if (m.name.rfind("SAS_", 0) == 0) announced.push_back(MakeMessage(m.name, m.sender, m.params));

  const std::string procedures =
      "procedure ONSASCOMMAND(iRemote: ISASRemote; iCommand: integer; iData: string);\n"
      "begin\n"
      "  if iCommand = SAS_GPI_EVENT then\n"
      "    SystemLog('command ' + IntToStr(iCommand) + ' ' + IntToStr(Length(iData)) + ' ' +\n"
      "      IntToStr((iRemote as IIPSASRemote).GetPort));\n"
      "end;\n"
      "procedure ONSASGPION(iRemote: ISASRemote; iNumber: integer);\n"
      "begin SystemLog('on ' + IntToStr(iNumber)); end;\n";
  auto host = Compiled(procedures + "begin end.\n");
  Ref<TSASNotificationScriptPlugin> events = Events(*host);
  for (const auto& message : announced)
    events->DispatchMessage(message);
  const std::string port = std::to_string(console_.Port());
  // The first frame {4, 1} gives the command event with 2 data bytes and then "on 5", as input 4
  // on the wire is number 5 in the script. The second frame {4, 0} gives the command event alone,
  // since this script has no ONSASGPIOFF.
  EXPECT_EQ(Logged(), (Texts{"command 34 2 " + port, "on 5", "command 34 2 " + port}));

  // A script with ONSASGPIOFF alone hears nothing else.
  auto offOnly = Compiled(
      "procedure OnSasGpiOff(iRemote: ISASRemote; iNumber: integer);\n"
      "begin SystemLog('off ' + IntToStr(iNumber)); end;\n"
      "begin end.\n");
  // The handler is spelt OnSasGpiOff here, so binding must not depend on upper or lower case.
  Ref<TSASNotificationScriptPlugin> offEvents = Events(*offOnly);
  // The log keeps growing, so the lines of the first script are cut off by position.
  const std::size_t before = Logged().size();
  for (const auto& message : announced)
    offEvents->DispatchMessage(message);
  const Texts logged = Logged();
  EXPECT_EQ(Texts(logged.begin() + static_cast<std::ptrdiff_t>(before), logged.end()), Texts{"off 5"});
}

TEST_F(SASScriptTest, AnUnknownSenderIsNilAndAMessageWithoutParametersIsSkipped) {
  Start("");
  auto host = Compiled(
      "procedure ONSASPFLON(iRemote: ISASRemote; iSource: string);\n"
      "begin if iRemote = nil then SystemLog('nil ' + iSource); end;\n"
      "procedure ONSASGPION(iRemote: ISASRemote; iNumber: integer);\n"
      "begin SystemLog('gpi'); end;\n"
      "begin end.\n");
  Ref<TSASNotificationScriptPlugin> events = Events(*host);
  // No remote is configured, so sender 12345 can't be found; the handler is still called, with
  // nil. SAS_PRELISTEN1_ON ends up in ONSASPFLON.
  events->DispatchMessage(MakeMessage("SAS_PRELISTEN1_ON", 12345, {Variant(std::string("MIC1"))}));
  // Without parameters there is no number to pass: the handler must not run, so "gpi" stays out of
  // the log and a debug line appears instead.
  events->DispatchMessage(MakeMessage("SAS_GPI_ON", 12345, {}));
  EXPECT_EQ(Logged(), Texts{"nil MIC1"});
  EXPECT_EQ(instance_->Logged(TLogCategory::lcDebug), Texts{"SAS_GPI_ON without its parameters: no event"});
}

class DHDScriptTest : public RemoteScriptTest {
 protected:
  // Puts a SAS remote first, so the DHD remote is second in the controller but must be index 0 for
  // RM4200DRemote.
  void StartConsole() {
    Start(
        "[Remote0]\nType=IPSAS\nHost=127.0.0.1\nPort=1\n[Remote1]\nType=RM4200D\nCommunicationMode=TCP\n"
        "Hostname=127.0.0.1\nTCPPort=" +
        std::to_string(console_.Port()) + "\n");
    ASSERT_TRUE(console_.WaitForConnections(1));
  }
  FakeDHDConsole console_;
};

TEST_F(DHDScriptTest, TheImportsDeclareTheSevenInterfacesWithTheirGUIDs) {
  const auto& interfaces = TPSImport_DHDInterfaces::Interfaces();
  ASSERT_EQ(interfaces.size(), 7u);
  EXPECT_EQ(interfaces[0].guid, "{01AF8DBD-F2CA-4C14-B82C-E86D473FDDA5}");
  EXPECT_EQ(interfaces[0].methods.size(), 18u);
  // Checking the first and the last GUID also pins the order of the list.
  EXPECT_EQ(interfaces[6].guid, "{D33B1709-E7E7-4058-B4C2-449934B99C1C}");
  EXPECT_EQ(RefusedOf(interfaces), Texts{});
}

TEST_F(DHDScriptTest, RM4200DRemoteSendsPacketsByteForByte) {
  StartConsole();
  EXPECT_EQ(
      Run("var r: IRM4200DRemote;\n"
          "begin\n"
          "  r := RM4200DRemote(0);\n"
          "  if r.GetCommunicationMode = cmTCP then SystemLog('tcp ' + IntToStr(MAX_RM4200D_ADDRESS));\n"
          "  r.SendPacket($110E0000, #0#5#1);\n"
          "end.\n"),
      "ok");
  EXPECT_EQ(Logged(), Texts{"tcp 4095"});
  ASSERT_TRUE(console_.WaitForBytes(16));
  // The ID $110E0000 goes out with its highest byte first, as 11 0E 00 00, followed by the data 0,
  // 5, 1. The leading 3 matches the three data bytes, and zeros fill the packet up to 16 bytes.
  std::string expected = Bytes({3, 0, 0x11, 0x0E, 0, 0, 0, 5, 1});
  expected.resize(16, '\0');
  EXPECT_EQ(console_.Received(), expected);

  const std::string error = Run("begin RM4200DRemote(1); end.");
  // Run returns the error as text instead of throwing. Position (1,7) is the call itself, right
  // after the six characters of "begin ".
  EXPECT_EQ(error.rfind("Runtime error: (1,7) Exception: Unable to locate remote: ", 0), 0u) << error;
  EXPECT_NE(error.find("No such item"), std::string::npos) << error;
}

TEST_F(DHDScriptTest, AnIDOutsideThirtyTwoBitsDoesNotCompile) {
  Start("");
  std::string error;
  try {
    // $1110E0000 has nine hex digits and needs 33 bits. The error must come from compiling, as the
    // script is never executed; if it compiled, `error` would stay empty and the check below would
    // fail.
    Compiled("begin RM4200DRemote(0).SendPacket($1110E0000, ''); end.");
  } catch (const EScriptError& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("Type mismatch"), std::string::npos) << error;
}

}  // namespace
}  // namespace kes::test
