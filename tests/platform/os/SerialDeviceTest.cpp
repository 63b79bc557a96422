/*
 * Exercises the serial device over a pseudo-terminal: the device opens the slave side while the
 * test plays the far end through the master. Input reaches the test through handlers that collect
 * it under a lock, and the tests poll those copies until the expected data or error arrives. Other
 * tests close the device while a write is blocked or input is streaming, to show that Close ends
 * both. Port discovery needs no terminal and is checked against a folder tree built to resemble
 * sysfs and /dev.
 */
#include "platform/os/SerialDevice.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace kes::os {
namespace {

using test::PseudoTerminal;
using test::WaitUntil;

/// What a device's reader delivered, for assertions from the test thread.
struct Received {
  // Guards both fields, which the handlers fill while the test thread reads them.
  std::mutex mutex;
  std::string bytes;
  std::vector<std::string> errors;

  // The handler keeps a pointer to this object, so it must outlive the device. The tests declare
  // it before the device, which is therefore destroyed first.
  SerialDevice::DataHandler Data() {
    return [this](std::string chunk) {
      std::lock_guard lock(mutex);
      bytes += chunk;
    };
  }
  SerialDevice::ErrorHandler Error() {
    return [this](const std::string& reason) {
      std::lock_guard lock(mutex);
      errors.push_back(reason);
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while more input arrives.
  std::string Bytes() {
    std::lock_guard lock(mutex);
    return bytes;
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mutex);
    return errors;
  }
};

// Gives the error text of a failed open, or "opened" on success, which matches no expected
// message. The local device is destroyed on return, so a successful open does not keep the port.
std::string OpenError(const std::string& path, const SerialSettings& settings = {}) {
  SerialDevice device;
  try {
    device.Open(path, settings, nullptr, nullptr);
  } catch (const SerialError& e) {
    EXPECT_FALSE(device.IsOpen());
    return e.what();
  }
  return "opened";
}

TEST(SerialDevice, AppliesTheLineSettingsInRawMode) {
  PseudoTerminal pty;
  SerialDevice device;
  SerialSettings settings;
  settings.baudRate = 31250;  // MIDI's rate: no standard termios speed
  settings.parity = 'O';
  settings.stopBits = SerialStopBits::Two;
  device.Open(pty.SlavePath(), settings, nullptr, nullptr);
  const SerialLineMode mode = device.CurrentLineMode();
  EXPECT_EQ(mode.ispeed, 31250U);
  EXPECT_EQ(mode.ospeed, 31250U);
  // BOTHER in the speed bits means the rate is taken as a plain number from ispeed and ospeed,
  // which is how 31250 can be set at all.
  EXPECT_EQ(mode.cflag & CBAUD, static_cast<unsigned>(BOTHER));
  EXPECT_NE(mode.cflag & CSTOPB, 0U);
  EXPECT_NE(mode.cflag & PARODD, 0U);
  // With one of these set, the terminal layer would hold input back until a line ends, echo it, or
  // turn control characters into signals or editing commands.
  EXPECT_EQ(mode.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
  // These would change or swallow input: ICRNL turns 0x0D into 0x0A, IXON takes 0x11 and 0x13 as
  // flow control, and ISTRIP cuts 0xFF down to 0x7F.
  EXPECT_EQ(mode.iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0U);
  EXPECT_EQ(mode.oflag & OPOST, 0U);

  // Changes the settings while the port stays open. Going from two stop bits to one shows that
  // Apply also clears flags that an earlier call had set.
  settings.baudRate = 115200;
  settings.stopBits = SerialStopBits::One;
  device.Apply(settings);
  EXPECT_EQ(device.CurrentLineMode().ospeed, 115200U);
  EXPECT_EQ(device.CurrentLineMode().cflag & CSTOPB, 0U);
  // A pseudo-terminal has no modem lines: DTR is ignored, not an error.
  EXPECT_NO_THROW(device.SetDTR(true));
  EXPECT_NO_THROW(device.SetDTR(false));
}

TEST(SerialDevice, OpensAPortOnceOnly) {
  PseudoTerminal pty;
  SerialDevice first;
  first.Open(pty.SlavePath(), {}, nullptr, nullptr);
  // flock binds root as well, where TIOCEXCL would not: the tests may run as root.
  const std::string error = OpenError(pty.SlavePath());
  EXPECT_EQ(error, "Cannot open serial port " + pty.SlavePath() + ": in use");
  // Closing must give up the lock, or the second device could not open the same path.
  first.Close();
  SerialDevice second;
  EXPECT_NO_THROW(second.Open(pty.SlavePath(), {}, nullptr, nullptr));
}

TEST(SerialDevice, NamesTheDeviceAndTheReasonWhenItCannotOpen) {
  test::TempFolder folder;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // open is tried.
  std::ofstream(folder.File("plain")) << "x";
  EXPECT_EQ(OpenError(folder.File("missing")),
            "Cannot open serial port " + folder.File("missing") + ": No such file or directory");
  // A regular file can be opened, so this failure has to come from a check that the path is a
  // terminal.
  EXPECT_EQ(OpenError(folder.File("plain")),
            "Cannot open serial port " + folder.File("plain") + ": not a serial device");
}

TEST(SerialDevice, PassesEveryByteUnchangedBothWays) {
  PseudoTerminal pty;
  Received received;
  SerialDevice device;
  device.Open(pty.SlavePath(), {}, received.Data(), received.Error());
  std::string all;
  // Covers the values a terminal treats specially, such as 0x00, 0x03, 0x0D, 0x11 and 0x13, as
  // well as those with the top bit set.
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  pty.Write(all);
  // The bytes may arrive in several chunks, so the wait is for the total of 256. Using >= lets
  // surplus bytes show up in the comparison below instead of as a timeout.
  ASSERT_TRUE(WaitUntil([&] { return received.Bytes().size() >= all.size(); }));
  EXPECT_EQ(received.Bytes(), all);

  std::string error;
  ASSERT_EQ(device.Write(all, error), SerialDevice::WriteResult::Written) << error;
  EXPECT_EQ(pty.Read(all.size()), all);
  EXPECT_TRUE(received.Errors().empty());
}

TEST(SerialDevice, CloseWakesAWriteOnABlockedLine) {
  PseudoTerminal pty;  // its master never reads: the slave's output fills and blocks
  SerialDevice device;
  device.Open(pty.SlavePath(), {}, nullptr, nullptr);
  // Tells that the thread is about to call Write, not that it is blocked. The 200 ms wait below
  // shows the blocking.
  std::atomic<bool> writing{false};
  auto write = std::async(std::launch::async, [&] {
    writing = true;
    std::string error;
    // 1 << 20 is 1,048,576 bytes, far more than a terminal buffers, so the call cannot finish
    // while nobody reads the master.
    return device.Write(std::string(1 << 20, 'x'), error);
  });
  ASSERT_TRUE(WaitUntil([&] { return writing.load(); }));
  EXPECT_EQ(write.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the line should be blocked";
  auto close = std::async(std::launch::async, [&] { device.Close(); });
  ASSERT_EQ(close.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A write cut short by Close reports NotOpen, the same result as one started after it, so
  // callers can tell a closed port from a failed line.
  EXPECT_EQ(write.get(), SerialDevice::WriteResult::NotOpen);
  std::string error;
  EXPECT_EQ(device.Write("late", error), SerialDevice::WriteResult::NotOpen);
}

TEST(SerialDevice, AHangUpIsReportedOnceAndEndsTheReader) {
  auto pty = std::make_unique<PseudoTerminal>();
  Received received;
  SerialDevice device;
  device.Open(pty->SlavePath(), {}, received.Data(), received.Error());
  pty->Write("last words");
  // The text must be delivered before the master closes, so that the hang-up cannot race with it.
  ASSERT_TRUE(WaitUntil([&] { return received.Bytes() == "last words"; }));
  pty->CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return !received.Errors().empty(); }));
  // A reader that went on polling a hung-up line would report again and again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(received.Errors(), std::vector<std::string>{"Line hung up"});
  std::string error;
  // A hang-up does not close the device by itself: a write gives Failed here, not NotOpen, until
  // Close is called.
  EXPECT_EQ(device.Write("x", error), SerialDevice::WriteResult::Failed);
  EXPECT_FALSE(error.empty());
  device.Close();
  EXPECT_FALSE(device.IsOpen());
}

TEST(SerialDevice, ClosesWhileTheReaderIsDelivering) {
  PseudoTerminal pty;
  // Both atomics stand outside the inner scope because the data handler may still add to the count
  // while the device is being destroyed.
  std::atomic<std::size_t> delivered{0};
  std::atomic<bool> stop{false};
  {
    SerialDevice device;
    device.Open(
        pty.SlavePath(), {}, [&](std::string chunk) { delivered += chunk.size(); }, nullptr);
    std::thread feeder([&] {
      const std::string line = "PLAYER 1-1 START\r";
      while (!stop) {
        const ssize_t n = ::write(pty.Master(), line.data(), line.size());
        if (n < 0) break;
      }
    });
    // A line is 17 bytes, so passing 10000 takes at least 589 of them. By then the reader is well
    // into a steady stream.
    ASSERT_TRUE(WaitUntil([&] { return delivered.load() > 10000; }));
    stop = true;
    // The feeder is joined while the device still drains the line, since a full line could hold it
    // inside write.
    feeder.join();
  }  // the destructor closes with the reader still busy
  EXPECT_GT(delivered.load(), 10000U);
}

TEST(ListSerialPorts, FindsTheDevicesOfAFakeTree) {
  test::TempFolder root;
  namespace fs = std::filesystem;
  const fs::path tty = root / "sys/class/tty";
  const fs::path dev = root / "dev";
  fs::create_directories(dev / "serial/by-id");
  fs::create_directories(root / "sys/devices/platform/serial8250");
  struct Entry {
    std::string name;
    bool device;
    const char* type;  // nullptr: no "type" attribute
    bool node;
  };
  // Each row is a name with the attributes that decide whether it is listed. The rows without a
  // type differ by name: ttyS2 is left out, while ttyUSB0 and ttyACM1 are kept.
  const Entry entries[] = {
      {"ttyS0", true, "4", true},      // a 16550A
      {"ttyS1", true, "0", true},      // no UART behind the name
      {"ttyS2", true, nullptr, true},  // no attribute, and the node is no tty
      {"ttyS9", true, "4", true},       {"ttyS10", true, "4", true},       {"ttyUSB0", true, nullptr, true},
      {"ttyACM1", true, nullptr, true}, {"ttyUSB3", true, nullptr, false},  // unplugged: no node
      {"tty1", false, nullptr, true},                                       // a virtual terminal
  };
  for (const Entry& e : entries) {
    fs::create_directories(tty / e.name);
    // In sysfs "device" is a link into the device tree.
    if (e.device)
      fs::create_directory_symlink(root / "sys/devices/platform/serial8250", tty / e.name / "device");
    if (e.type) std::ofstream(tty / e.name / "type") << e.type << "\n";
    // The nodes are empty regular files, so a USB port has to be listed without proof that its
    // node is a terminal.
    if (e.node) std::ofstream(dev / e.name) << "";
  }
  // The target is relative to by-id: two levels up is dev, so the link leads to dev/ttyUSB0.
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-FTDI_FT232R-if00-port0");

  const std::vector<std::string> ports = ListSerialPorts({tty.string(), dev.string()});
  // Numbers sort by value, so ttyS9 comes before ttyS10, where plain text order would put it
  // after. The by-id link follows the plain names and is listed in addition to its target ttyUSB0.
  const std::vector<std::string> expected{
      (dev / "ttyACM1").string(), (dev / "ttyS0").string(),
      (dev / "ttyS9").string(),   (dev / "ttyS10").string(),
      (dev / "ttyUSB0").string(), (dev / "serial/by-id/usb-FTDI_FT232R-if00-port0").string()};
  EXPECT_EQ(ports, expected);
  // Folders that do not exist give an empty list, not an exception.
  EXPECT_TRUE(ListSerialPorts({(root / "nothing").string(), (root / "nothing").string()}).empty());
}

}  // namespace
}  // namespace kes::os
