// The dialogs of the other database connections on the real backends: every field goes to its
// own setter, the others keep their values, a changed connection setting restarts an active
// connection once; the protocol list, the port rule, the folder and file choosers, the pattern
// sample and the registration rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DB/GUI/DatabaseFormRegistration.h"
#include "DB/GUI/OtherDatabaseConfigForms.h"
#include "DB/audimark/AudimarkDatabase.h"
#include "DB/client/DBClientDatabase.h"
#include "DB/files/OnTheFlyDatabase.h"
#include "DB/files/iTunesDatabase.h"
#include "DB/own/KestrovaDBLite.h"
#include "DB/vendors/EldoDBDatabase.h"
#include "DB/vendors/RadioDB2Database.h"
#include "DB/vendors/SAM4Database.h"
#include "core/factory/Factory.h"
#include "core/types/Clock.h"
#include "core/types/DateTime.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestInstance.h"

namespace kes::gui {
namespace {

using ::testing::ElementsAre;

/// A backend that counts its (re)activations instead of connecting.
template <class Base>
class Counting final : public Base {
 public:
  using Base::Base;
  // Reaches 1 when the test activates the object, and 2 if Apply restarts it.
  int activations = 0;

 protected:
  void Activate() override { ++activations; }
  void Deactivate() override {}
};

/// One field of a dialog: how the test sets it on the object, edits it in the dialog and reads
/// it back, the two values, and whether it is a connection setting.
template <class DB, class Form>
struct Field {
  // Used for the trace and the failure text, so a failing round names the field at fault.
  std::string name;
  // Values travel as strings even for a port or a check box. That lets one RoundTrip treat all
  // kinds of fields alike, with the conversion hidden in these functions.
  std::function<void(DB&, const std::string&)> set;
  std::function<void(Form&, const std::string&)> edit;
  std::function<std::string(DB&)> get;
  // Must differ from after, or a dialog that never saves the field would pass.
  std::string before;
  std::string after;
  // True if changing the field must restart an active connection; false if it must be saved
  // without a restart.
  bool connection;
};

// Builds the row for a plain text field from member pointers. Callers name DB and Form explicitly,
// because &E::SetHost of an inherited method has the type of the base class: with the types given
// it converts, while deduction would pick the base.
template <class DB, class Form>
Field<DB, Form> Text(std::string name, void (DB::*setter)(const std::string&), std::string (DB::*getter)(),
                     QLineEdit* (Form::*edit)() const, std::string before, std::string after,
                     bool connection) {
  return {std::move(name),
          [setter](DB& db, const std::string& v) { (db.*setter)(v); },
          [edit](Form& f, const std::string& v) { (f.*edit)()->setText(QString::fromStdString(v)); },
          [getter](DB& db) { return (db.*getter)(); },
          std::move(before),
          std::move(after),
          connection};
}

class OtherDatabaseForms : public ::testing::Test {
 protected:
  OtherDatabaseForms() { instance_->SetFactory(&factory_); }
  ~OtherDatabaseForms() override {
    // The chooser is set outside the fixture and may hold a lambda that refers to a test's local
    // variables, so it must not outlive the test.
    SetFolderChooser(nullptr);
    instance_->SetFactory(nullptr);
  }

  /// For each field (and for none): a fresh active object with the `before` values, the dialog
  /// changes that one field, Apply; every getter, and the number of restarts, is checked.
  template <class DB, class Form>
  void RoundTrip(std::vector<Field<DB, Form>> fields) {
    // Every dialog has a caption, so its row is added here instead of in each list. It comes first
    // and never restarts.
    fields.insert(fields.begin(),
                  Text<DB, Form>("custom caption", &DB::SetCustomCaption, &DB::GetCustomCaption,
                                 &Form::CustomCaptionEdit, "Caption A", "Caption B", false));
    // One round for each row and a last one without an edit. The two rows given for SAM4, for
    // example, become three with the caption and so make four rounds.
    for (std::size_t changed = 0; changed <= fields.size(); ++changed) {
      SCOPED_TRACE(changed < fields.size() ? fields[changed].name : "nothing");
      Ref<DB> db = Make<DB>(data_);
      // Set before activation, so these calls cannot add to the count checked below.
      for (const auto& f : fields)
        f.set(*db, f.before);
      db->SetActive(true);
      ASSERT_EQ(db->activations, 1);
      Form form(nullptr, data_, Ref<IInterface>(static_cast<IDatabase*>(db.get())));
      form.Initialize();
      // Any positive score means that the dialog accepts the object.
      EXPECT_EQ(Form::SupportsObject(Ref<IInterface>(static_cast<IDatabase*>(db.get()))) > 0, true);
      if (changed < fields.size()) fields[changed].edit(form, fields[changed].after);
      form.ApplyChanges();
      // Reads back every field, not just the edited one. A dialog that writes a value to a
      // neighbour's setter, or loses one it should keep, fails here.
      for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(fields[i].get(*db), i == changed ? fields[i].after : fields[i].before) << fields[i].name;
      // The bounds test guards the last round, where no row belongs to changed.
      const bool restart = changed < fields.size() && fields[changed].connection;
      EXPECT_EQ(db->activations, restart ? 2 : 1);
      db->SetActive(false);
    }
  }

  // The members after it are built from the instance, so it has to be declared first.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  test::ScriptedPrompter prompter_;
};

TEST_F(OtherDatabaseForms, SQLStoreDialogsSaveEachField) {
  using E = Counting<TEldoDBDatabase>;
  using EF = TEldoDBDatabaseConfigForm;
  // The protocol is a combo box, so its row is written out by hand. The base folder is the only
  // row here that is saved without a restart. The new host carries a port, "db2:3306", and must
  // come back unchanged as one text.
  RoundTrip<E, EF>({
      {"protocol", [](E& d, const std::string& v) { d.SetProtocol(v); },
       [](EF& f, const std::string& v) { f.ProtocolBox()->setCurrentText(QString::fromStdString(v)); },
       [](E& d) { return d.GetProtocol(); }, "mysql", "sqlite-3", true},
      Text<E, EF>("host", &E::SetHost, &E::GetHost, &EF::HostEdit, "db1", "db2:3306", true),
      Text<E, EF>("database", &E::SetDatabase, &E::GetDatabase, &EF::DatabaseEdit, "eldo", "eldo2", true),
      Text<E, EF>("user", &E::SetUser, &E::GetUser, &EF::UserEdit, "anna", "bert", true),
      Text<E, EF>("password", &E::SetPassword, &E::GetPassword, &EF::PasswordEdit, "pw1", "pw2", true),
      Text<E, EF>("base folder", &E::SetBaseDir, &E::GetBaseDir, &EF::BaseDirEdit, "/m/", "/n/", false),
  });

  using R = Counting<TRadioDB2Database>;
  using RF = TRadioDB2DatabaseConfigForm;
  // Host and encoding affect the connection and restart it, while the three path settings do not.
  // The old delimiter is a single backslash, escaped in the source.
  RoundTrip<R, RF>({
      Text<R, RF>("host", &R::SetHost, &R::GetHost, &RF::HostEdit, "db1", "db2", true),
      Text<R, RF>("base folder", &R::SetBaseDir, &R::GetBaseDir, &RF::BaseDirEdit, "/a", "/b", false),
      Text<R, RF>("strip path", &R::SetStripPath, &R::GetStripPath, &RF::StripPathEdit, "X:", "Y:", false),
      Text<R, RF>("path delimiter", &R::SetPathDelimiter, &R::GetPathDelimiter, &RF::PathDelimiterEdit, "\\",
                  "/", false),
      Text<R, RF>("encoding", &R::SetEncoding, &R::GetEncoding, &RF::EncodingEdit, "UTF8", "LATIN1", true),
  });

  using S = Counting<TSAM4Database>;
  using SF = TBaseConfigurableZeosDatabaseConfigForm;
  // Uses the general dialog directly, as no special one is registered for this backend.
  RoundTrip<S, SF>({
      Text<S, SF>("database", &S::SetDatabase, &S::GetDatabase, &SF::DatabaseEdit, "sam", "sam2", true),
      Text<S, SF>("password", &S::SetPassword, &S::GetPassword, &SF::PasswordEdit, "a", "b", true),
  });
}

TEST_F(OtherDatabaseForms, FileDatabaseDialogsSaveEachField) {
  using O = Counting<TOnTheFlyDatabase>;
  using OF = TOnTheFlyDatabaseConfigForm;
  // Makes the set, edit and get functions of one check box, translating between bool and "on" or
  // "off". The tuple follows the member order of Field, so its parts can be placed straight into a
  // row.
  const auto flag = [](QCheckBox* (OF::*box)() const, void (O::*setter)(bool), bool (O::*getter)()) {
    return std::tuple{[setter](O& d, const std::string& v) { (d.*setter)(v == "on"); },
                      [box](OF& f, const std::string& v) { (f.*box)()->setChecked(v == "on"); },
                      [getter](O& d) { return std::string((d.*getter)() ? "on" : "off"); }};
  };
  auto [setCached, editCached, getCached] = flag(&OF::CachedBox, &O::SetCached, &O::GetCached);
  auto [setRescan, editRescan, getRescan] = flag(&OF::AutoRescanBox, &O::SetAutoRescan, &O::GetAutoRescan);
  // One box goes from on to off and the other from off to on, so both directions are covered. Of
  // these rows only the folder restarts the connection.
  RoundTrip<O, OF>({
      Text<O, OF>("folder", &O::SetDirectory, &O::GetDirectory, &OF::DirectoryEdit, "/music/a", "/music/b",
                  true),
      {"cached", setCached, editCached, getCached, "on", "off", false},
      {"auto rescan", setRescan, editRescan, getRescan, "off", "on", false},
  });

  using I = Counting<TiTunesDatabase>;
  using IF = TiTunesDatabaseConfigForm;
  // All of these rows count as connection settings, even the playlist pattern.
  RoundTrip<I, IF>({
      Text<I, IF>("library", &I::SetMusicLibrary, &I::GetMusicLibrary, &IF::FilenameEdit, "/a.xml", "/b.xml",
                  true),
      Text<I, IF>("replace", &I::SetSubstPathFrom, &I::GetSubstPathFrom, &IF::SubstPathFromEdit, "C:\\M",
                  "D:\\M", true),
      Text<I, IF>("with", &I::SetSubstPathTo, &I::GetSubstPathTo, &IF::SubstPathToEdit, "/m", "/n", true),
      Text<I, IF>("pattern", &I::SetPlaylistPattern, &I::GetPlaylistPattern, &IF::PlaylistPatternEdit, "K-%h",
                  "L-%h", true),
  });
}

TEST_F(OtherDatabaseForms, ClientAndAdvertisingDialogsSaveEachFieldAndKeepAPortThatIsNoNumber) {
  using C = Counting<TDBClientDatabase>;
  using CF = TDBClientDatabaseConfigForm;
  const auto setPort = [](C& d, const std::string& v) {
    // The narrowing cast is fine for the values used here, 9300 and 9400; stoi would throw on a
    // text without a leading number.
    d.SetPort(static_cast<std::uint16_t>(std::stoi(v)));
  };
  const auto getPort = [](C& d) { return std::to_string(d.GetPort()); };
  const auto editPort = [](CF& f, const std::string& v) { f.PortEdit()->setText(QString::fromStdString(v)); };
  RoundTrip<C, CF>({
      Text<C, CF>("host", &C::SetHost, &C::GetHost, &CF::HostEdit, "studio1", "studio2", true),
      {"port", setPort, editPort, getPort, "9300", "9400", true},
      Text<C, CF>("database ID", &C::SetDatabaseID, &C::GetDatabaseID, &CF::DatabaseIDEdit, "", "ABC", true),
      Text<C, CF>("user", &C::SetUser, &C::GetUser, &CF::UserEdit, "u1", "u2", true),
      Text<C, CF>("password", &C::SetPassword, &C::GetPassword, &CF::PasswordEdit, "p1", "p2", true),
  });
  // RoundTrip uses valid ports only, so the refused text gets its own object and form.
  Ref<C> client = Make<C>(data_);
  client->SetPort(9300);
  TDBClientDatabaseConfigForm form(nullptr, data_, Ref<IInterface>(static_cast<IDatabase*>(client.get())));
  form.Initialize();
  EXPECT_EQ(form.PortEdit()->text(), "9300");
  EXPECT_EQ(form.PasswordEdit()->echoMode(), QLineEdit::Password);
  form.PortEdit()->setText("93x0");
  form.ApplyChanges();
  // "93x0" is no number as a whole, so saving keeps 9300 and does not store the leading 93.
  EXPECT_EQ(client->GetPort(), 9300);

  using A = Counting<TaudimarkDatabase>;
  using AF = TaudimarkDatabaseConfigForm;
  RoundTrip<A, AF>({
      Text<A, AF>("user", &A::SetUser, &A::GetUser, &AF::UserEdit, "station", "station2", true),
      Text<A, AF>("password", &A::SetPassword, &A::GetPassword, &AF::PasswordEdit, "s1", "s2", true),
  });
}

TEST_F(OtherDatabaseForms, ProtocolListShowsEveryDriversProtocolsInRegistrationOrder) {
  // The real backend without the counter will do, because it is never activated and so never
  // connects.
  Ref<TSAM4Database> db = Make<TSAM4Database>(data_);
  TBaseConfigurableZeosDatabaseConfigForm form(nullptr, data_,
                                               Ref<IInterface>(static_cast<IDatabase*>(db.get())));
  form.Initialize();
  std::vector<std::string> items;
  for (int i = 0; i < form.ProtocolBox()->count(); ++i)
    items.push_back(form.ProtocolBox()->itemText(i).toStdString());
  // The order is part of the check: SQLite's names, then PostgreSQL's, then those for MySQL and
  // MariaDB. A driver that gains a protocol, or one registered elsewhere in the sequence, changes
  // this list.
  EXPECT_THAT(items, ElementsAre("sqlite", "sqlite-3", "postgresql", "postgresql-7", "postgresql-8",
                                 "postgresql-9", "mysql", "mysql-5", "mariadb"));
  // Editable, so a protocol that is not in the list can still be entered.
  EXPECT_TRUE(form.ProtocolBox()->isEditable());
  EXPECT_EQ(form.PasswordEdit()->echoMode(), QLineEdit::Password);
}

TEST_F(OtherDatabaseForms, ChoosersFillTheirFieldsAndACancelKeepsThem) {
  std::vector<std::pair<std::string, std::string>> asked;
  std::optional<std::string> answer = "/srv/eldo";
  // Captures by reference: changing answer between two clicks changes what the chooser returns,
  // and an empty optional stands for a cancel.
  SetFolderChooser([&](const std::string& title, const std::string& start) {
    asked.emplace_back(title, start);
    return answer;
  });
  Ref<TEldoDBDatabase> eldo = Make<TEldoDBDatabase>(data_);
  eldo->SetBaseDir("/old");
  TEldoDBDatabaseConfigForm form(nullptr, data_, Ref<IInterface>(static_cast<IDatabase*>(eldo.get())));
  form.Initialize();
  // Looked up by object name, so renaming the button in the dialog makes the next check fail.
  auto* button = form.findChild<QPushButton*>("btnSelectDir");
  ASSERT_NE(button, nullptr);
  button->click();
  EXPECT_EQ(form.BaseDirEdit()->text(), "/srv/eldo");
  answer.reset();
  button->click();
  EXPECT_EQ(form.BaseDirEdit()->text(), "/srv/eldo");
  // The second request starts at "/srv/eldo", the field's current text, and not at "/old", which
  // the backend still has.
  EXPECT_THAT(asked, ElementsAre(std::pair<std::string, std::string>{"Base Directory", "/old"},
                                 std::pair<std::string, std::string>{"Base Directory", "/srv/eldo"}));
  // Choosing a folder changes only the field; nothing is saved without ApplyChanges.
  EXPECT_EQ(eldo->GetBaseDir(), "/old");

  Ref<TiTunesDatabase> itunes = Make<TiTunesDatabase>(data_);
  itunes->SetMusicLibrary("/home/a/lib.xml");
  TiTunesDatabaseConfigForm iform(nullptr, data_, Ref<IInterface>(static_cast<IDatabase*>(itunes.get())));
  iform.Initialize();
  prompter_.fileAnswers.push_back(FileAnswer{{"/home/b/Library.xml"}, 1});
  // This button has the same object name as the one above, but here it opens the file chooser, so
  // the answer comes from the prompter.
  iform.findChild<QPushButton*>("btnSelectDir")->click();
  EXPECT_EQ(iform.FilenameEdit()->text(), "/home/b/Library.xml");
  ASSERT_EQ(prompter_.fileAsked.size(), 1U);
  EXPECT_EQ(prompter_.fileAsked[0].title, "Select File");
  EXPECT_EQ(prompter_.fileAsked[0].fileName, "/home/a/lib.xml");
}

TEST_F(OtherDatabaseForms, PatternSampleFollowsThePatternAtTheInstancesTime) {
  // Wanted time minus real time, so the instance's clock reads 07:30 on 5 March 2024 and runs on
  // from there. The patterns show nothing finer than the hour, which leaves half an hour before a
  // slow run could change the result.
  instance_->SetTimeCorrection(TDateTime{EncodeDateTime(2024, 3, 5, 7, 30) - Now()});
  Ref<TiTunesDatabase> itunes = Make<TiTunesDatabase>(data_);
  TiTunesDatabaseConfigForm form(nullptr, data_, Ref<IInterface>(static_cast<IDatabase*>(itunes.get())));
  form.Initialize();
  // The sample for the default pattern is there right after Initialize, with month, day and hour
  // padded to two digits.
  EXPECT_EQ(form.PlaylistPatternSample()->text(), "Kestrova-2024-03-05-07");
  form.PlaylistPatternEdit()->setText("Day %D.%M.");
  // Setting the text is enough: %D gives 05 and %M gives 03, the other characters are kept, and no
  // Apply is needed.
  EXPECT_EQ(form.PlaylistPatternSample()->text(), "Day 05.03.");
  EXPECT_EQ(PlaylistPatternSample("%Y", data_), "2024");
}

TEST_F(OtherDatabaseForms, EachModuleRegistersItsDialogsAndTheScoresChooseTheDeepestOne) {
  for (const char* module : {"DBLite", "SQLDatabases", "MiscDatabases", "audimark", "DBClient", "DBPro"})
    RegisterDatabaseConfigForms(module, factory_);
  // Six module names give eight classes, as many as the different dialogs expected below.
  EXPECT_EQ(factory_.GetClasses(IConfigFormAdapter::IID).size(), 8U);
  // Goes the way from an object to its dialog: find the adapter, let it create the form, and read
  // the class name from the meta object, which gives the real class behind the base pointer.
  const auto chosen = [&](const Ref<IInterface>& object) -> std::string {
    Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(data_, object);
    if (!adapter) return "none";
    std::unique_ptr<TBaseConfigForm> form(adapter->CreateEmbeddedForm(nullptr, data_, object));
    return form->metaObject()->className();
  };
  const auto as = [](auto db) { return Ref<IInterface>(static_cast<IDatabase*>(db.get())); };
  EXPECT_EQ(chosen(as(Make<TKestrovaDBLite>(data_))), "kes::gui::TDBLiteConfigForm");
  EXPECT_EQ(chosen(as(Make<TEldoDBDatabase>(data_))), "kes::gui::TEldoDBDatabaseConfigForm");
  EXPECT_EQ(chosen(as(Make<TRadioDB2Database>(data_))), "kes::gui::TRadioDB2DatabaseConfigForm");
  // Eldo and RadioDB2 get dialogs of their own, while SAM4 falls back to the general one for this
  // kind of connection.
  EXPECT_EQ(chosen(as(Make<TSAM4Database>(data_))), "kes::gui::TBaseConfigurableZeosDatabaseConfigForm");
  EXPECT_EQ(chosen(as(Make<TOnTheFlyDatabase>(data_))), "kes::gui::TOnTheFlyDatabaseConfigForm");
  EXPECT_EQ(chosen(as(Make<TiTunesDatabase>(data_))), "kes::gui::TiTunesDatabaseConfigForm");
  EXPECT_EQ(chosen(as(Make<TDBClientDatabase>(data_))), "kes::gui::TDBClientDatabaseConfigForm");
  EXPECT_EQ(chosen(as(Make<TaudimarkDatabase>(data_))), "kes::gui::TaudimarkDatabaseConfigForm");
}

}  // namespace
}  // namespace kes::gui
