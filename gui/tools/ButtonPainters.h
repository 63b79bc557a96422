#pragma once

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QString>

#include "gui/base/GUITypes.h"

namespace kes::gui {

class TPNGStore;

/// The two button painters of the deck panels and the control bar. GUI thread only; the image
/// store is borrowed for the call.
/// A rounded rectangle (corners of 5 by 5 pixels, so a 2.5-pixel radius) filled with `color` and
/// outlined in black, the caption centred 5 pixels in, in the painter's font and pen colour
/// (ending in an ellipsis when it is wider than that).
void DrawTextButton(QPainter& painter, const QRect& rect, const QColor& color, const QString& caption);
/// The same rectangle with the image "button_" + the button's lower-case name centred, sized to
/// 0.8 of the rectangle's smaller side (truncated); no image when that is 0 or less or without
/// an image store.
void DrawPlayerButton(QPainter& painter, const QRect& rect, const QColor& color, TPlayerButton button,
                      TPNGStore* images);
/// The image size DrawPlayerButton uses for a rectangle of `width` by `height`.
int PlayerButtonImageSize(int width, int height);

}  // namespace kes::gui
