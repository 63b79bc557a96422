// From a real local database to air and back: the database-load action fills a playback control
// with the current hour under the manual clock, automation plays it on the fake device, and the
// play log of the database receives every aired item of its own with the duration played.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "DB/base/SqlVariant.h"
#include "DB/own/DBActions.h"
#include "DB/own/DBTemplate.h"
#include "core/database/DatabaseList.h"
#include "core/log/Logger.h"
#include "core/types/DateTimeFormat.h"
#include "playout/actions/ActionList.h"
#include "playout/actions/ActionRunner.h"
#include "playout/actions/DatabaseActions.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/playout/control/ControlTestSupport.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

class OwnDatabaseEndToEndTest : public test::ControlTestBase, public ::testing::Test {
 protected:
  OwnDatabaseEndToEndTest() {
    clock_.SetNow(EncodeDateTime(2026, 12, 21, 14, 20));
    // The real logger: the sources log through it, and the database observes it.
    logger_ = Make<TLogger>(data_);
    instance_->SetLogger(Ref<ILogger>(logger_.get()));
    db_ = maker_->Make(data_);
    fixture_ = maker_->Connect();
    auto storage = fixture_->PrepareStatement(
        "INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Music', '', '/music')");
    storage->ExecuteUpdatePrepared();
    db_->UpdateStorages();
    databases_->SetActive(true);
    databases_->Add(Ref<IInterface>(static_cast<IDatabase*>(db_.get())));
    instance_->SetDatabases(databases_);
    control_ = Make<TPlaybackControl>(data_, 0);
    instance_->SetEngine(Make<test::FakeEngine>(data_, std::vector<Ref<IPlaybackControl>>{control_}));
  }
  ~OwnDatabaseEndToEndTest() override {
    instance_->SetEngine(nullptr);
    ReleaseControl();
    instance_->SetDatabases(nullptr);
    databases_->SetActive(false);
    databases_->Clear();
    fixture_.reset();
    db_ = nullptr;
    instance_->SetLogger(nullptr);
  }

  /// A stored file item of `seconds` whose fake source lasts as long; its ID.
  std::string Stored(const std::string& name, std::int64_t seconds) {
    Ref<TFilePlaylistItem> item = FileItem("/music/" + name, seconds);
    db_->SavePlaylistItemEx(Ref<IPlaylistItem>(item.get()), {soAddItem}, 0);
    return item->GetDatabaseID();
  }
  std::vector<std::string> PlayLog() {
    auto statement = fixture_->PrepareStatement(
        "SELECT starttime, item, duration FROM playlistlog ORDER BY starttime, item");
    sql::ResultSet rows = statement->ExecuteQueryPrepared();
    std::vector<std::string> out;
    while (rows.Next())
      out.push_back(FormatDateTime("hh:nn:ss", FromSqlTimestamp(rows.GetTimestamp(1))) + "|" +
                    rows.GetString(2) + "|" + (rows.IsNull(3) ? "NULL" : rows.GetString(3)));
    return out;
  }

  std::unique_ptr<test::OwnDatabaseMaker> maker_ = test::MakeSqliteDatabaseMaker();
  Ref<TLogger> logger_;
  Ref<TKestrovaDB> db_;
  std::shared_ptr<sql::Connection> fixture_;
  Ref<TDatabaseList> databases_ = Make<TDatabaseList>(data_);
};

TEST_F(OwnDatabaseEndToEndTest, TheCurrentHourLoadsFromTheDatabaseAndEveryAiredItemOfItIsLogged) {
  const std::string first = Stored("first.mp3", 30);
  const std::string second = Stored("second.mp3", 20);
  Ref<IPlaylist> hour = factory_.CreateTemporaryPlaylist();
  hour->Add(db_->CreatePlaylistItem(first));
  // A file of no database between them: aired, but not this database's to log.
  hour->Add(Ref<IInterface>(FileItem("/jingles/id.wav", 5)));
  hour->Add(db_->CreatePlaylistItem(second));
  db_->SavePlaylist(EncodeDateTime(2026, 12, 21, 14, 0), hour);
  // Another hour that must not be loaded.
  db_->SavePlaylist(EncodeDateTime(2026, 12, 21, 15, 0), hour);

  const Ref<TDatabaseLoadPlaylistAction> action = Make<TDatabaseLoadPlaylistAction>(data_);
  action->SetDatabaseID(db_->GetUniqueID());
  action->Execute(0, 0);
  ASSERT_EQ(control_->GetCount(), 3);
  EXPECT_EQ(control_->GetItem(0)->GetDatabaseID(), first);
  EXPECT_EQ(control_->GetItem(2)->GetDatabaseID(), second);

  const Ref<IPlaylistItem> item0 = control_->GetItem(0), jingle = control_->GetItem(1),
                           item2 = control_->GetItem(2);
  control_->SetAutomation(true);
  control_->AutomationPlay();
  ASSERT_TRUE(Reaches(0, item0, psPlaying));
  Advance(0);
  Advance(30'000);
  ASSERT_TRUE(Reaches(1, jingle, psPlaying));
  Advance(0);
  Advance(5'000);
  ASSERT_TRUE(Reaches(0, item2, psPlaying));
  Advance(0);
  Advance(20'000);
  ASSERT_TRUE(Reaches(0, nullptr, psEmpty));
  logger_->FlushItemLog();
  ASSERT_TRUE(test::WaitUntil([&] {
    const std::vector<std::string> rows = PlayLog();
    return rows.size() == 2 && rows[1].find("NULL") == std::string::npos;
  })) << ::testing::PrintToString(PlayLog());
  EXPECT_EQ(PlayLog(), (std::vector<std::string>{"14:20:00|" + first + "|30", "14:20:35|" + second + "|20"}));
}

TEST_F(OwnDatabaseEndToEndTest, AnActionListFileGeneratesTheComingHoursAndTheNextOneLoads) {
  factory_.RegisterClass(IAction::IID, TDBGeneratePlaylistsAction::ClassRef().GetFactoryClass(), 0);
  clock_.SetNow(EncodeDateTime(2026, 12, 21, 10, 20));  // a Monday
  const std::int32_t folder = db_->CreateFolder(1, 0, "Music");
  std::vector<std::string> ids;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
    Ref<TFilePlaylistItem> item = FileItem(std::string("/music/") + name, 30);
    item->SetTitle(name);
    db_->SavePlaylistItemEx(Ref<IPlaylistItem>(item.get()), {soAddItem}, folder);
    ids.push_back(item->GetDatabaseID());
  }
  Ref<IDBTemplate> hour = db_->CreateTemplate();
  hour->SetName("Day");
  Ref<TDBTemplateItem> line = Make<TDBTemplateItem>(data_);
  line->SetFolder(folder);
  hour->Add(Ref<IInterface>(static_cast<IDBTemplateItem*>(line.get())));
  hour->Add(Ref<IInterface>(static_cast<IDBTemplateItem*>(Make<TDBTemplateItem>(data_).get())));
  Ref<IDBTemplateItem>(hour->GetItem(1))->SetFolder(folder);
  const std::int32_t id = db_->SaveTemplate(0, hour);
  for (int h = 0; h < 24; ++h) {
    auto assign = fixture_->PrepareStatement(
        "INSERT INTO template_assignment (station, weekday, hour, template) VALUES (1, 1, ?, ?)");
    assign->SetInt(1, h);
    assign->SetInt(2, id);
    assign->ExecuteUpdatePrepared();
  }
  test::TempFolder files{"kestrova-kxa"};
  const std::string file = files.File("Generate.kxa");
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    const std::string xml = "<ActionList><Action Class=\"GeneratePlaylists\"><DatabaseID>" +
                            db_->GetUniqueID() + "</DatabaseID><Hours>3</Hours></Action></ActionList>";
    std::fputs(xml.c_str(), out);
    std::fclose(out);
  }
  Ref<TActionList> list = Make<TActionList>(data_);
  list->LoadFromFile(file);
  ASSERT_EQ(list->GetCount(), 1);
  Make<TActionRunner>(data_, Ref<IActionList>(list.get()), 0, 0)->Run();

  auto slots = fixture_->PrepareStatement("SELECT slot, COUNT(*) FROM playlist GROUP BY slot ORDER BY slot");
  sql::ResultSet rows = slots->ExecuteQueryPrepared();
  std::vector<std::string> stored;
  while (rows.Next())
    stored.push_back(FormatDateTime("hh:nn", FromSqlTimestamp(rows.GetTimestamp(1))) + "|" +
                     rows.GetString(2));
  EXPECT_EQ(stored, (std::vector<std::string>{"11:00|2", "12:00|2", "13:00|2"}));

  const Ref<TDatabaseLoadPlaylistAction> load = Make<TDatabaseLoadPlaylistAction>(data_);
  load->SetDatabaseID(db_->GetUniqueID());
  load->SetPlaylistOptions({paoNextPlaylist});
  load->Execute(0, 0);
  ASSERT_EQ(control_->GetCount(), 2);
  EXPECT_NE(control_->GetItem(0)->GetDatabaseID(), control_->GetItem(1)->GetDatabaseID());
  for (std::int32_t i = 0; i < 2; ++i)
    EXPECT_NE(std::find(ids.begin(), ids.end(), control_->GetItem(i)->GetDatabaseID()), ids.end());
}

}  // namespace
}  // namespace kes
