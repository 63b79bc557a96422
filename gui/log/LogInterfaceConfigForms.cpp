/*
 * Builds the dialogs that edit log interface objects, one class per kind of log on a common tabbed
 * base. Constructors only create widgets; LoadFromObject copies the object's values into them and
 * SaveToObject writes them back. Each override calls its parent class first, so every level
 * handles its own fields and a save runs from the item types down to the most specific settings. A
 * level whose interface the object does not implement is skipped, leaving its widgets as they are.
 * SupportsObject gives a score that is higher for the more specific forms.
 */
#include "gui/log/LogInterfaceConfigForms.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <filesystem>

#include "core/i18n/Translation.h"
#include "gui/base/ItemTypeCheckList.h"
#include "gui/runtime/Prompter.h"
#include "platform/sql/DriverManager.h"

namespace kes::gui {

namespace {

// Reads the text as UTF-8, the encoding fromStdString expects.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Translates the caption itself, so callers pass the untranslated text.
QGroupBox* Group(const char* caption, QWidget* parent) {
  return new QGroupBox(Q(Tr(caption)), parent);
}

// The name becomes the Qt object name, by which the field can be looked up; it is never displayed
// or translated. The parent owns the field.
QLineEdit* Edit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

}  // namespace

// Creates "Item Types" as the only page and leaves its list empty until LoadFromObject. Because
// this runs before the subclass constructors, they can put their own page in front of it.
TBaseLogInterfaceConfigForm::TBaseLogInterfaceConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                                         Ref<IInterface> object)
    : TBaseConfigForm(owner, std::move(instance), std::move(object)) {
  setWindowTitle(Q(Tr("Configure Logging")));
  auto* layout = new QVBoxLayout(MainPanel());
  pcMain_ = new QTabWidget(MainPanel());
  pcMain_->setObjectName(QStringLiteral("pcMain"));
  layout->addWidget(pcMain_);
  auto* page = new QWidget(pcMain_);
  auto* inner = new QVBoxLayout(page);
  auto* label = new QLabel(Q(Tr("Only log items of the following types:")), page);
  clbItemTypes_ = new QListWidget(page);
  clbItemTypes_->setObjectName(QStringLiteral("clbItemTypes"));
  label->setBuddy(clbItemTypes_);
  inner->addWidget(label);
  inner->addWidget(clbItemTypes_, 1);
  pcMain_->addTab(page, Q(Tr("Item Types")));
}

QWidget* TBaseLogInterfaceConfigForm::AddGeneralPage() {
  auto* page = new QWidget(pcMain_);
  pcMain_->insertTab(0, page, Q(Tr("General")));
  // Inserting a tab before the current one keeps the old page current, so the new page has to be
  // selected explicitly.
  pcMain_->setCurrentIndex(0);
  // The constructor installs the layout on the page, which also owns it. Subclasses fetch it
  // through layout() and cast it to QVBoxLayout, so the type here must not change without them.
  new QVBoxLayout(page);
  return page;
}

void TBaseLogInterfaceConfigForm::LoadFromObject() {
  TBaseConfigForm::LoadFromObject();
  // The list is filled from the object's included types, and SaveToObject reads the same list
  // back.
  if (Ref<ILogInterface> log = Query<ILogInterface>(Object()))
    FillItemTypeCheckList(*clbItemTypes_, log->GetIncludeItemTypes());
}

void TBaseLogInterfaceConfigForm::SaveToObject() {
  TBaseConfigForm::SaveToObject();
  // Replaces the object's whole set of included types with what the list now gives.
  if (Ref<ILogInterface> log = Query<ILogInterface>(Object()))
    log->SetIncludeItemTypes(GetItemTypeCheckList(*clbItemTypes_));
}

// Adds the file group and the overwrite box to a General page but no closing stretch, so that a
// subclass can append further groups below them.
TBaseFileLogInterfaceConfigForm::TBaseFileLogInterfaceConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                                                 Ref<IInterface> object)
    : TBaseLogInterfaceConfigForm(owner, std::move(instance), std::move(object)) {
  general_ = AddGeneralPage();
  auto* group = Group("Filename", general_);
  auto* row = new QHBoxLayout(group);
  edFilename_ = Edit("edFilename", group);
  auto* browse = new QPushButton(QStringLiteral("..."), group);
  browse->setObjectName(QStringLiteral("btnFilename"));
  browse->setFixedWidth(25);
  browse->setAccessibleName(Q(Tr("Select File")));
  connect(browse, &QPushButton::clicked, this, [this] { BrowseFilename(); });
  row->addWidget(edFilename_, 1);
  row->addWidget(browse);
  cbOverwrite_ = new QCheckBox(Q(Tr("Overwrite this file each time a log entry is written")), general_);
  cbOverwrite_->setObjectName(QStringLiteral("cbOverwrite"));
  general_->layout()->addWidget(group);
  general_->layout()->addWidget(cbOverwrite_);
}

std::int32_t TBaseFileLogInterfaceConfigForm::SupportsObject(const Ref<IInterface>& object) {
  // Scores below the 2 that TFileLogInterfaceConfigForm gives, since this form lacks the entry
  // formats.
  return Query<IBaseFileLogInterface>(object) ? 1 : 0;
}

void TBaseFileLogInterfaceConfigForm::BrowseFilename() {
  FileRequest request;
  request.title = Tr("Select File");
  request.filters = {{Tr("All Files"), "*.*"}};
  const std::filesystem::path current = edFilename_->text().toStdString();
  // For "/logs/a.txt" the folder is "/logs" while the file name stays the full text; a bare
  // "a.txt" gives an empty folder.
  request.folder = current.parent_path().string();
  request.fileName = edFilename_->text().toStdString();
  const std::optional<FileAnswer> answer = Prompter().OpenFiles(request);
  // A cancelled dialog keeps the current text. Otherwise the first file is taken, and only into
  // the field: the object changes in SaveToObject.
  if (answer && !answer->files.empty()) edFilename_->setText(Q(answer->files.front()));
}

void TBaseFileLogInterfaceConfigForm::LoadFromObject() {
  TBaseLogInterfaceConfigForm::LoadFromObject();
  if (Ref<IBaseFileLogInterface> log = Query<IBaseFileLogInterface>(Object())) {
    edFilename_->setText(Q(log->GetFilename()));
    cbOverwrite_->setChecked(log->GetOverwrite());
  }
}

void TBaseFileLogInterfaceConfigForm::SaveToObject() {
  TBaseLogInterfaceConfigForm::SaveToObject();
  if (Ref<IBaseFileLogInterface> log = Query<IBaseFileLogInterface>(Object())) {
    log->SetFilename(edFilename_->text().toStdString());
    log->SetOverwrite(cbOverwrite_->isChecked());
  }
}

TFileLogInterfaceConfigForm::TFileLogInterfaceConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                                         Ref<IInterface> object)
    : TBaseFileLogInterfaceConfigForm(owner, std::move(instance), std::move(object)) {
  // Each tuple carries the address of a member, so the assignment through `edit` sets
  // edStartFormat_ or edStopFormat_ itself. The order of the tuples is the order of the groups on
  // the page.
  for (auto [caption, name, edit] : {std::tuple{"Start Entry Format", "edStartFormat", &edStartFormat_},
                                     std::tuple{"Stop Entry Format", "edStopFormat", &edStopFormat_}}) {
    auto* group = Group(caption, GeneralPage());
    auto* row = new QHBoxLayout(group);
    *edit = Edit(name, group);
    row->addWidget(*edit);
    GeneralPage()->layout()->addWidget(group);
  }
  // The stretch goes in last to take up the spare height, keeping the groups together at the top.
  // The cast holds because AddGeneralPage installs a QVBoxLayout.
  static_cast<QVBoxLayout*>(GeneralPage()->layout())->addStretch(1);
}

std::int32_t TFileLogInterfaceConfigForm::SupportsObject(const Ref<IInterface>& object) {
  return Query<IFileLogInterface>(object) ? 2 : 0;
}

void TFileLogInterfaceConfigForm::LoadFromObject() {
  TBaseFileLogInterfaceConfigForm::LoadFromObject();
  if (Ref<IFileLogInterface> log = Query<IFileLogInterface>(Object())) {
    edStartFormat_->setText(Q(log->GetStartFormat()));
    edStopFormat_->setText(Q(log->GetStopFormat()));
  }
}

void TFileLogInterfaceConfigForm::SaveToObject() {
  TBaseFileLogInterfaceConfigForm::SaveToObject();
  if (Ref<IFileLogInterface> log = Query<IFileLogInterface>(Object())) {
    log->SetStartFormat(edStartFormat_->text().toStdString());
    log->SetStopFormat(edStopFormat_->text().toStdString());
  }
}

// The widgets are created first and placed at the end, so the order of the addWidget calls, not of
// creation, decides what stands above what.
TDatabaseLogInterfaceConfigForm::TDatabaseLogInterfaceConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                                                 Ref<IInterface> object)
    : TBaseLogInterfaceConfigForm(owner, std::move(instance), std::move(object)) {
  QWidget* general = AddGeneralPage();
  auto* database = Group("Database", general);
  auto* form = new QFormLayout(database);
  edURL_ = Edit("edURL", database);
  // Visible only while the field is empty and not part of text(), so SaveToObject never writes it.
  edURL_->setPlaceholderText(QStringLiteral("protocol://host/database"));
  edUser_ = Edit("edUser", database);
  edPassword_ = Edit("edPassword", database);
  // Changes only what is displayed; text() still returns the real characters, which SaveToObject
  // relies on.
  edPassword_->setEchoMode(QLineEdit::Password);
  form->addRow(Q(Tr("URL:")), edURL_);
  form->addRow(Q(Tr("User:")), edUser_);
  form->addRow(Q(Tr("Password:")), edPassword_);
  auto* statements = Group("SQL Statements", general);
  auto* sql = new QFormLayout(statements);
  edStartStatement_ = Edit("edStartStatement", statements);
  edStopStatement_ = Edit("edStopStatement", statements);
  sql->addRow(Q(Tr("On Start:")), edStartStatement_);
  sql->addRow(Q(Tr("On Stop:")), edStopStatement_);
  auto* protocols = new QPushButton(Q(Tr("List of supported protocols...")), general);
  protocols->setObjectName(QStringLiteral("btnProtocols"));
  connect(protocols, &QPushButton::clicked, this, [this] { ShowProtocols(); });
  auto* layout = static_cast<QVBoxLayout*>(general->layout());
  layout->addWidget(database);
  layout->addWidget(statements);
  layout->addWidget(protocols, 0, Qt::AlignLeft);
  layout->addStretch(1);
}

std::int32_t TDatabaseLogInterfaceConfigForm::SupportsObject(const Ref<IInterface>& object) {
  return Query<IDatabaseLogInterface>(object) ? 2 : 0;
}

std::string TDatabaseLogInterfaceConfigForm::ProtocolListText() {
  // The heading ends with one newline and each protocol brings another in front, which makes the
  // blank line: protocols "a" and "b" give the heading, an empty line, "a", "b" and no newline at
  // the end. A protocol offered by two drivers is listed twice.
  std::string text = Tr("Supported protocols:") + "\n";
  for (const auto& driver : sql::DriverManager::Default().GetDrivers())
    for (const std::string& protocol : driver->GetSupportedProtocols())
      text += "\n" + protocol;
  return text;
}

void TDatabaseLogInterfaceConfigForm::ShowProtocols() {
  ShowMessage(ProtocolListText(), TMsgDlgType::mtInformation);
}

void TDatabaseLogInterfaceConfigForm::LoadFromObject() {
  TBaseLogInterfaceConfigForm::LoadFromObject();
  // All five fields are overwritten together, so unsaved edits in them are lost when this runs
  // again.
  if (Ref<IDatabaseLogInterface> log = Query<IDatabaseLogInterface>(Object())) {
    edURL_->setText(Q(log->GetURL()));
    edUser_->setText(Q(log->GetUser()));
    edPassword_->setText(Q(log->GetPassword()));
    edStartStatement_->setText(Q(log->GetStartStatement()));
    edStopStatement_->setText(Q(log->GetStopStatement()));
  }
}

void TDatabaseLogInterfaceConfigForm::SaveToObject() {
  TBaseLogInterfaceConfigForm::SaveToObject();
  // Values are written exactly as typed, without trimming or checking; an emptied field stores an
  // empty string.
  if (Ref<IDatabaseLogInterface> log = Query<IDatabaseLogInterface>(Object())) {
    log->SetURL(edURL_->text().toStdString());
    log->SetUser(edUser_->text().toStdString());
    log->SetPassword(edPassword_->text().toStdString());
    log->SetStartStatement(edStartStatement_->text().toStdString());
    log->SetStopStatement(edStopStatement_->text().toStdString());
  }
}

}  // namespace kes::gui
