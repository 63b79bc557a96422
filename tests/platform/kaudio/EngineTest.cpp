/*
 * Checks the engine's timing and mixing to the exact sample on an offline backend, where time
 * moves only when a test renders frames. The usual course is to note the frame at which the next
 * command takes effect, give the command, render, and compare the recorded output with values
 * worked out from that frame. Ramp sources show which source frame is heard, and constant ones
 * show volume, sums and silence. Decoding channels have no device: the test pulls them itself, and
 * their mixtime syncs run inside that read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KaudioTestUtil.h"

using namespace kaudio;
using namespace kaudio::test;
using namespace std::chrono_literals;

namespace {

// The initialiser registers the environment before main runs. GoogleTest owns the object from then
// on, so it must not be deleted here.
const auto* const gAbortEnv = ::testing::AddGlobalTestEnvironment(new AbortOnRtViolation);

constexpr Format kStereo{44100, 2, true};

// A frame is channels times 4 bytes for float or 2 for 16-bit: 3 frames of six float channels are
// 3 * 6 * 4 = 72 bytes.
TEST(kaudioUnits, FrameByteConversionsFollowTheDeclaredFormat) {
  struct Case {
    Format format;
    Frames frames;
    std::int64_t bytes;
  };
  const Case cases[] = {{{44100, 2, true}, 44100, 352800},
                        {{44100, 2, false}, 44100, 176400},
                        {{48000, 1, false}, 10, 20},
                        {{22050, 6, true}, 3, 72}};
  for (const auto& c : cases) {
    EXPECT_EQ(framesToBytes(c.format, c.frames), c.bytes);
    EXPECT_EQ(bytesToFrames(c.format, c.bytes), c.frames);
    // One byte short of another whole frame: 352807 bytes at 8 per frame still give 44100.
    EXPECT_EQ(bytesToFrames(c.format, c.bytes + c.format.bytesPerFrame() - 1), c.frames)
        << "partial frames truncate";
  }
}

TEST(kaudioIds, StaleIdFailsWithHandleError) {
  Offline o;
  auto ch = o.engine->createUser(kStereo, 0, 1, 100, rampSource(2, -1));
  const Id id = ch->id();
  EXPECT_EQ(o.engine->channel(id), ch);
  // The test held the last reference, so the channel is gone here: the engine's lookup by id does
  // not keep it alive.
  ch.reset();
  EXPECT_EQ(o.engine->channel(id), nullptr);
  EXPECT_EQ(lastError(), Err::Handle);
  // Pins the numbers behind the names, so reordering the enum fails here.
  EXPECT_EQ(int(Err::Handle), 5);
  EXPECT_EQ(int(Err::Already), 14);
  EXPECT_EQ(int(Err::Ended), 45);
}

TEST(kaudioIds, CreationNamesItsDeviceExplicitly) {
  Offline o;
  // Device 0 is accepted for decoding channels only; one without the Decode flag is refused.
  EXPECT_THROW(o.engine->createUser(kStereo, 0, 0, 100, rampSource(2, -1)), Error)
      << "device 0 plays nothing";
  try {
    o.engine->initDevice(1, 44100);
    FAIL() << "a live device must not initialise twice";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::Already);
  }
  auto ch = o.engine->createUser(kStereo, 0, 1, 250, rampSource(2, -1));
  // The last argument is the read-ahead in milliseconds: 250 ms at 44100 are 11025 frames.
  EXPECT_EQ(ch->readAheadFrames(), 44100 / 4);
  EXPECT_EQ(ch->deviceIndex(), 1);
}

TEST(kaudioPlay, StartsAtTheCommandFrameWithEverySample) {
  Offline o;
  auto ch = o.engine->createUser(kStereo, 0, 1, 500, rampSource(2, -1));
  // Moves the clock off zero, so a start placed relative to frame 0 would be noticed.
  o.frames(1000);
  // Taken before play(), because the command lands a fixed latency after the frame being heard at
  // the time of the call.
  const Frames start = o.dev().heardFrame() + o.dev().commandLatency();
  ch->play();
  o.frames(20000);
  // Works because the ramp's frame 0 is not zero; a lost first frame would show in the loop below
  // as values one too high.
  EXPECT_EQ(o.firstNot(0.0f, 0), start) << o.dump(start);
  for (Frames k = 0; k < 15000; ++k) {
    ASSERT_EQ(o.at(start + k, 0), rampValue(k)) << o.dump(start + k);
    ASSERT_EQ(o.at(start + k, 1), -rampValue(k));
  }
  EXPECT_EQ(ch->active(), Active::Playing);
  EXPECT_EQ(ch->position(), o.dev().heardFrame() - start);
}

// A fixed-time start begins at the device frame of its clock time, exact to the frame, or at the
// command latency when that time is too soon to be placed.
TEST(kaudioPlay, PlayAtTimeStartsAtTheFrameOfTheTime) {
  struct Case {
    std::int64_t aheadNs;  // the start time after the call
    bool atLatency;        // too soon: at the command latency
  };
  for (const Case c :
       {Case{123456789, false}, Case{50000000, false}, Case{1000000, true}, Case{-5000000, true}}) {
    Offline o;
    auto ch = o.engine->createUser(kStereo, 0, 1, 500, rampSource(2, -1));
    o.frames(1000);
    const std::int64_t now = o.backend->now();
    // Worked out before the call from the same clock reading. One millisecond is only 44 frames
    // and lies within the command latency, as does a time already past, so both start at the
    // earliest frame a command can reach.
    const Frames expected = c.atLatency ? o.dev().commandFrame() : o.dev().timeToFrame(now + c.aheadNs);
    ch->playAtTime(now + c.aheadNs);
    o.frames(20000);
    EXPECT_EQ(o.firstNot(0.0f, 0), expected) << c.aheadNs << "\n" << o.dump(expected);
    EXPECT_EQ(o.at(expected, 0), rampValue(0)) << c.aheadNs;
    if (!c.atLatency) {
      // The clock stands at frame 1000, so 123456789 ns ahead (5444.4 frames) means frame 6444.
      EXPECT_EQ(expected, 1000 + nsToFrames(c.aheadNs, 44100)) << c.aheadNs;
    }
  }
}

// When the stop comes, up to 22050 frames are mixed and waiting. They have to be cut off rather
// than played out, so the wait for silence is bound by the output period and not by the
// read-ahead.
TEST(kaudioPlay, StopDuringLongReadAheadIsSilentWithinOnePeriod) {
  Offline o;
  auto ch = o.engine->createUser(kStereo, 0, 1, 500, dcSource(2, 0.5f));
  ch->play();
  o.frames(44100);
  ASSERT_EQ(ch->readAheadFrames(), 22050);
  const Frames issued = o.dev().heardFrame();
  ch->stop();
  o.frames(44100);
  // Searches from the frame of the command on, so the silence before the start does not count.
  const Frames silentFrom = o.firstNot(0.5f, 0, issued);
  ASSERT_GE(silentFrom, issued);
  EXPECT_LE(silentFrom - issued, o.dev().period()) << "the stop is heard within one output period";
  for (Frames f = silentFrom; f < o.backend->rendered(1); ++f)
    ASSERT_EQ(o.at(f, 0), 0.0f) << o.dump(f);
  EXPECT_EQ(ch->active(), Active::Stopped);
}

TEST(kaudioPlay, PauseAndResumeLoseNoFrameAndStopKeepsThePosition) {
  Offline o;
  auto ch = o.engine->createUser(kStereo, 0, 1, 300, rampSource(2, -1));
  ch->play();
  o.frames(5000);
  ch->pause();
  // The pause needs some frames to reach the output. Only after them does the position stand still
  // and can be compared.
  o.frames(3000);
  EXPECT_EQ(ch->active(), Active::Paused);
  const Frames pausedAt = ch->position();
  o.frames(3000);
  EXPECT_EQ(ch->position(), pausedAt);
  ch->play();
  o.frames(5000);
  ch->stop();
  o.frames(2000);
  const Frames stoppedAt = ch->position();
  ch->play();
  o.frames(5000);
  std::vector<Frames> heard;
  // Silence from the pause and the stop is left out, since every ramp sample is non-zero. What
  // remains must count 0, 1, 2 and so on, so neither command may skip or repeat a frame.
  for (Frames f = 0; f < o.backend->rendered(1); ++f)
    if (o.at(f, 0) != 0.0f) heard.push_back(rampFrame(o.at(f, 0)));
  ASSERT_FALSE(heard.empty());
  for (std::size_t i = 0; i < heard.size(); ++i)
    ASSERT_EQ(heard[i], Frames(i)) << "frame " << i << " of the source";
  EXPECT_GT(stoppedAt, pausedAt);
}

TEST(kaudioPlay, SeekOnAStoppedChannelAndRestart) {
  Offline o;
  // This ramp has an end, at 100000 frames, which the seek at the bottom oversteps by one.
  auto ch = o.engine->createUser(kStereo, 0, 1, 300, rampSource(2, 100000));
  ch->setPosition(40000);
  EXPECT_EQ(ch->position(), 40000);
  ch->update();
  const Frames start = o.dev().commandFrame();
  ch->play();
  o.frames(3000);
  EXPECT_EQ(rampFrame(o.at(start, 0)), 40000) << o.dump(start);
  const Frames restartAt = o.dev().commandFrame();
  // With true the channel starts over from frame 0 instead of going on.
  ch->play(true);
  o.frames(3000);
  EXPECT_EQ(rampFrame(o.at(restartAt, 0)), 0) << o.dump(restartAt);
  // The old position plays on right up to the restart, so the jump to 0 leaves neither a gap nor
  // an overlap.
  EXPECT_EQ(rampFrame(o.at(restartAt - 1, 0)), 40000 + restartAt - 1 - start);
  EXPECT_THROW(ch->setPosition(100001), Error);
}

TEST(kaudioSlides, ReachTheirTargetAtTheExactFrameAndSignalIt) {
  for (Frames latency : {Frames(0), Frames(300)}) {
    // The fields are name, output channels, rate and output latency in frames. The latency shifts
    // when a sync fires but not where a sample sits in the recording.
    Offline o({{"slide", 2, 44100, latency}});
    auto ch = o.engine->createUser(kStereo, 0, 1, 500, dcSource(2, 1.0f));
    std::vector<Frames> slideHeard;
    ch->setSync(SyncType::Slide, 0, 0, [&](SyncId) { slideHeard.push_back(o.dev().heardFrame()); });
    ch->play();
    o.frames(2000);
    const Frames begin = o.dev().commandFrame();
    ch->slideVolume(0.25f, 100ms);
    EXPECT_TRUE(ch->sliding());
    o.frames(10000);
    // 100 ms at 44100. The line runs from 1.0 at frame 0 to 0.25 at frame 4410, so halfway, at
    // frame 2205, the volume is 0.625.
    const Frames len = 4410;
    for (Frames k = 0; k <= len; ++k) {
      const float expected = float(1.0 + (0.25 - 1.0) * double(k) / double(len));
      ASSERT_NEAR(o.at(begin + k, 0), expected, 1e-6) << "slide frame " << k << "\n" << o.dump(begin + k);
    }
    EXPECT_EQ(o.at(begin + len, 0), 0.25f);
    EXPECT_EQ(o.at(begin - 1, 0), 1.0f);
    ASSERT_EQ(slideHeard.size(), 1u);
    // A normal sync waits until its frame is heard, which is the output latency after it was
    // rendered.
    EXPECT_EQ(slideHeard[0], begin + len + latency);
    EXPECT_FALSE(ch->sliding());
    EXPECT_EQ(ch->volume(), 0.25f);
  }
}

TEST(kaudioSlides, ZeroLengthSlideCutsARunningSlideShort) {
  Offline o;
  auto ch = o.engine->createUser(kStereo, 0, 1, 500, dcSource(2, 1.0f));
  int slideEnds = 0;
  ch->setSync(SyncType::Slide, Onetime, 0, [&](SyncId) { ++slideEnds; });
  ch->play();
  ch->slideVolume(0.0f, 2000ms);
  o.frames(5000);
  const Frames cut = o.dev().commandFrame();
  // Takes effect as one step at the command frame. By then the 88200-frame slide has run for about
  // 5000 frames and is near 0.94, so the old slide must not go on pulling the volume down.
  ch->slideVolume(0.8f, 0ms);
  o.frames(5000);
  EXPECT_EQ(o.at(cut, 0), 0.8f) << o.dump(cut);
  EXPECT_LT(o.at(cut - 1, 0), 1.0f);
  EXPECT_EQ(slideEnds, 1);
  EXPECT_FALSE(ch->sliding());
}

// Two commands 12.345 ms apart (a fade on one channel, a start on another) keep their distance
// to the sample whatever the mix period.
TEST(kaudioTiming, CommandsKeepTheirRelativeTimingForEveryPeriod) {
  const double gapMs = 12.345;
  std::vector<Frames> gaps;
  // Periods in milliseconds: 220.5, 441 and 882 frames, so the same pair of commands falls
  // differently within the mix blocks each time.
  for (double period : {5.0, 10.0, 20.0}) {
    Offline o({{"timing", 4, 44100, 0}}, period);
    // Each channel has its own speaker pair, so the fade can be read on output 0 and the start on
    // output 2 of the same recording.
    auto fading = o.engine->createUser(kStereo, speakerPair(1), 1, 500, dcSource(2, 0.5f));
    auto starting = o.engine->createUser(kStereo, speakerPair(2), 1, 500, dcSource(2, 0.5f));
    fading->play();
    // Not a whole number of periods, so the fade is ordered in the middle of a block.
    o.frames(7777);
    fading->slideVolume(0.0f, 1000ms);
    o.backend->advance(std::chrono::nanoseconds(std::llround(gapMs * 1e6)));
    starting->play();
    o.frames(44100);
    // The slide's frame 0 still has the full volume, so the first changed sample is its frame 1.
    // The search starts at 4000 to pass the silence before the first start.
    const Frames fadeStart = o.firstNot(0.5f, 0, 4000) - 1;
    const Frames startFrame = o.firstNot(0.0f, 2);
    ASSERT_GT(fadeStart, 0);
    ASSERT_GT(startFrame, fadeStart);
    gaps.push_back(startFrame - fadeStart);
  }
  // 12.345 ms are 544.4 frames. One frame of rounding is allowed, but it has to come out the same
  // for every period.
  for (Frames g : gaps) {
    EXPECT_EQ(g, gaps.front()) << "the gap must not depend on the period";
    EXPECT_LE(std::abs(double(g) - gapMs * 44.1), 1.0) << g;
  }
}

TEST(kaudioSyncs, MixtimeFiresAtTheFrameReadAndNormalSyncsWhenHeard) {
  for (Frames latency : {Frames(0), Frames(512)}) {
    Offline o({{"syncs", 2, 44100, latency}});
    auto ch = o.engine->createUser(kStereo, 0, 1, 500, rampSource(2, -1));
    std::vector<Frames> heardAt;
    ch->setSync(SyncType::Pos, 0, 10000, [&](SyncId) { heardAt.push_back(o.dev().heardFrame()); });
    const Frames start = o.dev().commandFrame();
    ch->play();
    o.frames(30000);
    ASSERT_EQ(heardAt.size(), 1u);
    EXPECT_EQ(heardAt[0], start + 10000 + latency);
  }
  Offline o;
  auto dec = o.engine->createUser(kStereo, Decode, 0, 0, rampSource(2, -1));
  std::vector<Frames> positions;
  // A mixtime sync runs in the middle of the read. Frame 1234 lies 234 frames into the second
  // block of 1000, and the position seen in the callback has to be that frame and not the end of a
  // block.
  dec->setSync(SyncType::Pos, Mixtime, 1234, [&](SyncId) { positions.push_back(dec->position()); });
  std::vector<float> buf(2 * 1000);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(dec->read(buf), 2000);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0], 1234);
}

TEST(kaudioSyncs, PositionOfAPlayedChannelIsTheFrameBeingHeard) {
  for (Frames latency : {Frames(0), Frames(1000)}) {
    Offline o({{"pos", 2, 44100, latency}});
    auto ch = o.engine->createUser(kStereo, 0, 1, 500, rampSource(2, -1));
    const Frames start = o.dev().commandFrame();
    ch->play();
    for (Frames step : {Frames(3000), Frames(777), Frames(12345)}) {
      o.frames(step);
      // What is audible lags behind the rendered frame by the latency. Until the first frame gets
      // through, the difference is negative and the position stays at 0.
      const Frames audible = o.dev().heardFrame() - latency;
      EXPECT_EQ(ch->position(), std::max<Frames>(0, audible - start)) << "latency " << latency;
    }
  }
}

TEST(kaudioSyncs, StreamRaisedSyncsFireOnTheSyncThread) {
  Offline o;
  auto push = o.engine->createPush(kStereo, Decode, 0, 0);
  int meta = 0, download = 0, mixtimeMeta = 0;
  push->setSync(SyncType::Meta, 0, 0, [&](SyncId) { ++meta; });
  push->setSync(SyncType::Meta, Mixtime, 0, [&](SyncId) { ++mixtimeMeta; });
  push->setSync(SyncType::Download, Onetime, 0, [&](SyncId) { ++download; });
  // The raising thread runs mixtime syncs before this call returns; the others are queued until
  // dispatchSyncs().
  push->notifySyncs(SyncType::Meta);
  EXPECT_EQ(mixtimeMeta, 1) << "mixtime: in the raising thread";
  EXPECT_EQ(meta, 0) << "the others wait for the sync thread";
  push->notifySyncs(SyncType::Download);
  // Raised twice before anything is dispatched: a one-time sync must still run only once.
  push->notifySyncs(SyncType::Download);
  o.engine->dispatchSyncs();
  EXPECT_EQ(meta, 1);
  EXPECT_EQ(download, 1);
}

TEST(kaudioSyncs, EndIsHeardAtTheLastFrameAndTheChannelStops) {
  Offline o({{"end", 2, 44100, 100}});
  auto ch = o.engine->createUser(kStereo, 0, 1, 500, rampSource(2, 5000));
  std::vector<Frames> ends;
  ch->setSync(SyncType::End, 0, 0, [&](SyncId) { ends.push_back(o.dev().heardFrame()); });
  const Frames start = o.dev().commandFrame();
  ch->play();
  o.frames(20000);
  ASSERT_EQ(ends.size(), 1u);
  // The end is the frame after the last one, so 5000 and not 4999, plus 100 frames of latency.
  EXPECT_EQ(ends[0], start + 5000 + 100);
  EXPECT_EQ(rampFrame(o.at(start + 4999, 0)), 4999);
  EXPECT_EQ(o.at(start + 5000, 0), 0.0f);
  EXPECT_EQ(ch->active(), Active::Stopped);
  // After its end the channel keeps the final position and does not go back to 0.
  EXPECT_EQ(ch->position(), 5000);
}

// One read of 2100 frames gives 0 to 999, then 500 to 999 twice, then 500 to 599. The loop sync is
// met after 1000, 1500 and 2000 frames, so three times. Frame 700 is passed three times as well,
// but its sync goes after the first.
TEST(kaudioSyncs, OnetimeSyncFiresOnceAndALoopFromAMixtimeSyncIsSeamless) {
  Offline o;
  auto dec = o.engine->createUser(kStereo, Decode, 0, 0, rampSource(2, -1));
  int once = 0, loops = 0;
  dec->setSync(SyncType::Pos, Mixtime | Onetime, 700, [&](SyncId) { ++once; });
  dec->setSync(SyncType::Pos, Mixtime, 1000, [&](SyncId) {
    ++loops;
    // Seeks while the read is under way: the rest of the same block has to come from the new
    // position, without a gap.
    dec->setPosition(500);
  });
  std::vector<float> buf(2 * 2100);
  ASSERT_EQ(dec->read(buf), 4200);
  std::vector<Frames> frames;
  for (std::size_t i = 0; i < buf.size(); i += 2)
    frames.push_back(rampFrame(buf[i]));
  for (Frames i = 0; i < 1000; ++i)
    ASSERT_EQ(frames[std::size_t(i)], i);
  for (Frames i = 1000; i < 1500; ++i)
    ASSERT_EQ(frames[std::size_t(i)], 500 + (i - 1000)) << i;
  for (Frames i = 1500; i < 2000; ++i)
    ASSERT_EQ(frames[std::size_t(i)], 500 + (i - 1500)) << i;
  EXPECT_EQ(once, 1);
  EXPECT_EQ(loops, 3);
}

TEST(kaudioSyncs, LoopOnAPlayedChannelFromItsReadAheadIsSeamless) {
  Offline o;
  auto ch = o.engine->createUser(kStereo, 0, 1, 500, rampSource(2, -1));
  // Runs while the read-ahead is being filled, long before frame 3000 is heard. The seek must not
  // throw away what is already mixed, or the listener would lose the frames before the loop point.
  ch->setSync(SyncType::Pos, Mixtime, 3000, [&](SyncId) { ch->setPosition(1000); });
  const Frames start = o.dev().commandFrame();
  ch->play();
  o.frames(12000);
  for (Frames k = 0; k < 9000; ++k) {
    // The loop is 2000 frames long: output frame 5000 gives 1000 + 2000 % 2000 = 1000, the start
    // of the second round.
    const Frames expected = k < 3000 ? k : 1000 + (k - 3000) % 2000;
    ASSERT_EQ(rampFrame(o.at(start + k, 0)), expected) << o.dump(start + k);
  }
}

TEST(kaudioSyncs, RemoveWaitsForACallbackInFlight) {
  Offline o;
  auto dec = o.engine->createUser(kStereo, Decode, 0, 0, rampSource(2, -1));
  std::atomic<bool> entered{false}, release{false}, finished{false};
  // The callback stays inside the read until it is released, which holds the channel in the very
  // state that removeSync() has to wait out.
  const SyncId id = dec->setSync(SyncType::Pos, Mixtime, 10, [&](SyncId) {
    entered = true;
    while (!release)
      std::this_thread::yield();
    finished = true;
  });
  std::thread reader([&] {
    std::vector<float> buf(200);
    dec->read(buf);
  });
  // The removal may start only once the callback is running; earlier it would just take the sync
  // away without having to wait.
  while (!entered)
    std::this_thread::yield();
  std::atomic<bool> removed{false};
  bool finishedWhenRemoved = false;
  std::thread remover([&] {
    EXPECT_TRUE(dec->removeSync(id));
    finishedWhenRemoved = finished;
    removed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(removed) << "removeSync returned while the callback ran";
  // Has to come before the joins, as both threads depend on the callback's return.
  release = true;
  remover.join();
  reader.join();
  // Once removeSync() has returned, the callback no longer runs, so its owner may free what it
  // uses. The plain bool can be read here because the join orders the two threads.
  EXPECT_TRUE(finishedWhenRemoved);
  EXPECT_FALSE(dec->removeSync(id));
  EXPECT_EQ(lastError(), Err::Handle);
}

TEST(kaudioSyncs, RemovingItselfFromInsideItsCallbackDoesNotDeadlock) {
  Offline o;
  auto dec = o.engine->createUser(kStereo, Decode, 0, 0, rampSource(2, -1));
  int calls = 0;
  SyncId id = 0;
  // `id` is captured by reference and assigned before the first read, so the callback can compare
  // it. Removal from within must not wait for the running callback, which is itself.
  id = dec->setSync(SyncType::Pos, Mixtime, 5, [&](SyncId self) {
    ++calls;
    EXPECT_EQ(self, id);
    EXPECT_TRUE(dec->removeSync(self));
  });
  std::vector<float> buf(100);
  dec->read(buf);
  // Goes back so that the second read passes frame 5 again; the count stays at 1 because the sync
  // is gone.
  dec->setPosition(0);
  dec->read(buf);
  EXPECT_EQ(calls, 1);
}

TEST(kaudioLinks, ALinkedStartIsMixedFromTheFrameOfItsPoint) {
  // The device mixes its channels in the order they were made: the target before the linking
  // channel mixes the rest of its block afterwards, the target after it takes the start itself.
  // The read-ahead (500 ms) already holds frame 10000 when the link is made; 40000 is read later.
  for (const bool targetFirst : {false, true}) {
    for (const Frames point : {Frames(10000), Frames(40000)}) {
      // The two orders also run with different periods, so the linked point falls differently
      // within the blocks.
      const double period = targetFirst ? 3.0 : 10.0;
      SCOPED_TRACE(std::string(targetFirst ? "target first" : "target last") + ", point " +
                   std::to_string(point));
      Offline o({{"links", 2, 44100, 512}}, period);
      std::shared_ptr<UserStream> target, linking;
      if (targetFirst) target = o.engine->createUser(kStereo, 0, 1, 500, rampSource(2, -1));
      linking = o.engine->createUser(kStereo, 0, 1, 500, dcSource(2, 0.5f));
      if (!targetFirst) target = o.engine->createUser(kStereo, 0, 1, 500, rampSource(2, -1));
      o.frames(777);
      const Frames start = o.dev().commandFrame();
      linking->play();
      // The point is a position of the linking channel. That channel's frame 0 sounds at `start`,
      // so the point sounds at `start + point`. A return of 0 would mean that no link was made.
      const SyncId link = linking->linkStart(point, target);
      ASSERT_GT(link, 0u);
      o.frames(point + 20000);
      const Frames at = start + point;
      // The frame before the point holds the linking channel alone; from the point on the output
      // is the sum of both, beginning with the ramp's frame 0.
      EXPECT_EQ(o.at(at - 1, 0), 0.5f) << o.dump(at);
      for (Frames k = 0; k < 5000; ++k)
        ASSERT_EQ(o.at(at + k, 0), 0.5f + rampValue(k)) << o.dump(at + k);
      EXPECT_EQ(target->active(), Active::Playing);
      EXPECT_TRUE(linking->unlink(link));
      EXPECT_FALSE(linking->unlink(link)) << "a link is gone once unlinked";
    }
  }
}

TEST(kaudioLinks, ALinkedSlideBeginsAtTheFrameOfItsPoint) {
  for (const Frames point : {Frames(10000), Frames(40000)}) {
    for (const double period : {10.0, 3.0}) {
      SCOPED_TRACE("point " + std::to_string(point) + ", period " + std::to_string(period));
      Offline o({{"slides", 2, 44100, 0}}, period);
      auto ch = o.engine->createUser(kStereo, 0, 1, 500, dcSource(2, 0.5f));
      std::vector<Frames> ended;
      ch->setSync(SyncType::Slide, 0, 0, [&](SyncId) { ended.push_back(o.dev().heardFrame()); });
      o.frames(333);
      const Frames start = o.dev().commandFrame();
      ch->play();
      // Point 10000 is already within the 22050 frames of read-ahead and 40000 is not, so the
      // slide has to be exact whether its start is mixed already or still to come.
      const SyncId link = ch->linkSlide(point, 0.0f, 100ms);
      ASSERT_GT(link, 0u);
      o.frames(point + 10000);
      const Frames at = start + point;
      constexpr Frames kLength = 4410;
      EXPECT_EQ(o.at(at - 1, 0), 0.5f) << o.dump(at);
      // 49 divides 4410, so 90 evenly spaced frames are compared; at 2205 the volume is half and
      // the output 0.25.
      for (Frames k = 0; k < kLength; k += 49)
        ASSERT_NEAR(o.at(at + k, 0), 0.5 * (1.0 - double(k) / kLength), 1e-6) << o.dump(at + k);
      EXPECT_EQ(o.at(at + kLength, 0), 0.0f);
      // The linked slide raises the slide sync like a direct one: once, when its last frame is
      // heard.
      ASSERT_EQ(ended.size(), 1u);
      EXPECT_EQ(ended[0], at + kLength);
      // A link that has done its work stays known until it is unlinked, so this still gives true.
      EXPECT_TRUE(ch->unlink(link));
    }
  }
}

TEST(kaudioLinks, AnUnlinkedOrLatePointStartsNothing) {
  Offline o;
  auto target = o.engine->createUser(kStereo, 0, 1, 500, rampSource(2, -1));
  auto linking = o.engine->createUser(kStereo, 0, 1, 500, dcSource(2, 0.5f));
  linking->play();
  const SyncId link = linking->linkStart(30000, target);
  ASSERT_GT(link, 0u);
  o.frames(1000);
  // The point at 30000 is still ahead, as 1000 frames played and 22050 read ahead come to about
  // 23000. False says here that the link had not acted yet; it is removed all the same, which the
  // target's state shows further down.
  EXPECT_FALSE(linking->unlink(link));
  // Frame 500 has been mixed: too late for a link.
  EXPECT_EQ(linking->linkStart(500, target), 0u);
  o.frames(44100);
  EXPECT_NE(target->active(), Active::Playing);
  // -1 means that no such frame was found: after the silence before the start the output is the
  // constant alone, with no ramp mixed in.
  EXPECT_EQ(o.firstNot(0.5f, 0, o.dev().commandLatency() + 1), -1);

  Offline two({{"a", 2, 44100, 0}, {"b", 2, 44100, 0}});
  auto here = two.engine->createUser(kStereo, 0, 1, 500, dcSource(2, 0.5f));
  auto there = two.engine->createUser(kStereo, 0, 2, 500, dcSource(2, 0.5f));
  auto decoding = two.engine->createUser(kStereo, Decode, 0, 0, dcSource(2, 0.5f));
  // A start can be linked only to another played channel on the same device, so a target on device
  // 2, a decoding one and the channel itself are refused. A decoding channel cannot link a slide,
  // and a linked slide needs a length, unlike slideVolume(), which takes 0 ms.
  EXPECT_THROW(here->linkStart(100, there), Error);
  EXPECT_THROW(here->linkStart(100, decoding), Error);
  EXPECT_THROW(here->linkStart(100, here), Error);
  EXPECT_THROW(decoding->linkSlide(100, 0.0f, 100ms), Error);
  EXPECT_THROW(here->linkSlide(100, 0.0f, 0ms), Error);
}

TEST(kaudioEffects, GainEnvelopeAndDspApplyInPriorityOrder) {
  Offline o;
  // At a rate of 100 a frame is 10 ms, so the 300 frames span three seconds and frame numbers turn
  // into envelope times by dividing by 100.
  auto dec = o.engine->createUser({100, 1, true}, Decode, 0, 0, dcSource(1, 1.0f));
  const FxId gain = dec->addGain(0);
  dec->setGain(gain, 0.5f);
  EXPECT_EQ(dec->gain(gain), 0.5f);
  const FxId env = dec->addEnvelope(0);
  dec->setEnvelope(env, {{0.0, 1.0f}, {1.0, 0.0f}, {2.0, 1.0f}}, true);
  struct Recorder final : Dsp {
    // Keeps a reference to the log, so the vector has to exist for as long as blocks are
    // processed.
    Recorder(std::vector<int>& log, int tag, float add) : log_(log), tag_(tag), add_(add) {}
    void process(float* data, int frames, int channels, int) override {
      log_.push_back(tag_);
      for (int i = 0; i < frames * channels; ++i)
        data[i] += add_;
    }
    std::vector<int>& log_;
    int tag_;
    float add_;
  };
  std::vector<int> order;
  dec->addDsp(std::make_shared<Recorder>(order, 1, 0.0f), 5);
  const FxId low = dec->addDsp(std::make_shared<Recorder>(order, 2, 0.0f), -1);
  dec->addDsp(std::make_shared<Recorder>(order, 3, 0.0f), 5);
  std::vector<float> buf(300);
  ASSERT_EQ(dec->read(buf), 300);
  // The higher priority runs first and equal ones run in the order they were added: 1 and 3 at
  // priority 5, then 2 at -1. Each tag appears once, so the read went through as a single block.
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
  for (int f : {0, 25, 50, 99, 100, 150, 250}) {
    const double t = f / 100.0;
    // The recorders add 0, so only gain and envelope shape the samples: frame 25 gives 0.75 * 0.5
    // = 0.375. Frame 250 lies past the last point, whose value of 1 holds.
    const double envelope = t <= 1.0 ? 1.0 - t : (t <= 2.0 ? t - 1.0 : 1.0);
    EXPECT_NEAR(buf[std::size_t(f)], 0.5 * envelope, 1e-6) << "frame " << f;
  }
  EXPECT_TRUE(dec->removeFx(low));
  EXPECT_FALSE(dec->removeFx(low));
  // An effect id is tied to its kind: the envelope's id is not accepted as a gain.
  EXPECT_THROW(dec->setGain(env, 1.0f), Error);
}

TEST(kaudioLevels, PlayedAndDecodingChannelsReportPeaks) {
  Offline o;
  auto ch = o.engine->createUser(kStereo, 0, 1, 200, dcSource(2, 0.5f));
  ch->setVolume(0.5f);
  ch->setPan(1.0f);
  ch->play();
  o.frames(5000);
  // The left peak is in the low 16 bits and the right one in the high 16, with full scale at
  // 32768: 0.5 at volume 0.5 is 0.25, hence 8192.
  EXPECT_EQ(ch->level(), (0u) | (8192u << 16)) << "pan right silences the left side";
  auto dec = o.engine->createUser(kStereo, Decode, 0, 0, dcSource(2, 0.25f));
  EXPECT_EQ(dec->level(), 8192u | (8192u << 16));
  // Asking a decoding channel for its level reads 20 ms from it, here 882 frames, and a later
  // read() goes on after them.
  EXPECT_EQ(dec->position(), 44100 / 50);
}

TEST(kaudioStreams, PushStreamStallsWhenEmptyAndEndsAfterEnd) {
  Offline o;
  auto push = o.engine->createPush({44100, 1, false}, 0, 1, 200);
  int ends = 0;
  push->setSync(SyncType::End, 0, 0, [&](SyncId) { ++ends; });
  push->play();
  o.frames(3000);
  EXPECT_EQ(push->active(), Active::Stalled);
  std::vector<std::byte> pcm(2 * 1000);
  for (std::size_t i = 0; i < 1000; ++i) {
    // 16384 / 32768 is exactly 0.5, stored with the low byte first.
    const auto v = std::uint16_t(std::int16_t(16384));
    pcm[2 * i] = std::byte(v & 0xFF);
    pcm[2 * i + 1] = std::byte(v >> 8);
  }
  const Frames from = o.dev().heardFrame();
  push->putBytes(pcm);
  // Marks the data as complete. Without it the stream would stall again after the 1000 frames, as
  // it did when it was empty, instead of ending.
  push->end();
  o.frames(5000);
  const Frames first = o.firstNot(0.0f, 0, from);
  ASSERT_GE(first, 0);
  for (Frames f = first; f < first + 1000; ++f) {
    ASSERT_EQ(o.at(f, 0), 0.5f) << "mono feeds both sides";
    ASSERT_EQ(o.at(f, 1), 0.5f);
  }
  EXPECT_EQ(o.at(first + 1000, 0), 0.0f);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(push->active(), Active::Stopped);
}

TEST(kaudioLifetime, FreeingAPlayingChannelSilencesItAndFreeFromItsOwnSyncIsDeferred) {
  Offline o;
  auto a = o.engine->createUser(kStereo, 0, 1, 200, dcSource(2, 0.25f));
  auto b = o.engine->createUser(kStereo, 0, 1, 200, dcSource(2, 0.5f));
  const Id bId = b->id();
  // Drops the test's only reference from inside the channel's own callback, while the channel is
  // being mixed. It cannot be destroyed on the spot, so its destruction is left to the reaper.
  b->setSync(SyncType::Pos, Mixtime, 30000, [&](SyncId) { b.reset(); });
  a->play();
  b->play();
  o.frames(40000);
  // Makes the deferred destruction happen now, so the lookup by the id saved earlier can be
  // checked.
  o.engine->drainReaper();
  EXPECT_EQ(o.engine->channel(bId), nullptr);
  // Both channels sound at first, 0.25 + 0.5; after the point at 30000 the first one is left
  // alone.
  EXPECT_EQ(o.at(20000, 0), 0.75f);
  EXPECT_EQ(o.at(39000, 0), 0.25f) << "the freed channel is no longer mixed";
  a.reset();
  o.frames(5000);
  const Frames end = o.backend->rendered(1);
  // Only the last 1000 of the 5000 new frames are checked, which leaves time for the release to
  // reach the output.
  for (Frames f = end - 1000; f < end; ++f)
    ASSERT_EQ(o.at(f, 0), 0.0f);
}

TEST(kaudioResample, PlayedChannelAtAnotherRateKeepsItsLength) {
  Offline o;
  // One second at 48000 must last one second on the 44100 device, so 48000 source frames become
  // about 44100.
  auto ch = o.engine->createUser({48000, 2, true}, 0, 1, 300, dcSource(2, 0.5f, 48000));
  int ends = 0;
  ch->setSync(SyncType::End, 0, 0, [&](SyncId) { ++ends; });
  ch->play();
  o.frames(60000);
  const auto& rec = o.out();
  Frames nonSilent = 0;
  for (std::size_t i = 0; i < rec.size(); i += 2)
    if (std::fabs(rec[i]) > 0.25f) ++nonSilent;
  EXPECT_NEAR(double(nonSilent), 44100.0, 60.0);
  EXPECT_EQ(ends, 1);
}

}  // namespace
