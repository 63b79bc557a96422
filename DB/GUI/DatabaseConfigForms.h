#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DB/GUI/DatabaseFormLogic.h"
#include "gui/base/ConfigForm.h"

namespace kes {
class TSimpleThread;
}

namespace kes::gui {

class TProgressForm;

/// The base of every database connection's dialog: the page "Advanced" with the custom caption.
/// Scores 0 itself. GUI thread only; Qt parent ownership.
class TBaseDatabaseConfigForm : public TBaseConfigForm {
  Q_OBJECT
 public:
  TBaseDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>&) { return 0; }

  QTabWidget* Pages() const noexcept { return pcMain_; }
  QWidget* AdvancedPage() const noexcept { return tsAdvanced_; }
  QLineEdit* CustomCaptionEdit() const noexcept { return edCustomCaption_; }

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;
  /// A new page with a vertical layout, put before "Advanced" and shown first.
  QWidget* AddPage(const char* objectName, const char* caption);

 private:
  QTabWidget* pcMain_ = nullptr;
  QWidget* tsAdvanced_ = nullptr;
  QLineEdit* edCustomCaption_ = nullptr;
};

/// What the own database's dialogs share: the database ID and options, the schema check and
/// the upgrade. Every setup action runs on a worker thread of its own with the progress window;
/// the dialog's controls stay disabled and the dialog cannot close until it ends, and its
/// result (or error) shows on the GUI thread. GUI thread only; Qt parent ownership; the worker
/// touches no widget.
class TBaseDBConfigForm : public TBaseDatabaseConfigForm {
  Q_OBJECT
 public:
  /// `schemaVariant` is "lite" or "pro".
  TBaseDBConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object,
                    std::string schemaVariant);
  ~TBaseDBConfigForm() override;

  /// True while a setup action runs on the worker.
  bool Busy() const noexcept { return busy_; }
  QLabel* RequiredVersionLabel() const noexcept { return lblUpgradeRequired_; }
  QLabel* CurrentVersionLabel() const noexcept { return lblUpgradeCurrent_; }
  QPushButton* CheckButton() const noexcept { return btnUpgradeCheck_; }
  QPushButton* UpgradeButton() const noexcept { return btnUpgradeUpgrade_; }
  QLineEdit* DatabaseIDEdit() const noexcept { return edDatabaseID_; }
  QListWidget* OptionsList() const noexcept { return clbOptions_; }
  TProgressForm* ProgressWindow() const noexcept { return progress_; }

  void CheckNow();
  void Upgrade();

  void reject() override;

 signals:
  /// The current-version label now shows `version` (each upgrade step as it completes).
  void CurrentVersionShown(int version);

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;
  void closeEvent(QCloseEvent* event) override;

  /// A maker of setup connections to the database the dialog sets up (called on the worker);
  /// raises EMessage when the dialog does not name one yet.
  virtual TSetupConnectionMaker GetSetupConnection() = 0;

  /// Called on the worker with each upgrade step's version; posts it to the GUI thread.
  using TReport = std::function<void(int)>;
  /// Runs `work` on the worker; `report` values reach `onReport`, then `onDone` (both on the GUI
  /// thread); an error of `work` is shown in an error box instead of `onDone`.
  void RunSetupTask(const std::string& title, std::function<void(const TReport&)> work,
                    std::function<void(int)> onReport, std::function<void()> onDone);

  const std::string& SchemaVariant() const noexcept { return schemaVariant_; }
  QWidget* ConnectionPage() const noexcept { return tsConnection_; }

 private:
  void SetBusy(bool value);
  void Finish(const std::optional<std::string>& error, const std::function<void()>& onDone);

  std::string schemaVariant_;
  QWidget* tsConnection_ = nullptr;
  QLabel* lblUpgradeRequired_ = nullptr;
  QLabel* lblUpgradeCurrent_ = nullptr;
  QPushButton* btnUpgradeCheck_ = nullptr;
  QPushButton* btnUpgradeUpgrade_ = nullptr;
  QLineEdit* edDatabaseID_ = nullptr;
  QListWidget* clbOptions_ = nullptr;
  TProgressForm* progress_ = nullptr;
  std::unique_ptr<TSimpleThread> worker_;
  bool busy_ = false;
};

/// The dialog of the local own database: chooses or creates its SQLite file, sets the
/// synchronous mode and compacts the file. A new database is set up in a temporary file that
/// replaces the chosen one only once complete. Scores 2 for IKestrovaDBLite. GUI thread only.
class TDBLiteConfigForm : public TBaseDBConfigForm {
  Q_OBJECT
 public:
  TDBLiteConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>& object);

  QLineEdit* FilenameEdit() const noexcept { return edFilename_; }
  QComboBox* SynchronousModeBox() const noexcept { return cbSynchronousMode_; }
  QPushButton* SelectButton() const noexcept { return btnSelectFilename_; }
  QPushButton* NewButton() const noexcept { return btnNew_; }
  QPushButton* VacuumButton() const noexcept { return btnVacuum_; }

  void SelectFilename();
  void CreateNew();
  void PerformVacuum();

  /// Replaces the routine that fills a new database (tests make a setup fail with it).
  void SetSetupRoutine(TSetupRoutine routine) { setupRoutine_ = std::move(routine); }

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;
  TSetupConnectionMaker GetSetupConnection() override;

 private:
  QLineEdit* edFilename_ = nullptr;
  QPushButton* btnSelectFilename_ = nullptr;
  QPushButton* btnNew_ = nullptr;
  QComboBox* cbSynchronousMode_ = nullptr;
  QPushButton* btnVacuum_ = nullptr;
  TSetupRoutine setupRoutine_;
};

}  // namespace kes::gui
