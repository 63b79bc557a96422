/*
 * Builds the dialogs of the individual database kinds and moves settings between their widgets and
 * the configured object. Constructors lay out pages with the shared helpers Group, Row, Note and
 * ChooserGroup. LoadFromObject fills the widgets and SaveToObject writes them back; both call the
 * base class first, then query the object for the interface they need and do nothing more if it is
 * absent. The static SupportsObject functions use the same kind of query to score a form for an
 * object. The forms share one piece of state here, the installed folder chooser.
 */
#include "DB/GUI/OtherDatabaseConfigForms.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <filesystem>

#include "core/i18n/Translation.h"
#include "core/interfaces/IAudimark.h"
#include "core/interfaces/IConfigurableZeosDatabase.h"
#include "core/interfaces/IDBClientDatabase.h"
#include "core/interfaces/IFileDatabases.h"
#include "gui/runtime/Prompter.h"

namespace kes::gui {

namespace {

// fromStdString reads the bytes as UTF-8 and toStdString in S writes UTF-8, so loading and saving
// agree on the encoding.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Captions are translated here, so the helpers below expect the untranslated text.
QString T(const char* text) {
  return Q(Tr(text));
}

std::string S(const QLineEdit* edit) {
  return edit->text().toStdString();
}

// A local static exists from its first use, so installing a chooser does not depend on the order
// of static initialisation. SetFolderChooser assigns through this reference and ChooseFolder reads
// the same object; an empty function means that none is installed.
TFolderChooser& InstalledFolderChooser() {
  static TFolderChooser chooser;
  return chooser;
}

/// A group of labelled rows on `page`; answers its grid for further rows.
QGridLayout* Group(QWidget* page, const char* caption) {
  auto* group = new QGroupBox(T(caption), page);
  auto* grid = new QGridLayout(group);
  // Column 1 holds the edits and takes the spare width, while the labels in column 0 keep their
  // natural size.
  grid->setColumnStretch(1, 1);
  // The page must already have its layout, as the pages from AddPage do.
  page->layout()->addWidget(group);
  return grid;
}

/// A labelled edit in the next row of `grid`; the label's mnemonic focuses it.
QLineEdit* Row(QGridLayout* grid, const char* label, const char* name, bool password = false) {
  // The grid was installed on the group box, so its parent widget is that box, which then owns the
  // edit and the label.
  auto* parent = grid->parentWidget();
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  // The echo mode changes only what is shown; text() still returns the real characters, so
  // passwords load and save like other fields.
  if (password) edit->setEchoMode(QLineEdit::Password);
  auto* caption = new QLabel(T(label), parent);
  caption->setBuddy(edit);
  // Read once, before adding anything: placing the label in a new last row raises rowCount, and a
  // second read would put the edit one row lower. An empty QGridLayout already counts one row, so
  // in a fresh group the first pair lands in row 1, the next in row 2, and row 0 stays empty.
  const int row = grid->rowCount();
  grid->addWidget(caption, row, 0);
  grid->addWidget(edit, row, 1);
  return edit;
}

// Placed in column 1 of a new row, so the text lines up under the edit added just before it.
void Note(QGridLayout* grid, const char* text) {
  grid->addWidget(new QLabel(T(text), grid->parentWidget()), grid->rowCount(), 1);
}

/// An edit with a "..." button in a group of its own; the button runs `choose`.
QLineEdit* ChooserGroup(QWidget* page, const char* caption, const char* name, const char* buttonName,
                        const std::function<void(QLineEdit*)>& choose) {
  auto* group = new QGroupBox(T(caption), page);
  auto* row = new QHBoxLayout(group);
  auto* edit = new QLineEdit(group);
  edit->setObjectName(QString::fromLatin1(name));
  // There is no label to act as buddy here, so the group's caption is given to the edit and the
  // button as their accessible name.
  edit->setAccessibleName(T(caption));
  auto* button = new QPushButton(QStringLiteral("..."), group);
  button->setObjectName(QString::fromLatin1(buttonName));
  button->setAccessibleName(T(caption));
  // Push buttons in a QDialog are auto-default otherwise, and Enter in the edit could then open
  // the chooser instead of confirming the dialog.
  button->setAutoDefault(false);
  button->setFixedWidth(28);
  // `choose` is captured by copy because the caller's function object may be a temporary that is
  // gone before the first click. With `group` as context, the connection ends when the group is
  // destroyed, together with the edit it points to.
  QObject::connect(button, &QPushButton::clicked, group, [edit, choose] { choose(edit); });
  row->addWidget(edit, 1);
  row->addWidget(button);
  page->layout()->addWidget(group);
  return edit;
}

// `chooserTitle` is kept as a bare pointer and translated at each click, so it must outlive the
// dialog; the string literals passed here do. The dialog starts from the edit's present text, and
// a cancelled question leaves that text alone.
QLineEdit* FolderGroup(QWidget* page, const char* caption, const char* name, const char* chooserTitle) {
  return ChooserGroup(page, caption, name, "btnSelectDir", [chooserTitle](QLineEdit* edit) {
    if (std::optional<std::string> folder = ChooseFolder(Tr(chooserTitle), S(edit)))
      edit->setText(Q(*folder));
  });
}

// Call it after the last group: the stretch takes the remaining height and pushes the groups to
// the top, and a group added later would end up below it. The cast relies on the page having a
// QVBoxLayout.
void EndPage(QWidget* page) {
  static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
}

}  // namespace

void SetFolderChooser(TFolderChooser chooser) {
  InstalledFolderChooser() = std::move(chooser);
}

std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) {
  if (const TFolderChooser& chooser = InstalledFolderChooser()) return chooser(title, start);
  const QString folder = QFileDialog::getExistingDirectory(QApplication::activeWindow(), Q(title), Q(start));
  // Qt answers a cancelled dialog with an empty string; as nullopt, it tells FolderGroup to keep
  // the old text instead of clearing it.
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

// ---------------------------------------------------------------------------------------------
// SQL stores

TBaseConfigurableZeosDatabaseConfigForm::TBaseConfigurableZeosDatabaseConfigForm(QWidget* owner,
                                                                                 Ref<IInstanceData> instance,
                                                                                 Ref<IInterface> object)
    : TBaseDatabaseConfigForm(owner, std::move(instance), std::move(object)) {
  QWidget* page = AddPage("tsConnection", "Database Connection");
  QGridLayout* grid = Group(page, "Connection Parameters");
  cbProtocol_ = new QComboBox(grid->parentWidget());
  cbProtocol_->setObjectName(QStringLiteral("cbProtocol"));
  // Being editable lets setCurrentText show a stored protocol that no registered driver lists. A
  // fixed list would ignore such a name, and the next save would replace it with whatever entry
  // was selected.
  cbProtocol_->setEditable(true);
  for (const std::string& protocol : RegisteredSqlProtocols())
    cbProtocol_->addItem(Q(protocol));
  auto* protocolLabel = new QLabel(T("&Protocol:"), grid->parentWidget());
  protocolLabel->setBuddy(cbProtocol_);
  // Row 0 is filled by hand because Row only creates line edits. The grid still counts one row
  // after this, so host, database, user and password follow in rows 1 to 4.
  grid->addWidget(protocolLabel, 0, 0);
  grid->addWidget(cbProtocol_, 0, 1);
  edHostname_ = Row(grid, "&Host name:", "edHostname");
  edDatabase_ = Row(grid, "&Database:", "edDatabase");
  edUser_ = Row(grid, "&User:", "edUser");
  edPassword_ = Row(grid, "Pass&word:", "edPassword", true);
  EndPage(page);
}

// Static, so an object can be scored before any dialog is built. The subclasses hide this function
// with their own instead of overriding it, so the form type named in the call decides which one
// runs.
std::int32_t TBaseConfigurableZeosDatabaseConfigForm::SupportsObject(const Ref<IInterface>& object) {
  return Query<IConfigurableZeosDatabase>(object) ? 1 : 0;
}

void TBaseConfigurableZeosDatabaseConfigForm::LoadFromObject() {
  TBaseDatabaseConfigForm::LoadFromObject();
  Ref<IConfigurableZeosDatabase> db = Query<IConfigurableZeosDatabase>(Object());
  // The base class part is loaded by now; only the connection fields stay as they are when the
  // interface is absent.
  if (!db) return;
  cbProtocol_->setCurrentText(Q(db->GetProtocol()));
  edHostname_->setText(Q(db->GetHost()));
  edDatabase_->setText(Q(db->GetDatabase()));
  edUser_->setText(Q(db->GetUser()));
  edPassword_->setText(Q(db->GetPassword()));
}

// Writes all five values whether or not they were edited, exactly as typed, without trimming
// blanks or checking the protocol against the registered ones.
void TBaseConfigurableZeosDatabaseConfigForm::SaveToObject() {
  TBaseDatabaseConfigForm::SaveToObject();
  Ref<IConfigurableZeosDatabase> db = Query<IConfigurableZeosDatabase>(Object());
  if (!db) return;
  db->SetProtocol(cbProtocol_->currentText().toStdString());
  db->SetHost(S(edHostname_));
  db->SetDatabase(S(edDatabase_));
  db->SetUser(S(edUser_));
  db->SetPassword(S(edPassword_));
}

TEldoDBDatabaseConfigForm::TEldoDBDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                                     Ref<IInterface> object)
    : TBaseConfigurableZeosDatabaseConfigForm(owner, std::move(instance), std::move(object)) {
  QWidget* page = AddPage("tsSettings", "Settings");
  // The base constructor has already added the connection page, so this selects the first page and
  // not the "Settings" page just added.
  Pages()->setCurrentIndex(0);
  edBaseDir_ = FolderGroup(page, "Base Folder", "edBaseDir", "Base Directory");
  EndPage(page);
}

std::int32_t TEldoDBDatabaseConfigForm::SupportsObject(const Ref<IInterface>& object) {
  return Query<IEldoDBDatabase>(object) ? 2 : 0;
}

// The connection fields are filled by the parent through its own interface query, so the base
// folder loads even if that query finds nothing.
void TEldoDBDatabaseConfigForm::LoadFromObject() {
  TBaseConfigurableZeosDatabaseConfigForm::LoadFromObject();
  if (Ref<IEldoDBDatabase> db = Query<IEldoDBDatabase>(Object())) edBaseDir_->setText(Q(db->GetBaseDir()));
}

void TEldoDBDatabaseConfigForm::SaveToObject() {
  TBaseConfigurableZeosDatabaseConfigForm::SaveToObject();
  if (Ref<IEldoDBDatabase> db = Query<IEldoDBDatabase>(Object())) db->SetBaseDir(S(edBaseDir_));
}

TRadioDB2DatabaseConfigForm::TRadioDB2DatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                                         Ref<IInterface> object)
    : TBaseConfigurableZeosDatabaseConfigForm(owner, std::move(instance), std::move(object)) {
  QWidget* page = AddPage("tsSettings", "Settings");
  Pages()->setCurrentIndex(0);
  edBaseDir_ = FolderGroup(page, "Base Folder", "edBaseDir", "Base Directory");
  QGridLayout* grid = Group(page, "Options");
  // This group has a grid of its own, so its rows start again at 1: strip path, delimiter,
  // encoding.
  edStripPath_ = Row(grid, "&Strip Path:", "edStripPath");
  edPathDelimiter_ = Row(grid, "Path &Delimiter:", "edPathDelimiter");
  // Limits the width of the widget, not the length of the text; a longer delimiter can still be
  // typed and is saved whole.
  edPathDelimiter_->setMaximumWidth(40);
  edEncoding_ = Row(grid, "&Encoding:", "edEncoding");
  EndPage(page);
}

std::int32_t TRadioDB2DatabaseConfigForm::SupportsObject(const Ref<IInterface>& object) {
  return Query<IRadioDB2Database>(object) ? 2 : 0;
}

void TRadioDB2DatabaseConfigForm::LoadFromObject() {
  TBaseConfigurableZeosDatabaseConfigForm::LoadFromObject();
  Ref<IRadioDB2Database> db = Query<IRadioDB2Database>(Object());
  if (!db) return;
  edBaseDir_->setText(Q(db->GetBaseDir()));
  edStripPath_->setText(Q(db->GetStripPath()));
  edPathDelimiter_->setText(Q(db->GetPathDelimiter()));
  edEncoding_->setText(Q(db->GetEncoding()));
}

// The texts go over as typed: no separator is appended to the base folder and the encoding name is
// not checked here. An emptied field is saved as an empty string.
void TRadioDB2DatabaseConfigForm::SaveToObject() {
  TBaseConfigurableZeosDatabaseConfigForm::SaveToObject();
  Ref<IRadioDB2Database> db = Query<IRadioDB2Database>(Object());
  if (!db) return;
  db->SetBaseDir(S(edBaseDir_));
  db->SetStripPath(S(edStripPath_));
  db->SetPathDelimiter(S(edPathDelimiter_));
  db->SetEncoding(S(edEncoding_));
}

// ---------------------------------------------------------------------------------------------
// File databases

TOnTheFlyDatabaseConfigForm::TOnTheFlyDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                                         Ref<IInterface> object)
    : TBaseDatabaseConfigForm(owner, std::move(instance), std::move(object)) {
  QWidget* page = AddPage("tsSettings", "Settings");
  edDirectory_ = FolderGroup(page, "Folder", "edDirectory", "Select folder");
  // Check boxes carry their own captions, so a plain column is used instead of the two-column grid
  // from Group.
  auto* group = new QGroupBox(T("Options"), page);
  auto* column = new QVBoxLayout(group);
  cbCached_ = new QCheckBox(T("Use &cache file"), group);
  cbCached_->setObjectName(QStringLiteral("cbCached"));
  cbAutoRescan_ = new QCheckBox(T("&Automatically re-scan at startup"), group);
  cbAutoRescan_->setObjectName(QStringLiteral("cbAutoRescan"));
  column->addWidget(cbCached_);
  column->addWidget(cbAutoRescan_);
  page->layout()->addWidget(group);
  EndPage(page);
}

std::int32_t TOnTheFlyDatabaseConfigForm::SupportsObject(const Ref<IInterface>& object) {
  return Query<IOnTheFlyDatabase>(object) ? 1 : 0;
}

void TOnTheFlyDatabaseConfigForm::LoadFromObject() {
  TBaseDatabaseConfigForm::LoadFromObject();
  Ref<IOnTheFlyDatabase> db = Query<IOnTheFlyDatabase>(Object());
  if (!db) return;
  edDirectory_->setText(Q(db->GetDirectory()));
  cbCached_->setChecked(db->GetCached());
  cbAutoRescan_->setChecked(db->GetAutoRescan());
}

// The two options are independent here: the automatic re-scan can be saved as on while the cache
// file is off.
void TOnTheFlyDatabaseConfigForm::SaveToObject() {
  TBaseDatabaseConfigForm::SaveToObject();
  Ref<IOnTheFlyDatabase> db = Query<IOnTheFlyDatabase>(Object());
  if (!db) return;
  db->SetDirectory(S(edDirectory_));
  db->SetCached(cbCached_->isChecked());
  db->SetAutoRescan(cbAutoRescan_->isChecked());
}

TiTunesDatabaseConfigForm::TiTunesDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                                     Ref<IInterface> object)
    : TBaseDatabaseConfigForm(owner, std::move(instance), std::move(object)) {
  QWidget* page = AddPage("tsSettings", "Settings");
  // The edit passed to the callback is ignored because SelectFile uses edFilename_, which is the
  // same widget. That member is assigned only when ChooserGroup returns, which is early enough
  // since the callback waits for a click.
  edFilename_ = ChooserGroup(page, "iTunes Music Library.xml File", "edFilename", "btnSelectDir",
                             [this](QLineEdit*) { SelectFile(); });
  QGridLayout* subst = Group(page, "Path Substitution");
  edSubstPathFrom_ = Row(subst, "&Replace...", "edSubstPathFrom");
  edSubstPathTo_ = Row(subst, "&With...", "edSubstPathTo");
  QGridLayout* pattern = Group(page, "Hourly Playlist Pattern");
  edPlaylistPattern_ = new QLineEdit(pattern->parentWidget());
  edPlaylistPattern_->setObjectName(QStringLiteral("edPlaylistPattern"));
  edPlaylistPattern_->setAccessibleName(T("Hourly Playlist Pattern"));
  // The pattern spans both columns of row 0, leaving row 1 for the "Resolves to:" label and the
  // sample.
  pattern->addWidget(edPlaylistPattern_, 0, 0, 1, 2);
  lblPlaylistPatternSample_ = new QLabel(pattern->parentWidget());
  lblPlaylistPatternSample_->setObjectName(QStringLiteral("lblPlaylistPatternSample"));
  pattern->addWidget(new QLabel(T("Resolves to:"), pattern->parentWidget()), 1, 0);
  pattern->addWidget(lblPlaylistPatternSample_, 1, 1);
  // textChanged fires for typing and for setText alike, so the sample also follows a pattern set
  // by code. The label must exist before this point because RefreshSample writes to it.
  connect(edPlaylistPattern_, &QLineEdit::textChanged, this, [this] { RefreshSample(); });
  EndPage(page);
}

std::int32_t TiTunesDatabaseConfigForm::SupportsObject(const Ref<IInterface>& object) {
  return Query<IiTunesDatabase>(object) ? 1 : 0;
}

// Starts from the current entry: "/music/lib.xml" gives the folder "/music" and passes the whole
// path as file name, while an empty field gives two empty strings. Only the first chosen file is
// used; without an answer or without files the field keeps its text.
void TiTunesDatabaseConfigForm::SelectFile() {
  FileRequest request;
  request.title = Tr("Select File");
  request.filters = {{Tr("XML Files (*.xml)"), "*.xml"}, {Tr("All Files"), "*"}};
  const std::filesystem::path current = S(edFilename_);
  request.folder = current.parent_path().string();
  request.fileName = current.string();
  const std::optional<FileAnswer> answer = Prompter().OpenFiles(request);
  if (answer && !answer->files.empty()) edFilename_->setText(Q(answer->files.front()));
}

void TiTunesDatabaseConfigForm::RefreshSample() {
  // The kes:: prefix is required: the class has an accessor called PlaylistPatternSample that
  // would hide the free function of that name.
  lblPlaylistPatternSample_->setText(Q(kes::PlaylistPatternSample(S(edPlaylistPattern_), Instance())));
}

void TiTunesDatabaseConfigForm::LoadFromObject() {
  TBaseDatabaseConfigForm::LoadFromObject();
  Ref<IiTunesDatabase> db = Query<IiTunesDatabase>(Object());
  if (!db) return;
  edFilename_->setText(Q(db->GetMusicLibrary()));
  edSubstPathFrom_->setText(Q(db->GetSubstPathFrom()));
  edSubstPathTo_->setText(Q(db->GetSubstPathTo()));
  edPlaylistPattern_->setText(Q(db->GetPlaylistPattern()));
  // setText emits textChanged only on a real change, so an empty stored pattern in a still empty
  // field would leave the sample unset. The direct call covers that case and also brings the
  // sample up to the present time when the same pattern is loaded again.
  RefreshSample();
}

// The sample is derived from the pattern and the clock, so only the pattern itself is stored.
void TiTunesDatabaseConfigForm::SaveToObject() {
  TBaseDatabaseConfigForm::SaveToObject();
  Ref<IiTunesDatabase> db = Query<IiTunesDatabase>(Object());
  if (!db) return;
  db->SetMusicLibrary(S(edFilename_));
  db->SetSubstPathFrom(S(edSubstPathFrom_));
  db->SetSubstPathTo(S(edSubstPathTo_));
  db->SetPlaylistPattern(S(edPlaylistPattern_));
}

// ---------------------------------------------------------------------------------------------
// Client and advertising blocks

TDBClientDatabaseConfigForm::TDBClientDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                                         Ref<IInterface> object)
    : TBaseDatabaseConfigForm(owner, std::move(instance), std::move(object)) {
  setWindowTitle(T("KestrovaDB (REST) Configuration"));
  QWidget* page = AddPage("tsGeneral", "General");
  QGridLayout* server = Group(page, "REST Database Server");
  edHost_ = Row(server, "&Host name or IP:", "edHost");
  edPort_ = Row(server, "&Port:", "edPort");
  edPort_->setMaximumWidth(80);
  edDatabaseID_ = Row(server, "&Database ID:", "edDatabaseID");
  // Server rows 1 to 3 hold host, port and database ID, so this note takes row 4, right under the
  // ID it explains.
  Note(server, "(leave empty for default database)");
  QGridLayout* login = Group(page, "Authentication");
  edUser_ = Row(login, "&User name:", "edUser");
  edPassword_ = Row(login, "Pass&word:", "edPassword", true);
  Note(login, "(leave both fields empty for anonymous access)");
  EndPage(page);
}

std::int32_t TDBClientDatabaseConfigForm::SupportsObject(const Ref<IInterface>& object) {
  return Query<IDBClientDatabase>(object) ? 1 : 0;
}

void TDBClientDatabaseConfigForm::LoadFromObject() {
  TBaseDatabaseConfigForm::LoadFromObject();
  Ref<IDBClientDatabase> db = Query<IDBClientDatabase>(Object());
  if (!db) return;
  edHost_->setText(Q(db->GetHost()));
  edPort_->setText(QString::number(db->GetPort()));
  edDatabaseID_->setText(Q(db->GetDatabaseID()));
  edUser_->setText(Q(db->GetUser()));
  edPassword_->setText(Q(db->GetPassword()));
}

void TDBClientDatabaseConfigForm::SaveToObject() {
  TBaseDatabaseConfigForm::SaveToObject();
  Ref<IDBClientDatabase> db = Query<IDBClientDatabase>(Object());
  if (!db) return;
  db->SetHost(S(edHost_));
  // The object's present port is the fallback, so with 8080 stored, "80x" or an emptied field
  // saves 8080 again, not 0. A parsed number is at most 65535 and so survives the cast to 16 bits
  // unchanged.
  db->SetPort(static_cast<std::uint16_t>(PortFromText(S(edPort_), db->GetPort())));
  db->SetDatabaseID(S(edDatabaseID_));
  db->SetUser(S(edUser_));
  db->SetPassword(S(edPassword_));
}

TaudimarkDatabaseConfigForm::TaudimarkDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                                         Ref<IInterface> object)
    : TBaseDatabaseConfigForm(owner, std::move(instance), std::move(object)) {
  QWidget* page = AddPage("tsSettings", "Settings");
  QGridLayout* grid = Group(page, "audimark Account Settings");
  edUser_ = Row(grid, "&User:", "edUser");
  edPassword_ = Row(grid, "Pass&word:", "edPassword", true);
  EndPage(page);
}

// Asks for IAudimarkDatabase only, the same interface that loading and saving query, so a score of
// 1 means both can reach the account fields.
std::int32_t TaudimarkDatabaseConfigForm::SupportsObject(const Ref<IInterface>& object) {
  return Query<IAudimarkDatabase>(object) ? 1 : 0;
}

void TaudimarkDatabaseConfigForm::LoadFromObject() {
  TBaseDatabaseConfigForm::LoadFromObject();
  Ref<IAudimarkDatabase> db = Query<IAudimarkDatabase>(Object());
  if (!db) return;
  edUser_->setText(Q(db->GetUser()));
  edPassword_->setText(Q(db->GetPassword()));
}

// Both account fields are written on each save, so clearing the password field replaces the stored
// password with an empty one.
void TaudimarkDatabaseConfigForm::SaveToObject() {
  TBaseDatabaseConfigForm::SaveToObject();
  Ref<IAudimarkDatabase> db = Query<IAudimarkDatabase>(Object());
  if (!db) return;
  db->SetUser(S(edUser_));
  db->SetPassword(S(edPassword_));
}

}  // namespace kes::gui
