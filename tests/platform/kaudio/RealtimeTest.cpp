/*
 * Checks that audio callbacks neither allocate nor take blocking locks, using global counters that
 * the rt hooks raise inside a callback scope. The first test proves that the hooks count at all;
 * the others run a busy offline device and a real callback thread. Each test notes the counters
 * first and compares against those values, because the counters are shared across tests and the
 * first one raises them on purpose.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "KaudioTestUtil.h"

using namespace kaudio;
using namespace kaudio::test;
using namespace std::chrono_literals;

namespace {

TEST(kaudioRealtime, TheHooksSeeAllocationsAndBlockingLocksInsideACallback) {
  const auto allocs = rt::allocations();
  const auto locks = rt::blockingLocks();
  rt::Mutex mutex;
  {
    // Marks this thread as being inside a callback until the block ends.
    rt::Scope scope;
    // Calls the allocation function directly, because a compiler may drop a matching new and
    // delete expression and leave nothing to count.
    void* p = ::operator new(16);
    ::operator delete(p);
    ASSERT_TRUE(mutex.try_lock());
    mutex.unlock();
    mutex.lock();
    mutex.unlock();
  }
  EXPECT_EQ(rt::allocations(), allocs + 1);
  EXPECT_EQ(rt::blockingLocks(), locks + 1) << "try_lock is allowed, lock is not";
  void* q = ::operator new(16);
  ::operator delete(q);
  mutex.lock();
  mutex.unlock();
  EXPECT_EQ(rt::allocations(), allocs + 1) << "outside a callback nothing is counted";
  EXPECT_EQ(rt::blockingLocks(), locks + 1);
}

// A busy device: eight channels with slides, pan and syncs, a played mixer with a resampled
// source, a push stream and frees during playback. The output callback must neither allocate
// nor take a blocking lock.
TEST(kaudioRealtime, OutputCallbackNeitherAllocatesNorBlocks) {
  const auto allocs = rt::allocations();
  const auto locks = rt::blockingLocks();
  {
    Offline o({{"rt", 4, 44100, 128}});
    std::vector<std::shared_ptr<UserStream>> chans;
    int syncs = 0;
    for (int i = 0; i < 8; ++i) {
      chans.push_back(
          o.engine->createUser({44100, 2, true}, speakerPair(1 + i % 2), 1, 200, rampSource(2, 30000 + i)));
      // Odd channels get mixtime syncs and even ones normal syncs, at frames 1000 to 8000, so both
      // delivery paths run.
      chans.back()->setSync(SyncType::Pos, i % 2 ? Mixtime : 0u, 1000 * Frames(i + 1),
                            [&](SyncId) { ++syncs; });
      chans.back()->setPan(i % 3 - 1.0f);
      chans.back()->play();
    }
    chans[0]->slideVolume(0.0f, 300ms);
    chans[1]->slideVolume(0.5f, 200ms);
    auto mixer = o.engine->createMixer({44100, 2, true}, MixerNonStop, 1, 100);
    auto src = o.engine->createUser({48000, 1, true}, Decode, 0, 0, dcSource(1, 0.1f));
    mixer->add(src);
    mixer->play();
    auto push = o.engine->createPush({44100, 2, true}, 0, 1, 100);
    push->play();
    for (int step = 0; step < 50; ++step) {
      // Each step supplies 441 frames but plays 2000, so the push stream also runs dry again and
      // again.
      std::vector<float> data(2 * 441, 0.2f);
      push->put(data);
      o.frames(2000);
      // By now 42000 frames have played, so the freed channel's sync at 8000 has long fired and
      // the total of 8 still holds.
      if (step == 20) chans.pop_back();
    }
    EXPECT_EQ(syncs, 8);
  }
  EXPECT_EQ(rt::allocations(), allocs);
  EXPECT_EQ(rt::blockingLocks(), locks);
}

TEST(kaudioRealtime, RealCallbackThreadNeitherAllocatesNorBlocks) {
  const auto allocs = rt::allocations();
  const auto locks = rt::blockingLocks();
  {
    Engine engine(std::make_unique<NullBackend>(1, 2, 44100));
    auto device = engine.initDevice(1, 44100);
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    auto ch = engine.createUser({44100, 2, true}, 0, 1, 100, rampSource(2, 8820));
    ch->setSync(SyncType::End, 0, 0, [&](SyncId) {
      std::lock_guard lock(m);
      ended = true;
      cv.notify_all();
    });
    ch->slideVolume(0.5f, 100ms);
    ch->play();
    std::unique_lock lock(m);
    // The predicate covers an end that was signalled before the wait began, and the limit turns a
    // stalled callback thread into a failure instead of a hang. The source lasts 8820 frames,
    // about 200 ms.
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return ended; }));
  }
  EXPECT_EQ(rt::allocations(), allocs);
  EXPECT_EQ(rt::blockingLocks(), locks);
}

}  // namespace
