#pragma once

#include <QDialog>
#include <QPushButton>
#include <string>
#include <vector>

#include "gui/runtime/Prompter.h"

namespace kes::gui {

/// The message box with caller-given button captions; result() after it closes is the index of
/// the pressed button (the cancel index for Escape and the close box). GUI thread only; Qt
/// parent ownership. Ctrl+C copies its text.
class TMessageForm final : public QDialog {
  Q_OBJECT
 public:
  explicit TMessageForm(const MessageRequest& request, QWidget* parent = nullptr);

  int Result() const noexcept { return result_; }
  const std::vector<QPushButton*>& Buttons() const noexcept { return buttons_; }
  /// The text Ctrl+C puts on the clipboard.
  std::string ClipboardText() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 public:
  void reject() override;

 private:
  MessageRequest request_;
  std::string caption_;
  std::vector<QPushButton*> buttons_;
  int result_;
  bool chosen_ = false;
};

/// Shows the box modally and answers the pressed button's index. Use Prompter().Message in
/// windows; this is what the default prompter runs.
int MessageDlgEx(const MessageRequest& request, QWidget* parent = nullptr);

}  // namespace kes::gui
