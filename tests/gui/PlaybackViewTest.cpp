/*
 * Drives the playlist view widget against a real playback control and checks what it shows: cell
 * texts, row heights, the countdown overlay, the accessibility tree, font colours and icons. A
 * test builds the control, adds items and then shows the view, which waits until the model has as
 * many rows as the control. Later changes are made on the control, mostly inside Updating, and
 * reach the view only through the event loop, so a test waits with ProcessUntil before it reads
 * the view. Playing time moves by Advance, which makes the expected times exact.
 */
#include <gtest/gtest.h>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <regex>
#include <thread>

#include "gui/playlist/PlaybackTreeAccessible.h"
#include "gui/playlist/PlaybackTreeView.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/playout/control/ControlTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes::test {
namespace {

/// How many playlists the engine says it has.
class CountingEngineInfo final : public TInterfacedObject, public virtual IEngineInfo {
 public:
  explicit CountingEngineInfo(std::int32_t count) : count_(count) {}
  std::int32_t GetPlaybackControlCount() override { return count_; }
  // Two decks whatever the playlist index, matching the count that Build asserts.
  std::int32_t GetPlayerCount(std::int32_t) override { return 2; }
  std::int32_t GetCartPlayerCount() override { return 0; }

 private:
  std::int32_t count_;
};

/// A real playback control of two decks (no auto-load: the test loads and starts them) and the
/// view of it, on the offscreen platform; the manual clock moves the decks' fake sources.
class PlaybackViewTest : public ControlTestBase, public ::testing::Test {
 protected:
  // The options are written before any control exists and for playlist indexes 0 to 2, so Build
  // can be given any of the three without further setup.
  PlaybackViewTest() {
    // History stays where the tests put it.
    for (std::int32_t playlist = 0; playlist < 3; ++playlist) {
      // Starts from the default bits and takes out one option, so everything else stays as in a
      // default control.
      TPlaybackControlOptions options =
          TPlaybackControlOptions::FromBits(TPlaybackControl::kDefaultOptionBits);
      options.Exclude(plcoCleanUpHistory);
      WritePlaybackControlOptions(instance_->Config(), ccMain, "Playlist" + std::to_string(playlist),
                                  options);
    }
    for (std::int32_t playlist = 0; playlist < 3; ++playlist)
      for (std::int32_t p = 0; p < 2; ++p)
        WritePlayerControlOptions(instance_->Config(), ccMain,
                                  TOrdinaryPlayerControl::SectionName(playlist, p), QuietDecks());
  }
  ~PlaybackViewTest() override {
    // The view goes first because it holds a reference to the control. After that no deck may
    // still be loading when the fixture is torn down. A test that never called Build has no
    // control to wait for.
    view_.reset();
    if (control_) {
      EXPECT_TRUE(WaitUntil([&] {
        for (std::int32_t p = 0; p < control_->GetPlayerCount(); ++p)
          if (Deck(p).GetState() == psLoading) return false;
        return true;
      }));
    }
  }

  void Build(std::int32_t index = 0) {
    control_ = Make<TPlaybackControl>(data_, index);
    // An ASSERT in a helper leaves only the helper; the test body runs on after the failure.
    ASSERT_EQ(control_->GetPlayerCount(), 2);
  }
  // The returned vector keeps the order of insertion, so items[7] still names the same item after
  // the control has moved it to another row. Titles run from item0.mp3 upwards.
  std::vector<Ref<IPlaylistItem>> AddItems(int count, std::int64_t seconds = 60) {
    std::vector<Ref<IPlaylistItem>> items;
    for (int i = 0; i < count; ++i)
      items.emplace_back(FileItem("item" + std::to_string(i) + ".mp3", seconds).get());
    AddAll(items);
    return items;
  }
  void ShowView() {
    // The window is tall enough to leave empty space below three rows, which the hit test in
    // AccessibleListOfRows relies on.
    view_ = std::make_unique<gui::TPlaybackTreeView>(nullptr, Ref<IPlaybackControl>(control_.get()), data_);
    view_->resize(1200, 900);
    view_->show();
    // The rows arrive through the event loop, so reading cells straight after show() could meet a
    // model that is still empty.
    ASSERT_TRUE(ProcessUntil([&] { return view_->Model().Count() == control_->GetCount(); }));
  }
  std::string Cell(int row, int column) { return view_->CellText(row, column).toStdString(); }
  /// The seconds of the day of an "hh:nn:ss" text after `prefix`; -1 when it is not one.
  static int SecondsOf(const std::string& text, const std::string& prefix) {
    // The match must cover the whole rest of the text, so anything after the seconds gives -1. "+
    // 10:00:30" with the prefix "+ " gives 10 * 3600 + 0 * 60 + 30 = 36030.
    static const std::regex time(R"((\d\d):(\d\d):(\d\d))");
    std::smatch m;
    if (text.rfind(prefix, 0) != 0) return -1;
    const std::string rest = text.substr(prefix.size());
    if (!std::regex_match(rest, m, time)) return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
  }

  gui::QtGuiEventLoop loop_;
  std::unique_ptr<gui::TPlaybackTreeView> view_;
};

// Puts one row in each state of interest: row 0 is history, row 1 plays on deck 0, row 2 is next
// on deck 1, row 5 has no backtiming, and rows 3, 4 and 6 are ordinary waiting items.
TEST_F(PlaybackViewTest, RowsShowStatesStartTimesDurationsRampsAndProgress) {
  Build();
  std::vector<Ref<IPlaylistItem>> items = AddItems(20);
  items[1]->SetCuePosition(ptRamp1, Seconds(20));
  const TDateTime historyStart = EncodeDateTime(2026, 3, 1, 9, 58, 30);
  Updating(*control_, [&] {
    items[0]->SetHistoryFlag(true);
    items[0]->SetStartTime(sttReal, historyStart);
    items[5]->SetOptions(TPlaylistItemOptions(items[5]->GetOptions()).Include(pioNoBacktiming));
    Deck(0).LoadItem(items[1], false);
    Deck(0).DoStart();
    Deck(1).LoadItem(items[2], false);
    Deck(1).SetIsNext(true);
  });
  // The deck must really be playing before the clock moves, or the ten seconds of the Advance
  // below would not count as played time.
  ASSERT_TRUE(Reaches(0, items[1], psPlaying));
  ShowView();
  Advance(10000);

  EXPECT_EQ(Cell(0, 1), "09:58:30");  // the history item's real start, no prefix
  const std::string playing = Cell(1, 1);
  const std::string deck0 = Deck(0).GetCaption();
  // The cell has two lines, the state with the deck's caption and then a time. This is an ASSERT
  // because the next check cuts the text at the line break.
  ASSERT_EQ(playing.rfind("ON AIR - " + deck0 + "\n", 0), 0u) << playing;
  EXPECT_GE(SecondsOf(playing.substr(playing.find('\n') + 1), ""), 0) << playing;
  EXPECT_EQ(Cell(2, 1).rfind("NEXT - " + Deck(1).GetCaption() + "\n+ ", 0), 0u) << Cell(2, 1);
  const int third = SecondsOf(Cell(3, 1), "+ ");
  const int fourth = SecondsOf(Cell(4, 1), "+ ");
  ASSERT_GE(third, 0) << Cell(3, 1);
  // Adding a day before the modulo keeps the difference right across midnight: 23:59:30 is 86370
  // and 00:00:30 is 30, and (30 - 86370 + 86400) % 86400 is 60, the length of one item.
  EXPECT_EQ((fourth - third + 86400) % 86400, 60) << Cell(3, 1) << " then " << Cell(4, 1);
  EXPECT_EQ(Cell(5, 1), "") << "an item without backtiming shows no time";
  // The item without backtiming blanks only its own cell; the row after it has a time again.
  EXPECT_GE(SecondsOf(Cell(6, 1), "+ "), 0) << Cell(6, 1);

  EXPECT_EQ(Cell(1, 3), "0:50");  // remaining time of the playing item
  EXPECT_EQ(Cell(3, 3), "1:00");
  EXPECT_EQ(Cell(1, 4), "10");  // ramp 1 at 20 s, 10 s played
  EXPECT_EQ(Cell(3, 4), "");
  // Row 3 serves as the reference, so the check does not depend on how high an ordinary row is.
  EXPECT_EQ(view_->RowHeight(1) - view_->RowHeight(3), 28 + 4) << "the playing row has room for its bar";

  // Pausing the deck re-initialises its row: the state word changes and the bar's room goes.
  Updating(*control_, [&] { Deck(0).DoPause(); });
  // The pause reaches the view as a queued change, so the row heights are polled until the two
  // rows are equal again.
  ASSERT_TRUE(ProcessUntil([&] { return view_->RowHeight(1) == view_->RowHeight(3); }));
  EXPECT_EQ(Cell(1, 1).rfind("PAUSE - ", 0), 0u) << Cell(1, 1);
}

TEST_F(PlaybackViewTest, MovesFromAnotherThreadMoveThoseRowsAndKeepSelectionAndFocus) {
  Build();
  std::vector<Ref<IPlaylistItem>> items = AddItems(20);
  ShowView();
  view_->setFocus();
  // Row 7 becomes the current row and the only selected one. Row 3 is then added without clearing,
  // so the selection is rows 3 and 7 with the focus on 7.
  view_->selectionModel()->setCurrentIndex(view_->Model().index(7, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view_->selectionModel()->select(view_->Model().index(3, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The spies are attached after the view has been filled, so they count just the signals of the
  // move.
  QSignalSpy removed(&view_->Model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(&view_->Model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(&view_->Model(), &QAbstractItemModel::modelReset);
  std::thread mover([&] { Updating(*control_, [&] { control_->Move(7, 12); }); });
  // join() blocks this thread without processing events, so Updating and Move have to return
  // without waiting for the GUI thread. The model catches up in the ProcessUntil that follows.
  mover.join();
  ASSERT_TRUE(ProcessUntil([&] { return view_->Model().At(12).item == items[7]; }));
  for (int row = 0; row < 20; ++row)
    EXPECT_EQ(view_->Model().At(row).item, control_->GetItem(row)) << "row " << row;
  // Exactly the moved row: one row out, one row in, no reset.
  ASSERT_EQ(removed.count(), 1);
  ASSERT_EQ(inserted.count(), 1);
  // Arguments 1 and 2 of both signals are the first and last row, so equal values mean a single
  // row.
  EXPECT_EQ(removed[0][1].toInt(), removed[0][2].toInt());
  EXPECT_EQ(inserted[0][1].toInt(), inserted[0][2].toInt());
  EXPECT_EQ(reset.count(), 0);
  // Focus and selection follow the item from row 7 to row 12, while row 3 lies outside the moved
  // range and stays. A count of two rules out a leftover selection at row 7.
  EXPECT_EQ(view_->currentIndex().row(), 12);
  EXPECT_TRUE(view_->selectionModel()->isRowSelected(12, {}));
  EXPECT_TRUE(view_->selectionModel()->isRowSelected(3, {}));
  EXPECT_EQ(view_->selectionModel()->selectedRows().size(), 2);
}

TEST_F(PlaybackViewTest, TwoDecksInsideTheirEOFWarningCountDownJoined) {
  Build();
  const std::vector<Ref<IPlaylistItem>> items{Ref<IPlaylistItem>(FileItem("a.mp3", 60).get()),
                                              Ref<IPlaylistItem>(FileItem("b.mp3", 52).get())};
  AddAll(items);
  Updating(*control_, [&] {
    Deck(0).SetEOFWarning(Seconds(10));
    Deck(1).SetEOFWarning(Seconds(10));
    Deck(0).LoadItem(items[0], false);
    Deck(0).DoStart();
  });
  ShowView();
  // Settings are read into a copy, changed and handed back. The ramp overlay is switched off so
  // that the overlay text is the end warning alone.
  gui::PlaylistViewSettings settings = view_->Settings();
  settings.options.Include(gui::plgoEOFWarningOverlay);
  settings.options.Exclude(gui::plgoRampOverlay);
  view_->SetSettings(settings);
  // Deck 0 gets a lead of ten seconds. After the next 30 s the decks stand at 40 s of 60 and 30 s
  // of 52, with 20 s and 22 s left, both outside the 10 s warning.
  Advance(10000);
  Updating(*control_, [&] {
    Deck(1).LoadItem(items[1], false);
    Deck(1).DoStart();
  });
  ASSERT_TRUE(Reaches(1, items[1], psPlaying));
  Advance(30000);
  view_->UpdateOverlay();
  EXPECT_EQ(view_->OverlayText(), "") << "neither deck is inside its warning yet";
  Advance(18000);  // deck 0 at 58 s of 60, deck 1 at 48 s of 52
  view_->UpdateOverlay();
  EXPECT_EQ(view_->OverlayText(), "-0:02 / -0:04");
  Advance(3000);  // deck 0 is past its end
  // Each try refreshes the overlay itself, since the text can need several passes of the loop
  // before deck 0 counts as ended. Deck 1 is then at 51 s of 52, hence "-0:01".
  ASSERT_TRUE(ProcessUntil([&] {
    view_->UpdateOverlay();
    return view_->OverlayText() == "EOF / -0:01";
  })) << view_->OverlayText();
  QImage shot(view_->size(), QImage::Format_ARGB32);
  view_->render(&shot);  // painting with the overlay shown must not fail
}

TEST_F(PlaybackViewTest, AccessibleListOfRows) {
  // With a single playlist the accessible name carries no number; the next test covers the name
  // among three.
  instance_->SetEngineInfo(Make<CountingEngineInfo>(1));
  Build();
  std::vector<Ref<IPlaylistItem>> items = AddItems(3);
  ShowView();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view_.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->text(QAccessible::Name), "Playlist");
  EXPECT_EQ(static_cast<int>(list->role()), 33);
  ASSERT_EQ(list->childCount(), 3);
  QAccessibleInterface* second = list->child(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(static_cast<int>(second->role()), 34);
  EXPECT_EQ(second->text(QAccessible::Name), "item1.mp3");
  EXPECT_EQ(list->child(1), second) << "a row keeps its accessible object";
  EXPECT_EQ(list->indexOfChild(second), 1);
  EXPECT_EQ(second->parent(), list);
  EXPECT_EQ(list->child(5), nullptr);

  // The cast is needed to reach HitTest and is valid only as long as the view's accessible object
  // is of this class.
  auto* view = static_cast<gui::TPlaybackTreeViewAccessible*>(list);
  // visualRect answers in viewport coordinates, so the point is mapped to the screen through the
  // viewport and not through the view.
  const QRect rowRect = view_->visualRect(view_->Model().index(1, 2));
  const QPoint onRow = view_->viewport()->mapToGlobal(rowRect.center());
  EXPECT_EQ(view->HitTest(onRow), second);
  EXPECT_EQ(list->childAt(onRow.x(), onRow.y()), second);
  const QPoint below = view_->viewport()->mapToGlobal(QPoint(50, view_->viewport()->height() - 5));
  EXPECT_EQ(view->HitTest(below), list) << "the empty area below the last row is the view itself";
  // The two lookups differ here: HitTest answers with the list itself, childAt with null because
  // no child lies there.
  EXPECT_EQ(list->childAt(below.x(), below.y()), nullptr);
  const QPoint outside = view_->mapToGlobal(QPoint(-20, -20));
  EXPECT_EQ(view->HitTest(outside), nullptr);

  view_->activateWindow();
  view_->setFocus();
  // A widget has the focus only while its window is active, so both are requested and the focused
  // states below are read after they have arrived.
  ASSERT_TRUE(ProcessUntil([&] { return view_->hasFocus(); }));
  view_->selectionModel()->setCurrentIndex(view_->Model().index(1, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const QAccessible::State row = second->state();
  EXPECT_TRUE(row.selectable && row.focusable && row.multiSelectable && row.focused && row.selected);
  EXPECT_FALSE(list->child(0)->state().selected);
  const QAccessible::State whole = list->state();
  EXPECT_TRUE(whole.focusable && whole.focused && whole.readOnly);
  EXPECT_EQ(list->focusChild(), second);

  QTest::keyClick(view_.get(), Qt::Key_Down);
  EXPECT_EQ(list->focusChild(), list->child(2));
  QTest::keyClick(view_.get(), Qt::Key_Up);
  QTest::keyClick(view_.get(), Qt::Key_Up);
  EXPECT_EQ(list->focusChild(), list->child(0));

  // A row that leaves the control leaves the list.
  Updating(*control_, [&] { control_->Delete(0); });
  // Children are numbered by their present row, so item1.mp3 moves from child 1 to child 0.
  ASSERT_TRUE(ProcessUntil([&] { return list->childCount() == 2; }));
  EXPECT_EQ(list->child(0)->text(QAccessible::Name), "item1.mp3");
}

TEST_F(PlaybackViewTest, SecondOfThreePlaylistsIsNamedByItsNumber) {
  instance_->SetEngineInfo(Make<CountingEngineInfo>(3));
  // Index 1 is the second playlist: the index counts from 0, the spoken number from 1.
  Build(1);
  AddItems(1);
  ShowView();
  EXPECT_EQ(QAccessible::queryAccessibleInterface(view_.get())->text(QAccessible::Name), "Playlist 2");
}

// The white font needs three things at once: the view has the focus, the row is selected, and the
// caller allows the selection colour by the third argument. Each check below takes one of them
// away.
TEST_F(PlaybackViewTest, SelectedFontColourOnlyWhileFocused) {
  Build();
  AddItems(3);
  ShowView();
  view_->selectionModel()->setCurrentIndex(view_->Model().index(1, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view_->clearFocus();
  ASSERT_TRUE(ProcessUntil([&] { return !view_->hasFocus(); }));
  // Starts at a value that none of the checks expects, so a call that left the colour unset would
  // fail.
  TColor color = -1;
  view_->CategoryFont(1, gui::plfcTitle, true, color);
  EXPECT_EQ(color, 0) << "unfocused: the row's own font colour";
  view_->activateWindow();
  view_->setFocus();
  ASSERT_TRUE(ProcessUntil([&] { return view_->hasFocus(); }));
  view_->CategoryFont(1, gui::plfcTitle, true, color);
  EXPECT_EQ(color, gui::kWhite);
  view_->CategoryFont(1, gui::plfcTitle, false, color);
  EXPECT_EQ(color, 0) << "not allowed: the row's own colour";
  view_->CategoryFont(2, gui::plfcTitle, true, color);
  EXPECT_EQ(color, 0) << "an unselected row keeps its colour";
}

TEST_F(PlaybackViewTest, ItemIconsAreDecodedScaledAndHugeOnesRefused) {
  TempFolder folder;
  const std::string small = (folder.Path() / "logo.png").string();
  // Twice as wide as high, so the scaled icon must be twice as wide as its height.
  QImage logo(400, 200, QImage::Format_RGB32);
  logo.fill(Qt::blue);
  ASSERT_TRUE(logo.save(QString::fromStdString(small)));
  // A header that claims 100,000 x 100,000 pixels: decoding it whole would take 1.25 GB.
  const std::string huge = (folder.Path() / "huge.pbm").string();
  {
    // The inner scope closes the file, so its content is on disk before the view reads it.
    std::ofstream out(huge, std::ios::binary);
    out << "P4\n100000 100000\n" << std::string(64, '\xff');
  }
  Build();
  std::vector<Ref<IPlaylistItem>> items = AddItems(3);
  items[0]->SetIconFilename(small);
  items[1]->SetIconFilename(huge);
  items[2]->SetIconFilename((folder.Path() / "missing.png").string());
  ShowView();
  QImage shot(view_->size(), QImage::Format_ARGB32);
  // Painting the view off screen makes sure the rows have been painted before their cached paint
  // data is read.
  view_->render(&shot);
  ASSERT_TRUE(view_->Model().At(0).cache.paint);
  const gui::PlaybackRowPaint& first = *view_->Model().At(0).cache.paint;
  ASSERT_FALSE(first.icon.isNull());
  EXPECT_EQ(first.icon.height(), first.iconHeight);
  EXPECT_EQ(first.icon.width(), first.iconHeight * 2) << "the aspect ratio is kept";
  EXPECT_LE(first.iconHeight, 64);
  // A refused or missing picture leaves the icon null, but the row still gets its paint data.
  ASSERT_TRUE(view_->Model().At(1).cache.paint && view_->Model().At(2).cache.paint);
  EXPECT_TRUE(view_->Model().At(1).cache.paint->icon.isNull()) << "the huge picture is not decoded";
  EXPECT_TRUE(view_->Model().At(2).cache.paint->icon.isNull());
}

}  // namespace
}  // namespace kes::test
