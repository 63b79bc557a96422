/*
 * Paints buttons as a rounded, black-edged frame with either a centred caption or a centred square
 * picture from the image store. Both painters draw the frame first and stop there when no room or
 * no image is left.
 */
#include "gui/tools/ButtonPainters.h"

#include <algorithm>

#include "gui/images/PNGStore.h"

namespace kes::gui {
namespace {

void DrawFrame(QPainter& painter, const QRect& rect, const QColor& color) {
  // Save and restore confine the pen and brush to the frame, so the caption is drawn in the
  // caller's own pen.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(color);
  // Corners of 5 by 5 are ellipse diameters; Qt takes radii.
  painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
  painter.restore();
}

}  // namespace

void DrawTextButton(QPainter& painter, const QRect& rect, const QColor& color, const QString& caption) {
  DrawFrame(painter, rect, color);
  // Five pixels are kept free on each side, so a button 10 pixels wide or less shows no text.
  const QRect inner = rect.adjusted(5, 5, -5, -5);
  if (inner.width() <= 0 || inner.height() <= 0) return;
  // A caption wider than its button ends in an ellipsis rather than being cut at both sides.
  painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(caption, Qt::ElideRight, inner.width()));
}

int PlayerButtonImageSize(int width, int height) {
  // Takes 80% of the shorter side, rounded down: 50 by 32 gives 25.6, so 25.
  return static_cast<int>(std::min(width, height) * 0.8);
}

void DrawPlayerButton(QPainter& painter, const QRect& rect, const QColor& color, TPlayerButton button,
                      TPNGStore* images) {
  DrawFrame(painter, rect, color);
  const int size = PlayerButtonImageSize(rect.width(), rect.height());
  if (size <= 0 || !images) return;
  const QImage& image = images->GetScaledImage("button_" + GetPlayerButtonLowerName(button), size);
  if (image.isNull()) return;
  // Centres the square with integer halves: size 25 in 50 by 32 starts 12 from the left and 3 from
  // the top.
  const QRect target(rect.left() + (rect.width() - size) / 2, rect.top() + (rect.height() - size) / 2, size,
                     size);
  painter.drawImage(target, image);
}

}  // namespace kes::gui
