#pragma once

#include <QAbstractItemModel>
#include <QAccessible>
#include <QFont>
#include <QImage>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/messaging/MessageQueue.h"
#include "gui/base/GUIOptions.h"
#include "gui/lists/ListSyncPlan.h"
#include "gui/lists/PersistentListTreeView.h"
#include "gui/playlist/PlaylistRowPresenter.h"
#include "gui/playlist/PlaylistStyleRules.h"
#include "gui/playlist/PlaylistViewCommands.h"

namespace kes::gui {

class TPNGStore;

/// What a painted row keeps: its fonts and its own icon (rows never painted have none).
struct PlaybackRowPaint {
  std::array<std::optional<QFont>, 8> fonts;  ///< made on first paint, one per font category
  std::array<TColor, 8> fontColors{};
  std::array<bool, 8> fontHidden{};  ///< a size of 0 or less hides the text
  QImage icon;
  int iconHeight = -1;
  QRect iconRect;  ///< where the icon was painted, relative to its cell's rectangle
};

/// What a row keeps between paints; cleared when the row is re-initialised.
struct PlaybackRowCache {
  std::int32_t playerIndex = -1;
  TColor color = 0;
  int height = -1;
  bool colorValid = false;
  bool hasComment = false;
  std::unique_ptr<PlaybackRowPaint> paint;
  PlaybackRowPaint& Paint() {
    if (!paint) paint = std::make_unique<PlaybackRowPaint>();
    return *paint;
  }
};

/// One row per item of a playback control, kept in step by row moves (never a reset). GUI
/// thread only; holds its items strongly; the view paints every cell, the model only answers
/// row heights and the texts screen readers and tests read.
class PlaybackListModel final : public QAbstractItemModel {
  Q_OBJECT
 public:
  /// One row: its item (held strongly), its cache and whether its comment is expanded.
  struct Row {
    Ref<IPlaylistItem> item;
    PlaybackRowCache cache;
    bool commentExpanded = false;
  };
  using TextFn = std::function<QString(int row, int column)>;
  explicit PlaybackListModel(QObject* parent = nullptr);

  void SetText(TextFn fn) { text_ = std::move(fn); }
  /// Whether rows inserted from now on start with their comment expanded.
  void SetExpandComments(bool value) { expandComments_ = value; }
  int Count() const noexcept { return static_cast<int>(rows_.size()); }
  Row& At(int row) { return rows_[static_cast<std::size_t>(row)]; }
  int RowOf(const IPlaylistItem* item) const;
  std::vector<RowKey> Keys() const;
  /// Applies a plan whose target is `target`; `removed` hears of each row before it goes.
  void Apply(const ListSyncPlan& plan, const std::vector<Ref<IPlaylistItem>>& target,
             const std::function<void(const IPlaylistItem*)>& removed);
  /// Clears the row's cache and announces the row as changed (its height included).
  void Reinitialise(int row);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<Row> rows_;
  TextFn text_;
  bool expandComments_ = false;
};

class TPlaybackTreeView;

/// Paints every cell of the playback view through the view. GUI thread only.
class PlaybackItemDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit PlaybackItemDelegate(TPlaybackTreeView* view);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  void RowHeightChanged(const QModelIndex& index) { emit sizeHintChanged(index); }

 private:
  TPlaybackTreeView* view_;
};

/// The entries of the playback view's context menu that its popup handler shows, hides and checks.
struct PlaybackMenuActions {
  QAction* pfl = nullptr;
  QAction* mixdownSelection = nullptr;
  QAction* createContainer = nullptr;
  QAction* createHookContainer = nullptr;
  QAction* thisPlaylist = nullptr;
  QAction* load = nullptr;
  QAction* insert = nullptr;
  QAction* append = nullptr;
  QAction* save = nullptr;
  QAction* playlistPfl = nullptr;
  QAction* playlistMixdown = nullptr;
  QAction* checkErrors = nullptr;
  QAction* options = nullptr;
  QAction* guiOptions = nullptr;
  QAction* progressBar = nullptr;
  QAction* automation = nullptr;
  QAction* copy = nullptr;
  QAction* cut = nullptr;
  QAction* paste = nullptr;
  QAction* remove = nullptr;
  QAction* markAsPlayed = nullptr;
  QAction* skipToHere = nullptr;
  QAction* recycle = nullptr;
  QAction* itemOptions = nullptr;
  QAction* massEdit = nullptr;
  QAction* properties = nullptr;
  std::vector<QAction*> optionEntries;      ///< plcoAutomationSinglePlayer .. plcoLiveBacktiming
  std::vector<QAction*> guiOptionEntries;   ///< every TPlaylistGUIOption
  std::vector<QAction*> barOptionEntries;   ///< every TProgressBarOption
  std::vector<QAction*> itemOptionEntries;  ///< every TPlaylistItemOption
};

/// The on-air playlist view of one playback control: state or start time, title and artist with
/// progress bar and comment, remaining duration, ramp, end type and link per row, skin colours
/// and fonts, a large countdown overlay; the remote commands, menu, keys, drag and drop and
/// clipboard that act on the control. GUI thread only; Qt parent ownership; holds the control
/// strongly. Paints from snapshots taken under one read section of the control.
class TPlaybackTreeView final : public QTreeView, public IPersistentListTreeView {
  Q_OBJECT
 public:
  /// `images` may be null (no named icons); it must outlive the view.
  TPlaybackTreeView(QWidget* parent, Ref<IPlaybackControl> control, Ref<IInstanceData> instance,
                    TPNGStore* images = nullptr);
  ~TPlaybackTreeView() override;

  const Ref<IPlaybackControl>& Control() const noexcept { return control_; }
  PlaybackListModel& Model() const noexcept;
  const PlaylistViewSettings& Settings() const noexcept { return settings_; }
  /// Replaces the options and applies them (header, icon column, comment buttons, heights).
  void SetSettings(const PlaylistViewSettings& settings);
  void ApplyGUIOptions();
  /// Reads the skin of category "skin" from `sections` (later ones refine earlier ones).
  void LoadSkin(IConfiguration::Sections sections);
  const ColumnLayout& Columns() const noexcept { return columns_; }
  const PlaylistStyleRules& StyleRules() const noexcept { return rules_; }

  /// Brings the rows in line with the control now (the change handler calls it).
  void SyncWithControl();
  /// How many times the rows were compared with the control's items.
  int SyncCount() const noexcept { return syncs_; }
  /// Recomputes the overlay and repaints the cells that follow the decks (the 50 ms tick).
  void UpdateOverlay();
  const std::string& OverlayText() const noexcept { return overlay_; }
  /// The texts of a cell as painted (state and time are joined by a line break in column 1).
  QString CellText(int row, int column);
  /// The font and colour of a row's text element, as painted: the selected-font colour only
  /// while the view has the focus and the row is selected.
  QFont CategoryFont(int row, TPlaylistFontCategory category, bool allowSelected, TColor& color);
  TColor RowColor(int row);
  int RowHeight(int row);
  /// The accessible name of the view ("Playlist", or "Playlist %d" beside other playlists).
  QString AccessibleName() const;
  /// The row's snapshot, taken under the control's read section.
  RowSnapshot Snapshot(int row);
  /// How many times a row's height was recomputed (the cache is used otherwise).
  int HeightMeasures() const noexcept { return heightMeasures_; }
  void SetPlaybackControlCount(int count) { controlCount_ = count; }
  /// Toggles the row's expanded comment (the comment button).
  void ToggleComment(int row);

  void PaintCell(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index);

  /// Carries out a "PLAYLIST n ..." or "PLAYER n-d LOAD" command addressed to this view; other
  /// texts, and commands whose row, feature or deck is missing, are ignored.
  void ExecuteCommand(const std::string& text);
  /// The selected items in row order, as a new temporary playlist (the items themselves).
  Ref<IPlaylist> GetSelectedItems();
  Ref<IPlaylistItem> GetFocusedItem();
  /// The focused item's index in the control; the item count without a focused row.
  std::int32_t GetInsertIndex();
  /// Deletes the selected items in one update; the ones the control let go, in row order.
  Ref<IPlaylist> DeleteSelectedItems();
  void Copy();
  /// Serialises the selection, deletes what may go and puts only that on the clipboard.
  void Cut();
  /// Inserts the clipboard's playlist (or its files) at the insert position.
  void Paste();
  /// The pre-listen of the selection: one item as it is, several in a container.
  void SelectionPFL();
  void PlaylistPFL();
  /// Inserts `items` (a list of another view) at `index` in one update: clones, or one container
  /// of clones when `asContainer`.
  void InsertDropped(std::int32_t index, const Ref<IPlaylist>& items, bool asContainer);

  QMenu* PopupMenu() const noexcept { return menu_; }
  const PlaybackMenuActions& MenuActions() const noexcept { return actions_; }
  /// Shows, hides, enables and checks the menu's entries for the current state (on every open).
  void UpdatePopupMenu();
  /// Opens the context menu at the focused row (the keyboard's way), without a modal loop.
  void OpenPopupMenuAtFocus();

  bool SupportsList(const Guid& listGuid) override;
  Ref<IPersistentList> GetDragList(const Guid& listGuid) override;
  /// The control index a drop at `pos` (viewport coordinates) inserts at; `target` gets the row's
  /// item and `below` whether the point is in its lower half.
  std::int32_t DropIndex(const QPoint& pos, Ref<IPlaylistItem>* target = nullptr, bool* below = nullptr);
  /// The row's accessible object, made on first use and kept until the row goes.
  QAccessibleInterface* RowAccessible(int row);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreatePopupMenu();
  void AddShortcuts();
  bool AcceptsDrag(const QDropEvent& event);
  void MoveSelectionTo(const Ref<IPlaylistItem>& target, bool below);
  void InsertPlaylist(std::int32_t index, const Ref<IPlaylist>& playlist);
  void ApplyCommand(const ParsedViewCommand& command);
  void CursorUp();
  void CursorDown();
  void FocusRow(int row);
  bool ItemIsPlaying(const Ref<IPlaylistItem>& item);
  Ref<IPlaylistItem> PflContainer(const Ref<IPlaylist>& items, const std::string& title);
  void Mixdown(const Ref<IPlaylist>& playlist);
  void OpenProperties();
  void MarkAsPlayed();
  void Recycle();
  void SkipToHere();
  void CreateContainer(bool hook);
  void LoadPlaylist();
  void InsertPlaylistFiles(bool append);
  void SavePlaylist();
  void CheckErrors();
  Ref<IObservable> remote_;
  QMenu* menu_ = nullptr;
  PlaybackMenuActions actions_;

  void HandleMessage(const Ref<IBaseMessage>& message);
  void PlayerChanged(std::int32_t playerIndex);
  void SubscribePlayers();
  void UnsubscribePlayers();
  void RepaintCell(int row, int column);
  const QImage* ItemIcon(int row, const RowSnapshot& snapshot, int size);
  void PaintOverlay(QPainter& painter);
  void ReinitialiseAll();
  void ForgetRowAccessible(const IPlaylistItem* item);
  int FontHeight(const FontDescription& look);

  Ref<IPlaybackControl> control_;
  Ref<IInstanceData> instance_;
  TPNGStore* images_;
  std::unique_ptr<GuiMessageQueue> queue_;
  std::vector<Ref<IObservable>> observedPlayers_;
  PlaybackListModel* model_ = nullptr;
  PlaybackItemDelegate* delegate_ = nullptr;
  QTimer overlayTimer_;
  PlaylistViewSettings settings_;
  PlaylistStyleRules rules_;
  ColumnLayout columns_;
  ProgressBarColors barColors_;
  TColor selectedFontColor_ = kWhite;
  int titlePercentage_ = 50;
  int iconSize_ = 0;
  bool iconSizeConfigured_ = false;
  int progressBarHeight_ = 28;
  int mainColumn_ = 0;
  bool mainColumnConfigured_ = false;
  bool hideSelection_ = false;
  FontDescription overlayFont_{"Arial", 144, kFontBold, 0x0000FF};
  std::optional<TColor> overlayBackground_;
  int overlayOutlineWidth_ = 2;
  TColor overlayOutlineColor_ = kWhite;
  std::string overlayPosition_ = "C";
  int overlayPadX_ = 0, overlayPadY_ = 0;
  std::string overlay_;
  std::string longTimeFormat_;
  int controlCount_ = 1;
  int heightMeasures_ = 0;
  int syncs_ = 0;
  std::int32_t lastUpdateState_ = -1;
  /// Snapshots of the rows being painted, taken at the start of a paint pass.
  std::unordered_map<int, RowSnapshot> paintRows_;
  bool painting_ = false;
  std::unordered_map<const IPlaylistItem*, QAccessible::Id> accessibleRows_;
  std::unordered_map<std::string, int> fontHeights_;
};

/// Installs the accessibility factory of the playback view (once per process).
void InstallPlaybackViewAccessibility();

}  // namespace kes::gui
