// The playlist view at work on real playback controls of two decks: remote commands through the
// real remote controller, keys and focus with two views open, the context menu, drag and drop,
// the clipboard, and mixing down through a fake mixdown engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/remote/RemoteController.h"
#include "core/tools/CmdLine.h"
#include "gui/GuiServices.h"
#include "gui/base/ItemTypeCheckList.h"
#include "gui/images/PNGStore.h"
#include "gui/lists/TextPlaylistTreeView.h"
#include "gui/mixdown/MixdownForms.h"
#include "gui/mixdown/MixdownPlaylist.h"
#include "gui/playlist/PlaybackTreeView.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "gui/tools/Clipboard.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/playout/control/ControlTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes::test {
namespace {

/// Two real playback controls of two decks (no auto-load) with a view each, side by side in one
/// window, on the offscreen platform; the real remote controller hands commands to both.
class PlaybackViewInteraction : public ControlTestBase, public ::testing::Test {
 protected:
  // Configuration and factories are set up here because Build makes the controls later, in the
  // test body; a test that never calls Build still gets the fake audio and mixdown engine.
  PlaybackViewInteraction() {
    instance_->SetRemoteController(remote_);
    instance_->SetFeatures({mfExtraPFL, mfProperties, mfMixdown, mfRuntimePlaylistOptions});
    for (std::int32_t playlist = 0; playlist < 2; ++playlist) {
      TPlaybackControlOptions options =
          TPlaybackControlOptions::FromBits(TPlaybackControl::kDefaultOptionBits);
      // The tests count on played items staying in the list with a history mark, as in "a b* c",
      // so this option is taken out of the defaults.
      options.Exclude(plcoCleanUpHistory);
      WritePlaybackControlOptions(instance_->Config(), ccMain, "Playlist" + std::to_string(playlist),
                                  options);
      // Ten players are configured per playlist although two is the usual number, because one
      // remote command row raises the first control to ten decks.
      for (std::int32_t p = 0; p < 10; ++p)
        WritePlayerControlOptions(instance_->Config(), ccMain,
                                  TOrdinaryPlayerControl::SectionName(playlist, p), QuietDecks());
    }
    RegisterFakeAudioSourceFactory(factory_, audio_);
    factory_.RegisterClass(IMixdownEngine::IID, FakeMixdownEngine::ClassRef(), 0);
    // The fake engine keeps its device and its list of prepared mixdowns in static members, which
    // outlive a test; they are set afresh here so that no test sees the entries of the one before.
    FakeMixdownEngine::device = device_.get();
    FakeMixdownEngine::prepared.clear();
    // The clipboard belongs to the whole process. The menu test expects Paste to be disabled at
    // first, which holds only with no playlist left over from another test.
    QApplication::clipboard()->clear();
  }
  ~PlaybackViewInteraction() override {
    TearDownViews();
    // The remote controller holds the instance: it goes once the controls have let go of it.
    instance_->SetRemoteController(nullptr);
  }

  // Takes things down in order: the window with its views first, then a wait until no player is
  // still loading, then the controls. It may run twice, once in the test body and again from the
  // destructor; the second time both controls are null and the wait is skipped, as it is for tests
  // that never called Build.
  void TearDownViews() {
    window_.reset();
    if (control_ || second_) {
      EXPECT_TRUE(WaitUntil([&] {
        for (const auto& c : {control_, second_}) {
          if (!c) continue;
          for (std::int32_t p = 0; p < c->GetPlayerCount(); ++p)
            if (c->Player(p).GetState() == psLoading) return false;
        }
        return true;
      }));
    }
    second_ = nullptr;
    ReleaseControl();
  }
  /// Both controls with items "a".."c" and "x".."z", and their views, shown and active.
  void Build(std::int32_t decks = 2) {
    // The controls are numbered 0 and 1 here, while remote commands count from one: "PLAYLIST 1"
    // means control_ and "PLAYLIST 2" means second_.
    control_ = Make<TPlaybackControl>(data_, 0);
    second_ = Make<TPlaybackControl>(data_, 1);
    // Only the first control changes its deck count. The remote command test checks afterwards
    // that the count equals the one asked for, which also covers the default of two.
    if (decks != 2) control_->SetPlayerCount(decks);
    items_ = {Item("a"), Item("b"), Item("c")};
    AddAll(items_);
    Updating(*second_, [&] {
      for (const char* name : {"x", "y", "z"})
        second_->Add(Ref<IInterface>(static_cast<IInterface*>(Item(name).get())));
    });
    window_ = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window_.get());
    // Both views are children of the window and are deleted with it; first_ and other_ merely
    // point at them.
    first_ = new gui::TPlaybackTreeView(window_.get(), Ref<IPlaybackControl>(control_.get()), data_);
    other_ = new gui::TPlaybackTreeView(window_.get(), Ref<IPlaybackControl>(second_.get()), data_);
    layout->addWidget(first_);
    layout->addWidget(other_);
    window_->resize(1400, 600);
    window_->show();
    // Key and focus tests need an active window, since hasFocus() is true only for a widget in
    // one.
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // The models fill while events are processed, so row numbers mean nothing before both show
    // their three items.
    ASSERT_TRUE(ProcessUntil([&] { return first_->Model().Count() == 3 && other_->Model().Count() == 3; }));
  }
  Ref<IPlaylistItem> Item(const std::string& name, std::int64_t seconds = 60) {
    return Ref<IPlaylistItem>(FileItem(name, seconds).get());
  }
  /// The titles in order, history items marked with "*".
  static std::string Titles(IPlaylist& list) {
    std::string text;
    // Held over the whole loop, so that the count and the items read belong to the same state of
    // the list.
    ReadGuard<IPlaylist> read(list);
    for (std::int32_t i = 0; i < list.GetCount(); ++i) {
      if (!text.empty()) text += ' ';
      text += list.GetItem(i)->GetTitle() + (list.GetItem(i)->GetHistoryFlag() ? "*" : "");
    }
    return text;
  }
  std::string Titles() { return Titles(*control_); }
  // Selects the given rows and makes the first of them current: {0, 1} selects two rows with row 0
  // focused. An empty list leaves neither a selection nor a current row. Keyboard focus is a
  // separate matter, so tests that send keys to a view also call setFocus().
  void Focus(gui::TPlaybackTreeView* view, std::initializer_list<int> rows) {
    view->selectionModel()->clear();
    for (int row : rows)
      view->selectionModel()->select(view->Model().index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (rows.size() > 0) {
      // NoUpdate moves the current index alone; a selecting flag here could undo the selection of
      // several rows made above.
      view->selectionModel()->setCurrentIndex(view->Model().index(*rows.begin(), 0),
                                              QItemSelectionModel::NoUpdate);
    } else {
      view->selectionModel()->clearCurrentIndex();
    }
  }
  /// Sends `command` through the remote controller, then a marker to each view behind it, and
  /// waits until both views have handled the marker (their queues keep the order).
  void Execute(const std::string& command) {
    // The marker is a toggle of AutoHide, so its value differs from call to call. Both values are
    // read before sending, and the wait looks for a change in each, not for a fixed state. The
    // commands act on separate views, hence one marker per view.
    const bool before1 = first_->Settings().progressBar.Contains(gui::pboAutoHide);
    const bool before2 = other_->Settings().progressBar.Contains(gui::pboAutoHide);
    remote_->ExecuteCommand(command +
                            ";PLAYLIST 1 PROGRESSBAR AutoHide ON/OFF;PLAYLIST 2 PROGRESSBAR AutoHide ON/OFF");
    ASSERT_TRUE(ProcessUntil([&] {
      return first_->Settings().progressBar.Contains(gui::pboAutoHide) != before1 &&
             other_->Settings().progressBar.Contains(gui::pboAutoHide) != before2;
    })) << command;
  }
  // Reads the clipboard back through the playlist's own XML format, so a copy that could not be
  // loaded again would fail the test too. Without playlist data on the clipboard the result is
  // empty.
  std::vector<std::string> ClipboardTitles() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasFormat(gui::PlaylistMimeType())) return {};
    Ref<IPlaylist> pasted = factory_.CreateTemporaryPlaylist();
    // Loaded into a temporary playlist, which keeps the pasted items apart from the controls under
    // test.
    pasted->LoadFromXML(gui::ReadXMLFromMime(*mime, gui::PlaylistMimeType())->DocumentElement());
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < pasted->GetCount(); ++i)
      titles.push_back(pasted->GetItem(i)->GetTitle());
    return titles;
  }
  // A point one pixel inside the row's upper or lower edge. The tests expect a drop near the upper
  // edge to land in front of the row and one near the lower edge behind it. QRect::bottom() is the
  // last row of pixels inside the rectangle, hence the - 1.
  QPoint RowPoint(gui::TPlaybackTreeView* view, int row, bool lower = false) {
    const QRect rect = view->visualRect(view->Model().index(row, 2));
    return QPoint(rect.center().x(), lower ? rect.bottom() - 1 : rect.top() + 1);
  }
  // Plays a drag by hand: enter, move and drop are sent straight to the viewport, as Qt would
  // deliver them. A move the view refuses ends the drag there, and false comes back without a drop
  // event. The caller keeps ownership of `data`.
  bool Drop(gui::TPlaybackTreeView* view, QMimeData* data, QPoint pos, Qt::KeyboardModifiers modifiers,
            QObject* source) {
    // Events made by hand have no QDrag behind them and so no source widget; this names one for
    // the length of the call. A null source stands for a drag from another program.
    gui::ScopedDragSource named(source);
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, modifiers);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, modifiers);
    QApplication::sendEvent(view->viewport(), &move);
    if (!move.isAccepted()) return false;
    QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, modifiers);
    QApplication::sendEvent(view->viewport(), &drop);
    return drop.isAccepted();
  }

  gui::QtGuiEventLoop loop_;
  // This initialiser and the next use data_ and instance_ of ControlTestBase, which is a base
  // class and therefore constructed before these members.
  Ref<TRemoteController> remote_ = Make<TRemoteController>(data_);
  Ref<FakeAudioSourceFactory> audio_ = Make<FakeAudioSourceFactory>(instance_.get());
  Ref<TPlaybackControl> second_;
  // The very objects the first control holds, which lets tests compare a deck's item by identity
  // and see option changes made through the view.
  std::vector<Ref<IPlaylistItem>> items_;
  std::unique_ptr<QWidget> window_;
  gui::TPlaybackTreeView* first_ = nullptr;
  gui::TPlaybackTreeView* other_ = nullptr;
};

TEST_F(PlaybackViewInteraction, RemoteCommandsActOnTheirOwnPlaylistAndDeck) {
  struct Row {
    const char* command;
    std::int32_t decks;
    int focus;  // row focused in the first view, -1 none
    const char* before;
    const char* after;
    // Zero-based, unlike the command: "PLAYER 1-2 LOAD" fills deck 1 and "PLAYER 1-10 LOAD" fills
    // deck 9.
    std::int32_t loadedDeck;  // the deck that holds the focused item afterwards, -1 none
    bool backtiming1, backtiming2;
    int focusAfter = -2;  // the focused row afterwards (-2: not looked at)
  };
  // Several rows pin down what must not happen. "PLAYER 1-3 LOAD" names a third deck where there
  // are two, and "LOADX" is no known command, so neither loads anything. The cursor stops at both
  // ends: down from row 2 stays at 2. With no focused row it enters from the far side, down to row
  // 0 and up to row 2.
  const Row rows[] = {
      {"PLAYLIST 1 MOVE UP", 2, 0, "a b c", "a b c", -1, true, true},
      {"PLAYLIST 1 MOVE UP", 2, 1, "a b c", "b a c", -1, true, true},
      {"PLAYLIST 1 MOVE DOWN", 2, 2, "a b c", "a b c", -1, true, true},
      {"PLAYLIST 1 MOVE DOWN", 2, -1, "a b c", "a b c", -1, true, true},
      {"PLAYLIST 2 MOVE UP", 2, 1, "a b c", "a b c", -1, true, true},
      {"PLAYLIST 2 GUIOPTION backtiming OFF", 2, 0, "a b c", "a b c", -1, true, false},
      {"PLAYER 1-3 LOAD", 2, 1, "a b c", "a b c", -1, true, true},
      {"PLAYER 1-2 LOAD", 2, 1, "a b c", "a b c", 1, true, true},
      {"PLAYER 1-1 LOADX", 2, 1, "a b c", "a b c", -1, true, true},
      {"PLAYER 1-10 LOAD", 10, 1, "a b c", "a b c", 9, true, true},
      {"PLAYLIST 1 RECYCLE ALL", 2, -1, "a* b* c", "a b c", -1, true, true},
      {"PLAYLIST 1 DELETE", 2, 1, "a b c", "a c", -1, true, true},
      {"PLAYLIST 1 DELETE", 2, -1, "a b c", "a b c", -1, true, true},
      {"PLAYLIST 1 MARKASPLAYED", 2, 1, "a b c", "a b* c", -1, true, true},
      {"PLAYLIST 1 RECYCLE", 2, 0, "a* b c", "a b c", -1, true, true},
      {"PLAYLIST 1 CURSOR DOWN", 2, -1, "a b c", "a b c", -1, true, true, 0},
      {"PLAYLIST 1 CURSOR DOWN", 2, 1, "a b c", "a b c", -1, true, true, 2},
      {"PLAYLIST 1 CURSOR DOWN", 2, 2, "a b c", "a b c", -1, true, true, 2},
      {"PLAYLIST 1 CURSOR UP", 2, -1, "a b c", "a b c", -1, true, true, 2},
      {"PLAYLIST 1 CURSOR UP", 2, 0, "a b c", "a b c", -1, true, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    // Each row gets new controls and views, so a command cannot profit from what an earlier one
    // left behind.
    Build(row.decks);
    gui::PlaylistViewSettings settings = first_->Settings();
    // Turned on in both views, so that a command switching it off in the wrong playlist shows up
    // as a false value there.
    settings.options.Include(gui::plgoBacktiming);
    first_->SetSettings(settings);
    other_->SetSettings(settings);
    // Derives the history marks from the text: for "a* b* c" the search finds "a*" and "b*", so
    // those two items move to history. The assertion after it proves the starting state matches
    // the row.
    Updating(*control_, [&] {
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (std::string(row.before).find(items_[i]->GetTitle() + "*") != std::string::npos)
          control_->MoveToHistory(items_[i]);
    });
    ASSERT_EQ(Titles(), row.before);
    ASSERT_TRUE(ProcessUntil([&] { return first_->Model().Count() == control_->GetCount(); }));
    if (row.focus >= 0) {
      Focus(first_, {row.focus});
    } else {
      Focus(first_, {});
    }
    // Remembered before the command runs, since the command may delete the row or move the focus.
    // The deck's item is compared with this one later.
    const Ref<IPlaylistItem> focused = first_->GetFocusedItem();
    Execute(row.command);
    EXPECT_EQ(Titles(), row.after);
    EXPECT_EQ(first_->Settings().options.Contains(gui::plgoBacktiming), row.backtiming1);
    EXPECT_EQ(other_->Settings().options.Contains(gui::plgoBacktiming), row.backtiming2);
    ASSERT_EQ(control_->GetPlayerCount(), row.decks);
    if (row.focusAfter != -2) {
      EXPECT_EQ(first_->currentIndex().row(), row.focusAfter);
      EXPECT_EQ(first_->selectionModel()->selectedRows().size(), 1) << "the focused row alone is selected";
    }
    if (row.loadedDeck >= 0) {
      // Execute returns once the views have handled the command, but a deck may still be loading
      // then, so its final state has to be waited for.
      EXPECT_TRUE(WaitUntil([&] {
        return Deck(row.loadedDeck).GetItem() == focused && Deck(row.loadedDeck).GetState() == psLoaded;
      })) << "deck "
          << row.loadedDeck;
    }
    // The other decks must be empty. With loadedDeck at -1 this covers every deck, which is how a
    // refused load is checked.
    for (std::int32_t p = 0; p < row.decks; ++p)
      if (p != row.loadedDeck) {
        EXPECT_EQ(Deck(p).GetItem(), nullptr) << "deck " << p;
      }
    TearDownViews();
  }
}

TEST_F(PlaybackViewInteraction, AMissingEditorIsReportedAndNothingOpens) {
  Build();
  Focus(first_, {1});
  // Drops what Build may have logged, so that the warnings collected below come from the two
  // commands alone.
  instance_->Logger().Clear();
  Execute("PLAYLIST 1 EDIT");
  Execute("PLAYLIST 1 EXTRAPFL ON");
  std::vector<std::string> warnings;
  for (const auto& entry : instance_->Logger().Entries())
    if (entry.category == lcWarning) warnings.push_back(entry.text);
  EXPECT_EQ(warnings, (std::vector<std::string>{"The item editor is not available.",
                                                "The PFL editor is not available."}));

  // Once a window library fills the entry, the command reaches it with the focused item.
  std::vector<std::string> opened;
  gui::Services().showItemEditor = [&](QWidget*, const Ref<IInstanceData>&, const Ref<IPlaylistItem>& item,
                                       bool) { opened.push_back(item->GetTitle()); };
  Execute("PLAYLIST 1 EDIT");
  // The services are shared by the whole program and the handler refers to the local `opened`;
  // left in place, it would be called with a dead reference after this test.
  gui::Services().showItemEditor = nullptr;
  EXPECT_EQ(opened, std::vector<std::string>{"b"});
}

TEST_F(PlaybackViewInteraction, KeysActOnTheFocusedViewOnly) {
  Build();
  Focus(first_, {0});
  // The views focus different rows, so the copied title tells which one took the key: "y" from the
  // second, "a" from the first.
  Focus(other_, {1});
  other_->setFocus();
  QTest::keyClick(other_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(ClipboardTitles(), std::vector<std::string>{"y"});
  first_->setFocus();
  QTest::keyClick(first_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(ClipboardTitles(), std::vector<std::string>{"a"});

  // Del deletes in the focused view, and nowhere else.
  Focus(first_, {1});
  QTest::keyClick(first_, Qt::Key_Delete);
  EXPECT_EQ(Titles(), "a c");
  EXPECT_EQ(Titles(*second_), "x y z");
  // The list changes at once but the model follows through the event loop; focusing row 1 before
  // that would use the old rows.
  ASSERT_TRUE(ProcessUntil([&] { return first_->Model().Count() == 2; }));

  // Ctrl+V pastes at the focused row; Ctrl+Alt+B switches this view's time text only.
  Focus(first_, {1});
  QTest::keyClick(first_, Qt::Key_V, Qt::ControlModifier);
  // The clipboard still holds the "a" copied earlier, as Del does not touch it. Pasted in front of
  // the focused "c", it turns "a c" into "a a c".
  EXPECT_EQ(Titles(), "a a c");
  const bool backtiming = first_->Settings().options.Contains(gui::plgoBacktiming);
  QTest::keyClick(first_, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_NE(first_->Settings().options.Contains(gui::plgoBacktiming), backtiming);
  // Holds only because both views start with the same setting, which the first view's old value
  // stands for here.
  EXPECT_EQ(other_->Settings().options.Contains(gui::plgoBacktiming), backtiming);
  EXPECT_TRUE(first_->hasFocus());
}

TEST_F(PlaybackViewInteraction, TheCommentOpensAndClosesByKeyboard) {
  Build();
  items_[1]->SetComment("Read the weather for the region.");
  gui::PlaylistViewSettings settings = first_->Settings();
  // The comment can be opened but does not start open, so any change in its state below comes from
  // the keys.
  settings.options.Include(gui::plgoCommentButtons).Exclude(gui::plgoExpandComments);
  first_->SetSettings(settings);
  Focus(first_, {1});
  first_->setFocus();
  // Heights are compared with this measured value and not with a fixed number, which keeps the
  // test independent of the font.
  const int closed = first_->RowHeight(1);
  QTest::keyClick(first_, Qt::Key_Right);
  EXPECT_TRUE(first_->Model().At(1).commentExpanded);
  EXPECT_GT(first_->RowHeight(1), closed);
  QTest::keyClick(first_, Qt::Key_Plus);
  EXPECT_TRUE(first_->Model().At(1).commentExpanded) << "opening an open comment keeps it open";
  QTest::keyClick(first_, Qt::Key_Minus);
  EXPECT_FALSE(first_->Model().At(1).commentExpanded);
  QTest::keyClick(first_, Qt::Key_Right);
  QTest::keyClick(first_, Qt::Key_Left);
  EXPECT_FALSE(first_->Model().At(1).commentExpanded);
  EXPECT_EQ(first_->RowHeight(1), closed);
  // A row without a comment has nothing to open.
  Focus(first_, {0});
  QTest::keyClick(first_, Qt::Key_Right);
  EXPECT_FALSE(first_->Model().At(0).commentExpanded);
  // The key must not move the current row either when there is no comment to open.
  EXPECT_EQ(first_->currentIndex().row(), 0);
}

TEST_F(PlaybackViewInteraction, TheMouseLinksRowsAndOpensProperties) {
  Build();
  // The last column carries the link mark. Two clicks on the same spot set the option on the item
  // and clear it again.
  const QRect link = first_->visualRect(first_->Model().index(1, kes::gui::kPlaylistColumnCount - 1));
  ASSERT_TRUE(link.isValid());
  QTest::mouseClick(first_->viewport(), Qt::LeftButton, Qt::NoModifier, link.center());
  EXPECT_TRUE(items_[1]->GetOptions().Contains(pioLinked));
  QTest::mouseClick(first_->viewport(), Qt::LeftButton, Qt::NoModifier, link.center());
  EXPECT_FALSE(items_[1]->GetOptions().Contains(pioLinked));

  std::vector<std::string> opened;
  gui::Services().showItemEditor = [&](QWidget*, const Ref<IInstanceData>&, const Ref<IPlaylistItem>& item,
                                       bool) { opened.push_back(item->GetTitle()); };
  const QPoint duration = first_->visualRect(first_->Model().index(2, 3)).center();
  QTest::mouseDClick(first_->viewport(), Qt::LeftButton, Qt::NoModifier, duration);
  EXPECT_EQ(opened, std::vector<std::string>{"c"});
  // Takes the features away while the view is open: the second double click has to look at them
  // afresh and not at what held when the view was made.
  instance_->SetFeatures({});
  QTest::mouseDClick(first_->viewport(), Qt::LeftButton, Qt::NoModifier, duration);
  EXPECT_EQ(opened.size(), 1u) << "without the feature a double click opens nothing";
  // Menu entries get their visibility from this call, so it has to run before they are looked at.
  first_->UpdatePopupMenu();
  EXPECT_FALSE(first_->MenuActions().properties->isVisible());
  EXPECT_FALSE(first_->MenuActions().massEdit->isVisible());
  gui::Services().showItemEditor = nullptr;
}

TEST_F(PlaybackViewInteraction, AClickOnARowsIconTogglesItsPreListen) {
  Build();
  TempFolder program, root;
  gui::TPNGStore images(program.Path(), root.Path());
  // A third view on the first control, made with an image store because the two views of Build
  // have none. It is declared after `images` and so destroyed before the store it points to.
  gui::TPlaybackTreeView view(nullptr, Ref<IPlaybackControl>(control_.get()), data_, &images);
  view.resize(900, 300);
  view.show();
  ASSERT_TRUE(ProcessUntil([&] { return view.Model().Count() == 3; }));
  ASSERT_TRUE(view.Settings().options.Contains(gui::plgoIcons) &&
              view.Settings().options.Contains(gui::plgoIconClickPFL));
  // The icon's place is known only from the paint cache, so the view must have painted once;
  // repaint() does this at once, where update() would merely schedule it.
  view.viewport()->repaint();
  std::vector<std::pair<std::string, bool>> toggled;
  gui::Services().toggleItemEditorPFL = [&](QWidget*, const Ref<IInstanceData>&,
                                            const Ref<IPlaylistItem>& item, bool playing) {
    toggled.emplace_back(item->GetTitle(), playing);
  };
  const QRect cell = view.visualRect(view.Model().index(1, 0));
  ASSERT_TRUE(view.Model().At(1).cache.paint && !view.Model().At(1).cache.paint->iconRect.isEmpty());
  // The cached rectangle is relative to its cell, so the cell's corner is added to get a point in
  // the viewport.
  const QPoint icon = view.Model().At(1).cache.paint->iconRect.translated(cell.topLeft()).center();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, icon);
  EXPECT_EQ(toggled, (std::vector<std::pair<std::string, bool>>{{"b", false}}));
  // Beside the icon the click only selects.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(cell.left() + 1, cell.top() + 1));
  EXPECT_EQ(toggled.size(), 1u);
  instance_->SetFeatures({});
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, icon);
  EXPECT_EQ(toggled.size(), 1u) << "without the extra pre-listen an icon is only a picture";
  gui::Services().toggleItemEditorPFL = nullptr;
}

TEST_F(PlaybackViewInteraction, SpaceAndEscapeDriveAutomationByTheOptions) {
  Build();
  gui::PlaylistViewSettings settings = first_->Settings();
  // Both keys are tied to options; Stop is left out for now, so that Escape means Break in the
  // first half.
  settings.options.Include(gui::plgoSpacebarAutomationNext).Include(gui::plgoEscapeAutomationBreak);
  first_->SetSettings(settings);
  StartAutomation({});
  ASSERT_TRUE(Reaches(0, items_[0], psPlaying));
  // The focused row is neither the playing item nor the next one, so a Space that moved the
  // selection or started the focused row would be noticed.
  Focus(first_, {2});
  first_->setFocus();
  QTest::keyClick(first_, Qt::Key_Space);
  // Automation goes on to the second item on the second deck: with "a" on deck 0, "b" starts on
  // deck 1, although "c" is focused.
  EXPECT_TRUE(WaitUntil([&] { return Holds(1, items_[1], psPlaying); }));
  EXPECT_EQ(first_->selectionModel()->selectedRows().size(), 1);
  EXPECT_TRUE(first_->selectionModel()->isRowSelected(2, {})) << "Space leaves the selection";
  EXPECT_EQ(first_->currentIndex().row(), 2);

  // Break: automation halts and the item plays on.
  QTest::keyClick(first_, Qt::Key_Escape);
  EXPECT_FALSE(control_->GetAutomationPlaying());
  EXPECT_TRUE(Holds(1, items_[1], psPlaying));
  EXPECT_FALSE(AsFakeSource(Deck(1).GetSource())->IsFading());

  // Stop: automation halts and what plays fades out.
  control_->AutomationPlay();
  // Break is still in the settings as well. The fade expected below shows that Stop wins when both
  // are on.
  settings.options.Include(gui::plgoEscapeAutomationStop);
  first_->SetSettings(settings);
  QTest::keyClick(first_, Qt::Key_Escape);
  EXPECT_FALSE(control_->GetAutomationPlaying());
  EXPECT_TRUE(AsFakeSource(Deck(1).GetSource())->IsFading());
}

TEST_F(PlaybackViewInteraction, TheMenuOpensFromTheKeyboardAtTheFocusedRowAndFollowsTheState) {
  Build();
  Focus(first_, {2});
  first_->setFocus();
  // Both usual ways of asking for a context menu must end at the same place, so they share one set
  // of checks.
  for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
           {Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}}) {
    QTest::keyClick(first_, key, modifiers);
    QMenu* menu = first_->PopupMenu();
    ASSERT_TRUE(ProcessUntil([&] { return menu->isVisible(); })) << key;
    const QRect row = first_->visualRect(first_->Model().index(2, 0));
    const QPoint rowTop = first_->viewport()->mapToGlobal(row.topLeft());
    // The menu's top must lie within the focused row, give or take one pixel. A menu opened at the
    // mouse position would fail this wherever the pointer happened to be elsewhere.
    EXPECT_GE(menu->geometry().top(), rowTop.y() - 1)
        << "row at " << rowTop.y() << ", menu at " << menu->geometry().top();
    EXPECT_LE(menu->geometry().top(), rowTop.y() + row.height() + 1) << "row at " << rowTop.y();
    menu->close();
    ASSERT_TRUE(ProcessUntil([&] { return !menu->isVisible(); }));
    EXPECT_TRUE(ProcessUntil([&] { return first_->hasFocus(); }, 1000))
        << "the focus comes back to the view, not to "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
  }

  // A reference to the view's own actions, so each check after a further UpdatePopupMenu() reads
  // their new state.
  const gui::PlaybackMenuActions& a = first_->MenuActions();
  // One row, no editor windows in this program: no Properties and no PFL.
  first_->UpdatePopupMenu();
  EXPECT_FALSE(a.properties->isVisible());
  EXPECT_FALSE(a.pfl->isVisible());
  EXPECT_TRUE(a.skipToHere->isVisible());
  EXPECT_TRUE(a.itemOptions->isVisible());
  EXPECT_TRUE(a.markAsPlayed->isVisible());
  // Nothing selected is in the history yet; it appears further down, once item "a" has been moved
  // there.
  EXPECT_FALSE(a.recycle->isVisible());
  EXPECT_TRUE(a.mixdownSelection->isVisible());
  EXPECT_TRUE(a.guiOptions->isVisible());
  EXPECT_TRUE(a.copy->isEnabled());
  // The constructor emptied the clipboard; after the Copy() below the same entry is enabled.
  EXPECT_FALSE(a.paste->isEnabled());
  EXPECT_EQ(a.guiOptionEntries[static_cast<std::size_t>(gui::plgoBacktiming)]->isChecked(),
            first_->Settings().options.Contains(gui::plgoBacktiming));

  // Empty handlers are enough, because the entries show as soon as a service is filled in and the
  // test never triggers them.
  gui::Services().showItemEditor = [](QWidget*, const Ref<IInstanceData>&, const Ref<IPlaylistItem>&, bool) {
  };
  gui::Services().showItemEditorPFL = [](QWidget*, const Ref<IInstanceData>&, const Ref<IPlaylistItem>&,
                                         bool) {};
  gui::Services().toggleItemEditorPFL = gui::Services().showItemEditorPFL;
  gui::Services().massEdit = [](QWidget*, const Ref<IPlaylist>&, const Ref<IInstanceData>&) {};
  first_->UpdatePopupMenu();
  EXPECT_TRUE(a.properties->isVisible());
  EXPECT_TRUE(a.pfl->isVisible());
  // Menu texts carry their shortcut after a tab, so only the part in front of it is compared.
  EXPECT_EQ(a.pfl->text().section(QLatin1Char('\t'), 0, 0), QStringLiteral("PFL"));
  EXPECT_FALSE(a.massEdit->isVisible());
  // With two rows, the entries for a single item (Properties, skip to here) give way to mass edit,
  // and the pre-listen text changes to speak of the selection.
  Focus(first_, {0, 1});
  Updating(*control_, [&] { control_->MoveToHistory(items_[0]); });
  first_->Copy();
  first_->UpdatePopupMenu();
  EXPECT_FALSE(a.properties->isVisible());
  EXPECT_TRUE(a.massEdit->isVisible());
  EXPECT_EQ(a.pfl->text().section(QLatin1Char('\t'), 0, 0), QStringLiteral("Selection PFL"));
  EXPECT_TRUE(a.recycle->isVisible());
  EXPECT_FALSE(a.skipToHere->isVisible());
  EXPECT_TRUE(a.paste->isEnabled());

  instance_->SetFeatures({});
  first_->UpdatePopupMenu();
  EXPECT_FALSE(a.massEdit->isVisible());
  EXPECT_FALSE(a.pfl->isVisible());
  EXPECT_FALSE(a.mixdownSelection->isVisible());
  EXPECT_FALSE(a.options->isVisible());
  // Puts every service back to empty, since the handlers are shared with the tests that run after
  // this one.
  gui::Services() = gui::GuiServices{};
}

TEST_F(PlaybackViewInteraction, DragsMoveWithinTheViewAndCopyFromOtherViews) {
  Build();
  // A move: "a" dropped below "c".
  Focus(first_, {0});
  // The callback yields an empty clip, so the items that arrive cannot come from this data; the
  // view has to take them from the source widget. That is also why one object serves every drop
  // here.
  auto* data = new gui::TListMimeData(gui::PlaylistMimeType(), true, [] { return gui::ListClipData{}; });
  EXPECT_TRUE(Drop(first_, data, RowPoint(first_, 2, true), Qt::NoModifier, first_));
  EXPECT_EQ(Titles(), "b c a");
  // The next step addresses rows by number, so the model must have caught up with the move first.
  ASSERT_TRUE(ProcessUntil([&] { return first_->Model().At(2).item->GetTitle() == "a"; }));

  // Onto one of the selected rows: nothing changes.
  Focus(first_, {0, 1});
  // The return value is left open on purpose: whether or not the view takes the drop, the order
  // must stay the same.
  Drop(first_, data, RowPoint(first_, 1), Qt::NoModifier, first_);
  EXPECT_EQ(Titles(), "b c a");

  // From a text playlist view with Shift: one container of copies.
  auto text = std::make_unique<gui::TTextPlaylistTreeView>(nullptr, data_);
  Ref<IPlaylist> list = factory_.CreatePlaylist();
  list->Add(Ref<IInterface>(static_cast<IInterface*>(Item("p").get())));
  list->Add(Ref<IInterface>(static_cast<IInterface*>(Item("q").get())));
  text->SetList(Ref<IBaseList>(list.get()));
  text->resize(300, 200);
  text->show();
  ASSERT_TRUE(ProcessUntil([&] { return text->model()->rowCount() == 2; }));
  text->selectAll();
  EXPECT_TRUE(Drop(first_, data, RowPoint(first_, 0), Qt::ShiftModifier, text.get()));
  // Three items and one container make four; the two dragged items sit inside the container and do
  // not count by themselves.
  ASSERT_EQ(control_->GetCount(), 4);
  const Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(control_->GetItem(0));
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(Titles(*container->GetPlaylist()), "p q");
  EXPECT_NE(container->GetPlaylist()->GetItem(0), list->GetItem(0)) << "copies, the text view keeps its own";
  EXPECT_EQ(Titles(*list), "p q");
  // Without Shift: the items themselves, copied, at the drop row.
  ASSERT_TRUE(ProcessUntil([&] { return first_->Model().Count() == 4; }));
  // Dropped at the upper edge of row 1, the copies take places 1 and 2, and the count goes from
  // four to six.
  EXPECT_TRUE(Drop(first_, data, RowPoint(first_, 1), Qt::NoModifier, text.get()));
  EXPECT_EQ(control_->GetCount(), 6);
  EXPECT_EQ(control_->GetItem(1)->GetTitle(), "p");
  EXPECT_EQ(control_->GetItem(2)->GetTitle(), "q");
  // The hand-made events do not take the data over, as a real drag would, so the test deletes it.
  delete data;
  text.reset();
}

TEST_F(PlaybackViewInteraction, FilesDroppedFromOutsideAreImportedAtTheDropRow) {
  Build();
  TempFolder folder;
  std::vector<QUrl> urls;
  for (const char* name : {"one.mp3", "two.mp3"}) {
    // Import must not depend on decoding: these files hold plain text and still become items. The
    // stream is a temporary, so each file is written and closed by the end of the statement.
    std::ofstream(folder.File(name)) << "not audio";
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(folder.File(name))));
  }
  QMimeData data;
  data.setUrls({urls.begin(), urls.end()});
  EXPECT_TRUE(Drop(first_, &data, RowPoint(first_, 1), Qt::NoModifier, nullptr));
  // The order is now "a", the two files, "b", "c": dropping at row 1 pushes "b" to place 3, which
  // shows that the files kept together and went in front of it.
  ASSERT_EQ(control_->GetCount(), 5) << Titles();
  const Ref<IFilePlaylistItem> first = Query<IFilePlaylistItem>(control_->GetItem(1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetFilename(), folder.File("one.mp3"));
  EXPECT_EQ(control_->GetItem(3)->GetTitle(), "b");
}

TEST_F(PlaybackViewInteraction, CutTakesOnlyWhatCouldBeDeleted) {
  Build();
  Updating(*control_, [&] {
    // A playing item may not be deleted, so "b" goes on air first and then lies in the middle of
    // the selection to be cut.
    Deck(0).LoadItem(items_[1], false);
    Deck(0).DoStart();
  });
  ASSERT_TRUE(Reaches(0, items_[1], psPlaying));
  Focus(first_, {0, 1, 2});
  first_->setFocus();
  QTest::keyClick(first_, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(Titles(), "b");
  // The clipboard must match what was removed. Had it included "b", pasting would duplicate an
  // item that never left the list.
  EXPECT_EQ(ClipboardTitles(), (std::vector<std::string>{"a", "c"}));
  Updating(*control_, [&] { Deck(0).DoStop(); });
}

TEST_F(PlaybackViewInteraction, PastedXMLThatDoesNotParseInsertsNothingAndSaysWhy) {
  Build();
  auto* mime = new QMimeData;
  // The XML breaks off inside a tag, so the parser fails before there is any item to insert.
  mime->setData(gui::PlaylistMimeType(), QByteArray("<Playlist><Item"));
  // The clipboard takes ownership of the data, so it is not deleted here.
  QApplication::clipboard()->setMimeData(mime);
  // Stands in for the error box, which would otherwise wait for a click that never comes.
  ScriptedPrompter prompter;
  Focus(first_, {0});
  first_->Paste();
  EXPECT_EQ(Titles(), "a b c");
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].type, gui::TMsgDlgType::mtError);
  EXPECT_FALSE(prompter.asked[0].message.empty());
}

/// Acts on each modal window while it is open (the mixdown runs two in turn).
class ModalDriver {
 public:
  explicit ModalDriver(std::function<void(QWidget*)> act) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The timer also fires inside the event loop of a modal window, which is how the driver gets
      // in while the code under test is blocked. It calls act_ again on each tick for as long as a
      // window stays open, so the action must go by the window's present state.
      if (QWidget* modal = QApplication::activeModalWidget()) act_(modal);
    });
    timer_.start(10);
  }

 private:
  std::function<void(QWidget*)> act_;
  QTimer timer_;
};

class Mixdown : public PlaybackViewInteraction {
 protected:
  /// Runs MixdownPlaylist of `playlist`: profile `profile` (-1 WAV), the cue sheet for `types`,
  /// the file `file`; the engine's source ends at once (or the window is cancelled).
  void Run(const Ref<IPlaylist>& playlist, int profile, std::optional<TPlaylistItemTypes> types,
           const std::string& file, bool cancel = false) {
    // Queued before the run because the file question goes to the prompter, not to a modal window
    // the driver could handle.
    prompter_.fileAnswers.push_back(gui::FileAnswer{{file}, 1});
    ModalDriver driver([&](QWidget* modal) {
      if (auto* select = dynamic_cast<gui::TMixdownSelectProfileForm*>(modal)) {
        // The list starts with WAV and the configured profiles follow, so -1 picks entry 0 and
        // profile 0 picks entry 1.
        select->ProfileList()->setCurrentItem(select->ProfileList()->topLevelItem(profile + 1));
        select->CueSheetBox()->setChecked(types.has_value());
        if (types) gui::FillItemTypeCheckList(*select->ItemTypeList(), *types);
        select->accept();
      } else if (auto* form = dynamic_cast<gui::TMixdownForm*>(modal)) {
        // Clicking the button before the end cancels the mixdown; once it is finished, the same
        // button just closes the window.
        if (cancel) {
          form->CloseButton()->click();
        } else if (!form->Finished()) {
          // The playing source may come from either factory, so both are searched. A tick that
          // finds nothing playing yet does no harm, as the next one looks again.
          for (const Ref<FakeSource>& source : audio_->Sources())
            if (source->GetIsPlaying()) source->EmitEOF();
          for (const Ref<FakeSource>& source : device_->Sources())
            if (source->GetIsPlaying()) source->EmitEOF();
        } else {
          // Noted before the click, because the form is gone by the time Run returns.
          sawDone_ = form->DynamicTitle()->text() == QStringLiteral("Done") &&
                     form->Progress()->value() == form->Progress()->maximum();
          form->CloseButton()->click();
        }
      }
    });
    // Blocks until both windows have closed, so the driver has to exist before this call and live
    // until it returns.
    gui::MixdownPlaylist(nullptr, data_, playlist, Seconds(2));
  }
  // A file that does not exist reads as an empty string, so a missing cue sheet shows up as a
  // failed comparison.
  std::string Read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ScriptedPrompter prompter_;
  TempFolder folder_;
  bool sawDone_ = false;
};

TEST_F(Mixdown, OneCueableItemIsMixedAloneWithoutACueSheet) {
  Ref<IPlaylist> playlist = factory_.CreatePlaylist();
  playlist->Add(Ref<IInterface>(static_cast<IInterface*>(Item("song").get())));
  Ref<IPlaylistItem> pause = factory_.CreateBreakPlaylistItem();
  pause->SetTitle("Pause");
  playlist->Add(Ref<IInterface>(static_cast<IInterface*>(pause.get())));
  prompter_.answers = {0};  // continue without the break
  const std::string file = (folder_.Path() / "one.wav").string();
  // The cue sheet is asked for here, yet none is expected, since only one item is left to mix.
  Run(playlist, -1, TPlaylistItemTypes{pitMusic, pitUnknown}, file);
  ASSERT_FALSE(prompter_.asked.empty());
  EXPECT_NE(prompter_.asked[0].message.find("Pause"), std::string::npos) << prompter_.asked[0].message;
  ASSERT_EQ(FakeMixdownEngine::prepared.size(), 1u);
  // The second part is the encoder's command line, which is empty for WAV.
  EXPECT_EQ(FakeMixdownEngine::prepared[0], (std::pair<std::string, std::string>{file, ""}));
  const std::vector<FakeBuildCall> builds = device_->Builds();
  ASSERT_FALSE(builds.empty());
  EXPECT_EQ(builds.back().kind, "File") << "the single item itself, no container";
  EXPECT_TRUE(sawDone_);
  EXPECT_FALSE(std::filesystem::exists(file + ".cue"));
  // Counts engines still in existence: the mixdown must have let go of its engine by the time Run
  // returns.
  EXPECT_EQ(FakeMixdownEngine::alive, 0);
}

TEST_F(Mixdown, TheCueSheetCountsEveryItemAndListsTheChosenTypes) {
  Ref<IPlaylist> playlist = factory_.CreatePlaylist();
  // Longer than an hour on purpose. Cue sheet times are minutes, seconds and frames without hours,
  // so the next item starts at 61:00:00 and not at 01:01:00.
  Ref<IPlaylistItem> jingle = Item("Long \"Jingle\"", 61 * 60);
  jingle->SetItemType(pitJingle);
  Ref<IPlaylistItem> song = Item("Song \"One\"", 120);
  song->SetItemType(pitMusic);
  song->GetArtists()->Add("The \"Band\"");
  for (const auto& item : {jingle, song})
    playlist->Add(Ref<IInterface>(static_cast<IInterface*>(item.get())));
  const std::string file = (folder_.Path() / "mix.wav").string();
  // The jingle is not among the chosen types and gets no track, but its 61 minutes still move the
  // song's start, and the song is numbered 01. Double quotes delimit the fields of a cue sheet, so
  // those within titles and names come out as single quotes.
  Run(playlist, -1, TPlaylistItemTypes{pitMusic}, file);
  EXPECT_TRUE(sawDone_);
  EXPECT_EQ(Read(file + ".cue"), "FILE \"" + file +
                                     "\" WAVE\n"
                                     "  TRACK 01 AUDIO\n"
                                     "    TITLE \"Song 'One'\"\n"
                                     "    PERFORMER \"The 'Band'\"\n"
                                     "    INDEX 01 61:00:00\n");
}

TEST_F(Mixdown, AnEncoderGetsTheFileNameAsOneArgument) {
  instance_->Config().WriteString(ccMixdown, "Profile0", "Name", "MP3");
  instance_->Config().WriteString(ccMixdown, "Profile0", "Extension", "mp3");
  instance_->Config().WriteString(ccMixdown, "Profile0", "Commandline", "lame -b 192 - $FILENAME");
  Ref<IPlaylist> playlist = factory_.CreatePlaylist();
  for (const char* name : {"one", "two"})
    playlist->Add(Ref<IInterface>(static_cast<IInterface*>(Item(name).get())));
  std::filesystem::create_directories(folder_.Path() / "my shows");
  // The name holds a space, "$(x)" and backticks, which a shell would split or expand. After
  // splitting, the whole path must come back unchanged as the fifth argument.
  const std::string file = (folder_.Path() / "my shows" / "Show $(x) `id`.mp3").string();
  Run(playlist, 0, TPlaylistItemTypes{pitUnknown}, file);
  ASSERT_EQ(FakeMixdownEngine::prepared.size(), 1u);
  EXPECT_EQ(SplitCommandLine(FakeMixdownEngine::prepared[0].second),
            (std::vector<std::string>{"lame", "-b", "192", "-", file}));
  ASSERT_FALSE(prompter_.fileAsked.empty());
  EXPECT_EQ(prompter_.fileAsked[0].defaultExtension, "mp3");
  const std::string sheet = Read(file + ".cue");
  EXPECT_EQ(sheet.substr(0, sheet.find('\n')), "FILE \"" + file + "\" MP3");
  // "one" lasts the default 60 seconds, so "two" starts at 01:00:00. An item without artists still
  // gets a PERFORMER line, with an empty name.
  EXPECT_NE(sheet.find("  TRACK 02 AUDIO\n    TITLE \"two\"\n    PERFORMER \"\"\n    INDEX 01 01:00:00\n"),
            std::string::npos)
      << sheet;
}

TEST_F(Mixdown, ACancelledMixdownWritesNoCueSheetAndSaysTheFileIsIncomplete) {
  Ref<IPlaylist> playlist = factory_.CreatePlaylist();
  for (const char* name : {"one", "two"})
    playlist->Add(Ref<IInterface>(static_cast<IInterface*>(Item(name).get())));
  const std::string file = (folder_.Path() / "cut.wav").string();
  Run(playlist, -1, TPlaylistItemTypes{pitUnknown}, file, true);
  EXPECT_FALSE(std::filesystem::exists(file + ".cue"));
  ASSERT_FALSE(prompter_.asked.empty());
  // The last question is the one that matters, since others may have been asked earlier in the
  // run.
  EXPECT_NE(prompter_.asked.back().message.find("incomplete"), std::string::npos)
      << prompter_.asked.back().message;
  EXPECT_EQ(FakeMixdownEngine::alive, 0);
}

TEST_F(Mixdown, EmptyPlaylistsAndSourcesThatCannotCueReachTheOperator) {
  Build();
  Updating(*control_, [&] { control_->Clear(); });
  ASSERT_TRUE(ProcessUntil([&] { return first_->Model().Count() == 0; }));
  // No ModalDriver is running here, so the refusal has to come through the prompter before a
  // window opens that would wait for input.
  first_->MenuActions().playlistMixdown->trigger();
  ASSERT_EQ(prompter_.asked.size(), 1u);
  EXPECT_EQ(prompter_.asked[0].message, "Cannot mixdown an empty playlist.");

  Ref<IPlaylist> playlist = factory_.CreatePlaylist();
  Ref<IPlaylistItem> item = Item("flat");
  FakeSourceScript script;
  // Scripts the source of the item "flat" so that it cannot cue, which makes the engine fail after
  // the windows have opened.
  script.cueable = false;
  device_->SetScript("flat", script);
  playlist->Add(Ref<IInterface>(static_cast<IInterface*>(item.get())));
  const std::string file = (folder_.Path() / "flat.wav").string();
  try {
    Run(playlist, -1, std::nullopt, file);
    // Reached only if Run returns normally; the error has to arrive as an exception that names the
    // cause and also says the file is incomplete.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Mixdown: Source is not cueable."), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("incomplete"), std::string::npos) << e.what();
  }
  // The engine must be released on the way out through an exception too.
  EXPECT_EQ(FakeMixdownEngine::alive, 0);
}

}  // namespace
}  // namespace kes::test

namespace kes::test {
namespace {

TEST_F(Mixdown, TheWindowsWorkByKeyboardAlone) {
  instance_->Config().WriteString(ccMixdown, "Profile0", "Name", "MP3");
  instance_->Config().WriteString(ccMixdown, "Profile0", "Extension", "mp3");
  instance_->Config().WriteString(ccMixdown, "Profile0", "Commandline", "lame - $FILENAME");
  {
    // Lives in its own block, so the window is gone before the setting it stored is read and the
    // mixdown window takes the focus.
    gui::TMixdownSelectProfileForm select(nullptr, data_);
    select.show();
    QApplication::setActiveWindow(&select);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&select));
    ASSERT_TRUE(select.ProfileList()->hasFocus());
    // The list starts on WAV, so one step down reaches the first configured profile, number 0.
    QTest::keyClick(select.ProfileList(), Qt::Key_Down);
    EXPECT_EQ(select.GetSelectedProfile(), 0);
    // Sent to whichever widget has the focus, as a real key would be; the next line checks that
    // Tab led from the list to the box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), select.CueSheetBox());
    QTest::keyClick(select.CueSheetBox(), Qt::Key_Space);
    EXPECT_TRUE(select.GetCueSheet());
    EXPECT_TRUE(select.ItemTypeList()->isEnabled());
    // Return must accept the window even while the check box has the focus, where Space is the key
    // that toggles.
    QTest::keyClick(select.CueSheetBox(), Qt::Key_Return);
    EXPECT_EQ(select.result(), QDialog::Accepted);
  }
  EXPECT_TRUE(instance_->Config().ReadOnOff("preferences", "Mixdown", "CueSheet", false))
      << "kept for next time";

  Ref<IPlaylistItem> item = Item("song");
  // Built directly instead of through MixdownPlaylist, so no driver is needed and the test can
  // send the key itself.
  gui::TMixdownForm form(nullptr, data_, item, (folder_.Path() / "k.wav").string(), "", true, {pitUnknown});
  form.Start();
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_TRUE(form.CloseButton()->hasFocus());
  // The mixdown is still running, as no source has been told to end, so Escape counts as a cancel
  // and brings the message about the incomplete file.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  ASSERT_FALSE(prompter_.asked.empty());
  EXPECT_NE(prompter_.asked.back().message.find("incomplete"), std::string::npos);
  EXPECT_EQ(FakeMixdownEngine::alive, 0);
}

}  // namespace
}  // namespace kes::test
