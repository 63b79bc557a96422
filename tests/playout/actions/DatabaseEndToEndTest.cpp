/*
 * Runs the database path from configuration text to a filled playlist: an ini file is written, the
 * instance's list creates the scripted database from it, connecting brings it up, and the load
 * action fetches the current hour into the playback control. The tests steer the backend through
 * its script or through ini keys and then read the control's items and the system log.
 * LoadDatabases has to come first in each test, because it sets the database_ pointer that the
 * later steps use.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config/IniFileConfiguration.h"
#include "core/database/DatabaseList.h"
#include "core/types/DateTimeFormat.h"
#include "playout/actions/DatabaseActions.h"
#include "playout/control/PlaybackControl.h"
#include "tests/playout/control/ControlTestSupport.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/ScriptedDatabase.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

/// One playback control behind a fake engine and the instance's database list read from a
/// database.ini in a temporary config folder, naming the scripted backend class. The clock is at
/// 2026-12-21 13:55:00.
class DatabaseEndToEndTest : public test::ControlTestBase, public ::testing::Test {
 protected:
  // The scripted class is registered under IDatabase before any configuration is loaded, so that
  // the ini's Type=TScriptedDatabase can be resolved to it by name.
  DatabaseEndToEndTest() {
    clock_.SetNow(EncodeDateTime(2026, 12, 21, 13, 55));
    control_ = Make<TPlaybackControl>(data_, 0);
    instance_->SetEngine(Make<test::FakeEngine>(data_, std::vector<Ref<IPlaybackControl>>{control_}));
    factory_.RegisterClass(IDatabase::IID, test::TScriptedDatabase::ClassRef().GetFactoryClass(), 0);
    instance_->SetDatabases(databases_);
  }
  // The instance lets go of engine and databases before the list is deactivated and emptied. Clear
  // comes after SetActive(false), and from then on database_ must not be used, since the list was
  // what held the object.
  ~DatabaseEndToEndTest() override {
    instance_->SetEngine(nullptr);
    instance_->SetDatabases(nullptr);
    databases_->SetActive(false);
    databases_->Clear();
    instance_->SetConfig(nullptr);
    ReleaseControl();
  }

  /// Writes config/database.ini and lets the instance's list load it.
  void LoadDatabases(const std::string& ini) {
    std::filesystem::create_directories(folder_ / "config");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the configuration opens the same file.
    std::ofstream(folder_ / "config" / "database.ini") << ini;
    instance_->SetConfig(Make<TIniFileConfiguration>((folder_ / "config").string()));
    // The pattern yields the section names, so [Database0] is the entry read here.
    instance_->GetDatabases()->LoadConfig(std::string(ccDatabase), "Database%d");
    ASSERT_EQ(databases_->GetCount(), 1);
    database_ = dynamic_cast<test::TScriptedDatabase*>(databases_->GetDatabase(0).get());
    ASSERT_NE(database_, nullptr);
  }
  // Returns the text of the exception the action raised, or an empty string when it ran through,
  // so one comparison covers both outcomes. The ID is the ini's UniqueID, not its caption.
  std::string RunLoadAction() {
    const Ref<TDatabaseLoadPlaylistAction> action = Make<TDatabaseLoadPlaylistAction>(data_);
    action->SetDatabaseID("Studio");
    try {
      action->Execute(0, 0);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < control_->GetCount(); ++i)
      titles.push_back(control_->GetItem(i)->GetTitle());
    return titles;
  }
  std::vector<std::string> Log(TLogCategory category) {
    std::vector<std::string> texts;
    for (const auto& e : instance_->Logger().Entries())
      if (e.category == category) texts.push_back(e.text);
    return texts;
  }

  test::TempFolder folder_;
  Ref<TDatabaseList> databases_ = Make<TDatabaseList>(data_);
  test::TScriptedDatabase* database_ = nullptr;  // held by the list
};

TEST_F(DatabaseEndToEndTest, AConfiguredDatabaseConnectsAndDeliversItsHour) {
  LoadDatabases("[Database0]\nType=TScriptedDatabase\nUniqueID=Studio\nCaption=Studio DB\n");
  const Ref<IPlaylist> hour = factory_.CreatePlaylist();
  for (const char* title : {"h13-1.mp3", "h13-2.mp3"})
    hour->Add(Ref<IInterface>(FileItem(title, 60)));
  database_->Script().SetHourPlaylist(hour);

  instance_->GetDatabases()->ConnectAllSync();
  EXPECT_EQ(database_->GetState(), dsConnected);
  EXPECT_TRUE(database_->GetActive());
  EXPECT_EQ(RunLoadAction(), "");
  EXPECT_EQ(Titles(), (std::vector<std::string>{"h13-1.mp3", "h13-2.mp3"}));
  const std::vector<TDateTime> requests = database_->Script().Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The clock stands at 13:55, yet the request carries 13:00: the action asks for the start of the
  // running hour, and just once.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", requests[0]), "2026-12-21 13:00");
  EXPECT_TRUE(Log(lcError).empty());
}

TEST_F(DatabaseEndToEndTest, AFailingConnectIsLoggedEachCycleAndTheActionIsNotConnected) {
  LoadDatabases(
      "[Database0]\nType=TScriptedDatabase\nUniqueID=Studio\nCaption=Studio DB\nFailConnect=on\n"
      "ConnectError=no route to host\n");
  instance_->GetDatabases()->ConnectAllSync();
  EXPECT_EQ(database_->GetState(), dsConnecting);  // left to its thread
  ASSERT_TRUE(database_->RunConnectCycleNow());
  ASSERT_TRUE(database_->RunConnectCycleNow());
  // Three failures make three entries: the first, worded "to database", comes from ConnectAllSync,
  // the other two from the two cycles run by hand.
  EXPECT_EQ(Log(lcError),
            (std::vector<std::string>{"Error connecting to database Studio DB: no route to host",
                                      "Error connecting to Studio DB: no route to host",
                                      "Error connecting to Studio DB: no route to host"}));
  EXPECT_EQ(Log(lcInfo).back(), "Connecting to Studio DB");
  // A database still trying to connect makes the action raise instead of wait, and the playlist
  // stays empty.
  EXPECT_EQ(RunLoadAction(), "Not connected.");
  EXPECT_EQ(control_->GetCount(), 0);
}

}  // namespace
}  // namespace kes
