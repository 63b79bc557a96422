/*
 * Drives a database list, and a single database outside a list, against a backend whose connecting
 * succeeds or fails as the test's settings say. The list tests write one section per database,
 * load the list, connect it in one of two ways, then compare states, logged errors and relayed
 * messages. The factory has to be set in the instance before loading, because the list creates its
 * databases by class name. Connecting is run directly by the test instead of being waited for; the
 * relay test alone waits, since its message arrives in the dispatch thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/database/BaseDatabase.h"
#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageDispatcher.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

/// A backend whose connection the settings decide: "FailConnect" makes every attempt raise
/// "connection refused"; "LookupRaises" makes the file lookup raise. Counts its attempts.
class TFakeDatabase final : public TBaseDatabase {
  KES_CLASS(TFakeDatabase, TBaseDatabase)
 public:
  /// Its own cycles wait an hour: only the test's cycles run.
  explicit TFakeDatabase(Ref<IInstanceData> instance) : TBaseDatabase(std::move(instance)) {
    SetConnectCycleMs(3'600'000);
  }

  std::string GetUniqueID() override { return GetStringValue(uniqueID_); }
  int Attempts() const { return attempts_; }
  bool lookupRaises = false;
  std::atomic<int> lookups{0};

 protected:
  // The base class loads its own part first, then this class adds its keys. Missing keys leave an
  // empty ID and caption and a connection that succeeds.
  void DoLoadConfig(const std::string& category, const std::string& section) override {
    TBaseDatabase::DoLoadConfig(category, section);
    auto config = Instance()->GetConfig();
    uniqueID_ = config->ReadString(category, section, "UniqueID", "");
    caption_ = config->ReadString(category, section, "Caption", "");
    failConnect_ = config->ReadOnOff(category, section, "FailConnect", false);
  }
  std::string DoGetCaption() override { return caption_; }
  void DoConnect() override {
    // Counted before the throw, so that a refused attempt counts as well.
    ++attempts_;
    if (failConnect_) throw Exception("connection refused");
  }
  void DoDisconnect() override {}
  Ref<IPlaylistItem> DoReverseLookup(const std::string&) override {
    // Counted before the throw, so a test can tell a swallowed error from a lookup that never got
    // this far. Both give the caller null.
    ++lookups;
    if (lookupRaises) throw Exception("database gone");
    return nullptr;
  }

 private:
  std::string uniqueID_;
  std::string caption_;
  bool failConnect_ = false;
  // Atomic because a database can connect in its own thread while the test reads the count.
  std::atomic<int> attempts_{0};
};
KES_DEFINE_CLASS(TFakeDatabase)

class DatabaseList : public ::testing::Test {
 protected:
  // Must run before Load: a section's Type is looked up among the classes registered here.
  void SetUp() override {
    factory_.RegisterClass(IDatabase::IID, TFakeDatabase::ClassRef(), 0);
    instance_->SetFactory(&factory_);
  }
  // The list is stopped, emptied and released while the factory is still in place. Only then is
  // the factory's address taken out of the instance, because factory_ is destroyed before
  // instance_.
  void TearDown() override {
    list_->SetActive(false);
    list_->Clear();
    list_.Reset();
    instance_->SetFactory(nullptr);
  }
  void Configure(int index, const std::string& caption, bool failConnect, bool enabled = true) {
    // Index 1 gives "Database1", the name that the pattern in Load produces for the same number.
    const std::string section = "Database" + std::to_string(index);
    auto& config = instance_->Config();
    config.WriteString(ccDatabase, section, "Type", "TFakeDatabase");
    config.WriteString(ccDatabase, section, "Caption", caption);
    // The ID follows from the caption: "Extra" gets "id-Extra".
    config.WriteString(ccDatabase, section, "UniqueID", "id-" + caption);
    config.WriteOnOff(ccDatabase, section, "FailConnect", failConnect);
    config.WriteOnOff(ccDatabase, section, "Enabled", enabled);
  }
  void Load() { list_->LoadConfig(std::string(ccDatabase), "Database%d"); }
  // The index is the position in the list, not the section number; the two can differ once a
  // section fails to load. The reference is good only while the list holds the database. An object
  // of another class raises std::bad_cast.
  TFakeDatabase& At(std::int32_t index) { return dynamic_cast<TFakeDatabase&>(*list_->GetDatabase(index)); }
  // Returns the error entries in log order. Comparing the whole vector therefore also proves that
  // no other error was logged.
  std::vector<std::string> Errors() {
    std::vector<std::string> texts;
    for (const auto& e : instance_->Logger().Entries())
      if (e.category == TLogCategory::lcError) texts.push_back(e.text);
    return texts;
  }

  // The order matters: factory_ and list_ are built from instance_, and being declared later they
  // are destroyed before it.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  TFactory factory_{Ref<IInstanceData>(instance_.get())};
  Ref<TDatabaseList> list_ = Make<TDatabaseList>(Ref<IInstanceData>(instance_.get()));
};

TEST_F(DatabaseList, AFailingDatabaseDoesNotStopTheOthersConnecting) {
  Configure(0, "First", true);
  Configure(1, "Second", false);
  Configure(2, "Third", false, false);
  Load();
  ASSERT_EQ(list_->GetCount(), 3);

  // Connects within the call, so the states can be read straight afterwards. First is refused, and
  // Second must still be reached after it.
  list_->ConnectAllSync();
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Error connecting to database First: connection refused"}));
  EXPECT_TRUE(At(0).GetActive());  // left active, to keep trying by itself
  EXPECT_EQ(At(0).GetState(), dsConnecting);
  EXPECT_EQ(At(1).GetState(), dsConnected);
  EXPECT_TRUE(At(1).GetActive());
  EXPECT_FALSE(At(2).GetActive());  // disabled: neither connected nor activated
  EXPECT_EQ(At(2).Attempts(), 0);
  EXPECT_FALSE(list_->GetActive());  // connecting all does not make the list itself active
}

TEST_F(DatabaseList, ActivatingTheListConnectsEveryEnabledDatabaseDespiteAFailure) {
  Configure(0, "First", true);
  Configure(1, "Second", false);
  Load();
  list_->SetActive(true);
  EXPECT_TRUE(At(0).GetActive());
  // Activation leaves the connecting to each database's thread: one cycle each.
  ASSERT_TRUE(At(0).RunConnectCycleNow());
  // Run although First has just failed: the databases connect independently of each other.
  ASSERT_TRUE(At(1).RunConnectCycleNow());
  EXPECT_EQ(At(0).GetState(), dsConnecting);
  EXPECT_EQ(At(1).GetState(), dsConnected);
  // A database's own cycle words its error without "database" before the caption, unlike
  // ConnectAllSync.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Error connecting to First: connection refused"}));
  // Deactivating the list disconnects the databases in it, as Second shows.
  list_->SetActive(false);
  EXPECT_EQ(At(1).GetState(), dsDisconnected);
}

TEST_F(DatabaseList, FindByUniqueIDComparesWithCase) {
  Configure(0, "Main", false);
  Configure(1, "Extra", false);
  Load();
  EXPECT_EQ(list_->FindByUniqueID("id-Extra").get(), list_->GetDatabase(1).get());
  EXPECT_EQ(list_->FindByUniqueID("id-Main").get(), list_->GetItem(0).get());
  // Differs from the stored "id-Main" in case only, so it must not match.
  EXPECT_FALSE(list_->FindByUniqueID("ID-MAIN"));
  EXPECT_FALSE(list_->FindByUniqueID(""));
}

TEST_F(DatabaseList, UnloadableSectionIsLoggedAndMissing) {
  Configure(0, "Good", false);
  // This section names a class that was never registered, so creating its object fails.
  instance_->Config().WriteString(ccDatabase, "Database1", "Type", "TGone");
  // Comes after the broken section, to show that loading goes on: sections 0 and 2 give a count of
  // 2.
  Configure(2, "Later", false);
  Load();
  EXPECT_EQ(list_->GetCount(), 2);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Error creating object Database1: Unknown class: TGone"}));
}

TEST_F(DatabaseList, RelaysDatabaseChangesAsListItemChanges) {
  Configure(0, "Main", false);
  Load();
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::int64_t>> seen;
  const TMessageHandle h = instance_->Dispatcher().CreateQueue(
      [&](const Ref<IBaseMessage>& m) {
        std::lock_guard lock(mutex);
        // Keeps the message type with its first value, or 0 for a message without data. For a list
        // item change that value is the ID of the changed object.
        seen.emplace_back(m->GetMessageType(), m->GetDataCount() > 0 ? m->GetData(0).AsInt64() : 0);
        cv.notify_all();
      },
      true);
  const TObjectID itemID = At(0).GetObjectID();
  list_->AddObserver(h);
  At(0).SetEnabled(false);  // announced as "DATABASE_CHANGE", relayed in the dispatch thread
  {
    std::unique_lock lock(mutex);
    // The condition is tested before the first wait, so a message that came earlier is not missed.
    // Ten seconds only limit how long a failing run takes.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& s : seen)
        if (s.first == "LIST_ITEMCHANGE") return true;
      return false;
    }));
    for (const auto& s : seen)
      if (s.first == "LIST_ITEMCHANGE") {
        EXPECT_EQ(s.second, itemID);
      }
  }
  list_->RemoveObserver(h);
  instance_->Dispatcher().DeleteQueue(h);
}

// Uses one database without list, factory or settings. LoadConfig is not called, so failConnect_
// stays false and connecting succeeds.
class BaseDatabase : public ::testing::Test {
 protected:
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<TFakeDatabase> db_ = Make<TFakeDatabase>(Ref<IInstanceData>(instance_.get()));
};

TEST_F(BaseDatabase, LookupsNeedAConnection) {
  // Without a connection the lookup returns null and does not reach the backend, whereas creating
  // an item raises an exception.
  EXPECT_FALSE(db_->ReverseLookup("/music/a.mp3"));
  EXPECT_EQ(db_->lookups, 0);
  try {
    db_->CreatePlaylistItem("17");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Not connected.");
  }
  db_->SetActiveSync();
  EXPECT_EQ(db_->GetState(), dsConnected);
  EXPECT_TRUE(db_->GetActive());
  // Null again, but now it is the backend's answer: the count goes from 0 to 1.
  EXPECT_FALSE(db_->ReverseLookup("/music/a.mp3"));
  EXPECT_EQ(db_->lookups, 1);
  try {
    db_->CreatePlaylistItem("17");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // The fake does not override item creation, so once connected the call ends in the base
    // class's own error.
    EXPECT_STREQ(e.what(), "not implemented");
  }
  EXPECT_TRUE(db_->GetCapabilities() == TDatabaseCapabilities{});
  db_->SetActive(false);
  EXPECT_EQ(db_->GetState(), dsDisconnected);
}

TEST_F(BaseDatabase, ReverseLookupSwallowsBackendErrors) {
  db_->SetActiveSync();
  db_->lookupRaises = true;
  EXPECT_FALSE(db_->ReverseLookup("/music/a.mp3"));
  EXPECT_EQ(db_->lookups, 1);
}

TEST_F(BaseDatabase, AnnouncesDatabaseChange) {
  std::vector<std::string> types;
  const TMessageHandle h = instance_->Dispatcher().CreateQueue(
      [&](const Ref<IBaseMessage>& m) { types.push_back(m->GetMessageType()); }, true);
  db_->AddObserver(h);
  db_->SetActiveSync();
  db_->RemoveObserver(h);
  instance_->Dispatcher().DeleteQueue(h);
  // The vector has no lock, so it is read only after the queue is deleted. The order is checked
  // too: connected first, then the change.
  EXPECT_EQ(types, (std::vector<std::string>{"DATABASE_CONNECTED", "DATABASE_CHANGE"}));
}

}  // namespace
}  // namespace kes
