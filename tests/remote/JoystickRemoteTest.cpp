#include "remote/joystick/JoystickRemote.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/EvdevJoystick.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::WaitUntil;
using Texts = std::vector<std::string>;

/// The kernel's answers for the files of a fake /dev/input: device facts by path, and the keys
/// held now (the test sets them; the reader thread asks).
class FakeEvdev final : public os::EvdevProvider {
 public:
  bool Info(int, const std::string& path, os::EvdevInfo& info) override {
    std::lock_guard lock(mutex_);
    const auto it = infos_.find(path);
    if (it == infos_.end()) return false;
    info = it->second;
    return true;
  }
  bool PressedKeys(int, const std::string&, std::vector<std::uint16_t>& codes) override {
    std::lock_guard lock(mutex_);
    codes = pressed_;
    return true;
  }
  void Add(const std::string& path, os::EvdevInfo info) {
    std::lock_guard lock(mutex_);
    infos_[path] = std::move(info);
  }
  void Press(std::vector<std::uint16_t> codes) {
    std::lock_guard lock(mutex_);
    pressed_ = std::move(codes);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, os::EvdevInfo> infos_;
  std::vector<std::uint16_t> pressed_;
};

input_event Event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}
input_event Key(std::uint16_t code, std::int32_t value) {
  return Event(EV_KEY, code, value);
}
input_event Report() {
  return Event(EV_SYN, SYN_REPORT, 0);
}
input_event Dropped() {
  return Event(EV_SYN, SYN_DROPPED, 0);
}

os::EvdevInfo Pad(const std::string& phys) {
  os::EvdevInfo info;
  info.name = "Test Pad";
  info.phys = phys;
  info.bus = 0x0003;
  info.vendor = 0x046D;
  info.product = 0xC216;
  info.version = 0x0110;
  for (std::uint16_t code = 0x120; code < 0x12C; ++code)  // twelve joystick buttons
    info.buttons.push_back(code);
  return info;
}

/// A fake /dev/input: event0 and event2 two equal pads in two ports (FIFOs the test writes real
/// input_event records into), event1 a keyboard (no joystick button), event10 a box with
/// trigger-happy buttons only.
class JoystickRemoteTest : public test::RemoteInstanceTest {
 protected:
  void SetUp() override {
    dir_ = folder_.File("input");
    std::filesystem::create_directories(dir_);
    for (const char* name : {"event0", "event2", "event10"})
      ASSERT_EQ(mkfifo((dir_ + "/" + name).c_str(), 0600), 0);
    std::ofstream(dir_ + "/event1") << "";
    std::ofstream(dir_ + "/mouse0") << "";
    fake_.Add(dir_ + "/event0", Pad("usb-0000:00:14.0-1/input0"));
    fake_.Add(dir_ + "/event2", Pad("usb-0000:00:14.0-2/input0"));
    os::EvdevInfo keyboard = Pad("usb-0000:00:14.0-3/input0");
    keyboard.name = "Keyboard";
    keyboard.buttons.clear();
    fake_.Add(dir_ + "/event1", keyboard);
    os::EvdevInfo box = Pad("usb-0000:00:14.0-4/input0");
    box.name = "Button Box";
    box.buttons = {0x2C0, 0x2C1};
    fake_.Add(dir_ + "/event10", box);
    // The test's end of the pad: held open read-write, so the remote's reader sees no end of file.
    pad_ = ::open((dir_ + "/event0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pad_, 0);
    os::SetJoystickSystem({dir_, &fake_});
  }
  void TearDown() override {
    test::RemoteInstanceTest::TearDown();
    os::SetJoystickSystem({});
    if (pad_ >= 0) ::close(pad_);
  }
  std::string PadGuid() { return os::JoystickGuid(Pad("usb-0000:00:14.0-1/input0")); }
  void StartPad(const std::string& id) {
    Start("[Remote0]\nType=Joystick\nJoystickID=" + id +
          "\nProductName=Test Pad\nDown1=PRESS 1\nUp1=RELEASE 1\nDown2=PRESS 2\nUp2=RELEASE 2\n"
          "Down12=PRESS 12\nDown11=END\n");
  }
  void Write(const std::vector<input_event>& events) {
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    ASSERT_EQ(::write(pad_, bytes, events.size() * sizeof(input_event)),
              static_cast<ssize_t>(events.size() * sizeof(input_event)));
  }
  /// Writes the records, then button 11 ("END") pressed and released, and answers the commands
  /// before "END".
  Texts Feed(const std::vector<input_event>& events, bool clear = true) {
    if (clear) recorder_->Clear();
    if (!events.empty()) Write(events);
    Write({Key(0x12A, 1), Report(), Key(0x12A, 0), Report()});
    EXPECT_TRUE(WaitUntil([&] {
      const Texts commands = Commands();
      return std::find(commands.begin(), commands.end(), "END") != commands.end();
    }));
    Texts commands = Commands();
    commands.erase(std::find(commands.begin(), commands.end(), "END"), commands.end());
    return commands;
  }

  std::string dir_;
  FakeEvdev fake_;
  int pad_ = -1;
};

TEST_F(JoystickRemoteTest, TheListHoldsTheControllersWithJoystickButtonsAndTellsEqualPadsApart) {
  const std::vector<os::JoystickEntry> list = os::ListJoysticks(dir_, fake_);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0].path, dir_ + "/event0");
  EXPECT_EQ(list[1].path, dir_ + "/event2") << "natural order";
  EXPECT_EQ(list[2].path, dir_ + "/event10");
  EXPECT_EQ(list[0].name, "Test Pad");
  EXPECT_EQ(list[0].buttons, 12U);
  EXPECT_EQ(list[2].buttons, 2U) << "trigger-happy buttons count";
  EXPECT_EQ(list[0].guid.substr(0, 20), "{0003046D-C216-0110-") << "bus, vendor, product, version";
  EXPECT_EQ(list[0].guid.size(), 38U);
  EXPECT_NE(list[0].guid, list[1].guid) << "two equal pads in two ports";
  EXPECT_EQ(list[0].guid, PadGuid()) << "a pad keeps its text in its port";
}

TEST_F(JoystickRemoteTest, ButtonsSendTheirCommandsOnceAtEachReport) {
  StartPad(PadGuid());
  ASSERT_TRUE(controller_->GetItem(0)->GetActive());
  EXPECT_EQ(controller_->GetItem(0)->GetCaption(), "Joystick/Gamepad (Test Pad)");
  const struct {
    const char* what;
    std::vector<input_event> events;
    Texts commands;
    std::vector<std::uint16_t> held;  // what the kernel reports held, for a resynchronisation
  } steps[] = {
      {"button 1 pressed", {Key(0x120, 1), Report()}, {"PRESS 1"}, {}},
      {"held: auto-repeat is still pressed", {Key(0x120, 2), Report(), Key(0x120, 2), Report()}, {}, {}},
      {"button 1 released", {Key(0x120, 0), Report()}, {"RELEASE 1"}, {}},
      {"two buttons in one report, in ascending order",
       {Key(0x12B, 1), Key(0x121, 1), Report()},
       {"PRESS 2", "PRESS 12"},
       {}},
      {"pressed and released within one report", {Key(0x120, 1), Key(0x120, 0), Report()}, {}, {}},
      {"keys that are no buttons of the pad",
       {Key(KEY_A, 1), Key(0x2C0, 1), Event(EV_ABS, 0, 100), Report()},
       {},
       {}},
      // After a drop the rest up to the report is skipped and the kernel's state counts: button
      // 2 is up by now, button 12 still down, and the press of button 3 in the lost part is gone.
      {"SYN_DROPPED resynchronises",
       {Dropped(), Key(0x122, 1), Key(0x120, 1), Report()},
       {"RELEASE 2"},
       {0x12B}},
  };
  for (const auto& step : steps) {
    fake_.Press(step.held);
    EXPECT_EQ(Feed(step.events), step.commands) << step.what;
  }
  // A record split over two writes (a pipe may deliver it so) is read whole.
  recorder_->Clear();
  std::vector<input_event> press = {Key(0x120, 1), Report()};
  const auto* bytes = reinterpret_cast<const char*>(press.data());
  ASSERT_EQ(::write(pad_, bytes, 10), 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::write(pad_, bytes + 10, 2 * sizeof(input_event) - 10),
            static_cast<ssize_t>(2 * sizeof(input_event) - 10));
  EXPECT_EQ(Feed({}, false), Texts{"PRESS 1"}) << "the press may be in before the end marker is written";
}

TEST_F(JoystickRemoteTest, AButtonHeldAtOpeningReportsItsPress) {
  fake_.Press({0x121});
  StartPad(PadGuid());
  // The reader may report the press before the test gets here: nothing is cleared first.
  EXPECT_EQ(Feed({}, false), Texts{"PRESS 2"});
}

TEST_F(JoystickRemoteTest, AnUnpluggedPadIsLoggedOnceAndInputEnds) {
  StartPad(PadGuid());
  EXPECT_EQ(Feed({Key(0x120, 1), Report()}), Texts{"PRESS 1"});
  ::close(pad_);  // the device's end goes away: the reader reads the end of the file
  pad_ = -1;
  const std::string expected = "Joystick: " + dir_ + "/event0: the device was removed";
  ASSERT_TRUE(WaitUntil([&] { return !instance_->Logged(lcError, "Joystick: ").empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(instance_->Logged(lcError, "Joystick: "), Texts{expected});
  // Plugged in again, it stays without effect until the remote is restarted.
  pad_ = ::open((dir_ + "/event0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pad_, 0);
  recorder_->Clear();
  Write({Key(0x120, 0), Report()});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Commands(), Texts{});
  controller_->GetItem(0)->SetEnabled(false);
  controller_->GetItem(0)->SetEnabled(true);
  EXPECT_EQ(Feed({Key(0x121, 1), Report()}), Texts{"PRESS 2"});
}

TEST_F(JoystickRemoteTest, ABadOrAbsentControllerFailsTheActivationWithItsText) {
  const std::string absent = "{00030000-0000-0000-0000-000000000000}";
  const struct {
    std::string id;
    std::string error;
  } cases[] = {
      {"", "'' is not a valid GUID value"},
      {"{not-a-guid}", "'{not-a-guid}' is not a valid GUID value"},
      {absent, "Joystick not found: " + absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    StartPad(c.id);
    EXPECT_FALSE(controller_->GetItem(0)->GetActive());
    EXPECT_EQ(instance_->Logged(lcError, "Error (de-)activating object"),
              Texts{"Error (de-)activating object \"Joystick/Gamepad (Test Pad)\": " + c.error});
    test::RemoteInstanceTest::TearDown();  // the next case starts an instance of its own
  }
}

TEST(EvdevJoystick, ANonEventDeviceOrAMissingFileIsRefusedWithItsPath) {
  os::EvdevJoystick pad;
  const auto error = [&](const std::string& path) {
    try {
      pad.Open(path, os::KernelEvdev(), {}, {});
    } catch (const os::JoystickError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(error("/nonexistent/event0"), "Cannot open /nonexistent/event0: No such file or directory");
  EXPECT_EQ(error("/dev/null"), "Cannot open /dev/null: not an input event device")
      << "the real ioctl refuses";
}

}  // namespace
}  // namespace kes
