/*
 * Lets the mouse move and resize one widget through handle frames laid over it. A frame passes
 * global mouse points on: Press stores the start point and bounds, Move computes new bounds from
 * these and emits changed, and Release ends the drag. SetBounds moves the widget and then its
 * handles, so both stay together. The widget, the surface and single frames can be destroyed from
 * elsewhere, so they are tested before use.
 */
#include "gui/main/ControlPosition.h"

#include <QMouseEvent>
#include <utility>

namespace kes::gui {

/// One handle: a small borderless square that forwards the mouse to its TControlPosition.
/// GUI thread; a child of the surface, its position object outlives it or deletes it.
class THandleFrame final : public QFrame {
 public:
  THandleFrame(TControlPosition& owner, int index, QWidget* surface)
      : QFrame(surface), owner_(owner), index_(index) {
    setFrameShape(QFrame::NoFrame);
    // Without this the palette colour that SetSelected sets would not be painted.
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("Handle%1").arg(index));
    switch (CursorOfHandle(index)) {
      case HandleCursor::DiagonalNwSe:
        setCursor(Qt::SizeFDiagCursor);
        break;
      case HandleCursor::Vertical:
        setCursor(Qt::SizeVerCursor);
        break;
      case HandleCursor::DiagonalNeSw:
        setCursor(Qt::SizeBDiagCursor);
        break;
      case HandleCursor::Horizontal:
        setCursor(Qt::SizeHorCursor);
        break;
      case HandleCursor::Move:
        setCursor(Qt::SizeAllCursor);
        break;
    }
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // Global points, because the handle moves along during the drag and a local position would
    // shift with it.
    owner_.Press(index_, event->globalPosition().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* event) override { owner_.Move(event->globalPosition().toPoint()); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) owner_.Release();
  }

 private:
  TControlPosition& owner_;
  int index_;
};

TControlPosition::TControlPosition(std::string name, QWidget* control, QWidget* surface, QObject* parent)
    : QObject(parent), name_(std::move(name)), control_(control), surface_(surface) {
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    handles_[i] = new THandleFrame(*this, static_cast<int>(i), surface);
    // The surface may delete its child first; the cleared slot keeps the destructor from deleting
    // it twice.
    connect(handles_[i], &QObject::destroyed, this, [this, i] { handles_[i] = nullptr; });
  }
  SetSelected(false);
  PlaceHandles();
}

TControlPosition::~TControlPosition() {
  // The slot is emptied and its destroyed handler cut off before the delete, so nothing writes to
  // the array while it is being torn down.
  for (QFrame*& handle : handles_) {
    QFrame* frame = std::exchange(handle, nullptr);
    if (frame) frame->disconnect(this);
    delete frame;
  }
}

LayoutBounds TControlPosition::Bounds() const {
  QWidget* control = control_.data();
  if (!control) return {};
  const QRect g = control->geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

void TControlPosition::SetBounds(const LayoutBounds& bounds) {
  QWidget* control = control_.data();
  if (!control) return;
  control->setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
  PlaceHandles();
}

void TControlPosition::PlaceHandles() {
  QWidget* control = control_.data();
  QWidget* surface = surface_.data();
  if (!control || !surface) return;
  QWidget* parent = control->parentWidget();
  const LayoutBounds bounds = Bounds();
  for (int i = 0; i < kHandleCount; ++i) {
    QFrame* handle = handles_[static_cast<std::size_t>(i)];
    if (!handle) continue;
    const HandleRect place = PlaceHandle(i, bounds);
    // Computed in the object's parent, shown on the surface.
    QPoint at(place.x, place.y);
    // For an object inside a panel at (100, 50) on the surface, a handle at (10, 10) lands at
    // (110, 60).
    if (parent && parent != surface) at = surface->mapFromGlobal(parent->mapToGlobal(at));
    handle->setGeometry(at.x(), at.y(), place.size, place.size);
    handle->setVisible(visible_);
    handle->raise();
  }
}

void TControlPosition::SetSelected(bool selected) {
  selected_ = selected;
  for (QFrame* handle : handles_) {
    if (!handle) continue;
    QPalette palette = handle->palette();
    palette.setColor(QPalette::Window, selected ? Qt::red : Qt::black);
    handle->setPalette(palette);
  }
}

void TControlPosition::SetHandlesVisible(bool visible) {
  visible_ = visible;
  for (QFrame* handle : handles_)
    if (handle) handle->setVisible(visible);
}

// Qt keeps delivering the mouse to the pressed handle until the button is released (its
// implicit grab), so the drag follows the cursor outside the handle too.
void TControlPosition::Press(int handle, QPoint global) {
  if (!control_) return;
  dragging_ = handle;
  pressPoint_ = global;
  pressBounds_ = Bounds();
  emit selected(this);
}

void TControlPosition::Move(QPoint global) {
  // Without a left press dragging_ is still -1, so moves with another button do nothing.
  if (dragging_ < 0 || !control_) return;
  const QPoint delta = global - pressPoint_;
  // The delta counts from the press, not from the last event: pressed at (200, 100) and now at
  // (215, 90) gives (15, -10) on pressBounds_, so no step builds on an earlier one.
  const LayoutBounds bounds = DragHandle(dragging_, pressBounds_, delta.x(), delta.y());
  // Equal bounds emit nothing, so a mouse move without effect does not count as a change.
  if (bounds == Bounds()) return;
  SetBounds(bounds);
  emit changed(this);
}

void TControlPosition::Release() {
  if (dragging_ < 0) return;
  dragging_ = -1;
}

}  // namespace kes::gui
