// The local own database's dialog on real SQLite files: what it saves to the connection, the
// setup actions with scripted file choosers and questions (create, open, check, upgrade,
// vacuum), the safe replacement of an existing file, and a dialog that stays responsive while
// a setup action waits on the worker.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "DB/GUI/DatabaseConfigForms.h"
#include "DB/GUI/DatabaseFormLogic.h"
#include "DB/GUI/DatabaseFormRegistration.h"
#include "DB/own/KestrovaDBLite.h"
#include "DB/schema/SchemaSetup.h"
#include "core/factory/Factory.h"
#include "gui/tools/ProgressForm.h"
#include "platform/sql/Sql.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::gui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Takes the file byte for byte in binary mode, so comparing two results shows any change at all. A
// file that cannot be opened gives an empty string.
std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The caller holds the connection through the returned pointer. Tests that go on to use the file
// elsewhere keep it in a small block or lambda, so that it is released first.
std::shared_ptr<sql::Connection> Open(const std::filesystem::path& file) {
  return sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file.string());
}

// Asks the file itself over a separate connection, so the answer does not depend on what a dialog
// or backend currently holds.
std::string StoredID(const std::filesystem::path& file) {
  auto c = Open(file);
  return ReadDatabaseID(*c);
}

/// A local backend that counts its (re)activations instead of starting its connect thread.
class CountingLite final : public TKestrovaDBLite {
 public:
  using TKestrovaDBLite::TKestrovaDBLite;
  // The first SetActive(true) brings this to 1, and a restart by the dialog brings it to 2.
  int activations = 0;

 protected:
  // Only the way up is counted, so switching off and on again adds one, not two.
  void Activate() override { ++activations; }
  void Deactivate() override {}
};

TEST(DatabaseFormLogic, PortTextThatIsNoPortKeepsThePort) {
  // 1234 is the port to keep, so a row expecting it is a refused text. Both ends of 0 to 65535 are
  // accepted and blanks around the number are ignored, but a text that merely starts with digits,
  // such as "80a" or "1e3", is refused as a whole.
  const struct {
    const char* text;
    std::int32_t expected;
  } cases[] = {{"9300", 9300}, {" 8080 ", 8080}, {"0", 0},      {"65535", 65535}, {"65536", 1234},
               {"-1", 1234},   {"", 1234},       {"80a", 1234}, {"abc", 1234},    {"1e3", 1234}};
  for (const auto& c : cases)
    EXPECT_EQ(PortFromText(c.text, 1234), c.expected) << '"' << c.text << '"';
}

TEST(DatabaseFormLogic, SchemaCheckEnablesUpgradeOnlyBelowTheRequiredVersion) {
  // The required version is 16, which gives three cases: equal is up to date, 12 lies below and
  // can be upgraded, and 17 lies above, where the program is the older part and no upgrade is
  // offered.
  EXPECT_EQ(CheckSchemaVersion(16).message, "Your database schema is up to date.");
  EXPECT_FALSE(CheckSchemaVersion(16).upgradeEnabled);
  EXPECT_EQ(CheckSchemaVersion(12).message, "Your database schema needs to be upgraded.");
  EXPECT_TRUE(CheckSchemaVersion(12).upgradeEnabled);
  EXPECT_THAT(CheckSchemaVersion(17).message, HasSubstr("too old for database schema"));
  EXPECT_FALSE(CheckSchemaVersion(17).upgradeEnabled);
  EXPECT_THAT(SynchronousModes(), ElementsAre("", "OFF", "NORMAL", "FULL"));
}

TEST(DatabaseFormLogic, FailedSetupLeavesTheOldFileAndNoTemporaryFile) {
  test::TempFolder folder("kestrova-dbform");
  const std::filesystem::path target = folder / "database.db";
  // The connection lives only inside the lambda, so it is released before the file's bytes are
  // read for the later comparison.
  const std::string oldID = [&] {
    auto c = Open(target);
    return SetupDatabase(*c, "lite");
  }();
  const std::string before = ReadBytes(target);
  // Creates a table before it throws, so the failure comes when setup has already done some work,
  // not at its start.
  const auto failing = [](sql::Connection& c) -> std::string {
    RunSQLText(c, "CREATE TABLE half (a INT)");
    throw Exception("disk full");
  };
  EXPECT_THROW(CreateLiteDatabaseFile(target, failing), Exception);
  EXPECT_EQ(ReadBytes(target), before);
  EXPECT_EQ(StoredID(target), oldID);
  // Setup must not leave its half-made file in the folder; a leftover would show up here as a
  // second name.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ElementsAre("database.db"));

  // The new file keeps the old one's mode.
  std::filesystem::permissions(target, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
  // A journal left by a crash of the old database must not be played into the new one.
  { std::ofstream(target.string() + "-journal") << "stale journal of the old file"; }
  // Without a routine argument the real setup runs, and its return value is the ID written to the
  // new file.
  const std::string newID = CreateLiteDatabaseFile(target);
  EXPECT_NE(newID, oldID);
  EXPECT_EQ(StoredID(target), newID);
  EXPECT_FALSE(std::filesystem::exists(target.string() + "-journal"));
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
}

class DBLiteConfigFormTest : public ::testing::Test {
 protected:
  DBLiteConfigFormTest() {
    instance_->SetFactory(&factory_);
    // With no file name set, CreateNew proposes "database.db" in this root folder, which a test
    // below checks. Pointing it at the temporary folder keeps the proposal inside the test's own
    // files.
    instance_->SetRootFolder(folder_.Path().string() + "/");
  }
  // The instance was given a plain pointer to factory_. Members are destroyed in reverse order, so
  // instance_ goes after factory_ and must forget the pointer before that.
  ~DBLiteConfigFormTest() override { instance_->SetFactory(nullptr); }

  Ref<CountingLite> MakeDatabase() { return Make<CountingLite>(data_); }

  // Initialize fills the fields from the backend, so a test has to set the backend's values before
  // it calls this. Later changes to the backend are not what the tests expect to see in the form.
  std::unique_ptr<TDBLiteConfigForm> MakeForm(const Ref<CountingLite>& db) {
    auto form = std::make_unique<TDBLiteConfigForm>(nullptr, data_,
                                                    Ref<IInterface>(static_cast<IKestrovaDBLite*>(db.get())));
    form->Initialize();
    return form;
  }

  /// Waits for the running setup action to end.
  static bool WaitIdle(TDBLiteConfigForm& form) {
    // Keeps handling events while it waits, so the form can react to its worker. The result is
    // false when the limit passes first, which is why callers wrap it in ASSERT_TRUE.
    return test::ProcessUntil([&] { return !form.Busy(); }, 30000);
  }

  // Collects errors, notices and questions alike, in the order they were shown. The prompter
  // belongs to the fixture, so messages from two forms in one test end up in the same list.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const MessageRequest& r : prompter_.asked)
      texts.push_back(r.message);
    return texts;
  }

  /// A database of schema version 12, made from the oldest fixture by the upgrade steps.
  std::filesystem::path MakeVersion12(const std::string& name) {
    const std::filesystem::path file = folder_ / name;
    auto c = Open(file);
    std::ifstream in(std::string(KES_DB_SCHEMA_FIXTURES) + "/v1_lite.sql", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    RunSQLText(*c, text.str());
    // A type of its own lets the catch below take just this deliberate stop. A real error of an
    // upgrade step is not caught and still fails the test.
    struct Stop {};
    try {
      // The callback hears the number of each version reached. Throwing at 12 leaves the upgrade
      // before step 13 starts, with version 12 already stored, as the check after it confirms.
      UpgradeDatabase(*c, "lite", [](int v) {
        if (v == 12) throw Stop{};
      });
    } catch (const Stop&) {
    }
    EXPECT_EQ(GetSchemaVersion(*c), 12);
    return file;
  }

  // Runs the real setup, so the file has the current schema version and an ID of its own. Pass a
  // string to receive that ID, or leave out the argument when it does not matter.
  std::filesystem::path MakeFresh(const std::string& name, std::string* id = nullptr) {
    const std::filesystem::path file = folder_ / name;
    auto c = Open(file);
    const std::string made = SetupDatabase(*c, "lite");
    if (id) *id = made;
    return file;
  }

  // Declared first and so destroyed last, after the other members that may still refer to files in
  // it.
  test::TempFolder folder_{"kestrova-dbform"};
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  // Stands in for the user: answers are queued in fileAnswers and answers before an action runs,
  // and what the form asked is recorded in fileAsked and asked.
  test::ScriptedPrompter prompter_;
};

TEST_F(DBLiteConfigFormTest, SavesEachFieldToItsSetterAndRestartsOnceForConnectionSettings) {
  struct Field {
    const char* name;
    std::function<void(TDBLiteConfigForm&)> change;
    bool connection;
  };
  // The position of a row is its identity: the checks below use is(0) to is(4) for these rows in
  // this order. A row added in the middle means renumbering them.
  const std::vector<Field> fields = {
      {"custom caption", [](TDBLiteConfigForm& f) { f.CustomCaptionEdit()->setText("Studio B"); }, false},
      {"database ID", [](TDBLiteConfigForm& f) { f.DatabaseIDEdit()->setText("BBBB"); }, true},
      {"options",
       [](TDBLiteConfigForm& f) {
         // The backend starts with dboUseExternalIDs alone. Ticking item 0 and clearing item 1
         // must turn that into dboDatabaseButtonInPlayoutWindow alone, which checks both
         // directions and the order of the list.
         f.OptionsList()->item(0)->setCheckState(Qt::Checked);
         f.OptionsList()->item(1)->setCheckState(Qt::Unchecked);
       },
       false},
      {"file name", [](TDBLiteConfigForm& f) { f.FilenameEdit()->setText("/data/b.db"); }, true},
      {"synchronous mode", [](TDBLiteConfigForm& f) { f.SynchronousModeBox()->setCurrentText("FULL"); },
       true},
  };
  // Runs one round past the last row on purpose. With five rows, changed goes from 0 to 5, and in
  // round 5 nothing is edited, so saving must keep every value and cause no restart.
  for (std::size_t changed = 0; changed <= fields.size(); ++changed) {
    SCOPED_TRACE(changed < fields.size() ? fields[changed].name : "nothing");
    Ref<CountingLite> db = MakeDatabase();
    db->SetCustomCaption("Studio A");
    db->SetDatabaseID("AAAA");
    db->SetOptions(TDBOptions{TDBOption::dboUseExternalIDs});
    db->SetFilename("/data/a.db");
    db->SetSynchronousMode("NORMAL");
    // Active before the dialog opens, because a restart can only be seen on a connection that is
    // already running.
    db->SetActive(true);
    ASSERT_EQ(db->activations, 1);
    auto form = MakeForm(db);
    EXPECT_TRUE(form->OkButton()->isEnabled());
    if (changed < fields.size()) fields[changed].change(*form);
    form->ApplyChanges();

    // False for every field in the round without an edit, so each line below then expects the old
    // value.
    const auto is = [&](std::size_t i) { return i == changed; };
    EXPECT_EQ(db->GetCustomCaption(), is(0) ? "Studio B" : "Studio A");
    EXPECT_EQ(db->GetDatabaseID(), is(1) ? "BBBB" : "AAAA");
    EXPECT_EQ(db->GetOptions(), is(2) ? TDBOptions{TDBOption::dboDatabaseButtonInPlayoutWindow}
                                      : TDBOptions{TDBOption::dboUseExternalIDs});
    EXPECT_EQ(db->GetFilename(), is(3) ? "/data/b.db" : "/data/a.db");
    EXPECT_EQ(db->GetSynchronousMode(), is(4) ? "FULL" : "NORMAL");
    // The bounds test has to come first, since in the last round fields[changed] does not exist.
    // Only a connection setting adds a second activation; a caption or an option is saved without
    // one.
    const bool restart = changed < fields.size() && fields[changed].connection;
    EXPECT_EQ(db->activations, restart ? 2 : 1);
    db->SetActive(false);
  }
}

TEST_F(DBLiteConfigFormTest, OkWaitsForAFileAndSetupActionsNeedOne) {
  Ref<CountingLite> db = MakeDatabase();
  auto form = MakeForm(db);
  EXPECT_FALSE(form->OkButton()->isEnabled());
  // The required version is known without a database, so it shows although no file is chosen.
  EXPECT_EQ(form->RequiredVersionLabel()->text(), "16");
  form->CheckNow();
  form->PerformVacuum();
  // Both actions stop at the missing file name before any work starts, so the test needs no wait
  // here.
  EXPECT_FALSE(form->Busy());
  EXPECT_THAT(Messages(),
              ElementsAre("Please select a database file first.", "Please select a database file first."));
  EXPECT_EQ(prompter_.asked[0].type, TMsgDlgType::mtError);
}

TEST_F(DBLiteConfigFormTest, CreateNewReplacesAnExistingFileOnlyAfterASuccessfulSetup) {
  std::string oldID;
  const std::filesystem::path target = MakeFresh("database.db", &oldID);
  const std::string before = ReadBytes(target);
  Ref<CountingLite> db = MakeDatabase();
  auto form = MakeForm(db);

  // A setup that fails midway: the old file stays as it was, the dialog shows the error.
  form->SetSetupRoutine([](sql::Connection& c) -> std::string {
    // The second CREATE TABLE fails because the first one succeeded. SQLite's message then
    // contains "already exists", which the check below looks for, and the return is not reached.
    RunSQLText(c, "CREATE TABLE items (idx INT); CREATE TABLE items (idx INT)");
    return "never";
  });
  // Queued before the call, because CreateNew asks for the file before it starts its work.
  prompter_.fileAnswers.push_back(FileAnswer{{target.string()}, 1});
  form->CreateNew();
  ASSERT_TRUE(WaitIdle(*form));
  ASSERT_EQ(prompter_.fileAsked.size(), 1U);
  EXPECT_EQ(prompter_.fileAsked[0].title, "Create New KestrovaDB Instance");
  EXPECT_EQ(prompter_.fileAsked[0].fileName, (folder_ / "database.db").string());
  ASSERT_EQ(prompter_.asked.size(), 1U);
  EXPECT_EQ(prompter_.asked[0].type, TMsgDlgType::mtError);
  EXPECT_THAT(prompter_.asked[0].message, HasSubstr("already exists"));
  EXPECT_EQ(ReadBytes(target), before);
  // The failed run must not fill in the form either: with no file name and no ID shown, there is
  // still nothing to confirm.
  EXPECT_FALSE(form->OkButton()->isEnabled());
  EXPECT_TRUE(form->DatabaseIDEdit()->text().isEmpty());

  // The real setup: a fresh database with a new ID, shown at once, and OK enabled.
  form->SetSetupRoutine({});
  prompter_.fileAnswers.push_back(FileAnswer{{target.string()}, 1});
  form->CreateNew();
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(Messages().back(), "Setup completed successfully.");
  const std::string shown = form->DatabaseIDEdit()->text().toStdString();
  // An ID is exactly 32 hexadecimal digits in upper case; regex_match covers the whole text, so
  // extra characters would fail.
  EXPECT_TRUE(std::regex_match(shown, std::regex("[0-9A-F]{32}"))) << shown;
  EXPECT_NE(shown, oldID);
  // The ID in the dialog and the one in the file must agree, or saving would tie the connection to
  // an ID its file does not have.
  EXPECT_EQ(StoredID(target), shown);
  EXPECT_EQ(form->FilenameEdit()->text().toStdString(), target.string());
  EXPECT_TRUE(form->OkButton()->isEnabled());
  {
    auto c = Open(target);
    EXPECT_EQ(GetSchemaVersion(*c), 16);
  }
  // Nothing reached the connection yet.
  EXPECT_TRUE(db->GetDatabaseID().empty());
  EXPECT_TRUE(db->GetFilename().empty());
}

TEST_F(DBLiteConfigFormTest, CreateNewInAReadOnlyFolderKeepsTheOldFile) {
  std::string oldID;
  const std::filesystem::path target = MakeFresh("database.db", &oldID);
  const std::string before = ReadBytes(target);
  // Creating or renaming a file needs write permission on the folder, not on the file. Without it
  // no replacement can be put beside the old database or moved over it.
  std::filesystem::permissions(folder_.Path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // A user such as root can write regardless of the mode, and then the test would prove nothing.
  // The mode is restored before the skip so that the temporary folder can be cleaned up.
  if (::access(folder_.Path().c_str(), W_OK) == 0) {
    std::filesystem::permissions(folder_.Path(), std::filesystem::perms::owner_all);
    GTEST_SKIP() << "this user writes into read-only folders";
  }
  Ref<CountingLite> db = MakeDatabase();
  auto form = MakeForm(db);
  prompter_.fileAnswers.push_back(FileAnswer{{target.string()}, 1});
  form->CreateNew();
  ASSERT_TRUE(WaitIdle(*form));
  // Given back before the next ASSERT, which would leave the test on failure with a folder that
  // cannot be emptied.
  std::filesystem::permissions(folder_.Path(), std::filesystem::perms::owner_all);
  ASSERT_EQ(prompter_.asked.size(), 1U);
  EXPECT_EQ(prompter_.asked[0].type, TMsgDlgType::mtError);
  EXPECT_EQ(ReadBytes(target), before);
  EXPECT_EQ(StoredID(target), oldID);
}

TEST_F(DBLiteConfigFormTest, OpenExistingTakesOverTheFilesIDAndRefusesAFileWithoutOne) {
  std::string otherID;
  const std::filesystem::path other = MakeFresh("other.db", &otherID);
  const std::filesystem::path noID = MakeFresh("noid.db");
  {
    auto c = Open(noID);
    // Everything but the ID row stays, so the refusal below can only come from the missing ID.
    RunSQLText(*c, "DELETE FROM config WHERE name='dbid'");
  }
  Ref<CountingLite> db = MakeDatabase();
  // This file is never created. Its name alone matters, as the place where the chooser starts and
  // as the value that must survive a refused choice.
  db->SetFilename((folder_ / "mine.db").string());
  db->SetDatabaseID("MINE");
  auto form = MakeForm(db);

  prompter_.fileAnswers.push_back(FileAnswer{{noID.string()}, 1});
  form->SelectFilename();
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(prompter_.fileAsked[0].title, "Select Database File");
  EXPECT_EQ(prompter_.fileAsked[0].fileName, (folder_ / "mine.db").string());
  EXPECT_THAT(Messages(), ElementsAre("Database ID not found in config table."));
  // File name and ID change together or not at all; after the refusal both still show the old
  // connection.
  EXPECT_EQ(form->FilenameEdit()->text().toStdString(), (folder_ / "mine.db").string());
  EXPECT_EQ(form->DatabaseIDEdit()->text(), "MINE");

  prompter_.fileAnswers.push_back(FileAnswer{{other.string()}, 1});
  form->SelectFilename();
  ASSERT_TRUE(WaitIdle(*form));
  // Still the one message from the refused file: a successful open fills the fields without a
  // notice.
  EXPECT_EQ(Messages().size(), 1U);
  EXPECT_EQ(form->DatabaseIDEdit()->text().toStdString(), otherID);
  EXPECT_EQ(form->FilenameEdit()->text().toStdString(), other.string());
  EXPECT_TRUE(form->OkButton()->isEnabled());
  // The choice lives only in the form until ApplyChanges, which this test does not call.
  EXPECT_EQ(db->GetDatabaseID(), "MINE");
}

TEST_F(DBLiteConfigFormTest, CheckAndUpgradeShowTheVersionsStepByStep) {
  Ref<CountingLite> db = MakeDatabase();
  db->SetFilename(MakeFresh("current.db").string());
  auto form = MakeForm(db);
  form->CheckNow();
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(form->CurrentVersionLabel()->text(), "16");
  EXPECT_FALSE(form->UpgradeButton()->isEnabled());
  EXPECT_THAT(Messages(), ElementsAre("Your database schema is up to date."));

  Ref<CountingLite> old = MakeDatabase();
  const std::filesystem::path file = MakeVersion12("old.db");
  old->SetFilename(file.string());
  auto oldForm = MakeForm(old);
  oldForm->CheckNow();
  ASSERT_TRUE(WaitIdle(*oldForm));
  EXPECT_EQ(oldForm->CurrentVersionLabel()->text(), "12");
  EXPECT_TRUE(oldForm->UpgradeButton()->isEnabled());

  // Attached after CheckNow, so the 12 shown by the check is not recorded and the list holds only
  // what the upgrade reports.
  QSignalSpy shown(oldForm.get(), &TBaseDBConfigForm::CurrentVersionShown);
  oldForm->Upgrade();
  // Read before any events are processed: the old number is withdrawn as soon as the upgrade
  // starts and stays unknown until the first step reports.
  EXPECT_EQ(oldForm->CurrentVersionLabel()->text(), "?");
  ASSERT_TRUE(WaitIdle(*oldForm));
  std::vector<int> steps;
  for (const QList<QVariant>& args : shown)
    steps.push_back(args.at(0).toInt());
  // Starting at 12, each step reports the version it reached, ending with the required 16. A jump
  // straight to 16 would fail here.
  EXPECT_THAT(steps, ElementsAre(13, 14, 15, 16));
  EXPECT_EQ(oldForm->CurrentVersionLabel()->text(), "16");
  EXPECT_FALSE(oldForm->UpgradeButton()->isEnabled());
  EXPECT_EQ(Messages().back(), "Upgrade completed successfully.");
  auto c = Open(file);
  EXPECT_EQ(GetSchemaVersion(*c), 16);
}

TEST_F(DBLiteConfigFormTest, FailingUpgradeStepShowsItsNumberAndKeepsTheStepsBefore) {
  Ref<CountingLite> db = MakeDatabase();
  const std::filesystem::path file = MakeVersion12("old.db");
  {
    // Step 15 adds this column; present already, the step fails.
    auto c = Open(file);
    RunSQLText(*c, "ALTER TABLE storages ADD COLUMN importfolder VARCHAR");
  }
  db->SetFilename(file.string());
  auto form = MakeForm(db);
  form->Upgrade();
  ASSERT_TRUE(WaitIdle(*form));
  ASSERT_EQ(prompter_.asked.size(), 1U);
  EXPECT_THAT(prompter_.asked[0].message, ::testing::StartsWith("Error upgrading to version 15: "));
  // Step 15 failed, so the last version reached is 14, and the label shows that rather than the
  // failed number.
  EXPECT_EQ(form->CurrentVersionLabel()->text(), "14");
  auto c = Open(file);
  // Steps 13 and 14 remain stored in the file, so a later upgrade can go on from 14 instead of
  // starting at 12 again.
  EXPECT_EQ(GetSchemaVersion(*c), 14);
}

TEST_F(DBLiteConfigFormTest, VacuumRunsOnlyWhenConfirmed) {
  const std::filesystem::path file = MakeFresh("big.db");
  {
    auto c = Open(file);
    // Writes 20000 rows of 500 digits, about 10 MB of text, and drops the table. SQLite normally
    // keeps the freed pages inside the file, so it stays large until VACUUM rebuilds it.
    RunSQLText(
        *c,
        "CREATE TABLE filler (t TEXT); "
        "INSERT INTO filler WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "SELECT printf('%0500d', i) FROM n; "
        "DROP TABLE filler");
  }
  // A lambda, so each call measures the file anew, while bloated keeps the size from before any
  // vacuum.
  const auto size = [&] { return std::filesystem::file_size(file); };
  const auto bloated = size();
  Ref<CountingLite> db = MakeDatabase();
  db->SetFilename(file.string());
  auto form = MakeForm(db);

  prompter_.answers.push_back(1);  // No
  form->PerformVacuum();
  // After a No the worker is not started at all, so the size can be compared at once.
  EXPECT_FALSE(form->Busy());
  EXPECT_THAT(Messages(), ElementsAre("Perform VACUUM? This can take a few minutes."));
  EXPECT_EQ(prompter_.asked[0].caption, "Confirmation");
  EXPECT_EQ(size(), bloated);

  prompter_.answers.push_back(0);  // Yes
  form->PerformVacuum();
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(Messages().back(), "VACUUM completed.");
  // Nearly the whole file was filler, so half is a generous limit that does not depend on the
  // exact page layout.
  EXPECT_LT(size(), bloated / 2);
}

TEST_F(DBLiteConfigFormTest, DialogStaysResponsiveAndLockedWhileTheWorkerWaits) {
  const std::filesystem::path file = MakeVersion12("locked.db");
  // Another program holds the file's write lock: the upgrade waits for it on the worker.
  auto other = Open(file);
  // An exclusive transaction locks the file from its first statement on, without having to write
  // anything, and keeps the lock until the COMMIT below.
  other->CreateStatement()->Execute("BEGIN EXCLUSIVE TRANSACTION");
  Ref<CountingLite> db = MakeDatabase();
  db->SetFilename(file.string());
  auto form = MakeForm(db);
  form->show();
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  // The ticks arrive on this thread and only while its event loop runs. Twenty of them at 10 ms
  // take about 200 ms, which could not pass if the upgrade blocked the thread.
  timer.start(10);

  form->Upgrade();
  EXPECT_TRUE(form->Busy());
  EXPECT_TRUE(test::ProcessUntil([&] { return ticks >= 20; }, 4000));
  // Still busy after the ticks, so the events really were handled during the work and not after
  // it.
  EXPECT_TRUE(form->Busy());
  EXPECT_FALSE(form->MainPanel()->isEnabled());
  EXPECT_FALSE(form->ButtonPanel()->isEnabled());
  EXPECT_TRUE(form->ProgressWindow()->isVisible());
  form->reject();  // Escape does not close a dialog whose work runs
  EXPECT_TRUE(form->isVisible());

  // Frees the lock. The waiting upgrade must then finish by itself, without being started again.
  other->CreateStatement()->Execute("COMMIT");
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(Messages().back(), "Upgrade completed successfully.");
  EXPECT_TRUE(form->MainPanel()->isEnabled());
  EXPECT_FALSE(form->ProgressWindow()->isVisible());
}

TEST_F(DBLiteConfigFormTest, SetupActionsAnswerTheKeyboard) {
  Ref<CountingLite> db = MakeDatabase();
  auto form = MakeForm(db);
  form->show();
  // Shortcuts go to the active window, so the key presses below have no effect until the form has
  // become active.
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // A mnemonic clicks its button after a short animation.
  QTest::keyClick(form.get(), Qt::Key_N, Qt::AltModifier);  // Create new database...
  // Only the question is of interest: no file answer is queued, and the title shows which action
  // the key reached.
  ASSERT_TRUE(test::ProcessUntil([&] { return prompter_.fileAsked.size() == 1; }, 3000));
  EXPECT_EQ(prompter_.fileAsked[0].title, "Create New KestrovaDB Instance");
  QTest::keyClick(form.get(), Qt::Key_O, Qt::AltModifier);  // Open existing database...
  ASSERT_TRUE(test::ProcessUntil([&] { return prompter_.fileAsked.size() == 2; }, 3000));
  EXPECT_EQ(prompter_.fileAsked[1].title, "Select Database File");
  // "Check now" sits on the second page, and a mnemonic does not work while its button is hidden,
  // so the page is switched first.
  QTest::keyClick(form->Pages(), Qt::Key_Tab, Qt::ControlModifier);  // to "Upgrade"
  ASSERT_EQ(form->Pages()->currentWidget()->objectName(), "tsUpgrade");
  QTest::keyClick(form.get(), Qt::Key_C, Qt::AltModifier);  // Check now
  // The complaint about the missing file is the proof that the key reached CheckNow.
  ASSERT_TRUE(test::ProcessUntil([&] { return !prompter_.asked.empty(); }, 3000));
  EXPECT_THAT(Messages(), ElementsAre("Please select a database file first."));
}

TEST_F(DBLiteConfigFormTest, TheLocalModuleRegistersTheDialogThatScoresTheLocalBackend) {
  RegisterDatabaseConfigForms("DBLite", factory_);
  RegisterDatabaseConfigForms("Core", factory_);
  // Two modules were registered but only one class appears, so "Core" adds no dialog.
  ASSERT_EQ(factory_.GetClasses(IConfigFormAdapter::IID).size(), 1U);
  Ref<CountingLite> db = MakeDatabase();
  Ref<IConfigFormAdapter> adapter =
      FindConfigFormAdapter(data_, Ref<IInterface>(static_cast<IKestrovaDBLite*>(db.get())));
  ASSERT_TRUE(adapter);
  // The result is a score, not a yes or no: where several adapters accept an object, the scores
  // decide between them.
  EXPECT_EQ(adapter->SupportsObject(Ref<IInterface>(static_cast<IKestrovaDBLite*>(db.get()))), 2);
  // Created without a parent, so no other widget deletes the form and the unique_ptr has to own
  // it.
  std::unique_ptr<TBaseConfigForm> form(
      adapter->CreateEmbeddedForm(nullptr, data_, Ref<IInterface>(static_cast<IKestrovaDBLite*>(db.get()))));
  EXPECT_NE(dynamic_cast<TDBLiteConfigForm*>(form.get()), nullptr);
  EXPECT_EQ(form->windowTitle(), "KestrovaDB (local mode) Setup");
}

}  // namespace
}  // namespace kes::gui
