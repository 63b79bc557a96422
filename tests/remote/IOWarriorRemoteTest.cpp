/*
 * Runs an IO-Warrior remote against boards faked with socket pairs, so reports travel as real
 * messages in both directions. A test starts an instance from a configuration text, sends input
 * reports from its end of a pair and compares the commands recorded; outputs are read back from
 * the same end. Pins are active low: pin n is bit n % 8 of byte n / 8, and clearing the bit
 * switches it on. The fixture remembers the last report sent, because commands come from the
 * difference between successive reports.
 */
#include "remote/iowarrior/IOWarriorRemote.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/object/Exceptions.h"
#include "platform/os/IOWarriorDevice.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::WaitUntil;
using Texts = std::vector<std::string>;

/// The driver's side for the files of a fake /dev/usb: each board is one end of a socket pair
/// of datagrams (one report per message, as the driver reads and writes them) with facts of its
/// own; the test is the board at the other end.
class FakeBoards final : public os::IOWarriorProvider {
 public:
  ~FakeBoards() override {
    for (auto& [path, board] : boards_)
      if (board.fd >= 0) ::close(board.fd);
  }
  int Open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    const auto it = boards_.find(path);
    if (it == boards_.end()) {
      errno = ENOENT;
      return -1;
    }
    // The caller gets a duplicate it may close, while the fake keeps its own descriptor, so the
    // same board can be opened again by a later instance.
    return ::dup(it->second.fd);
  }
  bool Info(int, const std::string& path, os::IOWarriorInfo& info) override {
    std::lock_guard lock(mutex_);
    const auto it = boards_.find(path);
    if (it == boards_.end()) return false;
    info = it->second.info;
    return true;
  }
  /// Adds a board and answers the test's end.
  int Add(const std::string& path, os::IOWarriorInfo info) {
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries, so two reports sent in a row are not merged, and it
    // lets one end notice that the other was closed, as the unplugging test needs.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    std::ofstream(path) << "";
    std::lock_guard lock(mutex_);
    boards_[path] = {info, ends[1]};
    return ends[0];
  }

 private:
  struct Board {
    os::IOWarriorInfo info;
    int fd = -1;
  };
  std::mutex mutex_;
  std::map<std::string, Board> boards_;
};

os::IOWarriorInfo Iow24(const std::string& serial, std::uint32_t interface = 0) {
  os::IOWarriorInfo info;
  info.vendor = 0x07C0;
  info.product = 0x1501;
  info.serial = serial;
  info.interface = interface;
  info.reportSize = interface == 0 ? 2 : 8;
  return info;
}

std::string Report(int port0, int port1) {
  return {static_cast<char>(port0), static_cast<char>(port1)};
}

/// A fake /dev/usb with two 24-pin boards: iowarrior0 and iowarrior1 the two interfaces of
/// board 00001234, iowarrior2 board 00005678.
class IOWarriorRemoteTest : public test::RemoteInstanceTest {
 protected:
  void SetUp() override {
    dir_ = folder_.File("usb");
    std::filesystem::create_directories(dir_);
    board_ = boards_.Add(dir_ + "/iowarrior0", Iow24("00001234"));
    // This serial number exists on an interface 1 alone, so a search for it can show that such an
    // interface is passed over.
    special_ = boards_.Add(dir_ + "/iowarrior1", Iow24("00009999", 1));
    other_ = boards_.Add(dir_ + "/iowarrior2", Iow24("00005678"));
    ASSERT_GE(board_, 0);
    os::SetIOWarriorSystem({dir_, &boards_});
  }
  void TearDown() override {
    // The instance goes first: closing the sockets under a running remote would look like an
    // unplugged board.
    test::RemoteInstanceTest::TearDown();
    os::SetIOWarriorSystem({});
    for (int fd : {board_, special_, other_})
      if (fd >= 0) ::close(fd);
  }
  void StartBoard(const std::string& serial) {
    Start("[Remote0]\nType=IOWarrior\nSerial=" + serial +
          "\nOn3=PIN 3 ON\nOff3=PIN 3 OFF\nOn5=PIN 5 ON\nOn9=PIN 9 ON\nOff9=PIN 9 OFF\nOn15=END\n");
    remote_ = As<IIOWarriorRemote>(controller_->GetItem(0));
  }
  /// Sends the reports from `fd`, then pulls pin 15 ("END") low and releases it, and answers
  /// the commands before "END".
  Texts Feed(const std::vector<std::string>& reports, int fd = -1) {
    if (fd < 0) fd = board_;
    recorder_->Clear();
    for (const std::string& report : reports) {
      EXPECT_EQ(::send(fd, report.data(), report.size(), 0), static_cast<ssize_t>(report.size()));
      last_ = report;
    }
    // Bit 7 of the second byte is pin 15. The rest repeats the last report, so the marker itself
    // changes no other pin: after F7 FF it sends F7 7F, then F7 FF.
    const std::string low = Report(last_[0], last_[1] & 0x7F), high = Report(last_[0], last_[1] | 0x80);
    ::send(fd, low.data(), low.size(), 0);
    ::send(fd, high.data(), high.size(), 0);
    last_ = high;
    EXPECT_TRUE(WaitUntil([&] {
      const Texts commands = Commands();
      return std::find(commands.begin(), commands.end(), "END") != commands.end();
    }));
    Texts commands = Commands();
    // Pin 15 has no off command, so its release adds nothing. The test relies on reports being
    // handled in order: what precedes the marker is then the complete result.
    commands.erase(std::find(commands.begin(), commands.end(), "END"), commands.end());
    return commands;
  }
  /// The next report the remote wrote to the board (empty after `limit`).
  std::string Written(std::chrono::milliseconds limit = test::kPatience) {
    pollfd fd{board_, POLLIN, 0};
    // The poll bounds the wait, as recv alone would block on a silent remote. One recv takes one
    // whole report off the queue, so successive calls return successive writes.
    if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return "";
    char bytes[64];
    const ssize_t n = ::recv(board_, bytes, sizeof bytes, 0);
    return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : "";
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

  std::string dir_;
  FakeBoards boards_;
  int board_ = -1, special_ = -1, other_ = -1;
  std::string last_ = Report(0xFF, 0xFF);
  Ref<IIOWarriorRemote> remote_;
};

TEST(IOWarriorBoards, TheRecognisedBoardsAndTheirPorts) {
  // In the accepted rows the input length is one more than the port count: 3 gives 2, 5 gives 4, 7
  // gives 6 and 8 gives 7. Zero ports means the combination is not recognised.
  const struct {
    std::uint32_t vendor, product, inputLength;
    std::int32_t ports;
  } cases[] = {
      {0x07C0, 0x1501, 3, 2}, {0x07C0, 0x1501, 5, 0}, {0x1234, 0x1501, 3, 0},  // the vendor counts here only
      {0x07C0, 0x1500, 5, 4}, {0x1234, 0x1500, 5, 4}, {0x07C0, 0x1500, 3, 0}, {0x07C0, 0x1503, 7, 6},
      {0x07C0, 0x1503, 8, 7}, {0x07C0, 0x1503, 9, 0}, {0x07C0, 0x1502, 3, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IOWarriorPorts(c.vendor, c.product, c.inputLength), c.ports)
        << std::hex << c.vendor << " " << c.product << " " << c.inputLength;
}

TEST_F(IOWarriorRemoteTest, PinsGoingLowAndHighSendTheirCommandsInPinOrder) {
  StartBoard("00001234");
  ASSERT_TRUE(controller_->GetItem(0)->GetActive());
  EXPECT_EQ(controller_->GetItem(0)->GetCaption(), "IO-Warrior (00001234)");
  // The steps build on one another, since a command needs a change from the step before. 0xD7
  // clears bits 3 and 5, and 0xFD clears bit 1 of the second byte, pin 9; 0xD6 then clears bit 0
  // as well, a pin with no entry in the configuration.
  const struct {
    const char* what;
    std::vector<std::string> reports;
    Texts commands;
  } steps[] = {
      {"pin 3 goes low", {Report(0xF7, 0xFF)}, {"PIN 3 ON"}},
      {"pin 3 stays low", {Report(0xF7, 0xFF)}, {}},
      {"pin 3 goes high", {Report(0xFF, 0xFF)}, {"PIN 3 OFF"}},
      {"pins 3, 5 and 9 in one report", {Report(0xD7, 0xFD)}, {"PIN 3 ON", "PIN 5 ON", "PIN 9 ON"}},
      {"a pin without commands", {Report(0xD6, 0xFD)}, {}},
      {"all high again (pin 5 has no off command)", {Report(0xFF, 0xFF)}, {"PIN 3 OFF", "PIN 9 OFF"}},
  };
  for (const auto& step : steps)
    EXPECT_EQ(Feed(step.reports), step.commands) << step.what;
}

TEST_F(IOWarriorRemoteTest, OutputsKeepPinsWithCommandsReleasedAndTheLatchFollowsTheReports) {
  StartBoard("00001234");
  // Port 1's mask holds pins 9 and 15 (they have commands).
  remote_->SetPort(10, true);
  EXPECT_EQ(Written(), Report(0xFF, 0xFB)) << "pin 10 driven low";
  EXPECT_TRUE(remote_->GetPort(10));
  EXPECT_EQ(Feed({Report(0xFF, 0xFB)}), Texts{}) << "the board shows pin 10 low";
  EXPECT_TRUE(remote_->GetPort(10));
  EXPECT_EQ(Feed({Report(0xFF, 0xFF)}), Texts{});
  EXPECT_FALSE(remote_->GetPort(10)) << "a report showed it high";
  remote_->SetPort(9, true);
  // The request is accepted and a report still goes out, but the mask keeps bit 1 set, where 0xFD
  // would drive the pin low.
  EXPECT_EQ(Written(), Report(0xFF, 0xFF)) << "a pin with a command stays an input";
  remote_->SetPort(9, false);
  EXPECT_EQ(Written(), Report(0xFF, 0xFF));
  // Seven ports of eight pins give 0 to 55. The check uses that limit and not this board's 16
  // pins, so pin 55 is still answered below.
  for (std::int32_t pin : {-1, 56, 100})
    EXPECT_EQ(ErrorOf([&] { remote_->SetPort(pin, true); }), "Range check error.") << pin;
  EXPECT_EQ(ErrorOf([&] { remote_->GetPort(56); }), "Range check error.");
  EXPECT_FALSE(remote_->GetPort(55)) << "the last pin of the largest board";
  EXPECT_EQ(Written(std::chrono::milliseconds(100)), "") << "nothing written for the refused pins";
}

TEST_F(IOWarriorRemoteTest, OnlyTheInterfaceZeroOfTheBoardWithTheSerialNumberIsTaken) {
  const struct {
    std::string serial;
    bool found;
  } cases[] = {
      {"00005678", true},                       // the other board, although another one comes first
      {"00001234", true},  {"0000123", false},  // the serial number exactly
      {"00009999", false},                      // only an interface 1 has it
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    StartBoard(c.serial);
    EXPECT_EQ(controller_->GetItem(0)->GetActive(), c.found);
    if (c.found) {
      EXPECT_EQ(Feed({Report(0xF7, 0xFF), Report(0xFF, 0xFF)}, c.serial == "00005678" ? other_ : board_),
                (Texts{"PIN 3 ON", "PIN 3 OFF"}));
      last_ = Report(0xFF, 0xFF);
    } else {
      EXPECT_EQ(instance_->Logged(lcError, "Error (de-)activating object"),
                Texts{"Error (de-)activating object \"IO-Warrior (" + c.serial +
                      ")\": IOWarrior device not found."});
    }
    // Calling the base version keeps the fake boards and their sockets for the next case; the
    // fixture's own TearDown still runs it once more at the end.
    test::RemoteInstanceTest::TearDown();  // the next case starts an instance of its own
  }
}

TEST_F(IOWarriorRemoteTest, AnInactiveRemoteRefusesSetPortAndChangesNothing) {
  StartBoard("00001234");
  controller_->GetItem(0)->SetEnabled(false);
  EXPECT_EQ(ErrorOf([&] { remote_->SetPort(10, true); }), "IOWarrior device not active.");
  // The refusal has to come before the latch is touched, or the pin would read as set.
  EXPECT_FALSE(remote_->GetPort(10));
  EXPECT_EQ(Written(std::chrono::milliseconds(100)), "");
}

TEST_F(IOWarriorRemoteTest, AnUnpluggedBoardIsLoggedOnceAndInputEnds) {
  StartBoard("00001234");
  EXPECT_EQ(Feed({Report(0xF7, 0xFF)}), Texts{"PIN 3 ON"});
  ::close(board_);
  // TearDown skips -1, so it does not close a descriptor number that may belong to something else
  // by then.
  board_ = -1;
  ASSERT_TRUE(WaitUntil([&] { return !instance_->Logged(lcError, "IOWarrior: ").empty(); }));
  // Time for a repeated message to turn up before the exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(instance_->Logged(lcError, "IOWarrior: "),
            Texts{"IOWarrior: " + dir_ + "/iowarrior0: the device was removed"});
}

}  // namespace
}  // namespace kes
