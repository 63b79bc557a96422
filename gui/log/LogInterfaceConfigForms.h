#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include "core/log/ILogInterfaces.h"
#include "gui/base/ConfigForm.h"

namespace kes::gui {

/// The dialog base of every log interface: the page "Item Types" with the item types the
/// interface logs. Scores 0 itself (it edits nothing of its own). GUI thread only.
class TBaseLogInterfaceConfigForm : public TBaseConfigForm {
  Q_OBJECT
 public:
  TBaseLogInterfaceConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>&) { return 0; }

  QTabWidget* Pages() const noexcept { return pcMain_; }
  QListWidget* ItemTypes() const noexcept { return clbItemTypes_; }

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;
  /// A new page put before "Item Types" (the subclasses' "General").
  QWidget* AddGeneralPage();

 private:
  QTabWidget* pcMain_ = nullptr;
  QListWidget* clbItemTypes_ = nullptr;
};

/// The file part: the file name with a "..." chooser and the overwrite rule. Scores 1 for
/// IBaseFileLogInterface. GUI thread only.
class TBaseFileLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
  Q_OBJECT
 public:
  TBaseFileLogInterfaceConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>& object);

  QLineEdit* Filename() const noexcept { return edFilename_; }
  QCheckBox* Overwrite() const noexcept { return cbOverwrite_; }
  /// The open dialog "Select File" starting with the current name.
  void BrowseFilename();

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;
  QWidget* GeneralPage() const noexcept { return general_; }

 private:
  QWidget* general_ = nullptr;
  QLineEdit* edFilename_ = nullptr;
  QCheckBox* cbOverwrite_ = nullptr;
};

/// The text file log interface: the start and stop entry formats. Scores 2 for
/// IFileLogInterface. GUI thread only.
class TFileLogInterfaceConfigForm : public TBaseFileLogInterfaceConfigForm {
  Q_OBJECT
 public:
  TFileLogInterfaceConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>& object);

  QLineEdit* StartFormat() const noexcept { return edStartFormat_; }
  QLineEdit* StopFormat() const noexcept { return edStopFormat_; }

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;

 private:
  QLineEdit* edStartFormat_ = nullptr;
  QLineEdit* edStopFormat_ = nullptr;
};

/// The SQL database log interface: connection URL, login and the two statements, and the list
/// of the SQL layer's protocols. Scores 2 for IDatabaseLogInterface. GUI thread only.
class TDatabaseLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
  Q_OBJECT
 public:
  TDatabaseLogInterfaceConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>& object);

  QLineEdit* URL() const noexcept { return edURL_; }
  QLineEdit* User() const noexcept { return edUser_; }
  QLineEdit* Password() const noexcept { return edPassword_; }
  QLineEdit* StartStatement() const noexcept { return edStartStatement_; }
  QLineEdit* StopStatement() const noexcept { return edStopStatement_; }
  /// "Supported protocols:", an empty line, then every protocol of every driver, one a line.
  static std::string ProtocolListText();
  void ShowProtocols();

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;

 private:
  QLineEdit* edURL_ = nullptr;
  QLineEdit* edUser_ = nullptr;
  QLineEdit* edPassword_ = nullptr;
  QLineEdit* edStartStatement_ = nullptr;
  QLineEdit* edStopStatement_ = nullptr;
};

}  // namespace kes::gui
