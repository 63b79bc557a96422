// The deck panels, the cart slot panel and the playlist window on a real playback control and a
// real cart wall, offscreen, the manual clock moving the decks' fake sources.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <set>

#include "core/remote/RemoteController.h"
#include "core/types/DateTimeFormat.h"
#include "gui/base/QtConvert.h"
#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"
#include "gui/playlist/PlaybackTreeView.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/playout/cart/CartTestSupport.h"
#include "tests/playout/control/ControlTestSupport.h"

namespace kes::test {
namespace {

/// A real playback control of two decks (no auto-load), its playlist window and a panel for its
/// first deck; the real remote controller hands commands to the panel.
class PlayerPanelTest : public ControlTestBase, public ::testing::Test {
 protected:
  PlayerPanelTest() {
    instance_->SetRemoteController(remote_);
    WritePlaybackControlOptions(instance_->Config(), ccMain, "Playlist0",
                                TPlaybackControlOptions::FromBits(TPlaybackControl::kDefaultOptionBits));
    for (std::int32_t p = 0; p < 2; ++p)
      WritePlayerControlOptions(instance_->Config(), ccMain, TOrdinaryPlayerControl::SectionName(0, p),
                                QuietDecks());
  }
  ~PlayerPanelTest() override {
    panel_.reset();
    form_.reset();
    if (control_) {
      EXPECT_TRUE(WaitUntil([&] {
        for (std::int32_t p = 0; p < control_->GetPlayerCount(); ++p)
          if (Deck(p).GetState() == psLoading) return false;
        return true;
      }));
    }
    instance_->SetRemoteController(nullptr);
  }

  void Build(int items = 3) {
    control_ = Make<TPlaybackControl>(data_, 0);
    for (int i = 0; i < items; ++i)
      items_.emplace_back(FileItem("item" + std::to_string(i) + ".mp3", 60).get());
    AddAll(items_);
  }
  void LoadFirst() {
    Updating(*control_, [&] { Deck(0).LoadItem(items_[0], false); });
    ASSERT_TRUE(Reaches(0, items_[0], psLoaded));
  }
  void ShowPanel() {
    const Ref<IPlaybackControl> control(control_.get());
    panel_ = std::make_unique<gui::TOrdinaryPlayer>(nullptr, data_, control->GetPlayer(0), control);
    panel_->resize(480, 160);
    panel_->show();
    Repaint();
  }
  void ShowForm() {
    form_ = std::make_unique<gui::TPlaybackForm>(nullptr, Ref<IPlaybackControl>(control_.get()), data_);
    form_->resize(900, 500);
    form_->show();
    ASSERT_TRUE(ProcessUntil([&] { return form_->View().Model().Count() == control_->GetCount(); }));
    Repaint(form_.get());
  }
  /// Delivers the queued messages and paints, so the rectangles are those on screen.
  void Repaint(QWidget* w = nullptr) {
    QApplication::processEvents();
    (w ? w : panel_.get())->repaint();
  }
  std::string State() { return panel_->StateText().toStdString(); }
  std::string Time() { return panel_->TimeText().toStdString(); }

  Ref<TRemoteController> remote_ = Make<TRemoteController>(data_);
  gui::QtGuiEventLoop loop_;
  std::vector<Ref<IPlaylistItem>> items_;
  std::unique_ptr<gui::TOrdinaryPlayer> panel_;
  std::unique_ptr<gui::TPlaybackForm> form_;
};

TEST_F(PlayerPanelTest, AClickOnTheStartButtonStartsTheDeckAndTheViewFollows) {
  Build();
  LoadFirst();
  ShowForm();
  ShowPanel();
  EXPECT_EQ(State(), "NEXT ");
  EXPECT_EQ(Time(), "-01:00");
  const QRect start = panel_->ButtonRect(gui::btnStart);
  ASSERT_FALSE(start.isEmpty());
  EXPECT_TRUE(panel_->ButtonRect(gui::btnPrevious).isEmpty()) << "not configured for deck panels";
  QTest::mouseClick(panel_.get(), Qt::LeftButton, {}, start.center());
  ASSERT_TRUE(Reaches(0, items_[0], psPlaying));
  ASSERT_TRUE(ProcessUntil([&] { return State() == "ON AIR"; })) << State();
  ASSERT_TRUE(ProcessUntil([&] {
    return form_->View().CellText(0, 1).toStdString().rfind("ON AIR", 0) == 0;
  })) << form_->View().CellText(0, 1).toStdString();
  // The panel follows the source by its 100 ms refresh.
  Advance(10000);
  panel_->RefreshTimer();
  EXPECT_EQ(Time(), "-00:50");
  EXPECT_EQ(panel_->ShownColor(), gui::ToQColor(Deck(0).GetColor()));
}

TEST_F(PlayerPanelTest, WithAClickCommandAPlainClickRunsItAndAShiftClickOnlyCyclesTheTime) {
  instance_->Config().WriteString("gui", "Player0_0", "ClickCommand", "StartStop");
  Build();
  LoadFirst();
  ShowPanel();
  ASSERT_EQ(panel_->GetClickCommand(), pcStartStop);
  const QPoint time = panel_->TimeRect().center();
  ASSERT_FALSE(panel_->TimeRect().isEmpty());
  QTest::mouseClick(panel_.get(), Qt::LeftButton, Qt::ShiftModifier, time);
  EXPECT_EQ(panel_->GetDisplayMode(), gui::dmElapsed);
  EXPECT_EQ(Time(), "+00:00");
  EXPECT_EQ(Deck(0).GetState(), psLoaded) << "a Shift click runs no command";
  QTest::mouseClick(panel_.get(), Qt::LeftButton, {}, QPoint(40, 20));
  ASSERT_TRUE(Reaches(0, items_[0], psPlaying));
  EXPECT_EQ(panel_->GetDisplayMode(), gui::dmElapsed) << "a click command does not cycle the time";
}

TEST_F(PlayerPanelTest, ADoubleClickOnTheTimeShowsTheClockTimeOfTheItemsEnd) {
  Build();
  LoadFirst();
  ShowPanel();
  const QPoint time = panel_->TimeRect().center();
  // Qt sends press, release, double click, release.
  QTest::mousePress(panel_.get(), Qt::LeftButton, {}, time);
  QTest::mouseRelease(panel_.get(), Qt::LeftButton, {}, time);
  EXPECT_EQ(panel_->GetDisplayMode(), gui::dmElapsed);
  QMouseEvent dblClick(QEvent::MouseButtonDblClick, QPointF(time), panel_->mapToGlobal(QPointF(time)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(panel_.get(), &dblClick);
  EXPECT_EQ(panel_->GetDisplayMode(), gui::dmBacktime);
  QTest::mouseRelease(panel_.get(), Qt::LeftButton, {}, time);
  EXPECT_EQ(panel_->GetDisplayMode(), gui::dmBacktime) << "the second release must not cycle again";
  const TDateTime end = instance_->FakeNow() + TimeValueToDateTime(Seconds(60)).Value;
  EXPECT_EQ(Time(), FormatDateTime("hh:nn:ss", end));
  Repaint();
  // Later than a double click: a plain click leaves backtime.
  QTest::mouseClick(panel_.get(), Qt::LeftButton, {}, panel_->TimeRect().center());
  EXPECT_EQ(panel_->GetDisplayMode(), gui::dmRemain);
}

TEST_F(PlayerPanelTest, InsideTheEOFWarningTheColourChangesEveryHalfSecond) {
  Build();
  Deck(0).SetEOFWarning(Seconds(10));
  instance_->Config().WriteColor("skin", "Player", "FlashEOFColor", 0x0000FF);
  LoadFirst();
  ShowPanel();
  panel_->SetPlayerOptions(gui::TPlayerOptions(panel_->GetPlayerOptions()).Include(gui::poFlashEOFWarning));
  Deck(0).ExecutePlayerCommand(pcStart);
  ASSERT_TRUE(Reaches(0, items_[0], psPlaying));
  const TTimeValue warning = Deck(0).GetEOFWarningPosition();
  ASSERT_GT(warning, 0);
  ASSERT_LT(warning, Seconds(59));
  Advance(static_cast<std::int64_t>(TimeValueToSeconds(warning) * 1000) - 1000);
  panel_->RefreshTimer();
  const QColor normal = panel_->ShownColor();
  Advance(1000);  // at the warning: the next steps are inside it
  std::vector<bool> flashing;
  for (int step = 0; step < 20; ++step) {
    Advance(100);
    panel_->RefreshTimer();
    flashing.push_back(panel_->ShownColor() != normal);
  }
  int changes = 0;
  for (std::size_t i = 1; i < flashing.size(); ++i)
    changes += flashing[i] != flashing[i - 1] ? 1 : 0;
  EXPECT_GE(changes, 3) << "two seconds inside the warning change the colour every half second";
  EXPECT_LE(changes, 4);
  EXPECT_NE(std::count(flashing.begin(), flashing.end(), true), 0);
}

TEST_F(PlayerPanelTest, GuiOptionAndProgressBarCommandsOfTheRemoteController) {
  Build();
  ShowPanel();
  int notified = 0;
  panel_->SetChangeNotification([&] { ++notified; });
  const std::string id = Deck(0).GetCommandID();
  ASSERT_FALSE(id.empty());
  remote_->ExecuteCommand(id + " GUIOPTION truncatetime ON");
  ASSERT_TRUE(ProcessUntil([&] { return panel_->GetPlayerOptions().Contains(gui::poTruncateTime); }));
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(panel_->ExecuteCommand(id + " GUIOPTION nosuchoption ON"));
  EXPECT_FALSE(panel_->ExecuteCommand(id + " PROGRESSBAR nosuchoption OFF"));
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(panel_->ExecuteCommand(id + " GUIOPTION TruncateTime ON/OFF"));
  EXPECT_FALSE(panel_->GetPlayerOptions().Contains(gui::poTruncateTime));
  EXPECT_TRUE(panel_->ExecuteCommand(id + " PROGRESSBAR enabled OFF"));
  EXPECT_FALSE(panel_->GetProgressBarOptions().Contains(gui::pboEnabled));
  EXPECT_EQ(notified, 3);
}

TEST_F(PlayerPanelTest, ButtonsHideWhileAutomationRunsAndKeysWorkTheDeck) {
  Build();
  LoadFirst();
  ShowPanel();
  panel_->setFocus();
  QTest::keyClick(panel_.get(), Qt::Key_Return);
  ASSERT_TRUE(Reaches(0, items_[0], psPlaying));
  QTest::keyClick(panel_.get(), Qt::Key_Escape);
  ASSERT_TRUE(WaitUntil([&] { return Deck(0).GetState() != psPlaying; }));
  EXPECT_TRUE(panel_->hasFocus());
  control_->SetAutomation(true);
  ASSERT_TRUE(ProcessUntil([&] {
    panel_->repaint();
    return panel_->ButtonRect(gui::btnStart).isEmpty();
  }));
}

TEST_F(PlayerPanelTest, ClicksOnTheControlBarSwitchAutomationAndStartStopAndAdvanceIt) {
  Build(4);
  ShowForm();
  gui::TKestrovaControlBar& bar = form_->ControlBar();
  ASSERT_TRUE(bar.isVisible());
  auto centre = [](const gui::BarRect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); };
  auto click = [&](const gui::BarRect& r) {
    QTest::mouseClick(&bar, Qt::LeftButton, {}, centre(r));
    Repaint(&bar);
  };
  ASSERT_TRUE(bar.Layout().assistNext.shown());
  click(bar.Layout().autoButton.rect);
  ASSERT_TRUE(control_->GetAutomation());
  ASSERT_TRUE(ProcessUntil([&] { return form_->AutoButton().isChecked(); }));
  EXPECT_TRUE(bar.Layout().stop.shown() && !bar.Layout().next.shown());
  click(bar.Layout().play.rect);
  ASSERT_TRUE(WaitUntil([&] { return control_->GetAutomationPlaying(); }));
  ASSERT_TRUE(Reaches(0, items_[0], psPlaying));
  Repaint(&bar);
  ASSERT_TRUE(bar.Layout().next.shown());
  click(bar.Layout().next.rect);
  ASSERT_TRUE(WaitUntil([&] { return Holds(1, items_[1], psPlaying); }));
  click(bar.Layout().stop.rect);
  ASSERT_TRUE(WaitUntil([&] { return !control_->GetAutomationPlaying(); }));
  click(bar.Layout().assist.rect);
  EXPECT_FALSE(control_->GetAutomation());
  ASSERT_TRUE(ProcessUntil([&] { return form_->AssistButton().isChecked(); }));
  EXPECT_FALSE(form_->AutomationButtons().isVisibleTo(form_.get()));
}

TEST_F(PlayerPanelTest, AControlWithoutAutomationShowsClockCountAndEventsAndIgnoresClicks) {
  TPlaybackControlOptions options = TPlaybackControlOptions::FromBits(TPlaybackControl::kDefaultOptionBits);
  options.Exclude(plcoAllowAutomation);
  WritePlaybackControlOptions(instance_->Config(), ccMain, "Playlist0", options);
  Build();
  ShowForm();
  gui::TKestrovaControlBar& bar = form_->ControlBar();
  EXPECT_FALSE(bar.Layout().autoButton.shown() || bar.Layout().assist.shown());
  EXPECT_TRUE(bar.Layout().clock.shown() && bar.Layout().count.shown() && bar.Layout().events.shown());
  for (int x = 2; x < bar.width(); x += 10)
    bar.ClickAt(QPoint(x, bar.height() / 2));
  EXPECT_FALSE(control_->GetAutomation());
}

/// A real cart wall with a slot panel.
class CartPanelTest : public CartTestBase {
 protected:
  ~CartPanelTest() override { panel_.reset(); }
  gui::QtGuiEventLoop loop_;
  std::unique_ptr<gui::TCartPlayer> panel_;
};

TEST_F(CartPanelTest, ASlotAtStackItemTwoOfThreeWithAStartTriggerShowsCounterAndTrigger) {
  MakeWall();
  Fill(0, {FileItem("a.mp3"), FileItem("b.mp3"), FileItem("c.mp3")});
  Slot(0).SetStackIndex(1);
  ASSERT_TRUE(WaitUntil([&] { return Slot(0).GetState() == psLoaded && Slot(0).GetStackIndex() == 1; }));
  Slot(0).SetStartTrigger(2, true);
  panel_ = std::make_unique<gui::TCartPlayer>(nullptr, data_, wall_->GetPlayer(0));
  panel_->resize(240, 110);
  panel_->show();
  ASSERT_TRUE(ProcessUntil([&] { return panel_->StateText().toStdString() == "[2/3] TRIGGER"; }))
      << panel_->StateText().toStdString();
  panel_->repaint();
  EXPECT_FALSE(panel_->ButtonRect(gui::btnNext).isEmpty()) << "a stack of three shows previous and next";
  Slot(0).SetStartTrigger(2, false);
  ASSERT_TRUE(ProcessUntil([&] { return panel_->StateText().toStdString() == "[2/3] "; }))
      << panel_->StateText().toStdString();
}

TEST_F(CartPanelTest, AFileThatCannotBeReadLeavesALoadedSlotAsItWas) {
  MakeWall();
  const Ref<TFilePlaylistItem> held = FileItem("held.mp3");
  Fill(0, {held});
  ScriptedPrompter prompter;
  panel_ = std::make_unique<gui::TCartPlayer>(nullptr, data_, wall_->GetPlayer(0));
  EXPECT_FALSE(panel_->OpenFile("/no/such/folder/missing.mp3"));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].message.rfind("Error loading player: ", 0), 0u) << prompter.asked[0].message;
  EXPECT_TRUE(Holds(0, Ref<IPlaylistItem>(held.get()), psLoaded));

  // An empty slot asks for a file on a left click instead of running the click command.
  gui::TCartPlayer empty(nullptr, data_, wall_->GetPlayer(1));
  empty.resize(240, 110);
  empty.show();
  QTest::mouseClick(&empty, Qt::LeftButton, {}, QPoint(60, 20));
  ASSERT_EQ(prompter.fileAsked.size(), 1u);
  EXPECT_EQ(prompter.fileAsked[0].title, "Load player");
  EXPECT_EQ(Slot(1).GetState(), psEmpty);
}

}  // namespace
}  // namespace kes::test
