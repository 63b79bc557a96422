#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>

#include "DB/GUI/DatabaseConfigForms.h"

namespace kes::gui {

/// Asks for a folder (title, starting folder); empty when cancelled. GUI thread.
using TFolderChooser =
    std::function<std::optional<std::string>(const std::string& title, const std::string& start)>;
/// Installs the folder question of the database dialogs (nullptr: the Qt folder dialog again);
/// tests script it. GUI thread.
void SetFolderChooser(TFolderChooser chooser);
/// The installed folder question.
std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start);

/// The dialog of SQL stores reached by protocol, host, database and login: the page "Database
/// Connection". Scores 1 for IConfigurableZeosDatabase (SAM Broadcaster stores use it as it is).
/// GUI thread only; Qt parent ownership.
class TBaseConfigurableZeosDatabaseConfigForm : public TBaseDatabaseConfigForm {
  Q_OBJECT
 public:
  TBaseConfigurableZeosDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance,
                                          Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>& object);

  QComboBox* ProtocolBox() const noexcept { return cbProtocol_; }
  QLineEdit* HostEdit() const noexcept { return edHostname_; }
  QLineEdit* DatabaseEdit() const noexcept { return edDatabase_; }
  QLineEdit* UserEdit() const noexcept { return edUser_; }
  QLineEdit* PasswordEdit() const noexcept { return edPassword_; }

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;

 private:
  QComboBox* cbProtocol_ = nullptr;
  QLineEdit* edHostname_ = nullptr;
  QLineEdit* edDatabase_ = nullptr;
  QLineEdit* edUser_ = nullptr;
  QLineEdit* edPassword_ = nullptr;
};

/// The eldoDB store's dialog: adds the base folder put before every stored file name. Scores 2
/// for IEldoDBDatabase. GUI thread only.
class TEldoDBDatabaseConfigForm : public TBaseConfigurableZeosDatabaseConfigForm {
  Q_OBJECT
 public:
  TEldoDBDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>& object);
  QLineEdit* BaseDirEdit() const noexcept { return edBaseDir_; }

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;

 private:
  QLineEdit* edBaseDir_ = nullptr;
};

/// The radioDB2 store's dialog: base folder, stripped path prefix, path delimiter and encoding.
/// Scores 2 for IRadioDB2Database. GUI thread only.
class TRadioDB2DatabaseConfigForm : public TBaseConfigurableZeosDatabaseConfigForm {
  Q_OBJECT
 public:
  TRadioDB2DatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>& object);
  QLineEdit* BaseDirEdit() const noexcept { return edBaseDir_; }
  QLineEdit* StripPathEdit() const noexcept { return edStripPath_; }
  QLineEdit* PathDelimiterEdit() const noexcept { return edPathDelimiter_; }
  QLineEdit* EncodingEdit() const noexcept { return edEncoding_; }

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;

 private:
  QLineEdit* edBaseDir_ = nullptr;
  QLineEdit* edStripPath_ = nullptr;
  QLineEdit* edPathDelimiter_ = nullptr;
  QLineEdit* edEncoding_ = nullptr;
};

/// The dialog of a folder read as a database: the folder, the cache file and the rescan at
/// start. Scores 1 for IOnTheFlyDatabase. GUI thread only.
class TOnTheFlyDatabaseConfigForm : public TBaseDatabaseConfigForm {
  Q_OBJECT
 public:
  TOnTheFlyDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>& object);
  QLineEdit* DirectoryEdit() const noexcept { return edDirectory_; }
  QCheckBox* CachedBox() const noexcept { return cbCached_; }
  QCheckBox* AutoRescanBox() const noexcept { return cbAutoRescan_; }

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;

 private:
  QLineEdit* edDirectory_ = nullptr;
  QCheckBox* cbCached_ = nullptr;
  QCheckBox* cbAutoRescan_ = nullptr;
};

/// The dialog of a music player's library file: the file, a path substitution and the hour
/// playlist pattern with its sample for the current time. Scores 1 for IiTunesDatabase. GUI
/// thread only.
class TiTunesDatabaseConfigForm : public TBaseDatabaseConfigForm {
  Q_OBJECT
 public:
  TiTunesDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>& object);
  QLineEdit* FilenameEdit() const noexcept { return edFilename_; }
  QLineEdit* SubstPathFromEdit() const noexcept { return edSubstPathFrom_; }
  QLineEdit* SubstPathToEdit() const noexcept { return edSubstPathTo_; }
  QLineEdit* PlaylistPatternEdit() const noexcept { return edPlaylistPattern_; }
  QLabel* PlaylistPatternSample() const noexcept { return lblPlaylistPatternSample_; }

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;

 private:
  void SelectFile();
  void RefreshSample();

  QLineEdit* edFilename_ = nullptr;
  QLineEdit* edSubstPathFrom_ = nullptr;
  QLineEdit* edSubstPathTo_ = nullptr;
  QLineEdit* edPlaylistPattern_ = nullptr;
  QLabel* lblPlaylistPatternSample_ = nullptr;
};

/// The dialog of the client of another workstation's database: server, port, database ID and
/// login. Scores 1 for IDBClientDatabase. GUI thread only.
class TDBClientDatabaseConfigForm : public TBaseDatabaseConfigForm {
  Q_OBJECT
 public:
  TDBClientDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>& object);
  QLineEdit* HostEdit() const noexcept { return edHost_; }
  QLineEdit* PortEdit() const noexcept { return edPort_; }
  QLineEdit* DatabaseIDEdit() const noexcept { return edDatabaseID_; }
  QLineEdit* UserEdit() const noexcept { return edUser_; }
  QLineEdit* PasswordEdit() const noexcept { return edPassword_; }

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;

 private:
  QLineEdit* edHost_ = nullptr;
  QLineEdit* edPort_ = nullptr;
  QLineEdit* edDatabaseID_ = nullptr;
  QLineEdit* edUser_ = nullptr;
  QLineEdit* edPassword_ = nullptr;
};

/// The advertising-block service's dialog: the account's user and password. Scores 1 for
/// IAudimarkDatabase. GUI thread only.
class TaudimarkDatabaseConfigForm : public TBaseDatabaseConfigForm {
  Q_OBJECT
 public:
  TaudimarkDatabaseConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  static std::int32_t SupportsObject(const Ref<IInterface>& object);
  QLineEdit* UserEdit() const noexcept { return edUser_; }
  QLineEdit* PasswordEdit() const noexcept { return edPassword_; }

 protected:
  void LoadFromObject() override;
  void SaveToObject() override;

 private:
  QLineEdit* edUser_ = nullptr;
  QLineEdit* edPassword_ = nullptr;
};

}  // namespace kes::gui
