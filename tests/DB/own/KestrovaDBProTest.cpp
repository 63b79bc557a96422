// The server backend's own behaviour on the private PostgreSQL server: user levels from the
// login's roles, a session login that survives a reconnect, serializable transactions that are
// run again after a conflict with another workstation (an operation gives up after four
// attempts, a play-log entry after twelve), two workstations logging at once, this workstation's
// storage locations, and the hour cache that keeps an on-air workstation going through a server
// outage.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DB/base/SqlVariant.h"
#include "DB/own/KestrovaDBPro.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/log/Logger.h"
#include "core/types/DateTimeFormat.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

constexpr double kOneHour = 1.0 / 24.0;

/// A workstation whose connect thread runs a cycle only when the test asks for one.
class THookedDBPro final : public TKestrovaDBPro {
  KES_CLASS(THookedDBPro, TKestrovaDBPro)
 public:
  explicit THookedDBPro(Ref<IInstanceData> instance) : TKestrovaDBPro(std::move(instance)) {
    SetConnectCycleMs(3'600'000);
  }
};
KES_DEFINE_CLASS(THookedDBPro)

class KestrovaDBProTest : public ::testing::Test {
 public:
  void SetUp() override {
    KES_REQUIRE_POSTGRES();
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    db_ = maker_->Make(data_);
    a_ = Ref<TKestrovaDBPro>(dynamic_cast<TKestrovaDBPro*>(db_.get()));
    fixture_ = maker_->Connect();
  }
  void TearDown() override {
    fixture_.reset();
    b_ = nullptr;
    a_ = nullptr;
    db_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  /// A second workstation on the same database, configured from the same section.
  Ref<TKestrovaDBPro> Workstation(bool connect) {
    Ref<TKestrovaDBPro> other = Make<TKestrovaDBPro>(data_);
    other->LoadConfig(std::string(ccDatabase), "Database0");
    if (connect) other->SetActiveSync();
    return other;
  }
  /// A workstation of `instance` on A's database, with A's login.
  template <class T = TKestrovaDBPro>
  Ref<T> WorkstationOf(const Ref<IInstanceData>& instance) {
    Ref<T> other = Make<T>(instance);
    other->SetHost(a_->GetHost());
    other->SetDatabase(a_->GetDatabase());
    other->SetUser(a_->GetUser());
    other->SetPassword(a_->GetPassword());
    other->SetDatabaseID(a_->GetDatabaseID());
    other->SetActiveSync();
    return other;
  }
  void Exec(const std::string& text) { fixture_->CreateStatement()->Execute(text); }
  /// A login role in `roles` (comma-separated); roles belong to the cluster, which the tests of
  /// one process share, so an earlier test's role of the same name goes first.
  void CreateLogin(const std::string& name, const std::string& password, const std::string& roles) {
    Exec("DROP ROLE IF EXISTS " + name);
    Exec("CREATE ROLE " + name + " LOGIN PASSWORD '" + password + "' IN ROLE " + roles);
  }
  std::vector<std::string> Column(const std::string& text) {
    sql::ResultSet rows = fixture_->CreateStatement()->ExecuteQuery(text);
    std::vector<std::string> out;
    while (rows.Next())
      out.push_back(rows.GetString(1));
    return out;
  }
  Ref<IPlaylist> Hour(const std::vector<std::string>& titles) {
    Ref<IPlaylist> hour = factory_.CreateTemporaryPlaylist();
    for (const std::string& title : titles) {
      Ref<TFilePlaylistItem> file = Make<TFilePlaylistItem>(data_);
      file->SetFilename("/jingles/" + title + ".wav");
      file->SetTitle(title);
      hour->Add(Ref<IPlaylistItem>(file.get()));
    }
    return hour;
  }
  std::vector<std::string> TitlesOf(const Ref<IDatabase>& database, TDateTime slot) {
    Ref<IPlaylist> loaded = database->GetPlaylist(slot);
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < loaded->GetCount(); ++i)
      out.push_back(loaded->GetItem(i)->GetTitle());
    return out;
  }
  /// A workstation that is a program of its own: its instance, logger and database object on A's
  /// database.
  struct Station {
    Ref<test::TestInstance> instance = test::MakeTestInstance();
    Ref<IInstanceData> data{instance.get()};
    std::unique_ptr<TFactory> factory = std::make_unique<TFactory>(data);
    Ref<TLogger> logger;
    Ref<TKestrovaDBPro> db;
  };
  std::unique_ptr<Station> MakeStation() {
    auto station = std::make_unique<Station>();
    station->instance->SetFactory(station->factory.get());
    Make<TCoreModule>(station->data)->Initialize();
    station->logger = Make<TLogger>(station->data);
    station->instance->SetLogger(Ref<ILogger>(station->logger.get()));
    station->db = WorkstationOf(station->data);
    return station;
  }
  /// The errors of the station's own logger, where its play log reports failures, and of its
  /// instance's capturing logger.
  static std::vector<std::string> ErrorsOf(Station& station) {
    std::vector<std::string> errors;
    Ref<ILogEntryList> entries = station.logger->GetEntries();
    for (std::int32_t i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == lcError) errors.push_back(entries->GetItem(i)->GetMessage());
    if (station.instance->Logger().Count(lcError) != 0) errors.push_back("(an error in the instance's log)");
    return errors;
  }
  static void CloseStation(Station& station) {
    station.db = nullptr;
    station.instance->SetLogger(nullptr);
    station.logger = nullptr;
    station.instance->Dispatcher().Stop();
    station.instance->SetFactory(nullptr);
  }
  /// Counts the transactions that `database` begins from now on.
  std::shared_ptr<std::atomic<int>> CountBegins(TKestrovaDBPro& database) {
    auto count = std::make_shared<std::atomic<int>>(0);
    database.GetConnection()->AddStatementListener([count](const sql::StatementEvent& event) {
      if (event.sql.rfind("START TRANSACTION", 0) == 0) ++*count;
    });
    return count;
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  std::unique_ptr<test::OwnDatabaseMaker> maker_ = test::MakePostgresDatabaseMaker();
  Ref<TKestrovaDB> db_;
  Ref<TKestrovaDBPro> a_;
  Ref<TKestrovaDBPro> b_;
  std::shared_ptr<sql::Connection> fixture_;
  const TDateTime slot_ = EncodeDateTime(2026, 12, 21, 14, 0, 0);
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

TEST_F(KestrovaDBProTest, AConflictWithAnotherWorkstationIsRunAgainAndTheHourHoldsOnlyTheRetriedRows) {
  b_ = Workstation(true);
  ASSERT_TRUE(TitlesOf(Ref<IDatabase>(a_.get()), slot_).empty());
  auto begins = CountBegins(*a_);
  bool bSaved = false;
  // After A's DELETE, B saves the same hour and commits before A writes its first row: B does
  // not block (A holds no row locks), and A's transaction can no longer be serialized.
  a_->GetConnection()->AddStatementListener([&](const sql::StatementEvent& event) {
    if (!bSaved && StartsWith(event.sql, "INSERT INTO playlist ")) {
      bSaved = true;
      b_->SavePlaylist(slot_, Hour({"B1", "B2", "B3"}));
    }
  });
  a_->SavePlaylist(slot_, Hour({"A1", "A2"}));
  EXPECT_TRUE(bSaved);
  EXPECT_EQ(begins->load(), 2);
  EXPECT_EQ(TitlesOf(Ref<IDatabase>(a_.get()), slot_), (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(Column("SELECT COUNT(*) FROM playlist"), (std::vector<std::string>{"2"}));
}

TEST_F(KestrovaDBProTest, AConflictAtEveryAttemptFailsAfterFourAttemptsAndLeavesTheHourAsItWas) {
  a_->SavePlaylist(slot_, Hour({"Old"}));
  auto begins = CountBegins(*a_);
  a_->GetConnection()->AddStatementListener([](const sql::StatementEvent& event) {
    if (StartsWith(event.sql, "INSERT INTO playlist "))
      throw sql::SqlError("could not serialize access", 0, std::string(sql::kSqlStateSerializationFailure));
  });
  try {
    a_->SavePlaylist(slot_, Hour({"New1", "New2"}));
    ADD_FAILURE() << "the save did not fail";
  } catch (const sql::SqlError& e) {
    EXPECT_TRUE(e.IsSerializationFailure()) << e.what();
  }
  EXPECT_EQ(begins->load(), kProTransactionAttempts);
  EXPECT_EQ(Column("SELECT COUNT(*) FROM playlist"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(TitlesOf(Ref<IDatabase>(a_.get()), slot_), (std::vector<std::string>{"Old"}));
}

TEST_F(KestrovaDBProTest, AnErrorThatIsNoConflictIsNotRunAgain) {
  auto begins = CountBegins(*a_);
  a_->GetConnection()->AddStatementListener([](const sql::StatementEvent& event) {
    if (StartsWith(event.sql, "INSERT INTO playlist ")) throw sql::SqlError("disk full", 0, "53100");
  });
  EXPECT_THROW(a_->SavePlaylist(slot_, Hour({"New"})), sql::SqlError);
  EXPECT_EQ(begins->load(), 1);
}

TEST_F(KestrovaDBProTest, TheUserLevelIsTheHighestOfTheLoginsRoles) {
  CreateLogin("dj_login", "dj-pw", "kestrova_dj, kestrova_studio");
  CreateLogin("readonly_login", "ro-pw", "kestrova_readonly");
  CreateLogin("manager_login", "m-pw", "kestrova_readonly, kestrova_manager");
  // The maker's superuser is in none of the roles.
  EXPECT_EQ(a_->GetUserLevel(), ulAdmin);
  EXPECT_TRUE(a_->GetCapabilities().Contains(dcUpdateItem));
  struct Case {
    const char* user;
    const char* password;
    TDBUserLevel level;
    bool mayUpdateItems;
  };
  for (const Case& c :
       {Case{"dj_login", "dj-pw", ulDJ, false}, Case{"readonly_login", "ro-pw", ulReadOnly, false},
        Case{"manager_login", "m-pw", ulManager, true}}) {
    Ref<TKestrovaDBPro> login = Workstation(false);
    login->ConnectWithLogin(c.user, c.password);
    EXPECT_EQ(login->GetState(), dsConnected) << c.user;
    EXPECT_EQ(login->GetUserLevel(), c.level) << c.user;
    EXPECT_EQ(login->GetCapabilities().Contains(dcUpdateItem), c.mayUpdateItems) << c.user;
  }
}

TEST_F(KestrovaDBProTest, AReadOnlyLoginsSaveFailsWithTheServersPermissionErrorAndWritesNothing) {
  CreateLogin("readonly_login", "ro-pw", "kestrova_readonly");
  Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Music', '', '/music/')");
  Ref<TKestrovaDBPro> login = Workstation(false);
  login->ConnectWithLogin("readonly_login", "ro-pw");
  Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
  item->SetFilename("/music/Song.mp3");
  item->SetTitle("Song");
  try {
    login->SavePlaylistItemEx(Ref<IPlaylistItem>(item.get()), {soAddItem}, 0);
    ADD_FAILURE() << "the save did not fail";
  } catch (const sql::SqlError& e) {
    EXPECT_EQ(e.SqlState(), "42501") << e.what();
  }
  EXPECT_EQ(item->GetDatabaseID(), "");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM items"), (std::vector<std::string>{"0"}));
}

TEST_F(KestrovaDBProTest, AWrongPasswordIsTheServersErrorAndRecorded) {
  CreateLogin("dj_login", "dj-pw", "kestrova_dj");
  Ref<TKestrovaDBPro> login = Workstation(false);
  try {
    login->ConnectWithLogin("dj_login", "wrong");
    ADD_FAILURE() << "the login did not fail";
  } catch (const sql::SqlError& e) {
    EXPECT_EQ(e.SqlState(), sql::kSqlStateInvalidPassword) << e.what();
    EXPECT_EQ(login->GetErrorMessage(), e.what());
  }
  EXPECT_EQ(login->GetState(), dsDisconnected);
  EXPECT_EQ(std::string(login->GetErrorMessage()).find("wrong"), std::string::npos);
}

TEST_F(KestrovaDBProTest, AReconnectAfterALostSessionKeepsTheSessionsLogin) {
  CreateLogin("dj_login", "dj-pw", "kestrova_dj");
  Ref<TKestrovaDBPro> login = Workstation(false);
  login->ConnectWithLogin("dj_login", "dj-pw");
  const std::shared_ptr<sql::Connection> first = login->GetConnection();
  EXPECT_EQ(Column("SELECT COUNT(*) FROM (SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                   "usename='dj_login') t"),
            (std::vector<std::string>{"1"}));
  // One cycle finds the session gone and connects again.
  ASSERT_TRUE(login->RunConnectCycleNow());
  ASSERT_EQ(login->GetState(), dsConnected) << login->GetErrorMessage();
  EXPECT_NE(login->GetConnection(), first);
  EXPECT_EQ(login->GetUserLevel(), ulDJ);
  sql::ResultSet user = login->GetConnection()->CreateStatement()->ExecuteQuery("SELECT CURRENT_USER");
  ASSERT_TRUE(user.Next());
  EXPECT_EQ(user.GetString(1), "dj_login");
}

TEST_F(KestrovaDBProTest, TwoWorkstationsLoggingAtOnceLoseNoRowAndNoDuration) {
  Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Music', '', '/music/')");
  a_->UpdateStorages();
  Ref<TFilePlaylistItem> song = Make<TFilePlaylistItem>(data_);
  song->SetFilename("/music/Song.mp3");
  song->SetTitle("Song");
  a_->SavePlaylistItemEx(Ref<IPlaylistItem>(song.get()), {soAddItem}, 0);
  std::vector<std::unique_ptr<Station>> stations;
  for (int i = 0; i < 2; ++i)
    stations.push_back(MakeStation());
  constexpr int kItems = 200;
  std::vector<std::thread> threads;
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&, s] {
      Station& station = *stations[s];
      Ref<IPlaylistItem> item = station.db->CreatePlaylistItem(song->GetDatabaseID());
      for (int i = 1; i <= kItems; ++i) {
        const std::string play = "ws" + std::to_string(s) + "-" + std::to_string(i);
        station.logger->StartLog(item, play);
        station.logger->StopLog(item, play, test::Seconds(i));
      }
      station.logger->FlushItemLog();
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  auto logged = [&] {
    return Column(
        "SELECT COUNT(*) || '|' || COUNT(duration) || '|' || COALESCE(SUM(duration), 0) || '|' || "
        "COUNT(DISTINCT uniqueid) FROM playlistlog")[0];
  };
  // Every play once, with its duration: 2 * (1 + ... + 200) seconds.
  const std::string expected = "400|400|" + std::to_string(2 * kItems * (kItems + 1) / 2) + "|400";
  EXPECT_TRUE(test::WaitUntil([&] { return logged() == expected; }, std::chrono::seconds(60))) << logged();
  EXPECT_EQ(instance_->Logger().Count(lcError), 0u);
  for (auto& station : stations) {
    EXPECT_EQ(ErrorsOf(*station), std::vector<std::string>{});
    CloseStation(*station);
  }
}

TEST_F(KestrovaDBProTest, APlayLogEntryOutlastsMoreConflictsThanAnOperationWould) {
  Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Music', '', '/music/')");
  a_->UpdateStorages();
  Ref<TFilePlaylistItem> song = Make<TFilePlaylistItem>(data_);
  song->SetFilename("/music/Song.mp3");
  song->SetTitle("Song");
  a_->SavePlaylistItemEx(Ref<IPlaylistItem>(song.get()), {soAddItem}, 0);
  std::unique_ptr<Station> station = MakeStation();
  // More conflicts than an operation survives; the play's duration still arrives.
  constexpr int kConflicts = kProTransactionAttempts + 2;
  auto updates = std::make_shared<std::atomic<int>>(0);
  station->db->GetConnection()->AddStatementListener([updates](const sql::StatementEvent& event) {
    if (StartsWith(event.sql, "UPDATE playlistlog ") && ++*updates <= kConflicts)
      throw sql::SqlError("could not serialize access", 0, std::string(sql::kSqlStateSerializationFailure));
  });
  Ref<IPlaylistItem> item = station->db->CreatePlaylistItem(song->GetDatabaseID());
  station->logger->StartLog(item, "play-1");
  station->logger->StopLog(item, "play-1", test::Seconds(42));
  station->logger->FlushItemLog();
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        return Column("SELECT COALESCE(duration, -1) FROM playlistlog") == std::vector<std::string>{"42"};
      },
      std::chrono::seconds(30)))
      << Column("SELECT COALESCE(duration, -1) FROM playlistlog")[0];
  EXPECT_EQ(updates->load(), kConflicts + 1);
  EXPECT_EQ(ErrorsOf(*station), std::vector<std::string>{});
  CloseStation(*station);
}

TEST_F(KestrovaDBProTest, AnOverrideLocationNamesThisWorkstationsFilesUntilItIsSetEmpty) {
  Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Music', '', '/music/')");
  a_->UpdateStorages();
  Ref<TKestrovaDBPro> studio = Workstation(true);
  studio->SetOverrideLocation(1, "/mnt/studio/music");
  EXPECT_EQ(studio->GetStorageLocation(1), "/mnt/studio/music/");
  EXPECT_EQ(a_->GetStorageLocation(1), "/music/");
  // Saved with this workstation's location, the item is the storage's for everyone.
  Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
  item->SetFilename("/mnt/studio/music/Song.mp3");
  item->SetTitle("Song");
  studio->SavePlaylistItemEx(Ref<IPlaylistItem>(item.get()), {soAddItem}, 0);
  const std::string id = item->GetDatabaseID();
  EXPECT_EQ(Column("SELECT storage || '|' || filename FROM item_filenames"),
            (std::vector<std::string>{"1|Song.mp3"}));
  EXPECT_EQ(As<IFilePlaylistItem>(studio->CreatePlaylistItem(id))->GetFilename(),
            "/mnt/studio/music/Song.mp3");
  EXPECT_EQ(As<IFilePlaylistItem>(a_->CreatePlaylistItem(id))->GetFilename(), "/music/Song.mp3");

  // Nothing reaches the settings before the flush; then a new object of this workstation reads it.
  Ref<IConfiguration> config = instance_->GetConfig();
  const std::string section = "Storages " + studio->GetDatabaseID();
  EXPECT_EQ(config->ReadString("KestrovaDB", section, "1", "none"), "none");
  studio->FlushOverrideLocations();
  EXPECT_EQ(config->ReadString("KestrovaDB", section, "1", "none"), "/mnt/studio/music");
  EXPECT_EQ(Workstation(false)->GetOverrideLocation(1), "/mnt/studio/music");

  studio->SetOverrideLocation(1, "");
  EXPECT_EQ(studio->GetOverrideLocation(1), "");
  EXPECT_EQ(studio->GetStorageLocation(1), "/music/");
  studio->FlushOverrideLocations();
  EXPECT_EQ(config->ReadString("KestrovaDB", section, "1", "none"), "none");
}

/// An on-air workstation (playout mode, a manual clock at 14:20) with hours 14:00 and 15:00 on the
/// server and a cache folder in a temporary root.
class KestrovaDBProCacheTest : public KestrovaDBProTest {
 public:
  void SetUp() override {
    KestrovaDBProTest::SetUp();
    if (IsSkipped()) return;
    instance_->SetRootFolder(root_.Path().string() + "/");
    instance_->SetPlayoutMode(true);
    // The fixture's workstation runs its own cycles: it stays out of the folder.
    a_->SetPlaylistCacheHours(0);
    a_->SavePlaylist(slot_, Hour({"A1", "A2"}));
    a_->SavePlaylist(slot_ + kOneHour, Hour({"B1"}));
    w_ = WorkstationOf<THookedDBPro>(data_);
    folder_ = w_->CacheFileName(1, slot_).parent_path();
  }
  void TearDown() override {
    w_ = nullptr;
    KestrovaDBProTest::TearDown();
  }
  std::filesystem::path File(const std::string& name) const { return folder_ / name; }
  std::set<std::string> Names(const std::filesystem::path& folder) const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      out.insert(entry.path().filename().string());
    return out;
  }
  std::vector<std::string> TitlesIn(const Ref<IPlaylist>& playlist) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < playlist->GetCount(); ++i)
      out.push_back(playlist->GetItem(i)->GetTitle());
    return out;
  }
  std::size_t Logged(TLogCategory category, const std::string& text) {
    std::size_t n = 0;
    for (const auto& entry : instance_->Logger().Entries())
      n += entry.category == category && entry.text.find(text) != std::string::npos;
    return n;
  }
  static void Write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  test::ManualClock clock_{EncodeDateTime(2026, 12, 21, 14, 20, 0)};
  test::TempFolder root_{"kes-cache"};
  Ref<THookedDBPro> w_;
  std::filesystem::path folder_;
};

TEST_F(KestrovaDBProCacheTest, TheFirstTickCachesTheComingHoursAndDeletesOnlyPastCacheFilesOfItsFolder) {
  EXPECT_EQ(folder_, root_.Path() / "PlaylistCache" / w_->GetDatabaseID() / "1");
  // Past hours in this folder go; other names and other stations' folders stay; a stale file of
  // a coming hour is replaced.
  for (const char* name : {"2026-12-21-13.kxp", "2025-01-01-00.kxp", "2026-12-21-14.kxp", "notes.txt",
                           "2026-12-21-12.kxp.old", "2026-12-21-1x.kxp"})
    Write(File(name), "stale");
  Write(folder_.parent_path() / "2" / "2026-12-21-13.kxp", "other station");

  ASSERT_TRUE(w_->RunConnectCycleNow());
  std::set<std::string> expected{"notes.txt", "2026-12-21-12.kxp.old", "2026-12-21-1x.kxp"};
  for (int h = 14; h < 24; ++h)
    expected.insert("2026-12-21-" + std::to_string(h) + ".kxp");
  for (int h = 0; h < 14; ++h)
    expected.insert((h < 10 ? "2026-12-22-0" : "2026-12-22-") + std::to_string(h) + ".kxp");
  EXPECT_EQ(Names(folder_), expected);
  EXPECT_EQ(Names(folder_.parent_path() / "2"), (std::set<std::string>{"2026-12-21-13.kxp"}));
  Ref<IFactory> factory = instance_->GetFactory();
  EXPECT_EQ(TitlesIn(factory->CreatePlaylistFromFile(File("2026-12-21-14.kxp").string())),
            (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(TitlesIn(factory->CreatePlaylistFromFile(File("2026-12-21-15.kxp").string())),
            (std::vector<std::string>{"B1"}));
  EXPECT_TRUE(TitlesIn(factory->CreatePlaylistFromFile(File("2026-12-21-16.kxp").string())).empty());

  // Within the interval nothing is written; after it the hours are written again.
  std::filesystem::remove(File("2026-12-21-15.kxp"));
  clock_.Advance(5 * 60'000 - 1'000);
  ASSERT_TRUE(w_->RunConnectCycleNow());
  EXPECT_FALSE(std::filesystem::exists(File("2026-12-21-15.kxp")));
  clock_.Advance(2'000);
  ASSERT_TRUE(w_->RunConnectCycleNow());
  EXPECT_TRUE(std::filesystem::exists(File("2026-12-21-15.kxp")));
}

TEST_F(KestrovaDBProCacheTest, NoCacheOutsidePlayoutModeOrWithoutHours) {
  struct Case {
    bool playout;
    std::int32_t hours;
  };
  for (const Case& c : {Case{false, 24}, Case{true, 0}}) {
    instance_->SetPlayoutMode(c.playout);
    w_->SetPlaylistCacheHours(c.hours);
    ASSERT_TRUE(w_->RunConnectCycleNow());
    EXPECT_FALSE(std::filesystem::exists(root_.Path() / "PlaylistCache")) << c.playout << " " << c.hours;
  }
}

TEST_F(KestrovaDBProCacheTest, ADatabaseIDThatIsNoPlainFolderNameGivesNoCacheAndOneError) {
  for (const std::string id : {"..", "../elsewhere", "a/b", "a\\b"}) {
    auto update = fixture_->PrepareStatement("UPDATE config SET value=? WHERE name='dbid'");
    update->SetString(1, id);
    update->ExecuteUpdatePrepared();
    Ref<THookedDBPro> odd = Make<THookedDBPro>(data_);
    odd->SetHost(a_->GetHost());
    odd->SetDatabase(a_->GetDatabase());
    odd->SetUser(a_->GetUser());
    odd->SetPassword(a_->GetPassword());
    odd->SetDatabaseID(id);
    odd->SetActiveSync();
    EXPECT_TRUE(odd->CacheFileName(1, slot_).empty()) << id;
    instance_->Logger().Clear();
    ASSERT_TRUE(odd->RunConnectCycleNow()) << id;
    EXPECT_EQ(instance_->Logger().Count(lcError), 1u) << id;
    std::size_t files = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(root_.Path().parent_path() / root_.Path().filename()))
      files += entry.is_regular_file();
    EXPECT_EQ(files, 0u) << id;
    EXPECT_FALSE(std::filesystem::exists(root_.Path().parent_path() / "elsewhere")) << id;
  }
}

TEST_F(KestrovaDBProCacheTest, WhileTheServerIsAwayTheCurrentAndNextHourComeFromTheCache) {
  ASSERT_TRUE(w_->RunConnectCycleNow());
  test::SharedOwnPostgres().Stop();
  instance_->Logger().Clear();
  EXPECT_EQ(TitlesIn(w_->GetCurrentPlaylist()), (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(Logged(lcWarning, "Using playlist cache file " + File("2026-12-21-14.kxp").string()), 1u);
  EXPECT_EQ(TitlesIn(w_->GetNextPlaylist()), (std::vector<std::string>{"B1"}));
  EXPECT_EQ(w_->GetNextPlaylist()->GetBaseTime().Value, (slot_ + kOneHour).Value);

  // A cache file that does not load: the server's error with the cache's.
  Write(File("2026-12-21-16.kxp"), "<no playlist");
  try {
    w_->GetPlaylist(slot_ + 2 * kOneHour);
    ADD_FAILURE() << "the hour loaded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(File("2026-12-21-16.kxp").string()), std::string::npos) << e.what();
  }
  // No cache file: the server's error as it was.
  EXPECT_THROW(w_->GetPlaylist(slot_ + 48 * kOneHour), sql::SqlError);

  test::SharedOwnPostgres().Start();
  ASSERT_TRUE(w_->RunConnectCycleNow());
  EXPECT_EQ(w_->GetState(), dsConnected) << w_->GetErrorMessage();
  instance_->Logger().Clear();
  EXPECT_EQ(TitlesIn(w_->GetCurrentPlaylist()), (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(Logged(lcWarning, "Using playlist cache file"), 0u);
}

}  // namespace
}  // namespace kes
