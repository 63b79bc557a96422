#include "remote/script/DeviceScriptPlugins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces/IFactory.h"
#include "platform/os/AlsaMixer.h"
#include "platform/os/PortIO.h"
#include "platform/pascal/Host.h"
#include "scripting/KestrovaScript.h"
#include "scripting/api/ClassesImport.h"
#include "scripting/api/KestrovaInterfacesImport.h"
#include "scripting/api/KestrovaTypesImport.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/scripting/ScriptImportChecks.h"
#include "tests/scripting/ScriptTestSupport.h"
#include "tests/support/FakeMixer.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out += static_cast<char>(b);
  return out;
}

/// Scripts on a remote test instance whose remote list the test writes; every line a script
/// logs with "> " in front is its output. The mixer and port plug-ins are registered beside the
/// modules' own.
class DeviceScriptTest : public RemoteInstanceTest {
 protected:
  void StartWith(const std::string& remoteIni) {
    Start(remoteIni);
    const Ref<IFactory> factory = instance_->GetFactory();
    factory->RegisterClass(IScriptPlugin::IID, TMixerScriptPlugin::ClassRef().GetFactoryClass(), 0);
    factory->RegisterClass(IScriptPlugin::IID, TInpOut32ScriptPlugin::ClassRef().GetFactoryClass(), 0);
  }
  /// Runs `body` (declarations and a main block); answers its output lines.
  std::vector<std::string> Run(const std::string& body) {
    const std::size_t before = instance_->Logged(lcInfo, "> ").size();
    auto host = TKestrovaScript::Create(Ref<IInstanceData>(instance_));
    host->SetScript(body);
    host->CompileScript();
    host->ExecuteScript();
    std::vector<std::string> lines = instance_->Logged(lcInfo, "> ");
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    for (std::string& line : lines)
      line.erase(0, 2);
    return lines;
  }
  /// The script that logs what `call` raises, or "no error".
  static std::string Raised(const std::string& call) {
    return "begin\n  try\n    " + call +
           ";\n    SystemLog('> no error');\n  except\n    SystemLog('> ' + ExceptionMessage);\n  "
           "end;\nend.\n";
  }
};

const char* const kMixedRemotes =
    "[Remote0]\nType=MIDI\nEnabled=off\n"
    "[Remote1]\nType=IOWarrior\nEnabled=off\nSerial=A\nOn3=A ON 3\nOff3=A OFF 3\n"
    "[Remote2]\nType=Serial\nEnabled=off\nPort=/dev/null\n"
    "[Remote3]\nType=IOWarrior\nEnabled=off\nSerial=B\n"
    "[Remote4]\nType=WMClient\nEnabled=off\nWindowName=Studio Console\nInput1_2=PLAYER 1 START\n";

TEST_F(DeviceScriptTest, RemotesAreCountedAmongTheirKindInListOrder) {
  StartWith(kMixedRemotes);
  EXPECT_EQ(Run("begin\n  SystemLog('> ' + IOWarriorRemote(0).GetSerial + IOWarriorRemote(1).GetSerial);\n"
                "  SystemLog('> ' + WMClientRemote(0).GetWindowName);\nend.\n"),
            (std::vector<std::string>{"AB", "Studio Console"}));
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"IOWarriorRemote(2)", "No such remote (2)."},
      {"IOWarriorRemote(-1)", "No such remote (-1)."},
      {"WMClientRemote(1)", "No such remote (1)."},
      {"SetWMClientOutput(1, 1, 1)", "No such remote (1)."},
      {"SetWMClientOutput(0, 1, 1)", "WMClient interface not enabled."},
      {"DMAXRemote(0)", "Unable to locate remote: No such item"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Run(Raised(c.call)), std::vector<std::string>{std::string("Exception: ") + c.error}) << c.call;
}

TEST_F(DeviceScriptTest, TheRemotesListsAreBorrowedNotCopiedAndCannotBeFreed) {
  StartWith(kMixedRemotes);
  EXPECT_EQ(Run("var on, off, messages: TStringList;\n"
                "begin\n"
                "  on := IOWarriorRemote(0).GetPortOn;\n"
                "  off := IOWarriorRemote(0).GetPortOff;\n"
                "  SystemLog('> ' + IntToStr(on.Count) + ' ' + on[3] + ' / ' + off[3]);\n"
                "  on[3] := 'LAMP 3';\n"
                "  try on.Free; except SystemLog('> ' + ExceptionMessage); end;\n"
                "  SystemLog('> ' + on[3]);\n"
                "  messages := WMClientRemote(0).GetMessages;\n"
                "  SystemLog('> ' + messages.Values['1_2']);\n"
                "  messages.Add('3_0=PLAYER 1 STOP');\n"
                "  try messages.Free; except SystemLog('> ' + ExceptionMessage); end;\n"
                "end.\n"),
            (std::vector<std::string>{"56 A ON 3 / A OFF 3", "Null Pointer Exception", "LAMP 3",
                                      "PLAYER 1 START", "Null Pointer Exception"}));
  // The changes are the remotes' own, after the script and its objects are gone.
  EXPECT_EQ(As<IIOWarriorRemote>(controller_->GetItem(1))->GetPortOn()->GetItem(3), "LAMP 3");
  EXPECT_EQ(As<IWMClientRemote>(controller_->GetItem(4))->GetMessages()->GetValue("3_0"), "PLAYER 1 STOP");
}

TEST_F(DeviceScriptTest, ABorrowedListIsReadWholeWhileItsOwnerRewritesItInAnotherThread) {
  StartWith(kMixedRemotes);
  const Ref<IStrings> on = As<IIOWarriorRemote>(controller_->GetItem(1))->GetPortOn();
  std::string as, bs;
  for (int i = 0; i < 200; ++i) {
    as += "A\n";
    bs += "B\n";
  }
  on->SetText(as);
  // Each rewrite is one write section, so a reader that holds the section sees one letter only.
  struct Owner {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Owner() {
      stop = true;
      thread.join();
    }
  } owner;
  owner.thread = std::thread([&] {
    for (int n = 0; !owner.stop.load(); ++n) {
      on->SetText(n % 2 == 0 ? as : bs);
      // The section is not fair: without a pause the script would hardly ever get it.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const std::vector<std::string> lines =
      Run("var on, mine: TStringList; k, i, mixed: Integer;\n"
          "function Uniform(l: TStringList): Boolean;\n"
          "var j: Integer;\n"
          "begin\n"
          "  Result := l.Count = 200;\n"
          "  for j := 1 to l.Count - 1 do if l[j] <> l[0] then Result := False;\n"
          "end;\n"
          "begin\n"
          "  on := IOWarriorRemote(0).GetPortOn;\n"
          "  mine := TStringList.Create;\n"
          "  mixed := 0;\n"
          "  for k := 1 to 100 do\n"
          "  begin\n"
          "    mine.Clear;\n"
          "    mine.AddStrings(on);\n"
          "    if not Uniform(mine) then mixed := mixed + 1;\n"
          "    mine.Assign(on);\n"
          "    if not Uniform(mine) then mixed := mixed + 1;\n"
          "    i := Ord(mine.Equals(on)) + Ord(on.Equals(mine));\n"
          "  end;\n"
          "  SystemLog('> ' + IntToStr(mixed) + ' mixed');\n"
          "  mine.Free;\n"
          "end.\n");
  EXPECT_EQ(lines, std::vector<std::string>{"0 mixed"});
}

/// A console remote on one end of a pseudo-terminal; the test is the console at the other.
class DMAXScriptTest : public DeviceScriptTest {
 protected:
  PseudoTerminal pty_;
};

TEST_F(DMAXScriptTest, AScriptReadsTheAssignmentAndLightsAGoLamp) {
  StartWith(std::string(kMixedRemotes) + "[Remote5]\nType=DMAX\nPort=" + pty_.SlavePath() +
            "\nFaderon7=FADER ON 7\nFaderoff32=FADER OFF 32\n");
  ASSERT_TRUE(controller_->GetItem(5)->GetActive());
  std::string asked;
  for (int fader = 1; fader <= 12; ++fader)
    asked += Bytes({0x02, 'N', fader, 0x03});
  EXPECT_EQ(pty_.Read(asked.size()), asked);
  pty_.Write(Bytes({0x02, 'M', 3, 7, 0x03}));
  const Ref<IDMAXRemote> remote = As<IDMAXRemote>(controller_->GetItem(5));
  ASSERT_TRUE(WaitUntil([&] { return remote->GetChannelOfFader(3) == 7; }));

  EXPECT_EQ(Run("var d: IDMAXRemote;\n"
                "begin\n"
                "  d := DMAXRemote(0);\n"
                "  SystemLog('> ' + IntToStr(d.GetChannelOfFader(3)) + ' ' + d.GetPort);\n"
                "  SystemLog('> ' + d.GetCommand(dkFader, 7, True) + ' / ' +\n"
                "    d.GetCommand(dkFader, DMAX_INPUT_MAX, False));\n"
                "  d.SetGoStatus(9, True);\n"
                "  try d.GetChannelOfFader(13); except SystemLog('> ' + ExceptionMessage); end;\n"
                "end.\n"),
            (std::vector<std::string>{"7 " + pty_.SlavePath(), "FADER ON 7 / FADER OFF 32",
                                      "Exception: Range check error."}));
  // Fader 9 is bit 8: the high byte of the map.
  EXPECT_EQ(pty_.Read(8), Bytes({0x02, 'K', 0x01, 0x01, 0x00, 0x01, 0x00, 0x03}));
}

TEST_F(DeviceScriptTest, EachMixerCallOpensAnObjectOfItsOwnOnTheDevice) {
  auto backend = std::make_shared<FakeMixerBackend>(std::vector<FakeCard>{
      {"Studio Card", {{"Master", "Line"}, {"Capture"}}}, {"USB Phone", {{"Speaker"}, {}}}});
  os::SetMixerBackend(backend);
  StartWith("");
  EXPECT_EQ(Run("var a, b: IMixer;\n"
                "begin\n"
                "  SystemLog('> ' + IntToStr(MixerCount));\n"
                "  a := Mixer(0);\n"
                "  b := Mixer(0);\n"
                "  a.Mute(0, 1);\n"
                "  if b.IsMuted(0, 1) then SystemLog('> ' + b.GetProductName + ' line 1 muted');\n"
                "  a := nil;\n"
                "  b.Unmute(0, 1);\n"
                "  SystemLog('> ' + Mixer(1).GetProductName);\n"
                "end.\n"),
            (std::vector<std::string>{"2", "Studio Card line 1 muted", "USB Phone"}));
  EXPECT_EQ(backend->opened, 3);
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"mute 0 0 1 on", "mute 0 0 1 off"}));
  EXPECT_EQ(Run(Raised("Mixer(2)")),
            std::vector<std::string>{"Exception: Mixer device 2: no mixer device 2"});
  os::SetMixerBackend(nullptr);
}

TEST_F(DeviceScriptTest, PortsNeedTheMachinesPortAccess) {
  StartWith("");
  const std::string missing = folder_.File("no/port");
  os::SetPortIOPath(missing);
  EXPECT_EQ(Run(Raised("IOPort($378).Write(1)")),
            std::vector<std::string>{"Exception: Error loading inpout32.dll."});
  EXPECT_EQ(instance_->Logged(lcWarning, "Error opening " + missing).size(), 1U) << "the reason is logged";

  const std::string file = folder_.File("port");
  std::ofstream(file, std::ios::binary) << std::string(65536, '\0');
  os::SetPortIOPath(file);
  EXPECT_EQ(Run("var p, q: IIOPort;\n"
                "begin\n"
                "  p := IOPort($378);\n"
                "  q := IOPort($378);\n"
                "  p.Write($80);\n"
                "  q.WriteOR($01);\n"
                "  p.WriteXOR($FF);\n"
                "  SystemLog('> ' + IntToHex(q.Read, 2));\n"
                "  IOPort($FFFF).Write($7E);\n"
                "end.\n"),
            std::vector<std::string>{"7E"});
  const std::string bytes = ReadFile(file);
  ASSERT_EQ(bytes.size(), 65536U);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0x378]), 0x7E);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0xFFFF]), 0x7E);
  os::SetPortIOPath("/dev/port");
}

TEST(DeviceScriptImports, EveryHeadingResolvesAndFollowsItsHeader) {
  kpascal::HostRegistry registry;
  kpascal::ImportHost host{registry};
  host.Add(std::make_shared<TPSImport_Classes>());
  host.Add(std::make_shared<TPSImport_KestrovaTypes>());
  host.Add(std::make_shared<TPSImport_KestrovaInterfaces>());
  std::vector<std::string> unresolved;
  for (const std::shared_ptr<kpascal::ImportComponent>& c :
       std::vector<std::shared_ptr<kpascal::ImportComponent>>{
           std::make_shared<TPSImport_IOWarriorInterface>(), std::make_shared<TPSImport_WMClientInterface>(),
           std::make_shared<TPSImport_DMAXTypes>(), std::make_shared<TPSImport_DMAXInterfaces>(),
           std::make_shared<TPSImport_InpOut32Interface>()})
    for (std::string& name : host.Add(c))
      unresolved.push_back(std::move(name));
  for (std::string& name : registry.ResolveAll())
    unresolved.push_back(std::move(name));
  EXPECT_EQ(unresolved, std::vector<std::string>{});
  ASSERT_EQ(DeviceScriptInterfaces().size(), 4U);
  EXPECT_EQ(RefusedOf(DeviceScriptInterfaces()), std::vector<std::string>{});
  ExpectInterfacesDeclared(registry, DeviceScriptInterfaces());
  const auto headers = HeaderInterfaces({KES_SOURCE_DIR "/core/interfaces"});
  for (const ScriptInterfaceInfo& info : DeviceScriptInterfaces()) {
    const auto header = headers.find(info.name);
    ASSERT_NE(header, headers.end()) << info.name;
    EXPECT_EQ(MethodNames(info.methods), header->second) << info.name;
  }
}

// The console's types are there only with the console module's plug-in.
class DMAXTypesTest : public ScriptFixture {};

TEST_F(DMAXTypesTest, AScriptUsingTheConsoleTypesCompilesOnlyWithTheConsolePlugIn) {
  const std::string script =
      "var k: TDMAXKey;\n"
      "begin\n"
      "  k := dkNext;\n"
      "  SystemLog(IntToStr(Ord(k)) + ' ' + IntToStr(Ord(dkFader)) + ' ' + IntToStr(DMAX_INPUT_MIN) + '..' "
      "+\n"
      "    IntToStr(DMAX_INPUT_MAX));\n"
      "end.\n";
  Write("dmax.kxs", script);
  {
    auto host = HostFor("dmax.kxs");
    EXPECT_NE(ScriptErrorOf([&] { host->CompileScript(); }).find("TDMAXKey"), std::string::npos);
  }
  factory_.RegisterClass(IScriptPlugin::IID, TDMAXScriptPlugin::ClassRef().GetFactoryClass(), 0);
  auto host = HostFor("dmax.kxs");
  host->CompileScript();
  host->ExecuteScript();
  EXPECT_EQ(Logged(), std::vector<std::string>{"2 0 1..32"});
}

}  // namespace
}  // namespace kes::test
