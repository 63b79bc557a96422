#pragma once

#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QPalette>
#include <QWidget>
#include <string>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IInstanceData.h"
#include "gui/base/GUIOptions.h"

/// Conversions between the core's plain values and Qt's, and the window and column state on Qt
/// widgets. GUI thread only.
namespace kes::gui {

/// The palette role that stands for system colour `index` (the low byte of a negative TColor).
QPalette::ColorRole SystemColorRole(int index);
/// 0x00BBGGRR to a QColor; a negative value is a system colour, read from `palette`.
QColor ToQColor(TColor color, const QPalette& palette = QPalette());
/// A QColor as 0x00BBGGRR (alpha dropped).
TColor FromQColor(const QColor& color);

/// The font of `fontSpec` (family, points, style bits); its colour comes with ToQColor(fontSpec.color).
QFont ToQFont(const FontDescription& fontSpec);
FontDescription FromQFont(const QFont& font, const QColor& color);

/// The screens' available geometries.
std::vector<PixelRect> ScreenRects();
/// Saves `window`'s normal geometry and maximized state in category "position".
void SaveWindowPosition(IConfiguration& config, const std::string& name, const QWidget& window);
/// Restores them (kept on a screen that exists), maximizing when stored or by default.
void LoadWindowPosition(IConfiguration& config, const std::string& name, QWidget& window,
                        bool maximizedByDefault);

/// A header's columns as stored (widths, display order, sort state when `sortGlyphs`).
TreeColumnState ReadTreeColumns(const QHeaderView& header, bool sortGlyphs);
void ApplyTreeColumns(QHeaderView& header, const TreeColumnState& state);
void SaveTreeColumns(IConfiguration& config, std::string_view category, std::string_view section,
                     const QHeaderView& header, std::string_view prefix, bool sortGlyphs);
void LoadTreeColumns(IConfiguration& config, std::string_view category, std::string_view section,
                     QHeaderView& header, std::string_view prefix, bool sortGlyphs, ILogger* log);

}  // namespace kes::gui
