/*
 * Drives the audimark database, its playlist items and its library loader against a scripted stub
 * library. A typical test fills the stub with radios and blocks, connects, waits for the
 * database's reset and block messages, then compares what database, items and fake audio report
 * with the stub's own counters. The fixture's destructor checks those counters again, so a leaked
 * connection or block fails a test whose body passed. The loaded library is shared by the whole
 * process, so the loader tests unload it before they start. Callbacks run on the library's thread,
 * hence the waits where an item follows the database.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DB/audimark/AudimarkDatabase.h"
#include "DB/audimark/AudimarkLibrary.h"
#include "DB/audimark/AudimarkModule.h"
#include "DB/audimark/AudimarkPlaylistItem.h"
#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "playout/playlist/Playlist.h"
#include "tests/DB/audimark/AudimarkTestSupport.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/RecordingDatabaseTree.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::BlockChanges;
using test::TTestAudimarkDatabase;

const std::string kBlockA = "RIFF-block-of-radio-A";
const std::string kBlockB = "RIFF-the-other-block-B";

using test::TRecordingTree;

/// The audimark module over a test instance with the stand-in library configured, a database
/// list holding one database on the stand-in's account, fake audio, and a recorder of every
/// message. Test thread.
class AudimarkTest : public ::testing::Test {
 protected:
  // The members below are already built when this body runs, so db_ exists before the library path
  // is written. That works because the path is read at connect time, not when the database is
  // made.
  AudimarkTest() {
    stubReset();
    instance_->SetFactory(&factory_);
    test::RegisterFakeAudioSourceFactory(factory_, audio_);
    device_->SetDefaultScript(test::FakeSourceScript{});
    Make<TaudimarkModule>(data_)->Initialize();
    instance_->Config().WriteString(ccMain, "audimark", "Library", KES_AUDIMARK_STUB);
    instance_->SetDatabases(Ref<IDatabaseList>(databases_.get()));
    databases_->Add(Ref<IInterface>(static_cast<IDatabase*>(db_.get())));
  }
  ~AudimarkTest() override {
    // The items go first, then the connection, then the database's references. The stub's counters
    // are read only after the pending callbacks have returned, since one still running could blur
    // the counts.
    items_.clear();
    // Here, not in the release: the database's own thread may hold the last reference a while.
    db_->SetActive(false);
    databases_->Clear();
    db_ = nullptr;
    // A result of 1 means that the callbacks returned within the limit.
    EXPECT_EQ(stubWaitNotifications(5000), 1);
    EXPECT_EQ(stubLiveConnections(), 0) << "a connection was left open";
    EXPECT_EQ(stubLiveBlocks(), 0) << "a block was left undeleted";
    instance_->SetDatabases(nullptr);
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  /// Connects and waits until the radio list of the login's notification is read and every
  /// block has been asked for.
  void Connect(std::size_t radios) {
    // A fatal assertion in this helper leaves only the helper, not the calling test, so the test
    // goes on with an unconnected database after a failure here. The reset is awaited before the
    // block messages because the list has to be read before blocks can be requested.
    db_->SetActiveSync();
    ASSERT_TRUE(recorder_.WaitFor(std::string(kDatabaseResetMessage), db_->GetObjectID()));
    ASSERT_TRUE(recorder_.WaitFor(std::string(kAudimarkBlockChangeMessage), db_->GetObjectID(), radios));
  }
  Ref<TAudimarkPlaylistItem> Item(std::int32_t id) {
    Ref<IPlaylistItem> item = db_->CreatePlaylistItem(std::to_string(id));
    // The fixture keeps a reference too, so the item lives until items_ is cleared, even if the
    // test drops its own. The cast below is to a reference and throws std::bad_cast on an item of
    // another class.
    items_.push_back(item);
    return Ref<TAudimarkPlaylistItem>(&dynamic_cast<TAudimarkPlaylistItem&>(*item));
  }
  std::size_t Warnings(const std::string& text) {
    std::size_t n = 0;
    // Counts entries whose whole text matches, whatever their level.
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.text == text) ++n;
    return n;
  }

  // The order of these members matters: data_ wraps instance_, and the factory, databases and
  // recorder are built from data_. Destruction runs in reverse, so instance_ outlives them all.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<test::FakeAudioSourceFactory> audio_ = Make<test::FakeAudioSourceFactory>(instance_.get());
  Ref<test::FakeAudioDevice> device_ = Make<test::FakeAudioDevice>(instance_.get());
  Ref<TDatabaseList> databases_ = Make<TDatabaseList>(data_);
  Ref<TTestAudimarkDatabase> db_ = Make<TTestAudimarkDatabase>(data_);
  test::MessageRecorder recorder_{data_};
  std::vector<Ref<IPlaylistItem>> items_;
};

// One scripted login. The setup runs on a fresh database after the stub's reset and before the
// connect, so it may change either side.
struct LoginCase {
  const char* name;
  std::function<void(TTestAudimarkDatabase&)> setup;
  /// Empty when the login succeeds.
  std::string error;
};

// Each case uses a database of its own instead of db_, so a failed login leaves no state or error
// text for the next one.
TEST_F(AudimarkTest, TheLoginEndsConnectedOrWithTheLibrarysReason) {
  // The text quotes the version the database asks for; the case that uses it makes the stub accept
  // a different one.
  const std::string version =
      std::string("amRequestLibVersion failed: ") + KES_AUDIMARK_STUB + " does not support version 01020802";
  const std::vector<LoginCase> cases{
      {"in progress, then connected", [](auto&) { stubSetLogin(3, AUDIMARK_STATUS_CONNECTED); }, ""},
      {"connected at the first answer", [](auto&) { stubSetLogin(0, AUDIMARK_STATUS_CONNECTED); }, ""},
      {"an error code", [](auto&) { stubSetLogin(2, 7); }, "Error connecting to audimark: error code 7"},
      {"a wrong password", [](auto& db) { db.SetPassword("guessed"); },
       "Error connecting to audimark: error code 3"},
      {"an interface version the library refuses", [](auto&) { stubSetAcceptedVersion(0x01020900u); },
       version},
      {"a login that never ends",
       [](auto& db) {
         // With -1 the login stays in progress for good, so the polling limit set on the next line
         // has to end it.
         stubSetLogin(-1, AUDIMARK_STATUS_CONNECTED);
         db.SetPollTiming(1, 100);
       },
       "Error connecting to audimark: time-out"},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    stubReset();
    stubAddRadio(1, "Radio A");
    Ref<TTestAudimarkDatabase> db = Make<TTestAudimarkDatabase>(data_);
    c.setup(*db);
    if (c.error.empty()) {
      db->SetActiveSync();
      EXPECT_EQ(db->GetState(), dsConnected);
      char user[32];
      char password[32];
      // One size is passed for both buffers, so they must stay equally long.
      stubLastCredentials(user, password, sizeof user);
      EXPECT_STREQ(user, "user");
      EXPECT_STREQ(password, "secret");
      EXPECT_EQ(stubLiveConnections(), 1);
      db->SetActive(false);
    } else {
      // The failure must reach the caller as an exception and also stay readable afterwards
      // through the state and GetErrorMessage, with the same text in both places.
      try {
        db->SetActiveSync();
        ADD_FAILURE() << "connected";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
      EXPECT_EQ(db->GetState(), dsDisconnected);
      EXPECT_EQ(db->GetErrorMessage(), c.error);
    }
    EXPECT_EQ(stubLiveConnections(), 0) << "the connection must not stay open";
    // Releasing the database and waiting here keeps a late callback of this case from running into
    // the next case's stubReset.
    db = nullptr;
    EXPECT_EQ(stubWaitNotifications(5000), 1);
  }
}

// A scripted radio list and the names that must be readable afterwards, in the order of the
// radios. An empty list of names means that the whole list is refused.
struct RadioListCase {
  const char* name;
  std::vector<std::pair<std::int32_t, std::string>> radios;
  std::int32_t nameLength;  // reported; -1 for the longest name plus one
  std::int32_t count;       // reported; -1 for the real count
  std::vector<std::string> names;
};

TEST_F(AudimarkTest, RadioNamesAreCutAtTheReportedLengthAndReadAsText) {
  // Lengths count bytes, not letters: cut at 5, "Zürich" keeps Z, the two bytes of ü, r and i,
  // which gives "Züri". A byte such as 0xE9 before a space is not valid UTF-8, so that name is
  // read as Windows-1252. The negative length is -2 because -1 asks for the true value. A name
  // length of 4096 is accepted and 4097 refused.
  const std::vector<RadioListCase> cases{
      {"names as they are", {{7, "Radio A"}, {8, "Zürich 1"}}, -1, -1, {"Radio A", "Zürich 1"}},
      {"Windows-1252 names", {{7, "Caf\xe9 Oper"}}, -1, -1, {"Café Oper"}},
      {"names cut at the length, the last without its zero",
       {{7, "Radio A"}, {8, "Zürich"}},
       5,
       -1,
       {"Radio", "Züri"}},
      {"more radios than a list can hold", {{7, "Radio A"}}, -1, 10001, {}},
      {"a negative name length", {{7, "Radio A"}}, -2, -1, {}},
      {"a name length beyond any name", {{7, "Radio A"}}, 4097, -1, {}},
      {"the longest name length taken", {{7, "Radio A"}}, 4096, -1, {"Radio A"}},
  };
  for (const RadioListCase& c : cases) {
    SCOPED_TRACE(c.name);
    stubReset();
    for (const auto& [id, name] : c.radios)
      stubAddRadio(id, name.c_str());
    stubSetRadioParams(c.nameLength, c.count);
    // Messages and log entries left by the previous case would otherwise satisfy the waits or the
    // error count of this one.
    recorder_.Clear();
    instance_->Logger().Clear();
    // For a refused list this waits for no block message, yet the reset must still come: the
    // refusal leaves the database connected with an empty list.
    Connect(c.names.size());
    std::vector<std::string> names;
    for (const auto& [id, name] : c.radios) {
      try {
        // An unknown radio throws and is skipped, so a refused list leaves names empty and matches
        // the expectation.
        names.push_back(db_->GetRadioName(id));
      } catch (const EAudimarkInvalidRadioID&) {
      }
    }
    EXPECT_EQ(names, c.names);
    if (c.names.empty()) {
      // A refused list is logged as one error, not one per radio.
      EXPECT_EQ(instance_->Logger().Count(lcError), 1u);
    }
    db_->SetActive(false);
  }
}

// A scripted fetch of one block. With loaded set, the data and duration must arrive; otherwise
// warnedStatus is the number expected in the log.
struct BlockCase {
  const char* name;
  std::int32_t finalStatus;
  std::int32_t zeroPolls;  // -1: never ready
  std::int32_t millisecs;
  std::int32_t reportedBytes;  // -1: the real size
  /// Whether the radio ends up with its block; else the status the warning names.
  bool loaded;
  std::int32_t warnedStatus;
};

TEST_F(AudimarkTest, ABlockPlaysFromMemoryOrAFailedOneAsShortSilence) {
  // The warning names the status last seen: 3 for the failed fetch and 0 for the one still pending
  // when polling gives up. A ready block with a negative size or duration is refused as well, and
  // its warning names status 1.
  const std::vector<BlockCase> cases{
      {"ready after three polls", AUDIMARK_BLOCK_READY, 3, 1500, -1, true, 0},
      {"ready at once", AUDIMARK_BLOCK_READY, 0, 20, -1, true, 0},
      {"a failed fetch", 3, 2, 1500, -1, false, 3},
      {"a fetch that never ends", AUDIMARK_BLOCK_READY, -1, 1500, -1, false, 0},
      {"a negative size", AUDIMARK_BLOCK_READY, 0, 1500, -5, false, 1},
      {"a negative duration", AUDIMARK_BLOCK_READY, 0, -1500, -1, false, 1},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    stubReset();
    stubAddRadio(4, "Radio A");
    stubSetBlock(4, kBlockA.data(), static_cast<std::int32_t>(kBlockA.size()), c.millisecs, c.finalStatus,
                 c.zeroPolls);
    if (c.reportedBytes != -1) stubSetReportedBytes(4, c.reportedBytes);
    // Short polling keeps the case that never becomes ready from holding up the test.
    db_->SetPollTiming(1, 200);
    recorder_.Clear();
    instance_->Logger().Clear();
    Connect(1);
    EXPECT_EQ(BlockChanges(recorder_, db_->GetObjectID()), std::vector<std::int32_t>{4});
    Ref<TAudimarkPlaylistItem> item = Item(4);
    EXPECT_EQ(item->GetTitle(), "Radio A");
    EXPECT_EQ(item->GetArtistsString(), "audimark");
    EXPECT_EQ(item->GetItemType(), pitAdvertising);
    EXPECT_EQ(item->GetDatabase(), "audimark:user");
    EXPECT_EQ(item->AttachedDatabase(), Ref<IDatabase>(static_cast<IDatabase*>(db_.get())));
    // The fakes collect builds over the whole loop, so later checks compare with these counts and
    // not with fixed numbers.
    const std::size_t streams = device_->Builds().size();
    const std::size_t silences = audio_->Builds().size();
    // Building the source prepares the audio, and ItemStarted reports the airing. Both are called
    // directly, as no player runs here.
    item->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr);
    item->ItemStarted(nullptr);
    if (c.loaded) {
      // Durations are in units of 100 ns, so 1500 ms gives 1500 * 10'000 = 15'000'000. The product
      // is computed as a 32-bit int, which holds up to about 214'000 ms.
      EXPECT_EQ(db_->GetRadioDuration(4), c.millisecs * 10'000);
      EXPECT_EQ(item->GetDuration(), c.millisecs * 10'000);
      Ref<ISharedMemory> data = db_->GetRadioData(4);
      ASSERT_EQ(data->GetSize(), static_cast<std::int64_t>(kBlockA.size()));
      EXPECT_EQ(std::string(static_cast<const char*>(data->GetPointer()), kBlockA.size()), kBlockA);
      ASSERT_EQ(device_->Builds().size(), streams + 1);
      EXPECT_EQ(device_->Builds().back().kind, "Stream");
      EXPECT_EQ(device_->Builds().back().argument, std::to_string(kBlockA.size()));
      EXPECT_EQ(stubRegisterCount(), 1);
      EXPECT_EQ(test::LastRegisterText(), "Kestrova native");
      // A loaded block stays alive in the library while the database is connected; the fixture's
      // destructor expects it to be deleted after the disconnect.
      EXPECT_EQ(stubLiveBlocks(), 1);
    } else {
      EXPECT_EQ(db_->GetRadioDuration(4), 0);
      // A failed radio still answers with an empty memory object, so callers can ask for its size
      // without a null check.
      EXPECT_EQ(db_->GetRadioData(4)->GetSize(), 0);
      EXPECT_EQ(item->GetDuration(), 0);
      EXPECT_EQ(device_->Builds().size(), streams) << "nothing to play from memory";
      ASSERT_EQ(audio_->Builds().size(), silences + 1);
      EXPECT_EQ(audio_->Builds().back().kind, "Silence");
      EXPECT_EQ(audio_->Builds().back().argument, "700000");
      // Silence in place of a block must not be reported as an airing; the attempt leaves the
      // warning checked next.
      EXPECT_EQ(stubRegisterCount(), 0);
      EXPECT_EQ(Warnings("audimark: cannot register block, status " + std::to_string(c.warnedStatus)), 1u);
      EXPECT_EQ(stubLiveBlocks(), 0) << "the failed block is deleted";
    }
    items_.clear();
    db_->SetActive(false);
  }
}

TEST_F(AudimarkTest, ARadioListWithoutARadioAnnouncesItAndItsItemShowsItIsGone) {
  stubAddRadio(1, "Radio A");
  stubAddRadio(2, "Radio B");
  stubSetBlock(1, kBlockA.data(), static_cast<std::int32_t>(kBlockA.size()), 1000, AUDIMARK_BLOCK_READY, 0);
  stubSetBlock(2, kBlockB.data(), static_cast<std::int32_t>(kBlockB.size()), 2000, AUDIMARK_BLOCK_READY, 0);
  Connect(2);
  Ref<TAudimarkPlaylistItem> item = Item(2);
  EXPECT_EQ(item->GetDuration(), 2000 * 10'000);
  // Clearing before the notification makes the sequence below see only what the new list causes.
  recorder_.Clear();

  stubRemoveRadio(2);
  // Code 1 tells the database that the radio list has changed, so the removal has to be in place
  // before it is sent.
  stubNotify(1);
  ASSERT_TRUE(
      recorder_.WaitForSequence({std::string(kDatabaseResetMessage), std::string(kAudimarkBlockChangeMessage),
                                 std::string(kAudimarkBlockChangeMessage)},
                                db_->GetObjectID()));
  // The list is read anew, so radio 1's block is fetched again; radio 2 is announced as gone.
  EXPECT_EQ(BlockChanges(recorder_, db_->GetObjectID()), (std::vector<std::int32_t>{1, 2}));
  EXPECT_THROW(db_->GetRadioName(2), EAudimarkInvalidRadioID);
  // The item follows the database through messages and may lag behind it, so its title is polled.
  // Once it has changed, duration and data are checked without waiting.
  EXPECT_TRUE(test::WaitUntil([&] { return item->GetTitle() == "(invalid id)"; }));
  EXPECT_EQ(item->GetDuration(), 0);
  EXPECT_FALSE(item->GetData());
  item->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr);
  // Calling back() on an empty vector is undefined, so this has to be a fatal assertion.
  ASSERT_FALSE(audio_->Builds().empty());
  EXPECT_EQ(audio_->Builds().back().argument, "700000");
  // The one block left is radio 1's newly fetched one; its earlier block and radio 2's have been
  // deleted.
  EXPECT_EQ(stubLiveBlocks(), 1);
}

TEST_F(AudimarkTest, ANewBlockNotificationReloadsThatRadioOnly) {
  stubAddRadio(1, "Radio A");
  stubAddRadio(2, "Radio B");
  stubSetBlock(1, kBlockA.data(), static_cast<std::int32_t>(kBlockA.size()), 1000, AUDIMARK_BLOCK_READY, 0);
  stubSetBlock(2, kBlockA.data(), static_cast<std::int32_t>(kBlockA.size()), 1000, AUDIMARK_BLOCK_READY, 0);
  Connect(2);
  Ref<TAudimarkPlaylistItem> item = Item(2);
  item->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr);
  ASSERT_TRUE(item->GetData());
  // Holding the reference lets the later comparison test identity: a refetch of radio 1, even with
  // equal bytes, would give another object.
  const Ref<ISharedMemory> radioA = db_->GetRadioData(1);
  recorder_.Clear();

  // Code 5 + 1: the radio at position 1 (radio 2) has a new block.
  stubSetBlock(2, kBlockB.data(), static_cast<std::int32_t>(kBlockB.size()), 2500, AUDIMARK_BLOCK_READY, 1);
  stubNotify(6);
  ASSERT_TRUE(recorder_.WaitFor(std::string(kAudimarkBlockChangeMessage), db_->GetObjectID()));
  EXPECT_EQ(stubWaitNotifications(5000), 1);
  EXPECT_EQ(BlockChanges(recorder_, db_->GetObjectID()), std::vector<std::int32_t>{2});
  EXPECT_EQ(db_->GetRadioDuration(2), 2500 * 10'000);
  Ref<ISharedMemory> data = db_->GetRadioData(2);
  EXPECT_EQ(
      std::string(static_cast<const char*>(data->GetPointer()), static_cast<std::size_t>(data->GetSize())),
      kBlockB);
  EXPECT_EQ(db_->GetRadioData(1), radioA) << "radio 1 keeps its block";
  // The item keeps its own duration and data, so both are polled until the block message has
  // reached it. The next BuildSource then has to fetch the new data.
  EXPECT_TRUE(test::WaitUntil([&] { return item->GetDuration() == 2500 * 10'000; }));
  EXPECT_TRUE(test::WaitUntil([&] { return !item->GetData(); })) << "the old block is dropped";
  // Radio 1's old block and radio 2's new one; a third would mean that the replaced block was
  // never deleted.
  EXPECT_EQ(stubLiveBlocks(), 2);
  // Codes beyond the list and codes of no meaning of their own change nothing loaded.
  recorder_.Clear();
  // Two radios make 5 and 6 the valid block codes. Code 7 points to position 2, past the end, and
  // 3 lies below the range without being the list code 1.
  stubNotify(7);
  stubNotify(3);
  EXPECT_EQ(stubWaitNotifications(5000), 1);
  db_->SetActive(false);
  EXPECT_EQ(BlockChanges(recorder_, db_->GetObjectID()), (std::vector<std::int32_t>{1, 2}))
      << "only the disconnect announces the radios";
}

TEST_F(AudimarkTest, ASearchNamingTheServiceListsEveryRadioAndTheTreeShowsThem) {
  stubAddRadio(1, "Radio A");
  stubAddRadio(2, "Radio B");
  Connect(2);
  // The text must contain "audimark" as one word part in any letter case; "audi mark" fails
  // because of the space, and a radio's own name finds nothing.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"AudiMark", {"Radio A", "Radio B"}},
           {"blocks of audimark", {"Radio A", "Radio B"}},
           {"AUDIMARK", {"Radio A", "Radio B"}},
           {"Radio A", {}},
           {"audi mark", {}}}) {
    SCOPED_TRACE(text);
    Ref<IPlaylist> result = Make<TPlaylist>(data_);
    Ref<IDatabaseSearchHandler> handler = db_->SearchItems(text, result);
    // The handler is already inactive on return, so the playlist can be read without waiting.
    EXPECT_FALSE(handler->IsActive());
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < result->GetCount(); ++i) {
      titles.push_back(result->GetItem(i)->GetTitle());
      EXPECT_NE(Query<IAudimarkPlaylistItem>(result->GetItem(i)), nullptr);
    }
    EXPECT_EQ(titles, expected);
  }

  Ref<TRecordingTree> tree = Make<TRecordingTree>();
  // Default node data asks for the top level, while a node of type ntItem asks for the children of
  // a radio, of which there are none.
  db_->FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 0, TDatabaseNodeData{});
  ASSERT_EQ(tree->nodes.size(), 2u);
  EXPECT_EQ(tree->nodes[1].Caption, "Radio B");
  EXPECT_EQ(tree->nodes[1].Data, "2");
  EXPECT_EQ(tree->nodes[1].NodeType, ntItem);
  EXPECT_FALSE(tree->nodes[1].ExpectChildren);
  TDatabaseNodeData below;
  below.NodeType = ntItem;
  db_->FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 1, below);
  EXPECT_EQ(tree->nodes.size(), 2u) << "radios have no children";

  // The disconnect comes before the radios are cleared, so the next connect reads the list afresh
  // and finds it empty.
  db_->SetActive(false);
  stubClearRadios();
  stubReset();
  Connect(0);
  Ref<TRecordingTree> empty = Make<TRecordingTree>();
  db_->FillDatabaseTree(Ref<IDatabaseTree>(empty.get()), 0, TDatabaseNodeData{});
  ASSERT_EQ(empty->nodes.size(), 1u);
  // An empty list yields a text node instead of no node, so the user sees why there is nothing to
  // choose.
  EXPECT_EQ(empty->nodes[0].NodeType, ntText);
  EXPECT_EQ(empty->nodes[0].Caption, "No radios");
}

TEST_F(AudimarkTest, BadItemIDsAndItemsWithoutADatabaseFailClearly) {
  stubAddRadio(1, "Radio A");
  Connect(1);
  // "1x" is the subtle one: it begins with the valid ID 1, so parsing must consume the whole text
  // and not stop at the first letter.
  for (const char* id : {"2", "abc", "", "1x"}) {
    SCOPED_TRACE(id);
    try {
      db_->CreatePlaylistItem(id);
      ADD_FAILURE() << "made an item";
    } catch (const EAudimarkInvalidRadioID& e) {
      EXPECT_EQ(e.Message(), "audimark: Invalid radio ID.");
    }
  }
  EXPECT_THROW(db_->GetRadioDuration(2), EAudimarkInvalidRadioID);
  EXPECT_THROW(db_->RegisterBlock(2), EAudimarkInvalidRadioID);

  // An item made without the database still has a title and a type; only building a source needs
  // the database and throws.
  Ref<TAudimarkPlaylistItem> loose = Make<TAudimarkPlaylistItem>(data_);
  EXPECT_EQ(loose->GetTitle(), "audimark");
  EXPECT_EQ(loose->GetItemType(), pitAdvertising);
  try {
    loose->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr);
    ADD_FAILURE() << "built a source";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "audimark: Database not set.");
  }
  // Naming the database attaches it at the next change.
  loose->SetDatabaseID("1");
  loose->SetDatabase(db_->GetUniqueID());
  EXPECT_EQ(loose->AttachedDatabase(), Ref<IDatabase>(static_cast<IDatabase*>(db_.get())));
  // No database in the list has this ID, so the item must let go of the earlier one instead of
  // keeping it.
  loose->SetDatabase("audimark:someone else");
  EXPECT_EQ(loose->AttachedDatabase(), nullptr);
}

TEST_F(AudimarkTest, TheAccountIsStoredWithItsPasswordProtectedAndNamesTheDatabase) {
  db_->SetUser("station7");
  db_->SetPassword("p@ss");
  EXPECT_EQ(db_->GetUniqueID(), "audimark:station7");
  EXPECT_EQ(db_->GetCaption(), "audimark (station7)");
  db_->SetCustomCaption("Ads");
  EXPECT_EQ(db_->GetCaption(), "audimark (station7)") << "the custom caption is not used";
  db_->SaveConfig("databases", "Database1");
  EXPECT_EQ(instance_->Config().ReadString("databases", "Database1", "User", ""), "station7");
  // A second database loads the section, so user and password come from the configuration and not
  // from db_'s memory. The password is compared only after loading, independent of its stored
  // form.
  Ref<TTestAudimarkDatabase> copy = Make<TTestAudimarkDatabase>(data_);
  copy->LoadConfig("databases", "Database1");
  EXPECT_EQ(copy->GetUser(), "station7");
  EXPECT_EQ(copy->GetPassword(), "p@ss");
  // back() takes the class registered last for the interface, so a module that registers another
  // database or item class later would break these checks.
  EXPECT_EQ(factory_.GetClasses(IDatabase::IID).back()->GetClassID(), "audimark");
  EXPECT_EQ(factory_.GetClasses(IPlaylistItem::IID).back()->GetClassID(), "AudimarkBlock");
}

TEST_F(AudimarkTest, ADisconnectInsideANestedUpdateEndsTheConnectionAndDropsItsCodes) {
  stubAddRadio(1, "Radio A");
  stubAddRadio(2, "Radio B");
  stubSetBlock(1, kBlockA.data(), static_cast<std::int32_t>(kBlockA.size()), 1000, AUDIMARK_BLOCK_READY, 0);
  Connect(2);
  recorder_.Clear();
  // The library calls back from inside amDelete on this very thread, which holds the update
  // twice over; the code is queued and then dropped with its connection.
  stubSetCallbackInDelete(1);
  // Both updates are held by this thread, so the disconnect has to finish without waiting for the
  // outer one to end.
  Updating(*db_, [&] { Updating(*db_, [&] { db_->SetActive(false); }); });
  EXPECT_EQ(db_->GetState(), dsDisconnected);
  EXPECT_EQ(stubLiveConnections(), 0);
  EXPECT_EQ(stubLiveBlocks(), 0);
  ASSERT_TRUE(recorder_.WaitFor(std::string(kAudimarkBlockChangeMessage), db_->GetObjectID(), 2));
  EXPECT_EQ(BlockChanges(recorder_, db_->GetObjectID()), (std::vector<std::int32_t>{1, 2}));
  // A message posted now to the database's queue arrives after the dropped code.
  db_->SetActiveSync();
  ASSERT_TRUE(recorder_.WaitFor(std::string(kDatabaseResetMessage), db_->GetObjectID()));
  // The new login accounts for one reset. A second would mean that a code from the closed
  // connection was still acted upon.
  EXPECT_EQ(recorder_.Count(std::string(kDatabaseResetMessage), db_->GetObjectID()), 1u);
  // The destructor disconnects once more, and that disconnect should run without the extra
  // callback.
  stubSetCallbackInDelete(0);
}

TEST_F(AudimarkTest, ACallbackWhileAnotherThreadHoldsTheUpdateOnlyQueues) {
  stubAddRadio(1, "Radio A");
  Connect(1);
  recorder_.Clear();
  // Set while the update is held but checked after it ends. A callback that waited for the update
  // could not return before the 5000 limit, and the result would not be 1.
  std::int32_t returned = 0;
  Updating(*db_, [&] {
    stubNotify(1);
    returned = stubWaitNotifications(5000);
  });
  EXPECT_EQ(returned, 1) << "the library's thread waited for the database's lock";
  ASSERT_TRUE(recorder_.WaitFor(std::string(kDatabaseResetMessage), db_->GetObjectID()));
  EXPECT_TRUE(recorder_.WaitFor(std::string(kAudimarkBlockChangeMessage), db_->GetObjectID()));
  // Many callbacks from many threads while the test thread keeps taking the update.
  recorder_.Clear();
  // GetRadioName throws for an unknown radio, and an exception leaving a thread's function ends
  // the process. Radio 1 must therefore be listed whenever the update is free, even while the list
  // is being reread.
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i)
      Updating(*db_, [&] { static_cast<void>(db_->GetRadioName(1)); });
  });
  // Even values of i send the list code 1 and odd ones code 5, a new block at position 0. Twenty
  // rounds give ten of each, hence the ten resets awaited below.
  for (int i = 0; i < 20; ++i)
    stubNotify(i % 2 == 0 ? 1 : 5);
  reader.join();
  EXPECT_EQ(stubWaitNotifications(5000), 1);
  EXPECT_TRUE(recorder_.WaitFor(std::string(kDatabaseResetMessage), db_->GetObjectID(), 10));
  EXPECT_EQ(db_->GetRadioName(1), "Radio A");
}

// A file that must not load. The error is only the beginning of the message, because the system's
// own reason may follow it.
struct LoaderCase {
  const char* name;
  std::string file;
  std::string error;
};

TEST(AudimarkLibraryTest, ALibraryWithoutAllEntryPointsIsRefusedAndClosedAgain) {
  // Earlier tests in this process may have left the library loaded, and Load would then answer
  // with it instead of trying the file.
  AudimarkLibrary::Unload();
  const std::vector<LoaderCase> cases{
      {"a missing file", "/nonexistent/libaudimark.so", "Error loading /nonexistent/libaudimark.so: "},
      {"no amReadBlock", KES_AUDIMARK_STUB_NOREAD, "GetProcAddress failed: amReadBlock"},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      AudimarkLibrary::Load(c.file);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_TRUE(e.Message().starts_with(c.error)) << e.Message();
    }
    EXPECT_EQ(AudimarkLibrary::LoadedFile(), "");
    // RTLD_NOLOAD opens nothing: it returns a handle only if the file is already resident, so null
    // shows that the refused library was closed again.
    EXPECT_EQ(dlopen(c.file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stays open";
  }
  // Loaded once: a later load of another file answers the library already loaded.
  const AudimarkFunctions& first = AudimarkLibrary::Load(KES_AUDIMARK_STUB);
  // The addresses match only if the library loaded by path is the same copy the test's own calls
  // go to; otherwise the stub's settings would not reach the database.
  EXPECT_EQ(first.New, &amNew);
  EXPECT_EQ(first.ReadBlock, &amReadBlock);
  const AudimarkFunctions& again = AudimarkLibrary::Load("/nonexistent/libaudimark.so");
  EXPECT_EQ(again.New, first.New);
  EXPECT_EQ(AudimarkLibrary::LoadedFile(), KES_AUDIMARK_STUB);
  AudimarkLibrary::Unload();
}

TEST_F(AudimarkTest, TheConnectionLoadsTheConfiguredLibraryOnce) {
  AudimarkLibrary::Unload();
  instance_->Config().WriteString(ccMain, "audimark", "Library", "/nonexistent/libaudimark.so");
  // The failed load must not stick: the same database connects further down, once the path is
  // corrected.
  EXPECT_THROW(db_->SetActiveSync(), Exception);
  EXPECT_TRUE(db_->GetErrorMessage().starts_with("Error loading /nonexistent/libaudimark.so: "));
  instance_->Config().WriteString(ccMain, "audimark", "Library", KES_AUDIMARK_STUB);
  Connect(0);
  db_->SetActive(false);
  // The path is broken again, yet the connect succeeds because the library is already loaded and
  // the setting is not consulted for a second load.
  instance_->Config().WriteString(ccMain, "audimark", "Library", "/nonexistent/libaudimark.so");
  recorder_.Clear();
  Connect(0);
  EXPECT_EQ(AudimarkLibrary::LoadedFile(), KES_AUDIMARK_STUB);
}

}  // namespace
}  // namespace kes
