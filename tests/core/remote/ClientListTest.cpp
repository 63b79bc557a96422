/*
 * Checks a client list with a weak part and a strong part, using clients that add to a shared
 * counter when they are destroyed. The lifetime tests drop one reference at a time and read the
 * counter in between, so the order of Remove() and Reset() calls is what they test. A weakly
 * listed client is taken off the list before its last outside reference goes. Entries are compared
 * by Identity(), and the last test lets several threads change one list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/remote/ClientList.h"

namespace kes {
namespace {

/// A client that reports its destruction.
class TClient final : public TInterfacedObject {
 public:
  // Without a counter the destruction goes unrecorded. A counter must outlive its clients, so the
  // tests declare it before them.
  explicit TClient(std::atomic<int>* freed = nullptr) : freed_(freed) {}
  ~TClient() override {
    if (freed_) ++*freed_;
  }

 private:
  std::atomic<int>* freed_;
};

// Each caller uses the result as a temporary that ends with its statement, so it never delays a
// destruction that `freed` is checked for.
Ref<IInterface> AsInterface(const Ref<TClient>& client) {
  return Ref<IInterface>(static_cast<IInterface*>(client.get()));
}

TEST(ClientList, WeakEntriesComeFirstAndDoNotKeepTheirClient) {
  std::atomic<int> freed{0};
  auto list = Make<TClientList>();
  auto strong = Make<TClient>(&freed);
  auto weak = Make<TClient>(&freed);
  list->AddStrong(AsInterface(strong));
  list->Add(AsInterface(weak));
  ASSERT_EQ(list->GetCount(), 2);
  // The strong client was added first but comes second: the part decides the position before the
  // order of adding does.
  EXPECT_EQ(list->GetItem(0).Identity(), AsInterface(weak).Identity());
  EXPECT_EQ(list->GetItem(1).Identity(), AsInterface(strong).Identity());

  // The weak client goes away once it removed itself; the strong one stays alive without us.
  list->Remove(AsInterface(weak));
  weak.Reset();
  EXPECT_EQ(freed, 1);
  strong.Reset();
  EXPECT_EQ(freed, 1);
  ASSERT_EQ(list->GetCount(), 1);
  list.Reset();
  EXPECT_EQ(freed, 2);
}

TEST(ClientList, RemoveTakesTheFirstOccurrenceFromEachPart) {
  auto list = Make<TClientList>();
  auto a = Make<TClient>();
  auto b = Make<TClient>();
  list->Add(AsInterface(a));
  list->Add(AsInterface(b));
  list->Add(AsInterface(a));
  list->AddStrong(AsInterface(a));
  list->AddStrong(AsInterface(a));
  // The list is a, b, a (weak) and a, a (strong). One call takes the first weak a and the first
  // strong a, which leaves b, a and a.
  list->Remove(AsInterface(a));
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetItem(0).Identity(), AsInterface(b).Identity());
  EXPECT_EQ(list->GetItem(1).Identity(), AsInterface(a).Identity());
  EXPECT_EQ(list->GetItem(2).Identity(), AsInterface(a).Identity());
}

TEST(ClientList, InsertGoesIntoTheWeakPartAndIndicesAreChecked) {
  auto list = Make<TClientList>();
  auto a = Make<TClient>();
  auto b = Make<TClient>();
  auto c = Make<TClient>();
  list->AddStrong(AsInterface(c));
  list->Add(AsInterface(a));
  list->Insert(0, AsInterface(b));
  EXPECT_EQ(list->GetItem(0).Identity(), AsInterface(b).Identity());
  EXPECT_EQ(list->GetItem(1).Identity(), AsInterface(a).Identity());
  EXPECT_EQ(list->GetItem(2).Identity(), AsInterface(c).Identity());
  // With two weak and one strong entry, 3 is the count itself and already out of range for both
  // calls.
  EXPECT_THROW(list->Insert(3, AsInterface(a)), EListError);
  EXPECT_THROW(list->Insert(-1, AsInterface(a)), EListError);
  EXPECT_THROW(list->GetItem(3), EListError);
  EXPECT_THROW(list->GetItem(-1), EListError);
}

TEST(ClientList, CloneKeepsTheKindsAndCloneStrongCountsEveryEntry) {
  std::atomic<int> freed{0};
  auto list = Make<TClientList>();
  auto weak = Make<TClient>(&freed);
  auto strong = Make<TClient>(&freed);
  list->Add(AsInterface(weak));
  list->AddStrong(AsInterface(strong));

  Ref<IClientList> clone = list->Clone();
  std::vector<Ref<IInterface>> snapshot = list->CloneStrong();
  ASSERT_EQ(clone->GetCount(), 2);
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0].Identity(), AsInterface(weak).Identity());
  EXPECT_EQ(snapshot[1].Identity(), AsInterface(strong).Identity());

  // The snapshot keeps even the weak client alive; the clone does not.
  list->Remove(AsInterface(weak));
  clone->Remove(AsInterface(weak));
  weak.Reset();
  EXPECT_EQ(freed, 0);
  snapshot.clear();
  EXPECT_EQ(freed, 1);
  list.Reset();
  strong.Reset();
  EXPECT_EQ(freed, 1);  // the clone still holds the strong entry strongly
  clone.Reset();
  EXPECT_EQ(freed, 2);
}

TEST(ClientList, ConcurrentAddAndRemoveKeepTheCount) {
  auto list = Make<TClientList>();
  std::vector<Ref<TClient>> clients;
  for (int i = 0; i < 8; ++i)
    clients.push_back(Make<TClient>());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Clients are shared on purpose: round 2 of thread 0 and round 0 of thread 1 both use
        // client 2. A thread may then remove an entry that another one added, but each round adds
        // one weak and one strong entry and removes one of each, so the count ends at 0.
        const auto& client = clients[static_cast<std::size_t>((t * 2 + round) % 8)];
        list->Add(AsInterface(client));
        list->AddStrong(AsInterface(client));
        for (const auto& entry : list->CloneStrong())
          EXPECT_TRUE(entry);
        list->Remove(AsInterface(client));
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(list->GetCount(), 0);
}

}  // namespace
}  // namespace kes
