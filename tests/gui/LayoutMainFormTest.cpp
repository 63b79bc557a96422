// The layout main window on a real engine, offscreen: every part at its section of the layout
// file, the cascade where sections are missing, a cart wall window of its own, the background
// picture, and the designer mode with its close question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QToolBar>

#include "core/interfaces/IConfiguration.h"
#include "gui/base/QtConvert.h"
#include "gui/cartwall/CartWallForm.h"
#include "gui/main/LayoutDesignerForm.h"
#include "gui/main/LayoutMainForm.h"
#include "gui/main/ProgressPanel.h"
#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"
#include "gui/runtime/GuiRuntime.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/playout/engine/EngineTestSupport.h"

namespace kes::test {
namespace {

// Opens the layout window on the engine set up by the base class. The constructor switches off the
// cart wall and the progress bar to keep the set of parts small; a test changes settings and
// writes layout sections first and calls Open() afterwards, because the form takes its parts and
// places from the configuration while it opens.
class LayoutMainFormTest : public EngineTestBase {
 protected:
  LayoutMainFormTest() {
    Set("General", "PlaylistCount", "1");
    Set("Cartwall", "Enabled", "off");
    Config().WriteOnOff("gui", "ProgressBar", "Enabled", false);
  }
  ~LayoutMainFormTest() override {
    if (form_) {
      // Teardown comes before the destructor of the form, and the log is read after both, so
      // errors logged while closing down fail the test as well.
      form_->Teardown();
      form_.reset();
    }
    for (const auto& entry : instance_->Logger().Entries())
      EXPECT_NE(entry.category, lcError) << entry.text;
  }
  IConfiguration& Config() { return *instance_->GetConfig(); }
  // Writes all four keys of a section. Tests of incomplete sections write single keys themselves.
  void Layout(const std::string& section, const QRect& r) {
    Config().WriteInteger("layout", section, "Left", r.x());
    Config().WriteInteger("layout", section, "Top", r.y());
    Config().WriteInteger("layout", section, "Width", r.width());
    Config().WriteInteger("layout", section, "Height", r.height());
  }
  gui::TLayoutMainForm& Open() {
    form_ = std::make_unique<gui::TLayoutMainForm>(data_);
    // Building places the decks and the progress strip; the toolbar and the playlists follow at
    // the first show. That part runs through the event loop, so the toolbar's arrival on the
    // canvas is awaited before a test looks at any geometry.
    form_->Build();
    form_->show();
    EXPECT_TRUE(ProcessUntil([&] { return form_->MainToolbar()->parentWidget() == form_->Canvas(); }));
    QApplication::processEvents();
    return *form_;
  }

  // Declared before form_, so it is destroyed after it. The designer switch is set here and not
  // passed to the form, which takes it up when it opens.
  gui::GuiRuntime runtime_{QCoreApplication::applicationDirPath().toStdString(), root_.File("")};
  std::unique_ptr<gui::TLayoutMainForm> form_;
};

TEST_F(LayoutMainFormTest, EveryPartTakesItsSectionAndMissingOnesCascade) {
  Config().WriteOnOff("gui", "ProgressBar", "Enabled", true);
  Layout("Player0_1", QRect(300, 200, 250, 90));
  Config().WriteInteger("layout", "Playlist0", "Left", 333);  // the other keys are missing
  Config().WriteString("layout", "Toolbar", "Top", "high");   // no integer: the default
  gui::TLayoutMainForm& form = Open();
  EXPECT_FALSE(form.DesignerMode());
  EXPECT_EQ(form.Designer(), nullptr);
  // Placed in this order: the decks and the progress strip at once, the rest at the first show.
  struct Case {
    const char* name;
    QWidget* part;
    QRect expected;
  };
  // The offset is 20 times the number of parts placed before, and parts with a section of their
  // own count too. "Player0_1" is second and uses its section, yet "ProgressBar" is third and
  // lands at 40, 40. Defaults work key by key: "Playlist0" is fifth and takes Left 333 from the
  // file and Top 80 from the cascade, and the unreadable Top of "Toolbar" falls back to 60.
  const Case cases[] = {
      {"Player0_0", form.Player(0, 0), QRect(0, 0, 200, 100)},
      {"Player0_1", form.Player(0, 1), QRect(300, 200, 250, 90)},
      {"ProgressBar", form.ProgressPanel(), QRect(40, 40, 200, 100)},
      {"Toolbar", form.MainToolbar(), QRect(60, 60, 200, 100)},
      {"Playlist0", form.PlaylistWindow(0), QRect(333, 80, 200, 100)},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.part, nullptr) << c.name;
    EXPECT_EQ(c.part->geometry(), c.expected) << c.name;
    EXPECT_EQ(c.part->parentWidget(), form.Canvas()) << c.name;
    EXPECT_TRUE(c.part->isVisible()) << c.name;
  }
  EXPECT_EQ(form.PlacedCount(), 5);
  EXPECT_EQ(form.centralWidget(), form.Canvas());
}

TEST_F(LayoutMainFormTest, ACartWallWindowOfItsOwnTakesItsLayoutOverTheStoredPosition) {
  Set("Cartwall", "Enabled", "on");
  Config().WriteOnOff("gui", "Cartwall", "OwnWindow", true);
  {
    // Stores a competing window position through a throwaway widget. It differs from the layout
    // section in all four values, so the result shows which one was used.
    QWidget stored;
    stored.setGeometry(700, 450, 320, 240);
    gui::SaveWindowPosition(Config(), "Cartwall", stored);
  }
  Layout("Cartwall", QRect(120, 140, 500, 300));
  gui::TLayoutMainForm& form = Open();
  ASSERT_NE(form.Cartwall(), nullptr);
  ASSERT_TRUE(form.CartwallOwnWindow());
  // As a window of its own the cart wall is not a child of the canvas, so the layout values are
  // screen positions here; the embedded one takes them relative to the canvas.
  EXPECT_TRUE(form.Cartwall()->isWindow());
  EXPECT_EQ(form.Cartwall()->geometry(), QRect(120, 140, 500, 300));
}

TEST_F(LayoutMainFormTest, AnEmbeddedCartWallIsOnePartOfTheCanvas) {
  Set("Cartwall", "Enabled", "on");
  Layout("Cartwall", QRect(10, 400, 600, 200));
  gui::TLayoutMainForm& form = Open();
  ASSERT_NE(form.Cartwall(), nullptr);
  EXPECT_EQ(form.Cartwall()->parentWidget(), form.Canvas());
  EXPECT_EQ(form.Cartwall()->geometry(), QRect(10, 400, 600, 200));
  EXPECT_TRUE(form.Cartwall()->isVisible());
}

TEST_F(LayoutMainFormTest, TheBackgroundIsPaintedAndAnUnreadablePictureIsReported) {
  // The picture is larger than the 900 by 600 window, so the sampled corner lies within it.
  QImage picture(1280, 800, QImage::Format_RGB32);
  picture.fill(QColor(12, 34, 56));
  ASSERT_TRUE(picture.save(QString::fromStdString(root_.File("back.png"))));
  Config().WriteString("skin", "MainWindow", "Background", "back.png");  // in the root folder
  // Moves the playlist to the top left, away from the bottom right corner where the background
  // colour is read.
  Layout("Playlist0", QRect(0, 0, 100, 100));
  gui::TLayoutMainForm& form = Open();
  form.resize(900, 600);
  QApplication::processEvents();
  EXPECT_FALSE(form.Canvas()->Background().isNull());
  const QImage shown = form.Canvas()->grab().toImage();
  EXPECT_EQ(shown.pixelColor(shown.width() - 5, shown.height() - 5), QColor(12, 34, 56));
  // The first form has to be shut down completely before Open() replaces the pointer that holds
  // it.
  form_->Teardown();
  form_.reset();

  std::ofstream(root_.File("broken.png")) << "not a picture";
  Config().WriteString("skin", "MainWindow", "Background", root_.File("broken.png"));
  // The prompter must exist before Open(), because the message about the picture appears while the
  // window is being opened.
  ScriptedPrompter prompter;
  gui::TLayoutMainForm& again = Open();
  ASSERT_EQ(prompter.asked.size(), 1U);
  // rfind with position 0 tests for a prefix: it yields 0 only when the message starts with this
  // text.
  EXPECT_EQ(prompter.asked[0].message.rfind("Error loading skin: ", 0), 0U) << prompter.asked[0].message;
  EXPECT_NE(prompter.asked[0].message.find("broken.png"), std::string::npos) << prompter.asked[0].message;
  // A picture that cannot be read costs the background alone; the window still opens with its
  // decks.
  EXPECT_TRUE(again.Canvas()->Background().isNull());
  EXPECT_TRUE(again.isVisible());
  EXPECT_NE(again.Player(0, 0), nullptr);
}

TEST_F(LayoutMainFormTest, TheDesignerWorksOnThePartsAndAsksBeforeTheWindowCloses) {
  Layout("Player0_1", QRect(300, 200, 250, 90));
  // The switch matters while the form opens. It is turned off again right after, and the form
  // stays in designer mode.
  runtime_.SetDesigner(true);
  gui::TLayoutMainForm& form = Open();
  runtime_.SetDesigner(false);
  ASSERT_TRUE(form.DesignerMode());
  gui::TLayoutDesignerForm* designer = form.Designer();
  ASSERT_NE(designer, nullptr);
  EXPECT_TRUE(designer->isVisible());
  EXPECT_EQ(designer->Surface(), form.Canvas());
  QStringList names;
  for (int i = 0; i < designer->lbObjects->count(); ++i)
    names << designer->lbObjects->item(i)->text();
  // Only parts that exist are offered, sorted by name; the cart wall and the progress bar are off
  // in this test.
  EXPECT_EQ(names, (QStringList{"Player0_0", "Player0_1", "Playlist0", "Toolbar"}));

  // Handle 4 of the second deck, dragged by the mouse.
  gui::TControlPosition* deck = designer->Find("Player0_1");
  ASSERT_NE(deck, nullptr);
  EXPECT_EQ(deck->Control(), form.Player(0, 1));
  QFrame* handle = deck->Handle(4);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->parentWidget(), form.Canvas());
  const QPoint press = handle->rect().center();
  const QPoint global = handle->mapToGlobal(press);
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, press);
  // The distance is measured from the global position of the press, as the handle moves along with
  // the deck.
  QTest::mouseMove(handle, handle->mapFromGlobal(global + QPoint(50, 10)));
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, handle->mapFromGlobal(global + QPoint(50, 10)));
  // The deck grows from 250 by 90 to 300 by 100 and keeps its top left corner.
  EXPECT_EQ(form.Player(0, 1)->geometry(), QRect(300, 200, 300, 100));
  EXPECT_TRUE(designer->Modified());

  // Closing asks the designer's question; Cancel keeps the window open.
  ScriptedPrompter prompter;
  // closedForGood tells a real close from a refused one: the flag has to stay false after Cancel
  // and become true after Yes.
  bool closed = false;
  QObject::connect(&form, &gui::TMainForm::closedForGood, [&] { closed = true; });
  prompter.answers = {2};
  form.close();
  ASSERT_EQ(prompter.asked.size(), 1U);
  EXPECT_EQ(prompter.asked[0].message, "Do you want to save the layout into layout.ini?");
  EXPECT_FALSE(closed);
  EXPECT_TRUE(form.isVisible());
  // Yes saves the layout and lets the window close.
  prompter.answers = {0};
  form.close();
  EXPECT_TRUE(closed);
  // The width from the drag reached the configuration; -1 would mean the section had no such
  // value.
  EXPECT_EQ(Config().ReadInteger("layout", "Player0_1", "Width", -1), 300);
  EXPECT_FALSE(designer->isVisible());
}

}  // namespace
}  // namespace kes::test
