// The layout designer on a plain host widget with child widgets, offscreen: the sorted list,
// the handles and mouse drags (QTest press, move, release), typed values, saving, discarding,
// the automatic layout, export and import through real INI files, the close question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "core/config/IniFileConfiguration.h"
#include "core/config/MemIniFile.h"
#include "core/tools/FileTools.h"
#include "gui/main/LayoutDesignerForm.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

using gui::LayoutBounds;
using gui::TLayoutDesignerForm;

// Runs the designer against a real INI configuration in a temporary folder and a bare host widget.
// Objects are children of host_, which owns them, and the designer is made on first use, so a test
// can prepare the host before the designer exists.
class LayoutDesignerTest : public ::testing::Test {
 protected:
  LayoutDesignerTest() {
    std::filesystem::create_directories(temp_ / "config");
    IniConfigurationOptions options;
    options.secretKeyFile = temp_ / "keys" / "secret.key";
    config_ = Make<TIniFileConfiguration>((temp_ / "config").string(), options);
    instance_->SetConfig(config_);
    host_.setObjectName(QStringLiteral("Host"));
    host_.resize(900, 700);
  }
  ~LayoutDesignerTest() override {
    // The designer goes first, while the instance still has its configuration, because its check
    // box state is kept there for the next designer.
    designer_.reset();
    instance_->SetConfig(nullptr);
  }
  /// A child of the host at `bounds`.
  QWidget* Child(const LayoutBounds& bounds, QWidget* parent = nullptr) {
    // The parent owns the widget. The explicit show() matters for a child added after its parent
    // became visible, since Qt leaves such a child hidden.
    auto* w = new QWidget(parent ? parent : &host_);
    w->setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
    w->show();
    return w;
  }
  // After designer_.reset() the next call builds a new designer on the same host and
  // configuration, which is how the tests check what outlives a designer.
  TLayoutDesignerForm& Designer() {
    if (!designer_)
      designer_ = std::make_unique<TLayoutDesignerForm>(nullptr, &host_, Ref<IInstanceData>(instance_.get()));
    return *designer_;
  }
  // Position relative to the parent widget, in the same form as the bounds given to Child, so the
  // two compare directly.
  static LayoutBounds Of(QWidget* w) { return {w->x(), w->y(), w->width(), w->height()}; }
  std::string LayoutFile() const { return (temp_ / "config" / "layout.ini").string(); }
  /// Presses handle `handle` of position `index`, moves the mouse by (dx, dy) in two steps and
  /// releases it, as a user would.
  void Drag(std::size_t index, int handle, int dx, int dy) {
    QFrame* frame = Designer().Position(index).Handle(handle);
    // The global position of the press is taken before anything moves and stays the fixed origin
    // for the whole drag.
    const QPoint start = frame->rect().center();
    const QPoint global = frame->mapToGlobal(start);
    QTest::mousePress(frame, Qt::LeftButton, Qt::NoModifier, start);
    // The handle moves with the object, so each step is given from where the press happened.
    for (int step = 1; step <= 2; ++step) {
      // A drag by 30 gives 15 and then 30: both steps are total distances from the press, not
      // increments. A designer that added them up would end at 45 and fail the tests.
      const QPoint to = global + QPoint(dx * step / 2, dy * step / 2);
      QTest::mouseMove(frame, frame->mapFromGlobal(to));
    }
    QTest::mouseRelease(frame, Qt::LeftButton, Qt::NoModifier, frame->mapFromGlobal(global + QPoint(dx, dy)));
  }

  TempFolder temp_;
  Ref<TestInstance> instance_ = Make<TestInstance>();
  Ref<TIniFileConfiguration> config_;
  QWidget host_;
  std::unique_ptr<TLayoutDesignerForm> designer_;
};

TEST_F(LayoutDesignerTest, TheListIsSortedByNameAndAnEqualNameGoesFirst) {
  TLayoutDesignerForm& d = Designer();
  // Both widgets get the same name below, so only the pointers can tell which of the two came
  // first in the list.
  QWidget* first = Child({0, 0, 10, 10});
  QWidget* second = Child({0, 0, 10, 10});
  for (const auto& [name, widget] :
       std::vector<std::pair<std::string, QWidget*>>{{"Player0_0", Child({0, 0, 10, 10})},
                                                     {"Cartwall", first},
                                                     {"Browser", Child({0, 0, 10, 10})},
                                                     {"Player0_1", Child({0, 0, 10, 10})},
                                                     {"browser", Child({0, 0, 10, 10})},
                                                     {"Cartwall", second}})
    d.AddControl(name, widget);
  QStringList shown;
  for (int i = 0; i < d.lbObjects->count(); ++i)
    shown << d.lbObjects->item(i)->text();
  // The order is by byte value: "B" (66) sorts before "P" (80) and "b" (98), which puts "browser"
  // last instead of next to "Browser".
  EXPECT_EQ(shown, (QStringList{"Browser", "Cartwall", "Cartwall", "Player0_0", "Player0_1", "browser"}));
  ASSERT_EQ(d.Count(), 6U);
  // Positions and list rows must stay parallel, because the tests use a row number and a position
  // index for the same object.
  for (std::size_t i = 0; i < d.Count(); ++i)
    EXPECT_EQ(d.Position(i).Name(), shown[static_cast<int>(i)].toStdString());
  // The later "Cartwall" was inserted in front of the earlier one, so it has index 1 and the first
  // has moved to index 2.
  EXPECT_EQ(d.Position(1).Control(), second);
  EXPECT_EQ(d.Position(2).Control(), first);
}

TEST_F(LayoutDesignerTest, HandlesSitAroundTheObjectOnTheSurfaceAboveThePanels) {
  // The object lies in a panel of its own, so its handles are converted to the host's coordinates.
  QWidget* panel = Child({50, 40, 400, 300});
  QWidget* object = Child({20, 30, 100, 60}, panel);
  QWidget* later = Child({0, 0, 900, 700});  // a panel made afterwards covers everything
  TLayoutDesignerForm& d = Designer();
  d.AddControl("Object", object);
  // isVisible() is true only when the ancestors are shown too, so the visibility checks on the
  // handle need the host on screen.
  host_.show();
  QFrame* corner = d.Position(0).Handle(4);
  EXPECT_EQ(corner->parentWidget(), &host_);
  // In host coordinates the object starts at 50 + 20 = 70 and 40 + 30 = 70. Its right edge is 170
  // and its bottom 130, and the 5 pixel square is centred there by going back 2, giving 168 and
  // 128.
  EXPECT_EQ(corner->geometry(), QRect(50 + 20 + 100 - 2, 40 + 30 + 60 - 2, 5, 5));
  // Handle 8 is the 8 pixel square in the middle: half of 100 and of 60 is added to the corner and
  // half the handle's size taken off, giving 116 and 96.
  EXPECT_EQ(d.Position(0).Handle(8)->geometry(), QRect(70 + 50 - 4, 70 + 30 - 4, 8, 8));
  // childAt returns the topmost child at a point. The covering panel was created last and would be
  // on top unless the handles are raised above it.
  EXPECT_EQ(host_.childAt(corner->geometry().center()), corner) << "covered by " << later;
  EXPECT_EQ(corner->cursor().shape(), Qt::SizeFDiagCursor);
  EXPECT_EQ(d.Position(0).Handle(8)->cursor().shape(), Qt::SizeAllCursor);
  // Selecting turns its handles red.
  d.lbObjects->setCurrentRow(0);
  EXPECT_EQ(corner->palette().color(QPalette::Window), QColor(Qt::red));
  // The check box hides and shows every handle, and is kept for the next time.
  d.cbResizing->setChecked(false);
  EXPECT_FALSE(corner->isVisible());
  d.cbResizing->setChecked(true);
  EXPECT_TRUE(corner->isVisible());
  d.cbResizing->setChecked(false);
  designer_.reset();
  // The fallback passed here is true, so reading false proves that the setting was really written
  // before the old designer was gone.
  EXPECT_FALSE(config_->ReadOnOff("preferences", "LayoutDesigner", "MouseResizing", true));
  EXPECT_FALSE(Designer().cbResizing->isChecked());
}

TEST_F(LayoutDesignerTest, DraggingHandleFourResizesAndHandleEightMoves) {
  QWidget* object = Child({100, 100, 200, 100});
  QWidget* other = Child({400, 400, 50, 50});
  TLayoutDesignerForm& d = Designer();
  // "Other" is added first but sorts after "Object" ("b" before "t"), so index 0 below is the
  // object to drag and index 1 the bystander.
  d.AddControl("Other", other);
  d.AddControl("Object", object);
  host_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  // The other object is selected on purpose, so that the drag has to change the selection by
  // itself. Selecting fills the edits, which must not count as a modification.
  d.lbObjects->setCurrentRow(1);  // "Other"
  EXPECT_FALSE(d.Modified());

  Drag(0, 4, 30, 20);
  // Handle 4 is the bottom right corner: width 200 + 30 and height 100 + 20, with the top left
  // corner unchanged.
  EXPECT_EQ(Of(object), (LayoutBounds{100, 100, 230, 120}));
  EXPECT_TRUE(d.Modified());
  EXPECT_EQ(d.lbObjects->currentRow(), 0) << "pressing a handle selects its object";
  EXPECT_EQ(d.edWidth->value(), 230);
  EXPECT_EQ(d.edHeight->value(), 120);
  EXPECT_FALSE(d.Position(0).Dragging());
  // The handle has followed the new corner to 328, 218; if it stayed behind, the next drag would
  // start away from the object.
  EXPECT_EQ(d.Position(0).Handle(4)->geometry().topLeft(), QPoint(100 + 230 - 2, 100 + 120 - 2));

  ScriptedPrompter prompter;
  d.SaveLayout();  // no answer: cancelled, still modified
  EXPECT_TRUE(d.Modified());
  // Answers are button indexes, and 0 is OK in the save question. Only a confirmed save clears the
  // modified state, which lets the next drag show that a move sets it again.
  prompter.answers = {0};
  d.SaveLayout();
  EXPECT_FALSE(d.Modified());

  Drag(0, 8, -40, 25);
  // Handle 8 shifts the position, 100 - 40 = 60 and 100 + 25 = 125, and leaves the size of the
  // earlier resize alone.
  EXPECT_EQ(Of(object), (LayoutBounds{60, 125, 230, 120}));
  EXPECT_TRUE(d.Modified());
  EXPECT_EQ(d.edLeft->value(), 60);
  EXPECT_EQ(d.edTop->value(), 125);
  EXPECT_EQ(Of(other), (LayoutBounds{400, 400, 50, 50}));
}

TEST_F(LayoutDesignerTest, TypedValuesTakeEffectOnEnterAndANonIntegerChangesNothing) {
  QWidget* object = Child({10, 20, 30, 40});
  TLayoutDesignerForm& d = Designer();
  d.AddControl("Object", object);
  d.show();
  // Keyboard focus belongs to the active window, so the designer is activated before setFocus and
  // typed keys are used.
  QApplication::setActiveWindow(&d);
  // Without a selection a value changes nothing.
  d.lbObjects->setCurrentRow(-1);
  d.edLeft->setValue(77);
  EXPECT_EQ(Of(object), (LayoutBounds{10, 20, 30, 40}));
  EXPECT_FALSE(d.Modified());

  d.lbObjects->setCurrentRow(0);
  EXPECT_EQ(d.edLeft->value(), 10);
  // The keys go to the line edit inside the spin box, because that is where a user's text
  // selection and typing happen.
  QLineEdit* edit = d.edLeft->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  d.edLeft->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "abc");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(Of(object), (LayoutBounds{10, 20, 30, 40}));
  EXPECT_FALSE(d.Modified());

  edit->selectAll();
  QTest::keyClicks(edit, "123");
  // The complete number is in the box by now but not yet applied. Applying each key would move the
  // object through 1 and 12 on the way to 123.
  EXPECT_EQ(object->x(), 10) << "a value takes effect on Enter, not with each key";
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(Of(object), (LayoutBounds{123, 20, 30, 40}));
  EXPECT_TRUE(d.Modified());

  // Beyond the range the box refuses the digit that would leave it.
  QLineEdit* width = d.edWidth->findChild<QLineEdit*>();
  d.edWidth->setFocus();
  width->selectAll();
  QTest::keyClicks(width, "60000");
  QTest::keyClick(width, Qt::Key_Return);
  // Only the upper limit is checked, so the test does not depend on how many of the typed digits
  // the box accepted.
  EXPECT_LE(object->width(), gui::kLayoutMaxValue);
  EXPECT_EQ(d.edWidth->maximum(), gui::kLayoutMaxValue);
  EXPECT_EQ(d.edWidth->minimum(), gui::kLayoutMinValue);
  // An arrow step applies at once.
  d.edHeight->setFocus();
  // One step from the original height of 40 gives 41 without Enter, unlike typed text.
  QTest::keyClick(d.edHeight, Qt::Key_Up);
  EXPECT_EQ(object->height(), 41);
}

TEST_F(LayoutDesignerTest, EveryControlIsReachedByTab) {
  Child({0, 0, 10, 10});
  TLayoutDesignerForm& d = Designer();
  d.AddControl("Object", Child({0, 0, 10, 10}));
  d.show();
  QApplication::setActiveWindow(&d);
  d.lbObjects->setFocus();
  // Focus arrives through the event loop, and the first Tab has to start from the list for the
  // count below to work out.
  ASSERT_TRUE(ProcessUntil([&] { return d.lbObjects->hasFocus(); }));
  std::vector<QWidget*> wanted{d.edLeft,  d.edTop,      d.edWidth,       d.edHeight,  d.cbResizing,
                               d.btnSave, d.btnDiscard, d.btnAutoLayout, d.btnExport, d.btnImport};
  std::vector<QWidget*> reached;
  // Ten controls and the list make eleven stops, so from the list the eleventh Tab is back at the
  // start and the twelfth is a spare.
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    // When the focus widget is a part inside a spin box, the loop climbs to the box itself, since
    // that is what the wanted list holds.
    while (focus && !std::count(wanted.begin(), wanted.end(), focus) && focus->parentWidget() &&
           qobject_cast<QSpinBox*>(focus->parentWidget()))
      focus = focus->parentWidget();
    reached.push_back(focus);
  }
  for (QWidget* w : wanted)
    EXPECT_TRUE(std::count(reached.begin(), reached.end(), w)) << w->objectName().toStdString();
  EXPECT_TRUE(std::count(reached.begin(), reached.end(), d.lbObjects)) << "Tab wraps back to the list";
}

TEST_F(LayoutDesignerTest, ExportThenImportOnAnotherLayoutGivesBackTheBounds) {
  QWidget* a = Child({11, 12, 13, 14});
  QWidget* b = Child({21, 22, 23, 24});
  Designer().AddControl("Player0_0", a);
  Designer().AddControl("Browser", b);
  const std::string file = temp_.File("exported.ini");
  // The target already has a comment and a foreign section, so the export must merge into the file
  // instead of replacing it.
  std::ofstream(file) << "; kept\n[Other]\nKey=Value\n";
  ScriptedPrompter prompter;
  prompter.fileAnswers.push_back(gui::FileAnswer{{file}, 1});
  Designer().ExportLayout();
  ASSERT_EQ(prompter.fileAsked.size(), 1U);
  EXPECT_EQ(prompter.fileAsked[0].title, "Export Layout");
  EXPECT_EQ(prompter.fileAsked[0].defaultExtension, "ini");
  TMemIniFile written{std::filesystem::path(file)};
  written.Load();
  // The foreign section stays in front and the exported ones follow in the sorted order of the
  // list, not in the order in which the objects were added.
  EXPECT_EQ(written.SectionNames(), (std::vector<std::string>{"Other", "Browser", "Player0_0"}));
  EXPECT_EQ(written.Get("Other", "Key"), "Value");

  // Another window with the same objects elsewhere.
  QWidget other;
  auto* a2 = new QWidget(&other);
  auto* b2 = new QWidget(&other);
  a2->setGeometry(500, 500, 50, 50);
  b2->setGeometry(600, 600, 60, 60);
  TLayoutDesignerForm second(nullptr, &other, Ref<IInstanceData>(instance_.get()));
  second.AddControl("Player0_0", a2);
  second.AddControl("Browser", b2);
  // Row 1 is "Player0_0", as "Browser" sorts first. Its imported Left of 11 is what the edit has
  // to show afterwards.
  second.lbObjects->setCurrentRow(1);
  prompter.fileAnswers.push_back(gui::FileAnswer{{file}, 1});
  second.ImportLayout();
  EXPECT_EQ(prompter.fileAsked.back().title, "Import Layout");
  EXPECT_EQ(Of(a2), Of(a));
  EXPECT_EQ(Of(b2), Of(b));
  EXPECT_TRUE(second.Modified());
  EXPECT_EQ(second.edLeft->value(), 11) << "the edits show the imported values";
  // "Other" names no object of that window: the one message says so.
  ASSERT_EQ(prompter.asked.size(), 1U);
  EXPECT_NE(prompter.asked[0].message.find("1 section(s)"), std::string::npos) << prompter.asked[0].message;
}

TEST_F(LayoutDesignerTest, AnImportedFileIsOutsideInput) {
  QWidget* object = Child({10, 20, 30, 40});
  QWidget* untouched = Child({1, 2, 3, 4});
  Designer().AddControl("Object", object);
  Designer().AddControl("Untouched", untouched);
  const std::string file = temp_.File("hand-written.ini");
  std::ofstream(file) << "[Object]\nLeft=12px\nTop=-7\nWidth=70000\nHeight=44\n[Nobody]\nLeft=1\n";
  ScriptedPrompter prompter;
  Designer().ImportFrom(file);
  // "12px" is no integer, so Left keeps 10. Top -7 is raised to 0, Width 70000 is cut to 5000 and
  // Height 44 is taken as it is: one value refused and two limited.
  EXPECT_EQ(Of(object), (LayoutBounds{10, 0, 5000, 44}));
  // An object without a section in the file keeps its bounds and is not part of the report; only
  // the section "Nobody", which matches no object, is counted.
  EXPECT_EQ(Of(untouched), (LayoutBounds{1, 2, 3, 4}));
  ASSERT_EQ(prompter.asked.size(), 1U) << "one message for everything";
  const std::string& message = prompter.asked[0].message;
  EXPECT_NE(message.find("1 value(s) that are no integer"), std::string::npos) << message;
  EXPECT_NE(message.find("2 value(s) were limited"), std::string::npos) << message;
  EXPECT_NE(message.find("1 section(s)"), std::string::npos) << message;
  // A file that is not there changes nothing.
  Designer().ImportFrom(temp_.File("missing.ini"));
  EXPECT_EQ(Of(object), (LayoutBounds{10, 0, 5000, 44}));
  // The second message belongs to the file that is not there: the failure is reported, not passed
  // over in silence.
  EXPECT_EQ(prompter.asked.size(), 2U);
}

TEST_F(LayoutDesignerTest, SaveDiscardAndTheAutomaticLayout) {
  QWidget* object = Child({10, 20, 30, 40});
  TLayoutDesignerForm& d = Designer();
  d.AddControl("Object", object);
  d.lbObjects->setCurrentRow(0);
  // With an object selected, setValue acts like a user's change: it moves the object and marks the
  // layout as modified.
  d.edLeft->setValue(15);
  ScriptedPrompter prompter;
  prompter.answers = {0};
  d.SaveLayout();
  ASSERT_EQ(prompter.asked.size(), 1U);
  EXPECT_EQ(prompter.asked[0].message, "Do you want to save the layout into layout.ini?");
  EXPECT_EQ(prompter.asked[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(prompter.asked[0].caption, "Confirmation");
  // The search text spans the section and all four keys, so it also fixes their order in the saved
  // file.
  EXPECT_NE(ReadWholeFile(LayoutFile()).find("[Object]\nLeft=15\nTop=20\nWidth=30\nHeight=40"),
            std::string::npos)
      << ReadWholeFile(LayoutFile());
  EXPECT_FALSE(d.Modified());

  // Discarding takes the file's values again; a missing key keeps the current value.
  config_->DeleteKey("layout", "Object", "Height");
  d.edLeft->setValue(99);
  d.edHeight->setValue(99);
  d.DiscardLayout();  // no answer: No, the default
  EXPECT_EQ(object->x(), 99);
  EXPECT_EQ(prompter.asked.back().message,
            "Do you want discard the layout and load the current layout.ini file?");
  EXPECT_EQ(prompter.asked.back().defaultIndex, 1) << "No is the default";
  prompter.answers = {0};
  d.DiscardLayout();
  // Left returns from 99 to the saved 15, while Height stays at 99 because nothing is stored for
  // it.
  EXPECT_EQ(Of(object), (LayoutBounds{15, 20, 30, 99}));
  EXPECT_FALSE(d.Modified());
  EXPECT_EQ(d.edLeft->value(), 15);

  // The automatic layout erases the category and its file; the object stays where it is.
  d.edTop->setValue(33);
  prompter.answers = {0};
  d.AutoLayout();
  // The question is the last message but one, because the notice about the restart follows it.
  // Only the question needs an answer.
  EXPECT_EQ(prompter.asked[prompter.asked.size() - 2].message,
            "Do you want discard the current layout and switch to automatic layout? This will delete your "
            "layout.ini file.");
  EXPECT_EQ(prompter.asked.back().message,
            "Layout file has been deleted. Restart Kestrova to enable automatic layout.");
  EXPECT_FALSE(std::filesystem::exists(LayoutFile()));
  EXPECT_FALSE(config_->SectionExists("layout", "Object"));
  EXPECT_FALSE(d.Modified());
  EXPECT_EQ(object->y(), 33);
}

// Each row gives the button index chosen (0 Yes, 1 No, 2 Cancel), whether the designer agrees to
// close and whether the width reaches the configuration. An unmodified layout closes without
// asking.
TEST_F(LayoutDesignerTest, TheCloseQuestionSavesDiscardsOrCancels) {
  struct Case {
    const char* name;
    bool modify;
    std::optional<int> answer;
    bool closes;
    bool saved;
  };
  const Case cases[] = {
      {"unchanged", false, std::nullopt, true, false},
      {"yes", true, 0, true, true},
      {"no", true, 1, true, false},
      {"cancel", true, 2, false, false},
  };
  for (const Case& c : cases) {
    // The "yes" case stores a width of 31. Without erasing it, the "no" and "cancel" cases would
    // read that value and look as if they had saved.
    config_->EraseCategory("layout");
    designer_.reset();
    QWidget* object = Child({10, 20, 30, 40});
    TLayoutDesignerForm& d = Designer();
    d.AddControl("Object", object);
    d.lbObjects->setCurrentRow(0);
    if (c.modify) d.edWidth->setValue(31);
    ScriptedPrompter prompter;
    if (c.answer) prompter.answers = {*c.answer};
    EXPECT_EQ(d.QueryClose(), c.closes) << c.name;
    EXPECT_EQ(prompter.asked.size(), c.modify ? 1U : 0U) << c.name;
    if (c.modify) {
      EXPECT_EQ(prompter.asked[0].buttons, (std::vector<std::string>{"Yes", "No", "Cancel"})) << c.name;
      EXPECT_EQ(prompter.asked[0].message, "Do you want to save the layout into layout.ini?") << c.name;
    }
    // The original width is 30 and the changed one 31, so -1, the fallback, can only mean that
    // nothing was stored.
    EXPECT_EQ(config_->ReadInteger("layout", "Object", "Width", -1), c.saved ? 31 : -1) << c.name;
    delete object;
  }
  // The window does not close by itself.
  QCloseEvent close;
  // A close event starts out accepted, so the designer has to refuse it actively for this check to
  // hold.
  QApplication::sendEvent(&Designer(), &close);
  EXPECT_FALSE(close.isAccepted());
  EXPECT_TRUE(Designer().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(Designer().windowType(), Qt::Tool);
}

}  // namespace
}  // namespace kes::test
