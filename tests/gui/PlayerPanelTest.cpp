// The deck panels, the cart slot panel and the playlist window on a real playback control and a
// real cart wall, offscreen, the manual clock moving the decks' fake sources.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <set>

#include "core/interfaces/IPlaylist.h"
#include "core/object/Exceptions.h"
#include "core/remote/RemoteController.h"
#include "core/types/DateTimeFormat.h"
#include "gui/GuiServices.h"
#include "gui/base/QtConvert.h"
#include "gui/lists/TextPlaylistTreeView.h"
#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"
#include "gui/playlist/PlaybackTreeView.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/playout/cart/CartTestSupport.h"
#include "tests/playout/control/ControlTestSupport.h"

namespace kes::test {
namespace {

/// Sends a scripted drag from `source` (null: another program) over `target` and drops it;
/// whether the drop was taken.
bool DropOn(QWidget* target, QMimeData* data, QPoint pos, Qt::KeyboardModifiers modifiers, QObject* source) {
  // Hand-made events belong to no real drag, so the source is named for the length of this call.
  // The mime data stays the caller's and can be used for further drops.
  gui::ScopedDragSource named(source);
  QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, modifiers);
  QApplication::sendEvent(target, &enter);
  QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, modifiers);
  QApplication::sendEvent(target, &move);
  // A target that refuses the move gets no drop, as in a real drag. The answer to the enter event
  // is not looked at.
  if (!move.isAccepted()) return false;
  QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, modifiers);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

/// A text playlist view of the items named, all selected, the source of view drags.
struct TextSource {
  TextSource(const Ref<IInstanceData>& instance, IFactory& factory,
             const std::vector<Ref<IPlaylistItem>>& items)
      : list(factory.CreatePlaylist()),
        view(std::make_unique<gui::TTextPlaylistTreeView>(nullptr, instance)) {
    for (const Ref<IPlaylistItem>& item : items)
      list->Add(Ref<IInterface>(static_cast<IInterface*>(item.get())));
    // The list is filled before the view gets it, but the view's model may follow later. Wait for
    // Ready() before calling Select, which needs the rows to exist.
    view->SetList(Ref<IBaseList>(list.get()));
    view->resize(300, 200);
    view->show();
  }
  bool Ready() { return view->model()->rowCount() == list->GetCount(); }
  void Select(int rows) {
    // Clearing first makes the selection exactly the first `rows` rows, so one source can be used
    // for several drops of different size.
    view->clearSelection();
    for (int r = 0; r < rows; ++r)
      view->selectionModel()->select(view->model()->index(r, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Declared before the view, so the list is created first and destroyed last.
  Ref<IPlaylist> list;
  std::unique_ptr<gui::TTextPlaylistTreeView> view;
};

/// Empties the editor registry when a test ends.
struct ServicesReset {
  // The registered functions capture locals of the test by reference, so none of them may remain
  // for the next test. It runs when the test body ends, before the fixture drops its panel.
  ~ServicesReset() { gui::Services() = gui::GuiServices{}; }
};

/// A real playback control of two decks (no auto-load), its playlist window and a panel for its
/// first deck; the real remote controller hands commands to the panel.
class PlayerPanelTest : public ControlTestBase, public ::testing::Test {
 protected:
  PlayerPanelTest() {
    // remote_ has a member initializer, so it already exists when this body runs. It is registered
    // here, before a test creates a panel that takes its commands.
    instance_->SetRemoteController(remote_);
    WritePlaybackControlOptions(instance_->Config(), ccMain, "Playlist0",
                                TPlaybackControlOptions::FromBits(TPlaybackControl::kDefaultOptionBits));
    for (std::int32_t p = 0; p < 2; ++p)
      WritePlayerControlOptions(instance_->Config(), ccMain, TOrdinaryPlayerControl::SectionName(0, p),
                                QuietDecks());
  }
  ~PlayerPanelTest() override {
    // The widgets go before the wait, as they hold references to the control and its decks. Then
    // no deck may still be loading when the rest of the fixture is destroyed.
    panel_.reset();
    form_.reset();
    if (control_) {
      EXPECT_TRUE(WaitUntil([&] {
        for (std::int32_t p = 0; p < control_->GetPlayerCount(); ++p)
          if (Deck(p).GetState() == psLoading) return false;
        return true;
      }));
    }
    // Undoes the constructor's registration while remote_ still exists.
    instance_->SetRemoteController(nullptr);
  }

  // A test that needs other options or settings writes them to the configuration before this call.
  // The items are kept in items_ in playlist order, 60 seconds each.
  void Build(int items = 3) {
    control_ = Make<TPlaybackControl>(data_, 0);
    for (int i = 0; i < items; ++i)
      items_.emplace_back(FileItem("item" + std::to_string(i) + ".mp3", 60).get());
    AddAll(items_);
  }
  // Needs Build with at least one item. It returns once the deck has finished loading, so a test
  // can click or start straight away.
  void LoadFirst() {
    Updating(*control_, [&] { Deck(0).LoadItem(items_[0], false); });
    ASSERT_TRUE(Reaches(0, items_[0], psLoaded));
  }
  void ShowPanel() {
    const Ref<IPlaybackControl> control(control_.get());
    panel_ = std::make_unique<gui::TOrdinaryPlayer>(nullptr, data_, control->GetPlayer(0), control);
    panel_->resize(480, 160);
    panel_->show();
    // The button and time rectangles are those of the last paint, so the panel is painted once
    // before a test asks for them.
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
    // Without an argument the panel is painted, so ShowPanel must have run. Events come first, so
    // that the paint shows their effect.
    QApplication::processEvents();
    (w ? w : panel_.get())->repaint();
  }
  std::string State() { return panel_->StateText().toStdString(); }
  std::string Time() { return panel_->TimeText().toStdString(); }

  // The initializer uses data_, which the base class has set up by then.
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
  // The state text is compared exactly, with its trailing space.
  EXPECT_EQ(State(), "NEXT ");
  EXPECT_EQ(Time(), "-01:00");
  // Rectangles are in the panel's own coordinates, ready for mouseClick; an empty one means the
  // button is not shown.
  const QRect start = panel_->ButtonRect(gui::btnStart);
  ASSERT_FALSE(start.isEmpty());
  EXPECT_TRUE(panel_->ButtonRect(gui::btnPrevious).isEmpty()) << "not configured for deck panels";
  QTest::mouseClick(panel_.get(), Qt::LeftButton, {}, start.center());
  // The click travels from the panel to the deck, and from there to the panel's text and the
  // playlist row. Each stage is waited for on its own, so a failure shows where the chain broke.
  ASSERT_TRUE(Reaches(0, items_[0], psPlaying));
  ASSERT_TRUE(ProcessUntil([&] { return State() == "ON AIR"; })) << State();
  ASSERT_TRUE(ProcessUntil([&] {
    return form_->View().CellText(0, 1).toStdString().rfind("ON AIR", 0) == 0;
  })) << form_->View().CellText(0, 1).toStdString();
  // The panel follows the source by its 100 ms refresh.
  Advance(10000);
  // The refresh is called by hand instead of waiting for the timer. 60 s less the 10 s played
  // gives "-00:50".
  panel_->RefreshTimer();
  EXPECT_EQ(Time(), "-00:50");
  EXPECT_EQ(panel_->ShownColor(), gui::ToQColor(Deck(0).GetColor()));
}

TEST_F(PlayerPanelTest, WithAClickCommandAPlainClickRunsItAndAShiftClickOnlyCyclesTheTime) {
  // Written before the panel is created, so that it starts with the command already set.
  instance_->Config().WriteString("gui", "Player0_0", "ClickCommand", "StartStop");
  Build();
  LoadFirst();
  ShowPanel();
  ASSERT_EQ(panel_->GetClickCommand(), pcStartStop);
  const QPoint time = panel_->TimeRect().center();
  ASSERT_FALSE(panel_->TimeRect().isEmpty());
  // Shift turns the click into a plain change of display: from remaining to elapsed time, which is
  // zero because the deck has not started.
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
  // The double click is sent on its own instead of as a ready-made sequence, so the display mode
  // can be checked after each step.
  QMouseEvent dblClick(QEvent::MouseButtonDblClick, QPointF(time), panel_->mapToGlobal(QPointF(time)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(panel_.get(), &dblClick);
  EXPECT_EQ(panel_->GetDisplayMode(), gui::dmBacktime);
  QTest::mouseRelease(panel_.get(), Qt::LeftButton, {}, time);
  EXPECT_EQ(panel_->GetDisplayMode(), gui::dmBacktime) << "the second release must not cycle again";
  // The deck is loaded but not started, so the whole 60 s still lie ahead and the end is now plus
  // one minute. The manual clock keeps both sides equal.
  const TDateTime end = instance_->FakeNow() + TimeValueToDateTime(Seconds(60)).Value;
  EXPECT_EQ(Time(), FormatDateTime("hh:nn:ss", end));
  // The clock text may take up a different place than the remaining time, so the panel is painted
  // and its rectangle read afresh for the next click.
  Repaint();
  // Later than a double click: a plain click leaves backtime.
  QTest::mouseClick(panel_.get(), Qt::LeftButton, {}, panel_->TimeRect().center());
  EXPECT_EQ(panel_->GetDisplayMode(), gui::dmRemain);
}

TEST_F(PlayerPanelTest, InsideTheEOFWarningTheColourChangesEveryHalfSecond) {
  Build();
  Deck(0).SetEOFWarning(Seconds(10));
  // Written before the panel is created. It must differ from the deck's normal colour, or the
  // flashing could not be seen below.
  instance_->Config().WriteColor("skin", "Player", "FlashEOFColor", 0x0000FF);
  LoadFirst();
  ShowPanel();
  panel_->SetPlayerOptions(gui::TPlayerOptions(panel_->GetPlayerOptions()).Include(gui::poFlashEOFWarning));
  Deck(0).ExecutePlayerCommand(pcStart);
  ASSERT_TRUE(Reaches(0, items_[0], psPlaying));
  // The deck says where its warning starts. The two limits leave room for a sample one second
  // before it and make sure that point lies inside the item.
  const TTimeValue warning = Deck(0).GetEOFWarningPosition();
  ASSERT_GT(warning, 0);
  ASSERT_LT(warning, Seconds(59));
  // Moves to one second before the warning, where the normal colour is sampled. For a warning at
  // 50 s this stops at 49 s, and the next Advance reaches 50 s.
  Advance(static_cast<std::int64_t>(TimeValueToSeconds(warning) * 1000) - 1000);
  panel_->RefreshTimer();
  const QColor normal = panel_->ShownColor();
  Advance(1000);  // at the warning: the next steps are inside it
  std::vector<bool> flashing;
  // Twenty steps of 100 ms cover two seconds. Each one records whether the shown colour differs
  // from the normal one.
  for (int step = 0; step < 20; ++step) {
    Advance(100);
    panel_->RefreshTimer();
    flashing.push_back(panel_->ShownColor() != normal);
  }
  int changes = 0;
  // Counts the switches between neighbouring samples, not the flashing samples themselves.
  for (std::size_t i = 1; i < flashing.size(); ++i)
    changes += flashing[i] != flashing[i - 1] ? 1 : 0;
  // Two seconds hold four half-second boundaries. One of them may fall at the edge of the sampled
  // steps, so three or four switches are both right.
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
  // A command given to the controller reaches the panel through the event loop and has to be
  // waited for. The calls to panel_->ExecuteCommand below act at once and return whether the
  // command was taken.
  remote_->ExecuteCommand(id + " GUIOPTION truncatetime ON");
  ASSERT_TRUE(ProcessUntil([&] { return panel_->GetPlayerOptions().Contains(gui::poTruncateTime); }));
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(panel_->ExecuteCommand(id + " GUIOPTION nosuchoption ON"));
  EXPECT_FALSE(panel_->ExecuteCommand(id + " PROGRESSBAR nosuchoption OFF"));
  // Refused commands notify nobody, so the count stays at 1.
  EXPECT_EQ(notified, 1);
  // Option names are accepted in either case, as the lower-case form above shows. ON/OFF toggles,
  // and since the option was just switched on, this turns it off.
  EXPECT_TRUE(panel_->ExecuteCommand(id + " GUIOPTION TruncateTime ON/OFF"));
  EXPECT_FALSE(panel_->GetPlayerOptions().Contains(gui::poTruncateTime));
  EXPECT_TRUE(panel_->ExecuteCommand(id + " PROGRESSBAR enabled OFF"));
  EXPECT_FALSE(panel_->GetProgressBarOptions().Contains(gui::pboEnabled));
  // One notice each for the ON, the toggle and the progress bar option; the two refused commands
  // added none.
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
  // Only leaving the playing state is required here, not a particular state after it.
  ASSERT_TRUE(WaitUntil([&] { return Deck(0).GetState() != psPlaying; }));
  EXPECT_TRUE(panel_->hasFocus());
  control_->SetAutomation(true);
  ASSERT_TRUE(ProcessUntil([&] {
    // The rectangles follow the paint, so each try paints again before asking whether the button
    // is gone.
    panel_->repaint();
    return panel_->ButtonRect(gui::btnStart).isEmpty();
  }));
}

TEST_F(PlayerPanelTest, ClicksOnTheControlBarSwitchAutomationAndStartStopAndAdvanceIt) {
  Build(4);
  ShowForm();
  gui::TKestrovaControlBar& bar = form_->ControlBar();
  ASSERT_TRUE(bar.isVisible());
  // Layout rectangles are the bar's own type with four edges, so the centre is worked out here.
  auto centre = [](const gui::BarRect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); };
  auto click = [&](const gui::BarRect& r) {
    QTest::mouseClick(&bar, Qt::LeftButton, {}, centre(r));
    // A click can change which parts of the bar are shown and where. Painting after each one keeps
    // the layout current for the next, and each caller reads the layout anew.
    Repaint(&bar);
  };
  ASSERT_TRUE(bar.Layout().assistNext.shown());
  click(bar.Layout().autoButton.rect);
  ASSERT_TRUE(control_->GetAutomation());
  ASSERT_TRUE(ProcessUntil([&] { return form_->AutoButton().isChecked(); }));
  // With automation on but not yet playing, the bar offers stop and hides next; next appears once
  // playback runs.
  EXPECT_TRUE(bar.Layout().stop.shown() && !bar.Layout().next.shown());
  click(bar.Layout().play.rect);
  ASSERT_TRUE(WaitUntil([&] { return control_->GetAutomationPlaying(); }));
  ASSERT_TRUE(Reaches(0, items_[0], psPlaying));
  Repaint(&bar);
  ASSERT_TRUE(bar.Layout().next.shown());
  click(bar.Layout().next.rect);
  // Next starts the second item on the other deck.
  ASSERT_TRUE(WaitUntil([&] { return Holds(1, items_[1], psPlaying); }));
  click(bar.Layout().stop.rect);
  // Stop ends the automation's playback but leaves automation itself on; the click on assist below
  // is what switches it off.
  ASSERT_TRUE(WaitUntil([&] { return !control_->GetAutomationPlaying(); }));
  click(bar.Layout().assist.rect);
  EXPECT_FALSE(control_->GetAutomation());
  ASSERT_TRUE(ProcessUntil([&] { return form_->AssistButton().isChecked(); }));
  // Asks whether the buttons would be visible if the form were, so the result does not depend on
  // the form's own visibility.
  EXPECT_FALSE(form_->AutomationButtons().isVisibleTo(form_.get()));
}

TEST_F(PlayerPanelTest, AControlWithoutAutomationShowsClockCountAndEventsAndIgnoresClicks) {
  TPlaybackControlOptions options = TPlaybackControlOptions::FromBits(TPlaybackControl::kDefaultOptionBits);
  options.Exclude(plcoAllowAutomation);
  // Replaces the section the fixture's constructor wrote, and has to come before Build creates the
  // control.
  WritePlaybackControlOptions(instance_->Config(), ccMain, "Playlist0", options);
  Build();
  ShowForm();
  gui::TKestrovaControlBar& bar = form_->ControlBar();
  EXPECT_FALSE(bar.Layout().autoButton.shown() || bar.Layout().assist.shown());
  EXPECT_TRUE(bar.Layout().clock.shown() && bar.Layout().count.shown() && bar.Layout().events.shown());
  // Clicks every 10 pixels along the middle of the bar, so a hidden but still active automation
  // button would be hit.
  for (int x = 2; x < bar.width(); x += 10)
    bar.ClickAt(QPoint(x, bar.height() / 2));
  EXPECT_FALSE(control_->GetAutomation());
}

TEST_F(PlayerPanelTest, ThePanelsItemDragsOntoTheViewAndListViewsDropOntoThePanel) {
  Build();
  LoadFirst();
  ShowForm();
  ShowPanel();
  // Collects the questions and error messages, so the test can check that none came up during the
  // good drops and exactly one with the refusals.
  ScriptedPrompter prompter;
  EXPECT_TRUE(panel_->SupportsList(IPlaylist::IID));
  EXPECT_THROW(panel_->GetDragList(IPersistentList::IID), Exception);
  // Out of the panel: the view inserts a copy of the deck's item.
  QMimeData none;
  gui::TPlaybackTreeView& view = form_->View();
  // The point lies 2 pixels above the bottom edge, below the three rows, so the copy is added at
  // the end as item 3. The mime data is empty: the item comes from the named source.
  EXPECT_TRUE(DropOn(view.viewport(), &none, QPoint(20, view.viewport()->height() - 2), Qt::NoModifier,
                     panel_.get()));
  ASSERT_EQ(control_->GetCount(), 4);
  EXPECT_EQ(control_->GetItem(3)->GetTitle(), items_[0]->GetTitle());
  // Same title but another object, so it is a copy and the deck keeps its own item.
  EXPECT_NE(control_->GetItem(3), items_[0]);

  // Onto the panel from a list view: one item opens a copy of it.
  TextSource text(data_, factory_, {FileItem("p.mp3", 30).get(), FileItem("q.mp3", 40).get()});
  ASSERT_TRUE(ProcessUntil([&] { return text.Ready(); }));
  text.Select(1);
  EXPECT_TRUE(DropOn(panel_.get(), &none, QPoint(20, 20), Qt::NoModifier, text.view.get()));
  // The state alone would not do: the deck is already loaded with the first item when the drop is
  // made. The title shows that the new item has taken its place.
  ASSERT_TRUE(WaitUntil([&] {
    return Deck(0).GetItem() && Deck(0).GetItem()->GetTitle() == "p.mp3" && Deck(0).GetState() == psLoaded;
  }));
  EXPECT_NE(Deck(0).GetItem(), text.list->GetItem(0)) << "the text view keeps its own item";
  // Two items: one container holding copies of both.
  text.Select(2);
  EXPECT_TRUE(DropOn(panel_.get(), &none, QPoint(20, 20), Qt::NoModifier, text.view.get()));
  ASSERT_TRUE(WaitUntil([&] { return Query<IContainerPlaylistItem>(Deck(0).GetItem()) != nullptr; }));
  EXPECT_EQ(Query<IContainerPlaylistItem>(Deck(0).GetItem())->GetPlaylist()->GetCount(), 2);
  EXPECT_TRUE(prompter.asked.empty());

  // A panel never takes its own drag; while automation runs the deck refuses, the panel says so
  // and the deck stays as it was.
  EXPECT_FALSE(DropOn(panel_.get(), &none, QPoint(20, 20), Qt::NoModifier, panel_.get()));
  // (The container cannot load here: no audio source factory serves containers in this fixture.)
  control_->SetAutomation(true);
  // The container's loading must have ended before the state is noted, or it could change by
  // itself and look like an effect of the refused drop.
  ASSERT_TRUE(WaitUntil([&] { return Deck(0).GetState() != psLoading; }));
  QApplication::processEvents();
  const TPlayerState state = Deck(0).GetState();
  const Ref<IPlaylistItem> held = Deck(0).GetItem();
  EXPECT_FALSE(DropOn(panel_.get(), &none, QPoint(20, 20), Qt::NoModifier, text.view.get()));
  // Both the scripted drag and the direct call are refused, and together they bring up a single
  // message.
  EXPECT_FALSE(panel_->DropList(text.list, Qt::NoModifier));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].message.rfind("Error loading player: ", 0), 0u) << prompter.asked[0].message;
  EXPECT_EQ(Deck(0).GetItem(), held);
  EXPECT_EQ(Deck(0).GetState(), state);
}

TEST_F(PlayerPanelTest, TheContextMenuSwitchesDeckGuiAndProgressBarOptions) {
  ServicesReset reset;
  Build();
  ShowPanel();
  int notified = 0;
  panel_->SetChangeNotification([&] { ++notified; });
  // Menu entries carry the ordinal of their option as data. Looking them up by it keeps the test
  // independent of their order and captions; an option without an entry gives null.
  auto entry = [](QMenu* menu, int ordinal) {
    for (QAction* a : menu->actions())
      if (a->data().toInt() == ordinal) return a;
    return static_cast<QAction*>(nullptr);
  };
  instance_->SetFeatures({});
  // The menu shows what held at its last update, so every change of features, item or options is
  // followed by a new call before the menu is read.
  panel_->UpdatePopupMenu();
  EXPECT_FALSE(panel_->GuiOptionsMenu()->menuAction()->isVisible());
  EXPECT_FALSE(panel_->PropertiesAction()->isVisible()) << "an empty deck has no properties";
  instance_->SetFeatures({mfRuntimePlayerOptions});
  panel_->UpdatePopupMenu();
  ASSERT_TRUE(panel_->GuiOptionsMenu()->menuAction()->isVisible());
  // The sizes are exact, so adding or removing a menu entry means changing them here.
  EXPECT_EQ(panel_->DeckOptionsMenu()->actions().size(), 22);
  EXPECT_EQ(panel_->GuiOptionsMenu()->actions().size(), 14);
  EXPECT_EQ(panel_->ProgressBarMenu()->actions().size(), 6);

  QAction* truncate = entry(panel_->GuiOptionsMenu(), static_cast<int>(gui::poTruncateTime));
  ASSERT_NE(truncate, nullptr);
  EXPECT_FALSE(truncate->isChecked());
  // trigger() acts like a click by the user. The option was off, so this switches it on and counts
  // as one change of layout.
  truncate->trigger();
  EXPECT_TRUE(panel_->GetPlayerOptions().Contains(gui::poTruncateTime));
  EXPECT_EQ(notified, 1);
  QAction* enabled = entry(panel_->ProgressBarMenu(), static_cast<int>(gui::pboEnabled));
  panel_->UpdatePopupMenu();
  ASSERT_TRUE(enabled->isChecked());
  enabled->trigger();
  EXPECT_FALSE(panel_->GetProgressBarOptions().Contains(gui::pboEnabled));
  EXPECT_EQ(notified, 2);
  // The deck's starting value is not assumed; the test notes it and then expects the opposite.
  const bool loopBefore = Deck(0).GetOptions().Contains(TPlayerControlOption::poLoopAudio);
  panel_->UpdatePopupMenu();
  QAction* loop = entry(panel_->DeckOptionsMenu(), static_cast<int>(TPlayerControlOption::poLoopAudio));
  EXPECT_EQ(loop->isChecked(), loopBefore);
  loop->trigger();
  EXPECT_NE(Deck(0).GetOptions().Contains(TPlayerControlOption::poLoopAudio), loopBefore);
  EXPECT_EQ(notified, 2) << "deck options are the deck's, not the panel's layout";

  // Properties: with an item and a registered editor.
  std::vector<Ref<IPlaylistItem>> edited;
  // Stands in for the real editor and records the item it is asked to show.
  gui::Services().showItemEditor = [&](QWidget*, const Ref<IInstanceData>&, const Ref<IPlaylistItem>& item,
                                       bool) { edited.push_back(item); };
  LoadFirst();
  panel_->UpdatePopupMenu();
  ASSERT_TRUE(panel_->PropertiesAction()->isVisible());
  EXPECT_EQ(panel_->PopupMenu().defaultAction(), panel_->PropertiesAction());
  panel_->PropertiesAction()->trigger();
  ASSERT_EQ(edited.size(), 1u);
  // The editor gets the deck's own item, not a copy, so edits apply to what is loaded.
  EXPECT_EQ(edited[0], items_[0]);

  // The keyboard opens the menu without a modal loop.
  panel_->setFocus();
  QTest::keyClick(panel_.get(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_TRUE(panel_->PopupMenu().isVisible());
  // Closed by hand so that no open popup stays behind when the test ends.
  panel_->PopupMenu().close();
}

TEST_F(PlayerPanelTest, ExtraPflCommandsOpenAndCloseThePflEditorOfTheDecksItem) {
  ServicesReset reset;
  std::vector<std::string> calls;
  gui::Services().showItemEditorPFL = [&](QWidget*, const Ref<IInstanceData>&, const Ref<IPlaylistItem>& item,
                                          bool playing) {
    calls.push_back("show " + item->GetTitle() + (playing ? " playing" : ""));
  };
  gui::Services().toggleItemEditorPFL = [&](QWidget*, const Ref<IInstanceData>&,
                                            const Ref<IPlaylistItem>& item, bool playing) {
    calls.push_back("toggle " + item->GetTitle() + (playing ? " playing" : ""));
  };
  gui::Services().closeItemEditor = [&](const Ref<IPlaylistItem>& item) {
    calls.push_back("close " + item->GetTitle());
  };
  Build();
  ShowPanel();
  const std::string id = Deck(0).GetCommandID();
  instance_->SetFeatures({mfExtraPFL});
  // The feature is on, so the missing item is the only reason for the refusal. The next check
  // turns this round: an item is loaded but the feature is off.
  EXPECT_FALSE(panel_->ExecuteCommand(id + " EXTRAPFL ON")) << "an empty deck";
  LoadFirst();
  instance_->SetFeatures({});
  EXPECT_FALSE(panel_->ExecuteCommand(id + " EXTRAPFL ON")) << "without the feature";
  instance_->SetFeatures({mfExtraPFL});
  // The command has two spaces before ON; the text is not normalised before it is compared.
  EXPECT_FALSE(panel_->ExecuteCommand(id + " EXTRAPFL  ON")) << "compared exactly";
  // Sent through the controller, so its effect comes by the event loop. The wait also fixes its
  // place ahead of the direct calls below.
  remote_->ExecuteCommand(id + " EXTRAPFL ON");
  ASSERT_TRUE(ProcessUntil([&] { return calls.size() == 1; }));
  EXPECT_TRUE(panel_->ExecuteCommand(id + " EXTRAPFL OFF"));
  Deck(0).ExecutePlayerCommand(pcStart);
  ASSERT_TRUE(Reaches(0, items_[0], psPlaying));
  EXPECT_TRUE(panel_->ExecuteCommand(id + " EXTRAPFL ON/OFF"));
  const std::string t = items_[0]->GetTitle();
  // Three accepted commands give three lines; the refused ones left no trace. The deck was playing
  // only at the last, so only that line ends in " playing".
  EXPECT_EQ(calls, (std::vector<std::string>{"show " + t, "close " + t, "toggle " + t + " playing"}));
}

TEST_F(PlayerPanelTest, PflOnOpensTheAdvancedPflWindowAndPflOffClosesIt) {
  ServicesReset reset;
  int started = 0;
  // Supplies a plain widget as the window, a start function that counts its calls, and a height
  // the panel is expected to apply.
  gui::Services().createAdvancedPFL = [&](QWidget* owner, TTimeValue, std::uint32_t,
                                          const Ref<IPlaylistItem>&, const Ref<IAudioSource>& source,
                                          const Ref<IInstanceData>&) {
    EXPECT_NE(source, nullptr);
    gui::AdvancedPflWindow w;
    w.window = new QWidget(owner);
    w.start = [&] { ++started; };
    w.preferredHeight = 90;
    return w;
  };
  Build();
  LoadFirst();
  ShowPanel();
  ASSERT_TRUE(panel_->GetPlayerOptions().Contains(gui::poAdvancedPFL));
  // The same command opens and closes. The window appears and disappears through the event loop,
  // so both are waited for.
  Deck(0).ExecutePlayerCommand(pcPFLOnOff);
  ASSERT_TRUE(ProcessUntil([&] { return panel_->AdvancedPFLWindow() != nullptr; }));
  QWidget* window = panel_->AdvancedPFLWindow();
  EXPECT_EQ(window->windowTitle().toStdString(), "PFL " + Deck(0).GetCaption());
  // Without a host the window is a top-level one, although the panel's factory call gave it an
  // owner.
  EXPECT_TRUE(window->isWindow());
  EXPECT_EQ(window->height(), 90);
  EXPECT_EQ(started, 1);
  Deck(0).ExecutePlayerCommand(pcPFLOnOff);
  ASSERT_TRUE(ProcessUntil([&] { return panel_->AdvancedPFLWindow() == nullptr; }));

  // Docked: inside the host, without frame.
  QWidget host;
  host.resize(400, 120);
  host.show();
  // From here on the window is placed inside the host and takes its full size, so the preferred
  // height no longer applies.
  panel_->SetPFLHost(&host);
  Deck(0).ExecutePlayerCommand(pcPFLOnOff);
  ASSERT_TRUE(ProcessUntil([&] { return panel_->AdvancedPFLWindow() != nullptr; }));
  EXPECT_EQ(panel_->AdvancedPFLWindow()->parentWidget(), &host);
  EXPECT_FALSE(panel_->AdvancedPFLWindow()->isWindow());
  EXPECT_EQ(panel_->AdvancedPFLWindow()->size(), host.size());
  // Closed before the host goes out of scope, since a window docked in it is its child and would
  // be deleted along with it.
  Deck(0).ExecutePlayerCommand(pcPFLOnOff);
  ASSERT_TRUE(ProcessUntil([&] { return panel_->AdvancedPFLWindow() == nullptr; }));
  // The start function ran once for each opening, free and docked alike.
  EXPECT_EQ(started, 2);
}

/// A real cart wall with a slot panel.
class CartPanelTest : public CartTestBase {
 protected:
  // The panel goes while the loop and the wall it shows a slot of still exist.
  ~CartPanelTest() override { panel_.reset(); }
  gui::QtGuiEventLoop loop_;
  std::unique_ptr<gui::TCartPlayer> panel_;
};

TEST_F(CartPanelTest, ASlotAtStackItemTwoOfThreeWithAStartTriggerShowsCounterAndTrigger) {
  MakeWall();
  Fill(0, {FileItem("a.mp3"), FileItem("b.mp3"), FileItem("c.mp3")});
  // The stack index counts from 0 and the text from 1, so index 1 of three items reads "[2/3]".
  Slot(0).SetStackIndex(1);
  // The move to another stack item loads it, so both the state and the index are awaited before
  // the trigger is set.
  ASSERT_TRUE(WaitUntil([&] { return Slot(0).GetState() == psLoaded && Slot(0).GetStackIndex() == 1; }));
  Slot(0).SetStartTrigger(2, true);
  panel_ = std::make_unique<gui::TCartPlayer>(nullptr, data_, wall_->GetPlayer(0));
  panel_->resize(240, 110);
  panel_->show();
  ASSERT_TRUE(ProcessUntil([&] { return panel_->StateText().toStdString() == "[2/3] TRIGGER"; }))
      << panel_->StateText().toStdString();
  // Brings the button rectangles up to date before they are read.
  panel_->repaint();
  EXPECT_FALSE(panel_->ButtonRect(gui::btnNext).isEmpty()) << "a stack of three shows previous and next";
  Slot(0).SetStartTrigger(2, false);
  // Only the trigger word goes; the counter stays, with the space that followed it.
  ASSERT_TRUE(ProcessUntil([&] { return panel_->StateText().toStdString() == "[2/3] "; }))
      << panel_->StateText().toStdString();
}

TEST_F(CartPanelTest, AFileThatCannotBeReadLeavesALoadedSlotAsItWas) {
  MakeWall();
  const Ref<TFilePlaylistItem> held = FileItem("held.mp3");
  Fill(0, {held});
  ScriptedPrompter prompter;
  panel_ = std::make_unique<gui::TCartPlayer>(nullptr, data_, wall_->GetPlayer(0));
  // The call reports the failure by its result and by a message, not by an exception.
  EXPECT_FALSE(panel_->OpenFile("/no/such/folder/missing.mp3"));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].message.rfind("Error loading player: ", 0), 0u) << prompter.asked[0].message;
  // The slot must still hold the very same item, ready to play, and not just be in a loaded state.
  EXPECT_TRUE(Holds(0, Ref<IPlaylistItem>(held.get()), psLoaded));

  // An empty slot asks for a file on a left click instead of running the click command.
  gui::TCartPlayer empty(nullptr, data_, wall_->GetPlayer(1));
  empty.resize(240, 110);
  empty.show();
  // Slot 1 was never filled, so the click leads to the file question. The question by itself
  // changes nothing, and the slot stays empty.
  QTest::mouseClick(&empty, Qt::LeftButton, {}, QPoint(60, 20));
  ASSERT_EQ(prompter.fileAsked.size(), 1u);
  EXPECT_EQ(prompter.fileAsked[0].title, "Load player");
  EXPECT_EQ(Slot(1).GetState(), psEmpty);
}

TEST_F(CartPanelTest, ListViewDropsReplaceTheStackAsItemsOrOneContainer) {
  MakeWall();
  ScriptedPrompter prompter;
  panel_ = std::make_unique<gui::TCartPlayer>(nullptr, data_, wall_->GetPlayer(0));
  panel_->resize(240, 110);
  panel_->show();
  TextSource text(data_, factory_,
                  {FileItem("a.mp3").get(), FileItem("b.mp3").get(), FileItem("c.mp3").get()});
  ASSERT_TRUE(ProcessUntil([&] { return text.Ready(); }));
  text.Select(3);
  QMimeData none;
  // Without a modifier the three selected items become three entries of the slot's stack.
  EXPECT_TRUE(DropOn(panel_.get(), &none, QPoint(20, 20), Qt::NoModifier, text.view.get()));
  ASSERT_TRUE(StateBecomes(0, psLoaded));
  ASSERT_EQ(Slot(0).GetStack()->GetCount(), 3);
  EXPECT_EQ(Slot(0).GetStack()->GetItem(2)->GetTitle(), "c.mp3");
  EXPECT_NE(Slot(0).GetStack()->GetItem(0), text.list->GetItem(0)) << "copies";
  // Ctrl: one container holding the three.
  EXPECT_TRUE(DropOn(panel_.get(), &none, QPoint(20, 20), Qt::ControlModifier, text.view.get()));
  // The slot already has a stack from the first drop, so the wait is for its count to fall from
  // three to one.
  ASSERT_TRUE(WaitUntil([&] { return Slot(0).GetStack()->GetCount() == 1; }));
  // Null if the entry is not a container, which the next line turns into a failure before it is
  // used.
  const Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(Slot(0).GetStack()->GetItem(0));
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->GetPlaylist()->GetCount(), 3);
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(CartPanelTest, TheSlotMenuSetsTriggersAndShowsTheStackEditor) {
  ServicesReset reset;
  MakeWall();
  Fill(0, {FileItem("a.mp3")});
  panel_ = std::make_unique<gui::TCartPlayer>(nullptr, data_, wall_->GetPlayer(0));
  panel_->resize(240, 110);
  panel_->show();
  panel_->UpdatePopupMenu();
  // The entry depends on a registered editor factory; it appears further down, once one is set and
  // the menu updated.
  EXPECT_FALSE(panel_->EditStackAction()->isVisible()) << "no stack editor registered";
  EXPECT_TRUE(panel_->CloseAction()->isEnabled());
  QMenu* start = panel_->TriggerMenu(0);
  ASSERT_EQ(start->actions().size(), 6);
  // Triggers are numbered from 0 in code and from 1 in the menu, so action 2 reads "START 3" and
  // sets start trigger 2.
  EXPECT_EQ(start->actions()[2]->text().toStdString(), "START 3");
  EXPECT_FALSE(start->menuAction()->isChecked());
  start->actions()[2]->trigger();
  EXPECT_TRUE(Slot(0).GetStartTrigger(2));
  // Menu 2 holds the fade triggers. Menu 1 is left alone, so its mark must still be missing below.
  panel_->TriggerMenu(2)->actions()[0]->trigger();
  EXPECT_TRUE(Slot(0).GetFadeTrigger(0));
  panel_->UpdatePopupMenu();
  // A trigger menu is marked as soon as one of its triggers is set, and the entry of that trigger
  // is marked too.
  EXPECT_TRUE(panel_->TriggerMenu(0)->menuAction()->isChecked());
  EXPECT_FALSE(panel_->TriggerMenu(1)->menuAction()->isChecked());
  EXPECT_TRUE(panel_->TriggerMenu(0)->actions()[2]->isChecked());
  ASSERT_TRUE(ProcessUntil([&] { return panel_->StateText().endsWith("TRIGGER"); }));

  int made = 0;
  gui::Services().createCartStackEditor = [&](QWidget* owner, const Ref<ICartPlayerControl>& slot,
                                              const Ref<IInstanceData>&) {
    EXPECT_EQ(slot.get(), wall_->GetPlayer(0).get());
    ++made;
    // The window flag keeps the editor a separate window although it has an owner. It is returned
    // hidden, so the panel has to show it.
    auto* editor = new QWidget(owner, Qt::Window);
    return editor;
  };
  panel_->UpdatePopupMenu();
  ASSERT_TRUE(panel_->EditStackAction()->isVisible());
  panel_->EditStackAction()->trigger();
  ASSERT_NE(panel_->StackEditor(), nullptr);
  EXPECT_TRUE(panel_->StackEditor()->isVisible());
  panel_->UpdatePopupMenu();
  EXPECT_TRUE(panel_->EditStackAction()->isChecked());
  // The action toggles: it hides the visible editor without destroying it, and the next trigger
  // shows the same one again. That is why the factory ran only once.
  panel_->EditStackAction()->trigger();
  EXPECT_FALSE(panel_->StackEditor()->isVisible());
  panel_->EditStackAction()->trigger();
  EXPECT_EQ(made, 1) << "one editor per slot";

  panel_->CloseAction()->trigger();
  // Closing empties the slot, and an updated menu then disables the close entry, as there is
  // nothing left to close.
  ASSERT_TRUE(StateBecomes(0, psEmpty));
  panel_->UpdatePopupMenu();
  EXPECT_FALSE(panel_->CloseAction()->isEnabled());
}

}  // namespace
}  // namespace kes::test
