#pragma once

#include <string>
#include <vector>

#include "gui/runtime/Prompter.h"

namespace kes::gui {

/// A rectangle in pixels (Qt-free).
struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

/// What the message box's layout is computed from: the average character size of the dialog's
/// font, the measured sizes of the wrapped message and of each caption, and the screen.
struct MessageLayoutInput {
  int charWidth = 0;   // width of the 52 letters A-Z a-z div 52
  int charHeight = 0;  // their height
  int textWidth = 0;   // the message wrapped into half the screen width
  int textHeight = 0;
  std::vector<int> captionWidths;  // each button caption on one line
  bool hasIcon = false;
  bool rightToLeft = false;
  int screenWidth = 0;
  int screenHeight = 0;
};

/// The box's geometry: client size, icon, message label and the buttons left to right.
struct MessageLayout {
  int clientWidth = 0;
  int clientHeight = 0;
  PixelRect icon;  // empty without an icon
  PixelRect message;
  std::vector<PixelRect> buttons;
  int left = 0;  // window position centred on the screen (for a window of the client size)
  int top = 0;
};

/// a * b / c rounded to the nearest integer (halves away from zero).
int MulDiv(int a, int b, int c);
/// The message box's layout from the measured sizes. Pure; any thread.
MessageLayout ComputeMessageLayout(const MessageLayoutInput& in);
/// The maximum width the message wraps into: half the screen.
int MessageWrapWidth(int screenWidth);
/// The text Ctrl+C copies: dividers, caption, message and the button captions without "&".
std::string MessageClipboardText(const std::string& caption, const std::string& message,
                                 const std::vector<std::string>& buttons);
/// The caption the box shows: the application's title for the custom type, else `caption`.
std::string MessageBoxCaption(TMsgDlgType type, const std::string& caption, const std::string& appTitle);

}  // namespace kes::gui
