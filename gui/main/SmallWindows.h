#pragma once

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylist.h"
#include "core/messaging/MessageQueue.h"

namespace kes::gui {

/// The splash window while the on-air program starts: the newest status line of the system log,
/// each later one shown at once, closing itself 3 s after it was made once the event loop runs.
/// GUI thread only; it owns itself (released by its close timer) and holds no lock.
class TSplashForm : public QWidget {
  Q_OBJECT
 public:
  explicit TSplashForm(const Ref<IInstanceData>& instance);
  ~TSplashForm() override;
  QString Status() const { return status_->text(); }
  void SetStatus(const std::string& text);
  /// The close timer's step: stops it, forgets the window and releases it.
  void CloseTimer();
  /// The splash window while it exists.
  static TSplashForm* Current();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void HandleMessage(const Ref<IBaseMessage>& message);
  Ref<IInstanceData> instance_;
  std::unique_ptr<GuiMessageQueue> queue_;
  QLabel* status_;
  QTimer close_;
};

/// Makes and shows the splash window; answers it.
TSplashForm* ShowSplash(const Ref<IInstanceData>& instance);
/// Shows `text` on the splash window, when one exists.
void SetSplashStatus(const std::string& text);

/// The home page the about box opens: "HomePage" in the main category, section "Options".
std::string HomePageAddress(const Ref<IInstanceData>& instance);
/// The header lines of the translation catalogue in use (empty without one). Qt-free.
std::vector<std::string> CatalogueHeaderLines();

/// The about box: picture, version, notice, the "Credits" and "Localization" tabs, "Visit
/// Homepage" and "Close". GUI thread only; the caller owns it.
class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  TAboutForm(QWidget* owner, const Ref<IInstanceData>& instance);
  QListWidget& Credits() { return *credits_; }
  QListWidget& Localization() { return *localization_; }
  /// "Visit Homepage": the address through QDesktopServices.
  void VisitHomepage();

 private:
  Ref<IInstanceData> instance_;
  QListWidget* credits_;
  QListWidget* localization_;
};

/// The main window of the tag mode: the browser host on the left, the docked item editor on the
/// right (both from GuiServices; without them the panels show their hint text). A playlist loaded
/// from the browser or dropped from a list view edits its first item. GUI thread only.
class TTagFilesForm : public QWidget {
  Q_OBJECT
 public:
  explicit TTagFilesForm(const Ref<IInstanceData>& instance);
  ~TTagFilesForm() override;
  /// Closes the open editor and docks a new one for the playlist's first item.
  void EditFirstItem(const Ref<IPlaylist>& playlist);
  QWidget& RightPanel() { return *right_; }
  QLabel& Hint() { return *hint_; }
  QWidget* Browser() const { return browser_.data(); }
  QWidget* Editor() const { return editor_.data(); }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Ref<IInstanceData> instance_;
  QWidget* left_;
  QWidget* right_;
  QLabel* hint_;
  QPointer<QWidget> browser_;
  QPointer<QWidget> editor_;
  bool shown_ = false;
};

}  // namespace kes::gui
