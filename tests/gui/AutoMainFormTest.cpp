// The automatic on-air window on a real engine, offscreen: where it puts the playlist windows,
// the deck row, the cart wall and the progress strip, how they follow resizes, and that the
// keyboard reaches every control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSplitter>
#include <QTest>
#include <algorithm>
#include <memory>
#include <set>

#include "gui/GuiServices.h"
#include "gui/cartwall/CartWallForm.h"
#include "gui/main/AutoMainForm.h"
#include "gui/main/ProgressPanel.h"
#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/playout/engine/EngineTestSupport.h"

namespace kes::test {
namespace {

// Holds one main window at a time over the engine test base. Options must be written before Open,
// which builds the window from the configuration and returns once its layout has settled.
class AutoMainFormTest : public EngineTestBase {
 protected:
  AutoMainFormTest() {
    Set("General", "PlaylistCount", "2");
    Set("Cartwall", "Enabled", "on");
    instance_->Config().WriteInteger(ccMain, "Cartwall", "PlayerCountX", 4);
    instance_->Config().WriteInteger(ccMain, "Cartwall", "PlayerCountY", 2);
    instance_->Config().WriteOnOff("gui", "ProgressBar", "Enabled", true);
  }
  ~AutoMainFormTest() override {
    if (form_) {
      // The modified mark is cleared and the window torn down while the form still exists. A test
      // that has already done this leaves form_ null and skips the block.
      form_->Engine()->SetModified(false);
      form_->Teardown();
      form_.reset();
    }
    // The services are shared by the whole process, so they are emptied even when no window was
    // opened; the next test must not find entries from this one.
    gui::Services() = gui::GuiServices{};
  }
  gui::TAutoMainForm& Open(int width, int height) {
    form_ = std::make_unique<gui::TAutoMainForm>(data_);
    form_->Build();
    form_->resize(width, height);
    form_->show();
    Settle();
    return *form_;
  }
  static void Settle() {
    // Handling one event can post others, such as layout requests, so several passes run before
    // sizes are read.
    for (int i = 0; i < 3; ++i)
      QApplication::processEvents();
  }
  // Lists the decks playlist by playlist, two each, so index i belongs to playlist i / 2. The row
  // checks rely on this order.
  std::vector<gui::TOrdinaryPlayer*> Decks() const {
    std::vector<gui::TOrdinaryPlayer*> decks;
    for (std::int32_t p = 0; p < form_->PlaylistCount(); ++p)
      for (std::int32_t d = 0; d < 2; ++d)
        decks.push_back(form_->Player(p, d));
    return decks;
  }

  gui::QtGuiEventLoop loop_;
  std::unique_ptr<gui::TAutoMainForm> form_;
};

TEST_F(AutoMainFormTest, PlaylistsKeepEqualHeightsAndTheDecksOneRowOverResizes) {
  gui::TAutoMainForm& form = Open(1000, 700);
  ASSERT_EQ(form.PlaylistSplitter()->count(), 2);
  EXPECT_EQ(form.PlaylistSplitter()->handleWidth(), 2);
  // Collects which arrangements occurred, so that the final check fails if the sizes below stop
  // covering both.
  std::set<bool> arrangements;
  for (const QSize size :
       {QSize(1000, 700), QSize(976, 640), QSize(1700, 900), QSize(820, 600), QSize(1280, 760)}) {
    form.resize(size);
    Settle();
    const int top = form.PlaylistWindow(0)->height(), bottom = form.PlaylistWindow(1)->height();
    EXPECT_LE(std::abs(top - bottom), 1) << size.width() << "x" << size.height();
    EXPECT_GT(top, 50);
    // The 2 is the splitter handle between the two windows.
    EXPECT_EQ(top + bottom + 2, form.PlaylistSplitter()->height());
    // The decks share one row across the whole window at the tallest panel's height when their
    // contents fit; else each playlist's decks take a row. No panel is squeezed below its
    // contents while two rows give it room.
    int tallest = 0, oneRow = 0;
    const std::vector<gui::TOrdinaryPlayer*> decks = Decks();
    for (gui::TOrdinaryPlayer* deck : decks) {
      tallest = std::max(tallest, deck->GetPreferredHeight());
      // Each deck needs its minimum width plus 2 pixels. If every minimum were 240, four decks
      // would need 968: they would fit in a 1000 pixel window (998 usable) and wrap in an 820
      // pixel one.
      oneRow += deck->GetMinimumWidth() + 2;
    }
    const bool wrapped = oneRow > form.width() - 2;
    EXPECT_EQ(form.DecksWrapped(), wrapped) << size.width();
    arrangements.insert(wrapped);
    // A second row adds one more panel height and 2 pixels: with a tallest panel of 100 the row is
    // 104 high, or 206 when wrapped.
    EXPECT_EQ(form.PlayerRow()->height(), wrapped ? 2 * tallest + 6 : tallest + 4);
    for (std::size_t i = 0; i < decks.size(); ++i) {
      gui::TOrdinaryPlayer* deck = decks[i];
      // Integer division finds the first deck of the same playlist: 3 / 2 * 2 is 2. Unwrapped,
      // every deck is compared with deck 0.
      const std::size_t firstOfRow = wrapped ? i / 2 * 2 : 0;
      EXPECT_EQ(deck->y(), decks[firstOfRow]->y()) << i;
      EXPECT_EQ(deck->height(), tallest);
      // One pixel of difference is allowed because the row's width need not divide evenly.
      EXPECT_LE(std::abs(deck->width() - decks.front()->width()), 1);
      EXPECT_GE(deck->width(), deck->GetMinimumWidth()) << size.width();
    }
    if (wrapped) {
      EXPECT_GT(decks[2]->y(), decks[0]->y() + tallest - 1);
    }
    EXPECT_GE(decks.back()->geometry().right(), form.PlayerRow()->width() - 4);
    EXPECT_GE(form.PlayerRow()->width(), form.centralWidget()->width());
    // The cart wall keeps the height its grid needs, under the playlists, over the progress strip.
    gui::TCartWallForm* wall = form.Cartwall();
    ASSERT_NE(wall, nullptr);
    EXPECT_TRUE(wall->isVisible());
    const int slot = wall->Panels().front()->GetPreferredHeight();
    EXPECT_GE(wall->Panels().front()->height(), slot);
    // These widgets need not share a parent, so their positions are compared in the window's own
    // coordinates.
    const QPoint wallAt = wall->mapTo(&form, QPoint(0, 0));
    const QPoint listAt = form.PlaylistWindow(1)->mapTo(&form, QPoint(0, 0));
    const QPoint progressAt = form.ProgressPanel()->mapTo(&form, QPoint(0, 0));
    EXPECT_GT(wallAt.y(), listAt.y() + form.PlaylistWindow(1)->height() - 1);
    EXPECT_GT(progressAt.y(), wallAt.y() + wall->height() - 1);
  }
  EXPECT_EQ(arrangements.size(), 2u) << "the sizes should show both one row and a row per playlist";
}

TEST_F(AutoMainFormTest, TheSplitterAndTheDeckRowFollowThePlaylistCount) {
  struct Case {
    int playlists;
    int splitterCount;
    bool rowsVisible;
  };
  for (const Case c : {Case{1, 1, true}, Case{3, 3, true}, Case{0, 0, false}}) {
    // Overrides the fixture's count of 2 and must precede Open.
    Set("General", "PlaylistCount", std::to_string(c.playlists));
    gui::TAutoMainForm& form = Open(1000, 760);
    EXPECT_EQ(form.PlaylistSplitter()->count(), c.splitterCount) << c.playlists;
    EXPECT_EQ(form.PlaylistSplitter()->isVisible(), c.rowsVisible) << c.playlists;
    EXPECT_EQ(form.PlayerRow()->isVisible(), c.rowsVisible) << c.playlists;
    if (c.playlists == 3) {
      const int h0 = form.PlaylistWindow(0)->height();
      for (int i = 1; i < 3; ++i)
        EXPECT_LE(std::abs(form.PlaylistWindow(i)->height() - h0), 2);
    }
    if (c.playlists == 0) {
      EXPECT_TRUE(form.Cartwall()->isVisible());
    }
    // Ends this window before the next pass. Open creates the new form before its assignment
    // releases the old one, so without this two windows would exist on the same instance.
    form.Engine()->SetModified(false);
    form.Teardown();
    form_.reset();
  }
}

TEST_F(AutoMainFormTest, TheKeyboardReachesEveryControl) {
  gui::TAutoMainForm& form = Open(1000, 700);
  form.activateWindow();
  // Keyboard focus exists only in an active window; without one focusWidget would return null and
  // no control would count as reached.
  QApplication::setActiveWindow(&form);
  // The expected controls are those that can take Tab focus now. Widgets with a focus proxy are
  // left out because the proxy receives the focus in their place.
  std::set<QWidget*> wanted;
  for (QWidget* w : form.findChildren<QWidget*>())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
        w->window() == &form && !w->focusProxy())
      wanted.insert(w);
  ASSERT_FALSE(wanted.empty());
  // Checked separately, since a deck that lost its focus policy would drop out of the wanted set
  // and the test would still pass.
  for (gui::TOrdinaryPlayer* deck : Decks())
    EXPECT_TRUE(wanted.count(deck)) << "a deck panel takes no focus";
  std::set<QWidget*> reached;
  QWidget* first = *wanted.begin();
  first->setFocus(Qt::TabFocusReason);
  Settle();
  // The bound ends the loop when focus circles among a few controls or gets stuck; normally it
  // stops as soon as everything wanted was seen.
  for (std::size_t i = 0; i < 4 * wanted.size() && reached.size() < wanted.size(); ++i) {
    // Recorded before Tab is pressed, so the starting control counts too.
    if (QWidget* now = QApplication::focusWidget()) reached.insert(now);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_Tab);
  }
  for (QWidget* w : wanted)
    EXPECT_TRUE(reached.count(w)) << w->metaObject()->className() << " " << w->objectName().toStdString();
}

}  // namespace
}  // namespace kes::test
