/*
 * Tests loading decoder add-ons into an engine that renders offline. A generated ramp file is
 * refused before the add-on is loaded and decoded afterwards; since each sample value tells its
 * frame number, a read shows exactly where a seek landed. The second test checks the error code of
 * each failed load and that a failure leaves no entry behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "FileFixtures.h"
#include "KaudioTestUtil.h"
#include "tests/support/TempFolder.h"

namespace kaudio::test {
namespace {

/// A KRAW file of the test add-on: `frames` stereo frames of the ramp at 48 kHz.
std::string writeRaw(const kes::test::TempFolder& folder, Frames frames) {
  std::vector<unsigned char> d = {'K', 'R', 'A', 'W'};
  // The header is 12 bytes: the magic, then rate and channel count with the low byte first, so
  // 48000 (0xBB80) becomes 80 BB 00 00.
  for (std::uint32_t v : {48000u, 2u})
    for (int i = 0; i < 4; ++i)
      d.push_back(static_cast<unsigned char>(v >> (8 * i)));
  for (Frames f = 0; f < frames; ++f)
    for (float v : {rampValue(f), -rampValue(f)}) {
      unsigned char b[4];
      std::memcpy(b, &v, 4);
      d.insert(d.end(), b, b + 4);
    }
  const std::string path = folder.File("ramp.kraw");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
  return path;
}

// Turns a thrown Error into its code, and a call that returns normally into Err::Ok. Other
// exception types pass through and fail the test.
Err errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.code();
  }
  return Err::Ok;
}

TEST(kaudioAddOns, AnAddOnAddsItsFormatWithLengthSeeksAndTags) {
  kes::test::TempFolder folder("kaudio-addon");
  Offline rig;
  const std::string raw = writeRaw(folder, 5000);
  // The same file fails here, so opening it further down is the add-on's doing.
  EXPECT_EQ(errorOf([&] { rig.engine->openFile(raw, Decode, 0, 0); }), Err::FileForm);

  const AddOnInfo info = rig.engine->loadAddOn(KAUDIO_TEST_ADDON);
  EXPECT_EQ(info.version, 0x0102u);
  ASSERT_EQ(info.formats.size(), 1u);
  EXPECT_EQ(info.formats[0].first, "Test raw");
  EXPECT_EQ(info.formats[0].second, "*.kraw;*.kr");
  ASSERT_EQ(rig.engine->addOns().size(), 1u);
  EXPECT_EQ(rig.engine->addOns()[0].file, KAUDIO_TEST_ADDON);

  auto ch = rig.engine->openFile(raw, Decode | Float, 0, 0);
  EXPECT_EQ(ch->codecType(), 0x1F000u);
  EXPECT_EQ(ch->format().rate, 48000);
  EXPECT_EQ(ch->length(), 5000);
  EXPECT_EQ(ch->tags().block(TagBlock::OggComments), (std::vector<std::string>{"TITLE=Raw title"}));
  ch->setPosition(1234);
  std::vector<float> buf(2 * 10);
  // read() counts samples, not frames: 10 stereo frames are 20.
  ASSERT_EQ(ch->read(buf), 20);
  for (Frames i = 0; i < 10; ++i)
    EXPECT_EQ(rampFrame(buf[std::size_t(2 * i)]), 1234 + i);

  // Formats of kaudio's own still go to its own decoders.
  const std::string wav = folder.File("tone.wav");
  AudioFixtures::writeTone(wav, 300);
  EXPECT_EQ(rig.engine->openFile(wav, Decode, 0, 0)->codecType(), CodecWav | 1u);
}

TEST(kaudioAddOns, LoadingFailsCleanly) {
  kes::test::TempFolder folder("kaudio-addon");
  Offline rig;
  EXPECT_EQ(errorOf([&] { rig.engine->loadAddOn(folder.File("missing.so")); }), Err::FileOpen);
  const std::string junk = folder.File("junk.so");
  std::ofstream(junk) << "not a shared object";
  EXPECT_EQ(errorOf([&] { rig.engine->loadAddOn(junk); }), Err::FileOpen);
  EXPECT_EQ(errorOf([&] { rig.engine->loadAddOn(KAUDIO_TEST_ADDON_OLD); }), Err::Version);
  // None of the three failures may leave an entry, and the same engine must still accept a good
  // add-on.
  EXPECT_TRUE(rig.engine->addOns().empty());
  rig.engine->loadAddOn(KAUDIO_TEST_ADDON);
  EXPECT_EQ(errorOf([&] { rig.engine->loadAddOn(KAUDIO_TEST_ADDON); }), Err::Already);
  EXPECT_EQ(rig.engine->addOns().size(), 1u);
}

}  // namespace
}  // namespace kaudio::test
