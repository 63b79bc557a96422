/*
 * Checks the console actions from their XML through the action runner to the frames that reach a
 * fake console, over TCP and over a pseudo terminal. The fixture starts four remotes, waits until
 * the two with a console have finished their start sequence and then clears the recorded frames,
 * so that what a test sees comes from its own actions. Failures are read back from the instance's
 * error log, where the runner puts them. The last two tests need no console: they compare the XML
 * the actions write and the classes the module registers.
 */
#include "remote/sas/SASActions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/interfaces/IActionList.h"
#include "core/interfaces/IFactory.h"
#include "core/tools/XmlTools.h"
#include "playout/actions/ActionList.h"
#include "playout/actions/ActionRunner.h"
#include "remote/sas/SASFrames.h"
#include "remote/sas/SASModule.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/FakeLawoConsole.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::FakeLawoConsole;
using test::WaitUntil;
using Frame = FakeLawoConsole::Frame;
using Texts = std::vector<std::string>;

// Frames hold zero bytes and values above 0x7F such as 0xF6, which int elements allow without a
// narrowing error.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values)
    bytes += static_cast<char>(v);
  return bytes;
}

/// A serial console remote first, a remote of another kind, then a TCP console remote, each on a
/// fake console that puts MIC1 on fader 5; the fourth remote is a TCP console remote that
/// reaches nobody.
class SASActionsTest : public test::RemoteInstanceTest {
 protected:
  // GetItem counts all remotes, but RemoteID counts only the console ones from 0: RemoteID 1 is
  // Remote2 on TCP, 2 is the unreachable Remote3, and 3 is nobody. The faders are assigned before
  // Start, so the remotes can learn them in their start sequence. Remote3 is not waited for, as it
  // never connects.
  void StartConsoles() {
    tcp_.AssignFader("MIC1    ", 5);
    serial_.AssignFader("MIC1    ", 5);
    Start("[Remote0]\nType=SerialSAS\nPort=" + pty_.SlavePath() +
          "\nOtherSource0=MIC1\n"
          "[Remote1]\nType=TestConsole\nName=between\n"
          "[Remote2]\nType=IPSAS\nHost=127.0.0.1\nPort=" +
          std::to_string(tcp_.Port()) +
          "\nOtherSource0=MIC1\n"
          "[Remote3]\nType=IPSAS\nHost=127.0.0.1\nPort=1\n");
    auto known = [](const Ref<IRemote>& remote) { return As<ISASRemote>(remote)->GetFader("MIC1") == 5; };
    // Once it knows the fader, a remote still asks for its level and gain: the start sequence
    // has ended when both questions reached the console.
    auto asked = [](FakeLawoConsole& console) {
      return !console.Frames(sas::SAS_GET_FADER_LEVEL).empty() &&
             !console.Frames(sas::SAS_GET_FADER_INPUT_GAIN).empty();
    };
    ASSERT_TRUE(WaitUntil([&] {
      return known(controller_->GetItem(0)) && known(controller_->GetItem(2)) && asked(tcp_) &&
             asked(serial_);
    }));
    // Drops the questions of the start sequence; otherwise frames[0] in a test would be one of
    // them.
    tcp_.Clear();
    serial_.Clear();
  }
  /// The list of `xml` (its "Action" children) run by the action runner, as an action list run.
  void Run(const std::string& xml) {
    Ref<IActionList> list = Make<TActionList>(Ref<IInstanceData>(instance_));
    list->LoadFromXML(LoadXMLDocumentFromString("<Actions>" + xml + "</Actions>")->DocumentElement());
    Make<TActionRunner>(Ref<IInstanceData>(instance_), list, 0, 0)->Run();
  }
  Texts Errors() { return instance_->Logged(lcError, "Error executing action"); }

  // Declared before serial_, whose initialiser calls pty_.Master(): members are built in the order
  // of their declaration.
  test::PseudoTerminal pty_;
  FakeLawoConsole serial_{pty_.Master()};
  FakeLawoConsole tcp_;
};

TEST_F(SASActionsTest, AnActionListReachesTheConsoleOfItsRemoteID) {
  StartConsoles();
  Run(R"(<Action Class="SASSetFaderLevel"><RemoteID>1</RemoteID><SourceName>MIC1</SourceName>
           <Level>-10</Level><FadeTime>1000</FadeTime></Action>
         <Action Class="SASSetGPIOn"><RemoteID>1</RemoteID><Number>64</Number></Action>
         <Action Class="SASSetFaderInputGain"><RemoteID>1</RemoteID><SourceName>mic1</SourceName>
           <Level>3</Level></Action>
         <Action Class="SASSetPFLOn"><RemoteID>1</RemoteID><SourceName>MIC1</SourceName></Action>
         <Action Class="SASSetPFLOff"><RemoteID>1</RemoteID><SourceName>MIC1</SourceName></Action>
         <Action Class="SASSetFaderStartOn"><RemoteID>1</RemoteID><SourceName>MIC1</SourceName></Action>
         <Action Class="SASSetFaderStartOff"><RemoteID>1</RemoteID><SourceName>MIC1</SourceName></Action>
         <Action Class="SASSetGPIOff"><RemoteID>1</RemoteID></Action>
         <Action Class="SASSetGPIOff"><Number>2</Number></Action>)");
  EXPECT_EQ(Errors(), Texts{});
  // The fader level frame is 02 05 0E 05 F6 00 19 DE, GPI 64 on 02 03 21 3F 01 9F.
  EXPECT_EQ(FakeLawoConsole::MakeFrame(sas::SAS_SET_FADER_LEVEL, Bytes({5, 0xF6, 0, 25})),
            Bytes({0x02, 0x05, 0x0E, 0x05, 0xF6, 0x00, 0x19, 0xDE}));
  EXPECT_EQ(FakeLawoConsole::MakeFrame(sas::SAS_SET_GPI, Bytes({63, 1})),
            Bytes({0x02, 0x03, 0x21, 0x3F, 0x01, 0x9F}));
  // The second GPI frame comes from the last action for RemoteID 1. Frames arrive in order, so
  // once it is there those of the earlier actions are too.
  ASSERT_TRUE(WaitUntil([&] { return tcp_.Frames(sas::SAS_SET_GPI).size() == 2; }));
  const std::vector<Frame> frames = tcp_.Frames();
  ASSERT_GE(frames.size(), 3U);
  EXPECT_EQ(frames[0], (Frame{sas::SAS_SET_FADER_LEVEL, Bytes({5, 0xF6, 0, 25}), true}));
  // Setting a level is followed by a question for the level of the same fader, ahead of the next
  // action's frame.
  EXPECT_EQ(frames[1], (Frame{sas::SAS_GET_FADER_LEVEL, Bytes({5}), true}));
  // GPI numbers count from 1 in the XML and from 0 on the wire: 64 is sent as 63.
  EXPECT_EQ(frames[2], (Frame{sas::SAS_SET_GPI, Bytes({63, 1}), true}));
  EXPECT_EQ(tcp_.Frames(sas::SAS_SET_GPI).at(1), (Frame{sas::SAS_SET_GPI, Bytes({0, 0}), true}))
      << "GPI 1 when Number is missing";
  // The action names the source "mic1" and still finds fader 5, so case does not matter.
  EXPECT_EQ(tcp_.Frames(sas::SAS_SET_FADER_INPUT_GAIN),
            (std::vector<Frame>{{sas::SAS_SET_FADER_INPUT_GAIN, Bytes({5, 3}), true}}));
  for (auto command : {sas::SAS_SET_PRELISTEN1_ON, sas::SAS_SET_PRELISTEN1_OFF})
    EXPECT_EQ(tcp_.Frames(command), (std::vector<Frame>{{command, Bytes({5}), true}}));
  EXPECT_EQ(tcp_.Frames(sas::SAS_SET_FADER_START).size(), 2U);
  // The serial remote's own start requests may come before or after it.
  ASSERT_TRUE(WaitUntil([&] { return !serial_.Frames(sas::SAS_SET_GPI).empty(); }));
  EXPECT_EQ(serial_.Frames(sas::SAS_SET_GPI), (std::vector<Frame>{{sas::SAS_SET_GPI, Bytes({1, 0}), true}}))
      << "RemoteID 0: the serial one";
}

// The five actions fail, in order, on a RemoteID past the last console remote, a source the
// console does not have, a remote without a connection and a GPI above 64. The fifth is valid and
// shows that the runner carries on after each error.
TEST_F(SASActionsTest, FailuresReachTheRunnerAndTheNextActionRuns) {
  StartConsoles();
  Run(R"(<Action Class="SASSetPFLOn"><RemoteID>3</RemoteID><SourceName>MIC1</SourceName></Action>
         <Action Class="SASSetPFLOn"><RemoteID>1</RemoteID><SourceName>NOPE</SourceName></Action>
         <Action Class="SASSetGPIOn"><RemoteID>2</RemoteID><Number>3</Number></Action>
         <Action Class="SASSetGPIOn"><RemoteID>1</RemoteID><Number>65</Number></Action>
         <Action Class="SASSetGPIOn"><RemoteID>1</RemoteID><Number>7</Number></Action>)");
  const Texts errors = Errors();
  // Stops the test here on a wrong count, since the loop below indexes four entries.
  ASSERT_EQ(errors.size(), 4U);
  const char* const endings[] = {"No such item", "SAS: Unknown source: \"NOPE\"", "SAS: Not connected",
                                 "SAS: invalid GPI 65"};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(errors[i].ends_with(endings[i])) << errors[i];
  // The four failed actions send nothing, so a single frame is enough to wait for. GPI 7 goes out
  // as 6.
  ASSERT_TRUE(tcp_.WaitForFrames(1));
  EXPECT_EQ(tcp_.Frames().back(), (Frame{sas::SAS_SET_GPI, Bytes({6, 1}), true}));
}

/// The fields every console action class reads, as written back.
std::string Fields(const Ref<IAction>& action) {
  Ref<IXMLDocument> document = CreateXMLDocument();
  XMLNode element = action->SaveAsXML(document);
  // Names and texts are joined in document order, so a comparison also catches a changed order and
  // a field that should have been left out.
  std::string text;
  for (const XMLNode& child : element.ChildNodes())
    text += child.NodeName() + "=" + child.Text() + ";";
  return text;
}

TEST_F(SASActionsTest, XmlRoundTripOfEveryActionClass) {
  Start("");
  struct Case {
    const char* classID;
    const char* children;
    const char* written;
  };
  // Text that is no number leaves the default: Level 0, Number 1, and FadeTime not written. The
  // last of repeated elements wins, elements a class does not use are dropped, and a RemoteID of
  // -1 is not written. Trailing blanks and "%h" are kept as they are. Number 255 survives because
  // the limit of 64 is applied only when the action runs.
  const Case cases[] = {
      {"SASSetFaderLevel", "", "SourceName=;Level=0;"},
      {"SASSetFaderLevel", "<Level>x</Level><FadeTime>x</FadeTime><SourceName>A</SourceName>",
       "SourceName=A;Level=0;"},
      {"SASSetFaderLevel", "<Level>-10</Level><FadeTime>30</FadeTime><RemoteID>2</RemoteID>",
       "RemoteID=2;SourceName=;Level=-10;FadeTime=30;"},
      {"SASSetFaderLevel", "<Level>127</Level><Level>-128</Level><FadeTime>65535</FadeTime>",
       "SourceName=;Level=-128;FadeTime=65535;"},
      {"SASSetFaderInputGain", "<SourceName>B  </SourceName><Level>5</Level><FadeTime>9</FadeTime>",
       "SourceName=B  ;Level=5;"},
      {"SASSetPFLOn", "<SourceName>%h</SourceName><Level>5</Level>", "SourceName=%h;"},
      {"SASSetPFLOff", "", "SourceName=;"},
      {"SASSetFaderStartOn", "<SourceName>C</SourceName>", "SourceName=C;"},
      {"SASSetFaderStartOff", "<RemoteID>-1</RemoteID>", "SourceName=;"},
      {"SASSetGPIOn", "", "Number=1;"},
      {"SASSetGPIOn", "<Number>x</Number>", "Number=1;"},
      {"SASSetGPIOff", "<Number>64</Number><Number>255</Number>", "Number=255;"},
  };
  std::vector<Ref<IFactoryClass>> classes = instance_->GetFactory()->GetClasses(IAction::IID);
  for (const Case& c : cases) {
    Ref<IFactoryClass> cls;
    for (const Ref<IFactoryClass>& candidate : classes)
      if (candidate->GetClassID() == c.classID) cls = candidate;
    ASSERT_TRUE(cls) << c.classID;
    // A new object for each case, so no value from an earlier case can pass for a default.
    Ref<IAction> action = As<IAction>(cls->CreateInstance(Ref<IInstanceData>(instance_)));
    action->LoadFromXML(
        LoadXMLDocumentFromString(std::string("<Action>") + c.children + "</Action>")->DocumentElement());
    EXPECT_EQ(Fields(action), c.written) << c.classID << " " << c.children;
    EXPECT_EQ(Fields(action->CloneAsAction()), c.written) << "the copy of " << c.classID;
  }
  // A new GPI action (one a script makes) sends GPI 1, as one read without Number.
  EXPECT_EQ(Make<TSASSetGPIOnAction>(Ref<IInstanceData>(instance_))->GetNumber(), 1);
  Ref<TSASSetFaderLevelAction> level = Make<TSASSetFaderLevelAction>(Ref<IInstanceData>(instance_));
  EXPECT_EQ(level->GetCaption(), "Set fader level");
  EXPECT_EQ(TSASSetFaderLevelAction::ClassRef().GetClassCategory(), "SAS");
}

TEST_F(SASActionsTest, TheModuleRegistersRemotesAndActionsInOrder) {
  Start("");
  Texts remotes;
  // The instance also loads modules with other remotes and actions, so both lists are filtered
  // before their order is compared.
  for (const Ref<IFactoryClass>& cls : instance_->GetFactory()->GetClasses(IRemote::IID))
    if (cls->GetClassID().find("SAS") != std::string::npos) remotes.push_back(cls->GetClassID());
  EXPECT_EQ(remotes, (Texts{"SerialSAS", "IPSAS"}));
  Texts actions;
  for (const Ref<IFactoryClass>& cls : instance_->GetFactory()->GetClasses(IAction::IID))
    if (cls->GetClassCategory() == "SAS")
      actions.push_back(cls->GetClassID() + ": " + cls->GetClassDescription());
  EXPECT_EQ(actions, (Texts{"SASSetFaderLevel: Set fader level", "SASSetFaderInputGain: Set fader input gain",
                            "SASSetPFLOn: Turn on PFL", "SASSetPFLOff: Turn off PFL",
                            "SASSetFaderStartOn: Turn on fader start button light",
                            "SASSetFaderStartOff: Turn off fader start button light",
                            "SASSetGPIOn: Turn on GPI", "SASSetGPIOff: Turn off GPI"}));
}

}  // namespace
}  // namespace kes
