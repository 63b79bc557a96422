#pragma once

#include <QFrame>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <array>
#include <string>

#include "gui/main/LayoutGeometry.h"

namespace kes::gui {

/// One placed object in the layout designer: its layout name, the object, and the nine handles
/// (frames on `surface`, the main window's central widget) by which the mouse moves and resizes
/// it. GUI thread only. The handles are children of the surface; this object deletes them.
class TControlPosition : public QObject {
  Q_OBJECT

 public:
  TControlPosition(std::string name, QWidget* control, QWidget* surface, QObject* parent = nullptr);
  ~TControlPosition() override;

  const std::string& Name() const noexcept { return name_; }
  QWidget* Control() const noexcept { return control_; }
  /// The object's bounds in its parent; all zero once the object is gone.
  LayoutBounds Bounds() const;
  /// Moves the object and its handles.
  void SetBounds(const LayoutBounds& bounds);
  /// Puts the handles around the object again (they are raised above every panel).
  void PlaceHandles();
  /// Red handles while selected, black otherwise.
  void SetSelected(bool selected);
  bool Selected() const noexcept { return selected_; }
  void SetHandlesVisible(bool visible);
  QFrame* Handle(int index) const { return handles_.at(static_cast<std::size_t>(index)); }
  bool Dragging() const noexcept { return dragging_ >= 0; }

 signals:
  /// A handle was pressed: the designer selects this object.
  void selected(TControlPosition* position);
  /// The bounds changed by a drag.
  void changed(TControlPosition* position);

 private:
  friend class THandleFrame;
  void Press(int handle, QPoint global);
  void Move(QPoint global);
  void Release();

  std::string name_;
  QPointer<QWidget> control_;
  QPointer<QWidget> surface_;
  std::array<QFrame*, kHandleCount> handles_{};  ///< null once the surface deleted one
  bool selected_ = false;
  bool visible_ = true;
  int dragging_ = -1;  ///< the pressed handle, -1 when not dragging
  QPoint pressPoint_;
  LayoutBounds pressBounds_;
};

}  // namespace kes::gui
