// The server backend's own behaviour on the private PostgreSQL server: user levels from the
// login's roles, a session login that survives a reconnect, and serializable transactions that
// are run again after a conflict with another workstation (and give up after four attempts).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "DB/base/SqlVariant.h"
#include "DB/own/KestrovaDBPro.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/types/DateTimeFormat.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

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

}  // namespace
}  // namespace kes
