/*
 * Checks how GUI settings move between memory, INI files and Qt objects: option sets, tree
 * columns, window placements, colours, fonts and the item type check list. The round-trip tests
 * save through an IniRoot, reopen it so that only what reached the disk counts, and load with
 * defaults or starting values that differ from the saved ones. A value that was never stored
 * therefore shows up as a failure. The window tests depend on two screens side by side, 1280x800
 * and 1024x768, which the test program's main sets up before Qt starts.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QScreen>
#include <QStandardItemModel>
#include <QTreeView>
#include <QWidget>
#include <fstream>
#include <sstream>

#include "gui/base/GUIOptions.h"
#include "gui/base/ItemTypeCheckList.h"
#include "gui/base/QtConvert.h"
#include "tests/core/configobject/IniTestInstance.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes::gui {
namespace {

/// A root folder with a real INI configuration; `Reopen` reads the files again from disk.
class IniRoot {
 public:
  IniRoot() { Reopen(); }
  // Releases the old instance before building the new one on the same folder, so the two never
  // overlap. References obtained from Config() or Instance() before this call must not be used
  // after it.
  void Reopen() {
    instance_.Reset();
    instance_ = Make<test::IniTestInstance>((folder_.Path() / "config").string());
  }
  IConfiguration& Config() { return instance_->Ini(); }
  test::TestInstance& Instance() { return instance_->Base(); }
  // The category names the file. A missing file gives an empty string, so a check that some text
  // is absent also holds when nothing was written at all.
  std::string FileText(const std::string& category) {
    std::ifstream in(folder_.Path() / "config" / (category + ".ini"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  // Declared before the instance so that it is destroyed after it: the folder must outlast the
  // configuration that works inside it.
  test::TempFolder folder_;
  Ref<test::IniTestInstance> instance_;
};

TEST(GuiTypes, NamesCaptionsAndKeys) {
  EXPECT_EQ(GetMainFormOptionName(mfoRememberPosition), "RememberPosition");
  EXPECT_EQ(GetMainFormOptionCaption(mfoSmallIcons), "Use small icons");
  // 40 lies outside the enumeration and must give the placeholder caption instead of reading past
  // a table.
  EXPECT_EQ(GetMainFormOptionCaption(static_cast<TMainFormOption>(40)), "???");
  EXPECT_EQ(GetPlaylistGUIOptionName(plgoEOFWarningOverlay), "EOFWarningOverlay");
  EXPECT_EQ(GetPlayerOptionCaption(poCueMode), "Use \"stutter\" mode while cueing");
  EXPECT_EQ(GetPlayerButtonKey(btnStart), "ShowStartButton");
  EXPECT_EQ(GetPlayerButtonLowerName(btnFadeOut), "fadeout");
  EXPECT_EQ(GetPlayerButtonCaption(btnJump), GetPlayerButtonCaption(btnNext));
  EXPECT_EQ(GetPlayerDisplayModeName(dmBacktime), "Backtime");
  EXPECT_EQ(GetProgressBarOptionName(pboIgnoreCartwall), "IgnoreCartwall");
  EXPECT_EQ(GetPlaylistFontCategoryName(plfcComment), "Comment");
  EXPECT_EQ(GetPlayerFontCategoryName(pfcState), "State");
  EXPECT_EQ(GetBrowserOptionCaption(boSaveWithDesktop), "Save within desktop files (.kxd)");
  EXPECT_EQ(GetCartwallOptionName(cwoFavoritesButtons), "FavoritesButtons");
  EXPECT_EQ(GetBrowserCommandText(0), "FOCUS");
  EXPECT_EQ(GetBrowserCommandText(9), "TOGGLE SELECT");
  // Valid indices run from 0 to 9; the neighbours on both sides give an empty text.
  EXPECT_EQ(GetBrowserCommandText(10), "");
  EXPECT_EQ(GetBrowserCommandText(-1), "");
  EXPECT_EQ(EnumCount<TPlaylistGUIOption>(), 23u);
  EXPECT_EQ(EnumCount<TPlayerButton>(), 12u);
}

TEST(GuiOptions, SetsRoundTripThroughIniFiles) {
  IniRoot root;
  SaveMainFormOptions(root.Config(), "gui", "Main", {mfoStatusBar, mfoSmallIcons});
  SavePlaylistGUIOptions(root.Config(), "gui", "Playlist", {plgoExtended, plgoBreakDuration});
  SaveControlBarOptions(root.Config(), "gui", "Bar", {cboBottom});
  SaveCartwallOptions(root.Config(), "gui", "Cart", {});
  SaveBrowserOptions(root.Config(), "gui", "Browser", AllMembers<TBrowserOption>());
  SavePlayerDisplayMode(root.Config(), "gui", "Player", "DisplayMode", dmBoth);
  root.Reopen();
  // The default is every option, so the result can only match if the options left out were stored
  // as off.
  EXPECT_EQ(LoadMainFormOptions(root.Config(), "gui", "Main", AllMembers<TMainFormOption>()),
            TMainFormOptions({mfoStatusBar, mfoSmallIcons}));
  EXPECT_EQ(LoadPlaylistGUIOptions(root.Config(), "gui", "Playlist", {}),
            TPlaylistGUIOptions({plgoExtended, plgoBreakDuration}));
  EXPECT_EQ(LoadControlBarOptions(root.Config(), "gui", "Bar", {cboVisible}),
            TControlBarOptions({cboBottom}));
  // An empty set that was saved is not the same as a missing one: the stored off values beat the
  // cwoToolbar default.
  EXPECT_EQ(LoadCartwallOptions(root.Config(), "gui", "Cart", {cwoToolbar}), TCartwallOptions());
  EXPECT_EQ(LoadBrowserOptions(root.Config(), "gui", "Browser", {}), AllMembers<TBrowserOption>());
  EXPECT_EQ(LoadPlayerDisplayMode(root.Config(), "gui", "Player", "DisplayMode", dmElapsed), dmBoth);
  // Missing keys give the defaults.
  EXPECT_EQ(LoadCartwallWindowOptions(root.Config(), "gui", "None", {cwwoAlwaysOnTop}),
            TCartwallWindowOptions({cwwoAlwaysOnTop}));
  const std::string text = root.FileText("gui");
  EXPECT_NE(text.find("StatusBar=on"), std::string::npos) << text;
  EXPECT_NE(text.find("RememberPosition=off"), std::string::npos) << text;
}

TEST(GuiOptions, MaskedWritersTouchOnlyTheMask) {
  IniRoot root;
  SavePlayerOptions(root.Config(), "gui", "P", {}, AllMembers<TPlayerOption>());
  EXPECT_EQ(root.FileText("gui").find("TruncateTime"), std::string::npos);  // empty mask writes nothing

  // The first set is the mask of keys to write, the second holds the values. This call writes
  // every player option, with only poDragging on.
  SavePlayerOptions(root.Config(), "gui", "P", AllMembers<TPlayerOption>(), {poDragging});
  // Both masked keys are rewritten: poTruncateTime turns on, and poDragging turns off because it
  // is missing from the values.
  SavePlayerOptions(root.Config(), "gui", "P", {poTruncateTime, poDragging}, {poTruncateTime});
  // Writes Start as off and Stop as on. Pause stays unwritten, so the load below takes it from its
  // defaults, while the default for Start loses to the stored off.
  SavePlayerButtons(root.Config(), "gui", "P", {btnStart, btnStop}, {btnStop});
  SaveProgressBarOptions(root.Config(), "gui", "P", "ProgressBar", {pboEnabled, pboSplit}, {pboSplit});
  root.Reopen();
  EXPECT_EQ(LoadPlayerOptions(root.Config(), "gui", "P", {}), TPlayerOptions({poTruncateTime}));
  // Unwritten buttons keep their defaults.
  EXPECT_EQ(LoadPlayerButtons(root.Config(), "gui", "P", {btnStart, btnPause}),
            TPlayerButtons({btnStop, btnPause}));
  // pboEnabled was stored as off and overrides its default; pboRamp was outside the mask and
  // survives from the defaults, which is why its key must be absent from the file.
  EXPECT_EQ(LoadProgressBarOptions(root.Config(), "gui", "P", "ProgressBar", {pboEnabled, pboRamp}),
            TProgressBarOptions({pboSplit, pboRamp}));
  const std::string text = root.FileText("gui");
  EXPECT_NE(text.find("ShowStopButton=on"), std::string::npos) << text;
  EXPECT_NE(text.find("ProgressBarSplit=on"), std::string::npos) << text;
  EXPECT_EQ(text.find("ProgressBarRamp"), std::string::npos) << text;
}

TEST(GuiOptions, DisplayModeIsCaseSensitive) {
  IniRoot root;
  // Only the exact spelling is recognised. "remain" and the empty string both fall back to
  // dmBacktime, a default that differs from the two modes that do match.
  for (const auto& [stored, expected] : std::vector<std::pair<std::string, TPlayerDisplayMode>>{
           {"Remain", dmRemain}, {"remain", dmBacktime}, {"", dmBacktime}, {"Elapsed", dmElapsed}}) {
    root.Config().WriteString("gui", "P", "Mode", stored);
    EXPECT_EQ(LoadPlayerDisplayMode(root.Config(), "gui", "P", "Mode", dmBacktime), expected) << stored;
  }
}

TEST(TreeColumns, BadEntriesAreIgnoredWithOneWarningPerKey) {
  IniRoot root;
  struct Case {
    std::string widths, order;
    std::vector<int> expectWidths, expectOrder;
    int warnings;
  };
  // An entry's position in the order list is its display position, and bad entries leave theirs
  // unclaimed. In "7,abc,0" only column 0 is valid, at position 2, so columns 1 and 2 keep their
  // sequence in front of it: 1,2,0. A bad width keeps the current one, so "50,x,-4,9" gives
  // 50,20,30. Several bad entries in one key still make one warning; the last case has two because
  // both keys are bad.
  const std::vector<Case> cases = {
      {"50,0,70", "2,0,1", {50, 0, 70}, {2, 0, 1}, 0},
      {"50,x,-4,9", "1", {50, 20, 30}, {1, 0, 2}, 1},  // "x", "-4" and the fourth entry
      {"", "7,abc,0", {10, 20, 30}, {1, 2, 0}, 1},     // column 7 does not exist
      {"5, 6 ,7", " 2 ,1", {5, 6, 7}, {2, 1, 0}, 0},
      {"99999999999,1", "1,1,1", {10, 1, 30}, {1, 0, 2}, 2},  // overflow; a column placed twice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widths + " / " + c.order);
    root.Config().WriteString("gui", "T", "ListColumnWidths", c.widths);
    root.Config().WriteString("gui", "T", "ListColumnOrder", c.order);
    // Without this, warnings from the previous case would be counted again.
    root.Instance().Logger().Clear();
    TreeColumnState current;
    current.widths = {10, 20, 30};
    current.order = {0, 1, 2};
    const TreeColumnState state =
        LoadTreeColumnState(root.Config(), "gui", "T", "List", current, &root.Instance().Logger());
    EXPECT_EQ(state.widths, c.expectWidths);
    EXPECT_EQ(state.order, c.expectOrder);
    const auto entries = root.Instance().Logger().Entries();
    int warnings = 0;
    // Filters by level and key name, so other log entries do not disturb the count.
    for (const auto& e : entries)
      if (e.category == TLogCategory::lcWarning && e.text.find("ListColumn") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(TreeColumns, HeaderRoundTripHidesZeroWidthColumns) {
  IniRoot root;
  QStandardItemModel model(1, 4);
  QTreeView view;
  view.setModel(&model);
  QHeaderView& header = *view.header();
  header.resizeSection(0, 40);
  header.resizeSection(1, 55);
  header.resizeSection(3, 66);
  header.setSectionHidden(2, true);
  // Moves by visual position, while widths are saved by logical column. That is why the widths
  // read 40,55,0,66 although column 3 is displayed first.
  header.moveSection(3, 0);  // display order: 3 0 1 2
  header.setSortIndicator(1, Qt::AscendingOrder);
  SaveTreeColumns(root.Config(), "gui", "T", header, "P", true);
  root.Reopen();
  EXPECT_EQ(root.Config().ReadString("gui", "T", "PColumnWidths", ""), "40,55,0,66");
  EXPECT_EQ(root.Config().ReadString("gui", "T", "PColumnOrder", ""), "3,0,1,2");
  EXPECT_EQ(root.Config().ReadString("gui", "T", "PSortDirection", ""), "Ascending");

  QTreeView other;
  other.setModel(&model);
  LoadTreeColumns(root.Config(), "gui", "T", *other.header(), "P", true, nullptr);
  EXPECT_EQ(ReadTreeColumns(*other.header(), true), ReadTreeColumns(header, true));
  // The hidden state has no key of its own here: it is saved as width 0 and turned back into a
  // hidden section on loading.
  EXPECT_TRUE(other.header()->isSectionHidden(2));
}

TEST(WindowPosition, ClampKeepsVisibleWindowsAndBringsLostOnesBack) {
  const std::vector<PixelRect> screens = {{0, 0, 1280, 800}, {1280, 0, 1024, 768}};
  struct Case {
    const char* name;
    PixelRect window, expected;
  };
  // A window that fits is moved, not resized. "gone right" ends at the right edge of screen 2:
  // 1280 + 1024 - 400 = 1904. The one hanging off the bottom of that screen moves up to 768 - 400
  // = 368, and the one left of everything lands at x 0 and y 800 - 100 = 700. Only a window larger
  // than the screen shrinks, and one spanning both screens stays as it is.
  const std::vector<Case> cases = {
      {"inside screen 1", {100, 100, 400, 300}, {100, 100, 400, 300}},
      {"inside screen 2", {1400, 50, 400, 300}, {1400, 50, 400, 300}},
      {"across both", {1100, 100, 400, 300}, {1100, 100, 400, 300}},
      {"gone right", {3000, 100, 400, 300}, {1904, 100, 400, 300}},
      {"above", {100, -500, 400, 300}, {100, 0, 400, 300}},
      {"half off the bottom of screen 2", {1500, 600, 300, 400}, {1500, 368, 300, 400}},
      {"larger than the screen", {-50, -50, 2000, 1000}, {0, 0, 1280, 800}},
      {"left of everything", {-3000, 900, 200, 100}, {0, 700, 200, 100}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClampToScreens(c.window, screens), c.expected) << c.name;
  }
  // With no screens to clamp to, the window comes back unchanged.
  EXPECT_EQ(ClampToScreens({5, 5, 1, 1}, {}), (PixelRect{5, 5, 1, 1}));
}

TEST(WindowPosition, AWindowSavedOnScreenTwoRestoresThere) {
  // Must be an ASSERT, because the next line indexes the second screen.
  ASSERT_EQ(QGuiApplication::screens().size(), 2)
      << "offscreen config: " << test::OffscreenScreensFile().toStdString();
  const QRect second = QGuiApplication::screens()[1]->availableGeometry();
  IniRoot root;
  {
    QWidget window;
    window.setGeometry(second.x() + 100, second.y() + 80, 320, 240);
    window.show();
    SaveWindowPosition(root.Config(), "Probe", window);
  }
  root.Reopen();
  QWidget restored;
  // Starts from a different place and size on the first screen, so the final geometry can only
  // come from the stored placement.
  restored.setGeometry(10, 10, 100, 100);
  LoadWindowPosition(root.Config(), "Probe", restored, false);
  restored.show();
  EXPECT_EQ(restored.geometry(), QRect(second.x() + 100, second.y() + 80, 320, 240));
  EXPECT_EQ(restored.screen(), QGuiApplication::screens()[1]);
  EXPECT_FALSE(restored.isMaximized());
}

TEST(WindowPosition, AWindowFromAVanishedScreenComesBackVisible) {
  IniRoot root;
  // Saved on a third monitor right of both screens that is no longer attached.
  SaveWindowPlacement(root.Config(), "OnAir", {{2304 + 200, 100, 640, 480}, false});
  QWidget window;
  LoadWindowPosition(root.Config(), "OnAir", window, false);
  window.show();
  bool visible = false;
  for (QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().contains(window.geometry())) visible = true;
  EXPECT_TRUE(visible) << window.geometry().x() << "," << window.geometry().y();
  EXPECT_EQ(window.size(), QSize(640, 480));
}

TEST(QtConvert, ColoursAndFonts) {
  // The lowest byte is red and the third is blue: 0x00FF8040 splits into red 0x40, green 0x80 and
  // blue 0xFF. The next line checks the same order in reverse.
  EXPECT_EQ(ToQColor(0x00FF8040), QColor(0x40, 0x80, 0xFF));
  EXPECT_EQ(FromQColor(QColor(0x12, 0x34, 0x56)), 0x00563412);
  QPalette palette;
  palette.setColor(QPalette::Base, QColor(1, 2, 3));
  palette.setColor(QPalette::Button, QColor(4, 5, 6));
  // With the top bit set, the value is not a colour but an index that is looked up in the palette:
  // 5 gives Base and 0x0F gives Button.
  EXPECT_EQ(ToQColor(static_cast<TColor>(0x80000005), palette), QColor(1, 2, 3));  // window
  EXPECT_EQ(ToQColor(static_cast<TColor>(0x8000000F), palette), QColor(4, 5, 6));  // button face
  const FontDescription fontSpec{"Arial", 12, kFontBold | kFontUnderline, 0x000000FF};
  const QFont font = ToQFont(fontSpec);
  EXPECT_EQ(font.pointSize(), 12);
  EXPECT_TRUE(font.bold());
  EXPECT_FALSE(font.italic());
  // Going back needs the colour as a separate argument, since a QFont holds none.
  EXPECT_EQ(FromQFont(font, ToQColor(fontSpec.color)), fontSpec);
}

}  // namespace
}  // namespace kes::gui

namespace kes::gui {
namespace {

TEST(ItemTypeCheckList, FillsAllTypesAndReadsTheChecks) {
  QListWidget box;
  // Filling must clear the list first, or this entry would make the count 29 and shift every type
  // by one row.
  box.addItem(QStringLiteral("stale"));
  FillItemTypeCheckList(box, {pitMusic, pitCustom4});
  ASSERT_EQ(box.count(), 28);
  EXPECT_EQ(box.item(0)->text(), QStringLiteral("Unknown/not set"));
  EXPECT_EQ(box.item(1)->text().toStdString(), GetItemTypeDisplayName(pitMusic));
  EXPECT_EQ(box.item(1)->checkState(), Qt::Checked);
  EXPECT_EQ(box.item(2)->checkState(), Qt::Unchecked);
  // Rows map to types by index, so checking row 2 adds pitVoice to the result.
  box.item(2)->setCheckState(Qt::Checked);
  box.addItem(QStringLiteral("extra"));  // entries past the 28 types do not count
  box.item(28)->setCheckState(Qt::Checked);
  EXPECT_EQ(GetItemTypeCheckList(box), TPlaylistItemTypes({pitMusic, pitVoice, pitCustom4}));
}

TEST(SkinColors, TreeColoursOverSectionsAndProgressBarColoursLaterSectionsWin) {
  IniRoot root;
  root.Config().WriteColor(ccSkin, "Base", "HotColor", 0x000000FF);
  root.Config().WriteColor(ccSkin, "Playlist", "HotColor", 0x0000FF00);
  root.Config().WriteColor(ccSkin, "Base", "ProgressBarIdleColor", 0x00111111);
  root.Config().WriteColor(ccSkin, "Playlist", "ProgressBarIdleColor", 0x00222222);
  root.Config().WriteColor(ccSkin, "Base", "ProgressBarRamp3Color", 0x00333333);
  const std::vector<std::string> sections = {"Base", "Playlist"};

  TreeColors tree;
  // 7 marks slots that loading has not touched; 5 does the same for the progress bar below.
  tree.colors.fill(7);
  LoadTreeSkinColors(root.Config(), ccSkin, sections, tree);
  // Compared with ReadColorEx over the same sections, so the tree follows whatever precedence that
  // call applies. The next check makes sure a stored colour was really found.
  EXPECT_EQ(tree.colors[9], root.Config().ReadColorEx(ccSkin, sections, "HotColor", 7));
  EXPECT_NE(tree.colors[9], 7);
  EXPECT_EQ(tree.colors[0], 7);  // missing keys keep the current colour

  ProgressBarColors bar;
  bar.colors.fill(5);
  LoadProgressBarColors(root.Config(), sections, bar);
  // Both sections set this key, and Playlist comes later in the list, so its 0x00222222 replaces
  // the 0x00111111 from Base.
  EXPECT_EQ(bar.colors[0], 0x00222222);
  // Only Base has this key: a later section without it does not reset the colour found earlier.
  EXPECT_EQ(bar.colors[7], 0x00333333);
  EXPECT_EQ(bar.colors[1], 5);
}

}  // namespace
}  // namespace kes::gui
