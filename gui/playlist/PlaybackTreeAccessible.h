#pragma once

#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>

#include "core/interfaces/IPlaylistItem.h"

namespace kes::gui {

class TPlaybackTreeView;

/// The playlist view as screen readers see it: a list named "Playlist" (or "Playlist %d" beside
/// other playlists) whose children are its rows. GUI thread only; Qt's accessibility cache owns it.
class TPlaybackTreeViewAccessible final : public QAccessibleWidget {
 public:
  explicit TPlaybackTreeViewAccessible(TPlaybackTreeView* view);
  QString text(QAccessible::Text t) const override;
  QAccessible::Role role() const override;
  QAccessible::State state() const override;
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  /// The row under the screen point; none on the empty area and outside (see HitTest).
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;
  /// The row under the screen point, the view itself on its empty area, null outside it.
  QAccessibleInterface* HitTest(const QPoint& global) const;

 private:
  TPlaybackTreeView* View() const;
};

/// One row of the playlist view, named by its item's title. GUI thread only; registered with
/// Qt's accessibility cache by the view, which deletes it when the row goes.
class TPlaybackTreeViewItemAccessible final : public QAccessibleInterface {
 public:
  TPlaybackTreeViewItemAccessible(TPlaybackTreeView* view, const IPlaylistItem* item);
  /// The row of the item in the view; -1 once the row has gone.
  int Row() const;
  bool isValid() const override;
  QObject* object() const override;
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int index) const override;
  int childCount() const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text t, const QString& text) override;
  QRect rect() const override;
  QAccessible::Role role() const override;
  QAccessible::State state() const override;

 private:
  QPointer<TPlaybackTreeView> view_;
  const IPlaylistItem* item_;
};

}  // namespace kes::gui
