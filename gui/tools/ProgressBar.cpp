/*
 * Paints the rectangles of a computed progress bar, straight onto the painter or by way of a
 * pixmap. DrawProgressBar reads the input, has the geometry worked out in the painter's
 * coordinates and passes the fills to PaintProgressBar, which picks the route; both routes end in
 * Paint.
 */
#include "gui/tools/ProgressBar.h"

#include <QPixmap>

#include "gui/base/QtConvert.h"

namespace kes::gui {

namespace {

void Paint(const std::vector<BarFill>& fills, const ProgressBarColors& colors, int dx, int dy,
           QPainter& painter) {
  const QColor border = ToQColor(colors.colors[static_cast<std::size_t>(pbcBorder)]);
  for (const BarFill& fill : fills) {
    const QRect r(fill.rect.left + dx, fill.rect.top + dy, fill.rect.right - fill.rect.left,
                  fill.rect.bottom - fill.rect.top);
    if (r.width() <= 0 || r.height() <= 0) continue;
    painter.fillRect(r, ToQColor(colors.colors[static_cast<std::size_t>(fill.role)]));
    if (fill.outlined) {
      // A one-pixel outline inside the rectangle, as the filled rectangle of a border pen.
      painter.setPen(border);
      painter.setBrush(Qt::NoBrush);
      // A one-pixel pen draws one pixel beyond the given size: a fill 10 wide is passed as 9, so
      // the outline covers 10.
      painter.drawRect(r.adjusted(0, 0, -1, -1));
    }
  }
}

}  // namespace

void PaintProgressBar(const std::vector<BarFill>& fills, const ProgressBarColors& colors, const QRect& rect,
                      bool buffered, QPainter& painter) {
  if (fills.empty()) return;
  if (!buffered || rect.width() <= 0 || rect.height() <= 0) {
    Paint(fills, colors, 0, 0, painter);
    return;
  }
  QPixmap buffer(rect.size());
  buffer.fill(Qt::transparent);
  {
    QPainter offscreen(&buffer);
    // The pixmap starts at 0,0: with rect.left() at 40, a fill at 55 is painted at 15 and lands on
    // 55 when copied back.
    Paint(fills, colors, -rect.left(), -rect.top(), offscreen);
  }
  painter.drawPixmap(rect.topLeft(), buffer);
}

void DrawProgressBar(const Ref<IPlaylistItem>& item, const Ref<IInstanceData>& instance,
                     const Ref<IAudioSource>& source, bool buffered, bool hookMode,
                     TProgressBarOptions options, const ProgressBarColors& colors, const QRect& rect,
                     QPainter& painter) {
  const ProgressBarInput input = ReadProgressBarInput(item, instance, source, hookMode, options);
  // Right and bottom are exclusive here, unlike QRect::right(), which is one less.
  const BarRect r{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
  PaintProgressBar(ProgressBarGeometry(input, r), colors, rect, buffered, painter);
}

}  // namespace kes::gui
