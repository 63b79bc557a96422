/*
 * Answers screen reader queries about a playlist view and its rows. Qt reaches the list interface
 * through the installed factory, and that interface asks the view for row interfaces, which the
 * view creates on first use and keeps one per item. A row interface remembers its item instead of
 * a row number and looks the row up again in each query, so inserting or removing other rows does
 * not make it point at the wrong one. Once the item or the view has gone the lookup gives -1, and
 * name, rectangle and state answer with empty or invalid results.
 */
#include "gui/playlist/PlaybackTreeAccessible.h"

#include <QWidget>
#include <QWindow>

#include "gui/playlist/PlaybackTreeView.h"

namespace kes::gui {

namespace {

// Null for objects of other classes tells Qt that this factory does not serve them, so it goes on
// with its other ways of finding an interface.
QAccessibleInterface* PlaybackViewFactory(const QString&, QObject* object) {
  if (auto* view = qobject_cast<TPlaybackTreeView*>(object)) return new TPlaybackTreeViewAccessible(view);
  return nullptr;
}

}  // namespace

void InstallPlaybackViewAccessibility() {
  // The static is initialised once per process, so the factory is installed once however many
  // views call this.
  static const bool installed = [] {
    QAccessible::installFactory(&PlaybackViewFactory);
    return true;
  }();
  (void)installed;
}

TPlaybackTreeViewAccessible::TPlaybackTreeViewAccessible(TPlaybackTreeView* view)
    : QAccessibleWidget(view, QAccessible::List) {}

TPlaybackTreeView* TPlaybackTreeViewAccessible::View() const {
  // The cast holds because the constructor accepts nothing but a TPlaybackTreeView as the widget.
  return static_cast<TPlaybackTreeView*>(widget());
}

QString TPlaybackTreeViewAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Name) return View()->AccessibleName();
  return QAccessibleWidget::text(t);
}

QAccessible::Role TPlaybackTreeViewAccessible::role() const {
  return QAccessible::List;
}

QAccessible::State TPlaybackTreeViewAccessible::state() const {
  QAccessible::State state;
  state.readOnly = true;
  state.focusable = true;
  state.focused = View()->hasFocus();
  state.invisible = !View()->isVisible();
  return state;
}

int TPlaybackTreeViewAccessible::childCount() const {
  return View()->Model().Count();
}

QAccessibleInterface* TPlaybackTreeViewAccessible::child(int index) const {
  return View()->RowAccessible(index);
}

int TPlaybackTreeViewAccessible::indexOfChild(const QAccessibleInterface* child) const {
  // An interface of another class fails the cast and gives -1, the same answer as a row that has
  // gone.
  const auto* row = dynamic_cast<const TPlaybackTreeViewItemAccessible*>(child);
  return row ? row->Row() : -1;
}

QAccessibleInterface* TPlaybackTreeViewAccessible::HitTest(const QPoint& global) const {
  TPlaybackTreeView* view = View();
  // The viewport is tried first and in its own coordinates, because header and frame shift it
  // against the view. A point on the header misses the viewport and is then answered by the view
  // itself.
  const QPoint local = view->viewport()->mapFromGlobal(global);
  if (view->viewport()->rect().contains(local)) {
    const QModelIndex index = view->indexAt(local);
    if (index.isValid()) return view->RowAccessible(index.row());
  }
  const QPoint inView = view->mapFromGlobal(global);
  if (view->rect().contains(inView)) return const_cast<TPlaybackTreeViewAccessible*>(this);
  return nullptr;
}

QAccessibleInterface* TPlaybackTreeViewAccessible::childAt(int x, int y) const {
  // Qt's bridges descend while childAt answers; answering the view itself would never end.
  QAccessibleInterface* hit = HitTest(QPoint(x, y));
  return hit == this ? nullptr : hit;
}

QAccessibleInterface* TPlaybackTreeViewAccessible::focusChild() const {
  TPlaybackTreeView* view = View();
  if (!view->hasFocus()) return nullptr;
  const QModelIndex current = view->currentIndex();
  return current.isValid() ? view->RowAccessible(current.row()) : nullptr;
}

TPlaybackTreeViewItemAccessible::TPlaybackTreeViewItemAccessible(TPlaybackTreeView* view,
                                                                 const IPlaylistItem* item)
    : view_(view), item_(item) {}

int TPlaybackTreeViewItemAccessible::Row() const {
  // item_ is only compared here and never dereferenced, so a lookup after the item has left the
  // model is harmless and gives -1.
  return view_ ? view_->Model().RowOf(item_) : -1;
}

bool TPlaybackTreeViewItemAccessible::isValid() const {
  return Row() >= 0;
}

QObject* TPlaybackTreeViewItemAccessible::object() const {
  // A row has no QObject of its own; clients get from it to the widget through parent().
  return nullptr;
}

QWindow* TPlaybackTreeViewItemAccessible::window() const {
  return view_ && view_->window() ? view_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* TPlaybackTreeViewItemAccessible::parent() const {
  return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
}

QAccessibleInterface* TPlaybackTreeViewItemAccessible::child(int) const {
  return nullptr;
}

int TPlaybackTreeViewItemAccessible::childCount() const {
  return 0;
}

int TPlaybackTreeViewItemAccessible::indexOfChild(const QAccessibleInterface*) const {
  return -1;
}

QAccessibleInterface* TPlaybackTreeViewItemAccessible::childAt(int, int) const {
  return nullptr;
}

QString TPlaybackTreeViewItemAccessible::text(QAccessible::Text t) const {
  const int row = Row();
  if (row < 0 || t != QAccessible::Name) return {};
  // The title is read through the model's own reference, not through the raw item_ pointer.
  const Ref<IPlaylistItem>& item = view_->Model().At(row).item;
  return item ? QString::fromStdString(item->GetTitle()) : QString();
}

void TPlaybackTreeViewItemAccessible::setText(QAccessible::Text, const QString&) {}

QRect TPlaybackTreeViewItemAccessible::rect() const {
  const int row = Row();
  if (row < 0) return {};
  QRect r = view_->visualRect(view_->Model().index(row, 0));
  r.setLeft(0);
  r.setWidth(view_->viewport()->width());
  // Accessibility clients work in screen coordinates, while visualRect answers in those of the
  // viewport.
  return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
}

QAccessible::Role TPlaybackTreeViewItemAccessible::role() const {
  return QAccessible::ListItem;
}

QAccessible::State TPlaybackTreeViewItemAccessible::state() const {
  QAccessible::State state;
  const int row = Row();
  if (row < 0) {
    state.invalid = true;
    return state;
  }
  state.selectable = true;
  state.focusable = true;
  state.multiSelectable = view_->selectionMode() == QAbstractItemView::ExtendedSelection ||
                          view_->selectionMode() == QAbstractItemView::MultiSelection;
  state.focused = view_->currentIndex().isValid() && view_->currentIndex().row() == row;
  state.selected = view_->selectionModel()->isRowSelected(row, {});
  return state;
}

}  // namespace kes::gui
