/*
 * Translates colours, fonts, window positions and header columns between the program's plain
 * structs and Qt. The save functions read the widget into a struct and hand it to the
 * configuration helpers; the load functions pass the widget's present state to those helpers and
 * apply what comes back. Loading therefore belongs after the widget has its default size and
 * columns.
 */
#include "gui/base/QtConvert.h"

#include <QGuiApplication>
#include <QScreen>

namespace kes::gui {

// Several indices share one role, so the mapping cannot be reversed. An index without a case, such
// as 10, gives Window.
QPalette::ColorRole SystemColorRole(int index) {
  switch (index) {
    case 1:
      return QPalette::Window;  // desktop background
    case 2:
      return QPalette::Highlight;  // active caption
    case 3:
      return QPalette::Mid;  // inactive caption
    case 4:
      return QPalette::Window;  // menu
    case 5:
      return QPalette::Base;  // window
    case 6:
      return QPalette::Shadow;  // window frame
    case 7:
      return QPalette::WindowText;  // menu text
    case 8:
      return QPalette::Text;  // window text
    case 9:
      return QPalette::HighlightedText;  // caption text
    case 13:
      return QPalette::Highlight;
    case 14:
      return QPalette::HighlightedText;
    case 15:
      return QPalette::Button;  // button face
    case 16:
      return QPalette::Dark;  // button shadow
    case 17:
      return QPalette::PlaceholderText;  // grey text
    case 18:
      return QPalette::ButtonText;
    case 20:
      return QPalette::Light;  // button highlight
    case 21:
      return QPalette::Shadow;  // 3D dark shadow
    case 22:
      return QPalette::Midlight;  // 3D light
    case 23:
      return QPalette::ToolTipText;
    case 24:
      return QPalette::ToolTipBase;
    case 26:
      return QPalette::Link;  // hot light
    default:
      return QPalette::Window;
  }
}

QColor ToQColor(TColor color, const QPalette& palette) {
  // The sign marks a system colour and the low byte is its index: -16777201 is 0xFF00000F, index
  // 15, which gives the Button role.
  if (color < 0) return palette.color(SystemColorRole(color & 0xFF));
  // Red is in the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255.
  const auto v = static_cast<std::uint32_t>(color);
  return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>((v >> 16) & 0xFF));
}

TColor FromQColor(const QColor& color) {
  // Colours in another model such as HSV are converted first. The result is not negative, so a
  // system colour that went through ToQColor comes back as a fixed colour and no longer follows
  // the palette.
  const QColor rgb = color.toRgb();
  return static_cast<TColor>(static_cast<std::uint32_t>(rgb.red()) |
                             (static_cast<std::uint32_t>(rgb.green()) << 8) |
                             (static_cast<std::uint32_t>(rgb.blue()) << 16));
}

QFont ToQFont(const FontDescription& fontSpec) {
  QFont font(QString::fromStdString(fontSpec.name.empty() ? std::string("Arial") : fontSpec.name));
  // A size of 0 or less keeps Qt's default size. That also covers the -1 that FromQFont stores for
  // a font whose size was set in pixels.
  if (fontSpec.size > 0) font.setPointSize(fontSpec.size);
  font.setBold((fontSpec.style & kFontBold) != 0);
  font.setItalic((fontSpec.style & kFontItalic) != 0);
  font.setUnderline((fontSpec.style & kFontUnderline) != 0);
  font.setStrikeOut((fontSpec.style & kFontStrikeOut) != 0);
  return font;
}

// The colour is a separate argument because a QFont carries none.
FontDescription FromQFont(const QFont& font, const QColor& color) {
  FontDescription fontSpec;
  fontSpec.name = font.family().toStdString();
  fontSpec.size = font.pointSize();
  fontSpec.style = (font.bold() ? kFontBold : 0) | (font.italic() ? kFontItalic : 0) |
                   (font.underline() ? kFontUnderline : 0) | (font.strikeOut() ? kFontStrikeOut : 0);
  fontSpec.color = FromQColor(color);
  return fontSpec;
}

std::vector<PixelRect> ScreenRects() {
  std::vector<PixelRect> rects;
  for (QScreen* screen : QGuiApplication::screens()) {
    // The available geometry leaves out areas such as a taskbar, so a window clamped to it does
    // not end up underneath.
    const QRect r = screen->availableGeometry();
    rects.push_back({r.x(), r.y(), r.width(), r.height()});
  }
  return rects;
}

void SaveWindowPosition(IConfiguration& config, const std::string& name, const QWidget& window) {
  // A maximized or minimized window reports its present state in geometry(), so the size to return
  // to is taken from normalGeometry().
  const QRect r = window.isMaximized() || window.isMinimized() ? window.normalGeometry() : window.geometry();
  WindowPlacement p;
  p.normal = {r.x(), r.y(), r.width(), r.height()};
  // normalGeometry() can be empty; the present geometry is stored then, so that no window without
  // a size is written.
  if (p.normal.width <= 0 || p.normal.height <= 0) {
    const QRect g = window.geometry();
    p.normal = {g.x(), g.y(), g.width(), g.height()};
  }
  p.maximized = window.isMaximized();
  SaveWindowPlacement(config, name, p);
}

void LoadWindowPosition(IConfiguration& config, const std::string& name, QWidget& window,
                        bool maximizedByDefault) {
  const QRect g = window.geometry();
  WindowPlacement current;
  current.normal = {g.x(), g.y(), g.width(), g.height()};
  WindowPlacement p = LoadWindowPlacement(config, name, current, maximizedByDefault);
  const PixelRect r = ClampToScreens(p.normal, ScreenRects());
  // The normal geometry is set before maximizing, so that restoring the window later returns to
  // it. Adding the flag with | keeps the other window states.
  window.setGeometry(r.left, r.top, r.width, r.height);
  if (p.maximized) window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

// Widths are listed by logical index, with 0 for a hidden column, while order lists logical
// indices by display position. A header of three columns with the last dragged to the front gives
// the order 2, 0, 1.
TreeColumnState ReadTreeColumns(const QHeaderView& header, bool sortGlyphs) {
  TreeColumnState state;
  const int count = header.count();
  for (int i = 0; i < count; ++i)
    state.widths.push_back(header.isSectionHidden(i) ? 0 : header.sectionSize(i));
  for (int visual = 0; visual < count; ++visual)
    state.order.push_back(header.logicalIndex(visual));
  state.sortGlyphs = sortGlyphs;
  if (sortGlyphs) {
    state.sortColumn = header.sortIndicatorSection();
    state.ascending = header.sortIndicatorOrder() == Qt::AscendingOrder;
  }
  return state;
}

void ApplyTreeColumns(QHeaderView& header, const TreeColumnState& state) {
  const int count = header.count();
  // Stored lists may be shorter or longer than the header: columns without an entry stay as they
  // are and surplus entries are ignored.
  for (int i = 0; i < count && i < static_cast<int>(state.widths.size()); ++i) {
    const int w = state.widths[static_cast<std::size_t>(i)];
    // A width of 0 hides the column, the counterpart of ReadTreeColumns; a negative width shows it
    // but leaves its size alone.
    header.setSectionHidden(i, w == 0);
    if (w > 0) header.resizeSection(i, w);
  }
  // Works from the left, so with distinct entries a move takes its section from the right and does
  // not disturb those already placed. The visual index must be looked up anew each time because
  // earlier moves shift it.
  for (int visual = 0; visual < count && visual < static_cast<int>(state.order.size()); ++visual) {
    const int logical = state.order[static_cast<std::size_t>(visual)];
    if (logical < 0 || logical >= count) continue;
    header.moveSection(header.visualIndex(logical), visual);
  }
  if (state.sortGlyphs && state.sortColumn >= 0)
    header.setSortIndicator(state.sortColumn, state.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void SaveTreeColumns(IConfiguration& config, std::string_view category, std::string_view section,
                     const QHeaderView& header, std::string_view prefix, bool sortGlyphs) {
  SaveTreeColumnState(config, category, section, prefix, ReadTreeColumns(header, sortGlyphs));
}

void LoadTreeColumns(IConfiguration& config, std::string_view category, std::string_view section,
                     QHeaderView& header, std::string_view prefix, bool sortGlyphs, ILogger* log) {
  // The header's present columns go in as the starting state, so this call must come after the
  // columns exist.
  ApplyTreeColumns(header, LoadTreeColumnState(config, category, section, prefix,
                                               ReadTreeColumns(header, sortGlyphs), log));
}

}  // namespace kes::gui
