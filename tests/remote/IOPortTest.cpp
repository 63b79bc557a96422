/*
 * Checks byte-wide port reads, writes and bit operations against a plain file, so no port hardware
 * is needed. The fixture points the shared port path at a fresh zeroed file before each test and
 * back to /dev/port afterwards. The tests act through TIOPort objects and look at the result
 * through separate file streams, so what they compare is what really reached the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces/IIOPort.h"
#include "core/object/Exceptions.h"
#include "platform/os/PortIO.h"
#include "remote/portio/IOPort.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

/// Ports on a 64 KiB file in place of /dev/port: byte n is port n.
class IOPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.File("port");
    // 65536 bytes give the highest port, 65535, an offset of its own; a shorter file would leave
    // it past the end.
    std::ofstream(path_, std::ios::binary) << std::string(65536, '\0');
    os::SetPortIOPath(path_);
  }
  void TearDown() override { os::SetPortIOPath("/dev/port"); }
  void Poke(std::uint16_t port, std::uint8_t value) {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(port);
    f.put(static_cast<char>(value));
  }
  std::uint8_t Peek(std::uint16_t port) {
    std::ifstream f(path_, std::ios::binary);
    f.seekg(port);
    return static_cast<std::uint8_t>(f.get());
  }

  test::TempFolder folder_;
  std::string path_;
};

TEST_F(IOPortTest, CombinesTheByteAtThePortsOffset) {
  struct Case {
    const char* op;
    std::uint8_t before, value, after;
  };
  // In the AND row 0xF3 and 0x0F give 0x03, where OR would give 0xFF and XOR 0xFC.
  const Case cases[] = {{"OR", 0x80, 0x01, 0x81}, {"AND", 0xF3, 0x0F, 0x03}, {"XOR", 0x0F, 0xFF, 0xF0}};
  const std::uint16_t port = 0x378;
  Ref<IIOPort> io = Make<TIOPort>(port);
  for (const Case& c : cases) {
    Poke(port, c.before);
    Poke(port - 1, 0x55);
    Poke(port + 1, 0xAA);
    EXPECT_EQ(io->Read(), c.before) << c.op;
    if (std::string(c.op) == "OR") io->WriteOR(c.value);
    if (std::string(c.op) == "AND") io->WriteAND(c.value);
    if (std::string(c.op) == "XOR") io->WriteXOR(c.value);
    EXPECT_EQ(Peek(port), c.after) << c.op;
    EXPECT_EQ(Peek(port - 1), 0x55) << "the neighbours stay";
    EXPECT_EQ(Peek(port + 1), 0xAA) << "the neighbours stay";
  }
  io->Write(0x42);
  EXPECT_EQ(Peek(port), 0x42);
  Ref<IIOPort> last = Make<TIOPort>(65535);
  last->Write(0x7E);
  EXPECT_EQ(Peek(65535), 0x7E);
}

TEST_F(IOPortTest, PortsShareOneOpeningAndRetryAFailedOne) {
  // Earlier tests may already have opened ports, so only the growth from here on is compared.
  const int before = os::PortIOOpenings();
  Ref<IIOPort> a = Make<TIOPort>(1);
  Ref<IIOPort> b = Make<TIOPort>(2);
  a->Write(1);
  b->Write(2);
  EXPECT_EQ(os::PortIOOpenings(), before + 1);

  const std::string missing = folder_.File("none/port");
  os::SetPortIOPath(missing);
  try {
    Make<TIOPort>(3);
    ADD_FAILURE() << "a missing port file must raise";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "Error opening " + missing + ": No such file or directory");
  }
  std::filesystem::create_directories(folder_.File("none"));
  std::filesystem::copy_file(path_, missing);
  Ref<IIOPort> c = Make<TIOPort>(3);
  c->Write(3);
  // The failed attempt is not counted: one opening for ports 1 and 2 and one for port 3 make two.
  EXPECT_EQ(os::PortIOOpenings(), before + 2) << "the next request opens the file after the failure";

  for (const std::int32_t bad : {-1, 65536, 100000})
    EXPECT_THROW(Make<TIOPort>(bad), ERangeError) << bad;
}

TEST_F(IOPortTest, ThreadsSettingTheirOwnBitsKeepEachOthers) {
  constexpr std::uint16_t port = 0x80;
  std::vector<std::thread> threads;
  for (int bit = 0; bit < 8; ++bit)
    threads.emplace_back([bit, port] {
      Ref<IIOPort> io = Make<TIOPort>(port);
      for (int i = 0; i < 200; ++i) {
        io->WriteOR(static_cast<std::uint8_t>(1u << bit));
        io->WriteAND(static_cast<std::uint8_t>(~(1u << bit)));
      }
      // A lost update would show after this last OR: if another thread wrote back a byte it had
      // read before it, the bit would stay clear, since its owner never sets it again. With no
      // loss the eight bits add up to 0xFF.
      io->WriteOR(static_cast<std::uint8_t>(1u << bit));
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(Peek(port), 0xFF);
}

}  // namespace
}  // namespace kes
