/*
 * Checks the observable list: its order, the metadata record kept for each position, the deletion
 * hooks and the messages sent to observers. A test list tags a record with its item's name on
 * insertion, so comparing Names with Tags shows whether items and records still line up. Changes
 * made in one update are collected and announced when it ends. Changes of the items themselves
 * reach the list through its message queue, which runs either in the changing thread or by way of
 * the dispatch thread, and tests using the latter must wait for it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/messaging/MessageQueue.h"
#include "core/model/BaseList.h"
#include "tests/core/model/ModelTestSupport.h"

namespace kes {
namespace {

using test::Received;
using test::Recorder;

// Gives the tests something to query for: objects with this interface have a name, and TPlain
// objects do not have it.
struct IMarked : virtual IInterface {
  KES_IID("{7D1C6A52-3B0E-4F29-9E61-2A8C4D5B7F10}");
  virtual std::string Name() = 0;
};
KES_REGISTER_INTERFACE(IMarked);

// An observable item that announces a change with the flags it is given.
class TItem : public TUpdateObject, public virtual IMarked {
  KES_CLASS(TItem, TUpdateObject)
 public:
  TItem(Ref<IInstanceData> instance, std::string name) : TUpdateObject(std::move(instance)), name_(name) {}
  explicit TItem(Ref<IInstanceData> instance) : TItem(std::move(instance), "") {}
  // The flags are merged inside an update, and observers hear of them when the update ends.
  void Touch(std::uint32_t flags) {
    Updating(*this, [&] { changeFlags_ |= flags; });
  }
  std::string Name() override { return name_; }

 private:
  std::string name_;
};
KES_DEFINE_CLASS(TItem)

// An object that is neither observable nor marked.
class TPlain : public TInterfacedObject {};

struct TTaggedMetadata : TBaseListItemMetadata {
  std::string tag;
};

// Counts the hooks, tags every record with its item's name and refuses to delete "keep".
class TTestList : public TObservableList {
  KES_CLASS(TTestList, TObservableList)
 public:
  // The flag is stored only after the base constructor has run. CreateMessageQueue reads it, so
  // that method must not be needed before construction is complete.
  explicit TTestList(Ref<IInstanceData> instance, bool syncQueue = false)
      : TObservableList(std::move(instance)), syncQueue_(syncQueue) {}
  int inserts = 0;
  int deletes = 0;
  std::vector<std::string> deleted;  // "name@index" per deletion hook, in call order
  // The cast holds because CreateMetadata makes nothing but tagged records.
  std::string Tag(std::int32_t i) { return static_cast<TTaggedMetadata&>(Metadata(i)).tag; }
  void Relay(std::int32_t flags, TObjectID id) { ItemChanged(flags, id); }

 protected:
  // The synchronous queue handles item messages in the thread that changes the item, which makes
  // the relay testable without waiting. The default goes through the dispatch thread.
  void CreateMessageQueue() override {
    if (syncQueue_)
      messageQueue_ = std::make_unique<TSyncMessageQueue>(Instance(), "TTestList");
    else
      TObservableList::CreateMessageQueue();
  }
  std::unique_ptr<TBaseListItemMetadata> CreateMetadata() override {
    return std::make_unique<TTaggedMetadata>();
  }
  // The record for this index already exists when the hook runs. An item without a name leaves its
  // tag empty.
  void AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) override {
    TObservableList::AfterInsertItem(item, index);
    ++inserts;
    if (auto m = Query<IMarked>(item)) static_cast<TTaggedMetadata&>(Metadata(index)).tag = m->Name();
  }
  // Only ever takes the permission away, for an item called "keep", and otherwise leaves the given
  // answer alone.
  void CanDeleteItem(std::int32_t index, bool, bool& ioAllow) override {
    if (auto m = Query<IMarked>(GetListItem(index)); m && m->Name() == "keep") ioAllow = false;
  }
  // Notes the index the item had when it was removed, which reveals the order in which Clear
  // works.
  void AfterDeleteItem(const Ref<IInterface>& item, std::int32_t index, bool clearing) override {
    TObservableList::AfterDeleteItem(item, index, clearing);
    ++deletes;
    if (auto m = Query<IMarked>(item)) deleted.push_back(m->Name() + "@" + std::to_string(index));
  }

 private:
  bool syncQueue_;
};
KES_DEFINE_CLASS(TTestList)

class ListTest : public ::testing::Test {
 protected:
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  // Built from instance_, so it has to be declared after it.
  Ref<IInstanceData> data_{instance_.get()};
  Recorder rec_;

  Ref<TItem> Item(std::string name) { return Make<TItem>(data_, std::move(name)); }
  Ref<TTestList> List(bool syncQueue = false) { return Make<TTestList>(data_, syncQueue); }
  // With direct set, messages are recorded in the thread that changes the list and can be checked
  // at once. Otherwise the dispatch thread delivers them. The 1 passed to the recorder comes back
  // as the first field of each Received.
  TMessageHandle Watch(const Ref<TTestList>& list, bool direct = true) {
    const TMessageHandle h = instance_->Dispatcher().CreateQueue(rec_.Proc(1), direct);
    list->AddObserver(h);
    return h;
  }
  // Works only for lists whose items all have a name, since the result of the query is used
  // unchecked.
  static std::string Names(const Ref<TTestList>& list) {
    std::string out;
    for (std::int32_t i = 0; i < list->GetCount(); ++i)
      out += Query<IMarked>(list->GetListItem(i))->Name();
    return out;
  }
  static std::string Tags(const Ref<TTestList>& list) {
    std::string out;
    for (std::int32_t i = 0; i < list->GetCount(); ++i)
      out += list->Tag(i);
    return out;
  }
};

TEST_F(ListTest, AddAnswersTheIndexAndMoveCarriesTheMetadata) {
  auto list = List();
  EXPECT_EQ(list->Add(Item("A")), 0);
  EXPECT_EQ(list->Add(Item("B")), 1);
  list->Add(Item("C"));
  // The second index is the final position: taking A out of ABC gives BC, and putting it at 2
  // gives BCA.
  list->Move(0, 2);
  EXPECT_EQ(Names(list), "BCA");
  EXPECT_EQ(Tags(list), "BCA");
  list->Move(2, 0);
  EXPECT_EQ(Names(list), "ABC");
  EXPECT_EQ(Tags(list), "ABC");
}

TEST_F(ListTest, IndexErrorsLeaveTheListAsItWas) {
  auto list = List();
  list->Add(Item("A"));
  list->Add(Item("B"));
  // Observing starts after the two valid insertions, so a recorded message could only come from a
  // call that failed.
  Watch(list);
  EXPECT_THROW(list->GetListItem(2), EListError);
  EXPECT_THROW(list->GetListItem(-1), EListError);
  EXPECT_THROW(list->Insert(3, Item("X")), EListError);
  EXPECT_THROW(list->Move(0, 2), EListError);
  EXPECT_THROW(list->Delete(5), EListError);
  EXPECT_EQ(Names(list), "AB");
  EXPECT_EQ(Tags(list), "AB");
  // A call that raises has to close the update it opened. Otherwise later changes would never be
  // announced.
  EXPECT_EQ(list->UpdateDepth(), 0);
  EXPECT_TRUE(rec_.Snapshot().empty());
  list->Insert(2, Item("C"));  // at the end is allowed
  EXPECT_EQ(Names(list), "ABC");
}

TEST_F(ListTest, StructuralChangesAnnounceListChangeWithFlagOneThroughTheDispatchThread) {
  auto list = List();
  Watch(list, false);  // a queued observer: delivered by the dispatch thread
  // Three changes in one update must produce a single message.
  Updating(*list, [&] {
    list->Add(Item("A"));
    list->Add(Item("B"));
    list->Delete(0);
  });
  ASSERT_TRUE(rec_.WaitFor(1));
  // Waiting for the first message does not rule out a second. Draining lets a surplus one arrive
  // before the count is checked.
  test::DrainDispatchThread(*instance_);
  const auto all = rec_.Snapshot();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].type, "LIST_CHANGE");
  EXPECT_EQ(all[0].p0, 1);
  EXPECT_EQ(all[0].sender, list->GetObjectID());
}

TEST_F(ListTest, ItemChangeIsRelayedByTheDispatchThreadWithoutListChange) {
  auto list = List();
  auto x = Item("X");
  list->Add(x);
  Watch(list, false);
  // Two hops follow: the item's change is posted to the list, and the list then posts its own
  // message to the observer.
  x->Touch(2);
  ASSERT_TRUE(rec_.WaitFor(1));
  test::DrainDispatchThread(*instance_);
  test::DrainDispatchThread(*instance_);  // the relay itself posts once more
  const auto all = rec_.Snapshot();
  ASSERT_EQ(all.size(), 1u);
  // Names the item and its flags as data, with the list as the sender.
  EXPECT_EQ(all[0], (Received{1, "LIST_ITEMCHANGE", x->GetObjectID(), 2, list->GetObjectID()}));
}

TEST_F(ListTest, ItemChangesInOneUpdateAreMergedPerItemAfterTheListChange) {
  auto list = List(true);  // relays run in the changing thread, inside the list's update
  auto x = Item("X");
  auto y = Item("Y");
  list->Add(x);
  list->Add(y);
  Watch(list);
  // Holding the list's update open keeps the relayed changes back until the end, so they can be
  // merged.
  Updating(*list, [&] {
    // A structural change in the same update, to show that LIST_CHANGE goes out before the item
    // messages.
    list->Add(Item("Z"));
    x->Touch(1);
    y->Touch(8);
    x->Touch(2);
    x->Touch(4);
    EXPECT_TRUE(rec_.Snapshot().empty());
  });
  const auto all = rec_.Snapshot();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].type, "LIST_CHANGE");
  EXPECT_EQ(all[0].p0, 1);
  // Each item once, in the order of its latest change: Y, then X with 1 | 2 | 4.
  EXPECT_EQ(all[1], (Received{1, "LIST_ITEMCHANGE", y->GetObjectID(), 8, list->GetObjectID()}));
  EXPECT_EQ(all[2], (Received{1, "LIST_ITEMCHANGE", x->GetObjectID(), 7, list->GetObjectID()}));
}

TEST_F(ListTest, DeletedItemsAreNoLongerRelayed) {
  auto list = List(true);
  auto x = Item("X");
  auto y = Item("Y");
  list->Add(x);
  list->Add(y);
  // The same object is in the list twice. After both entries are removed, the list must no longer
  // relay its changes.
  list->Add(x);
  list->Remove(x);
  list->Clear();
  // Observes only now, so that the removals above do not show up and an empty recording means that
  // nothing was relayed.
  Watch(list);
  x->Touch(1);
  y->Touch(1);
  EXPECT_TRUE(rec_.Snapshot().empty());
}

TEST_F(ListTest, ItemsOutliveTheirListAndItsStaleSubscriptionIsHarmless) {
  auto x = Item("X");
  {
    // The list is freed at the end of this block, while x keeps its subscription to it.
    auto list = List();
    list->Add(x);
  }
  x->Touch(1);  // posts to the freed list's handle: dropped by the dispatcher
  test::DrainDispatchThread(*instance_);
  EXPECT_EQ(x->GetUpdateState(), 1);
  EXPECT_EQ(x->RefCount(), 1) << "the list released its reference";
}

// The change is flagged although the item stays. Clear behaves differently and sends nothing when
// it removed nothing.
TEST_F(ListTest, RefusedDeleteAnswersFalseAndStillAnnouncesTheChange) {
  auto list = List();
  list->Add(Item("keep"));
  Watch(list);
  EXPECT_FALSE(list->Delete(0));
  EXPECT_EQ(list->GetCount(), 1);
  const auto all = rec_.Snapshot();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].type, "LIST_CHANGE");
  EXPECT_EQ(all[0].p0, 1);
}

TEST_F(ListTest, ClearRemovesFromTheFrontAndKeepsRecordsWithTheirItems) {
  auto list = List();
  for (auto name : {"A", "keep", "B", "C"})
    list->Add(Item(name));
  Watch(list);
  list->Clear();
  // A goes from index 0. "keep" then sits at 0 and is refused, so B is removed from 1, and C moves
  // up to 1 and is removed from there.
  EXPECT_EQ(list->deleted, (std::vector<std::string>{"A@0", "B@1", "C@1"}));
  EXPECT_EQ(Names(list), "keep");
  EXPECT_EQ(Tags(list), "keep");
  const auto all = rec_.Snapshot();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].type, "LIST_CHANGE");
}

TEST_F(ListTest, LargeListKeepsItemsAndRecordsAlignedThroughDeletesAndClear) {
  auto list = List();
  constexpr int kCount = 10000;
  // The item in the middle, at 5000, is the one that cannot be deleted.
  for (int i = 0; i < kCount; ++i)
    list->Add(Item(i == kCount / 2 ? "keep" : std::to_string(i)));
  // Sends the first item to the far end, so nearly every position shifts by one. Afterwards index
  // 1 holds "2", which the next line deletes.
  list->Move(0, kCount - 1);
  ASSERT_TRUE(list->Delete(1));
  // Samples the start, a third of the way and the end. One item is gone, so the last valid index
  // is kCount - 2.
  for (std::int32_t i : {0, kCount / 3, kCount - 2})
    EXPECT_EQ(list->Tag(i), Query<IMarked>(list->GetListItem(i))->Name());
  list->Clear();
  EXPECT_EQ(Names(list), "keep");
  EXPECT_EQ(Tags(list), "keep");
  // One deletion above and 9,998 by Clear, which leaves only "keep".
  EXPECT_EQ(list->deletes, kCount - 1);
}

TEST_F(ListTest, ClearKeepsRefusedItemsAndRemoveStopsAtTheFirstRefusal) {
  auto list = List();
  auto keep = Item("keep");
  // Puts the existing object in for "keep" instead of a new one, because Remove is later called
  // with it.
  for (auto name : {"A", "keep", "B"})
    list->Add(name == std::string("keep") ? Ref<TItem>(keep) : Item(name));
  list->Clear();
  EXPECT_EQ(Names(list), "keep");
  EXPECT_EQ(Tags(list), "keep");

  Watch(list);
  list->Clear();  // nothing removed: no flag, no message
  EXPECT_TRUE(rec_.Snapshot().empty());

  auto a = Item("A");
  list->Add(a);
  list->Add(a);
  // With duplicates, the first position is the answer.
  EXPECT_EQ(list->IndexOf(a), 1);
  // Takes out both entries of the object, not just the first.
  list->Remove(a);
  EXPECT_EQ(Names(list), "keep");
  list->Add(keep);
  // The first entry refuses, so Remove has to give up. If it searched again, it would find the
  // same entry forever.
  list->Remove(keep);
  EXPECT_EQ(Names(list), "keepkeep");
}

TEST_F(ListTest, SyncWithTheSameItemsTouchesNothing) {
  auto list = List();
  auto other = List();
  for (auto name : {"A", "B", "C"}) {
    auto item = Item(name);
    list->Add(item);
    other->Add(item);
  }
  // The insertions above have been counted too, so the counters start again at zero.
  list->inserts = list->deletes = 0;
  Watch(list);
  // The other list holds the same objects in the same order, so Sync must find nothing to do and
  // send nothing.
  list->Sync(other);
  EXPECT_EQ(list->inserts, 0);
  EXPECT_EQ(list->deletes, 0);
  EXPECT_TRUE(rec_.Snapshot().empty());
}

TEST_F(ListTest, SyncKeepsCommonItemsInPlaceWithTheirMetadata) {
  auto list = List();
  std::vector<Ref<TItem>> items;
  for (auto name : {"A", "B", "C", "D"}) {
    items.push_back(Item(name));
    list->Add(items.back());
  }
  // Changes two tags by hand. A record made anew would carry the plain name, so "a*" and "d*" can
  // survive only if Sync leaves these entries in place.
  static_cast<TTaggedMetadata&>(list->Metadata(0)).tag = "a*";
  static_cast<TTaggedMetadata&>(list->Metadata(3)).tag = "d*";
  auto target = List();
  auto e = Item("E");
  // The target order is A, C, B, D, E, made of the same objects apart from E.
  for (auto& item : {items[0], items[2], items[1], items[3], e})
    target->Add(item);
  list->inserts = list->deletes = 0;
  list->Sync(target);
  EXPECT_EQ(Names(list), "ACBDE");
  for (std::int32_t i = 0; i < 5; ++i)
    EXPECT_EQ(list->GetListItem(i).get(), target->GetListItem(i).get());
  // A, B and D stayed; C was taken out and put back, E is new.
  EXPECT_EQ(list->deletes, 1);
  EXPECT_EQ(list->inserts, 2);
  EXPECT_EQ(list->Tag(0), "a*");
  EXPECT_EQ(list->Tag(3), "d*");
}

TEST_F(ListTest, SyncWithAnEmptyListDeletesWhatMayBeDeleted) {
  auto list = List();
  for (auto name : {"A", "keep", "B", "C"})
    list->Add(Item(name));
  auto target = List();
  auto b = Item("B2");
  target->Add(b);
  // The target is empty, so what is left shows only what refused deletion.
  list->Sync(List());
  EXPECT_EQ(Names(list), "keep");
  // With an undeletable item in the way the result still holds every target item in order.
  list->Sync(target);
  // The item that refused deletion remains as an extra entry behind the target's item.
  EXPECT_EQ(Names(list), "B2keep");
}

TEST_F(ListTest, AssignAppendAndInsertListShareTheSameObjects) {
  auto source = List();
  for (auto name : {"A", "B"})
    source->Add(Item(name));
  auto list = List();
  list->Add(Item("X"));
  // Replaces the former content, so X is gone.
  list->Assign(source);
  EXPECT_EQ(Names(list), "AB");
  // Compares addresses: the lists share the objects and do not copy them.
  EXPECT_EQ(list->GetListItem(0).get(), source->GetListItem(0).get());
  list->Append(source);
  EXPECT_EQ(Names(list), "ABAB");
  // Inserting AB at 1 into ABAB gives A, AB, BAB.
  list->InsertList(1, source);
  EXPECT_EQ(Names(list), "AABBAB");
  // An index beyond the end appends here, whereas Insert raises an error for one.
  list->InsertList(99, source);
  EXPECT_EQ(Names(list), "AABBABAB");
  EXPECT_EQ(Tags(list), "AABBABAB");
  // With itself: Assign keeps the list, Append doubles it (it does not run forever).
  list->Assign(list);
  EXPECT_EQ(Names(list), "AABBABAB");
  // The list grows while it is being read, so the number of items to copy must be fixed
  // beforehand.
  source->Append(source);
  EXPECT_EQ(Names(source), "ABAB");
}

TEST_F(ListTest, FindItemByGuidCountsOnlyItemsOfThatInterface) {
  auto list = List();
  list->Add(Ref<IInterface>(Make<TPlain>()));
  list->Add(Item("first"));
  list->Add(Ref<IInterface>(Make<TPlain>()));
  list->Add(Item("second"));
  // The index counts marked items only, so 1 means the fourth entry of the list.
  EXPECT_EQ(Query<IMarked>(list->FindItemByGUID(IMarked::IID, 1))->Name(), "second");
  EXPECT_EQ(Query<IMarked>(list->FindItemByGUID(IMarked::IID, 0))->Name(), "first");
  // Written out instead of using EXPECT_THROW because the message is checked as well.
  try {
    list->FindItemByGUID(IMarked::IID, 2);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No such item");
  }
}

TEST_F(ListTest, FindByIdAndCreateEmpty) {
  auto list = List();
  auto a = Item("A");
  list->Add(Item("B"));
  list->Add(a);
  // An object can be reached through different interface pointers, so identities are compared and
  // not the pointers.
  EXPECT_EQ(list->FindByID(a->GetObjectID()).Identity(), Ref<IInterface>(a).Identity());
  EXPECT_FALSE(list->FindByID(-5));
  auto empty = list->CreateEmpty();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->GetCount(), 0);
  EXPECT_EQ(empty->GetObjectClassID(), "TTestList");
}

// Hands the category of its items to the base class, so that it is known even while the list is
// empty.
class TMarkedList : public TFactoryObjectList {
  KES_CLASS(TMarkedList, TFactoryObjectList)
 public:
  explicit TMarkedList(Ref<IInstanceData> instance) : TFactoryObjectList(std::move(instance), IMarked::IID) {}
};
KES_DEFINE_CLASS(TMarkedList)

TEST_F(ListTest, FactoryListNamesTheCategoryOfItsItems) {
  Ref<IFactoryObjectList> list = Make<TMarkedList>(data_);
  EXPECT_EQ(list->GetItemGUID(), IMarked::IID);
  Ref<IBaseList> empty = list->CreateEmpty();
  ASSERT_TRUE(empty);
  // CreateEmpty returns the general list interface, so the category is reached through a cast. The
  // new list must carry the same one.
  auto* factoryList = dynamic_cast<IFactoryObjectList*>(empty.get());
  ASSERT_NE(factoryList, nullptr);
  EXPECT_EQ(factoryList->GetItemGUID(), IMarked::IID);
}

TEST_F(ListTest, ReadersOnOtherThreadsSeeWholeChanges) {
  auto list = List();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      // Held over the count and the loop, so n stays valid throughout. Without it a deletion in
      // between could make GetListItem raise, and an exception leaving the thread would end the
      // process.
      ReadGuard<TTestList> read(*list);
      const std::int32_t n = list->GetCount();
      if (n % 2 != 0) ++torn;  // items are added and removed in pairs inside one update
      for (std::int32_t i = 0; i < n; ++i)
        (void)list->GetListItem(i);
    }
  });
  // Each round adds a pair and every third one also removes a pair, so the list keeps growing
  // while it shrinks at the front.
  for (int round = 0; round < 300; ++round) {
    Updating(*list, [&] {
      list->Add(Item("A"));
      list->Add(Item("B"));
    });
    if (round % 3 == 0)
      Updating(*list, [&] {
        list->Delete(0);
        list->Delete(0);
      });
  }
  // Stopped and joined before the result is read and before the locals used by the thread go out
  // of scope.
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace kes
