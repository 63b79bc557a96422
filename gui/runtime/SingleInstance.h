#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

namespace kes::gui {

/// The channel that keeps one on-air instance per user and root folder: a second start asks the
/// first to restore its window and ends. GUI thread only; the window is watched, not owned.
class SingleInstanceChannel final : public QObject {
  Q_OBJECT
 public:
  /// The local server name for `user` and `rootFolder` (a short hash keeps it within the
  /// socket path limit and free of path characters).
  static QString ServerName(const std::string& user, const std::string& rootFolder);

  explicit SingleInstanceChannel(QString name, QObject* parent = nullptr);
  ~SingleInstanceChannel() override;

  /// True when another instance listens and took the "restore" request (waits up to `timeoutMs`).
  bool AskRunningInstanceToRestore(int timeoutMs = 1000);
  /// Listens for later starts; a stale name left by a crashed instance is taken over, the name
  /// of a live one is not (false).
  bool Listen();
  /// The window that "restore" shows normal, raises and activates.
  void SetWindow(QWidget* window) { window_ = window; }
  int RestoreCount() const noexcept { return restores_; }
  const QString& Name() const noexcept { return name_; }

 signals:
  void RestoreRequested();

 private:
  void OnConnection();

  QString name_;
  std::unique_ptr<QLocalServer> server_;
  QPointer<QWidget> window_;
  int restores_ = 0;
};

}  // namespace kes::gui
