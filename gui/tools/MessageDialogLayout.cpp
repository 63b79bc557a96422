/*
 * Holds the message box's arithmetic and text building, free of widgets. Distances are written in
 * dialog units, quarters of the average character width and eighths of its height, and MulDiv
 * scales them to pixels, so the box grows with the font. ComputeMessageLayout stacks the icon and
 * text above one centred row of equally wide buttons.
 */
#include "gui/tools/MessageDialogLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kes::gui {

// The product is taken in 64 bits so that it cannot overflow. Half the divisor is added to the
// magnitude and the sign put back last: 10 * 7 / 4 gives (70 + 2) / 4 = 18, and -10 gives -18. A
// zero divisor answers -1.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t p = static_cast<std::int64_t>(a) * b;
  const std::int64_t half = std::abs(static_cast<std::int64_t>(c)) / 2;
  const bool negative = (p < 0) != (c < 0);
  const std::int64_t q = (std::abs(p) + half) / std::abs(static_cast<std::int64_t>(c));
  return static_cast<int>(negative ? -q : q);
}

int MessageWrapWidth(int screenWidth) {
  return screenWidth / 2;
}

MessageLayout ComputeMessageLayout(const MessageLayoutInput& in) {
  const int cw = in.charWidth, ch = in.charHeight;
  const int hMargin = MulDiv(8, cw, 4), vMargin = MulDiv(8, ch, 8);
  const int hSpacing = MulDiv(10, cw, 4), vSpacing = MulDiv(10, ch, 8);
  int buttonWidth = MulDiv(50, cw, 4);
  const int buttonHeight = MulDiv(14, ch, 8), buttonSpacing = MulDiv(4, cw, 4);
  // The widest caption plus 8 pixels widens all the buttons: with cw = 7 the minimum is 88, and a
  // caption of 100 makes each 108.
  for (int w : in.captionWidths)
    if (w + 8 > buttonWidth) buttonWidth = w + 8;

  constexpr int kIcon = 32;
  const int iconTextWidth = in.textWidth + (in.hasIcon ? kIcon + hSpacing : 0);
  const int iconTextHeight = in.hasIcon ? std::max(in.textHeight, kIcon) : in.textHeight;
  const int n = static_cast<int>(in.captionWidths.size());
  const int groupWidth = n > 0 ? n * buttonWidth + (n - 1) * buttonSpacing : 0;

  MessageLayout out;
  out.clientWidth = std::max(iconTextWidth, groupWidth) + 2 * hMargin;
  out.clientHeight = iconTextHeight + vSpacing + buttonHeight + 2 * vMargin;
  out.left = in.screenWidth / 2 - out.clientWidth / 2;
  out.top = in.screenHeight / 2 - out.clientHeight / 2;
  if (in.hasIcon) out.icon = {hMargin, vMargin, kIcon, kIcon};
  // The difference is 0 without an icon, else 32 plus the spacing; with cw = 7 the label starts at
  // 32 + 18 + 14 = 64.
  int labelLeft = iconTextWidth - in.textWidth + hMargin;
  if (in.rightToLeft) labelLeft = out.clientWidth - labelLeft - in.textWidth;
  out.message = {labelLeft, vMargin, in.textWidth, in.textHeight};
  int x = (out.clientWidth - groupWidth) / 2;
  const int top = iconTextHeight + vMargin + vSpacing;
  for (int i = 0; i < n; ++i) {
    out.buttons.push_back({x, top, buttonWidth, buttonHeight});
    x += buttonWidth + buttonSpacing;
  }
  return out;
}

std::string MessageClipboardText(const std::string& caption, const std::string& message,
                                 const std::vector<std::string>& buttons) {
  const std::string divider = std::string(27, '-') + "\n";
  std::string text = divider + caption + "\n" + divider + message + "\n" + divider;
  for (const std::string& b : buttons) {
    for (char c : b)
      if (c != '&') text += c;
    text += "   ";
  }
  text += "\n" + divider;
  return text;
}

std::string MessageBoxCaption(TMsgDlgType type, const std::string& caption, const std::string& appTitle) {
  return type == TMsgDlgType::mtCustom ? appTitle : caption;
}

}  // namespace kes::gui
