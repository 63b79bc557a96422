/*
 * Checks the progress bar in two stages: a pure calculation that turns positions and cue points
 * into a list of coloured rectangles, and the painter that draws such a list. The table covers the
 * first stage without any window. The second stage paints one of these lists into an image and
 * reads single pixels back. The order of the list matters, because later rectangles are painted
 * over earlier ones.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "gui/base/ProgressBarGeometry.h"
#include "gui/base/QtConvert.h"
#include "gui/tools/ProgressBar.h"

namespace kes::gui {
namespace {

// Left, top, right and bottom, not a width and height. The inner fills of an outlined bar run from
// 1 to 99 and 1 to 9, which leaves one pixel for the border.
constexpr BarRect kRect{0, 0, 100, 10};

struct BarCase {
  const char* name;
  ProgressBarInput input;
  BarRect rect;
  std::vector<BarFill> fills;
};

ProgressBarInput Cueable(TTimeValue position, TTimeValue end, TProgressBarOptions options = {}) {
  ProgressBarInput in;
  in.cueable = true;
  in.position = position;
  in.duration = end;
  in.effectiveDisplayEnd = end;
  in.options = options;
  return in;
}

// Takes and returns the input by value, so calls can be nested to set several cue points without
// changing a shared input.
ProgressBarInput With(ProgressBarInput in, TCuePositionType type, TTimeValue value) {
  in.cue[static_cast<std::size_t>(type)] = value;
  return in;
}

std::vector<BarCase> Cases() {
  std::vector<BarCase> cases;
  {
    // A source without a position: the idle bar whatever the options say.
    ProgressBarInput in = Cueable(500, 1000, {pboRamp, pboSplit});
    in.cueable = false;
    cases.push_back({"idle bar", in, kRect, {{kRect, pbcIdle, true}}});
  }
  cases.push_back({"empty rectangle", Cueable(500, 1000), {10, 0, 5, 10}, {}});
  // The inner width is 98 pixels: the outro at 800 of 1000 starts at 1 + 78.4, cut to 79, and the
  // elapsed part at 250 ends at 1 + 24.5, cut to 25. The outro lies over the remaining part and
  // the elapsed part over both.
  cases.push_back({"outro and elapsed",
                   With(Cueable(250, 1000), ptOutro, 800),
                   kRect,
                   {{kRect, pbcElapsed, true},
                    {{1, 1, 99, 9}, pbcRemain, false},
                    {{79, 1, 99, 9}, pbcOutro, false},
                    {{1, 1, 25, 9}, pbcElapsed, false}}});
  // The upper bar ends at the last ramp, 400: position 100 is a quarter of it and the first ramp
  // half, hence the starts at 26 and 51. The lower bar still shows the whole item, 100 of 1000.
  // The halves overlap by one row of pixels, from 5 to 6.
  cases.push_back({"split ramp counts down to each ramp",
                   With(With(Cueable(100, 1000, {pboRamp, pboSplit}), ptRamp1, 200), ptRamp2, 400),
                   kRect,
                   {{{0, 0, 100, 6}, pbcElapsedRamp, true},
                    {{26, 1, 99, 5}, pbcRamp1, false},
                    {{51, 1, 99, 5}, pbcRamp2, false},
                    {{0, 5, 100, 10}, pbcElapsed, true},
                    {{1, 6, 99, 9}, pbcRemain, false},
                    {{1, 6, 10, 9}, pbcElapsed, false}}});
  // Only the stretch between the ramp passed at 200 and the next at 400 counts. Position 300 is
  // its middle, so the fill starts at 50, and the third ramp plays no part.
  cases.push_back({"nearest ramp from the ramp passed last",
                   With(With(With(Cueable(300, 1000, {pboRamp, pboNearestRamp}), ptRamp1, 200), ptRamp2, 400),
                        ptRamp3, 600),
                   kRect,
                   {{kRect, pbcElapsedRamp, true}, {{50, 1, 99, 9}, pbcRamp2, false}}});
  cases.push_back(
      {"split past the last ramp: only the main bar, whole height",
       With(Cueable(500, 1000, {pboRamp, pboSplit}), ptRamp1, 200),
       kRect,
       {{kRect, pbcElapsed, true}, {{1, 1, 99, 9}, pbcRemain, false}, {{1, 1, 50, 9}, pbcElapsed, false}}});
  {
    // In hook mode the bar runs from the hook in, not from zero, and the duration of 2000 is
    // ignored. Up to the fade at 500 it is (300 - 100) / 400, half the width; up to the hook out
    // at 600 it is 200 / 500, which ends at 40.
    ProgressBarInput hook =
        With(With(With(Cueable(300, 2000), ptHookIn, 100), ptHookOut, 600), ptHookFade, 500);
    hook.hookMode = true;
    hook.fadeOutEffectiveEnd = true;
    cases.push_back(
        {"hook ends at its fade",
         hook,
         kRect,
         {{kRect, pbcElapsed, true}, {{1, 1, 99, 9}, pbcRemain, false}, {{1, 1, 50, 9}, pbcElapsed, false}}});
    hook.fadeOutEffectiveEnd = false;
    cases.push_back(
        {"hook ends at hook out",
         hook,
         kRect,
         {{kRect, pbcElapsed, true}, {{1, 1, 99, 9}, pbcRemain, false}, {{1, 1, 40, 9}, pbcElapsed, false}}});
  }
  return cases;
}

TEST(ProgressBarGeometry, Table) {
  for (const BarCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<BarFill> fills = ProgressBarGeometry(c.input, c.rect);
    // Stops this test on a different count, since the loop below indexes both lists together.
    ASSERT_EQ(fills.size(), c.fills.size());
    for (std::size_t i = 0; i < fills.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(fills[i].rect, c.fills[i].rect);
      EXPECT_EQ(fills[i].role, c.fills[i].role);
      EXPECT_EQ(fills[i].outlined, c.fills[i].outlined);
    }
  }
}

TEST(ProgressBarGeometry, ThePainterFillsTheColoursOfTheRoles) {
  ProgressBarColors colors;
  // Each role gets its own grey, so a pixel tells which role painted it, and with equal channels
  // the byte order of a colour cannot matter.
  for (std::size_t i = 0; i < colors.colors.size(); ++i)
    colors.colors[i] = static_cast<TColor>(0x101010 * (i + 1));
  const std::vector<BarFill> fills =
      ProgressBarGeometry(With(Cueable(250, 1000), ptOutro, 800), {0, 0, 100, 10});
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    QImage image(120, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      // The painter lives in its own block so that painting has ended before the pixels are read.
      QPainter painter(&image);
      PaintProgressBar(fills, colors, QRect(0, 0, 100, 10), buffered, painter);
    }
    const auto rgb = [&](int x, int y) { return FromQColor(image.pixelColor(x, y)); };
    EXPECT_EQ(rgb(0, 0), colors.colors[static_cast<std::size_t>(pbcBorder)]);
    EXPECT_EQ(rgb(10, 5), colors.colors[static_cast<std::size_t>(pbcElapsed)]);
    EXPECT_EQ(rgb(50, 5), colors.colors[static_cast<std::size_t>(pbcRemain)]);
    EXPECT_EQ(rgb(90, 5), colors.colors[static_cast<std::size_t>(pbcOutro)]);
    EXPECT_EQ(rgb(110, 5), FromQColor(Qt::white));  // nothing outside the rectangle
  }
}

}  // namespace
}  // namespace kes::gui
