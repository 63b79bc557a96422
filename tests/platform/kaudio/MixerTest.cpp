/*
 * Exercises mixers on the offline engine in two ways. Decoding mixers are pulled with read, so a
 * test decides exactly how many frames are mixed; played mixers run as the test advances the
 * device clock with o.frames, and o.at then looks up what the device got. Constant sources make
 * gains and sums visible, while ramp sources show which source frame landed where. Reads count
 * samples, but positions, syncs and links count frames, so stereo expectations differ by a factor
 * of two.
 */
#include <gtest/gtest.h>

#include "KaudioTestUtil.h"

using namespace kaudio;
using namespace kaudio::test;
using namespace std::chrono_literals;

namespace {

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the pointer, which is why nothing here deletes it.
const auto* const gAbortEnv = ::testing::AddGlobalTestEnvironment(new AbortOnRtViolation);

// The chunk is in frames and sets only the size of each read. The loop stops at the first zero or
// negative result, so it must not be used on a non-stop mixer, which keeps filling the buffer.
std::vector<float> readAll(Channel& ch, Frames chunk = 1000) {
  std::vector<float> all, buf(std::size_t(chunk * ch.format().channels));
  for (;;) {
    const std::int64_t got = ch.read(buf);
    if (got <= 0) break;
    // A read may fill only part of the buffer; what lies behind got is left over from the previous
    // round and must not be appended.
    all.insert(all.end(), buf.begin(), buf.begin() + got);
  }
  return all;
}

TEST(kaudioMixer, ResamplingFrom48To44100KeepsTheLength) {
  Offline o;
  auto mixer = o.engine->createMixer({44100, 2, true}, Decode, 0, 0);
  const Frames srcFrames = 48000;
  auto src = o.engine->createUser({48000, 2, true}, Decode, 0, 0, dcSource(2, 0.5f, srcFrames));
  mixer->add(src);
  const auto out = readAll(*mixer, 512);
  // One second goes in, so one second should come out: 48000 frames become 44100. Dividing by 2
  // turns samples into frames, and two frames of slack allow for rounding at the ends.
  EXPECT_NEAR(double(out.size() / 2), 44100.0, 2.0);
  EXPECT_NEAR(out[2 * 22050], 0.5f, 1e-3) << "a steady level passes through the filter";
  EXPECT_TRUE(src->ended());
}

TEST(kaudioMixer, WithoutNonStopItDeliversNothingWhenEmptyAndWithItSilence) {
  Offline o;
  auto stalls = o.engine->createMixer({44100, 2, true}, Decode, 0, 0);
  auto nonstop = o.engine->createMixer({44100, 2, true}, Decode | MixerNonStop, 0, 0);
  // Filled with 1.0 beforehand, so the zero maximum below proves that the non-stop mixer wrote
  // silence and did not just report a count.
  std::vector<float> buf(2 * 256, 1.0f);
  EXPECT_EQ(stalls->read(buf), 0);
  EXPECT_EQ(nonstop->read(buf), 512);
  EXPECT_EQ(*std::max_element(buf.begin(), buf.end()), 0.0f);
}

TEST(kaudioMixer, RoutesSpeakerPairsAndFeedsMonoToBothSides) {
  struct Case {
    int pair;
    int channels;
    int left, right;
  };
  // Pair p covers output channels 2p-2 and 2p-1, so pair 3 lands on 4 and 5. With pair 0 the mono
  // source is expected on the front two channels.
  const Case cases[] = {{1, 2, 0, 1}, {2, 2, 2, 3}, {3, 2, 4, 5}, {3, 1, 4, 5}, {0, 1, 0, 1}};
  for (const auto& c : cases) {
    Offline o;
    auto mixer = o.engine->createMixer({44100, 6, true}, Decode, 0, 0);
    auto src = o.engine->createUser({44100, c.channels, true}, Decode | speakerPair(c.pair), 0, 0,
                                    rampSource(c.channels, -1));
    mixer->add(src);
    std::vector<float> buf(6 * 100);
    ASSERT_EQ(mixer->read(buf), 600);
    for (int f = 0; f < 100; ++f) {
      for (int k = 0; k < 6; ++k) {
        float expected = 0.0f;
        if (k == c.left) expected = rampValue(f);
        // The second channel of the stereo ramp is the negated first, so swapped sides would show
        // up. A mono source has to arrive unchanged on both sides.
        if (k == c.right) expected = c.channels == 1 ? rampValue(f) : -rampValue(f);
        ASSERT_EQ(buf[std::size_t(f * 6 + k)], expected)
            << "pair " << c.pair << " frame " << f << " channel " << k;
      }
    }
  }
  Offline o;
  auto stereoMixer = o.engine->createMixer({44100, 2, true}, Decode, 0, 0);
  // Creation stays outside the try block because it must succeed: a decoding channel is not tied
  // to an output layout until it is added to a mixer, and that is where the pair is checked.
  auto rear = o.engine->createUser({44100, 2, true}, Decode | speakerPair(2), 0, 0, rampSource(2, -1));
  try {
    stereoMixer->add(rear);
    FAIL() << "pair 2 does not exist on a stereo mixer";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::Speaker);
  }
}

TEST(kaudioMixer, DirectChannelsLandOnTheirPairOfASixChannelDevice) {
  Offline o({{"6ch", 6, 44100, 0}});
  std::vector<std::shared_ptr<UserStream>> chans;
  // Different powers of two are exact in float, which permits an exact comparison and shows which
  // source reached which pair: channels 4 and 5 expect levels[2], 0.5.
  const float levels[] = {0.125f, 0.25f, 0.5f};
  for (int pair = 1; pair <= 3; ++pair) {
    chans.push_back(
        o.engine->createUser({44100, 2, true}, speakerPair(pair), 1, 100, dcSource(2, levels[pair - 1])));
    chans.back()->play();
  }
  o.frames(5000);
  const Frames f = 4000;
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(o.at(f, k), levels[k / 2]) << "channel " << k;
  // Pair 4 would need channels 6 and 7 of a device that ends at 5. A channel played directly is
  // refused at creation, unlike a decoding source.
  EXPECT_THROW(o.engine->createUser({44100, 2, true}, speakerPair(4), 1, 100, dcSource(2, 1.0f)), Error);
}

TEST(kaudioMixer, RemoveKeepsThePositionAndAddResumesThere) {
  Offline o;
  auto mixer = o.engine->createMixer({44100, 2, true}, Decode | MixerNonStop, 0, 0);
  auto src = o.engine->createUser({44100, 2, true}, Decode, 0, 0, rampSource(2, -1));
  mixer->add(src);
  std::vector<float> buf(2 * 300);
  mixer->read(buf);
  EXPECT_EQ(mixer->sourcePosition(*src), 300);
  EXPECT_TRUE(mixer->remove(*src));
  EXPECT_FALSE(mixer->remove(*src));
  // The mixer moves on by 300 frames while the source is out. The source stays at 300, so adding
  // it again continues the ramp there and not at 600.
  mixer->read(buf);
  EXPECT_EQ(buf[0], 0.0f);
  EXPECT_EQ(src->position(), 300);
  mixer->add(src);
  mixer->read(buf);
  EXPECT_EQ(rampFrame(buf[0]), 300);
  mixer->setSourcePosition(*src, 50);
  mixer->read(buf);
  EXPECT_EQ(rampFrame(buf[0]), 50);
  EXPECT_THROW(mixer->add(src), Error) << "already in a mixer";
  auto played = o.engine->createUser({44100, 2, true}, 0, 1, 100, rampSource(2, -1));
  EXPECT_THROW(mixer->add(played), Error) << "only decoding channels are sources";
}

TEST(kaudioMixer, SourceVolumeSlidesAndMixtimeSyncsRunInTheReader) {
  Offline o;
  // At 1000 Hz mono one frame lasts one millisecond and is one sample, so the 100 ms slide covers
  // 100 frames and frame 25 should be 0.75.
  auto mixer = o.engine->createMixer({1000, 1, true}, Decode | MixerNonStop, 0, 0);
  auto src = o.engine->createUser({1000, 1, true}, Decode, 0, 0, dcSource(1, 1.0f));
  std::vector<Frames> marks;
  // A mixtime callback runs inside the read, at the moment the mix reaches its frame. The position
  // it sees is therefore 150, although the surrounding read goes on to 200.
  src->setSync(SyncType::Pos, Mixtime, 150, [&](SyncId) { marks.push_back(src->position()); });
  int slideEnds = 0;
  src->setSync(SyncType::Slide, Mixtime, 0, [&](SyncId) { ++slideEnds; });
  mixer->add(src);
  src->slideVolume(0.0f, 100ms);
  std::vector<float> buf(200);
  ASSERT_EQ(mixer->read(buf), 200);
  for (int f = 0; f <= 100; ++f)
    ASSERT_NEAR(buf[std::size_t(f)], 1.0 - f / 100.0, 1e-6) << f;
  EXPECT_EQ(buf[150], 0.0f);
  EXPECT_EQ(slideEnds, 1);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0], 150);
  EXPECT_EQ(src->volume(), 0.0f);
}

TEST(kaudioMixer, NormalSyncOfASourceFiresWhenThePlayedMixerOutputIsHeard) {
  Offline o({{"mix", 2, 44100, 200}});
  auto mixer = o.engine->createMixer({44100, 2, true}, MixerNonStop, 1, 300);
  auto src = o.engine->createUser({44100, 2, true}, Decode, 0, 0, rampSource(2, -1));
  std::vector<Frames> heard;
  src->setSync(SyncType::Pos, 0, 5000, [&](SyncId) { heard.push_back(o.dev().heardFrame()); });
  mixer->add(src);
  // Taken before play, as the device frame at which the mixer will start; the expectations below
  // are offsets from it.
  const Frames start = o.dev().commandFrame();
  mixer->play();
  o.frames(20000);
  ASSERT_EQ(heard.size(), 1u);
  // The source's frame 5000 is written at start + 5000 and heard 200 frames later, the delay given
  // to this device. A sync without Mixtime has to wait for that later moment.
  EXPECT_EQ(heard[0], start + 5000 + 200);
  EXPECT_EQ(rampFrame(o.at(start + 5000, 0)), 5000) << o.dump(start + 5000);
}

TEST(kaudioMixer, FailedCreationLeavesNoDeviceReference) {
  Offline o;
  // The device's shared use count serves as the leak detector. The three failing calls must leave
  // it unchanged, and the successful one at the end shows that a live mixer does raise it by one.
  const auto before = o.devices[0].use_count();
  try {
    o.engine->createMixer({44100, 2, true}, MixerNonStop | speakerPair(3), 1, 100);
    FAIL() << "pair 3 does not exist on a stereo device";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::Speaker);
  }
  EXPECT_THROW(o.engine->createMixer({44100, 0, true}, 0, 1, 100), Error);
  EXPECT_THROW(o.engine->createMixer({44100, 2, true}, 0, 1, 0), Error)
      << "a played mixer needs a read-ahead";
  EXPECT_EQ(o.devices[0].use_count(), before);
  auto ok = o.engine->createMixer({44100, 2, true}, MixerNonStop, 1, 100);
  EXPECT_EQ(o.devices[0].use_count(), before + 1);
}

TEST(kaudioMixer, PlayedMixerMixesItsSourcesOnTheDevice) {
  Offline o;
  auto mixer = o.engine->createMixer({44100, 2, true}, MixerNonStop, 1, 100);
  auto a = o.engine->createUser({44100, 1, true}, Decode, 0, 0, dcSource(1, 0.25f));
  auto b = o.engine->createUser({22050, 2, true}, Decode, 0, 0, dcSource(2, 0.5f));
  mixer->add(a);
  mixer->add(b);
  mixer->play();
  o.frames(10000);
  EXPECT_NEAR(o.at(9000, 0), 0.75f, 1e-3);
  EXPECT_NEAR(o.at(9000, 1), 0.75f, 1e-3);
  // Drops the test's own reference. The mixer must not keep the source alive, so the level falls
  // from 0.75 to the 0.5 of the other source.
  a.reset();
  o.frames(20000);
  EXPECT_NEAR(o.at(29000, 0), 0.5f, 1e-3) << "a freed source leaves the mixer";
  EXPECT_EQ(mixer->sourceCount(), 1u);
}

}  // namespace

namespace {

// A at 0.5 until its linked fade ends; B (the ramp) joins by a link at A's frame 6000 and leaves
// by a link at its own frame 4000; C (0.25) joins from a mixtime sync of A at frame 2500.
float expectedLinkedMix(Frames f) {
  float v = 0.0f;
  if (f < 6000) v += 0.5f;
  // The fade runs over 3000 frames from 6000; at frame 7500 half is done and 0.25 remains. The
  // ranges are half-open, so at 9000 this source contributes nothing.
  if (f >= 6000 && f < 9000) v += float(0.5 * (1.0 - double(f - 6000) / 3000.0));
  if (f >= 2500 && f < 2600) v += 0.25f;
  // Mix frame 6000 carries frame 0 of the ramp, and leaving at its own frame 4000 makes 9999 the
  // last mixed frame.
  if (f >= 6000 && f < 10000) v += rampValue(f - 6000);
  return v;
}

}  // namespace

TEST(kaudioMixer, LinksAndMixtimeSyncsActFromTheirFrameWhateverTheReadSize) {
  // The same expected samples must come out for each read size. With large reads the events fall
  // inside a block and the mixer has to split it; with size 1 each event sits on a read boundary.
  for (const Frames chunk : {Frames(4096), Frames(1000), Frames(333), Frames(1)}) {
    SCOPED_TRACE("read size " + std::to_string(chunk));
    Offline o;
    auto mixer = o.engine->createMixer({44100, 2, true}, Decode, 0, 0);
    std::shared_ptr<Channel> a =
        o.engine->createUser({44100, 2, true}, Decode, 0, 0, dcSource(2, 0.5f, 20000));
    std::shared_ptr<Channel> b = o.engine->createUser({44100, 2, true}, Decode, 0, 0, rampSource(2, 8000));
    std::shared_ptr<Channel> c =
        o.engine->createUser({44100, 2, true}, Decode, 0, 0, dcSource(2, 0.25f, 100));
    Mixer* m = mixer.get();
    // The callback runs within the mixer's reads, so the raw mixer pointer is valid whenever it is
    // used. The source is captured by value and stays alive until it is added.
    a->setSync(SyncType::Pos, Mixtime | Onetime, 2500, [m, c](SyncId) { m->add(c); });
    // A link's frame counts in the channel named first, not in the mix. The removal at frame 4000
    // of the ramp therefore happens at mix frame 10000. The links are set before the first source
    // is added.
    const SyncId start = mixer->linkStart(*a, 6000, b);
    const SyncId fade = mixer->linkSlide(*a, 6000, a, 0.0f, 3000, true);
    const SyncId leave = mixer->linkRemove(*b, 4000);
    ASSERT_GT(start, 0u);
    ASSERT_GT(fade, 0u);
    ASSERT_GT(leave, 0u);
    mixer->add(a);
    const auto out = readAll(*mixer, chunk);
    ASSERT_EQ(out.size(), 2u * 10000u) << "the mix ends where the last source left";
    for (Frames f = 0; f < 10000; ++f)
      ASSERT_NEAR(out[std::size_t(2 * f)], expectedLinkedMix(f), 1e-6) << "frame " << f;
    EXPECT_FALSE(mixer->contains(*a));
    EXPECT_FALSE(mixer->contains(*b));
    // A link that has fired stays registered until it is unlinked, so the first call still finds
    // it.
    EXPECT_TRUE(mixer->unlink(start));
    EXPECT_TRUE(mixer->unlink(fade));
    EXPECT_TRUE(mixer->unlink(leave));
    EXPECT_FALSE(mixer->unlink(start)) << "a link goes once";
  }
}

TEST(kaudioMixer, ALinkBehindTheReadIsRefusedAndAnUnlinkedOneNeverFires) {
  Offline o;
  auto mixer = o.engine->createMixer({44100, 2, true}, Decode, 0, 0);
  std::shared_ptr<Channel> a = o.engine->createUser({44100, 2, true}, Decode, 0, 0, dcSource(2, 0.5f, 3000));
  std::shared_ptr<Channel> b = o.engine->createUser({44100, 2, true}, Decode, 0, 0, dcSource(2, 0.25f, 3000));
  mixer->add(a);
  std::vector<float> buf(2 * 1000);
  ASSERT_EQ(mixer->read(buf), 2000);
  // An id of 0 reports the refusal. Frames 0 to 999 are already mixed, so the link could no longer
  // act at its frame.
  EXPECT_EQ(mixer->linkStart(*a, 999, b), 0u) << "frame 999 was mixed already";
  const SyncId link = mixer->linkStart(*a, 1500, b);
  ASSERT_GT(link, 0u);
  EXPECT_FALSE(mixer->unlink(link));
  const auto rest = readAll(*mixer, 700);
  ASSERT_EQ(rest.size(), 2u * 2000u);
  EXPECT_EQ(*std::max_element(rest.begin(), rest.end()), 0.5f) << "b never joined";
  EXPECT_FALSE(mixer->contains(*b));
}
