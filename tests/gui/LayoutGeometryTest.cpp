// The layout designer's arithmetic without Qt: where the nine handles sit, what a drag of each
// does, where a name goes into the sorted list, and what an imported layout file gives.
#include "gui/main/LayoutGeometry.h"

#include <gtest/gtest.h>

#include "core/config/MemIniFile.h"

namespace kes::gui {
namespace {

TEST(LayoutGeometry, HandlesSitOnTheCornersAndEdgeMiddlesWithTheirCursors) {
  // Handles run clockwise from the top left corner (0) to the middle of the left edge (7), with 8
  // in the centre. Here the right edge is 141 and the bottom 81, so handle 4 sits at 139, 79. The
  // horizontal middle is 100 + 41 / 2 = 120, which puts handle 1 at 118 and the 8 pixel handle 8
  // at 116.
  const LayoutBounds b{100, 50, 41, 31};  // odd sizes: the middles are integer halves
  struct Case {
    int handle;
    HandleRect rect;
    HandleCursor cursor;
  };
  const Case cases[] = {
      {0, {98, 48, 5}, HandleCursor::DiagonalNwSe},  {1, {118, 48, 5}, HandleCursor::Vertical},
      {2, {139, 48, 5}, HandleCursor::DiagonalNeSw}, {3, {139, 63, 5}, HandleCursor::Horizontal},
      {4, {139, 79, 5}, HandleCursor::DiagonalNwSe}, {5, {118, 79, 5}, HandleCursor::Vertical},
      {6, {98, 79, 5}, HandleCursor::DiagonalNeSw},  {7, {98, 63, 5}, HandleCursor::Horizontal},
      {8, {116, 61, 8}, HandleCursor::Move},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceHandle(c.handle, b), c.rect) << "handle " << c.handle;
    EXPECT_EQ(CursorOfHandle(c.handle), c.cursor) << "handle " << c.handle;
  }
}

TEST(LayoutGeometry, EachHandleDragsItsEdgesAndNoEdgePassesTheOther) {
  // The edges are left 100, top 100, right 300 and bottom 200. A handle moves only its own edges:
  // handle 0 by 10, 20 gives left 110 and width 300 - 110 = 190. Dragged by -150, the left edge
  // stops at 0 while the right one stays, so the width becomes 300. The limit applies to each
  // value alone: handle 8 may reach top 5000 with the height still 100.
  const LayoutBounds start{100, 100, 200, 100};
  struct Case {
    int handle, dx, dy;
    LayoutBounds expected;
  };
  const Case cases[] = {
      {0, 10, 20, {110, 120, 190, 80}},
      {1, 10, 20, {100, 120, 200, 80}},
      {2, 10, 20, {100, 120, 210, 80}},
      {3, 10, 20, {100, 100, 210, 100}},
      {4, 10, 20, {100, 100, 210, 120}},
      {5, 10, 20, {100, 100, 200, 120}},
      {6, 10, 20, {110, 100, 190, 120}},
      {7, 10, 20, {110, 100, 190, 100}},
      {8, -30, 45, {70, 145, 200, 100}},
      // The left edge stops at the right one, the right edge at the left one.
      {7, 500, 0, {300, 100, 0, 100}},
      {3, -500, 0, {100, 100, 0, 100}},
      {1, 0, 300, {100, 200, 200, 0}},
      // Nothing leaves the range 0 to 5000.
      {0, -150, -150, {0, 0, 300, 200}},
      {8, -150, 6000, {0, 5000, 200, 100}},
      {4, 9000, 9000, {100, 100, 5000, 5000}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DragHandle(c.handle, start, c.dx, c.dy), c.expected)
        << "handle " << c.handle << " by " << c.dx << "," << c.dy;
}

TEST(LayoutGeometry, NamesGoIntoTheListInByteOrderAndAnEqualNameBeforeTheExistingOne) {
  std::vector<std::string> names;
  // Each index is computed on the list as it stands and used at once, so the list has to be sorted
  // before every insertion for the next index to be right.
  for (const char* name : {"Player0_1", "Cartwall", "browser", "Browser", "Player0_0", "Toolbar", "Cartwall"})
    names.insert(names.begin() + static_cast<std::ptrdiff_t>(SortedInsertIndex(names, name)), name);
  EXPECT_EQ(names, (std::vector<std::string>{"Browser", "Cartwall", "Cartwall", "Player0_0", "Player0_1",
                                             "Toolbar", "browser"}));
  // With equal names at 1 and 2 the index is that of the first, which places a newcomer in front
  // of them. A name beyond the last gives the size, still valid for an insertion at the end.
  EXPECT_EQ(SortedInsertIndex(names, "Cartwall"), 1U);
  EXPECT_EQ(SortedInsertIndex(names, "zzz"), names.size());
}

TEST(LayoutGeometry, MissingObjectsCascadeByTheNumberPlacedBefore) {
  // Each object placed before shifts the next by 20 in both directions: 3 gives 60, and 1000 would
  // give 20000 but stops at 5000. The size stays 200 by 100.
  EXPECT_EQ(CascadedBounds(0), (LayoutBounds{0, 0, 200, 100}));
  EXPECT_EQ(CascadedBounds(3), (LayoutBounds{60, 60, 200, 100}));
  EXPECT_EQ(CascadedBounds(1000), (LayoutBounds{5000, 5000, 200, 100}));
}

TEST(LayoutGeometry, AnImportTakesWhatIsAnIntegerLimitsItAndCountsTheRest) {
  TMemIniFile file;
  file.Parse(
      "[browser]\nLeft=5\nTop=6\nWidth=7\nHeight=8\n"
      "[Player0_0]\nLeft=abc\nTop=-5\nWidth=9000\nHeight=\"40\"\n"
      "[Player0_1]\nLeft=12\n"
      "[Ghost]\nLeft=1\n"
      "[AnotherGhost]\n");
  const LayoutBounds current{1, 2, 3, 4};
  // The resulting bounds are in the order of the objects passed in, not in the order of the file's
  // sections.
  const LayoutImport import = PlanLayoutImport(
      file, {{"Browser", current}, {"Player0_0", current}, {"Player0_1", current}, {"Toolbar", current}});
  ASSERT_EQ(import.bounds.size(), 4U);
  EXPECT_EQ(import.bounds[0], (LayoutBounds{5, 6, 7, 8}));  // INI names match whatever the case
  // Left "abc" is refused and keeps 1, Top -5 becomes 0, Width 9000 becomes 5000, and the quoted
  // "40" still counts as an integer.
  EXPECT_EQ(import.bounds[1], (LayoutBounds{1, 0, 5000, 40}));
  EXPECT_EQ(import.bounds[2], (LayoutBounds{12, 2, 3, 4}));
  EXPECT_EQ(import.bounds[3], current);  // no section: it stays where it is
  // Absent keys and absent sections are not errors: "Player0_1" lacks three keys and "Toolbar" has
  // no section, yet "abc" is the one value counted here.
  EXPECT_EQ(import.notIntegers, 1);
  EXPECT_EQ(import.limited, 2);
  // "Ghost" and "AnotherGhost" match no object; a section counts even when it has no keys.
  EXPECT_EQ(import.unknownSections, 2);
  const std::string report = LayoutImportReport(import);
  EXPECT_NE(report.find("1 value(s) that are no integer"), std::string::npos) << report;
  EXPECT_NE(report.find("2 value(s) were limited to 0 to 5000"), std::string::npos) << report;
  EXPECT_NE(report.find("2 section(s)"), std::string::npos) << report;

  TMemIniFile clean;
  // 0 and 5000 are the limits themselves and belong to the range, so nothing is reported as
  // limited and the report is empty.
  clean.Parse("[Toolbar]\nLeft=0\nTop=5000\n");
  const LayoutImport ok = PlanLayoutImport(clean, {{"Toolbar", current}});
  EXPECT_TRUE(ok.Clean());
  EXPECT_EQ(ok.bounds[0], (LayoutBounds{0, 5000, 3, 4}));
  EXPECT_EQ(LayoutImportReport(ok), "");
}

}  // namespace
}  // namespace kes::gui
