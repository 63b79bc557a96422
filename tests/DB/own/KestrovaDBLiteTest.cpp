// The local backend: which files it connects to (and how the connect thread retries the
// others), two programs writing one file, and the whole road from a "database.ini" section to a
// file item that the factory finds in the database.

#include "DB/own/KestrovaDBLite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DB/own/DBLiteModule.h"
#include "DB/schema/SchemaSetup.h"
#include "core/config/IniFileConfiguration.h"
#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

class KestrovaDBLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    file_ = folder_.File("own.db");
    fixture_ = sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file_);
    id_ = SetupDatabase(*fixture_, "lite");
    Exec("INSERT INTO storages (idx, name, defaultLocation) VALUES (1, 'Music', '" + folder_.File("music") +
         "')");
  }
  void TearDown() override {
    fixture_.reset();
    instance_->Dispatcher().Stop();
    instance_->SetDatabases(nullptr);
    instance_->SetFactory(nullptr);
  }
  void Exec(const std::string& text) { fixture_->CreateStatement()->Execute(text); }
  Ref<TKestrovaDBLite> Database(const std::string& file, const std::string& id) {
    instance_->Config().WriteString(ccDatabase, "Database0", "Filename", file);
    instance_->Config().WriteString(ccDatabase, "Database0", "DatabaseID", id);
    Ref<TKestrovaDBLite> db = Make<TKestrovaDBLite>(data_);
    db->LoadConfig(std::string(ccDatabase), "Database0");
    return db;
  }
  bool Logged(const std::string& text) {
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.text.find(text) != std::string::npos) return true;
    return false;
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  test::TempFolder folder_{"kestrova-lite"};
  std::string file_;
  std::string id_;
  std::shared_ptr<sql::Connection> fixture_;
};

TEST_F(KestrovaDBLiteTest, ConnectsOnlyToASchema16FileWithItsIDAndRetriesTheOthers) {
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::function<void()> mend;
    std::string error;
    std::string configuredID;
    std::string file;
  };
  const std::string version = "UPDATE config SET value='16' WHERE name='schemaversion'";
  const std::string missing = folder_.File("missing.db");
  const std::vector<Case> cases = {
      {"no version row", [&] { Exec("DELETE FROM config WHERE name='schemaversion'"); },
       [&] { Exec("INSERT INTO config (name, value) VALUES ('schemaversion', '16')"); },
       "Unable to retrieve schema version", id_, file_},
      {"version 15", [&] { Exec("UPDATE config SET value='15' WHERE name='schemaversion'"); },
       [&] { Exec(version); }, "Invalid schema version (found 15, need 16). Please upgrade your database.",
       id_, file_},
      {"version 17", [&] { Exec("UPDATE config SET value='17' WHERE name='schemaversion'"); },
       [&] { Exec(version); },
       "Invalid schema version (found 17, need 16). Please upgrade the Kestrova software on this computer.",
       id_, file_},
      {"version abc", [&] { Exec("UPDATE config SET value='abc' WHERE name='schemaversion'"); },
       [&] { Exec(version); }, "Invalid schema version (found abc, need 16). Please upgrade your database.",
       id_, file_},
      {"no database ID", [&] { Exec("DELETE FROM config WHERE name='dbid'"); },
       [&] { Exec("INSERT INTO config (name, value) VALUES ('dbid', '" + id_ + "')"); },
       "Unable to retrieve database ID.", id_, file_},
      {"another database ID", [&] { Exec("UPDATE config SET value='0123' WHERE name='dbid'"); },
       [&] { Exec("UPDATE config SET value='" + id_ + "' WHERE name='dbid'"); },
       "Database ID does not match. Expected: " + id_ + ". Found: 0123", id_, file_},
      {"missing file", [] {}, [&] { std::filesystem::copy_file(file_, missing); }, "File not found.", id_,
       missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    Ref<TKestrovaDBLite> db = Database(c.file, c.configuredID);
    try {
      db->SetActiveSync();
      ADD_FAILURE() << "connected";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(db->GetState(), dsDisconnected);
    // Active, the connect thread keeps trying and logs each failure; once mended it connects.
    instance_->Logger().Clear();
    db->SetActive(true);
    ASSERT_TRUE(db->RunConnectCycleNow());
    EXPECT_EQ(db->GetState(), dsConnecting);
    EXPECT_TRUE(Logged("Error connecting to Database: " + c.error));
    c.mend();
    ASSERT_TRUE(db->RunConnectCycleNow());
    EXPECT_EQ(db->GetState(), dsConnected);
    db->SetActive(false);
  }
}

TEST_F(KestrovaDBLiteTest, SavesWaitForAnotherProgramsWriteTransaction) {
  Ref<TKestrovaDBLite> db = Database(file_, id_);
  db->SetActiveSync();
  // Another program (its own connection) holds a write transaction that reads and updates the
  // sequence as a save does, for one second.
  auto other = sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file_);
  other->CreateStatement()->Execute("BEGIN IMMEDIATE TRANSACTION");
  other->CreateStatement()->ExecuteQuery("SELECT value FROM sequences WHERE name='items_idx_seq'");
  other->CreateStatement()->Execute("INSERT INTO sequences (name, value) VALUES ('other_seq', 1)");
  std::atomic<bool> committed{false};
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    committed = true;
    other->CreateStatement()->Execute("COMMIT TRANSACTION");
  });
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetFilename(folder_.File("music") + "/wait" + std::to_string(i) + ".mp3");
    EXPECT_NO_THROW(db->SavePlaylistItemEx(Ref<IPlaylistItem>(item.get()), {soAddItem}, 0));
    ids.push_back(item->GetDatabaseID());
  }
  EXPECT_TRUE(committed);
  holder.join();
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
  sql::ResultSet rows = fixture_->CreateStatement()->ExecuteQuery("SELECT COUNT(*) FROM sequences");
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.GetInt(1), 3);  // stations, items and the other program's sequence
}

TEST_F(KestrovaDBLiteTest, ADatabaseIniSectionGivesTheFactoryItsItems) {
  const std::string config = folder_.File("config");
  std::filesystem::create_directories(config);
  {
    std::ofstream ini(config + "/database.ini");
    ini << "[Database0]\r\nType=KestrovaDBLite\r\nFilename=" << file_ << "\r\nDatabaseID=" << id_
        << "\r\nSynchronous=NORMAL\r\n";
  }
  instance_->SetConfig(Make<TIniFileConfiguration>(config));
  Make<TDBLiteModule>(data_)->Initialize();
  Ref<TDatabaseList> list = Make<TDatabaseList>(data_);
  instance_->SetDatabases(list);
  list->LoadConfig(std::string(ccDatabase), "Database%d");
  ASSERT_EQ(list->GetCount(), 1);
  list->ConnectAllSync();
  Ref<IDatabase> database = list->GetDatabase(0);
  ASSERT_EQ(database->GetState(), dsConnected);
  EXPECT_EQ(database->GetUniqueID(), "KestrovaDB:" + id_);
  EXPECT_EQ(database->GetCapabilities(), (TDatabaseCapabilities{dcReverseLookup, dcUpdateItem}));
  Ref<IKestrovaDBLite> lite = As<IKestrovaDBLite>(database);
  EXPECT_EQ(lite->GetFilename(), file_);
  EXPECT_EQ(lite->GetSynchronousMode(), "NORMAL");

  const std::string name = folder_.File("music") + "/Pop/known.mp3";
  Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
  item->SetFilename(name);
  item->SetTitle("Known song");
  lite->SavePlaylistItemEx(Ref<IPlaylistItem>(item.get()), {soAddItem}, 0);

  Ref<IFilePlaylistItem> found = factory_.CreateFilePlaylistItem(name, {fitDatabaseLookup});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetDatabase(), database->GetUniqueID());
  EXPECT_EQ(found->GetDatabaseID(), item->GetDatabaseID());
  EXPECT_EQ(found->GetTitle(), "Known song");
  // A file the database does not know is an ordinary new item.
  Ref<IFilePlaylistItem> unknown =
      factory_.CreateFilePlaylistItem(folder_.File("music") + "/new.mp3", {fitDatabaseLookup});
  EXPECT_EQ(unknown->GetDatabase(), "");
  database->SetActive(false);
}

TEST_F(KestrovaDBLiteTest, SequencesAndConfigurationValues) {
  Ref<TKestrovaDBLite> db = Database(file_, id_);
  db->SetActiveSync();
  db->BeginTransaction();
  EXPECT_EQ(db->NextVal("folders_idx_seq"), 1);
  EXPECT_EQ(db->NextVal("folders_idx_seq"), 2);
  db->CommitTransaction();
  sql::ResultSet rows =
      fixture_->CreateStatement()->ExecuteQuery("SELECT value FROM sequences WHERE name='folders_idx_seq'");
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.GetInt(1), 2);
  EXPECT_EQ(db->GetConfigValue("Scheduler", "none"), "none");
  db->SetConfigValue("Scheduler", "on");
  db->SetConfigValue("Scheduler", "off");
  EXPECT_EQ(db->GetConfigValue("Scheduler", "none"), "off");
  // A failing statement is rolled back and reports its own error.
  EXPECT_THROW(db->ExecuteSQL("INSERT INTO nowhere VALUES (1)"), sql::SqlError);
  db->ExecuteSQL("UPDATE config SET value='x' WHERE name='Scheduler'");
  EXPECT_EQ(db->GetConfigValue("Scheduler", "none"), "x");
  EXPECT_FALSE(fixture_->InTransaction());
}

}  // namespace
}  // namespace kes
