/*
 * Checks the default, synchronous, thread and GUI message queues, then instance objects that own a
 * thread queue, and last the thread class with its signals and calls into the GUI thread. Messages
 * enter through the dispatcher under a queue's handle and come out in the handler given to
 * SetHandler, where a Collector notes type, sender and thread. The GUI queue does its work only
 * when the test runs the fake event loop, so its results can be read directly, while a queue with
 * a thread of its own has to be waited for. Several tests hold a handler back with a mutex or a
 * flag to fix an order that would otherwise depend on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/InstanceObject.h"
#include "tests/support/FakeGuiLoop.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using namespace std::chrono_literals;

// Collects handled messages; Wait() blocks until `n` arrived (bounded, so a fault fails the
// test instead of hanging it).
class Collector {
 public:
  // The three lists grow together under one lock, so the same index describes the same message in
  // each of them.
  void Add(const Ref<IBaseMessage>& m) {
    std::lock_guard lock(mutex_);
    types_.push_back(m->GetMessageType());
    senders_.push_back(m->GetSender());
    threads_.push_back(std::this_thread::get_id());
    cv_.notify_all();
  }
  // Returns whether n messages arrived within the limit. Messages collected before the call count
  // as well, and extra ones do no harm.
  bool Wait(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return types_.size() >= n; });
  }
  std::vector<std::string> Types() {
    std::lock_guard lock(mutex_);
    return types_;
  }
  std::vector<TObjectID> Senders() {
    std::lock_guard lock(mutex_);
    return senders_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> types_;
  std::vector<TObjectID> senders_;
  std::vector<std::thread::id> threads_;
};

class Queues : public ::testing::Test {
 protected:
  // Must stay above dispatcher_, which is a reference obtained from this instance, because members
  // are initialised in the order of declaration. GoogleTest builds a new fixture for each test.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  TMessageDispatcher& dispatcher_ = instance_->Dispatcher();
};

TEST_F(Queues, ThreadQueueKeepsEachPostersOrderAndNeverRunsInParallel) {
  Collector got;
  std::atomic<int> inHandler{0};
  std::atomic<bool> overlapped{false};
  TThreadMessageQueue queue(instance_, "TPoster");
  queue.SetHandler([&](const Ref<IBaseMessage>& m) {
    // The count goes above 1 only if two threads are inside the handler at the same moment.
    if (++inHandler > 1) overlapped = true;
    got.Add(m);
    --inHandler;
  });
  constexpr int kPosters = 4, kEach = 500;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      // The sender encodes poster and index: poster 2 at index 7 sends 200007, and dividing by
      // 100000 gives 2 again. This works as long as kEach stays below 100000.
      for (int i = 0; i < kEach; ++i)
        dispatcher_.PostMessage(queue.GetHandle(), MakeMessage("M", p * 100000 + i));
    });
  }
  for (auto& t : posters)
    t.join();
  ASSERT_TRUE(got.Wait(kPosters * kEach));
  EXPECT_FALSE(overlapped);
  std::map<int, TObjectID> last;
  for (TObjectID s : got.Senders()) {
    const int poster = static_cast<int>(s / 100000);
    // A poster's first message has no predecessor to compare with. Nothing is expected about the
    // order between different posters.
    if (last.count(poster)) {
      EXPECT_GT(s, last[poster]) << "poster " << poster << " out of order";
    }
    last[poster] = s;
  }
  const auto threads = got.Threads();
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  for (auto id : threads)
    EXPECT_EQ(id, threads.front());
}

TEST_F(Queues, ThreadQueueIsNamedAfterItsOwner) {
  std::atomic<int> tid{0};
  Collector got;
  TThreadMessageQueue queue(instance_, "TPlaybackControl");
  queue.SetHandler([&](const Ref<IBaseMessage>& m) {
    // Has to be read inside the handler, since that is where the queue's own thread runs. It is
    // stored before Add, so it is set by the time Wait returns.
    tid = ThreadRegistry::CurrentTid();
    got.Add(m);
  });
  dispatcher_.PostMessage(queue.GetHandle(), MakeMessage("M", 0));
  ASSERT_TRUE(got.Wait(1));
  EXPECT_EQ(ThreadRegistry::Name(tid), "MessageThread TPlaybackControl");
}

TEST_F(Queues, MessagesPostedAfterDestructionBeganAreNeverHandled) {
  std::atomic<int> handled{0};
  std::atomic<bool> entered{false};
  auto queue = std::make_unique<TThreadMessageQueue>(instance_, "TOwner");
  std::mutex gate;
  // Taken before any message is posted, so the first one is sure to block in the handler.
  std::unique_lock block(gate);
  queue->SetHandler([&](const Ref<IBaseMessage>&) {
    entered = true;
    std::lock_guard wait(gate);  // the first message holds the worker until released
    ++handled;
  });
  const TMessageHandle h = queue->GetHandle();
  dispatcher_.PostMessage(h, MakeMessage("FIRST", 0));
  dispatcher_.PostMessage(h, MakeMessage("SECOND", 0));  // pending when destruction begins
  // Destruction may begin only once FIRST is inside the handler. If it began earlier, FIRST could
  // be dropped as pending and the count would be 0.
  while (!entered)
    std::this_thread::yield();
  // Runs on a thread of its own because the worker is still held in the handler, and the test must
  // go on to post LATE and open the gate.
  std::thread destroyer([&] { queue.reset(); });
  // The vanished handle is the sign that destruction has begun, so LATE is posted after that point
  // for certain.
  while (dispatcher_.IsRegistered(h))
    std::this_thread::yield();
  dispatcher_.PostMessage(h, MakeMessage("LATE", 0));
  // Must come before the join: the worker can't finish while the gate is shut, and a destructor
  // waiting for the worker would never end.
  block.unlock();
  destroyer.join();
  EXPECT_EQ(handled, 1);  // the first finishes; neither the pending nor the late one runs
}

TEST_F(Queues, EMessageIsLoggedOnceAsErrorInEveryKindAndOthersAreDiscarded) {
  test::FakeGuiLoop loop;
  for (const char* kind : {"default", "sync", "thread", "gui"}) {
    // Cleared for each kind, so that the count of one error below covers this kind alone.
    instance_->Logger().Clear();
    std::unique_ptr<TMessageQueue> queue;
    if (std::string(kind) == "default") queue = std::make_unique<TDefaultMessageQueue>(instance_, "T");
    if (std::string(kind) == "sync") queue = std::make_unique<TSyncMessageQueue>(instance_, "T");
    if (std::string(kind) == "thread") queue = std::make_unique<TThreadMessageQueue>(instance_, "T");
    if (std::string(kind) == "gui") queue = std::make_unique<TVCLMessageQueue>(instance_, "T");
    Collector got;
    queue->SetHandler([&](const Ref<IBaseMessage>& m) {
      // Recorded before throwing, so the failing messages count towards the three that Wait
      // expects.
      got.Add(m);
      if (m->GetMessageType() == "FAIL") throw EMessage("Cannot open the file");
      if (m->GetMessageType() == "CRASH") throw std::runtime_error("other failure");
    });
    for (const char* type : {"FAIL", "CRASH", "AFTER"})
      dispatcher_.PostMessage(queue->GetHandle(), MakeMessage(type, 0));
    // The GUI queue handles nothing by itself, so without this the wait below would run into its
    // limit.
    if (std::string(kind) == "gui") loop.RunPending();
    ASSERT_TRUE(got.Wait(3)) << kind;  // the queue goes on after both failures
    EXPECT_EQ(got.Types(), (std::vector<std::string>{"FAIL", "CRASH", "AFTER"})) << kind;
    // AFTER has been collected by now, and messages are handled one after another, so the error
    // from FAIL is already in the log. CRASH must not add a second one.
    EXPECT_EQ(instance_->Logger().Count(lcError), 1u) << kind;
    const auto entries = instance_->Logger().Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().text, "Cannot open the file") << kind;
  }
  // In the GUI queue the other failure reaches the GUI's handler, the EMessage does not.
  EXPECT_EQ(loop.Unhandled().size(), 1u);
}

TEST_F(Queues, SyncQueueRunsInThePostingThreadAndQueueWithoutHandlerDrops) {
  Collector got;
  TSyncMessageQueue queue(instance_, "T");
  // Without a handler the message is thrown away rather than kept: it must not turn up once a
  // handler is set.
  dispatcher_.PostMessage(queue.GetHandle(), MakeMessage("DROPPED", 0));
  queue.SetHandler([&](const Ref<IBaseMessage>& m) { got.Add(m); });
  dispatcher_.PostMessage(queue.GetHandle(), MakeMessage("M", 0));
  ASSERT_EQ(got.Types(), std::vector<std::string>{"M"});  // before the post returned
  EXPECT_EQ(got.Threads().front(), std::this_thread::get_id());
}

TEST_F(Queues, GuiQueueHandlesOnePerWakeAndYieldsWhileWakesWait) {
  test::FakeGuiLoop loop;
  Collector got;
  TVCLMessageQueue queue(instance_, "TForm");
  queue.SetHandler([&](const Ref<IBaseMessage>& m) { got.Add(m); });
  for (int i = 0; i < 3; ++i)
    dispatcher_.PostMessage(queue.GetHandle(), MakeMessage("M", i));
  EXPECT_TRUE(got.Types().empty());    // only the GUI thread runs the handler
  EXPECT_EQ(loop.QueuedEvents(), 3u);  // one wake per post
  ASSERT_TRUE(loop.RunOne());
  // The first wake handles a single message although three are waiting, because two more wakes are
  // still queued and will fetch the others.
  EXPECT_EQ(got.Types().size(), 1u);  // two more wakes wait: back to the event loop
  ASSERT_TRUE(loop.RunOne());
  ASSERT_TRUE(loop.RunOne());
  EXPECT_EQ(got.Senders(), (std::vector<TObjectID>{0, 1, 2}));
  for (auto id : got.Threads())
    EXPECT_EQ(id, std::this_thread::get_id());

  // With the wakes lost, one remaining wake drains the rest in one go.
  for (int i = 3; i < 6; ++i)
    dispatcher_.PostMessage(queue.GetHandle(), MakeMessage("M", i));
  // Drops the wakes but not the messages, so 3, 4 and 5 stay in the queue. The post of 6 brings
  // one new wake, which finds no other behind it and handles all four, making seven in total.
  loop.LoseWakes();
  dispatcher_.PostMessage(queue.GetHandle(), MakeMessage("M", 6));
  loop.RunPending();
  EXPECT_EQ(got.Senders().size(), 7u);
}

// A queue behind a slow handler keeps every message, and warns once when its backlog passes the
// high mark, again only after it fell below the low mark.
TEST_F(Queues, BacklogWatchWarnsOncePerRiseAndKeepsEveryMessage) {
  test::FakeGuiLoop loop;
  Collector got;
  TVCLMessageQueue gui(instance_, "TForm");
  gui.SetHandler([&](const Ref<IBaseMessage>& m) { got.Add(m); });
  std::atomic<int> guiWarnings{0};
  // The arguments are the high mark, the low mark and the callback. The count is read straight
  // after posting, so the callback has to run before PostMessage returns.
  gui.SetBacklogWatch(5, 2, [&] { ++guiWarnings; });
  const auto post = [&](int n) {
    for (int i = 0; i < n; ++i)
      dispatcher_.PostMessage(gui.GetHandle(), MakeMessage("M", 0));
  };
  post(5);
  EXPECT_EQ(guiWarnings, 0) << "five waiting are not more than five";
  // The sixth waiting message is the first to exceed the high mark of 5.
  post(1);
  EXPECT_EQ(guiWarnings, 1);
  post(4);
  EXPECT_EQ(guiWarnings, 1) << "one warning per rise";
  // Takes one of ten messages away. Nine is still above the low mark of 2, so the watch stays
  // silent when the next post raises the backlog again.
  ASSERT_TRUE(loop.RunOne());
  post(1);
  EXPECT_EQ(guiWarnings, 1) << "nine waiting is not below the low mark";
  // Empties the queue, which takes the backlog below 2 and arms the warning again. The total is 5
  // + 1 + 4 + 1 = 11.
  loop.RunPending();
  EXPECT_EQ(got.Types().size(), 11u) << "every message is handled";
  post(6);
  EXPECT_EQ(guiWarnings, 2) << "after the backlog fell, the next rise warns again";
  loop.RunPending();

  // The same for a thread queue whose handler is held up.
  std::mutex hold;
  // Locked before the first post so that the handler can't finish any message while the backlog
  // builds up.
  std::unique_lock held(hold);
  // Declared before the queue and therefore destroyed after it, so the worker never adds to a dead
  // collector.
  Collector slow;
  TThreadMessageQueue thread(instance_, "TSlow");
  thread.SetHandler([&](const Ref<IBaseMessage>& m) {
    std::lock_guard wait(hold);
    slow.Add(m);
  });
  std::atomic<int> threadWarnings{0};
  thread.SetBacklogWatch(5, 2, [&] { ++threadWarnings; });
  for (int i = 0; i < 12; ++i)
    dispatcher_.PostMessage(thread.GetHandle(), MakeMessage("M", i));
  // At most one of the twelve messages is in the handler, so at least eleven wait, well over the
  // mark, yet one warning is all that is allowed.
  EXPECT_EQ(threadWarnings, 1);
  held.unlock();
  ASSERT_TRUE(slow.Wait(12));
  EXPECT_EQ(threadWarnings, 1);
}

TEST_F(Queues, GuiQueuePollsOnlyWhenConfigured) {
  test::FakeGuiLoop loop;
  for (bool polling : {false, true}) {
    // Written before the queue is made, so each pass checks a queue created under the setting in
    // question.
    instance_->Config().WriteOnOff("Kestrova", "Options", "MessageQueuePolling", polling);
    Collector got;
    TVCLMessageQueue queue(instance_, "TForm");
    queue.SetHandler([&](const Ref<IBaseMessage>& m) { got.Add(m); });
    dispatcher_.PostMessage(queue.GetHandle(), MakeMessage("M", 0));
    // With the wake gone, only a timer can still lead to the message, and a timer helps only when
    // polling is on.
    loop.LoseWakes();
    loop.FireTimers();
    EXPECT_EQ(got.Types().size(), polling ? 1u : 0u) << "polling " << polling;
  }
}

TEST_F(Queues, GuiQueueMustBeMadeOnTheGuiThreadAndDropsPendingWhenFreed) {
  test::FakeGuiLoop loop;
  // The expectation sits inside the thread function because an exception that left it would end
  // the whole process.
  std::thread other([&] { EXPECT_THROW(TVCLMessageQueue(instance_, "TForm"), Exception); });
  other.join();
  Collector got;
  auto queue = std::make_unique<TVCLMessageQueue>(instance_, "TForm");
  queue->SetHandler([&](const Ref<IBaseMessage>& m) { got.Add(m); });
  dispatcher_.PostMessage(queue->GetHandle(), MakeMessage("M", 0));
  // Freed with a message still pending. Running the loop afterwards must not reach the handler of
  // the dead queue.
  queue.reset();
  loop.RunPending();
  EXPECT_TRUE(got.Types().empty());
}

// An object with a thread queue handles its messages under its own lock.
class TWorkerObject : public TInstanceObject {
  KES_CLASS(TWorkerObject, TInstanceObject)
 public:
  explicit TWorkerObject(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  Collector got;
  std::atomic<bool> lockedWhileHandling{false};
  std::recursive_mutex lock;

 protected:
  void CreateMessageQueue() override {
    messageQueue_ = std::make_unique<TThreadMessageQueue>(Instance(), std::string(kClassName));
  }
  void Lock() override { lock.lock(); }
  void Unlock() override { lock.unlock(); }
  void HandleMessage(const Ref<IBaseMessage>& m) override {
    bool freeElsewhere = true;
    // The check needs a second thread: a recursive mutex lets its owner lock it again, so trying
    // from the handler's own thread would succeed whether or not it was held.
    std::thread probe([&] {
      freeElsewhere = lock.try_lock();
      if (freeElsewhere) lock.unlock();
    });
    probe.join();
    // Stored before the message is added, so a test that has waited for the message can read it.
    lockedWhileHandling = !freeElsewhere;
    got.Add(m);
  }
};
KES_DEFINE_CLASS(TWorkerObject)

TEST_F(Queues, InstanceObjectQueueRunsHandlerAndIsWithdrawnAtDestruction) {
  Ref<TWorkerObject> object = Make<TWorkerObject>(Ref<IInstanceData>(instance_));
  ASSERT_NE(object->MessageQueue(), nullptr);
  const TMessageHandle h = object->MessageQueue()->GetHandle();
  dispatcher_.PostMessage(h, MakeMessage("HELLO", 0));
  ASSERT_TRUE(object->got.Wait(1));
  EXPECT_EQ(object->got.Types().front(), "HELLO");
  EXPECT_TRUE(object->lockedWhileHandling);
  // The queue's thread may still hold the object for the delivery that just ran; the last
  // reference then goes there, and the queue is withdrawn when it does.
  object.Reset();
  EXPECT_TRUE(test::WaitUntil([&] { return !dispatcher_.IsRegistered(h); }));
}

// Drops the last reference to itself from inside its own handler, on its own queue's thread.
std::atomic<int> gSelfFreed{0};
class TSelfFreeing : public TInstanceObject {
  KES_CLASS(TSelfFreeing, TInstanceObject)
 public:
  explicit TSelfFreeing(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  ~TSelfFreeing() override { ++gSelfFreed; }
  // Keeps the object alive through itself until the handler lets go, which makes the queue's
  // thread the place where the last reference ends.
  Ref<TSelfFreeing> self;
  // Owned by the test rather than the object, so it can still be read after the object is gone.
  Collector* got = nullptr;

 protected:
  void CreateMessageQueue() override {
    messageQueue_ = std::make_unique<TThreadMessageQueue>(Instance(), std::string(kClassName));
  }
  void HandleMessage(const Ref<IBaseMessage>& m) override {
    self.Reset();  // the last outside reference goes while the handler runs
    // Reads a member after the object's own reference was dropped, so the delivery must hold the
    // object until the handler has returned.
    got->Add(m);
  }
};
KES_DEFINE_CLASS(TSelfFreeing)

TEST_F(Queues, ObjectReleasedInsideItsOwnHandlerIsFreedAfterItReturns) {
  Collector got;
  gSelfFreed = 0;
  // Starts with a count of 0, so that the self reference below is the only one. Make would leave
  // the test holding a second one.
  TSelfFreeing* raw = MakeUnreferenced<TSelfFreeing>(Ref<IInstanceData>(instance_));
  raw->got = &got;
  raw->self = Ref<TSelfFreeing>(raw);
  // Fetched before the post, because from then on the object may be freed at any moment and raw
  // must not be used again.
  const TMessageHandle h = raw->MessageQueue()->GetHandle();
  dispatcher_.PostMessage(h, MakeMessage("GO", 0));
  ASSERT_TRUE(got.Wait(1));
  // The collector is filled from inside the handler, before the object is destroyed, so the
  // earlier wait doesn't prove that the destructor has run.
  while (gSelfFreed == 0)
    std::this_thread::yield();  // freed on its queue's own thread
  EXPECT_EQ(gSelfFreed, 1);
  EXPECT_FALSE(dispatcher_.IsRegistered(h));
}

TEST(SimpleThread, RemembersASignalGivenWhileNotWaiting) {
  std::atomic<int> stage{0};
  std::atomic<bool> returnedAtOnce{false};
  // With true as the first argument the body waits for Start. The next test passes false and never
  // calls Start.
  TSimpleThread thread(true, [&](TThreadContext& ctx) {
    // Holds the body back until the signal has been given, so that it certainly arrives while
    // nobody is waiting.
    while (stage < 1)
      std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    ctx.WaitForSignal(60000);  // the signal came before the wait
    // A lost signal would cost the full 60 seconds, so half of that separates the two cases
    // clearly even on a slow machine.
    returnedAtOnce = std::chrono::steady_clock::now() - start < 30s;
    stage = 2;
    // The condition is tested again after every wait, so a return for any other reason doesn't end
    // the body early.
    while (!ctx.Terminated())
      ctx.WaitForSignal(60000);
  });
  thread.Start();
  thread.Signal();
  stage = 1;
  while (stage < 2)
    std::this_thread::yield();
  EXPECT_TRUE(returnedAtOnce);
  // The destructor ends the 60 s wait at once: terminate wakes the thread.
}

TEST(SimpleThread, SynchronizeRunsOnTheGuiThreadAlsoWhileItWaitsForTheThread) {
  test::FakeGuiLoop loop;
  std::thread::id ranOn;
  std::atomic<bool> synced{false};
  {
    TSimpleThread thread(false, [&](TThreadContext& ctx) {
      ctx.Synchronize([&] { ranOn = std::this_thread::get_id(); });
      synced = true;
    });
    // Leaves the scope only after the Synchronize call has been queued. The loop is not run here,
    // so the call can be served only while the thread object is being destroyed.
    while (loop.QueuedEvents() == 0)
      std::this_thread::yield();
    // Freeing the thread on the GUI thread serves its pending Synchronize instead of deadlocking.
  }
  EXPECT_TRUE(synced);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  loop.RunPending();  // the posted call finds nothing left to do
}

}  // namespace
}  // namespace kes
