#pragma once

#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/interfaces/ICartWall.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/interfaces/IPlayerControl.h"
#include "core/messaging/MessageQueue.h"
#include "gui/base/GUIOptions.h"
#include "gui/lists/PersistentListTreeView.h"
#include "gui/player/PlayerPresenter.h"
#include "gui/tools/PlaylistDropTarget.h"

namespace kes::gui {

/// The skinned panel of one player deck: name, state word, time, title and artist, progress bar
/// and button row. GUI thread only; it reads the deck under its read section and makes no Qt
/// call inside it. The deck outlives the panel; the panel holds no lock between events. Other
/// views find its item for drag and drop through IPersistentListTreeView.
class TPlayer : public QWidget, public IPersistentListTreeView {
  Q_OBJECT

 public:
  /// `options` and `buttons` are the defaults of the panel's kind before its section is read.
  TPlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<IPlayerControl>& deck,
          std::string section, TPlayerOptions options = {}, TPlayerButtons buttons = {});
  ~TPlayer() override;

  /// Reads the skin from category "skin", later sections overriding earlier ones.
  void LoadSkin(const std::vector<std::string>& sections);
  int GetPreferredHeight() const;
  /// The narrowest width at which the name, the widest state word and the time fit beside each
  /// other in every state's fonts, and the visible buttons side by side.
  int GetMinimumWidth() const;
  TPlayerOptions GetPlayerOptions() const noexcept { return options_; }
  void SetPlayerOptions(TPlayerOptions options);
  TProgressBarOptions GetProgressBarOptions() const noexcept { return progressOptions_; }
  void SetProgressBarOptions(TProgressBarOptions options);
  TPlayerButtons GetButtons() const noexcept { return buttons_; }
  void SetButtons(TPlayerButtons buttons);
  TPlayerDisplayMode GetDisplayMode() const noexcept { return timeSettings_.mode; }
  void SetDisplayMode(TPlayerDisplayMode mode);
  /// Called after GUI or progress-bar options changed from the menu or a remote command.
  void SetChangeNotification(std::function<void()> notify) { changed_ = std::move(notify); }

  const Ref<IPlayerControl>& Deck() const noexcept { return deck_; }
  QString StateText() const { return stateText_; }
  QString TimeText() const { return timeText_; }
  QColor ShownColor() const;
  /// The time display's rectangle of the last paint; an empty rectangle when no time is shown.
  QRect TimeRect() const noexcept { return timeRect_; }
  /// The button's rectangle of the last paint; empty when it is not drawn.
  QRect ButtonRect(TPlayerButton button) const;
  /// One pass of the 100 ms refresh (the timer calls it; tests call it directly).
  void RefreshTimer();
  /// Re-reads the deck and repaints (on every deck change).
  void RefreshState();

  /// True for IPlaylist while the deck holds an item.
  bool SupportsList(const Guid& listGuid) override;
  /// A new temporary playlist holding the deck's item (empty without one); "Invalid data type"
  /// for any other list kind.
  Ref<IPersistentList> GetDragList(const Guid& listGuid) override;

  /// The widget the advanced PFL window docks into (filling it); null shows it as a window.
  void SetPFLHost(QWidget* host) { pflHost_ = host; }
  /// The advanced PFL window while the deck pre-listens (null otherwise).
  QWidget* AdvancedPFLWindow() const { return pflWindow_.data(); }

 protected:
  /// The deck's facts; the caller holds the deck's read section.
  virtual DeckFacts ReadFacts();
  virtual std::string GetStateText(const DeckFacts& deck);
  virtual TColor GetStateColor(const DeckFacts& deck);
  virtual TPlayerButtons GetVisibleButtons(const DeckFacts& deck);
  virtual void HandleMessage(const Ref<IBaseMessage>& message);
  /// Runs a button's action, outside every lock.
  void RunButton(TPlayerButton button);
  void NotifyChanged();
  /// Adds an observed object to the panel's queue (its messages reach HandleMessage).
  void Observe(const Ref<IObservable>& observable);
  /// The press point of the time display (-1, -1 when the last press hit a button).
  QPoint pressPoint_{-1, -1};
  bool BeginPress(QMouseEvent* event);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

  Ref<IInstanceData> instance_;
  Ref<IPlayerControl> deck_;
  std::string section_;
  TPlayerOptions options_;
  TPlayerButtons buttons_;
  TProgressBarOptions progressOptions_{pboEnabled, pboRamp, pboSplit};
  TimeTextSettings timeSettings_;
  std::string formatRamp_ = "ss";
  std::string rampSeparator_ = "/";
  std::array<std::array<FontDescription, 5>, kPlayerStateCount> fontSpecs_{};
  PanelColors colors_;
  std::array<TColor, kPlayerButtonCount> buttonColors_{};
  std::array<TColor, kPlayerButtonCount> buttonActiveColors_{};
  TColor borderColor_ = 0;
  bool hasBackground_ = false;
  TColor backgroundColor_ = 0;
  ProgressBarColors progressColors_;
  int borderRadius_ = 4, buttonSize_ = 36, progressHeight_ = 24, progressMargin_ = 8;

  void RebuildFonts();

 private:
  void OpenAdvancedPFL();
  void CloseAdvancedPFL();
  QPointer<QWidget> pflHost_;
  QPointer<QWidget> pflWindow_;

  void RefreshTime();
  void CycleTimeDisplay(bool backtime);
  static bool EmptyOrErrorState(TPlayerState state);

  std::unique_ptr<GuiMessageQueue> queue_;
  std::vector<Ref<IObservable>> observed_;
  QTimer timer_;
  std::function<void()> changed_;
  std::array<std::array<QFont, 5>, kPlayerStateCount> fonts_{};
  // What the last refresh read.
  DeckFacts facts_;
  bool hasItem_ = false;
  bool showProgress_ = false;
  QString stateText_, timeText_, dynamicTitle_;
  TColor targetColor_ = 0, shownColor_ = 0;
  QRect timeRect_;
  std::array<BarRect, kPlayerButtonCount> buttonRects_{};
  bool suppressRelease_ = false;
  bool focused_ = false;
};

/// A deck panel the operator works with: a click command, dragging and the remote controller's
/// commands. GUI thread only.
class TInteractivePlayer : public TPlayer {
  Q_OBJECT

 public:
  TInteractivePlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<IPlayerControl>& deck,
                     std::string section, TPlayerOptions options, TPlayerButtons buttons);
  ~TInteractivePlayer() override;
  TPlayerCommand GetClickCommand() const noexcept { return clickCommand_; }
  void SetClickCommand(TPlayerCommand command) { clickCommand_ = command; }

  /// The panel's context menu (refreshed by UpdatePopupMenu when it opens).
  QMenu& PopupMenu() { return menu_; }
  /// Sets the menu's ticks, visibility and enabled states from the deck and the panel.
  virtual void UpdatePopupMenu() {}
  /// Opens the context menu at `pos` (panel coordinates) without a modal loop.
  void ShowPopupMenu(const QPoint& pos);
  /// Drags the deck's item out of the panel (nothing for an empty deck); returns when the drag
  /// ends. The mouse starts it once a press has moved by the drag distance.
  void StartDrag();
  /// Handles the items of a drag from another list view of the program: what a deck panel
  /// opens (Shift: the hooks in one container; several items: one container). A failure shows
  /// "Error loading player: %s" and leaves the deck as it was; false then.
  virtual bool DropList(const Ref<IPlaylist>& items, Qt::KeyboardModifiers modifiers);
  /// Opens `item` in the deck; a refusal shows "Error loading player: %s"; false then.
  bool OpenItem(const Ref<IPlaylistItem>& item);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  /// A plain left press that hit no button: the click command; false when none ran.
  virtual bool RunClickCommand(QMouseEvent* event);
  /// Whether the deck would open the first item of `items` (the list a view drags).
  bool CanOpenFirst(const Ref<IPlaylist>& items);
  static void ShowLoadError(const std::string& text);
  /// The deck's item and whether it plays (or fades), read in one read section.
  Ref<IPlaylistItem> ItemAndPlaying(bool& playing, bool fadingCounts);
  Ref<IObservable> remote_;
  TPlayerCommand clickCommand_ = pcNone;
  QMenu menu_;

 private:
  /// The list view a drag comes from (never the panel itself), when it offers a playlist.
  IPersistentListTreeView* ListViewSource(const QDropEvent& event);
  TPlaylistDropTarget* dropTarget_ = nullptr;
  bool dragArmed_ = false;
  QPoint dragStart_;
  Ref<IPlaylist> dragged_;  // the list of the view drag under way
};

/// The panel of a deck of a playlist (section "Player<playlist>_<deck>"). GUI thread only.
class TOrdinaryPlayer : public TInteractivePlayer {
  Q_OBJECT

 public:
  TOrdinaryPlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<IPlayerControl>& deck,
                  const Ref<IPlaybackControl>& control);
  /// Carries out "<deck ID> GUIOPTION name ON|OFF|ON/OFF", "... PROGRESSBAR ..." and
  /// "<deck ID> EXTRAPFL ON|OFF|ON/OFF"; false for other texts and for names that match no
  /// option.
  bool ExecuteCommand(const std::string& command);
  void UpdatePopupMenu() override;
  /// The menu's entries, for keyboard use and tests.
  QMenu* DeckOptionsMenu() const noexcept { return deckOptions_; }
  QMenu* GuiOptionsMenu() const noexcept { return guiOptions_; }
  QMenu* ProgressBarMenu() const noexcept { return progressBar_; }
  QAction* PropertiesAction() const noexcept { return properties_; }

 protected:
  TPlayerButtons GetVisibleButtons(const DeckFacts& deck) override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  DeckFacts ReadFacts() override;

 private:
  void BuildMenu();
  Ref<IPlaybackControl> control_;
  bool automation_ = false;
  QMenu* deckOptions_ = nullptr;
  QMenu* guiOptions_ = nullptr;
  QMenu* progressBar_ = nullptr;
  QAction* properties_ = nullptr;
};

/// The panel of one cart wall slot (section "Cartwall"), with the stack counter and triggers in
/// its state word. GUI thread only.
class TCartPlayer : public TInteractivePlayer {
  Q_OBJECT

 public:
  TCartPlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<ICartPlayerControl>& deck);
  /// Builds a file item for `fileName` with every import step first; only when that succeeded is
  /// the slot closed and the item opened, so a file that cannot be read leaves the slot as it
  /// was. A failure shows "Error loading player: %s"; false then.
  bool OpenFile(const std::string& fileName);
  /// The "Load player" dialog (an existing audio file) through the prompter, then OpenFile.
  void ShowOpenDialog();
  /// A dropped list replaces the slot's stack (Shift: the hooks in one container; Ctrl: one
  /// container of them all; else each item on its own).
  bool DropList(const Ref<IPlaylist>& items, Qt::KeyboardModifiers modifiers) override;
  void UpdatePopupMenu() override;
  /// Shows or hides the slot's stack editor (made at its first use).
  void ToggleStackEditor();
  QWidget* StackEditor() const { return stackEditor_.data(); }
  bool StackEditorShown() const;
  QAction* OpenAction() const noexcept { return open_; }
  QAction* CloseAction() const noexcept { return close_; }
  QAction* EditStackAction() const noexcept { return editStack_; }
  QAction* ExtraPFLAction() const noexcept { return extraPfl_; }
  QAction* PropertiesAction() const noexcept { return properties_; }
  /// The "Triggers" submenus START, STOP and FADE.
  QMenu* TriggerMenu(int kind) const { return triggerMenus_[static_cast<std::size_t>(kind)]; }

 protected:
  DeckFacts ReadFacts() override;
  std::string GetStateText(const DeckFacts& deck) override;
  TColor GetStateColor(const DeckFacts& deck) override;
  TPlayerButtons GetVisibleButtons(const DeckFacts& deck) override;
  bool RunClickCommand(QMouseEvent* event) override;

 private:
  void BuildMenu();
  Ref<ICartPlayerControl> cart_;
  QPointer<QWidget> stackEditor_;
  QAction* open_ = nullptr;
  QAction* close_ = nullptr;
  QAction* editStack_ = nullptr;
  QAction* extraPfl_ = nullptr;
  QAction* properties_ = nullptr;
  QMenu* triggers_ = nullptr;
  std::array<QMenu*, 3> triggerMenus_{};
};

/// The panel of the extra PFL player (section "ExtraPFL"): no buttons. GUI thread only.
class TPFLPlayer : public TPlayer {
  Q_OBJECT

 public:
  TPFLPlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<IPlayerControl>& deck);
};

}  // namespace kes::gui
