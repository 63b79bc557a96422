#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "KaudioTestUtil.h"

namespace kaudio::test {
namespace {

constexpr Frames kSource = 88200;  // 2 s at 44.1 kHz
/// SoundTouch works in overlapping windows of some 60 ms: counts of output frames may differ
/// from the ideal by that much.
constexpr double kLatency = 4096;

/// A seekable stereo sine of `hz` on both channels.
UserSource sine(double hz, Frames length) {
  auto pos = std::make_shared<Frames>(0);
  UserSource s;
  s.read = [pos, hz, length](std::span<float> out) {
    const Frames n = std::min(Frames(out.size() / 2), length - *pos);
    for (Frames i = 0; i < n; ++i) {
      const float v = float(0.5 * std::sin(2 * M_PI * hz * double(*pos + i) / 44100.0));
      out[std::size_t(2 * i)] = out[std::size_t(2 * i + 1)] = v;
    }
    *pos += n;
    return n;
  };
  s.seek = [pos, length](Frames p) {
    if (p > length) return false;
    *pos = p;
    return true;
  };
  s.length = length;
  return s;
}

/// Reads a decoding channel to its end in blocks of `block` frames.
std::vector<float> drain(Channel& ch, Frames block = 1000) {
  std::vector<float> all, buf(std::size_t(block * 2));
  for (std::int64_t n; (n = ch.read(buf)) > 0;)
    all.insert(all.end(), buf.begin(), buf.begin() + n);
  return all;
}

/// Upward zero crossings of the left channel per second.
double frequency(const std::vector<float>& v, std::size_t from, std::size_t to) {
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if (v[2 * (i - 1)] < 0 && v[2 * i] >= 0) ++crossings;
  return double(crossings) * 44100.0 / double(to - from);
}

class kaudioTempo : public ::testing::Test {
 protected:
  std::shared_ptr<TempoStream> tempo(std::uint32_t flags = Decode, int device = 0, double hz = 440) {
    auto src = rig_.engine->createUser({44100, 2, true}, Decode, 0, 0, sine(hz, kSource));
    return rig_.engine->createTempo(src, flags | Float, device, 200);
  }
  Offline rig_;
};

TEST_F(kaudioTempo, TheTempoScalesTheOutputAndPositionsStayInSourceTime) {
  const std::pair<float, double> cases[] = {{-50.0f, 2.0}, {0.0f, 1.0}, {100.0f, 0.5}, {25.0f, 0.8}};
  for (const auto& [percent, scale] : cases) {
    SCOPED_TRACE(percent);
    auto t = tempo();
    t->setTempoPercent(percent);
    EXPECT_EQ(t->length(), kSource);
    std::vector<float> buf(2 * 22050);
    ASSERT_EQ(t->read(buf), std::int64_t(buf.size()));
    EXPECT_NEAR(double(t->position()), 22050.0 / scale, kLatency);
    const auto rest = drain(*t);
    EXPECT_NEAR(double(rest.size() / 2 + 22050), double(kSource) * scale, kLatency);
    EXPECT_EQ(t->position(), kSource);
    EXPECT_TRUE(t->ended());
  }
}

TEST_F(kaudioTempo, PitchShiftsTheFrequencyAndKeepsTheLength) {
  auto t = tempo(Decode, 0, 441.0);
  t->setPitchSemitones(12.0f);
  const auto out = drain(*t);
  EXPECT_NEAR(double(out.size() / 2), double(kSource), kLatency);
  EXPECT_NEAR(frequency(out, 10000, 70000), 882.0, 10.0);
  EXPECT_FLOAT_EQ(t->pitchSemitones(), 12.0f);
}

TEST_F(kaudioTempo, APosSyncFiresAtItsSourceFrame) {
  auto t = tempo();
  t->setTempoPercent(-50.0f);
  Frames seen = -1;
  Frames outputBefore = -1, output = 0;
  t->setSync(SyncType::Pos, Mixtime, 44100, [&](SyncId) {
    seen = t->position();
    outputBefore = output;
  });
  std::vector<float> buf(2 * 256);
  for (std::int64_t n; (n = t->read(buf)) > 0;)
    output += n / 2;
  EXPECT_EQ(seen, 44100);
  // Half speed: source frame 44100 is reached after about twice as many output frames.
  EXPECT_NEAR(double(outputBefore), 88200.0, kLatency + 256);
}

TEST_F(kaudioTempo, SeeksAreInSourceFrames) {
  auto t = tempo();
  t->setTempoPercent(-50.0f);
  std::vector<float> buf(2 * 4410);
  ASSERT_GT(t->read(buf), 0);
  t->setPosition(60000);
  EXPECT_EQ(t->position(), 60000);
  const auto rest = drain(*t);
  EXPECT_NEAR(double(rest.size() / 2), double(kSource - 60000) * 2.0, kLatency);
  EXPECT_EQ(t->position(), kSource);
}

TEST_F(kaudioTempo, ItStartsWhereItsSourceStands) {
  auto src = rig_.engine->createUser({44100, 2, true}, Decode, 0, 0, sine(440, kSource));
  src->setPosition(30000);
  auto t = rig_.engine->createTempo(src, Decode | Float, 0, 0);
  EXPECT_EQ(t->position(), 30000);
  t->setTempoPercent(100.0f);
  const auto rest = drain(*t);
  EXPECT_NEAR(double(rest.size() / 2), double(kSource - 30000) / 2.0, kLatency);
  EXPECT_EQ(t->position(), kSource);
}

TEST_F(kaudioTempo, APlayedSourceAndAnImpossibleTempoAreRefused) {
  auto played = rig_.engine->createUser({44100, 2, true}, 0, 1, 100, sine(440, kSource));
  try {
    rig_.engine->createTempo(played, Decode, 0, 0);
    FAIL() << "a played source was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::FxNoDecode);
  }
  auto t = tempo();
  EXPECT_THROW(t->setTempoPercent(-100.0f), Error);
}

TEST_F(kaudioTempo, APlayedTempoChannelReportsTheSourceFrameBeingHeard) {
  auto t = tempo(0, 1);
  t->setTempoPercent(-50.0f);
  t->play();
  rig_.frames(44100);
  // One second heard at half speed is half a second of source (less the command latency).
  EXPECT_NEAR(double(t->position()), 22050.0, kLatency);
  rig_.frames(44100);
  EXPECT_NEAR(double(t->position()), 44100.0, kLatency);
  EXPECT_EQ(t->active(), Active::Playing);
}

}  // namespace
}  // namespace kaudio::test
