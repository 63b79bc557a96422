#pragma once

#include <QDialog>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "core/interfaces/ILogger.h"
#include "gui/lists/ListTreeView.h"

namespace kes::gui {

/// The system log's entries in memory as a list, newest first, filtered by category
/// (playlist and debug entries hidden until switched on); Copy puts the selected entries on the
/// clipboard as text, oldest first. New entries from any thread arrive through the entry list's
/// change message on the view's GUI queue. GUI thread only; Qt parent ownership.
class TSystemLogTreeView : public TBaseListTreeView {
  Q_OBJECT
 public:
  /// Info, error, warning, status and unknown.
  static const TLogCategories kInitialFilter;

  TSystemLogTreeView(QWidget* parent, Ref<IInstanceData> instance);

  TLogCategories CategoryFilter() const noexcept { return filter_; }
  void SetCategoryFilter(TLogCategories categories);
  /// The selected entries as lines "<date time> <category, 12 wide> <message>", oldest first.
  QString SelectionText();
  /// SelectionText onto the clipboard (nothing without a selection).
  void CopySelection();
  void UpdateCopyItem();
  QAction* CopyAction() const noexcept { return copyAction_; }
  /// One line of the copied text.
  static QString EntryLine(const Ref<ILogEntry>& entry);

 protected:
  QString CellText(const Ref<IInterface>& item, int column) override;
  int CompareItems(const Ref<IInterface>& left, const Ref<IInterface>& right, int column) override;
  bool SortsByText(int column) override { return column == 1; }
  bool IsItemVisible(const Ref<IInterface>& item) override;
  void CreatePopupMenuItems(QMenu& menu) override;
  void PopupMenuPopup() override;

 private:
  TLogCategories filter_ = kInitialFilter;
  QAction* copyAction_ = nullptr;
};

/// The system log window: the entry view under a toolbar with "Clear" (after a confirmation)
/// and the "Filter" menu of the seven categories; "Close" shows when it runs modally. A
/// top-level window of its own, without parent (the owner only places it). GUI thread only;
/// its creator frees it; holds the instance strongly.
class TSystemLogViewerForm : public QDialog {
  Q_OBJECT
 public:
  TSystemLogViewerForm(QWidget* owner, Ref<IInstanceData> instance);

  TSystemLogTreeView* View() const noexcept { return view_; }
  QMenu* FilterMenu() const noexcept { return mnuView_; }
  QAction* ClearAction() const noexcept { return acClear_; }
  QWidget* ModalButtons() const noexcept { return pnlModalButtons_; }
  /// Asks and, on Yes, clears the logger's entry list.
  void ClearExecute();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ViewPopup();

  Ref<IInstanceData> instance_;
  TSystemLogTreeView* view_ = nullptr;
  QMenu* mnuView_ = nullptr;
  QAction* acClear_ = nullptr;
  QWidget* pnlModalButtons_ = nullptr;
};

/// Shows the system log window modally when the log holds errors, after the message
/// "<count> error(s) occured during initialization." (every main window does this after start-up).
void ShowStartupErrors(QWidget* owner, const Ref<IInstanceData>& instance);

}  // namespace kes::gui
