#pragma once

#include <QDropEvent>
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylistItem.h"

namespace kes::gui {

/// Turns one dragged playlist item or file into an item for its widget's owner (player panels,
/// the PFL window): an event filter on the widget that asks OnAcceptItem while the drag passes
/// and hands the item to OnDropItem on drop. A file is read cheaply while it passes (metadata
/// file, tags, duration); the full import (auto cue, database lookup) runs on a worker after
/// the drop, and OnDropItem follows on the GUI thread. GUI thread only; a child of its widget.
class TPlaylistDropTarget final : public QObject {
  Q_OBJECT
 public:
  using AcceptFn =
      std::function<void(TPlaylistDropTarget& sender, const Ref<IPlaylistItem>& item, bool& accept)>;
  using DropFn = std::function<void(TPlaylistDropTarget& sender, const Ref<IPlaylistItem>& item)>;

  TPlaylistDropTarget(Ref<IInstanceData> instance, QWidget* widget);
  ~TPlaylistDropTarget() override;

  void SetOnAcceptItem(AcceptFn fn) { onAccept_ = std::move(fn); }
  void SetOnDropItem(DropFn fn) { onDrop_ = std::move(fn); }
  /// Leaves drags from the program's list views (an IPersistentListTreeView source) to the
  /// widget's own handlers, which decide by the list as a whole; the target takes the rest.
  void SetLeaveListViewDrags(bool leave) { leaveListViews_ = leave; }
  /// The item of the drag under way (null outside one).
  const Ref<IPlaylistItem>& HeldItem() const noexcept { return held_; }
  /// Full imports of dropped files still running.
  int PendingImports() const noexcept { return pending_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Enter(QDropEvent& event);
  bool Accepted();
  void Drop(QDropEvent& event);
  void Release();
  void ImportInBackground(const std::string& file);
  void ImportDone(const Ref<IPlaylistItem>& item, const std::string& error);

  Ref<IInstanceData> instance_;
  QPointer<QWidget> widget_;
  AcceptFn onAccept_;
  DropFn onDrop_;
  Ref<IPlaylistItem> held_;
  std::string heldFile_;  // the held item came from this file (full import on drop)
  std::string error_;     // the dragged playlist data did not read (shown on drop)
  int pending_ = 0;
  bool leaveListViews_ = false;
};

}  // namespace kes::gui
