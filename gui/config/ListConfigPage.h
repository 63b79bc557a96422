#pragma once

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <vector>

#include "gui/config/ConfigPage.h"
#include "gui/lists/ListTreeView.h"

namespace kes::gui {

/// The configuration page that edits a list of configurable objects of one factory category:
/// Add (one class at once, several through a menu grouped by class category), Remove (after a
/// confirmation) and Configure (the object's dialog) above a list view. Subclasses set the
/// view (bound to the list) and the classes before the inherited FormCreate runs. GUI thread
/// only; Qt parent ownership; the view is a child of the page.
class TBaseListConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
 public:
  TBaseListConfigPageForm(QWidget* owner, Ref<IInstanceData> instance, bool mode);

  void FormCreate() override;

  TBaseListTreeView* TreeView() const noexcept { return treeView_; }
  /// The classes that may be added, in registration order.
  std::vector<Ref<IFactoryClass>>& Classes() noexcept { return classes_; }
  QToolButton* AddButton() const noexcept { return tbAdd_; }
  QMenu* AddMenu() const noexcept { return mnuAdd_; }
  QAction* AddAction() const noexcept { return acAdd_; }
  QAction* RemoveAction() const noexcept { return acRemove_; }
  QAction* ConfigureAction() const noexcept { return acConfigure_; }

  /// Add: with one class an object of it at once, otherwise the menu at the button.
  void AddExecute();
  /// A new object of class `index`, configured as new (added unless its dialog is cancelled).
  void AddObjectOfClass(std::size_t index);
  /// "Remove selected items?" and, on Yes, the selection deleted.
  void RemoveExecute();
  /// The dialog of the focused item, when it is also selected.
  void ConfigureExecute();
  /// Remove and Configure are enabled exactly when the view has a list and a focused row.
  void UpdateActions();

 protected:
  /// The view the page shows; it becomes the page's child.
  void SetTreeView(TBaseListTreeView* view);

 private:
  QAction* MakeAction(const char* text, const char* image, const QKeySequence& key,
                      void (TBaseListConfigPageForm::*run)());

  TBaseListTreeView* treeView_ = nullptr;
  std::vector<Ref<IFactoryClass>> classes_;
  QToolBar* tbToolbar_ = nullptr;
  QToolButton* tbAdd_ = nullptr;
  QWidget* pnlTreeView_ = nullptr;
  QMenu* mnuAdd_ = nullptr;
  QAction* acAdd_ = nullptr;
  QAction* acRemove_ = nullptr;
  QAction* acConfigure_ = nullptr;
};

}  // namespace kes::gui
