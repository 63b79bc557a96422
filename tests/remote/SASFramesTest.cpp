/*
 * Checks the bytes of SAS frames, how TSASFrameCutter cuts them out of a stream, and how source
 * names cross between UTF-8 and their eight bytes on the wire. The first test compares
 * BuildSASFrame with literal bytes; the cutter tests then build their input with it, so they rest
 * on that result. The cutter keeps unfinished bytes between calls of Feed, which is why every case
 * starts with a new one.
 */
#include "remote/sas/SASFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/tools/TextTools.h"

namespace kes {
namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  // The unsigned loop variable matters: a negative char shifted right would index before the start
  // of `digits`.
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// Takes ints so that a zero byte can be spelled in the middle; a literal converted to std::string
// would end there.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values)
    bytes += static_cast<char>(v);
  return bytes;
}

TEST(SASFrames, BuildsTheFramesOfTheWire) {
  struct Case {
    std::uint8_t command;
    std::string data;
    std::string frame;
  };
  // Command, data and checksum add up to 0 modulo 256, the length left out: 1E + 03 + DF = 100
  // hex. The length counts the command and its data, so an eight-byte source name gives 09.
  const Case cases[] = {
      {sas::SAS_RESET, "", "02 01 72 8E"},
      {sas::SAS_GET_DEVSTATUS, "", "02 01 01 FF"},
      {sas::SAS_GET_FADER_LEVEL, Bytes({3}), "02 02 1E 03 DF"},
      {sas::SAS_SELECT_SOURCE, EncodeSASSourceName("MIC1"), "02 09 07 4D 49 43 31 20 20 20 20 6F"},
      {sas::SAS_SOURCE_SELECTED, EncodeSASSourceName("MIC1") + Bytes({5}),
       "02 0A 08 4D 49 43 31 20 20 20 20 05 69"},
      {sas::SAS_GPI_EVENT, Bytes({2, 1}), "02 03 22 02 01 DB"},
      {sas::SAS_SET_FADER_LEVEL, Bytes({5, 0xF6, 0, 25}), "02 05 0E 05 F6 00 19 DE"},
      {sas::SAS_SET_GPI, Bytes({0x3F, 0x01}), "02 03 21 3F 01 9F"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Hex(BuildSASFrame(c.command, c.data)), c.frame) << int(c.command);
  // The one-byte length is at its limit here: 1 + 254 = 255. STX, the length itself and the
  // checksum make it 258.
  EXPECT_EQ(BuildSASFrame(200, std::string(254, '\xff')).size(), 258U) << "254 data bytes still fit";
  try {
    BuildSASFrame(200, std::string(255, 'x'));
    ADD_FAILURE() << "a frame with 255 data bytes";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "SAS: Data is too long");
  }
}

TEST(SASFrames, CutsAFrameArrivingInAnyTwoPieces) {
  const std::string frame = BuildSASFrame(sas::SAS_SOURCE_SELECTED, EncodeSASSourceName("MIC1") + Bytes({5}));
  // Both ends count: cut 0 feeds an empty piece first, the last cut the whole frame at once, with
  // no second Feed.
  for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
    TSASFrameCutter cutter;
    std::string acks;
    std::vector<TSASFrame> frames = cutter.Feed(frame.substr(0, cut), acks);
    if (cut < frame.size()) {
      EXPECT_TRUE(frames.empty()) << cut;
      EXPECT_EQ(acks, "") << cut;
      const auto rest = cutter.Feed(frame.substr(cut), acks);
      frames.insert(frames.end(), rest.begin(), rest.end());
    }
    ASSERT_EQ(frames.size(), 1U) << cut;
    EXPECT_TRUE(frames[0].good);
    EXPECT_EQ(frames[0].command, sas::SAS_SOURCE_SELECTED);
    EXPECT_EQ(frames[0].data, "MIC1    \x05");
    EXPECT_EQ(acks, "\x06") << "one ACK, cut at " << cut;
    EXPECT_EQ(cutter.Pending(), 0U);
  }
}

TEST(SASFrames, CutsStreamsWithNoiseBadChecksumsAndEmptyLengths) {
  const std::string gpi = BuildSASFrame(sas::SAS_GPI_EVENT, Bytes({2, 1}));
  const std::string reset = BuildSASFrame(sas::SAS_RESET, "");
  std::string bad = gpi;
  // Spoils the checksum alone, DB to DC; the length still holds, so the cutter finds the frame
  // behind it.
  bad.back() = static_cast<char>(bad.back() + 1);
  struct Case {
    const char* what;
    std::string stream;
    std::vector<std::uint8_t> commands;  // of the good frames, in order
    std::string acks;
    std::size_t pending;
  };
  // The stray STX case, traced: 02 03 claims 41 02 01 as content and 72 as checksum. The sum is
  // B6, not 0, hence one NAK, and the 8E left over is dropped as noise. The reset frame is lost
  // with it.
  const Case cases[] = {
      {"two frames and the console's ACK and NAK bytes in one chunk",
       "\x06" + gpi + "\x15\x06" + reset,
       {sas::SAS_GPI_EVENT, sas::SAS_RESET},
       "\x06\x06",
       0},
      {"noise before STX", "\x41\x00\xff" + reset, {sas::SAS_RESET}, "\x06", 0},
      {"a bad checksum is answered NAK, the next frame handled",
       bad + reset,
       {sas::SAS_RESET},
       "\x15\x06",
       0},
      {"LEN 0 drops only its STX", Bytes({2, 0}) + reset, {sas::SAS_RESET}, "\x15\x06", 0},
      {"LEN 0 at the very end", Bytes({2, 0}), {}, "\x15", 0},
      {"a stray STX in noise swallows what its length claims", Bytes({2, 3, 0x41}) + reset, {}, "\x15", 0},
      {"a frame not yet whole waits", reset + gpi.substr(0, 4), {sas::SAS_RESET}, "\x06", 4},
      {"a lone STX waits for its length", Bytes({0x06, 2}), {}, "", 1},
  };
  for (const Case& c : cases) {
    TSASFrameCutter cutter;
    std::string acks;
    std::vector<std::uint8_t> commands;
    for (const TSASFrame& frame : cutter.Feed(c.stream, acks))
      if (frame.good) commands.push_back(frame.command);
    EXPECT_EQ(commands, c.commands) << c.what;
    EXPECT_EQ(Hex(acks), Hex(c.acks)) << c.what;
    EXPECT_EQ(cutter.Pending(), c.pending) << c.what;
  }
}

TEST(SASFrames, SourceNamesAreEightWindows1252Bytes) {
  struct Case {
    std::string name;
    std::string wire;
  };
  const Case cases[] = {
      {"MIC1", "MIC1    "},
      {"PLAYOUT12", "PLAYOUT1"},
      {"", "        "},
      {"Caf\xc3\xa9 \xe2\x82\xac", "Caf\xe9 \x80  "},  // é and € are one byte each
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x84\xc3\x96\xc3\x9c\xc3\x9f\xc3\xa9\xc3\xa8",
       "\xe4\xf6\xfc\xc4\xd6\xdc\xdf\xe9"},      // the cut comes after the 8th character, not byte
      {"\xe6\x97\xa5\xe6\x9c\xac", "??      "},  // characters the code page lacks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(EncodeSASSourceName(c.name)), Hex(c.wire)) << c.name;
    EXPECT_EQ(EncodeSASSourceName(c.name).size(), 8U);
  }
  EXPECT_EQ(DecodeSASSourceName("MIC1    "), "MIC1");
  // Spaces and control characters go at both ends, while the space inside the name stays.
  EXPECT_EQ(DecodeSASSourceName(" \x01MIC 1\x7f\t"), "MIC 1");
  EXPECT_EQ(DecodeSASSourceName("Caf\xe9\x80   "), "Caf\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(DecodeSASSourceName("        "), "");
  // Windows-1252 assigns no character to 81, 8D, 8F, 90 and 9D, yet they must survive the round
  // trip too.
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(Bytes({0x81, 0x8d, 0x8f, 0x90, 0x9d, 0x80, 0x9f, 0xff}))),
            Bytes({0x81, 0x8d, 0x8f, 0x90, 0x9d, 0x80, 0x9f, 0xff}))
      << "every byte comes back";
  EXPECT_EQ(Utf8ToCp1252("a\xc3"), "a?") << "a cut sequence";
}

}  // namespace
}  // namespace kes
