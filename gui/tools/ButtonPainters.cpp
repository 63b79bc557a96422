#include "gui/tools/ButtonPainters.h"

#include <algorithm>

#include "gui/images/PNGStore.h"

namespace kes::gui {
namespace {

void DrawFrame(QPainter& painter, const QRect& rect, const QColor& color) {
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
  painter.drawText(rect.adjusted(5, 5, -5, -5), Qt::AlignCenter | Qt::TextSingleLine, caption);
}

int PlayerButtonImageSize(int width, int height) {
  return static_cast<int>(std::min(width, height) * 0.8);
}

void DrawPlayerButton(QPainter& painter, const QRect& rect, const QColor& color, TPlayerButton button,
                      TPNGStore* images) {
  DrawFrame(painter, rect, color);
  const int size = PlayerButtonImageSize(rect.width(), rect.height());
  if (size <= 0 || !images) return;
  const QImage& image = images->GetScaledImage("button_" + GetPlayerButtonLowerName(button), size);
  if (image.isNull()) return;
  const QRect target(rect.left() + (rect.width() - size) / 2, rect.top() + (rect.height() - size) / 2, size,
                     size);
  painter.drawImage(target, image);
}

}  // namespace kes::gui
