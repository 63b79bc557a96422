/*
 * Drives the dispatcher through its public calls: a test creates queues, posts to their handles
 * and compares what a log recorded with the order, timing or thread it expects. Handlers can run
 * on threads owned by the dispatcher, so the log sits behind a mutex, and a test first waits for
 * the expected number of deliveries and then checks a copy. Sender numbers serve as message
 * labels, which is how a test tells afterwards which post an entry came from. The last argument of
 * CreateQueue picks the way of delivery: with false one dispatch thread serves the queues, with
 * true a broadcast runs the handler before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/messaging/Message.h"
#include "core/messaging/MessageDispatcher.h"
#include "core/types/Clock.h"
#include "tests/support/ManualClock.h"

namespace kes {
namespace {

using namespace std::chrono_literals;

// Records (queue tag, sender, tick at delivery, thread) for every delivery.
struct Log {
  struct Entry {
    int queue;
    TObjectID sender;
    std::int64_t tick;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Entry> entries;

  // The returned handler keeps a pointer to this log, so the log has to live as long as deliveries
  // can still arrive. The tick is read inside the handler and therefore marks the delivery, not
  // the post.
  TMessageProc Proc(int queue) {
    return [this, queue](const Ref<IBaseMessage>& m) {
      std::lock_guard lock(mutex);
      entries.push_back({queue, m->GetSender(), TickCount64(), std::this_thread::get_id()});
      cv.notify_all();
    };
  }
  // Returns false if fewer than n entries came within ten seconds. Entries that arrived before the
  // call count too, because the predicate is tested before the first sleep.
  bool Wait(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return entries.size() >= n; });
  }
  std::vector<Entry> Snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

TEST(Dispatcher, UnknownAndDeletedHandlesDropSilently) {
  TMessageDispatcher d;
  Log log;
  const TMessageHandle h = d.CreateQueue(log.Proc(1), true);
  EXPECT_LE(h, 0x7FFFFFFEu);
  d.DeleteQueue(h);
  d.DeleteQueue(h);  // twice: ignored
  d.SetCatchAll(h, true);
  d.PostMessage(h, MakeMessage("M", 0));
  // Flipping the lowest bit gives a number that differs from h and that CreateQueue never returned
  // here.
  d.PostMessage(h ^ 1u, MakeMessage("M", 0));
  d.PostMessageDelayed(h, 0, MakeMessage("M", 0));
  d.BroadcastMessage(MakeMessage("M", 0));
  std::this_thread::sleep_for(50ms);  // give a wrong delivery the chance to happen
  EXPECT_TRUE(log.Snapshot().empty());
  EXPECT_TRUE(d.CatchAllHandles().empty());
}

TEST(Dispatcher, DefaultQueuesAreServedInPostingOrderByTheDispatchThread) {
  TMessageDispatcher d;
  Log log;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto guarded = [&](TMessageProc inner) {
    // The inner handler is captured by copy because the parameter is gone once guarded returns,
    // while the two counters are shared by both queues.
    return [&, inner](const Ref<IBaseMessage>& m) {
      // A value above 1 means that a second handler was entered before the first had left.
      if (++inside > 1) overlapped = true;
      inner(m);
      --inside;
    };
  };
  const TMessageHandle a = d.CreateQueue(guarded(log.Proc(1)), false);
  const TMessageHandle b = d.CreateQueue(guarded(log.Proc(2)), false);
  constexpr int kEach = 300;
  // The thread posts odd senders to b while the test posts even ones to a. How the two streams
  // interleave is left to chance, so only the rise within each queue can be checked.
  std::thread poster([&] {
    for (int i = 0; i < kEach; ++i)
      d.PostMessage(b, MakeMessage("M", 2 * i + 1));
  });
  for (int i = 0; i < kEach; ++i)
    d.PostMessage(a, MakeMessage("M", 2 * i));
  poster.join();
  ASSERT_TRUE(log.Wait(2 * kEach));
  const auto entries = log.Snapshot();
  EXPECT_FALSE(overlapped);
  // Starts below the first senders, 0 and 1, so that the first entry of each queue passes the
  // comparison.
  TObjectID lastA = -1, lastB = -1;
  for (const auto& e : entries) {
    EXPECT_EQ(e.thread, entries.front().thread);  // one dispatch thread for all default queues
    TObjectID& last = e.queue == 1 ? lastA : lastB;
    EXPECT_GT(e.sender, last);
    last = e.sender;
  }
  EXPECT_NE(entries.front().thread, std::this_thread::get_id());
}

TEST(Dispatcher, TwoDefaultQueuesFollowTheGlobalPostingOrder) {
  TMessageDispatcher d;
  Log log;
  const TMessageHandle a = d.CreateQueue(log.Proc(1), false);
  const TMessageHandle b = d.CreateQueue(log.Proc(2), false);
  for (int i = 0; i < 20; ++i)
    d.PostMessage(i % 3 ? a : b, MakeMessage("M", i));
  ASSERT_TRUE(log.Wait(20));
  const auto entries = log.Snapshot();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].sender, i);
    // With i = 0 to 3 the messages go to queues 2, 1, 1, 2, so a dispatcher that emptied one queue
    // before the other would fail here.
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].queue, i % 3 ? 1 : 2);
  }
}

TEST(Dispatcher, DelayedMessagesAreNeverEarly) {
  TMessageDispatcher d;
  Log log;
  const TMessageHandle h = d.CreateQueue(log.Proc(1), true);
  // Zero and a negative delay are both expected to mean due at once, hence the lower bound max(0,
  // delay) below.
  const int delays[] = {120, 0, -5, 40, 250, 1};
  std::vector<std::int64_t> posted;
  for (int i = 0; i < 6; ++i) {
    // Read before the post, so the measured span can't come out shorter than the real delay.
    posted.push_back(TickCount64());
    d.PostMessageDelayed(h, delays[i], MakeMessage("M", i));
  }
  ASSERT_TRUE(log.Wait(6));
  for (const auto& e : log.Snapshot()) {
    // Deliveries come in order of due time, so the sender is needed to find the matching post.
    const auto i = static_cast<std::size_t>(e.sender);
    EXPECT_GE(e.tick - posted[i], std::max(0, delays[i])) << "message " << i;
  }
}

TEST(Dispatcher, EqualDueTimesKeepPostingOrderAndAllDueEntriesGoTogether) {
  // Declared before the dispatcher, so the manual clock is in place for the dispatcher's whole
  // life.
  test::ManualClock clock;
  TMessageDispatcher d;
  Log log;
  const TMessageHandle h = d.CreateQueue(log.Proc(1), true);
  for (int i = 0; i < 5; ++i)
    d.PostMessageDelayed(h, 500, MakeMessage("M", i));
  d.PostMessageDelayed(h, 200, MakeMessage("M", 100));  // due earlier, posted later
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(log.Snapshot().empty());  // the clock has not moved
  // With the start at 0, sender 100 is due at 200, senders 0 to 4 at 500, and sender 200, posted
  // after the advance with no delay, also at 500. Sorting by due time and then by posting order
  // gives the expected list.
  clock.Advance(500);
  d.PostMessageDelayed(h, 0, MakeMessage("M", 200));  // wakes the delay thread
  ASSERT_TRUE(log.Wait(7));
  std::vector<TObjectID> order;
  for (const auto& e : log.Snapshot())
    order.push_back(e.sender);
  EXPECT_EQ(order, (std::vector<TObjectID>{100, 0, 1, 2, 3, 4, 200}));
}

TEST(Dispatcher, CatchAllListKeepsOrderHoldsEachHandleOnceAndForgetsDeletedQueues) {
  TMessageDispatcher d;
  Log log;
  const TMessageHandle a = d.CreateQueue(log.Proc(1), true);
  const TMessageHandle b = d.CreateQueue(log.Proc(2), true);
  const TMessageHandle c = d.CreateQueue(log.Proc(3), true);
  d.SetCatchAll(b, true);
  d.SetCatchAll(a, true);
  d.SetCatchAll(c, true);
  d.SetCatchAll(b, true);  // again: moves to the end, once
  // The list grows as b, then b a, then b a c, and the repeated call takes b out and appends it.
  EXPECT_EQ(d.CatchAllHandles(), (std::vector<TMessageHandle>{a, c, b}));
  d.BroadcastMessage(MakeMessage("B", 1));
  d.DeleteQueue(c);
  d.SetCatchAll(a, false);
  d.BroadcastMessage(MakeMessage("B", 2));
  EXPECT_EQ(d.CatchAllHandles(), (std::vector<TMessageHandle>{b}));
  std::vector<std::pair<int, TObjectID>> got;
  // No wait is needed, since these queues are served inside the broadcast. The first one reaches
  // 1, 3, 2 in list order, the second only queue 2.
  for (const auto& e : log.Snapshot())
    got.emplace_back(e.queue, e.sender);
  EXPECT_EQ(got, (std::vector<std::pair<int, TObjectID>>{{1, 1}, {3, 1}, {2, 1}, {2, 2}}));
}

TEST(Dispatcher, HandlerFreeingItsOwnQueueReturnsWhileOtherThreadsWait) {
  TMessageDispatcher d;
  std::atomic<bool> returned{false};
  TMessageHandle self = 0;
  std::mutex m;
  std::condition_variable cv;
  // The handler reads self by reference, and the message is posted only after this assignment has
  // finished.
  self = d.CreateQueue(
      [&](const Ref<IBaseMessage>&) {
        d.DeleteQueue(self);  // frees its own queue: must not wait for itself
        std::lock_guard lock(m);
        // Set under the mutex, or the notification could fall between the waiter's check and its
        // sleep and be lost.
        returned = true;
        cv.notify_all();
      },
      false);
  d.PostMessage(self, MakeMessage("M", 0));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return returned.load(); }));
  }

  // Another thread freeing the queue waits until the running handler has returned.
  std::atomic<bool> entered{false}, release{false}, finished{false};
  const TMessageHandle h = d.CreateQueue(
      [&](const Ref<IBaseMessage>&) {
        entered = true;
        while (!release)
          std::this_thread::sleep_for(1ms);
        finished = true;
      },
      false);
  d.PostMessage(h, MakeMessage("M", 0));
  // Deletion must start while the handler is running, otherwise there would be nothing to wait
  // for.
  while (!entered)
    std::this_thread::yield();
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    d.DeleteQueue(h);
    deleted = true;
    EXPECT_TRUE(finished);  // never before the handler has returned
  });
  // Gives a DeleteQueue that fails to wait enough time to return and set the flag.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(deleted);
  release = true;
  deleter.join();
  EXPECT_TRUE(deleted);
}

TEST(Dispatcher, HandlesAreDistinctWhileRegistered) {
  TMessageDispatcher d;
  std::vector<TMessageHandle> handles;
  for (int i = 0; i < 2000; ++i)
    handles.push_back(d.CreateQueue(nullptr, true));
  // Sorting puts equal handles side by side, which is what adjacent_find needs to detect a
  // duplicate.
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
  for (TMessageHandle h : handles)
    EXPECT_LE(h, 0x7FFFFFFEu);
}

}  // namespace
}  // namespace kes
