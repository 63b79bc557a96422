#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IHotkeys.h"
#include "core/tools/Process.h"
#include "core/tools/StringsAdapter.h"
#include "platform/os/X11Hotkeys.h"
#include "remote/BaseRemote.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/Wait.h"
#include "tests/support/XvfbServer.h"

namespace kes {
namespace {

using test::WaitUntil;

constexpr std::uint16_t kF5 = 0x74, kF6 = 0x75, kF7 = 0x76, kEnd = 0x23;
constexpr std::uint16_t kCtrl = 0x4000, kShift = 0x2000, kAlt = 0x8000;

std::string Pair(int n, std::uint32_t key, const std::string& command) {
  return "Key" + std::to_string(n) + "=" + std::to_string(key) + "\nAction" + std::to_string(n) + "=" +
         command + "\n";
}

class HotkeyRemoteTest : public test::RemoteInstanceTest {
 protected:
  /// Runs `act`, whose last input yields "END", and answers the commands before it.
  template <class F>
  std::vector<std::string> Collect(F act) {
    recorder_->Clear();
    act();
    EXPECT_TRUE(WaitUntil([&] {
      const auto c = Commands();
      return std::find(c.begin(), c.end(), "END") != c.end();
    }));
    std::vector<std::string> commands = Commands();
    commands.erase(std::find(commands.begin(), commands.end(), "END"), commands.end());
    return commands;
  }
  bool Pfl(std::int32_t index) {
    return dynamic_cast<TBaseRemote&>(*controller_->GetItem(index)).GetPFLActive();
  }
};

TEST_F(HotkeyRemoteTest, LocalRemotesShareTheKeyHook) {
  Start("[Remote0]\nType=Hotkeys\n" + Pair(0, kCtrl | kF5, "FIRST") + Pair(1, kCtrl | kF5, "PFL PLAY") +
        "[Remote1]\nType=Hotkeys\n" + Pair(0, kCtrl | kF5, "SECOND") + Pair(1, kEnd, "END"));
  Ref<IApplicationKeyHook> hook = As<IApplicationKeyHook>(controller_);
  bool handled = false;
  auto press = [&](std::uint16_t shortcut) {
    return Collect([&] {
      handled = hook->HandleShortcut(shortcut);
      hook->HandleShortcut(kEnd);
    });
  };

  EXPECT_EQ(press(kCtrl | kF5), (std::vector<std::string>{"FIRST", "SECOND"}))
      << "no PFL open: PFL PLAY waits";
  EXPECT_TRUE(handled);
  struct Miss {
    std::uint16_t shortcut;
    const char* why;
  };
  for (const Miss& m : {Miss{kF5, "without Ctrl"}, Miss{kCtrl | kShift | kF5, "with Shift too"},
                        Miss{kCtrl | kAlt | kF5, "with Alt too"}, Miss{kCtrl | kF6, "another key"}}) {
    EXPECT_EQ(press(m.shortcut), std::vector<std::string>{}) << m.why;
    EXPECT_FALSE(handled) << m.why;
  }

  controller_->BeginPFL();
  ASSERT_TRUE(WaitUntil([&] { return Pfl(0) && Pfl(1); }));
  EXPECT_EQ(press(kCtrl | kF5), (std::vector<std::string>{"FIRST", "PFL PLAY", "SECOND"}));
  controller_->EndPFL();
  ASSERT_TRUE(WaitUntil([&] { return !Pfl(0); }));

  // Each remote takes only its own handler off the hook.
  controller_->GetItem(0)->SetEnabled(false);
  EXPECT_EQ(press(kCtrl | kF5), std::vector<std::string>{"SECOND"});
  controller_->GetItem(0)->SetEnabled(true);
  controller_->GetItem(1)->SetEnabled(false);
  EXPECT_FALSE(hook->HandleShortcut(kEnd));
  EXPECT_TRUE(hook->HandleShortcut(kCtrl | kF5));
  controller_->SetActive(false);
  EXPECT_FALSE(hook->HandleShortcut(kCtrl | kF5)) << "no remote is active";
}

TEST_F(HotkeyRemoteTest, AShortcutBeyondSixteenBitsFailsOnlyItsRemote) {
  Start("[Remote0]\nType=Hotkeys\n" + Pair(0, kEnd, "END") + "[Remote1]\nType=Hotkeys\n" +
        Pair(0, 0x10000 | kF6, "TOO BIG") + "[Remote2]\nType=Hotkeys\n" + Pair(0, kF5, "A"));
  EXPECT_FALSE(controller_->GetItem(1)->GetActive());
  Ref<IApplicationKeyHook> hook = As<IApplicationKeyHook>(controller_);
  ASSERT_TRUE(hook->HandleShortcut(kF5));
  // New keys restart the remote: the restart fails, and its old keys are gone with it.
  Ref<IStrings> keys = TStringsAdapter::Create();
  keys->AddObject("TOO BIG", 0x10000 | kF5);
  As<IHotkeyRemote>(controller_->GetItem(2))->SetKeys(keys);
  const std::string error = "Error (de-)activating object \"Hotkeys (local)\": Range check error";
  EXPECT_EQ(instance_->Logged(lcError, "Error (de-)activating object"),
            (std::vector<std::string>{error, error}));
  EXPECT_FALSE(hook->HandleShortcut(kF6)) << "the low 16 bits are not taken for the key";
  EXPECT_FALSE(hook->HandleShortcut(kF5));
  EXPECT_TRUE(hook->HandleShortcut(kEnd)) << "the other remote is untouched";
}

TEST_F(HotkeyRemoteTest, LoadsPairsUpToTheFirstGapAndSavesThem) {
  Start("[Remote0]\nType=Hotkeys\nEnabled=off\n" + Pair(0, kCtrl | kF5, "A") + Pair(1, 65535, "B") +
        Pair(3, kF7, "hidden") + "[Remote1]\nType=SystemHotkeys\nKey0=F5\nAction0=X\n");
  ASSERT_EQ(controller_->GetCount(), 1) << "a key that is no number fails the load";
  EXPECT_EQ(instance_->Logged(lcError, "Error creating object Remote1").size(), 1U);
  Ref<IHotkeyRemote> remote = As<IHotkeyRemote>(controller_->GetItem(0));
  Ref<IStrings> keys = remote->GetKeys();
  ASSERT_EQ(keys->GetCount(), 2);
  EXPECT_EQ(keys->GetItem(1), "B");
  EXPECT_EQ(keys->GetData(1), 65535U);
  keys->Delete(0);
  EXPECT_EQ(remote->GetKeys()->GetCount(), 2) << "GetKeys hands out a copy";
  remote->SetKeys(keys);
  controller_->GetItem(0)->SaveConfig("remote", "Remote0");
  Ref<IConfiguration> config = instance_->GetConfig();
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Key0", ""), "65535");
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Action0", ""), "B");
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Key1", ""), "") << "the old second pair is gone";
}

TEST(X11HotkeyTable, MapsStoredKeyCodesToKeysyms) {
  struct Case {
    std::uint8_t vk;
    std::uint32_t keysym;
  };
  const Case cases[] = {{'A', XK_a},           {'Z', XK_z},       {'0', XK_0},      {'9', XK_9},
                        {0x70, XK_F1},         {0x87, XK_F24},    {0x60, XK_KP_0},  {0x6B, XK_KP_Add},
                        {0x25, XK_Left},       {0x28, XK_Down},   {0x21, XK_Prior}, {0x2E, XK_Delete},
                        {0x1B, XK_Escape},     {0x0D, XK_Return}, {0x20, XK_space}, {0xBA, XK_semicolon},
                        {0xDE, XK_apostrophe}, {0xC0, XK_grave},  {0x88, 0},        {0x00, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(os::KeysymOfVirtualKey(c.vk), c.keysym) << std::hex << int(c.vk);
}

/// Another X client on the test's display, holding keys of its own.
class OtherClient {
 public:
  OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    symbols_ = xcb_key_symbols_alloc(connection_);
  }
  ~OtherClient() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
  }
  xcb_keycode_t Code(xcb_keysym_t keysym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
  }
  /// True when the grab was granted (no other client holds the key).
  bool Grab(xcb_keysym_t keysym, std::uint16_t mods) {
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_grab_key_checked(connection_, 1, root_, mods, Code(keysym),
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return error == nullptr;
  }
  void Ungrab(xcb_keysym_t keysym, std::uint16_t mods) {
    xcb_ungrab_key(connection_, Code(keysym), root_, mods);
    xcb_flush(connection_);
  }
  /// The key presses this client received so far.
  int Presses(xcb_keysym_t keysym) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7F) == XCB_KEY_PRESS &&
          reinterpret_cast<xcb_key_press_event_t*>(event)->detail == Code(keysym))
        ++presses_;
      std::free(event);
    }
    return presses_;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
  int presses_ = 0;
};

class SystemHotkeyTest : public HotkeyRemoteTest {
 protected:
  void SetUp() override {
    if (!test::XvfbServer::Available() || !test::ProgramInPath("xdotool")) {
      if (test::ServersRequiredByCi()) FAIL() << "Xvfb and xdotool are needed";
      GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    std::string error;
    ASSERT_TRUE(xvfb_.Start(error)) << error;
  }
  /// Presses each xdotool key name, then End, which the remote maps to "END".
  std::vector<std::string> Keys(std::vector<std::string> names) {
    return Collect([&] {
      names.push_back("End");
      for (const std::string& name : names)
        EXPECT_EQ(WaitForProgram(SpawnProgram("xdotool", {"key", name})), 0) << name;
    });
  }

  test::XvfbServer xvfb_;
};

TEST_F(SystemHotkeyTest, GrabbedKeysFireWhateverHasTheFocus) {
  OtherClient other;
  ASSERT_TRUE(other.Grab(XK_F7, 0)) << "the other program holds F7 first";
  Start("[Remote0]\nType=SystemHotkeys\n" + Pair(0, kCtrl | kF5, "FIVE") + Pair(1, kF6, "PFL PLAY") +
        Pair(2, kF7, "SEVEN") + Pair(3, kEnd, "END") + Pair(4, kCtrl | kF6, "CTRL SIX"));
  ASSERT_TRUE(controller_->GetItem(0)->GetActive())
      << ::testing::PrintToString(instance_->Logged(lcError, ""));

  EXPECT_EQ(Keys({"ctrl+F5", "F6", "F7", "ctrl+F6"}), (std::vector<std::string>{"FIVE", "CTRL SIX"}));
  EXPECT_TRUE(WaitUntil([&] { return other.Presses(XK_F7) == 1; })) << "F7 still reaches its holder";
  EXPECT_EQ(instance_->Logged(lcDebug, "Hotkey 118 is held by another program").size(), 1U);

  ASSERT_EQ(WaitForProgram(SpawnProgram("xdotool", {"key", "Num_Lock"})), 0);
  EXPECT_EQ(Keys({"ctrl+F5"}), std::vector<std::string>{"FIVE"}) << "NumLock on";
  ASSERT_EQ(WaitForProgram(SpawnProgram("xdotool", {"key", "Num_Lock"})), 0);

  controller_->BeginPFL();
  ASSERT_TRUE(WaitUntil([&] { return Pfl(0); }));
  EXPECT_EQ(Keys({"F6", "ctrl+F6"}), (std::vector<std::string>{"PFL PLAY", "CTRL SIX"}));
  controller_->EndPFL();
  ASSERT_TRUE(WaitUntil([&] { return !Pfl(0); }));
  EXPECT_EQ(Keys({"F6"}), std::vector<std::string>{});

  // While active the remote holds Ctrl+F5; deactivated, it lets go of it.
  EXPECT_FALSE(other.Grab(XK_F5, XCB_MOD_MASK_CONTROL));
  controller_->SetActive(false);
  EXPECT_TRUE(other.Grab(XK_F5, XCB_MOD_MASK_CONTROL));
  other.Ungrab(XK_F5, XCB_MOD_MASK_CONTROL);
  EXPECT_TRUE(other.Grab(XK_F6, 0));
}

TEST_F(SystemHotkeyTest, NoDisplayFailsOnlyTheSystemWideRemote) {
  unsetenv("DISPLAY");
  Start("[Remote0]\nType=SystemHotkeys\n" + Pair(0, kF5, "X") + "[Remote1]\nType=Hotkeys\n" +
        Pair(0, kEnd, "END"));
  EXPECT_FALSE(controller_->GetItem(0)->GetActive());
  EXPECT_TRUE(controller_->GetItem(1)->GetActive());
  EXPECT_EQ(
      instance_->Logged(lcError, "Error (de-)activating object"),
      std::vector<std::string>{
          "Error (de-)activating object \"Hotkeys (system-wide)\": System-wide hotkeys need an X11 display"});
}

TEST_F(SystemHotkeyTest, ALostDisplayIsLoggedOnce) {
  Start("[Remote0]\nType=SystemHotkeys\n" + Pair(0, kEnd, "END"));
  ASSERT_TRUE(controller_->GetItem(0)->GetActive());
  xvfb_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !instance_->Logged(lcError, "System-wide hotkeys").empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(instance_->Logged(lcError, "System-wide hotkeys"),
            std::vector<std::string>{"System-wide hotkeys: the X display has gone away"});
  controller_->SetActive(false);  // deactivation after the loss ends cleanly
  EXPECT_FALSE(controller_->GetItem(0)->GetActive());
}

}  // namespace
}  // namespace kes
