/*
 * Checks serial ports from the configured name down to the line. A COM name or device path is
 * resolved to a device, its settings are read from the configuration and turned into a line mode,
 * and the manager hands out one adapter per device. The transfer tests use a pseudo terminal,
 * whose master end plays the connected equipment. Sending and receiving do not finish within the
 * call, so those tests wait for recorded messages or log entries instead of checking at once.
 */
#include "core/remote/SerialPortManager.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/object/Exceptions.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::PseudoTerminal;
using test::WaitUntil;

class SerialPortManagerTest : public ::testing::Test {
 protected:
  // The manager has to go before the instance shuts down. Left to member destruction, it would be
  // released only after Shutdown().
  void TearDown() override {
    manager_ = nullptr;
    instance_->Shutdown();
  }
  /// The system-log texts of `category` that begin with `prefix`.
  std::vector<std::string> Logged(TLogCategory category, const std::string& prefix) {
    std::vector<std::string> texts;
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.category == category && entry.text.starts_with(prefix)) texts.push_back(entry.text);
    return texts;
  }
  // The reference outlives the temporary Ref returned by GetPort(), so it relies on the manager
  // keeping the adapter. An object of another type makes the cast throw std::bad_cast.
  TComPortAdapter& Adapter(const std::string& name) {
    return dynamic_cast<TComPortAdapter&>(*manager_->GetPort(name));
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<TSerialPortManager> manager_ = Make<TSerialPortManager>(Ref<IInstanceData>(instance_));
};

TEST_F(SerialPortManagerTest, MapsTheConfigurationToTheLine) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> keys;
    unsigned size;
    unsigned parity;  // PARENB, PARODD, CMSPAR bits
    bool twoStopBits;
    unsigned speed;
    std::size_t warnings;
  };
  // Byte sizes are limited to 7 and 8, so 5 becomes 7 and 9 becomes 8. Mark and space parity are
  // PARENB with CMSPAR, and PARODD tells them apart. A line has one or two stop bits, so 1.5
  // becomes two and warns. An unusable baud rate falls back to 9600 with a warning, while an
  // unknown parity or stop bit value falls back silently.
  const Case cases[] = {
      {{}, CS8, 0, false, 9600, 0},
      {{{"ByteSize", "5"}}, CS7, 0, false, 9600, 0},
      {{{"ByteSize", "9"}}, CS8, 0, false, 9600, 0},
      {{{"ByteSize", "7"}, {"Parity", "E"}}, CS7, PARENB, false, 9600, 0},
      {{{"Parity", "O"}}, CS8, PARENB | PARODD, false, 9600, 0},
      {{{"Parity", "M"}}, CS8, PARENB | PARODD | CMSPAR, false, 9600, 0},
      {{{"Parity", "S"}}, CS8, PARENB | CMSPAR, false, 9600, 0},
      {{{"Parity", "N"}}, CS8, 0, false, 9600, 0},
      {{{"Parity", "even"}}, CS8, PARENB, false, 9600, 0},
      {{{"Parity", "X"}}, CS8, 0, false, 9600, 0},
      {{{"Parity", ""}}, CS8, 0, false, 9600, 0},
      {{{"StopBits", "2"}}, CS8, 0, true, 9600, 0},
      {{{"StopBits", "1.5"}}, CS8, 0, true, 9600, 1},
      {{{"StopBits", "3"}}, CS8, 0, false, 9600, 0},
      {{{"BaudRate", "31250"}}, CS8, 0, false, 31250, 0},
      {{{"BaudRate", "250000"}}, CS8, 0, false, 250000, 0},
      {{{"BaudRate", "0"}}, CS8, 0, false, 9600, 1},
      {{{"BaudRate", "-4800"}}, CS8, 0, false, 9600, 1},
      {{{"BaudRate", "fast"}}, CS8, 0, false, 9600, 1},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case writes to a section of its own (COM1, COM2 and so on), so keys from earlier cases
    // cannot leak into it.
    const std::string section = "COM" + std::to_string(++index);
    for (const auto& [key, value] : c.keys)
      instance_->Config().WriteString(ccSerial, section, key, value);
    std::vector<std::string> warnings;
    const os::SerialLineMode mode =
        os::MakeLineMode(ReadComPortSettings(instance_->Config(), section, warnings));
    const std::string what = c.keys.empty() ? "defaults" : c.keys[0].first + "=" + c.keys[0].second;
    EXPECT_EQ(mode.cflag & CSIZE, c.size) << what;
    EXPECT_EQ(mode.cflag & (PARENB | PARODD | CMSPAR), c.parity) << what;
    EXPECT_EQ((mode.cflag & CSTOPB) != 0, c.twoStopBits) << what;
    // BOTHER makes the kernel take the rate from ispeed and ospeed as plain numbers. That is what
    // allows 31250 or 250000, which a fixed list of rates may not contain.
    EXPECT_EQ(mode.cflag & CBAUD, static_cast<unsigned>(BOTHER)) << what;
    EXPECT_EQ(mode.ispeed, c.speed) << what;
    EXPECT_EQ(mode.ospeed, c.speed) << what;
    // The receiver is on and modem status lines are ignored. CRTSCTS is in the mask only to show
    // that hardware flow control is off.
    EXPECT_EQ(mode.cflag & (CREAD | CLOCAL | CRTSCTS), static_cast<unsigned>(CREAD | CLOCAL)) << what;
    // With no input, output or local flags the bytes pass unchanged: no echo, no line editing and
    // no translation of "\r".
    EXPECT_EQ(mode.iflag | mode.oflag | mode.lflag, 0U) << what;
    EXPECT_EQ(warnings.size(), c.warnings) << what;
  }
}

TEST_F(SerialPortManagerTest, AcceptsDevicePathsAndComNamesOnly) {
  struct Case {
    std::string name;
    std::string path;  // "" when the name is invalid
    std::int32_t number;
  };
  // COM numbers start at 1 and ttyS numbers at 0, so COM3 is ttyS2 and COM0 has no device. A path
  // is returned as it is with number 0.
  const Case cases[] = {
      {"COM3", "/dev/ttyS2", 3},
      {"com3", "/dev/ttyS2", 3},
      {"Com10", "/dev/ttyS9", 10},
      {"/dev/serial/by-id/usb-FTDI-if00-port0", "/dev/serial/by-id/usb-FTDI-if00-port0", 0},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", 0},
      {"LPT1", "", 0},
      {"", "", 0},
      {"COM", "", 0},
      {"COM0", "", 0},
      {"COM3x", "", 0},
      {"COM-1", "", 0},
      {"ttyS0", "", 0},
  };
  for (const Case& c : cases) {
    // Starts at a value that no valid name yields, so the 0 expected for a path must have been
    // written by the call.
    std::int32_t number = -1;
    if (c.path.empty()) {
      try {
        ComPortDevicePath(c.name, number);
        ADD_FAILURE() << "accepted \"" << c.name << "\"";
      } catch (const EMessage& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid port: " + c.name);
      }
      EXPECT_THROW(manager_->GetPort(c.name), EMessage) << c.name;
    } else {
      EXPECT_EQ(ComPortDevicePath(c.name, number), c.path) << c.name;
      EXPECT_EQ(number, c.number) << c.name;
    }
  }
}

TEST_F(SerialPortManagerTest, GivesOneAdapterPerDevice) {
  PseudoTerminal pty;
  test::TempFolder folder;
  std::filesystem::create_symlink(pty.SlavePath(), folder / "by-id-link");
  Ref<IComPort> byPath = manager_->GetPort(pty.SlavePath());
  // The link and its target are one device. Two adapters would compete for the same line, so the
  // name is resolved before the lookup.
  EXPECT_EQ(manager_->GetPort(folder.File("by-id-link")).get(), byPath.get());
  EXPECT_EQ(manager_->GetPort("COM3").get(), manager_->GetPort("com3").get());
  EXPECT_NE(manager_->GetPort("COM3").get(), manager_->GetPort("COM4").get());
  EXPECT_EQ(manager_->GetPort("com3")->GetPort(), 3);
  EXPECT_EQ(byPath->GetPort(), 0);
  EXPECT_EQ(Adapter(folder.File("by-id-link")).DevicePath(), pty.SlavePath());
}

TEST_F(SerialPortManagerTest, ReadsItsSettingsWhenMadeAndWarnsOfUnusableOnes) {
  instance_->Config().WriteString(ccSerial, "COM7", "BaudRate", "fast");
  instance_->Config().WriteString(ccSerial, "COM7", "StopBits", "1.5");
  instance_->Config().WriteString(ccSerial, "COM7", "Parity", "M");
  TComPortAdapter& adapter = Adapter("COM7");
  EXPECT_EQ(adapter.Settings().baudRate, 9600);
  EXPECT_EQ(adapter.Settings().parity, 'M');
  // One warning each for the baud rate and the stop bits; parity M is valid and adds none.
  EXPECT_EQ(Logged(lcWarning, "Serial port COM7: ").size(), 2U);

  // The byte size is limited as in the configuration, from 5 to 7. Unknown parity and stop bits
  // behave differently here: they keep the current value instead of falling back to the default.
  adapter.SetParameters(19200, 5, 'X', 3.0f);
  EXPECT_EQ(adapter.Settings().baudRate, 19200);
  EXPECT_EQ(adapter.Settings().byteSize, 7);
  EXPECT_EQ(adapter.Settings().parity, 'M') << "an unknown letter keeps the parity";
  EXPECT_EQ(adapter.Settings().stopBits, os::SerialStopBits::OneAndHalf) << "3 keeps the stop bits";
  adapter.SetParameters(19200, 8, 'E', 2.0f);
  EXPECT_EQ(adapter.Settings().parity, 'E');
  EXPECT_EQ(adapter.Settings().stopBits, os::SerialStopBits::Two);
  instance_->Config().WriteString(ccSerial, "COM7", "BaudRate", "4800");
  EXPECT_EQ(Adapter("COM7").Settings().baudRate, 19200) << "settings are read once, when the adapter is made";
}

TEST_F(SerialPortManagerTest, SendsInOrderAndAnnouncesWhatArrives) {
  PseudoTerminal pty;
  test::MessageRecorder recorder{Ref<IInstanceData>(instance_)};
  Ref<IComPort> port = manager_->GetPort(pty.SlavePath());
  port->Open();
  // A second Open(), like the second Close() below, must do no harm.
  port->Open();
  for (const char* part : {"one ", "two ", "three\r"})
    port->SendStr(part);
  // 4 + 4 + 6 bytes: the three parts arrive complete and in the order of the calls.
  EXPECT_EQ(pty.Read(14), "one two three\r");

  pty.Write("ON AIR\r");
  // The line may deliver the text in several pieces, so the data of all messages is joined before
  // the comparison.
  ASSERT_TRUE(WaitUntil([&] {
    std::string all;
    for (const auto& m : recorder.Messages())
      if (m.name == "COMPORT_DATA") all += m.params.at(1).AsString();
    return all == "ON AIR\r";
  }));
  for (const auto& m : recorder.Messages()) {
    if (m.name != "COMPORT_DATA") continue;
    EXPECT_EQ(m.params.at(0).AsString(), pty.SlavePath());
    EXPECT_EQ(m.sender, port->GetObjectID());
  }
  port->SetDTR(true);
  port->Close();
  port->Close();
  EXPECT_FALSE(Adapter(pty.SlavePath()).IsOpen());
}

TEST_F(SerialPortManagerTest, SendingToAClosedPortLogsAnError) {
  Ref<IComPort> port = manager_->GetPort("COM9");
  // The call itself reports nothing; the failure shows up later in the log. SetDTR() on the same
  // closed port throws directly.
  port->SendStr("lost");
  ASSERT_TRUE(WaitUntil([&] { return !Logged(lcError, "Port not open: COM9").empty(); }));
  EXPECT_THROW(port->SetDTR(true), EMessage);
}

TEST_F(SerialPortManagerTest, ABlockedLineStallsNoCaller) {
  PseudoTerminal pty;  // never read: the line blocks after a few KiB
  Ref<IComPort> port = manager_->GetPort(pty.SlavePath());
  port->Open();
  // 32 blocks of 64 KiB make 2 MiB, far more than the unread line accepts, so most of it must be
  // queued for the calls to return.
  const std::string block(64 * 1024, 'x');
  auto send = std::async(std::launch::async, [&] {
    for (int i = 0; i < 32; ++i)
      port->SendStr(block);
  });
  ASSERT_EQ(send.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Closing must not wait for the blocked data to drain.
  auto close = std::async(std::launch::async, [&] { port->Close(); });
  ASSERT_EQ(close.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // What was still queued meets a closed port: logged, not kept.
  ASSERT_TRUE(WaitUntil([&] { return !Logged(lcError, "Port not open: ").empty(); }));
}

TEST_F(SerialPortManagerTest, AHangUpIsLoggedOnceAndClosesThePort) {
  auto pty = std::make_unique<PseudoTerminal>();
  const std::string path = pty->SlavePath();
  TComPortAdapter& adapter = Adapter(path);
  adapter.Open();
  // Closing the master end hangs up the slave, much as if a USB adapter were unplugged.
  pty->CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return !adapter.IsOpen(); }));
  // No event marks the absence of a second log entry, so a repeated error gets a fixed time to
  // show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Logged(lcError, "COM Error "), std::vector<std::string>{"COM Error " + path + ": Line hung up"});
}

}  // namespace
}  // namespace kes
