/*
 * Provides a configuration page that edits a list of objects: a toolbar and menu add, remove and
 * configure the entries shown in a tree view. The constructor builds the empty frame and the
 * actions; FormCreate then attaches the view and builds the menu from the registered classes, so
 * both must be set before it runs. Later changes of selection or rows lead to UpdateActions, which
 * keeps the buttons in step with the current row.
 */
#include "gui/config/ListConfigPage.h"

#include <QItemSelectionModel>
#include <QVBoxLayout>
#include <map>

#include "core/factory/DummyObject.h"
#include "core/i18n/Translation.h"
#include "gui/base/ConfigForm.h"
#include "gui/images/PNGStore.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/Prompter.h"
#include "gui/tools/GuardedAction.h"

namespace kes::gui {

namespace {

QIcon ToolbarIcon(const char* name) {
  GuiRuntime* runtime = GuiRuntime::Current();
  // Without a running GUI runtime the actions simply have no icon, so the page can still be built.
  if (!runtime) return {};
  return QIcon(QPixmap::fromImage(runtime->Images().GetScaledImage(name, 16)));
}

}  // namespace

TBaseListConfigPageForm::TBaseListConfigPageForm(QWidget* owner, Ref<IInstanceData> instance, bool mode)
    : TBaseConfigPageForm(owner, std::move(instance), mode) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tbToolbar_ = new QToolBar(this);
  tbToolbar_->setObjectName(QStringLiteral("tbToolbar"));
  tbToolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tbToolbar_->setIconSize(QSize(16, 16));
  layout->addWidget(tbToolbar_);
  pnlTreeView_ = new QWidget(this);
  pnlTreeView_->setObjectName(QStringLiteral("pnlTreeView"));
  auto* inner = new QVBoxLayout(pnlTreeView_);
  inner->setContentsMargins(0, 0, 0, 0);
  // The stretch factor gives the list pane all the height the toolbar leaves.
  layout->addWidget(pnlTreeView_, 1);

  acAdd_ = MakeAction("Add...", "add", QKeySequence(Qt::Key_Insert), &TBaseListConfigPageForm::AddExecute);
  acRemove_ = MakeAction("Remove", "delete", QKeySequence(Qt::CTRL | Qt::Key_Delete),
                         &TBaseListConfigPageForm::RemoveExecute);
  acConfigure_ = MakeAction("Configure", "edit", QKeySequence(Qt::CTRL | Qt::Key_Return),
                            &TBaseListConfigPageForm::ConfigureExecute);
  mnuAdd_ = new QMenu(this);
  mnuAdd_->setObjectName(QStringLiteral("mnuAdd"));
  // Add gets its own tool button, unlike the other two actions, because FormCreate may hang the
  // class menu on it and AddExecute opens that menu through it.
  tbAdd_ = new QToolButton(tbToolbar_);
  tbAdd_->setObjectName(QStringLiteral("tbAdd"));
  tbAdd_->setDefaultAction(acAdd_);
  tbAdd_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tbToolbar_->addWidget(tbAdd_);
  tbToolbar_->addAction(acRemove_);
  tbToolbar_->addAction(acConfigure_);
}

QAction* TBaseListConfigPageForm::MakeAction(const char* text, const char* image, const QKeySequence& key,
                                             void (TBaseListConfigPageForm::*run)()) {
  // The shortcuts work only while the focus is in this page or one of its children, so several
  // pages can use the same keys.
  return AddGuardedAction(
      this, QString::fromStdString(Tr(text)), key, Qt::WidgetWithChildrenShortcut,
      [this, run] { (this->*run)(); }, ToolbarIcon(image));
}

// Only stores the pointer; FormCreate does the parenting and connecting, so a view set after it
// stays unattached.
void TBaseListConfigPageForm::SetTreeView(TBaseListTreeView* view) {
  treeView_ = view;
}

void TBaseListConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  if (treeView_) {
    treeView_->setParent(pnlTreeView_);
    pnlTreeView_->layout()->addWidget(treeView_);
    connect(treeView_, &QAbstractItemView::doubleClicked, this, [this] { ConfigureExecute(); });
    // The view must already have its model here: a model set later brings a new selection model
    // that lacks these connections.
    connect(treeView_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { UpdateActions(); });
    connect(treeView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateActions(); });
    connect(treeView_->model(), &QAbstractItemModel::rowsRemoved, this, [this] { UpdateActions(); });
    setFocusProxy(treeView_);
  }
  acAdd_->setEnabled(!classes_.empty());
  // With a single class no menu is needed, as AddExecute then creates that class directly.
  if (classes_.size() > 1) {
    // Category submenus first, once per caption, then each class under its category (or at
    // the top level without one), in registration order.
    std::map<std::string, QMenu*> categories;
    for (const auto& cls : classes_) {
      const std::string category = cls->GetClassCategory();
      if (category.empty() || categories.count(category)) continue;
      QMenu* sub = mnuAdd_->addMenu(QString::fromStdString(category));
      // Marks the entry as a submenu: class entries carry their index from 0 up, so -1 matches
      // none.
      sub->menuAction()->setData(-1);
      categories[category] = sub;
    }
    for (std::size_t i = 0; i < classes_.size(); ++i) {
      // A dummy class stands for a separator at the top level of the menu and cannot be created
      // from it. It still uses up its index, so the numbers of the entries after it match their
      // places in the class list.
      if (IsDummyObjectClass(*classes_[i])) {
        mnuAdd_->addSeparator();
        continue;
      }
      const std::string category = classes_[i]->GetClassCategory();
      QMenu* parent = category.empty() ? mnuAdd_ : categories[category];
      QAction* item = parent->addAction(QString::fromStdString(classes_[i]->GetClassDescription()));
      item->setData(static_cast<int>(i));
      // The entry remembers the index, not the class, so the class list must keep its order once
      // the menu exists. The guard is needed here because these entries are not made through
      // MakeAction.
      connect(item, &QAction::triggered, this, [this, i] { RunGuarded([this, i] { AddObjectOfClass(i); }); });
    }
    tbAdd_->setMenu(mnuAdd_);
    // Splits the button: its main part still triggers the Add action, the arrow opens the menu.
    tbAdd_->setPopupMode(QToolButton::MenuButtonPopup);
  }
  UpdateActions();
}

void TBaseListConfigPageForm::AddExecute() {
  if (classes_.size() == 1) {
    AddObjectOfClass(0);
  } else if (classes_.size() > 1) {
    tbAdd_->showMenu();
  }
}

// Creates the object first and adds it to the list last, so an object whose configuration is
// declined never appears there. An index out of range, a missing view or a missing list ends the
// call before anything is created.
void TBaseListConfigPageForm::AddObjectOfClass(std::size_t index) {
  if (index >= classes_.size() || !treeView_ || !treeView_->List()) return;
  Ref<IInterface> object = classes_[index]->CreateInstance(Instance());
  if (!object) return;
  Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(Instance(), object);
  // A class without a configuration form is added at once; otherwise ConfigureObject has to return
  // true.
  if (!adapter || adapter->ConfigureObject(Instance(), object, true)) treeView_->List()->Add(object);
  UpdateActions();
}

void TBaseListConfigPageForm::RemoveExecute() {
  if (!treeView_ || !treeView_->List()) return;
  if (!ShowConfirmation(Tr("Remove selected items?"))) return;
  treeView_->DeleteSelection();
  UpdateActions();
}

void TBaseListConfigPageForm::ConfigureExecute() {
  if (!treeView_) return;
  const QModelIndex current = treeView_->currentIndex();
  // Qt keeps a current index even when its row has been deselected, for example by Ctrl+click, so
  // the row must also be selected before its form opens.
  if (!current.isValid() || !treeView_->selectionModel()->isRowSelected(current.row(), current.parent()))
    return;
  ShowObjectConfigForm(Instance(), treeView_->GetFocusedItem(), false);
}

void TBaseListConfigPageForm::UpdateActions() {
  // Remove and Configure need a view, a list in it and a current row; an empty list therefore
  // disables both.
  const bool focused = treeView_ && treeView_->List() && treeView_->currentIndex().isValid();
  acRemove_->setEnabled(focused);
  acConfigure_->setEnabled(focused);
}

}  // namespace kes::gui
