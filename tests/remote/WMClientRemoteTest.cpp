/*
 * Drives the WMClient remote against a real X server started for the test, with a second X
 * connection playing the server program it talks to. The remote looks the program's window up by
 * title and registers there with the id of a window of its own. Inputs then travel as
 * ClientMessages to that id and surface as commands in the recorder, while outputs and the
 * sign-off arrive in the program's message list. The program's window therefore has to exist
 * before the remote is started. Further tests cover title lookup, refused activation, loss of the
 * window and the saved configuration.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IWMClientRemote.h"
#include "core/object/Exceptions.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/Wait.h"
#include "tests/support/XvfbServer.h"

namespace kes {
namespace {

using test::WaitUntil;

/// A server program on the test's display: its own connection and a top-level window with the
/// title asked for (WM_NAME, or _NET_WM_NAME with another WM_NAME beside it); it records the
/// ClientMessages it receives and sends input events to a client window.
class TestServer {
 public:
  // Holds the message atom and the first two data words of a ClientMessage. The words stay
  // unsigned as on the wire, so an output value of -1 compares as 0xFFFFFFFF.
  struct Message {
    std::uint32_t type, wParam, lParam;
    bool operator==(const Message&) const = default;
  };

  explicit TestServer(const std::string& title, bool netWmName = false) : c_(xcb_connect(nullptr, nullptr)) {
    EXPECT_EQ(xcb_connection_has_error(c_), 0) << "the test server cannot reach the display";
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    // The window is never mapped and selects no events (value mask 0). X delivers an event sent
    // with an empty event mask to the client that created the window, so ClientMessages can reach
    // this connection all the same.
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    if (netWmName) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8,
                          static_cast<std::uint32_t>(title.size()), title.data());
      // The two properties differ on purpose: a lookup that succeeds tells by its title which of
      // them was read.
      SetWmName("legacy " + title);
    } else {
      SetWmName(title);
    }
    Sync();
  }
  ~TestServer() { xcb_disconnect(c_); }
  void SetWmName(const std::string& title) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
  }
  // Creates the atom if the server doesn't know the name yet (only_if_exists is 0) and gives 0
  // when no reply comes. An atom has the same number for all clients of one X server, so values
  // obtained here can be compared with those the remote sends.
  std::uint32_t Atom(const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const std::uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
  }
  /// Waits until `count` messages have arrived and answers all so far.
  std::vector<Message> Received(std::size_t count) {
    // The outcome of the wait is dropped: after a timeout the caller gets what has arrived and has
    // to check the size. The list is never cleared, so `count` is the total since construction,
    // not the number of new messages.
    WaitUntil([&] {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        // The top bit marks events made with SendEvent, as ClientMessages from other clients are;
        // without the mask they would not compare equal.
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
          const auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
          if (m->window == window_) received_.push_back({m->type, m->data.data32[0], m->data.data32[1]});
        }
        // xcb hands over each event in malloc'ed memory, so those that are filtered out must be
        // freed too.
        std::free(event);
      }
      return received_.size() >= count;
    });
    return received_;
  }
  /// Waits for a reply to a request sent after the others: the X server serves each client's
  /// requests in order, but another client's query can be served before requests that were only
  /// flushed, so a window merely flushed may not exist yet for the remote that looks for it.
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  // Plays the server program's side of an input: word 0 is 1024, the number also expected as
  // lParam of the registration, followed by input and value. A negative value goes out as its
  // two's complement, so -1 is sent as 0xFFFFFFFF and still has to match the key "3_-1".
  void SendInput(std::uint32_t client, std::int32_t input, std::int32_t value) {
    xcb_client_message_event_t event;
    // xcb_send_event copies 32 raw bytes from the pointer, so the unused data words must not be
    // left uninitialised.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = client;
    event.type = Atom("TEST_INPUT");
    event.data.data32[0] = 1024;
    event.data.data32[1] = static_cast<std::uint32_t>(input);
    event.data.data32[2] = static_cast<std::uint32_t>(value);
    xcb_send_event(c_, 0, client, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c_);
  }
  // Removes the window but keeps the connection open. Thanks to Sync the X server has carried out
  // the destruction by the time this returns.
  void Destroy() {
    xcb_destroy_window(c_, window_);
    Sync();
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
  std::vector<Message> received_;
};

// Ends with a newline so that tests can append more keys or another section directly.
const std::string kNames =
    "RegisterMessage=TEST_REGISTER\nUnregisterMessage=TEST_UNREGISTER\n"
    "SetOutputMessage=TEST_SETOUTPUT\n";

class WMClientRemoteTest : public test::RemoteInstanceTest {
 protected:
  // FAIL and GTEST_SKIP both return from here, so Start is not reached without Xvfb; on CI its
  // absence counts as a failure instead of a skip.
  void SetUp() override {
    if (!test::XvfbServer::Available()) {
      if (test::ServersRequiredByCi()) FAIL() << "Xvfb is needed";
      GTEST_SKIP() << "Xvfb is not installed";
    }
    std::string error;
    ASSERT_TRUE(xvfb_.Start(error)) << error;
  }
  Ref<IWMClientRemote> Remote(std::int32_t index) { return As<IWMClientRemote>(controller_->GetItem(index)); }
  /// Sends each (input, value), then (9, 9), which the remote maps to "END", and answers the
  /// commands before it.
  std::vector<std::string> Inputs(TestServer& server, std::uint32_t client,
                                  std::vector<std::pair<std::int32_t, std::int32_t>> inputs) {
    // Drops commands of earlier calls; an old "END" would otherwise end the wait at once.
    recorder_->Clear();
    // Events from one connection arrive in the order sent, so once "END" is there the earlier
    // inputs have been handled. That is how an unmapped input can be shown to yield nothing
    // without a fixed delay.
    inputs.emplace_back(9, 9);
    for (const auto& [input, value] : inputs)
      server.SendInput(client, input, value);
    EXPECT_TRUE(WaitUntil([&] {
      const auto c = Commands();
      return std::find(c.begin(), c.end(), "END") != c.end();
    }));
    std::vector<std::string> commands = Commands();
    // If the wait timed out, find gives end() and all commands are kept, so the caller's
    // comparison shows what did arrive.
    commands.erase(std::find(commands.begin(), commands.end(), "END"), commands.end());
    return commands;
  }
  std::vector<std::string> ActivationErrors() {
    return instance_->Logged(lcError, "Error (de-)activating object");
  }

  test::XvfbServer xvfb_;
};

TEST_F(WMClientRemoteTest, RegistersMapsInputsSetsOutputsAndSignsOff) {
  TestServer decoy("Console Serve");
  TestServer server("Console Server");
  Start("[Remote0]\nType=WMClient\nWindowName=Console Server\n" + kNames +
        "Input3_1=THREE ON\nInput3_-1=THREE MINUS\nInput9_9=END\n");
  ASSERT_TRUE(controller_->GetItem(0)->GetActive()) << ::testing::PrintToString(ActivationErrors());
  EXPECT_EQ(controller_->GetItem(0)->GetCaption(), "Window Message Client (Console Server)");

  const std::uint32_t registerAtom = server.Atom("TEST_REGISTER");
  std::vector<TestServer::Message> got = server.Received(1);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].type, registerAtom);
  EXPECT_EQ(got[0].lParam, 1024U);
  // The registration carries the remote's own window in wParam; inputs are addressed to it.
  const std::uint32_t client = got[0].wParam;
  ASSERT_NE(client, 0U);
  EXPECT_TRUE(decoy.Received(0).empty()) << "a title one character short is another window";

  EXPECT_EQ(Inputs(server, client, {{3, 1}, {3, 0}, {3, -1}, {4, 1}}),
            (std::vector<std::string>{"THREE ON", "THREE MINUS"}))
      << "value 0 and input 4 are not mapped";
  // The key is the ini name without "Input". The change takes effect on the active remote, so the
  // value 0 that was ignored above now gives a command.
  Remote(0)->GetMessages()->SetValue("3_0", "THREE OFF");
  EXPECT_EQ(Inputs(server, client, {{3, 0}}), std::vector<std::string>{"THREE OFF"});

  Remote(0)->SetOutput(2, 5);
  Remote(0)->SetOutput(7, -1);
  const std::uint32_t setOutput = server.Atom("TEST_SETOUTPUT");
  // Three in total: the registration from before plus the two outputs.
  got = server.Received(3);
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[1], (TestServer::Message{setOutput, 2, 5}));
  EXPECT_EQ(got[2], (TestServer::Message{setOutput, 7, 0xFFFFFFFFu}));

  controller_->SetActive(false);
  got = server.Received(4);
  ASSERT_EQ(got.size(), 4U);
  EXPECT_EQ(got[3], (TestServer::Message{server.Atom("TEST_UNREGISTER"), client, 0}));
  // The server window is not kept: after a restart of the server its id may be another's.
  try {
    Remote(0)->SetOutput(2, 5);
    ADD_FAILURE() << "SetOutput after deactivation must raise";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "WMClient interface not enabled.");
  }
  // Still four messages: the refused SetOutput sent nothing to the window, which still exists.
  EXPECT_EQ(server.Received(4).size(), 4U);
}

TEST_F(WMClientRemoteTest, FindsTheServerByItsNetWmNameFirst) {
  // The literal is split because a hex escape takes in all hex digits that follow: "\x9C" directly
  // before "be" would be read as one overlong escape.
  TestServer server(
      "Pult \xC3\x9C"
      "bersicht",
      true);
  Start(
      "[Remote0]\nType=WMClient\nWindowName=Pult \xC3\x9C"
      "bersicht\n" +
      kNames +
      "[Remote1]\nType=WMClient\nWindowName=legacy Pult \xC3\x9C"
      "bersicht\n" +
      kNames);
  EXPECT_TRUE(controller_->GetItem(0)->GetActive()) << ::testing::PrintToString(ActivationErrors());
  EXPECT_FALSE(controller_->GetItem(1)->GetActive()) << "WM_NAME counts only without _NET_WM_NAME";
  // A single registration, that of Remote0; the remote that failed to activate sent none.
  EXPECT_EQ(server.Received(1).size(), 1U);
}

TEST_F(WMClientRemoteTest, ActivationErrorsNameTheirStep) {
  TestServer server("Console Server");
  struct Case {
    std::string ini, error;
  };
  // The position of a case is the index of its remote. The first two lack a message name, the
  // third has a title differing in the last letter, and the fourth has an empty title, which must
  // not match some window.
  const std::vector<Case> cases = {
      {"WindowName=Console Server\nSetOutputMessage=TEST_SETOUTPUT\n",
       "Error determining Register message: 2"},
      {"WindowName=Console Server\nRegisterMessage=TEST_REGISTER\n",
       "Error determining SetOutput message: 2"},
      {"WindowName=Console Servex\n" + kNames, "Error determining window handle: 0"},
      {"WindowName=\n" + kNames, "Error determining window handle: 0"},
  };
  std::string ini;
  for (std::size_t i = 0; i < cases.size(); ++i)
    ini += "[Remote" + std::to_string(i) + "]\nType=WMClient\n" + cases[i].ini;
  Start(ini);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(controller_->GetItem(static_cast<std::int32_t>(i))->GetActive()) << cases[i].error;
    expected.push_back("Error (de-)activating object \"" +
                       controller_->GetItem(static_cast<std::int32_t>(i))->GetCaption() +
                       "\": " + cases[i].error);
  }
  // Compares the whole list, so a second error for a remote or another order fails as well.
  EXPECT_EQ(ActivationErrors(), expected);
  EXPECT_TRUE(server.Received(0).empty());
  try {
    Remote(2)->SetOutput(1, 1);
    ADD_FAILURE() << "a remote that never became active has no server";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "WMClient interface not enabled.");
  }
}

TEST_F(WMClientRemoteTest, AServerWindowDestroyedWhileActiveIsLoggedOnce) {
  auto server = std::make_unique<TestServer>("Console Server");
  Start("[Remote0]\nType=WMClient\nWindowName=Console Server\n" + kNames);
  ASSERT_TRUE(controller_->GetItem(0)->GetActive()) << ::testing::PrintToString(ActivationErrors());
  server->Destroy();
  // The remote learns of the loss through the X server, not through a call made here, so the log
  // entry has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return !instance_->Logged(lcError, "WMClient").empty(); }));
  EXPECT_EQ(
      instance_->Logged(lcError, "WMClient"),
      std::vector<std::string>{"WMClient (Console Server): the server window has been destroyed; restart "
                               "the remote once the server runs again"});
  EXPECT_THROW(Remote(0)->SetOutput(1, 1), EMessage);

  // A new server window with the same title is found on the restart.
  TestServer again("Console Server");
  // Switching the remote off and on restarts it, which repeats the window lookup.
  controller_->GetItem(0)->SetEnabled(false);
  controller_->GetItem(0)->SetEnabled(true);
  ASSERT_TRUE(controller_->GetItem(0)->GetActive());
  EXPECT_EQ(again.Received(1).size(), 1U);
  EXPECT_NO_THROW(Remote(0)->SetOutput(1, 1));
  // Neither the refused output nor the restart added a second entry.
  EXPECT_EQ(instance_->Logged(lcError, "WMClient").size(), 1U);
}

TEST_F(WMClientRemoteTest, NoDisplayFailsActivation) {
  // Must come before Start, as activation is where the display is needed; xcb takes it from
  // DISPLAY when no name is passed.
  unsetenv("DISPLAY");
  Start("[Remote0]\nType=WMClient\nWindowName=Console Server\n" + kNames);
  EXPECT_FALSE(controller_->GetItem(0)->GetActive());
  EXPECT_EQ(ActivationErrors(),
            std::vector<std::string>{"Error (de-)activating object \"Window Message Client "
                                     "(Console Server)\": Window messages need an X11 display"});
}

TEST_F(WMClientRemoteTest, LoadsAndSavesTheMapAndTheNames) {
  // "Inputx_1" has no number, "Input5" no second part and "Other" no Input prefix, so these three
  // are left out. "Input-3_-4" shows that both numbers may be negative.
  Start("[Remote0]\nType=WMClient\nEnabled=off\nWindowName=W\n" + kNames +
        "Input1_2=A\nInput1_2=B\nInput-3_-4=NEG\nInputx_1=BAD\nInput5=BAD\nOther=1\nInput7_7=SEVEN\n");
  Ref<IWMClientRemote> remote = Remote(0);
  Ref<IStrings> map = remote->GetMessages();
  std::vector<std::string> lines;
  for (int i = 0; i < map->GetCount(); ++i)
    lines.push_back(map->GetItem(i));
  EXPECT_EQ(lines, (std::vector<std::string>{"1_2=B", "-3_-4=NEG", "7_7=SEVEN"}))
      << "a later duplicate wins, bad names are skipped";
  EXPECT_EQ(remote->GetSetOutputMessage(), "TEST_SETOUTPUT");
  // Edits made through the map and the setter must both show up in what SaveConfig writes below.
  map->Delete(map->IndexOfName("7_7"));
  map->SetValue("8_0", "EIGHT");
  remote->SetWindowName("Other Server");
  controller_->GetItem(0)->SaveConfig("remote", "Remote0");
  Ref<IConfiguration> config = instance_->GetConfig();
  struct Key {
    const char* key;
    const char* value;
  };
  // The default is "", so the deleted Input7_7 passes by reading as empty, which an absent key
  // does too.
  for (const Key& k :
       {Key{"WindowName", "Other Server"}, Key{"RegisterMessage", "TEST_REGISTER"}, Key{"Input1_2", "B"},
        Key{"Input-3_-4", "NEG"}, Key{"Input8_0", "EIGHT"}, Key{"Input7_7", ""}})
    EXPECT_EQ(config->ReadString("remote", "Remote0", k.key, ""), k.value) << k.key;
}

}  // namespace
}  // namespace kes
