// The own database's second half on every backend: the browse tree of every node kind, the
// folder list, background searches in batches, hour playlists by slot (with a stale row),
// templates in the database, configuration values and the play log written through the logger.
// The backend comes from a maker (tests/DB/support), so the server backend runs the same suite.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DB/base/SQLDatabaseSearchHandler.h"
#include "DB/base/SqlVariant.h"
#include "DB/own/DBTemplate.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/log/Logger.h"
#include "core/messaging/MessageQueue.h"
#include "core/messaging/SimpleThread.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/KestrovaEnums.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/QueueBarrier.h"
#include "tests/support/RecordingDatabaseTree.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using MakerFactory = std::unique_ptr<test::OwnDatabaseMaker> (*)();

// Node kinds above ntCustom belong to the database itself, so the test spells out their offsets:
// kArtist is the parent of one artist's items, kUnsorted the parent of the items without a folder.
// A changed offset in the database shows up here as a failed comparison.
constexpr TDatabaseTreeNodeType kArtist = ntCustom + 3;
constexpr TDatabaseTreeNodeType kUnsorted = ntCustom + 31;

using test::ErrorOf;

using test::TRecordingTree;

/// "kind|caption|data|seconds|expands" per node.
std::vector<std::string> Describe(const std::vector<TDatabaseNodeData>& nodes) {
  // The division drops fractions of a second, so a 180 second item gives "180" and a folder, which
  // has no duration, gives "0". The nodes stay in the order they came, because the tests compare
  // order as well as content.
  std::vector<std::string> lines;
  for (const auto& n : nodes)
    lines.push_back(std::to_string(n.NodeType) + "|" + n.Caption + "|" + n.Data + "|" +
                    std::to_string(n.Duration / kTimeValuePerSecond) + "|" + (n.ExpectChildren ? "+" : "-"));
  return lines;
}

/// Runs `handler` for every message that `observable` posts, in the posting thread.
class SyncObserver {
 public:
  // The handler is set before the queue is registered, so the first message already finds it.
  SyncObserver(const Ref<IInstanceData>& instance, const Ref<IObservable>& observable, TMessageProc handler)
      : queue_(instance, "SyncObserver"), observable_(observable) {
    queue_.SetHandler(std::move(handler));
    observable_->AddObserver(queue_.GetHandle());
  }
  // Unregistering comes before the members are destroyed, so the observable no longer holds the
  // handle of a queue that is gone.
  ~SyncObserver() { observable_->RemoveObserver(queue_.GetHandle()); }

 private:
  TSyncMessageQueue queue_;
  Ref<IObservable> observable_;
};

// Looks for a registered thread whose name starts with "SearchThread"; rfind from position 0 is a
// plain prefix test. It tells nothing about whose search it is, so a test using it must have no
// other search running.
bool SearchThreadRunning() {
  for (const auto& [tid, name] : ThreadRegistry::All())
    if (name.rfind("SearchThread", 0) == 0) return true;
  return false;
}

// Base of the suites below. db_ is the object under test, while fixture_ is a second connection to
// the same database that reads and changes rows behind its back. GoogleTest builds a new object
// for each test and backend, so no folder or item carries over through the members.
class OwnDatabaseBrowseTest : public ::testing::TestWithParam<MakerFactory> {
 public:
  // Factory, logger and core module are in place before the database is made from the same
  // instance data. The check for the server comes before Make and Connect; should it leave early,
  // TearDown finds db_ and fixture_ null and its resets do nothing.
  void SetUp() override {
    instance_->SetFactory(&factory_);
    logger_ = Make<TLogger>(data_);
    instance_->SetLogger(Ref<ILogger>(logger_.get()));
    Make<TCoreModule>(data_)->Initialize();
    maker_ = GetParam()();
    if (maker_->NeedsPostgres()) KES_REQUIRE_POSTGRES();
    db_ = maker_->Make(data_);
    fixture_ = maker_->Connect();
    // Storage 1 is the one named in the CreateFolder calls below. It is written through the
    // fixture's connection, so db_ has to be told by UpdateStorages before folders are made in it.
    // The monostate value binds NULL for importfolder.
    Exec("INSERT INTO storages (idx, name, description, defaultLocation, importfolder) VALUES (?,?,?,?,?)",
         {1, "Music", "", folder_.File("music"), std::monostate{}});
    db_->UpdateStorages();
    // Folders A (children C, B) and D, made in an order that is not the listed one.
    d_ = db_->CreateFolder(1, 0, "D");
    // Parent 0 asks for a top level folder. The returned key is the parent of the next two, so A
    // must exist before C and B.
    a_ = db_->CreateFolder(1, 0, "A");
    c_ = db_->CreateFolder(1, a_, "C");
    b_ = db_->CreateFolder(1, a_, "B");
  }
  // Connections go first, then the dispatcher stops while the logger is still set. The instance
  // was given the address of factory_, which is a member destroyed before instance_, so that
  // pointer has to be cleared here or it would dangle.
  void TearDown() override {
    fixture_.reset();
    db_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetLogger(nullptr);
    logger_ = nullptr;
    instance_->SetFactory(nullptr);
  }

  // Binds the values to the question marks in order and runs a statement that returns no rows. It
  // bypasses db_, which lets a test play another program that changes the tables.
  void Exec(const std::string& text, std::initializer_list<sql::Value> values) {
    test::Prepared(*fixture_, text, values)->ExecuteUpdatePrepared();
  }
  // Returns one line per row with all its columns joined by "|", despite the single column in the
  // name: folder C below A gives "C|" and A's key. NULL is written as a word so it differs from
  // empty text; no rows give an empty vector. Columns count from 1.
  std::vector<std::string> Column(const std::string& text, std::initializer_list<sql::Value> values = {}) {
    sql::ResultSet rows = test::Prepared(*fixture_, text, values)->ExecuteQueryPrepared();
    std::vector<std::string> out;
    while (rows.Next()) {
      std::string line;
      for (int c = 1; c <= rows.GetColumnCount(); ++c)
        line += (c > 1 ? "|" : "") + (rows.IsNull(c) ? std::string("NULL") : rows.GetString(c));
      out.push_back(line);
    }
    return out;
  }
  /// System-log lines of `category` so far.
  std::vector<std::string> Log(TLogCategory category) {
    // Filters by category so that a test can compare the complete list of errors or warnings
    // without other entries getting in between. It builds a new list at every call, so it can be
    // polled while another thread still logs.
    std::vector<std::string> out;
    Ref<ILogEntryList> entries = logger_->GetEntries();
    for (std::int32_t i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == category) out.push_back(entries->GetItem(i)->GetMessage());
    return out;
  }

  /// A new file item of the database in `folder` (0: none) and its ID.
  std::string Add(const std::string& title, const std::string& artist, TPlaylistItemType type, int seconds,
                  std::int32_t folder, const std::vector<std::string>& attributes = {}) {
    // The path comes from the title, so "Alpha" becomes Alpha.mp3 in the music folder, which the
    // hour playlist test expects back. An empty artist adds none at all, giving an item whose
    // caption is its title alone. The ID can be read only after the save, which assigns it.
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    Updating(*item, [&] {
      item->SetFilename(folder_.File("music") + "/" + title + ".mp3");
      item->SetTitle(title);
      if (!artist.empty()) item->GetArtists()->Add(artist);
      item->SetItemType(type);
      item->SetDuration(test::Seconds(seconds));
      for (const std::string& a : attributes)
        item->GetAttributes()->Add(a);
    });
    db_->SavePlaylistItemEx(item, {soAddItem}, folder);
    return item->GetDatabaseID();
  }
  /// The fixture's items: two artists, attributes, types, items in folders and unsorted.
  void AddItems() {
    // The items overlap on purpose: Alpha and Delta share artist and genre but not the folder, and
    // Gamma is added before Beta so that order of creation differs from order of title.
    // "Mood=Happy=Loud" has a second equals sign, which must stay in the value. Folders C and D
    // remain empty.
    alpha_ = Add("Alpha", "Ann", pitMusic, 180, a_, {"Mood=Calm", "Genre=Pop"});
    gamma_ = Add("Gamma", "", pitMusic, 200, a_);
    beta_ = Add("Beta", "Bob", pitJingle, 10, b_, {"Mood=Happy=Loud"});
    delta_ = Add("Delta", "Ann", pitMusic, 240, 0, {"Genre=Pop"});
  }
  std::vector<std::string> Children(TDatabaseTreeNodeType kind, const std::string& data) {
    // Asks for one level below a node with the given kind and data and returns what the recording
    // tree received. Each node must also carry this very database; identity is compared through
    // the IInterface base reached by way of IDatabase, which names one base even if the class has
    // several.
    Ref<TRecordingTree> tree = Make<TRecordingTree>();
    TDatabaseNodeData parent;
    parent.Database = Ref<IDatabase>(db_.get());
    parent.NodeType = kind;
    parent.Data = data;
    db_->FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 7, parent);
    for (const auto& node : tree->nodes)
      EXPECT_EQ(node.Database.Identity(), static_cast<IInterface*>(static_cast<IDatabase*>(db_.get())));
    return Describe(tree->nodes);
  }

  // The order of these members matters: data_ is built from instance_, and factory_ and folder_
  // come before the database that uses them. Destruction runs the other way round.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TLogger> logger_;
  test::TempFolder folder_{"kestrova-browse"};
  std::unique_ptr<test::OwnDatabaseMaker> maker_;
  Ref<TKestrovaDB> db_;
  // Bypasses db_, so it sees what has really been stored, not what db_ may hold in memory.
  std::shared_ptr<sql::Connection> fixture_;
  // Folder keys from SetUp. Zero also means "no folder" to Add and "no parent" to CreateFolder.
  std::int32_t a_ = 0, b_ = 0, c_ = 0, d_ = 0;
  // Item IDs as text, the form GetDatabaseID returns. They are empty until AddItems has run, so
  // tests that use them must call it first.
  std::string alpha_, beta_, gamma_, delta_;
};

TEST_P(OwnDatabaseBrowseTest, FoldersListDepthFirstInNameOrderThenUnsorted) {
  // Each entry reads "key=name" and its data is the depth, so B below A becomes B's key, "=B @1".
  // Unsorted has no row of its own and is listed last under key 0.
  Ref<IStrings> folders = db_->GetFolders();
  std::vector<std::string> lines;
  for (int i = 0; i < folders->GetCount(); ++i)
    lines.push_back(folders->GetItem(i) + " @" + std::to_string(folders->GetData(i)));
  const auto id = [](std::int32_t n) { return std::to_string(n); };
  EXPECT_EQ(lines, (std::vector<std::string>{id(a_) + "=A @0", id(b_) + "=B @1", id(c_) + "=C @1",
                                             id(d_) + "=D @0", "0=Unsorted @0"}));
  // Each folder went in through one transaction with its own key.
  EXPECT_EQ(Column("SELECT name, parent FROM folders WHERE idx=?", {c_}),
            (std::vector<std::string>{"C|" + id(a_)}));
  // The 0 passed as parent must reach the table as NULL, not as a reference to a folder 0.
  EXPECT_EQ(Column("SELECT parent FROM folders WHERE idx=?", {d_}), (std::vector<std::string>{"NULL"}));
}

TEST_P(OwnDatabaseBrowseTest, EveryNodeKindBrowsesToItsChildren) {
  // A table of parents and their expected children. The data of a child in one case serves as
  // parent data in another, which proves that a node's key can be handed back to open it.
  AddItems();
  const std::string folder = std::to_string(ntFolder);
  const std::string item = std::to_string(ntItem);
  const std::string artist = std::to_string(kArtist);
  const std::string value = std::to_string(ntAttributeValue);
  struct Case {
    TDatabaseTreeNodeType kind;
    std::string data;
    std::vector<std::string> children;
  };
  // Attribute values use the key "name===value": parent "Mood" yields "Mood===Happy=Loud", which
  // opens as name "Mood" and value "Happy=Loud". The single equals sign in "Genre=Pop" therefore
  // splits nothing and finds no items, and "x1" is no folder number.
  const std::vector<Case> cases = {
      {ntRoot,
       "",
       {std::to_string(ntFolderRoot) + "|Folders||0|+", std::to_string(ntArtistRoot) + "|Artists||0|+",
        std::to_string(ntTypeRoot) + "|Types||0|+", std::to_string(ntAttributeRoot) + "|Attributes||0|+"}},
      {ntFolderRoot,
       "",
       {folder + "|A|" + std::to_string(a_) + "|0|+", folder + "|D|" + std::to_string(d_) + "|0|+",
        std::to_string(kUnsorted) + "|Unsorted||0|+"}},
      // Subfolders first, then the items by artists and title; no artist: the title alone.
      {ntFolder,
       std::to_string(a_),
       {folder + "|B|" + std::to_string(b_) + "|0|+", folder + "|C|" + std::to_string(c_) + "|0|+",
        item + "|Gamma|" + gamma_ + "|200|-", item + "|Ann - Alpha|" + alpha_ + "|180|-"}},
      {ntFolder, std::to_string(b_), {item + "|Bob - Beta|" + beta_ + "|10|-"}},
      {ntFolder, std::to_string(c_), {}},
      {kUnsorted, "", {item + "|Ann - Delta|" + delta_ + "|240|-"}},
      {ntArtistRoot, "", {artist + "|Ann|Ann|0|+", artist + "|Bob|Bob|0|+"}},
      {kArtist, "Ann", {item + "|Alpha|" + alpha_ + "|180|-", item + "|Delta|" + delta_ + "|240|-"}},
      {ntType, "Jingle", {item + "|Beta|" + beta_ + "|10|-"}},
      {ntType,
       "Music",
       {item + "|Alpha|" + alpha_ + "|180|-", item + "|Delta|" + delta_ + "|240|-",
        item + "|Gamma|" + gamma_ + "|200|-"}},
      {ntAttributeRoot,
       "",
       {std::to_string(ntAttribute) + "|Genre|Genre|0|+", std::to_string(ntAttribute) + "|Mood|Mood|0|+"}},
      {ntAttribute, "Mood", {value + "|Calm|Mood===Calm|0|+", value + "|Happy=Loud|Mood===Happy=Loud|0|+"}},
      {ntAttributeValue,
       "Genre===Pop",
       {item + "|Alpha|" + alpha_ + "|180|-", item + "|Delta|" + delta_ + "|240|-"}},
      {ntAttributeValue, "Mood===Happy=Loud", {item + "|Beta|" + beta_ + "|10|-"}},
      // Bad keys add nothing.
      {ntAttributeValue, "Genre=Pop", {}},
      {ntFolder, "x1", {}},
      {ntItem, alpha_, {}},
      {ntPlaylistRoot, "", {}},
      {ntCustom + 7, "", {}},
  };
  // The message names kind and data, since every case fails on the same source line.
  for (const Case& c : cases)
    EXPECT_EQ(Children(c.kind, c.data), c.children) << "parent kind " << int(c.kind) << " data " << c.data;

  // The type root: every type after pitUnknown in declaration order, keyed by its stored name.
  const std::vector<std::string> types = Children(ntTypeRoot, "");
  // Stops the test on a wrong count, because front and back of an empty vector are undefined. The
  // minus one is pitUnknown. The caption is the display name and the data the stored name, which
  // the last type shows separately.
  ASSERT_EQ(types.size(), EnumCount<TPlaylistItemType>() - 1);
  EXPECT_EQ(types.front(), std::to_string(ntType) + "|Music|Music|0|+");
  EXPECT_EQ(types.back(), std::to_string(ntType) + "|" + GetItemTypeDisplayName(pitCustom4) + "|" +
                              StoredName(pitCustom4) + "|0|+");
}

TEST_P(OwnDatabaseBrowseTest, OperationsRaiseWhenNotConnected) {
  // The state is asserted first so that the errors below can be put down to the missing
  // connection. No template 1 was saved, yet the message is about the connection and not the ID:
  // the connection is checked before the lookup. Even GetConfigValue raises instead of answering
  // its default.
  db_->SetActive(false);
  ASSERT_EQ(db_->GetState(), dsDisconnected);
  EXPECT_EQ(ErrorOf([&] { db_->GetFolders(); }), "Not connected.");
  EXPECT_EQ(ErrorOf([&] { db_->CreateFolder(1, 0, "X"); }), "Not connected.");
  EXPECT_EQ(ErrorOf([&] { db_->SavePlaylist(Now(), factory_.CreateTemporaryPlaylist()); }), "Not connected.");
  EXPECT_EQ(ErrorOf([&] { db_->LoadTemplate(1); }), "Not connected.");
  EXPECT_EQ(ErrorOf([&] { db_->GetConfigValue("x", ""); }), "Not connected.");
}

// --- Search -------------------------------------------------------------------------------

class SearchTest : public OwnDatabaseBrowseTest {
 public:
  // Titles run from "Hit 101", so the text "h_t 1" matches each of them as long as count stays
  // below 100. hits_ keeps the order of creation, which makes hits_[12] the thirteenth item.
  // "Other" is there to be left out of the results.
  void AddHits(int count) {
    for (int i = 1; i <= count; ++i)
      hits_.push_back(Add("Hit " + std::to_string(100 + i), "", pitMusic, 60, 0));
    Add("Other", "Nobody", pitMusic, 60, 0);
  }
  std::vector<std::string> hits_;
};

TEST_P(SearchTest, HitsArriveInBatchesOfTenThenOneSearchDone) {
  AddHits(25);
  // "_" is a wildcard of its own: "h_t" matches "Hit".
  test::MessageRecorder recorder(data_);
  // A playlist that announces its changes, as a browser's does.
  Ref<IPlaylist> result = factory_.CreatePlaylist();
  // The observer runs in the search thread while the test body reads counts, so both take the
  // lock.
  std::mutex mutex;
  std::vector<int> counts;
  SyncObserver observer(data_, result, [&](const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() != "PLAYLIST_CHANGE") return;
    std::lock_guard lock(mutex);
    counts.push_back(result->GetCount());
  });
  // The recorder and the observer exist before the search starts, so neither a quick first batch
  // nor SEARCH_DONE can be missed.
  Ref<IDatabaseSearchHandler> handler = db_->SearchItems("h_t 1", result);
  // Kept apart because the handler is dropped before the last count, which still has to ask for
  // messages of this sender.
  const TObjectID sender = handler->GetObjectID();
  ASSERT_TRUE(recorder.WaitFor("SEARCH_DONE", sender, 1, std::chrono::seconds(10)));
  EXPECT_FALSE(handler->IsActive());
  {
    std::lock_guard lock(mutex);
    // The counts are running totals: 25 hits arrive as 10, 10 and 5 with one change message per
    // batch, not one per item.
    EXPECT_EQ(counts, (std::vector<int>{10, 20, 25}));
  }
  std::vector<std::string> ids;
  for (std::int32_t i = 0; i < result->GetCount(); ++i) {
    EXPECT_EQ(result->GetItem(i)->GetDatabase(), db_->GetUniqueID());
    ids.push_back(result->GetItem(i)->GetDatabaseID());
  }
  // Both lists are sorted as text, so the test demands the right set of items but no order among
  // them.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected = hits_;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  // Releasing a handler whose search has finished must not announce the end a second time.
  handler = nullptr;
  EXPECT_EQ(recorder.Count("SEARCH_DONE", sender), 1u);
}

TEST_P(SearchTest, AHandlerDroppedByAnotherThreadJoinsAndHandsOverOnlyWholeBatches) {
  AddHits(25);
  Ref<IPlaylist> result = factory_.CreateTemporaryPlaylist();
  Ref<IDatabaseSearchHandler> handler = db_->SearchItems("Hit", result);
  handler = nullptr;
  // The thread has ended when the last reference is gone, and a stopped search hands over no
  // partial batch.
  EXPECT_FALSE(SearchThreadRunning());
  // How far the search got depends on timing: 0, 10 and 20 are whole batches, and 25 means it had
  // finished before the drop. A value such as 13 would be a batch handed over half full.
  const std::int32_t count = result->GetCount();
  EXPECT_TRUE(count % 10 == 0 || count == 25) << count;
}

TEST_P(SearchTest, AHandlerDroppedAfterTheFirstBatchEndsWithoutMoreItems) {
  AddHits(25);
  test::MessageRecorder recorder(data_);
  Ref<IPlaylist> result = factory_.CreatePlaylist();
  // This state is declared before the observer and so outlives it: the observer unregisters before
  // the mutex and the slot are destroyed.
  std::mutex mutex;
  std::condition_variable stored;
  Ref<IDatabaseSearchHandler> slot;
  bool ready = false;
  std::atomic<bool> dropped{false};
  TObjectID sender{};
  // The observer runs in the search thread at the first batch and lets go of the last reference
  // there.
  SyncObserver observer(data_, result, [&](const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() != "PLAYLIST_CHANGE") return;
    Ref<IDatabaseSearchHandler> last;
    {
      // The first batch may arrive before SearchItems has returned to the test. The observer then
      // waits here, holding up the search thread, until the handler is in the slot; otherwise it
      // would drop an empty reference.
      std::unique_lock lock(mutex);
      stored.wait(lock, [&] { return ready; });
      last = std::move(slot);
    }
    // The release happens outside the lock and runs the handler's cleanup in the search thread
    // itself, which cannot join itself. That is the case this test is after.
    last = nullptr;
    dropped = true;
  });
  {
    Ref<IDatabaseSearchHandler> handler = db_->SearchItems("Hit", result);
    std::lock_guard lock(mutex);
    sender = handler->GetObjectID();
    // Moving leaves the local reference empty, so the slot holds the last one and the end of this
    // block releases nothing.
    slot = std::move(handler);
    ready = true;
  }
  stored.notify_all();
  // No join took place here, so the thread's end has to be waited for. Without this the count
  // below could be read while items are still being added.
  ASSERT_TRUE(
      test::WaitUntil([&] { return dropped.load() && !SearchThreadRunning(); }, std::chrono::seconds(10)));
  EXPECT_EQ(result->GetCount(), 10);
  EXPECT_EQ(recorder.Count("SEARCH_DONE", sender), 0u);
}

TEST_P(SearchTest, AFailureInTheMiddleIsLoggedAndStillEndsWithSearchDone) {
  AddHits(15);
  test::MessageRecorder recorder(data_);
  // The rows are read at once; item 13 goes before the thread reaches it.
  auto query = fixture_->PrepareStatement("SELECT idx FROM items WHERE title LIKE 'Hit%' ORDER BY idx");
  // The result set keeps the ID of the item deleted on the next line, so the search meets a row
  // whose item no longer exists. Sorted by idx, that row comes thirteenth.
  sql::ResultSet rows = query->ExecuteQueryPrepared();
  db_->DeleteItemByID(std::stoi(hits_[12]));
  Ref<IPlaylist> result = factory_.CreateTemporaryPlaylist();
  // The handler is built directly, as SearchItems would run its own query and leave no moment to
  // delete an item between query and reading.
  Ref<IDatabaseSearchHandler> handler(
      Make<TSQLDatabaseSearchHandler>(data_, std::move(rows), Ref<IDatabase>(db_.get()), result).get());
  ASSERT_TRUE(recorder.WaitFor("SEARCH_DONE", handler->GetObjectID(), 1, std::chrono::seconds(10)));
  EXPECT_FALSE(handler->IsActive());
  // The ten of the first batch and the two found after it.
  EXPECT_EQ(result->GetCount(), 12);
  EXPECT_EQ(Log(lcError), (std::vector<std::string>{"Error searching database " + db_->GetUniqueID() +
                                                    ": Invalid item ID: " + hits_[12]}));
}

TEST_P(SearchTest, PercentAndUnderscoreStayWildcardsAndQuotesStayText) {
  Add("50% off", "", pitAdvertising, 30, 0);
  Add("500 offers", "", pitAdvertising, 30, 0);
  Add("It's", "O'Neil", pitMusic, 30, 0);
  struct Case {
    std::string text;
    std::vector<std::string> titles;
  };
  // The text is matched anywhere and without regard to case. "50%off" finds "500 offers" because
  // "%" covers "0 ", and in "0_ o" the "_" stands for "%" in one title and for "0" in the other.
  // "o'neil" is found through the artist, since the title is "It's".
  const std::vector<Case> cases = {
      {"50%off", {"50% off", "500 offers"}},
      {"0_ o", {"50% off", "500 offers"}},
      {"o'neil", {"It's"}},
      {"'; DROP TABLE items; --", {}},
  };
  for (const Case& c : cases) {
    test::MessageRecorder recorder(data_);
    Ref<IPlaylist> result = factory_.CreateTemporaryPlaylist();
    Ref<IDatabaseSearchHandler> handler = db_->SearchItems(c.text, result);
    ASSERT_TRUE(recorder.WaitFor("SEARCH_DONE", handler->GetObjectID(), 1, std::chrono::seconds(10)));
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < result->GetCount(); ++i)
      titles.push_back(result->GetItem(i)->GetTitle());
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, c.titles) << c.text;
  }
  // The quote in the last case must not have ended the text: the table still exists and holds its
  // three items.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM items"), (std::vector<std::string>{"3"}));
}

// --- Hour playlists -----------------------------------------------------------------------

class HourPlaylistTest : public OwnDatabaseBrowseTest {};

// Only a file item answers the query for IFilePlaylistItem; others get no file part. An item that
// belongs to no database shows as "db=#".
std::string Summary(const Ref<IPlaylistItem>& item) {
  std::string text = item->GetTitle() + "|db=" + item->GetDatabase() + "#" + item->GetDatabaseID() +
                     "|customized=" + (item->GetFlags().Contains(pifCustomized) ? "1" : "0");
  if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) text += "|file=" + file->GetFilename();
  return text;
}

TEST_P(HourPlaylistTest, AnHourSavedAtAnyMinuteIsReadBackFromTheStartOfThatHour) {
  AddItems();
  const std::string uid = db_->GetUniqueID();
  const std::string music = folder_.File("music") + "/";
  // The hour mixes the three ways a row is stored: a plain database item, a customized one and a
  // file item the database does not know.
  Ref<IPlaylist> hour = factory_.CreateTemporaryPlaylist();
  hour->Add(db_->CreatePlaylistItem(alpha_));
  Ref<IPlaylistItem> customized = db_->CreatePlaylistItem(beta_);
  Updating(*customized, [&] {
    customized->SetTitle("Beta (radio edit)");
    customized->SetFlags(customized->GetFlags().Include(pifCustomized));
    // Not stored: the file name always comes from the stored item.
    As<IFilePlaylistItem>(customized)->SetFilename("/elsewhere/beta.mp3");
  });
  hour->Add(customized);
  Ref<TFilePlaylistItem> file = Make<TFilePlaylistItem>(data_);
  file->SetFilename("/jingles/station id.wav");
  file->SetTitle("Station ID");
  hour->Add(Ref<IPlaylistItem>(file.get()));

  // The odd time is deliberate: 14:37:12.345 must be cut down to slot 14:00.
  db_->SavePlaylist(EncodeDateTime(2026, 12, 21, 14, 37, 12, 345), hour);
  const std::vector<std::string> expected = {
      "Alpha|db=" + uid + "#" + alpha_ + "|customized=0|file=" + music + "Alpha.mp3",
      "Beta (radio edit)|db=" + uid + "#" + beta_ + "|customized=1|file=" + music + "Beta.mp3",
      "Station ID|db=#|customized=0|file=/jingles/station id.wav"};
  // The first and the last millisecond of the hour must both lead to the same slot.
  for (TDateTime asked :
       {EncodeDateTime(2026, 12, 21, 14, 0, 0), EncodeDateTime(2026, 12, 21, 14, 59, 59, 999)}) {
    Ref<IPlaylist> loaded = db_->GetPlaylist(asked);
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < loaded->GetCount(); ++i)
      lines.push_back(Summary(loaded->GetItem(i)));
    EXPECT_EQ(lines, expected) << FormatDateTime("hh:nn:ss.zzz", asked);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", loaded->GetBaseTime()), "2026-12-21 14:00:00.000");
  }
  // An hour never saved is an empty playlist, not an error.
  EXPECT_EQ(db_->GetPlaylist(EncodeDateTime(2026, 12, 21, 15, 0, 0))->GetCount(), 0);
  // The rows: the stored item by ID alone, the customized one with its XML, the file item whole.
  EXPECT_EQ(
      Column(
          "SELECT pos, item, CASE WHEN xmltype IS NULL THEN 1 ELSE 0 END, CASE WHEN xmldata IS NULL THEN 1 "
          "ELSE 0 END, duration FROM playlist WHERE slot=? ORDER BY pos",
          {ToSqlTimestamp(EncodeDateTime(2026, 12, 21, 14, 0, 0))}),
      (std::vector<std::string>{"0|" + alpha_ + "|1|1|NULL", "1|" + beta_ + "|0|0|NULL", "2|NULL|0|0|NULL"}));

  // Saving the hour again replaces it.
  hour->Delete(0);
  // Another minute of the same hour hits the same slot. The two remaining items replace the three
  // rows; had they been added, the table would hold five.
  db_->SavePlaylist(EncodeDateTime(2026, 12, 21, 14, 5, 0), hour);
  EXPECT_EQ(db_->GetPlaylist(EncodeDateTime(2026, 12, 21, 14, 30, 0))->GetCount(), 2);
  EXPECT_EQ(Column("SELECT COUNT(*) FROM playlist"), (std::vector<std::string>{"2"}));
}

TEST_P(HourPlaylistTest, AStaleRowCostsOneWarningAndTheRestOfTheHourLoads) {
  AddItems();
  Ref<IPlaylist> hour = factory_.CreateTemporaryPlaylist();
  for (const std::string& id : {alpha_, beta_, gamma_})
    hour->Add(db_->CreatePlaylistItem(id));
  db_->SavePlaylist(EncodeDateTime(2026, 12, 21, 14, 0, 0), hour);
  // A row left behind by another program: its item is gone. The server enforces the foreign
  // key, so there the fixture's session (a superuser) skips the key's triggers to make one.
  if (maker_->NeedsPostgres()) Exec("SET session_replication_role = replica", {});
  // The rows count from 0, so position 1 is Beta. The condition needs no slot because this is the
  // one hour in the table.
  Exec("UPDATE playlist SET item=? WHERE pos=1", {987654});
  Ref<IPlaylist> loaded = db_->GetPlaylist(EncodeDateTime(2026, 12, 21, 14, 10, 0));
  // Asserted before the items are read by index. The gap closes up: Gamma moves from stored
  // position 2 to index 1.
  ASSERT_EQ(loaded->GetCount(), 2);
  EXPECT_EQ(loaded->GetItem(0)->GetDatabaseID(), alpha_);
  EXPECT_EQ(loaded->GetItem(1)->GetDatabaseID(), gamma_);
  EXPECT_EQ(Log(lcWarning), (std::vector<std::string>{"Database " + db_->GetUniqueID() +
                                                      ": hour 2026-12-21 14:00, position 1: item left out: "
                                                      "Invalid item ID: 987654"}));
  // Errors of the database itself still end the load.
  db_->SetActive(false);
  EXPECT_EQ(ErrorOf([&] { db_->GetPlaylist(EncodeDateTime(2026, 12, 21, 14, 10, 0)); }), "Not connected.");
}

// --- Templates and configuration values ---------------------------------------------------

class TemplateStoreTest : public OwnDatabaseBrowseTest {};

std::string TemplateText(const Ref<IDBTemplate>& t) {
  std::string text = std::to_string(t->GetID()) + " " + t->GetName() + " (" + t->GetDescription() + ")";
  for (std::int32_t i = 0; i < t->GetCount(); ++i) {
    Ref<IDBTemplateItem> item = t->GetItem(i);
    // Folder and type are always written, while the two flags appear only when set, so an expected
    // text also proves that a flag is off.
    text += "\n" + std::to_string(item->GetFolder()) + " " + StoredName(item->GetItemType()) +
            (item->GetFixed() ? " fixed" : "") + (item->GetOptional() ? " optional" : "");
    Ref<IStrings> attributes = item->GetAttributes();
    for (int a = 0; a < attributes->GetCount(); ++a)
      text += " [" + attributes->GetItem(a) + "]";
  }
  return text;
}

Ref<IDBTemplateItem> TemplateItem(std::int32_t folder, TPlaylistItemType type, bool fixed, bool optional,
                                  const std::vector<std::string>& attributes,
                                  const Ref<IInstanceData>& instance) {
  // Fills the concrete class and returns it as the interface that a template takes. Folder 0 and
  // pitUnknown mean that the item does not restrict folder or type in the stored row: both are
  // saved as NULL.
  Ref<TDBTemplateItem> item = Make<TDBTemplateItem>(instance);
  item->SetFolder(folder);
  item->SetItemType(type);
  item->SetFixed(fixed);
  item->SetOptional(optional);
  for (const std::string& a : attributes)
    item->GetAttributes()->Add(a);
  return Ref<IDBTemplateItem>(item.get());
}

TEST_P(TemplateStoreTest, SaveAnswersTheNewIDAndSavingAgainReplacesItemsAndAttributes) {
  Ref<IDBTemplate> t = db_->CreateTemplate();
  t->SetName("Morning");
  t->SetDescription("Weekdays");
  t->Add(TemplateItem(a_, pitMusic, true, false, {"Mood=Calm", "Genre=~Pop"}, data_));
  t->Add(TemplateItem(0, pitUnknown, false, true, {}, data_));
  // ID 0 asks for a new template. The new key is returned and also set on t.
  const std::int32_t id = db_->SaveTemplate(0, t);
  EXPECT_GT(id, 0);
  EXPECT_EQ(t->GetID(), id);
  const std::string ids = std::to_string(id);
  // Mood was added first, yet Genre is read back first, so attributes do not keep the order in
  // which they were added. The "~" comes back as part of the text.
  EXPECT_EQ(TemplateText(db_->LoadTemplate(id)),
            ids + " Morning (Weekdays)\n" + std::to_string(a_) +
                " Music fixed [Genre=~Pop] [Mood=Calm]\n0 Unknown optional");
  EXPECT_EQ(Column("SELECT folder, itemtype FROM templateitems WHERE template=? ORDER BY pos", {id}),
            (std::vector<std::string>{std::to_string(a_) + "|Music", "NULL|NULL"}));

  // Removes the item with two attributes and gives the remaining one a new attribute. The single
  // attribute row counted below shows that the old ones went with their item.
  t->Delete(0);
  t->GetItem(0)->GetAttributes()->Add("Era=80s");
  t->SetName("Morning 2");
  EXPECT_EQ(db_->SaveTemplate(id, t), id);
  EXPECT_EQ(TemplateText(db_->LoadTemplate(id)), ids + " Morning 2 (Weekdays)\n0 Unknown optional [Era=80s]");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM templateitem_attributes"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Column("SELECT COUNT(*) FROM templates"), (std::vector<std::string>{"1"}));
  // A second new template gets a key of its own.
  EXPECT_NE(db_->SaveTemplate(0, db_->CreateTemplate()), id);
}

TEST_P(TemplateStoreTest, UnknownIDsRaiseAndWriteNothing) {
  EXPECT_EQ(ErrorOf([&] { db_->LoadTemplate(4711); }), "Invalid ID: 4711");
  Ref<IDBTemplate> t = db_->CreateTemplate();
  t->Add(TemplateItem(0, pitMusic, false, false, {"A=b"}, data_));
  // An ID other than 0 must exist already: saving does not create it. After the failure the
  // template keeps ID 0 and no item row is left behind.
  EXPECT_EQ(ErrorOf([&] { db_->SaveTemplate(4711, t); }), "Invalid ID: 4711");
  EXPECT_EQ(t->GetID(), 0);
  EXPECT_EQ(Column("SELECT COUNT(*) FROM templateitems"), (std::vector<std::string>{"0"}));
}

TEST_P(TemplateStoreTest, ConfigValuesAndSchedulerOptions) {
  EXPECT_EQ(db_->GetConfigValue("ErrorWhenMissing", "dflt"), "dflt");
  const TDBSchedulerOptions both{TDBSchedulerOption::dbsoErrorWhenMissing,
                                 TDBSchedulerOption::dbsoNoErrorsIfOptional};
  // The second argument supplies the options for keys with no stored value, so with an empty table
  // it comes back unchanged.
  EXPECT_EQ(ReadDBSchedulerOptions(*db_, both), both);
  EXPECT_EQ(ReadDBSchedulerOptions(*db_, {}), TDBSchedulerOptions{});
  db_->SetConfigValue("ErrorWhenMissing", "off");
  db_->SetConfigValue("NoErrorsIfOptional", "On");  // exactly "on" counts
  // Stored values win over the defaults. Both options were on by default, but neither "off" nor
  // "On" is exactly "on", so both end up off.
  EXPECT_EQ(ReadDBSchedulerOptions(*db_, both), TDBSchedulerOptions{});
  db_->SetConfigValue("ErrorWhenMissing", "on");
  EXPECT_EQ(ReadDBSchedulerOptions(*db_, {}), TDBSchedulerOptions{TDBSchedulerOption::dbsoErrorWhenMissing});
  // Setting a key twice leaves one row with the latest value.
  EXPECT_EQ(Column("SELECT value FROM config WHERE name='ErrorWhenMissing'"),
            (std::vector<std::string>{"on"}));
}

// --- Play log -----------------------------------------------------------------------------

class PlayLogTest : public OwnDatabaseBrowseTest {
 public:
  /// "start|station|item|play|duration" per row, the start to the millisecond.
  std::vector<std::string> Rows() {
    // The start is read as a timestamp and formatted here, not taken as text through Column, so
    // both backends are compared in one format with milliseconds.
    auto statement = fixture_->PrepareStatement(
        "SELECT starttime, station, item, uniqueid, duration FROM playlistlog ORDER BY starttime, item");
    sql::ResultSet rows = statement->ExecuteQueryPrepared();
    std::vector<std::string> out;
    while (rows.Next())
      out.push_back(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", FromSqlTimestamp(rows.GetTimestamp(1))) + "|" +
                    rows.GetString(2) + "|" + rows.GetString(3) + "|" + rows.GetString(4) + "|" +
                    (rows.IsNull(5) ? "NULL" : rows.GetString(5)));
    return out;
  }
  // The logger reaches the database by messages, so a row appears some time after StartLog. More
  // rows than asked for also pass; tests compare the exact rows afterwards.
  bool WaitForRows(std::size_t count) {
    return test::WaitUntil([&] { return Rows().size() >= count; });
  }
};

TEST_P(PlayLogTest, StartAndStopOfThisDatabasesItemsWriteOneRowWithItsDuration) {
  AddItems();
  test::ManualClock clock(EncodeDateTime(2026, 12, 21, 14, 3, 7, 250));
  Ref<IPlaylistItem> alpha = db_->CreatePlaylistItem(alpha_);
  logger_->StartLog(alpha, "play-1");
  ASSERT_TRUE(WaitForRows(1));
  // The extra 5'000'000 time units are half a second, which gives the 95.5 in the row and shows
  // that fractions are kept.
  logger_->StopLog(alpha, "play-1", test::Seconds(95) + 5'000'000);
  // The row exists since the start with a NULL duration; the stop fills it in instead of adding a
  // row. front() is valid because one row was asserted above.
  ASSERT_TRUE(test::WaitUntil([&] { return Rows().front().find("|NULL") == std::string::npos; }));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2026-12-21 14:03:07.250|1|" + alpha_ + "|play-1|95.5"}));

  // A file item, an item of another database and a customized item of this one.
  Ref<TFilePlaylistItem> file = Make<TFilePlaylistItem>(data_);
  file->SetFilename("/jingles/id.wav");
  logger_->StartLog(Ref<IPlaylistItem>(file.get()), "play-2");
  Ref<IPlaylistItem> foreign = db_->CreatePlaylistItem(beta_);
  // The item ID still exists in this database, so the changed database name alone must keep the
  // play out of the log.
  foreign->SetDatabase("KestrovaDB:another");
  logger_->StartLog(foreign, "play-3");
  // Moves the clock by one minute, from 14:03:07.250 to 14:04:07.250, so play-4 sorts after
  // play-1.
  clock.Advance(60'000);
  Ref<IPlaylistItem> customized = db_->CreatePlaylistItem(gamma_);
  customized->SetFlags(customized->GetFlags().Include(pifCustomized));
  logger_->StartLog(customized, "play-4");
  // Messages are handled in order: once play-4 is there, the two before it were seen.
  ASSERT_TRUE(WaitForRows(2));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2026-12-21 14:03:07.250|1|" + alpha_ + "|play-1|95.5",
                                              "2026-12-21 14:04:07.250|1|" + gamma_ + "|play-4|NULL"}));
  EXPECT_TRUE(Log(lcError).empty());
}

TEST_P(PlayLogTest, WhileDisconnectedNothingIsWrittenAndNothingRaised) {
  AddItems();
  Ref<IPlaylistItem> alpha = db_->CreatePlaylistItem(alpha_);
  db_->SetActive(false);
  ASSERT_EQ(db_->GetState(), dsDisconnected);
  // The handler asks the state when it runs: reconnect only once the database's queue has
  // handled both messages. The barrier shows that the logger posted them; the database's own
  // queue (the dispatch thread, or a thread of its own) is then waited for behind them.
  std::atomic<bool> passed{false};
  TDefaultMessageQueue barrier(data_, "Barrier");
  barrier.SetHandler([&](const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() == "ITEM_STOP") passed = true;
  });
  logger_->AddObserver(barrier.GetHandle());
  logger_->StartLog(alpha, "offline");
  // The stop belongs to a start that was never written, and it too must pass without an error.
  logger_->StopLog(alpha, "offline", test::Seconds(3));
  ASSERT_TRUE(test::WaitUntil([&] { return passed.load(); }));
  // The barrier queue is destroyed before the logger, so it is taken off the observer list while
  // its handle is still valid.
  logger_->RemoveObserver(barrier.GetHandle());
  ASSERT_TRUE(test::WaitUntilQueueHandledAll(*data_, db_->MessageQueue()->GetHandle()));
  db_->SetActiveSync();
  logger_->StartLog(alpha, "online");
  ASSERT_TRUE(WaitForRows(1));
  const std::vector<std::string> rows = Rows();
  // Exactly one row: had the offline play been written late, it would be here as well. The search
  // for "|online|" with both bars cannot match another play ID.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("|online|"), std::string::npos);
  EXPECT_TRUE(Log(lcError).empty());
}

TEST_P(PlayLogTest, AWriteThatFailsIsLoggedAndGoesNoFurther) {
  AddItems();
  // Removing the table behind the database's back makes the next log write fail while the
  // connection stays up.
  Exec("DROP TABLE playlistlog", {});
  logger_->StartLog(db_->CreatePlaylistItem(alpha_), "play-1");
  ASSERT_TRUE(test::WaitUntil([&] { return !Log(lcError).empty(); }));
  const std::string line = Log(lcError).front();
  // Just the start of the line is compared, because what follows is the backend's own error text.
  EXPECT_EQ(line.rfind("Error writing log entry into database " + db_->GetCaption() + ": ", 0), 0u) << line;
  // The database goes on working.
  EXPECT_EQ(db_->CreatePlaylistItem(alpha_)->GetTitle(), "Alpha");
}

// Builds a maker merely to ask its name. GoogleTest requires these names to be unique and made of
// letters, digits or underscores.
std::string MakerName(const ::testing::TestParamInfo<MakerFactory>& param) {
  return param.param()->Name();
}

// A derived fixture does not inherit the instantiation of its base, so each suite needs its own
// below. The tests declared on the base run under this one alone. A new backend has to be added to
// every list.
INSTANTIATE_TEST_SUITE_P(Backends, OwnDatabaseBrowseTest,
                         ::testing::Values(&test::MakeSqliteDatabaseMaker, &test::MakePostgresDatabaseMaker),
                         MakerName);
INSTANTIATE_TEST_SUITE_P(Backends, SearchTest,
                         ::testing::Values(&test::MakeSqliteDatabaseMaker, &test::MakePostgresDatabaseMaker),
                         MakerName);
INSTANTIATE_TEST_SUITE_P(Backends, HourPlaylistTest,
                         ::testing::Values(&test::MakeSqliteDatabaseMaker, &test::MakePostgresDatabaseMaker),
                         MakerName);
INSTANTIATE_TEST_SUITE_P(Backends, TemplateStoreTest,
                         ::testing::Values(&test::MakeSqliteDatabaseMaker, &test::MakePostgresDatabaseMaker),
                         MakerName);
INSTANTIATE_TEST_SUITE_P(Backends, PlayLogTest,
                         ::testing::Values(&test::MakeSqliteDatabaseMaker, &test::MakePostgresDatabaseMaker),
                         MakerName);

}  // namespace
}  // namespace kes
