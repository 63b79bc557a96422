/*
 * Builds the setup dialogs for a database connection in three layers: a tabbed base with the
 * custom caption, a layer with schema check and upgrade, and the dialog for a local SQLite file.
 * LoadFromObject fills the widgets and SaveToObject writes them back, each calling its base first.
 * Setup actions read the widgets on the GUI thread, then pass RunSetupTask a work function that
 * runs on a worker and leaves its result in a shared value. The worker posts its end to Finish,
 * which joins it, unlocks the dialog and shows the result or the error. Until then the busy flag
 * blocks closing and any second action.
 */
#include "DB/GUI/DatabaseConfigForms.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>
#include <filesystem>

#include "DB/own/DBTemplate.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IKestrovaDB.h"
#include "core/messaging/SimpleThread.h"
#include "core/object/Exceptions.h"
#include "gui/runtime/Prompter.h"
#include "gui/tools/ProgressForm.h"
#include "platform/sql/Sql.h"

namespace kes::gui {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

QString T(const char* text) {
  return Q(Tr(text));
}

std::string ErrorText(const std::exception_ptr& error) {
  try {
    // Rethrowing is the way to reach the object behind an exception_ptr. Exceptions not derived
    // from std::exception carry no readable text and get a fixed one.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

/// Runs a GUI-side step of a setup action; its error shows in an error box.
void ShowingErrors(const std::function<void()>& step) {
  // Qt does not support exceptions that leave a slot, so everything is caught here, whatever its
  // type.
  try {
    step();
  } catch (...) {
    ShowMessage(ErrorText(std::current_exception()), TMsgDlgType::mtError);
  }
}

QLabel* Note(const char* text, QWidget* parent) {
  auto* label = new QLabel(T(text), parent);
  label->setWordWrap(true);
  return label;
}

QPushButton* Button(const char* name, const char* caption, QWidget* parent) {
  auto* button = new QPushButton(T(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  // Push buttons in a QDialog are auto-default, so without this Enter in a line edit could trigger
  // a setup action.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseDatabaseConfigForm

TBaseDatabaseConfigForm::TBaseDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                                 Ref<IInterface> object)
    : TBaseConfigForm(owner, std::move(instance), std::move(object)) {
  setWindowTitle(T("Configure Database"));
  auto* layout = new QVBoxLayout(MainPanel());
  pcMain_ = new QTabWidget(MainPanel());
  pcMain_->setObjectName(QStringLiteral("pcMain"));
  layout->addWidget(pcMain_);
  tsAdvanced_ = new QWidget(pcMain_);
  tsAdvanced_->setObjectName(QStringLiteral("tsAdvanced"));
  auto* inner = new QVBoxLayout(tsAdvanced_);
  auto* group = new QGroupBox(T("Custom Caption"), tsAdvanced_);
  auto* row = new QHBoxLayout(group);
  edCustomCaption_ = new QLineEdit(group);
  edCustomCaption_->setObjectName(QStringLiteral("edCustomCaption"));
  edCustomCaption_->setAccessibleName(T("Custom Caption"));
  row->addWidget(edCustomCaption_);
  inner->addWidget(group);
  inner->addStretch(1);
  pcMain_->addTab(tsAdvanced_, T("Advanced"));
}

QWidget* TBaseDatabaseConfigForm::AddPage(const char* objectName, const char* caption) {
  auto* page = new QWidget(pcMain_);
  page->setObjectName(QString::fromLatin1(objectName));
  // The layout installs itself on the page. Callers fetch it with layout() and cast it to
  // QVBoxLayout, so its type must not change without them.
  new QVBoxLayout(page);
  // Inserting at the index of "Advanced" keeps that page last and the others in the order of the
  // calls: adding Connection and then Upgrade gives Connection, Upgrade, Advanced.
  pcMain_->insertTab(pcMain_->indexOf(tsAdvanced_), page, T(caption));
  // QTabWidget keeps the current page when another is inserted before it, so without this
  // "Advanced", the first page added, would stay in front.
  pcMain_->setCurrentIndex(0);
  return page;
}

void TBaseDatabaseConfigForm::LoadFromObject() {
  TBaseConfigForm::LoadFromObject();
  // An object without IDatabase leaves the edit as it is; SaveToObject skips it in the same way.
  if (Ref<IDatabase> db = Query<IDatabase>(Object())) edCustomCaption_->setText(Q(db->GetCustomCaption()));
}

void TBaseDatabaseConfigForm::SaveToObject() {
  TBaseConfigForm::SaveToObject();
  if (Ref<IDatabase> db = Query<IDatabase>(Object()))
    db->SetCustomCaption(edCustomCaption_->text().toStdString());
}

// ---------------------------------------------------------------------------------------------
// TBaseDBConfigForm

TBaseDBConfigForm::TBaseDBConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object,
                                     std::string schemaVariant)
    : TBaseDatabaseConfigForm(owner, std::move(instance), std::move(object)),
      schemaVariant_(std::move(schemaVariant)) {
  setWindowTitle(T("KestrovaDB Setup"));
  tsConnection_ = AddPage("tsConnection", "Connection");

  QWidget* upgrade = AddPage("tsUpgrade", "Upgrade");
  Pages()->setCurrentWidget(tsConnection_);
  auto* gbUpgrade = new QGroupBox(T("Database Schema"), upgrade);
  gbUpgrade->setObjectName(QStringLiteral("gbUpgrade"));
  auto* grid = new QGridLayout(gbUpgrade);
  lblUpgradeRequired_ = new QLabel(QString::number(kRequiredSchemaVersion), gbUpgrade);
  lblUpgradeRequired_->setObjectName(QStringLiteral("lblUpgradeRequired"));
  // The question mark stands for a version not read yet. It returns at the start of each check or
  // upgrade and stays if that action fails before it has a version to show.
  lblUpgradeCurrent_ = new QLabel(QStringLiteral("?"), gbUpgrade);
  lblUpgradeCurrent_->setObjectName(QStringLiteral("lblUpgradeCurrent"));
  grid->addWidget(new QLabel(T("Required version:"), gbUpgrade), 0, 0);
  grid->addWidget(lblUpgradeRequired_, 0, 1);
  grid->addWidget(new QLabel(T("Current version:"), gbUpgrade), 1, 0);
  grid->addWidget(lblUpgradeCurrent_, 1, 1);
  btnUpgradeCheck_ = Button("btnUpgradeCheck", "&Check now", gbUpgrade);
  btnUpgradeUpgrade_ = Button("btnUpgradeUpgrade", "&Upgrade", gbUpgrade);
  // Stays disabled until a check reports that an upgrade is possible.
  btnUpgradeUpgrade_->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnUpgradeCheck_);
  buttons->addWidget(btnUpgradeUpgrade_);
  buttons->addStretch(1);
  grid->addLayout(buttons, 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  upgrade->layout()->addWidget(gbUpgrade);
  static_cast<QVBoxLayout*>(upgrade->layout())->addStretch(1);
  connect(btnUpgradeCheck_, &QPushButton::clicked, this, [this] { CheckNow(); });
  connect(btnUpgradeUpgrade_, &QPushButton::clicked, this, [this] { Upgrade(); });

  // The database ID and the options go above the custom caption.
  auto* advanced = static_cast<QVBoxLayout*>(AdvancedPage()->layout());
  auto* gbDatabaseID = new QGroupBox(T("Database ID"), AdvancedPage());
  gbDatabaseID->setObjectName(QStringLiteral("gbDatabaseID"));
  auto* idLayout = new QVBoxLayout(gbDatabaseID);
  auto* idRow = new QHBoxLayout;
  edDatabaseID_ = new QLineEdit(gbDatabaseID);
  edDatabaseID_->setObjectName(QStringLiteral("edDatabaseID"));
  auto* idLabel = new QLabel(T("&Database ID:"), gbDatabaseID);
  idLabel->setBuddy(edDatabaseID_);
  idRow->addWidget(idLabel);
  idRow->addWidget(edDatabaseID_, 1);
  idLayout->addLayout(idRow);
  idLayout->addWidget(
      Note("The database ID is created automatically when you set up the database. It should "
           "not be changed manually.",
           gbDatabaseID));
  auto* gbOptions = new QGroupBox(T("Options"), AdvancedPage());
  gbOptions->setObjectName(QStringLiteral("gbOptions"));
  auto* optionsLayout = new QVBoxLayout(gbOptions);
  clbOptions_ = new QListWidget(gbOptions);
  clbOptions_->setObjectName(QStringLiteral("clbOptions"));
  clbOptions_->setAccessibleName(T("Options"));
  // Row n of the list stands for the nth entry of kDBOptions. LoadFromObject and SaveToObject walk
  // the same array and find the rows by position alone, so the list must not be sorted or given
  // extra rows.
  for (TDBOption option : kDBOptions) {
    auto* item = new QListWidgetItem(Q(DBOptionToString(option)), clbOptions_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  // Limits the list to its rows plus one spare row and 8 pixels. With three options and rows 18
  // pixels high that is 18 * 4 + 8 = 80 pixels.
  clbOptions_->setMaximumHeight(clbOptions_->sizeHintForRow(0) * (clbOptions_->count() + 1) + 8);
  optionsLayout->addWidget(clbOptions_);
  // Positions 0 and 1 push the caption group down to position 2, which is where the local dialog
  // later inserts its own group.
  advanced->insertWidget(0, gbDatabaseID);
  advanced->insertWidget(1, gbOptions);

  progress_ = new TProgressForm(this);
  // Window modality is not needed, since SetBusy locks the dialog's panels itself. The cancel
  // button is hidden because a running action cannot be stopped, and the range 0 to 0 makes Qt
  // show a bar without a percentage, as the length of the work is unknown.
  progress_->setWindowModality(Qt::NonModal);
  progress_->CancelButton()->hide();
  progress_->Bar()->setRange(0, 0);
}

TBaseDBConfigForm::~TBaseDBConfigForm() {
  // The worker posts only to this window; Qt drops what it posts once the window is gone.
  if (worker_) worker_->WaitFor();
}

void TBaseDBConfigForm::LoadFromObject() {
  TBaseDatabaseConfigForm::LoadFromObject();
  Ref<IKestrovaDB> db = Query<IKestrovaDB>(Object());
  if (!db) return;
  edDatabaseID_->setText(Q(db->GetDatabaseID()));
  const TDBOptions options = db->GetOptions();
  int row = 0;
  for (TDBOption option : kDBOptions)
    clbOptions_->item(row++)->setCheckState(options.Contains(option) ? Qt::Checked : Qt::Unchecked);
}

void TBaseDBConfigForm::SaveToObject() {
  TBaseDatabaseConfigForm::SaveToObject();
  Ref<IKestrovaDB> db = Query<IKestrovaDB>(Object());
  if (!db) return;
  db->SetDatabaseID(edDatabaseID_->text().toStdString());
  // The set is built from nothing, so an unchecked option is removed from the database object.
  // With rows 0 and 2 checked it holds the first and third entries of kDBOptions.
  TDBOptions options;
  int row = 0;
  for (TDBOption option : kDBOptions)
    if (clbOptions_->item(row++)->checkState() == Qt::Checked) options.Include(option);
  db->SetOptions(options);
}

void TBaseDBConfigForm::SetBusy(bool value) {
  busy_ = value;
  // Only the two panels are disabled, not the dialog itself, which is the parent of the progress
  // window.
  MainPanel()->setEnabled(!value);
  ButtonPanel()->setEnabled(!value);
}

void TBaseDBConfigForm::RunSetupTask(const std::string& title, std::function<void(const TReport&)> work,
                                     std::function<void(int)> onReport, std::function<void()> onDone) {
  // A second action is ignored without a message. The result is not queued, so callers must not
  // count on onDone being called.
  if (busy_) return;
  // Finish normally joins and clears the worker already; this makes sure a thread object is never
  // replaced before its thread has ended.
  if (worker_) {
    worker_->WaitFor();
    worker_.reset();
  }
  SetBusy(true);
  progress_->SetTitle(title);
  progress_->SetCurrentItem(title);
  progress_->StartProgress();
  QPointer<TBaseDBConfigForm> self(this);
  // Runs on the worker and only posts the number. The queued call runs onReport later on the GUI
  // thread, where the guarded pointer is tested again because the dialog may have gone in the
  // meantime.
  TReport report = [self, onReport](int value) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, onReport, value] {
          if (self && onReport) onReport(value);
        },
        Qt::QueuedConnection);
  };
  worker_ = std::make_unique<TSimpleThread>(
      true, [self, work = std::move(work), report, onDone = std::move(onDone)](TThreadContext&) {
        // An exception must not leave the thread function, so it is turned into text here and
        // travels to the GUI thread with the end message. An empty optional means success.
        std::optional<std::string> error;
        try {
          work(report);
        } catch (...) {
          error = ErrorText(std::current_exception());
        }
        // Posted to the same receiver as the reports and after them, so Qt delivers it last:
        // reports 4 and 5 reach onReport before Finish runs.
        QMetaObject::invokeMethod(
            self.data(),
            [self, error, onDone] {
              if (self) self->Finish(error, onDone);
            },
            Qt::QueuedConnection);
      });
  worker_->SetName("DBSetup");
  worker_->Start();
}

void TBaseDBConfigForm::Finish(const std::optional<std::string>& error, const std::function<void()>& onDone) {
  // The wait is short, because posting this call was the last step of the worker. After the join,
  // what the work function wrote to its shared result can be read here without a lock.
  if (worker_) {
    worker_->WaitFor();
    worker_.reset();
  }
  progress_->StopProgress();
  // Unlocked before any message box or onDone, so that the dialog is usable again on both outcomes
  // and onDone may start another action.
  SetBusy(false);
  if (error) {
    ShowMessage(*error, TMsgDlgType::mtError);
    return;
  }
  // The action itself succeeded, but showing its result can still throw, and this runs straight
  // from the event loop.
  ShowingErrors([&] {
    if (onDone) onDone();
  });
}

void TBaseDBConfigForm::reject() {
  // Escape reaches reject() without a close event, while the window's close button sends one, so
  // both paths need the busy test.
  if (busy_) return;
  TBaseDatabaseConfigForm::reject();
}

void TBaseDBConfigForm::closeEvent(QCloseEvent* event) {
  if (busy_) {
    event->ignore();
    return;
  }
  TBaseDatabaseConfigForm::closeEvent(event);
}

void TBaseDBConfigForm::CheckNow() {
  ShowingErrors([this] {
    // The maker is obtained on the GUI thread because it reads the widgets. When no database is
    // named yet it throws before the label is reset, and ShowingErrors shows the reason.
    TSetupConnectionMaker maker = GetSetupConnection();
    lblUpgradeCurrent_->setText(QStringLiteral("?"));
    // RunSetupTask returns while the worker is still running, so the result cannot be a local
    // variable. Both lambdas share this value: the worker writes it and the GUI thread reads it
    // after the join.
    auto version = std::make_shared<int>(0);
    RunSetupTask(
        Tr("Check now"),
        [maker, version](const TReport&) {
          std::shared_ptr<sql::Connection> connection = maker();
          *version = GetSchemaVersion(*connection);
        },
        {},
        [this, version] {
          lblUpgradeCurrent_->setText(QString::number(*version));
          emit CurrentVersionShown(*version);
          // One check decides both the button's state and the message, so the two agree.
          const SchemaCheck check = CheckSchemaVersion(*version);
          btnUpgradeUpgrade_->setEnabled(check.upgradeEnabled);
          ShowMessage(check.message);
        });
  });
}

void TBaseDBConfigForm::Upgrade() {
  ShowingErrors([this] {
    TSetupConnectionMaker maker = GetSetupConnection();
    lblUpgradeCurrent_->setText(QStringLiteral("?"));
    // A copy for the worker, which then has no need to touch the dialog's members.
    const std::string variant = schemaVariant_;
    auto reached = std::make_shared<int>(0);
    RunSetupTask(
        Tr("Upgrade"),
        [maker, variant, reached](const TReport& report) {
          std::shared_ptr<sql::Connection> connection = maker();
          *reached = UpgradeDatabase(*connection, variant, report);
        },
        [this](int version) {
          lblUpgradeCurrent_->setText(QString::number(version));
          // Paints at once, so that each step's number is visible even when several reports arrive
          // close together.
          lblUpgradeCurrent_->repaint();
          emit CurrentVersionShown(version);
        },
        [this, reached] {
          // Shows the final version returned by the upgrade, which also covers a run that reported
          // no steps. If the upgrade fails this part is skipped: the label keeps the last reported
          // version and the button stays enabled for another try.
          lblUpgradeCurrent_->setText(QString::number(*reached));
          btnUpgradeUpgrade_->setEnabled(false);
          ShowMessage(Tr("Upgrade completed successfully."));
        });
  });
}

// ---------------------------------------------------------------------------------------------
// TDBLiteConfigForm

TDBLiteConfigForm::TDBLiteConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object)
    : TBaseDBConfigForm(owner, std::move(instance), std::move(object), "lite") {
  setWindowTitle(T("KestrovaDB (local mode) Setup"));
  // Disabled until LoadFromObject accepts the stored filename or a file has been opened or created
  // successfully.
  OkButton()->setEnabled(false);

  auto* gbDatabaseFile = new QGroupBox(T("Database File"), ConnectionPage());
  gbDatabaseFile->setObjectName(QStringLiteral("gbDatabaseFile"));
  auto* fileLayout = new QVBoxLayout(gbDatabaseFile);
  auto* nameRow = new QHBoxLayout;
  edFilename_ = new QLineEdit(gbDatabaseFile);
  edFilename_->setObjectName(QStringLiteral("edFilename"));
  // The name changes only through the two buttons below, which also read or create the database
  // ID, so filename and ID change together.
  edFilename_->setReadOnly(true);
  auto* nameLabel = new QLabel(T("&Filename:"), gbDatabaseFile);
  nameLabel->setBuddy(edFilename_);
  nameRow->addWidget(nameLabel);
  nameRow->addWidget(edFilename_, 1);
  fileLayout->addLayout(nameRow);
  auto* buttonRow = new QHBoxLayout;
  btnSelectFilename_ = Button("btnSelectFilename", "&Open existing database...", gbDatabaseFile);
  btnNew_ = Button("btnNew", "Create &new database...", gbDatabaseFile);
  buttonRow->addStretch(1);
  buttonRow->addWidget(btnSelectFilename_);
  buttonRow->addWidget(btnNew_);
  fileLayout->addLayout(buttonRow);
  fileLayout->addWidget(
      Note("In local mode, KestrovaDB saves all data in a single *.db file. You can either "
           "choose an existing database file or create a new one.",
           gbDatabaseFile));
  ConnectionPage()->layout()->addWidget(gbDatabaseFile);
  static_cast<QVBoxLayout*>(ConnectionPage()->layout())->addStretch(1);
  connect(btnSelectFilename_, &QPushButton::clicked, this, [this] { SelectFilename(); });
  connect(btnNew_, &QPushButton::clicked, this, [this] { CreateNew(); });

  auto* gbPerformance = new QGroupBox(T("Performance"), AdvancedPage());
  gbPerformance->setObjectName(QStringLiteral("gbPerformance"));
  auto* grid = new QGridLayout(gbPerformance);
  cbSynchronousMode_ = new QComboBox(gbPerformance);
  cbSynchronousMode_->setObjectName(QStringLiteral("cbSynchronousMode"));
  for (const std::string& mode : SynchronousModes())
    cbSynchronousMode_->addItem(Q(mode));
  auto* modeLabel = new QLabel(T("&Synchronous Mode:"), gbPerformance);
  modeLabel->setBuddy(cbSynchronousMode_);
  btnVacuum_ = Button("btnVacuum", "&Perform now", gbPerformance);
  auto* vacuumLabel = new QLabel(T("VACUUM:"), gbPerformance);
  vacuumLabel->setBuddy(btnVacuum_);
  grid->addWidget(modeLabel, 0, 0);
  grid->addWidget(cbSynchronousMode_, 0, 1);
  grid->addWidget(vacuumLabel, 1, 0);
  grid->addWidget(btnVacuum_, 1, 1, Qt::AlignLeft);
  grid->setColumnStretch(2, 1);
  // Position 2 lies after the ID and options groups, which the base constructor has already
  // inserted, and before the custom caption.
  static_cast<QVBoxLayout*>(AdvancedPage()->layout())->insertWidget(2, gbPerformance);
  connect(btnVacuum_, &QPushButton::clicked, this, [this] { PerformVacuum(); });
}

std::int32_t TDBLiteConfigForm::SupportsObject(const Ref<IInterface>& object) {
  return Query<IKestrovaDBLite>(object) ? 2 : 0;
}

void TDBLiteConfigForm::LoadFromObject() {
  TBaseDBConfigForm::LoadFromObject();
  Ref<IKestrovaDBLite> db = Query<IKestrovaDBLite>(Object());
  if (!db) return;
  edFilename_->setText(Q(db->GetFilename()));
  const int index = cbSynchronousMode_->findText(Q(db->GetSynchronousMode()));
  // findText returns -1 for a mode that is not in the list. The first mode is then selected, and
  // saving the dialog stores that one.
  cbSynchronousMode_->setCurrentIndex(index < 0 ? 0 : index);
  OkButton()->setEnabled(LiteOkEnabled(db->GetFilename()));
}

void TDBLiteConfigForm::SaveToObject() {
  TBaseDBConfigForm::SaveToObject();
  Ref<IKestrovaDBLite> db = Query<IKestrovaDBLite>(Object());
  if (!db) return;
  db->SetFilename(edFilename_->text().toStdString());
  db->SetSynchronousMode(cbSynchronousMode_->currentText().toStdString());
}

TSetupConnectionMaker TDBLiteConfigForm::GetSetupConnection() {
  // Takes the name from the edit, not from the database object, so an action works on a file just
  // chosen even before the dialog is saved. The maker gets the name as a plain string and can run
  // on the worker.
  const std::string filename = edFilename_->text().toStdString();
  if (filename.empty()) throw EMessage(Tr("Please select a database file first."));
  return LiteConnectionMaker(filename);
}

void TDBLiteConfigForm::SelectFilename() {
  FileRequest request;
  request.title = Tr("Select Database File");
  request.defaultExtension = "db";
  request.filters = {{Tr("SQLite Files (*.db)"), "*.db"}, {Tr("Any file (*.*)"), "*"}};
  // Starts the file dialog at the current file: "/data/main.db" gives the folder "/data" and the
  // full path as filename. With no file set, both are empty.
  const std::filesystem::path current = edFilename_->text().toStdString();
  request.folder = current.parent_path().string();
  request.fileName = current.string();
  const std::optional<FileAnswer> answer = Prompter().OpenFiles(request);
  if (!answer || answer->files.empty()) return;
  const std::string chosen = answer->files.front();
  auto id = std::make_shared<std::string>();
  RunSetupTask(
      Tr("Open existing database..."),
      [chosen, id](const TReport&) {
        // SQLite by default creates a missing file when it opens one, so the test comes before the
        // connection. A folder also fails it.
        if (!std::filesystem::is_regular_file(chosen)) throw EMessage(Tr("File not found."));
        std::shared_ptr<sql::Connection> connection = LiteConnectionMaker(chosen)();
        *id = ReadDatabaseID(*connection);
      },
      {},
      [this, chosen, id] {
        // Runs only after the file was opened and its ID read. On an error the previous filename
        // and ID stay, and in either case the database object changes only in SaveToObject.
        DatabaseIDEdit()->setText(Q(*id));
        edFilename_->setText(Q(chosen));
        OkButton()->setEnabled(true);
      });
}

void TDBLiteConfigForm::CreateNew() {
  FileRequest request;
  request.title = Tr("Create New KestrovaDB Instance");
  request.defaultExtension = "db";
  request.filters = {{Tr("Database Files (*.db)"), "*.db"}};
  // Suggests "database.db" in the root folder: with the root "/opt/app" the dialog starts in
  // "/opt/app" with "/opt/app/database.db" as filename.
  const std::filesystem::path start = std::filesystem::path(Instance()->GetRootFolder()) / "database.db";
  request.folder = start.parent_path().string();
  request.fileName = start.string();
  const std::optional<FileAnswer> answer = Prompter().SaveFile(request);
  if (!answer || answer->files.empty()) return;
  const std::string chosen = answer->files.front();
  auto id = std::make_shared<std::string>();
  RunSetupTask(
      Tr("Create new database..."),
      [chosen, id, routine = setupRoutine_](const TReport&) {
        *id = CreateLiteDatabaseFile(chosen, routine);
      },
      {},
      [this, chosen, id] {
        edFilename_->setText(Q(chosen));
        DatabaseIDEdit()->setText(Q(*id));
        OkButton()->setEnabled(true);
        ShowMessage(Tr("Setup completed successfully."));
      });
}

void TDBLiteConfigForm::PerformVacuum() {
  ShowingErrors([this] {
    // Fetched before the question, so that a missing filename is reported without first asking for
    // confirmation.
    TSetupConnectionMaker maker = GetSetupConnection();
    if (!ShowConfirmation(Tr("Perform VACUUM? This can take a few minutes."))) return;
    RunSetupTask(
        Tr("VACUUM"),
        [maker](const TReport&) {
          std::shared_ptr<sql::Connection> connection = maker();
          Vacuum(*connection);
        },
        {}, [] { ShowMessage(Tr("VACUUM completed.")); });
  });
}

}  // namespace kes::gui
