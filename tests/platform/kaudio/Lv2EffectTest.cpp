/*
 * Checks the LV2 effect wrapper with real installed plug-ins: how port layouts map to instances,
 * how control values are held in range, and what happens to the samples. Audio is either pulled
 * through a user source and a decoding channel that has the effect in its chain, or handed
 * straight to process(), so no test advances an output device. LV2_PATH must be set before the
 * first engine exists, which a global test environment takes care of. Each test declares its
 * Offline first, so effects and channels declared later are destroyed before the engine they were
 * made with.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "KaudioTestUtil.h"

using namespace kaudio;
using namespace kaudio::test;

namespace {

// Chosen for their port layouts: the amplifier and the limiter run once per channel, the mid/side
// matrix takes a stereo pair in one instance, and the last two are refused.
constexpr const char* kAmp = "http://lv2plug.in/plugins/eg-amp";
constexpr const char* kHardLimiter = "http://plugin.org.uk/swh-plugins/hardLimiter";
constexpr const char* kStereoToMidSide = "http://plugin.org.uk/swh-plugins/matrixStMS";
constexpr const char* kRingMod2In1Out = "http://plugin.org.uk/swh-plugins/ringmod_2i1o";
constexpr const char* kMetronome = "http://lv2plug.in/plugins/eg-metro";

/// Points lilv at the Debian plug-ins before an engine makes its LV2 world.
class Lv2Path : public ::testing::Environment {
 public:
  void SetUp() override { setenv("LV2_PATH", KES_LV2_DIR, 1); }
};
// Initialised before main, so SetUp runs ahead of the first test. GoogleTest owns and deletes the
// environment, so nothing here may delete it.
const auto* const gLv2Path = ::testing::AddGlobalTestEnvironment(new Lv2Path);

// 6 dB gives about 1.995 and -6 dB about 0.501.
float dbToFactor(float db) {
  return std::pow(10.0f, db / 20.0f);
}

/// `frames` frames of a decoding channel's read, with `effect` in its chain.
std::vector<float> readThrough(Engine& engine, const std::shared_ptr<Dsp>& effect, Format format,
                               Frames frames, UserSource source) {
  // `source` must deliver at least `frames` frames, because the read below expects a full buffer.
  // Its count is in samples, not frames: 1000 stereo frames give 2000.
  auto ch = engine.createUser(format, Decode, 0, 0, std::move(source));
  if (effect) ch->addDsp(effect, 0);
  std::vector<float> out(std::size_t(frames * format.channels));
  EXPECT_EQ(ch->read(out), std::int64_t(out.size()));
  return out;
}

// A successfully created effect is dropped at once, and `text` is then left untouched. Exceptions
// other than kaudio's Error pass through to the test.
Err errorOf(Engine& engine, const std::string& uri, int channels, std::string* text = nullptr) {
  try {
    Lv2Effect::create(engine, uri, 44100, channels);
  } catch (const Error& e) {
    if (text) *text = e.what();
    return e.code();
  }
  return Err::Ok;
}

TEST(kaudioLv2, AmplifierScalesEveryChannelAcrossBlocksLongerThanTheLargestRun) {
  Offline o;
  auto amp = Lv2Effect::create(*o.engine, kAmp, 44100, 2);
  EXPECT_EQ(amp->name(), "Simple Amplifier");
  EXPECT_EQ(amp->instanceCount(), 2) << "a mono plug-in runs once per channel";
  amp->setValue(0, 6.0f);
  // Longer than kMaxBlock, so the read is split into runs.
  const Frames frames = 3 * Lv2Effect::kMaxBlock + 17;
  const auto out = readThrough(*o.engine, amp, {44100, 2, true}, frames, rampSource(2, -1));
  const float k = dbToFactor(6.0f);
  // Neighbouring frames differ by about 3e-5 after the gain, so with the 1e-4 tolerance a shift of
  // four or more frames fails, as a lost or repeated run would cause. The negated right channel
  // exposes swapped channels.
  for (Frames f = 0; f < frames; ++f) {
    ASSERT_NEAR(out[std::size_t(2 * f)], rampValue(f) * k, 1e-4f * std::max(1.0f, rampValue(f))) << f;
    ASSERT_NEAR(out[std::size_t(2 * f + 1)], -rampValue(f) * k, 1e-4f * std::max(1.0f, rampValue(f))) << f;
  }
}

TEST(kaudioLv2, PortLayoutsGiveOneInstancePerChannelOrOneStereoInstanceAndRefuseTheRest) {
  Offline o;
  const struct {
    const char* uri;
    int channels;
    Err error;
    int instances;
    const char* text;
  } cases[] = {
      {kAmp, 1, Err::Ok, 1, ""},
      {kAmp, 6, Err::Ok, 6, ""},
      {kHardLimiter, 2, Err::Ok, 2, ""},
      {kStereoToMidSide, 2, Err::Ok, 1, ""},
      {kStereoToMidSide, 1, Err::NotAvail, 0, "needs a stereo channel, not 1 channels"},
      {kRingMod2In1Out, 2, Err::NotAvail, 0, "has 2 audio inputs and 1 audio output"},
      {kMetronome, 2, Err::NotAvail, 0, "of a kind this host does not connect"},
      {"http://example.org/no-such-plugin", 2, Err::FileOpen, 0, "no installed LV2 plug-in has the URI"},
      {"", 2, Err::FileOpen, 0, "no plug-in URI"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure. `instances` is read
  // only for rows that expect Ok.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " on " + std::to_string(c.channels));
    std::string text;
    EXPECT_EQ(errorOf(*o.engine, c.uri, c.channels, &text), c.error) << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    if (c.error == Err::Ok) {
      EXPECT_EQ(Lv2Effect::create(*o.engine, c.uri, 44100, c.channels)->instanceCount(), c.instances);
    }
  }
}

TEST(kaudioLv2, AStereoPluginTakesLeftAndRightInPortOrder) {
  Offline o;
  auto ms = Lv2Effect::create(*o.engine, kStereoToMidSide, 44100, 2);
  UserSource s;
  s.read = [](std::span<float> out) {
    for (std::size_t i = 0; i < out.size(); i += 2) {
      out[i] = 0.5f;
      out[i + 1] = 0.25f;
    }
    return Frames(out.size() / 2);
  };
  const auto out = readThrough(*o.engine, ms, {44100, 2, true}, 1000, std::move(s));
  for (std::size_t f = 0; f < 1000; ++f) {
    // Swapping the inputs would leave mid at 0.375 but turn side into -0.125, so the side check is
    // the one that proves the order.
    ASSERT_FLOAT_EQ(out[2 * f], 0.375f) << "mid = (L + R) / 2 at " << f;
    ASSERT_FLOAT_EQ(out[2 * f + 1], 0.125f) << "side = (L - R) / 2 at " << f;
  }
}

TEST(kaudioLv2, ControlsCarryTheirRangeAndDefaultAndValuesAreHeldInside) {
  Offline o;
  auto limiter = Lv2Effect::create(*o.engine, kHardLimiter, 44100, 2);
  // Fatal on a mismatch, since the lines below index controls 0 to 2.
  ASSERT_EQ(limiter->controlCount(), 3);
  EXPECT_EQ(limiter->control(0).symbol, "limit_db");
  EXPECT_EQ(limiter->control(1).symbol, "wet_gain");
  EXPECT_EQ(limiter->control(2).symbol, "res_gain");
  EXPECT_EQ(limiter->control(0).minimum, -50.0f);
  EXPECT_EQ(limiter->control(0).maximum, 0.0f);
  EXPECT_EQ(limiter->value(1), 1.0f) << "the plug-in's default";
  const struct {
    int index;
    float value;
    float stored;
  } cases[] = {
      {0, -6.0f, -6.0f},
      {0, 12.0f, 0.0f},
      {0, -80.0f, -50.0f},
      {1, NAN, 1.0f},
      {1, INFINITY, 1.0f},
      {2, -INFINITY, 0.0f},
      {2, 0.25f, 0.25f},
      {1, 2.0f, 1.0f},
      {7, 0.5f, 0.0f /* out of range: nothing stored, value() answers 0 */},
  };
  // The rows share one limiter and run in order, each read back right after its write. Control 0
  // spans -50 to 0, so 12 is stored as 0 and -80 as -50.
  for (const auto& c : cases) {
    limiter->setValue(c.index, c.value);
    EXPECT_EQ(limiter->value(c.index), c.stored) << c.index << " <- " << c.value;
  }
}

TEST(kaudioLv2, ProcessNeitherAllocatesNorBlocksAndAChangeIsHeardInTheNextRun) {
  Offline o;
  auto amp = Lv2Effect::create(*o.engine, kAmp, 44100, 2);
  // Allocated before the counters are sampled, so that it does not count. It holds 2 * kMaxBlock +
  // 100 stereo frames, more than one run can take.
  std::vector<float> block(2 * 2 * Lv2Effect::kMaxBlock + 2 * 100, 0.25f);
  const auto allocations = rt::allocations();
  const auto locks = rt::blockingLocks();
  {
    // The braces end the scope before the assertions and the next vector, which may allocate.
    // setValue() sits inside, so it is held to the same rule as process().
    rt::Scope scope;
    amp->setValue(0, -6.0f);
    amp->process(block.data(), int(block.size() / 2), 2, 44100);
  }
  EXPECT_EQ(rt::allocations(), allocations);
  EXPECT_EQ(rt::blockingLocks(), locks);
  for (float v : block)
    ASSERT_NEAR(v, 0.25f * dbToFactor(-6.0f), 1e-6f);
  std::vector<float> other(2 * 64, 0.25f);
  // The gain is still -6 dB, so a call that did process the buffer would leave about 0.125 instead
  // of 0.25.
  amp->process(other.data(), 64, 2, 48000);
  amp->process(other.data(), 64, 1, 44100);
  for (float v : other)
    ASSERT_EQ(v, 0.25f) << "another rate or channel count passes unchanged";
}

TEST(kaudioLv2, ControlsChangeWhileAnotherThreadReads) {
  Offline o;
  auto amp = Lv2Effect::create(*o.engine, kAmp, 44100, 2);
  auto ch = o.engine->createUser({44100, 2, true}, Decode, 0, 0, dcSource(2, 0.5f));
  ch->addDsp(amp, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  // The thread only counts mismatches and the main thread asserts afterwards. Accepted levels are
  // about 0.251 and 0.998, plus exactly 0.5, since a read may come before the first setValue().
  // The lambda captures locals by reference, so it must be joined before they go out of scope.
  std::thread reader([&] {
    std::vector<float> buf(2 * 256);
    while (!stop.load()) {
      ch->read(buf);
      // Every run sees one of the two values set below, never a torn or unset one.
      for (float v : buf)
        if (std::fabs(v - 0.5f * dbToFactor(-6.0f)) > 1e-5f &&
            std::fabs(v - 0.5f * dbToFactor(6.0f)) > 1e-5f && v != 0.5f)
          ++bad;
    }
  });
  // Ends on i = 1999, which is odd, so the last value set is 6 dB, as checked after the join.
  for (int i = 0; i < 2000; ++i)
    amp->setValue(0, i % 2 ? 6.0f : -6.0f);
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(amp->value(0), 6.0f);
}

}  // namespace
