#pragma once

#include <QPainter>
#include <QRect>

#include "gui/base/GUIOptions.h"
#include "gui/base/ProgressBarGeometry.h"

namespace kes::gui {

/// Paints the fills of ProgressBarGeometry with `colors` into `rect` of `painter`; `buffered`
/// paints into an off-screen pixmap first and copies it (no flicker on widgets that repaint
/// often). GUI thread only; reads the item and the source through their own locks before it
/// paints, so no lock is held during a Qt call.
void DrawProgressBar(const Ref<IPlaylistItem>& item, const Ref<IInstanceData>& instance,
                     const Ref<IAudioSource>& source, bool buffered, bool hookMode,
                     TProgressBarOptions options, const ProgressBarColors& colors, const QRect& rect,
                     QPainter& painter);

/// The painting step alone, for callers that computed the input themselves.
void PaintProgressBar(const std::vector<BarFill>& fills, const ProgressBarColors& colors, const QRect& rect,
                      bool buffered, QPainter& painter);

}  // namespace kes::gui
