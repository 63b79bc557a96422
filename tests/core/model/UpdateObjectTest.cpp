#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <set>
#include <thread>

#include "core/model/UpdateObject.h"
#include "tests/core/model/ModelTestSupport.h"

namespace kes {
namespace {

using test::Received;
using test::Recorder;

// Three fields with one change flag each, as model objects declare them.
class TSample : public TUpdateObject {
  KES_CLASS(TSample, TUpdateObject)
 public:
  using TUpdateObject::TUpdateObject;
  void SetA(std::int32_t v) { SetIntegerValue(a_, v, 1); }
  void SetB(std::string v) { SetStringValue(b_, v, 2); }
  void SetC(double v) { SetDoubleValue(c_, v, 4); }
  void SetAll(std::uint32_t flags) { SetCardinalValue(all_, all_ + 1, flags); }
  std::int32_t A() { return GetIntegerValue(a_); }
  void Mark() { Changed(); }
  void Name(std::string name) { SetChangeMessageName(std::move(name)); }
  void SendRaw(std::string type) { SendMessage(type); }
  std::function<void()> onNotify;  // runs inside NotifyChange when set

 protected:
  void NotifyChange() override {
    if (onNotify) onNotify();
    TUpdateObject::NotifyChange();
  }

 private:
  std::int32_t a_ = 0;
  std::string b_;
  double c_ = 0;
  std::uint32_t all_ = 0;
};
KES_DEFINE_CLASS(TSample)

class UpdateObjectTest : public ::testing::Test {
 protected:
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Recorder rec_;
  Ref<TSample> obj_ = Make<TSample>(Ref<IInstanceData>(instance_.get()));
  TMessageHandle Observe(int tag) {
    const TMessageHandle h = instance_->Dispatcher().CreateQueue(rec_.Proc(tag), true);
    obj_->AddObserver(h);
    return h;
  }
  std::vector<Received> Changes() {
    std::vector<Received> out;
    for (const auto& r : rec_.Snapshot())
      if (r.type == "CHANGE") out.push_back(r);
    return out;
  }
};

TEST_F(UpdateObjectTest, ThreeSettersInOneBracketSendOneMessageWithTheOredFlags) {
  Observe(1);
  Updating(*obj_, [&] {
    obj_->SetA(5);
    obj_->SetB("x");
    obj_->SetC(2.5);
    EXPECT_TRUE(rec_.Snapshot().empty()) << "published before the bracket closed";
  });
  const auto changes = Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].p0, 7);
  EXPECT_EQ(changes[0].sender, obj_->GetObjectID());
  EXPECT_EQ(obj_->GetUpdateState(), 1);
}

TEST_F(UpdateObjectTest, NestedBracketsPublishOnceAtTheOutermostEnd) {
  Observe(1);
  obj_->BeginUpdate();
  obj_->BeginUpdate();
  obj_->SetA(1);
  obj_->BeginUpdate();
  obj_->SetB("b");
  obj_->EndUpdate();
  obj_->EndUpdate();
  EXPECT_TRUE(Changes().empty());
  obj_->EndUpdate();
  const auto changes = Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].p0, 3);
  EXPECT_EQ(obj_->GetUpdateState(), 1);
}

TEST_F(UpdateObjectTest, EqualValueSendsNothingAndKeepsTheUpdateState) {
  Observe(1);
  obj_->SetA(3);
  obj_->SetA(3);
  obj_->SetB("");  // the value it already has
  EXPECT_EQ(Changes().size(), 1u);
  EXPECT_EQ(obj_->GetUpdateState(), 1);
}

TEST_F(UpdateObjectTest, ForceUpdateWithoutFlagsAdvancesStateButSendsNothing) {
  Observe(1);
  obj_->ForceUpdate();
  EXPECT_TRUE(Changes().empty());
  EXPECT_EQ(obj_->GetUpdateState(), 1);
}

TEST_F(UpdateObjectTest, ForceUpdateInsideAnUpdatePublishesAtOnceAndOnlyOnce) {
  Observe(1);
  Updating(*obj_, [&] {
    obj_->SetA(9);
    obj_->ForceUpdate();
    ASSERT_EQ(Changes().size(), 1u);
    EXPECT_EQ(Changes()[0].p0, 1);
  });
  EXPECT_EQ(Changes().size(), 1u) << "the outer EndUpdate announced the same flags again";
  EXPECT_EQ(obj_->GetUpdateState(), 1);
}

TEST_F(UpdateObjectTest, AllBitsAreSentAsMinusOne) {
  Observe(1);
  obj_->SetAll(0xFFFFFFFFu);
  ASSERT_EQ(Changes().size(), 1u);
  EXPECT_EQ(Changes()[0].p0, -1);
}

TEST_F(UpdateObjectTest, ObserverAddedTwiceGetsTwoCopiesAndRemoveTakesBoth) {
  const TMessageHandle h = Observe(1);
  obj_->AddObserver(h);
  obj_->SetA(1);
  EXPECT_EQ(Changes().size(), 2u);
  obj_->RemoveObserver(h);
  rec_.Clear();
  obj_->SetA(2);
  EXPECT_TRUE(rec_.Snapshot().empty());
}

TEST_F(UpdateObjectTest, EmptyChangeMessageNameSendsNothingButStateAdvances) {
  Observe(1);
  obj_->Name("");
  obj_->SetA(1);
  obj_->SetB("z");
  EXPECT_TRUE(rec_.Snapshot().empty());
  EXPECT_EQ(obj_->GetUpdateState(), 2);
}

TEST_F(UpdateObjectTest, ChangedPublishesAtOnceOutsideAnUpdateAndMarksInside) {
  Observe(1);
  obj_->Mark();
  EXPECT_EQ(obj_->GetUpdateState(), 1);
  Updating(*obj_, [&] {
    obj_->Mark();
    EXPECT_EQ(obj_->GetUpdateState(), 1);
  });
  EXPECT_EQ(obj_->GetUpdateState(), 2);
  EXPECT_TRUE(Changes().empty()) << "Changed alone sets no flag, so no change message";
}

TEST_F(UpdateObjectTest, ObserversInSubscriptionOrderThenCatchAllQueues) {
  auto& d = instance_->Dispatcher();
  const TMessageHandle catchAll = d.CreateQueue(rec_.Proc(9), true);
  d.SetCatchAll(catchAll, true);
  Observe(2);
  Observe(1);
  Observe(3);
  obj_->SetA(1);
  std::vector<int> order;
  for (const auto& r : rec_.Snapshot())
    order.push_back(r.tag);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 9}));
  d.DeleteQueue(catchAll);
}

TEST_F(UpdateObjectTest, MessagesSentWhilePublishingDoNotPublishAgain) {
  Observe(1);
  int notifications = 0;
  obj_->onNotify = [&] {
    ++notifications;
    obj_->SendRaw("EXTRA");  // a nested update inside publishing
    obj_->SetA(obj_->A() + 100);
  };
  obj_->SetA(1);
  EXPECT_EQ(notifications, 1);
  const auto all = rec_.Snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].type, "EXTRA");
  EXPECT_EQ(all[1].type, "CHANGE");
}

TEST_F(UpdateObjectTest, FailingPublishClosesTheBracketKeepsTheFlagsAndReachesTheCaller) {
  Observe(1);
  obj_->onNotify = [] { throw EMessage("publish failed"); };
  EXPECT_THROW(obj_->SetA(1), EMessage);
  EXPECT_EQ(obj_->UpdateDepth(), 0);
  // The section is free for another thread.
  auto* mutex = dynamic_cast<TMutex*>(obj_->CurrentMutex());
  ASSERT_NE(mutex, nullptr);
  bool entered = false;
  std::thread other([&] {
    entered = mutex->TryBeginWrite();
    if (entered) mutex->EndWrite();
  });
  other.join();
  EXPECT_TRUE(entered);
  // The flags are still pending and go out with the next successful publish.
  obj_->onNotify = nullptr;
  obj_->SetB("b");
  ASSERT_EQ(Changes().size(), 1u);
  EXPECT_EQ(Changes()[0].p0, 3);
}

TEST_F(UpdateObjectTest, UpdatingKeepsTheFirstErrorAndReturnsTheBodysValue) {
  EXPECT_EQ(Updating(*obj_, [] { return 42; }), 42);
  EXPECT_EQ(obj_->UpdateDepth(), 0);

  // Body fails: EndUpdate still runs, the body's error continues.
  EXPECT_THROW(Updating(*obj_,
                        [&] {
                          obj_->SetA(7);
                          throw EListError("body");
                        }),
               EListError);
  EXPECT_EQ(obj_->UpdateDepth(), 0);
  EXPECT_EQ(obj_->GetUpdateState(), 1) << "the change made before the error was published";

  // Both fail: the body's error wins over the publishing error.
  obj_->onNotify = [] { throw EMessage("end"); };
  try {
    Updating(*obj_, [&] {
      obj_->SetA(8);
      throw EListError("body");
    });
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "body");
  }
  EXPECT_EQ(obj_->UpdateDepth(), 0);
  // Only EndUpdate fails: its error reaches the caller.
  EXPECT_THROW(Updating(*obj_, [&] { obj_->SetA(9); }), EMessage);
  EXPECT_EQ(obj_->UpdateDepth(), 0);
}

TEST_F(UpdateObjectTest, ObjectIdsAreNonNegativeAndDistinct) {
  std::set<TObjectID> ids;
  for (int i = 0; i < 200; ++i) {
    auto o = Make<TSample>(Ref<IInstanceData>(instance_.get()));
    EXPECT_GE(o->GetObjectID(), 0);
    ids.insert(o->GetObjectID());
  }
  EXPECT_EQ(ids.size(), 200u);
}

TEST_F(UpdateObjectTest, ObserveAdapterKeepsTheSenderOfTheMessage) {
  auto adapter = Make<TObserveAdapter>(Ref<IInstanceData>(instance_.get()));
  const TMessageHandle h = instance_->Dispatcher().CreateQueue(rec_.Proc(1), true);
  Ref<IObserveAdapter> i = adapter;
  i->AddObserver(h);
  i->Notify(MakeMessage("INSTANCE_EVENT", 0));
  const auto all = rec_.Snapshot();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].type, "INSTANCE_EVENT");
  EXPECT_EQ(all[0].sender, 0);
}

TEST_F(UpdateObjectTest, UpdatesFromTwoThreadsNeverInterleave) {
  Observe(1);
  constexpr int kRounds = 200;
  std::thread first([&] {
    for (int i = 1; i <= kRounds; ++i)
      Updating(*obj_, [&] { obj_->SetA(i); });
  });
  std::thread second([&] {
    for (int i = 1; i <= kRounds; ++i)
      Updating(*obj_, [&] { obj_->SetB(std::to_string(i)); });
  });
  first.join();
  second.join();
  const auto changes = Changes();
  ASSERT_EQ(changes.size(), 2u * kRounds);
  for (const auto& c : changes)
    EXPECT_TRUE(c.p0 == 1 || c.p0 == 2) << "flags of two updates were mixed: " << c.p0;
  EXPECT_EQ(obj_->GetUpdateState(), 2 * kRounds);
}

TEST_F(UpdateObjectTest, SharedLockIsTakenOverByAThreadThatWaitedOnTheOldOne) {
  auto shared = Make<TMutex>();
  auto* own = dynamic_cast<TMutex*>(obj_->CurrentMutex());
  ASSERT_NE(own, nullptr);

  std::atomic<bool> starting{false};
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  obj_->BeginUpdate();
  std::thread waiter([&] {
    starting = true;
    obj_->BeginUpdate();  // blocks on the object's own mutex
    inside = true;
    while (!release)
      std::this_thread::yield();
    obj_->EndUpdate();
  });
  while (!starting)
    std::this_thread::yield();
  obj_->SetSharedLock(shared);  // inside an open update: the bracket moves to the new mutex
  EXPECT_EQ(obj_->CurrentMutex(), static_cast<IMutex*>(shared.get()));
  obj_->EndUpdate();
  while (!inside)
    std::this_thread::yield();
  // The waiter holds the shared mutex, not the old one.
  EXPECT_FALSE(shared->TryBeginWrite());
  ASSERT_TRUE(own->TryBeginWrite());
  own->EndWrite();
  release = true;
  waiter.join();
  ASSERT_TRUE(shared->TryBeginWrite());
  shared->EndWrite();

  // Another object on the same mutex is excluded by an update of this one.
  auto other = TBaseMutexInstanceObject::CreateShared<TSample>(Ref<IInstanceData>(instance_.get()), shared);
  obj_->BeginUpdate();
  std::atomic<bool> otherEntered{false};
  std::thread t([&] {
    other->SetA(1);
    otherEntered = true;
  });
  EXPECT_FALSE(otherEntered);
  obj_->EndUpdate();
  t.join();
  EXPECT_TRUE(otherEntered);
}

}  // namespace
}  // namespace kes
