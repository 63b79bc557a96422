/*
 * Exercises the message box at three depths: the running modal dialog, the form built but not run,
 * and the bare layout arithmetic. The modal tests queue an action on the event loop, enter
 * MessageDlgEx and read back the index of the button that ended the box. The default, cancel and
 * result indices all count positions in the request's button list. The last test puts a scripted
 * prompter in place of the dialog and looks at the requests ShowConfirmation builds.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>

#include "gui/runtime/Prompter.h"
#include "gui/tools/MessageDialog.h"
#include "gui/tools/MessageDialogLayout.h"
#include "tests/gui/GuiTestSupport.h"

namespace kes::gui {
namespace {

MessageRequest YesNoCancel() {
  MessageRequest r;
  r.message = "Save changes to playlist?";
  r.type = TMsgDlgType::mtConfirmation;
  r.caption = "Confirmation";
  r.buttons = {"&Yes", "&No", "Cancel"};
  r.defaultIndex = 0;
  r.cancelIndex = 2;
  return r;
}

/// Runs MessageDlgEx and does `act` on the box once it is shown; answers the result.
int RunWith(const MessageRequest& request, const std::function<void(TMessageForm&)>& act) {
  // Queued before MessageDlgEx blocks, so it fires inside the dialog's own event loop, when the
  // box is the active modal widget. The captured references stay valid because RunWith returns
  // only after that loop ends.
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    act(*form);
  });
  return MessageDlgEx(request);
}

TEST(MessageDlgEx, KeysClicksAndCloseGiveTheButtonIndex) {
  struct Case {
    const char* name;
    std::function<void(TMessageForm&)> act;
    int expected;
  };
  const std::vector<Case> cases = {
      {"Enter", [](TMessageForm& f) { QTest::keyClick(&f, Qt::Key_Return); }, 0},
      {"Escape", [](TMessageForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }, 2},
      {"click No", [](TMessageForm& f) { QTest::mouseClick(f.Buttons()[1], Qt::LeftButton); }, 1},
      {"close box", [](TMessageForm& f) { f.close(); }, 2},
      {"Tab then Enter",
       [](TMessageForm& f) {
         // The key below goes to the form, not to the button, so the form must answer with the
         // focused button (1) instead of the default one (0).
         f.Buttons()[1]->setFocus();
         QTest::keyClick(&f, Qt::Key_Return);
       },
       1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RunWith(YesNoCancel(), c.act), c.expected) << c.name;
}

TEST(MessageDlgEx, CtrlCCopiesTheBoxAsText) {
  RunWith(YesNoCancel(), [](TMessageForm& f) {
    QTest::keyClick(&f, Qt::Key_C, Qt::ControlModifier);
    // Copying leaves the box open; without this the modal loop would not end.
    f.reject();
  });
  // The expected text drops the "&" of "&Yes" and puts three spaces after each caption, the last
  // one included.
  const std::string divider(27, '-');
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            divider + "\nConfirmation\n" + divider + "\nSave changes to playlist?\n" + divider +
                "\nYes   No   Cancel   \n" + divider + "\n");
}

TEST(MessageDlgEx, WideCaptionsWidenAllButtonsAndLongTextWraps) {
  MessageRequest r = YesNoCancel();
  r.buttons = {"OK", "Remove every selected item from the playlist now"};
  // Each replace swaps one character for a space, leaving unbroken runs of 100, 599, 799 and 499
  // characters with few places to wrap.
  r.message = std::string(2000, 'x').replace(100, 1, " ").replace(700, 1, " ").replace(1500, 1, " ") +
              " and a few more words to wrap";
  TMessageForm form(r);
  ASSERT_EQ(form.Buttons().size(), 2u);
  EXPECT_EQ(form.Buttons()[0]->width(), form.Buttons()[1]->width());
  EXPECT_GT(form.Buttons()[0]->width(),
            form.Buttons()[0]->fontMetrics().horizontalAdvance(QStringLiteral("Remove every")));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const auto* label = form.findChild<QLabel*>(QStringLiteral("Message"));
  ASSERT_NE(label, nullptr);
  EXPECT_LE(label->width(), screen.width() / 2);
  EXPECT_GT(label->height(), label->fontMetrics().height());  // wrapped onto several lines
  EXPECT_NE(form.findChild<QLabel*>(QStringLiteral("Image")), nullptr);
}

TEST(MessageDlgEx, CustomBoxShowsTheApplicationTitleAndNoIcon) {
  // The request still carries the caption "Confirmation", so a custom box has to pass over it for
  // its title.
  MessageRequest r = YesNoCancel();
  r.type = TMsgDlgType::mtCustom;
  TMessageForm form(r);
  EXPECT_EQ(form.windowTitle(), QGuiApplication::applicationDisplayName());
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("Image")), nullptr);
}

TEST(MessageLayout, MetricsFollowTheAverageCharacter) {
  MessageLayoutInput in;
  in.charWidth = 8;
  in.charHeight = 16;
  in.textWidth = 200;
  in.textHeight = 32;
  in.captionWidths = {20, 30};
  in.hasIcon = true;
  in.screenWidth = 1280;
  in.screenHeight = 800;
  const MessageLayout l = ComputeMessageLayout(in);
  // margins 16/16, spacing 20/20, buttons 100 x 28 spaced 8
  EXPECT_EQ(l.icon, (PixelRect{16, 16, 32, 32}));
  EXPECT_EQ(l.message, (PixelRect{16 + 32 + 20, 16, 200, 32}));
  // 200 + 32 + 20 + 32 = 284 wide; the height below is 32 + 20 + 28 + 32 = 112.
  EXPECT_EQ(l.clientWidth, 200 + 32 + 20 + 2 * 16);
  EXPECT_EQ(l.clientHeight, 32 + 20 + 28 + 2 * 16);
  ASSERT_EQ(l.buttons.size(), 2u);
  // Two buttons and their gap take 208, centred in 284: the first starts at 38, the second at 146.
  EXPECT_EQ(l.buttons[0], (PixelRect{(l.clientWidth - 208) / 2, 32 + 16 + 20, 100, 28}));
  EXPECT_EQ(l.buttons[1].left, l.buttons[0].left + 108);
  EXPECT_EQ(MulDiv(7, 3, 2), 11);  // 10.5 rounds up
  // Halves round away from zero; plain integer division would give 10 and -10.
  EXPECT_EQ(MulDiv(-7, 3, 2), -11);
}

TEST(Prompter, ShowConfirmationAsksThroughTheSeam) {
  test::ScriptedPrompter fake;
  // Used up in order: 0 is Yes and gives true, 1 is No and gives false.
  fake.answers = {0, 1};
  EXPECT_TRUE(ShowConfirmation("Remove selected items?"));
  EXPECT_FALSE(ShowConfirmation("Exit anyway?", false));
  const std::vector<MessageRequest>& asked = fake.asked;
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].caption, "Confirmation");
  EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(asked[0].defaultIndex, 0);
  EXPECT_EQ(asked[1].defaultIndex, 1);
  EXPECT_EQ(asked[1].cancelIndex, 1);
  EXPECT_EQ(asked[1].type, TMsgDlgType::mtConfirmation);
}

}  // namespace
}  // namespace kes::gui
