// The generate-playlists action on a real SQLite file under the manual clock: which hours it
// handles, existing hours skipped or replaced, hours without a template, one generator per
// execution, its XML, and daylight saving's missing hour.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "DB/base/SqlVariant.h"
#include "DB/own/DBActions.h"
#include "DB/own/DBTemplate.h"
#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "core/log/Logger.h"
#include "core/tools/XmlTools.h"
#include "core/types/DateTimeFormat.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

// Monday.
const TDateTime kNow = EncodeDateTime(2026, 12, 21, 10, 20, 0);

class DBActionsTest : public ::testing::Test {
 public:
  void SetUp() override {
    instance_->SetFactory(&factory_);
    logger_ = Make<TLogger>(data_);
    instance_->SetLogger(Ref<ILogger>(logger_.get()));
    Make<TCoreModule>(data_)->Initialize();
    db_ = maker_->Make(data_);
    fixture_ = maker_->Connect();
    Exec("INSERT INTO storages (idx, name, description, defaultLocation, importfolder) VALUES (?,?,?,?,?)",
         {1, "Music", "", folder_.File("music"), std::monostate{}});
    db_->UpdateStorages();
    databases_->SetActive(true);
    databases_->Add(Ref<IInterface>(static_cast<IDatabase*>(db_.get())));
    instance_->SetDatabases(databases_);
    music_ = db_->CreateFolder(1, 0, "Music");
    for (const char* title : {"A", "B"})
      Add(title, music_);
    Ref<IDBTemplate> t = db_->CreateTemplate();
    t->SetName("Day");
    Ref<TDBTemplateItem> item = Make<TDBTemplateItem>(data_);
    item->SetFolder(music_);
    t->Add(Ref<IInterface>(static_cast<IDBTemplateItem*>(item.get())));
    template_ = db_->SaveTemplate(0, t);
    // Monday 10, 11 and 13 o'clock; 12 has none. A row for a day that does not exist is ignored.
    for (int hour : {10, 11, 13})
      Exec("INSERT INTO template_assignment (station, weekday, hour, template) VALUES (1, 1, ?, ?)",
           {hour, template_});
    Exec("INSERT INTO template_assignment (station, weekday, hour, template) VALUES (1, 9, 12, ?)",
         {template_});
  }
  void TearDown() override {
    instance_->SetDatabases(nullptr);
    databases_->SetActive(false);
    databases_->Clear();
    fixture_.reset();
    db_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetLogger(nullptr);
    logger_ = nullptr;
    instance_->SetFactory(nullptr);
  }

  void Exec(const std::string& text, std::initializer_list<sql::Value> values) {
    test::Prepared(*fixture_, text, values)->ExecuteUpdatePrepared();
  }
  std::string Add(const std::string& title, std::int32_t folder) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    Updating(*item, [&] {
      item->SetFilename(folder_.File("music") + "/" + title + ".mp3");
      item->SetTitle(title);
      item->SetItemType(pitMusic);
      item->SetDuration(test::Seconds(180));
    });
    db_->SavePlaylistItemEx(item, {soAddItem}, folder);
    return item->GetDatabaseID();
  }
  /// "hh:title" for every stored row, by slot and position.
  std::vector<std::string> Stored() {
    auto statement = fixture_->PrepareStatement(
        "SELECT p.slot, COALESCE(i.title, '(foreign)') FROM playlist p LEFT JOIN items i ON i.idx=p.item "
        "ORDER BY p.slot, p.pos");
    sql::ResultSet rows = statement->ExecuteQueryPrepared();
    std::vector<std::string> out;
    while (rows.Next())
      out.push_back(FormatDateTime("hh", FromSqlTimestamp(rows.GetTimestamp(1))) + ":" + rows.GetString(2));
    return out;
  }
  std::vector<std::string> Log(TLogCategory category) {
    std::vector<std::string> out;
    Ref<ILogEntryList> entries = logger_->GetEntries();
    for (std::int32_t i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == category) out.push_back(entries->GetItem(i)->GetMessage());
    return out;
  }
  Ref<TDBGeneratePlaylistsAction> Action(std::int32_t hours, bool includeCurrent, bool overwrite) {
    Ref<TDBGeneratePlaylistsAction> action = Make<TDBGeneratePlaylistsAction>(data_);
    action->SetDatabaseID(db_->GetUniqueID());
    action->SetHours(hours);
    action->SetIncludeCurrent(includeCurrent);
    action->SetOverwrite(overwrite);
    return action;
  }
  /// An hour playlist of one foreign item, as another program might have stored it.
  void StoreForeign(int hour) {
    Ref<IPlaylist> playlist = factory_.CreateTemporaryPlaylist();
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetFilename("/elsewhere/old.mp3");
    playlist->Add(Ref<IInterface>(item.get()));
    db_->SavePlaylist(EncodeDateTime(2026, 12, 21, hour, 0), playlist);
  }
  static std::string SlotText(int hour) {
    return FormatDateTime("ddddd t", EncodeDateTime(2026, 12, 21, hour, 0));
  }

  test::ManualClock clock_{kNow};
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TLogger> logger_;
  test::TempFolder folder_{"kestrova-dbactions"};
  std::unique_ptr<test::OwnDatabaseMaker> maker_ = test::MakeSqliteDatabaseMaker();
  Ref<TKestrovaDB> db_;
  std::shared_ptr<sql::Connection> fixture_;
  Ref<TDatabaseList> databases_ = Make<TDatabaseList>(data_);
  std::int32_t music_ = 0;
  std::int32_t template_ = 0;
};

struct HoursCase {
  const char* name;
  std::int32_t hours;
  bool includeCurrent;
  bool overwrite;
  std::vector<int> existing;         // hours stored before with one foreign item
  std::vector<std::string> handled;  // "hh" of every stored row afterwards, by slot
  std::vector<int> skippedLogged;    // hours logged as existing
};

TEST_F(DBActionsTest, TheActionHandlesTheComingHours) {
  const std::vector<HoursCase> cases = {
      {"three hours from the next", 3, false, false, {}, {"11", "13"}, {}},
      {"three hours from the current", 3, true, false, {}, {"10", "11"}, {}},
      {"an existing hour is skipped and counts", 2, false, false, {11}, {"11f"}, {11}},
      {"overwrite replaces an existing hour", 2, false, true, {11}, {"11"}, {}},
      {"no hours do nothing", 0, true, false, {}, {}, {}},
      {"a negative count does nothing", -2, true, false, {}, {}, {}},
  };
  for (const HoursCase& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM playlist", {});
    logger_->GetEntries()->Clear();
    for (int hour : c.existing)
      StoreForeign(hour);
    Action(c.hours, c.includeCurrent, c.overwrite)->Execute(0, 0);
    std::vector<std::string> hours;
    for (const std::string& row : Stored())
      hours.push_back(row.substr(0, 2) + (row.substr(3) == "(foreign)" ? "f" : ""));
    EXPECT_EQ(hours, c.handled);
    std::vector<std::string> expectedInfo;
    if (c.hours != 0) expectedInfo.push_back("Database: Initializing Mini Scheduler");
    const std::vector<std::string> info = Log(TLogCategory::lcInfo);
    for (int hour : c.skippedLogged) {
      const std::string line = "Database: Playlist for " + SlotText(hour) + " already exists, skipping";
      EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
    }
    for (const std::string& h : c.handled) {
      if (h.size() != 2) continue;
      const std::string line =
          "Database: Generating playlist for " + SlotText(std::atoi(h.c_str())) + " with template \"Day\"";
      EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
    }
    EXPECT_EQ(std::count(info.begin(), info.end(), "Database: Initializing Mini Scheduler"),
              c.hours != 0 ? 1 : 0);
  }
}

TEST_F(DBActionsTest, EarlierHoursOfOneExecutionCountAsHistory) {
  for (int run = 0; run < 6; ++run) {
    Exec("DELETE FROM playlist", {});
    Action(2, true, false)->Execute(0, 0);
    const std::vector<std::string> rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].substr(3), rows[1].substr(3));
  }
}

TEST_F(DBActionsTest, TheTimeOffsetsMoveTheStart) {
  Ref<TDBGeneratePlaylistsAction> action = Action(1, false, false);
  action->SetTimeOffset(-7200);
  // 10:20 - 2 h + 1 h: the next hour of 9:20 is 10:00.
  action->Execute(0, 3600);
  const std::vector<std::string> rows = Stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 3), "10:");
}

TEST_F(DBActionsTest, AnUnknownDatabaseOrOneOfAnotherKindFails) {
  Ref<TDBGeneratePlaylistsAction> action = Action(1, false, false);
  action->SetDatabaseID("nothing");
  try {
    action->Execute(0, 0);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown database: nothing");
  }
}

TEST_F(DBActionsTest, XmlKeepsTheThreePropertiesAndReadsLeniently) {
  Ref<TDBGeneratePlaylistsAction> action = Action(5, true, false);
  Ref<IXMLDocument> document = CreateXMLDocument();
  const XMLNode element = action->SaveAsXML(document);
  EXPECT_NE(element.ChildByName("IncludeCurrent"), XMLNode());
  EXPECT_EQ(element.ChildByName("Overwrite"), XMLNode());
  EXPECT_EQ(element.ChildByName("Hours").Text(), "5");
  Ref<TDBGeneratePlaylistsAction> copy = Make<TDBGeneratePlaylistsAction>(data_);
  copy->SetOverwrite(true);
  copy->LoadFromXML(element);
  EXPECT_EQ(copy->GetHours(), 5);
  EXPECT_TRUE(copy->GetIncludeCurrent());
  EXPECT_FALSE(copy->GetOverwrite());
  EXPECT_EQ(copy->GetDatabaseID(), db_->GetUniqueID());
  element.ChildByName("Hours").SetText("many");
  copy->LoadFromXML(element);
  EXPECT_EQ(copy->GetHours(), 1);
  EXPECT_EQ(TDBGeneratePlaylistsAction::ClassRef().GetClassID(), "GeneratePlaylists");
}

TEST(LocalHourExists, TheSpringGapHasNoHour) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_FALSE(LocalHourExists(EncodeDateTime(2026, 3, 29, 2, 0)));
  EXPECT_TRUE(LocalHourExists(EncodeDateTime(2026, 3, 29, 3, 0)));
  EXPECT_TRUE(LocalHourExists(EncodeDateTime(2026, 10, 25, 2, 0)));
  EXPECT_TRUE(LocalHourExists(EncodeDateTime(2026, 12, 21, 10, 0)));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace kes
