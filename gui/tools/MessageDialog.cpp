/*
 * Shows a modal message box whose children are placed by hand: the constructor measures the texts
 * in the dialog's font, ComputeMessageLayout turns the sizes into rectangles, and the widgets get
 * exactly those. The answer starts as the cancel index, and a click replaces it and sets chosen_,
 * which the closing handlers check before they write the cancel index again. MessageDlgEx keeps
 * the form on the stack and reads the answer after exec returns.
 */
#include "gui/tools/MessageDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>

#include "core/object/Exceptions.h"
#include "gui/tools/MessageDialogLayout.h"

namespace kes::gui {

namespace {
// The return value counts only when `has` comes back true; for mtCustom the pixmap is a filler.
QStyle::StandardPixmap IconOf(TMsgDlgType type, bool& has) {
  has = true;
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::mtError:
      return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::mtInformation:
      return QStyle::SP_MessageBoxInformation;
    case TMsgDlgType::mtConfirmation:
      return QStyle::SP_MessageBoxQuestion;
    case TMsgDlgType::mtCustom:
      break;
  }
  has = false;
  return QStyle::SP_MessageBoxInformation;
}
}  // namespace

TMessageForm::TMessageForm(const MessageRequest& request, QWidget* parent)
    : QDialog(parent), request_(request), result_(request.cancelIndex) {
  setObjectName(QStringLiteral("MessageForm"));
  const QString appTitle = QGuiApplication::applicationDisplayName();
  caption_ = MessageBoxCaption(request.type, request.caption, appTitle.toStdString());
  setWindowTitle(QString::fromStdString(caption_));
  setLayoutDirection(QGuiApplication::layoutDirection());

  const QFontMetrics fm(font());
  const QRect letters =
      fm.boundingRect(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Used as the screen when Qt reports no primary one.
  QRect screen(0, 0, 1024, 768);
  if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->availableGeometry();

  MessageLayoutInput in;
  // Whole-number average over the 52 letters: a width of 364 pixels gives 7.
  in.charWidth = letters.width() / 52;
  in.charHeight = fm.height();
  const QString message = QString::fromStdString(request.message);
  // The height of 100000 leaves the text practically unbounded downwards, so only the wrap width
  // shapes it.
  const QRect text = fm.boundingRect(QRect(0, 0, MessageWrapWidth(screen.width()), 100000),
                                     Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::TextExpandTabs, message);
  in.textWidth = text.width();
  in.textHeight = text.height();
  for (const std::string& b : request.buttons)
    in.captionWidths.push_back(fm.horizontalAdvance(QString::fromStdString(b).remove(QLatin1Char('&'))));
  // IconOf also fills in.hasIcon, so it has to run before the layout is computed.
  const QStyle::StandardPixmap pixmap = IconOf(request.type, in.hasIcon);
  in.rightToLeft = layoutDirection() == Qt::RightToLeft;
  in.screenWidth = screen.width();
  in.screenHeight = screen.height();
  const MessageLayout layout = ComputeMessageLayout(in);

  setFixedSize(layout.clientWidth, layout.clientHeight);
  // The layout counts from the screen's corner, so the origin of the available area is added: a
  // 40-pixel bar at the top moves the box down by 40.
  move(screen.left() + layout.left, screen.top() + layout.top);
  if (in.hasIcon) {
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image"));
    image->setPixmap(style()->standardIcon(pixmap).pixmap(32, 32));
    image->setGeometry(layout.icon.left, layout.icon.top, layout.icon.width, layout.icon.height);
  }
  auto* label = new QLabel(message, this);
  label->setObjectName(QStringLiteral("Message"));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setGeometry(layout.message.left, layout.message.top, layout.message.width, layout.message.height);
  for (int i = 0; i < static_cast<int>(request.buttons.size()); ++i) {
    auto* button =
        new QPushButton(QString::fromStdString(request.buttons[static_cast<std::size_t>(i)]), this);
    const PixelRect& r = layout.buttons[static_cast<std::size_t>(i)];
    button->setGeometry(r.left, r.top, r.width, r.height);
    // Push buttons in a dialog are auto-default unless told otherwise, and the default would then
    // follow the focus away from defaultIndex.
    button->setAutoDefault(false);
    if (i == request.defaultIndex) {
      button->setDefault(true);
      button->setFocus();
    }
    connect(button, &QPushButton::clicked, this, [this, i] {
      // Both fields are set before accept(), so a close handler that runs during it keeps the
      // pressed button's index.
      result_ = i;
      chosen_ = true;
      accept();
    });
    buttons_.push_back(button);
  }
  setAccessibleName(QString::fromStdString(caption_));
  setAccessibleDescription(message);
}

std::string TMessageForm::ClipboardText() const {
  return MessageClipboardText(caption_, request_.message, request_.buttons);
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
  // The modifiers must be Ctrl alone; Ctrl+Shift+C goes on to the base class.
  if (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier) {
    QApplication::beep();
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
      clipboard->setText(QString::fromStdString(ClipboardText()));
    }
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter presses the focused button (the default one until the focus moves).
    if (auto* focused = qobject_cast<QPushButton*>(focusWidget())) {
      focused->click();
      return;
    }
  }
  // The base class turns Escape into reject(), which is overridden below.
  QDialog::keyPressEvent(event);
}

void TMessageForm::closeEvent(QCloseEvent* event) {
  if (!chosen_) result_ = request_.cancelIndex;
  QDialog::closeEvent(event);
}

void TMessageForm::reject() {
  // Escape and the close box both answer the cancel index.
  if (!chosen_) result_ = request_.cancelIndex;
  QDialog::reject();
}

int MessageDlgEx(const MessageRequest& request, QWidget* parent) {
  TMessageForm form(request, parent);
  form.exec();
  return form.Result();
}

}  // namespace kes::gui
