/*
 * Shows the items of a playback control as a flat table and keeps the table in step with it.
 * Control, player and remote messages arrive through a GUI queue in HandleMessage, which
 * resynchronises the rows, refreshes single rows or updates the overlay. Rows keep a reference to
 * their item and a cache of height, colour, fonts and icon; item data is copied from the control
 * into snapshots under short read locks, and painting uses them after the lock is released. A 50
 * ms timer refreshes cells that follow the play position and the overlay text. Code that changes a
 * row's look must drop its cache before asking for a new layout.
 */
#include "gui/playlist/PlaybackTreeView.h"

#include <QAccessible>
#include <QBuffer>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "core/i18n/Translation.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IRemoteController.h"
#include "core/model/BaseList.h"
#include "core/object/Mutex.h"
#include "core/persistence/InlineData.h"
#include "core/tools/ModelTools.h"
#include "core/types/FormatSettings.h"
#include "gui/base/QtConvert.h"
#include "gui/images/PNGStore.h"
#include "gui/playlist/PlaybackTreeAccessible.h"
#include "gui/tools/ProgressBar.h"

namespace kes::gui {

namespace {

// Width of the strip kept free for the comment box at the left of the tree column. PaintCell
// indents by it, editorEvent tests clicks against it and ApplyGUIOptions widens the time column by
// it, so the three must share one value.
constexpr int kCommentButtonWidth = 24;
constexpr TColor kBtnFace = static_cast<TColor>(0x8000000F);
/// Icons from playlists are outside input: larger pictures are not decoded at all.
constexpr qint64 kMaxIconPixels = 4096LL * 4096LL;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

/// The built-in icon of an item by its kind, in the order the view tries them.
const char* BuiltinIconName(const RowSnapshot& row) {
  // The first match wins, so state goes before kind: a disabled stream shows icon_error, not
  // icon_stream. The region container is asked for before the container, so an item that answers
  // to both gets the more specific icon. Null means no built-in icon.
  if (row.disabled) return "icon_error";
  if (row.history) return "icon_history";
  const Ref<IPlaylistItem>& item = row.item;
  if (Query<ISilencePlaylistItem>(item)) return "icon_silence";
  if (Query<IRegionContainerPlaylistItem>(item)) return "icon_regioncontainer";
  if (Query<IContainerPlaylistItem>(item)) return "icon_container";
  if (Query<IStreamPlaylistItem>(item)) return "icon_stream";
  if (Query<ICommandPlaylistItem>(item)) return "icon_command";
  if (Query<IFilePlaylistItem>(item)) return "icon_file";
  if (Query<IDummyPlaylistItem>(item)) return "icon_dummy";
  if (Query<IBreakPlaylistItem>(item)) return "icon_break";
  return nullptr;
}

/// Reads an item's own icon scaled to `height` on load; a null image on any failure.
QImage ReadItemIcon(QImageReader& reader, int height) {
  // The reader reports the size before decoding the picture, so an oversized one is turned down
  // without its pixels being loaded. Formats that cannot tell their size are turned down too. The
  // product is formed in 64 bits because two int sides can overflow an int.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || static_cast<qint64>(size.width()) * size.height() > kMaxIconPixels)
    return {};
  // Keeps the aspect ratio: a 200 x 100 picture at height 28 becomes 56 wide. A very narrow one, 1
  // x 500, would round to 0 and is held at 1, because a zero width is no usable scaled size.
  const int width =
      std::max(1, static_cast<int>(std::lround(static_cast<double>(size.width()) * height / size.height())));
  reader.setScaledSize(QSize(width, height));
  QImage image = reader.read();
  return image.isNull() ? QImage() : image;
}

}  // namespace

PlaybackListModel::PlaybackListModel(QObject* parent) : QAbstractItemModel(parent) {}

int PlaybackListModel::RowOf(const IPlaylistItem* item) const {
  // Rows are matched by object identity, not by title or ID. The search is linear, and -1 means
  // the view has no row for the item, for instance because it has not caught up with the control
  // yet.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].item.get() == item) return static_cast<int>(i);
  return -1;
}

std::vector<RowKey> PlaybackListModel::Keys() const {
  std::vector<RowKey> keys;
  keys.reserve(rows_.size());
  // Keys are the IInterface addresses of the items. SyncWithControl builds its target and
  // selection keys with the same cast; a different base pointer for the same object might not
  // compare equal.
  for (const Row& row : rows_)
    keys.push_back(static_cast<const IInterface*>(row.item.get()));
  return keys;
}

void PlaybackListModel::Apply(const ListSyncPlan& plan, const std::vector<Ref<IPlaylistItem>>& target,
                              const std::function<void(const IPlaylistItem*)>& removed) {
  // Steps run strictly in order, each with row numbers that hold after the steps before it. Each
  // is wrapped in Qt's begin and end calls, whose last row is inclusive: a step at row 3 with
  // count 2 announces 3 to 4. An empty step is skipped, since it would announce a last row before
  // the first.
  for (const ListSyncStep& step : plan.steps) {
    if (step.count <= 0) continue;
    if (step.kind == ListSyncStep::Kind::Remove) {
      beginRemoveRows({}, step.row, step.row + step.count - 1);
      const auto at = rows_.begin() + step.row;
      // The callback runs before the erase, while the row still holds its reference and the item
      // pointer is certainly alive.
      if (removed)
        for (auto it = at; it != at + step.count; ++it)
          removed(it->item.get());
      rows_.erase(at, at + step.count);
      endRemoveRows();
    } else {
      beginInsertRows({}, step.row, step.row + step.count - 1);
      std::vector<Row> added(static_cast<std::size_t>(step.count));
      for (int i = 0; i < step.count; ++i) {
        // step.row is the place in the table, step.first the place in the target list. With first
        // 5 and count 3 the new rows take target[5] to target[7]. Their caches start empty and are
        // filled when the row is measured or painted.
        added[static_cast<std::size_t>(i)].item =
            target[static_cast<std::size_t>(step.first) + static_cast<std::size_t>(i)];
        added[static_cast<std::size_t>(i)].commentExpanded = expandComments_;
      }
      rows_.insert(rows_.begin() + step.row, std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
      endInsertRows();
    }
  }
}

void PlaybackListModel::Reinitialise(int row) {
  if (row < 0 || row >= Count()) return;
  // Replacing the whole cache drops height, colour, fonts and icon together. dataChanged alone
  // brings a repaint; callers whose change can alter the height also call RowHeightChanged on the
  // delegate.
  At(row).cache = PlaybackRowCache{};
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

QModelIndex PlaybackListModel::index(int row, int column, const QModelIndex& parent) const {
  // A valid parent gets no children, which is what keeps the tree model a flat list.
  if (parent.isValid() || row < 0 || row >= Count() || column < 0 || column >= kPlaylistColumnCount)
    return {};
  return createIndex(row, column);
}

QModelIndex PlaybackListModel::parent(const QModelIndex&) const {
  return {};
}

int PlaybackListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

int PlaybackListModel::columnCount(const QModelIndex&) const {
  return kPlaylistColumnCount;
}

QVariant PlaybackListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !text_) return {};
  // The text comes from the callback set by the view, so the model itself never reads the control.
  // Without a callback the cells have no text.
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return text_(index.row(), index.column());
  return {};
}

QVariant PlaybackListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const captions[kPlaylistColumnCount] = {"",     "Time", "Title/Artist", "Duration",
                                                             "Ramp", "End",  "Link"};
  // The range is checked before the array is read. Captions are translated at each request, not
  // once at start.
  if (section < 0 || section >= kPlaylistColumnCount || section == 0) return QString();
  return Q(Tr(captions[section]));
}

Qt::ItemFlags PlaybackListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                         : Qt::NoItemFlags;
}

PlaybackItemDelegate::PlaybackItemDelegate(TPlaybackTreeView* view)
    : QStyledItemDelegate(view), view_(view) {}

void PlaybackItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  try {
    // All cell drawing is done in the view, which holds the settings, skin and row caches that it
    // needs.
    view_->PaintCell(*painter, option, index);
  } catch (const std::exception&) {
    // A paint never lets an exception into Qt; the cell stays as the background left it.
  }
}

QSize PlaybackItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  return {10, view_->RowHeight(index.row())};
}

bool PlaybackItemDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
  // A comment is toggled on the release of a mouse button in the first 24 pixels of the tree
  // column. With the cell starting at x 100, a release at 123 is 23 pixels in and toggles; at 124
  // it is left to Qt.
  if (event->type() != QEvent::MouseButtonRelease || index.column() != view_->treePosition()) return false;
  if (!view_->Settings().options.Contains(plgoCommentButtons)) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->position().x() - option.rect.left() >= kCommentButtonWidth) return false;
  // The cached flag answers without a lock. When it is false, which is also the case before the
  // row was measured or painted, the control is asked before the click is refused.
  if (!view_->Model().At(index.row()).cache.hasComment && view_->Snapshot(index.row()).comment.empty())
    return false;
  view_->ToggleComment(index.row());
  return true;
}

TPlaybackTreeView::TPlaybackTreeView(QWidget* parent, Ref<IPlaybackControl> control,
                                     Ref<IInstanceData> instance, TPNGStore* images)
    : QTreeView(parent), control_(std::move(control)), instance_(std::move(instance)), images_(images) {
  InstallPlaybackViewAccessibility();
  longTimeFormat_ = FormatSettings()->LongTimeFormat;
  // Must come before setAccessibleName below, because AccessibleName decides by this count whether
  // the playlist gets a number.
  if (const Ref<IEngineInfo> info = instance_ ? instance_->GetEngineInfo() : nullptr)
    controlCount_ = info->GetPlaybackControlCount();
  model_ = new PlaybackListModel(this);
  model_->SetText([this](int row, int column) { return CellText(row, column); });
  delegate_ = new PlaybackItemDelegate(this);
  // The header has sections only once a model is set, so this has to precede LoadSkin, which
  // sizes, hides and moves them.
  setModel(model_);
  setItemDelegate(delegate_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(false);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Per item: Qt then measures only the rows it shows; per pixel it would ask every row's height
  // of every column after each change to size the scroll bar.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setFocusPolicy(Qt::StrongFocus);
  header()->setStretchLastSection(false);
  setAccessibleName(AccessibleName());

  const std::int32_t index = control_->GetIndex();
  // The settings are loaded first, then the skin, then the options: ApplyGUIOptions uses settings_
  // and also what LoadSkin found out about configured columns and the main column.
  if (const Ref<IConfiguration> config = instance_ ? instance_->GetConfig() : nullptr) {
    settings_ = LoadPlaylistViewSettings(*config, index);
  }
  const std::vector<std::string> sections{"Playlist", PlaylistSection(index)};
  LoadSkin(sections);
  ApplyGUIOptions();

  // The queue starts observing before SyncWithControl takes the first copy of the list, so a
  // change made between the two is still reported and handled afterwards.
  queue_ = std::make_unique<GuiMessageQueue>(instance_, "TPlaybackTreeView");
  queue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
  if (const Ref<IObservable> observable = Query<IObservable>(control_)) queue_->Observe(observable);
  SubscribePlayers();
  if (const Ref<IRemoteController> remote = instance_ ? instance_->GetRemoteController() : nullptr) {
    remote_ = Query<IObservable>(remote);
    if (remote_) queue_->Observe(remote_);
  }
  SyncWithControl();
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  CreatePopupMenu();
  AddShortcuts();

  overlayTimer_.setInterval(50);
  connect(&overlayTimer_, &QTimer::timeout, this, [this] {
    try {
      UpdateOverlay();
    } catch (const std::exception&) {
      // The next tick tries again; a timer never lets an exception into Qt.
    }
  });
  overlayTimer_.start();
}

PlaybackListModel& TPlaybackTreeView::Model() const noexcept {
  return *model_;
}

TPlaybackTreeView::~TPlaybackTreeView() {
  // The timer and the message sources are stopped first, so neither can call back into a
  // half-destroyed view. The row interfaces are dropped last but still here, while the model that
  // lists their items exists; as a child object it is deleted later by the base class.
  overlayTimer_.stop();
  if (const Ref<IObservable> observable = Query<IObservable>(control_)) queue_->Unobserve(observable);
  if (remote_) queue_->Unobserve(remote_);
  UnsubscribePlayers();
  queue_.reset();
  for (int row = 0; row < model_->Count(); ++row)
    ForgetRowAccessible(model_->At(row).item.get());
}

void TPlaybackTreeView::SubscribePlayers() {
  // Old subscriptions go first, so calling this again after the player count changed does not
  // observe a player twice.
  UnsubscribePlayers();
  std::vector<Ref<IObservable>> players;
  {
    // The lock covers only the copying of references. Observing happens after it is released, so
    // no call into the message queue is made while the control is locked.
    ReadGuard<IPlaybackControl> read(*control_);
    for (std::int32_t i = 0; i < control_->GetPlayerCount(); ++i)
      if (const Ref<IObservable> player = Query<IObservable>(control_->GetPlayer(i)))
        players.push_back(player);
  }
  for (const Ref<IObservable>& player : players)
    queue_->Observe(player);
  observedPlayers_ = std::move(players);
}

void TPlaybackTreeView::UnsubscribePlayers() {
  for (const Ref<IObservable>& player : observedPlayers_)
    queue_->Unobserve(player);
  observedPlayers_.clear();
}

QString TPlaybackTreeView::AccessibleName() const {
  if (controlCount_ < 2) return Q(Tr("Playlist"));
  // The translated pattern is filled by hand, never used as a printf format.
  std::string name = Tr("Playlist %d");
  const std::size_t at = name.find("%d");
  // The index counts from zero and the spoken number from one: index 1 gives "Playlist 2" in the
  // untranslated text. A translation without "%d" is used as it stands.
  if (at != std::string::npos) name.replace(at, 2, std::to_string(control_->GetIndex() + 1));
  return Q(name);
}

void TPlaybackTreeView::SetSettings(const PlaylistViewSettings& settings) {
  settings_ = settings;
  ApplyGUIOptions();
}

void TPlaybackTreeView::LoadSkin(IConfiguration::Sections sections) {
  const Ref<IConfiguration> config = instance_ ? instance_->GetConfig() : nullptr;
  barColors_.colors = {kBtnFace, 0, kGray, 0x00FF00, 0x008000, 0x0000FF, 0x0066FF, 0x00FFFF, kGray};
  // Clearing the rules first makes the metrics below measure the default fonts, not those of a
  // skin loaded earlier. The skin's own keys are added at the end of the configuration block.
  rules_.Clear();
  // The default widths follow the default fonts; the skin may replace them.
  const QFontMetrics backtiming(ToQFont(rules_.CategoryFont({}, plfcBacktiming)));
  const QFontMetrics duration(ToQFont(rules_.CategoryFont({}, plfcDuration)));
  const QFontMetrics ramp(ToQFont(rules_.CategoryFont({}, plfcRamp)));
  const QFontMetrics ending(ToQFont(rules_.CategoryFont({}, plfcEnding)));
  columns_ = ColumnLayout{};
  columns_.widths = {70,
                     backtiming.horizontalAdvance("@@0:00:00") + 8,
                     200,
                     duration.horizontalAdvance("0:00:00") + 16,
                     ramp.horizontalAdvance("0:00") + 16,
                     ending.horizontalAdvance("CF") + 8,
                     32};
  if (config) {
    IConfiguration& c = *config;
    LoadProgressBarColors(c, sections, barColors_);
    selectedFontColor_ = c.ReadColorEx("skin", sections, "SelectedFontColor", kWhite);
    // The default of -2 lies outside the accepted range and so means "not set", which leaves the
    // choice to ApplyGUIOptions. A configured -1 is accepted and becomes column 0.
    const std::int32_t mainColumn = c.ReadIntegerEx("skin", sections, "MainColumn", -2);
    if (mainColumn >= -1 && mainColumn < kPlaylistColumnCount) {
      mainColumnConfigured_ = true;
      mainColumn_ = std::max(0, mainColumn);
    }
    progressBarHeight_ = std::max(1, c.ReadIntegerEx("skin", sections, "ProgressBarHeight", 28));
    hideSelection_ = c.ReadOnOffEx("skin", sections, "HideSelection", false);
    const std::string colWidths = c.ReadStringEx("skin", sections, "ColWidths", "");
    ApplyColumnSkin(columns_, colWidths, c.ReadStringEx("skin", sections, "HideColumns", ""),
                    c.ReadStringEx("skin", sections, "ColumnOrder", ""),
                    sections.empty() ? "" : sections.back(), instance_->GetLogger().get());
    titlePercentage_ = std::clamp(c.ReadIntegerEx("skin", sections, "TitlePercentage", 50), 0, 100);
    // Zero or less means no fixed size; RowHeight then derives one from the text height of the
    // rows.
    iconSize_ = c.ReadIntegerEx("skin", sections, "IconSize", 0);
    iconSizeConfigured_ = iconSize_ > 0;
    c.ReadFontEx("skin", sections, "Overlay", overlayFont_);
    // Read as text first, because only the presence of the key tells a background of colour 0 from
    // no background at all. PaintOverlay draws a filled box in one case and outlined text in the
    // other.
    const std::string background = c.ReadStringEx("skin", sections, "OverlayBackgroundColor", "");
    if (!background.empty())
      overlayBackground_ = c.ReadColorEx("skin", sections, "OverlayBackgroundColor", 0);
    overlayOutlineWidth_ = c.ReadIntegerEx("skin", sections, "OverlayOutlineWidth", 2);
    overlayOutlineColor_ = c.ReadColorEx("skin", sections, "OverlayOutlineColor", kWhite);
    overlayPosition_ = c.ReadStringEx("skin", sections, "OverlayPosition", "C");
    overlayPadX_ = c.ReadIntegerEx("skin", sections, "OverlayPaddingX", 0);
    overlayPadY_ = c.ReadIntegerEx("skin", sections, "OverlayPaddingY", 0);
    rules_.AddKeys(c.ReadSectionValuesEx("skin", sections));
  }
  for (int column = 0; column < kPlaylistColumnCount; ++column) {
    header()->resizeSection(column, columns_.widths[static_cast<std::size_t>(column)]);
    header()->setSectionResizeMode(
        column, column == columns_.autoSize ? QHeaderView::Stretch : QHeaderView::Interactive);
    setColumnHidden(column, columns_.hidden[static_cast<std::size_t>(column)]);
  }
  // Places the columns from left to right. A move to a position shifts only the sections between
  // there and the old place, so those already placed stay put. For an order starting 2, 0, 1 the
  // first pass brings column 2 to the front, and columns 0 and 1 then already stand where they
  // belong.
  for (int position = 0; position < kPlaylistColumnCount; ++position)
    header()->moveSection(header()->visualIndex(columns_.order[static_cast<std::size_t>(position)]),
                          position);
  ReinitialiseAll();
}

void TPlaybackTreeView::ApplyGUIOptions() {
  const TPlaylistGUIOptions o = settings_.options;
  header()->setVisible(o.Contains(plgoColumnHeaders));
  // A column layout given by the skin is left alone. Otherwise the icon option decides whether
  // column 0 is visible, and the main column follows it unless the skin named one, so the comment
  // box does not land in a hidden column.
  if (!columns_.configured) {
    setColumnHidden(0, !o.Contains(plgoIcons));
    if (!mainColumnConfigured_) mainColumn_ = o.Contains(plgoIcons) ? 0 : 1;
    const QFontMetrics duration(ToQFont(rules_.CategoryFont({}, plfcDuration)));
    // When the time column carries the comment box it needs 24 more pixels, because PaintCell
    // moves its content right by that much.
    header()->resizeSection(
        1, duration.horizontalAdvance("@@0:00:00") + 8 + (mainColumn_ == 1 ? kCommentButtonWidth : 0));
  }
  // PaintCell and the delegate's editorEvent both ask treePosition() where the comment box is, so
  // drawing and clicking agree.
  setTreePosition(mainColumn_);
  model_->SetExpandComments(o.Contains(plgoExpandComments));
  // SetExpandComments covers rows inserted later; this loop covers the present ones. It overwrites
  // what the user opened or closed with ToggleComment.
  for (int row = 0; row < model_->Count(); ++row)
    model_->At(row).commentExpanded = o.Contains(plgoExpandComments);
  ReinitialiseAll();
  viewport()->update();
}

void TPlaybackTreeView::ReinitialiseAll() {
  if (!model_) return;
  for (int row = 0; row < model_->Count(); ++row)
    model_->At(row).cache = PlaybackRowCache{};
  if (model_->Count() > 0) {
    emit model_->dataChanged(model_->index(0, 0),
                             model_->index(model_->Count() - 1, kPlaylistColumnCount - 1));
    // The heights were dropped with the caches, so Qt has to lay the rows out again and ask for
    // them.
    doItemsLayout();
  }
}

void TPlaybackTreeView::ToggleComment(int row) {
  if (row < 0 || row >= model_->Count()) return;
  model_->At(row).commentExpanded = !model_->At(row).commentExpanded;
  // The cached height has to go before the delegate reports the change; otherwise RowHeight would
  // hand Qt the old value again.
  model_->Reinitialise(row);
  delegate_->RowHeightChanged(model_->index(row, 0));
}

void TPlaybackTreeView::SyncWithControl() {
  ++syncs_;
  std::vector<Ref<IPlaylistItem>> target;
  {
    // Items and update state are read under the same lock, so lastUpdateState_ describes exactly
    // the copied list. HandleMessage later compares against it to skip needless reads.
    ReadGuard<IPlaybackControl> read(*control_);
    const std::int32_t count = control_->GetCount();
    target.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
      target.push_back(control_->GetItem(i));
    lastUpdateState_ = control_->GetUpdateState();
  }
  std::vector<RowKey> targetKeys;
  targetKeys.reserve(target.size());
  for (const auto& item : target)
    targetKeys.push_back(static_cast<const IInterface*>(item.get()));
  // The selection is saved as item keys, since row numbers lose their meaning once the plan is
  // applied.
  std::vector<RowKey> selected;
  QItemSelectionModel* selection = selectionModel();
  for (const QModelIndex& index : selection->selectedRows())
    selected.push_back(static_cast<const IInterface*>(model_->At(index.row()).item.get()));
  const QModelIndex current = currentIndex();
  const ListSyncPlan plan =
      PlanListSync(model_->Keys(), targetKeys, current.isValid() ? current.row() : -1, selected);
  // Rows, selection and caches stay untouched when the list is already in step.
  if (plan.steps.empty()) return;
  {
    // The current index is cleared before rows go, because Qt's selection model would otherwise
    // move it to a neighbour when its row is removed. Signals are blocked for this step alone, so
    // listeners do not see the short time without a current row; the final one is set below with
    // signals on.
    const QSignalBlocker block(selection);
    selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  model_->Apply(plan, target, [this](const IPlaylistItem* item) { ForgetRowAccessible(item); });
  // The rows in the plan are numbers in the new list, so they may be used only after Apply has
  // run.
  for (int row : plan.reselect)
    selection->select(model_->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  if (plan.focusRow >= 0)
    selection->setCurrentIndex(model_->index(plan.focusRow, 0),
                               plan.selectFocus ? QItemSelectionModel::Select | QItemSelectionModel::Rows
                                                : QItemSelectionModel::NoUpdate);
  // Rows may have changed between odd and even: colours and fonts are worked out again on their
  // next paint. Heights stay unless the skin shapes fonts by that, so a change costs no
  // re-measuring of every row.
  const bool heights = rules_.AlternateShapesFonts();
  for (int row = 0; row < model_->Count(); ++row) {
    PlaybackRowCache& cache = model_->At(row).cache;
    cache.colorValid = false;
    if (cache.paint)
      for (auto& font : cache.paint->fonts)
        font.reset();
    // A negative height is the mark for "not measured", which makes RowHeight work it out anew.
    if (heights) cache.height = -1;
  }
  if (heights) doItemsLayout();
  viewport()->update();
}

void TPlaybackTreeView::HandleMessage(const Ref<IBaseMessage>& message) {
  const std::string type = message->GetMessageType();
  if (type == kExecuteMessage) {
    // Only the remote controller speaks for the remotes.
    if (remote_ && message->GetSender() == remote_->GetObjectID() && message->GetDataCount() > 0)
      ExecuteCommand(message->GetData(0).AsString());
    return;
  }
  // A missing argument reads as -1. Cast to unsigned flags that is 0xFFFFFFFF, so a
  // PLAYLIST_CHANGE without data counts as a change of everything: players, structure and
  // backtiming.
  const auto arg = [&](std::int32_t i) -> std::int64_t {
    return message->GetDataCount() > i ? message->GetData(i).AsInt64() : -1;
  };
  if (type == "PLAYLIST_CHANGE") {
    const auto flags = static_cast<std::uint32_t>(arg(0));
    if ((flags & cdPCPlayerCount) != 0) SubscribePlayers();
    if ((flags & TBaseList::kListStructureChanged) != 0) {
      // The bit is shared with other change flags of the control: an unchanged update state
      // means the rows are still in step, and 10,000 items are not read again.
      std::int32_t state = 0;
      {
        ReadGuard<IPlaybackControl> read(*control_);
        state = control_->GetUpdateState();
      }
      if (state != lastUpdateState_) SyncWithControl();
    }
    if ((flags & cdPCBacktiming) != 0) viewport()->update();
  } else if (type == kPlayerControlChangeMessage) {
    PlayerChanged(static_cast<std::int32_t>(arg(2)));
  } else if (type == kPlayerControlStartMessage) {
    if (!settings_.options.Contains(plgoScrollIntoView)) return;
    Ref<IPlaylistItem> item;
    {
      // The message names its sender only by object ID, so the players are searched for it. The
      // item is kept by reference and the scrolling is done after the lock is released.
      ReadGuard<IPlaybackControl> read(*control_);
      for (std::int32_t i = 0; i < control_->GetPlayerCount(); ++i) {
        const Ref<IPlayerControl> player = control_->GetPlayer(i);
        const Ref<IObservable> observable = Query<IObservable>(player);
        if (observable && observable->GetObjectID() == message->GetSender()) item = player->GetItem();
      }
    }
    const int row = model_->RowOf(item.get());
    // The row is -1 when no player matched or the view does not hold the item; then nothing is
    // scrolled.
    if (row >= 0) scrollTo(model_->index(row, 0), QAbstractItemView::PositionAtCenter);
    UpdateOverlay();
  } else if (type == kPlaybackControlChangeMessage) {
    UpdateOverlay();
  } else if (type == "PLAYLIST_ITEMCHANGE") {
    const auto id = static_cast<TObjectID>(arg(0));
    const auto flags = static_cast<std::uint32_t>(arg(1));
    Ref<IObservable> found;
    {
      ReadGuard<IPlaybackControl> read(*control_);
      found = control_->FindByID(id);
    }
    const int row = model_->RowOf(Query<IPlaylistItem>(found).get());
    if (row < 0) return;
    // These changes can alter what is cached for the row, such as its icon, colour or the height
    // of its comment, so the cache is dropped and the height reported. Other changes keep the
    // cache and only repaint the cells.
    if ((flags & (cdPIComment | cdPIHistoryFlag | cdPIColor | cdPIIcon)) != 0) {
      model_->Reinitialise(row);
      delegate_->RowHeightChanged(model_->index(row, 0));
    } else {
      emit model_->dataChanged(model_->index(row, 0), model_->index(row, kPlaylistColumnCount - 1));
    }
  }
}

void TPlaybackTreeView::PlayerChanged(std::int32_t playerIndex) {
  Ref<IPlaylistItem> held;
  {
    ReadGuard<IPlaybackControl> read(*control_);
    if (playerIndex >= 0 && playerIndex < control_->GetPlayerCount())
      if (const Ref<IPlayerControl> player = control_->GetPlayer(playerIndex)) held = player->GetItem();
  }
  for (int row = 0; row < model_->Count(); ++row) {
    PlaybackListModel::Row& r = model_->At(row);
    // Two kinds of row are affected: those last measured or painted with this player, which may
    // have lost it, and the row of the item the player holds now, whose cache may not know it yet.
    // An index out of range leaves held empty, so only the cached index counts.
    if (r.cache.playerIndex == playerIndex || (held && r.item == held)) {
      model_->Reinitialise(row);
      delegate_->RowHeightChanged(model_->index(row, 0));
    }
  }
}

RowSnapshot TPlaybackTreeView::Snapshot(int row) {
  if (row < 0 || row >= model_->Count()) return {};
  // During a paint the rows collected by paintEvent are used, which saves a lock per cell and
  // shows the cells of a row from one moment. Rows not collected there fall through to a read of
  // their own.
  if (painting_) {
    const auto it = paintRows_.find(row);
    if (it != paintRows_.end()) return it->second;
  }
  const Ref<IPlaylistItem>& item = model_->At(row).item;
  ReadGuard<IPlaybackControl> read(*control_);
  // The view can lag behind the control, so the row number is only a first guess. If another item
  // stands there, the item is searched for, and an empty snapshot is returned when the control no
  // longer has it.
  std::int32_t index = row;
  if (index >= control_->GetCount() || control_->GetItem(index) != item)
    index = control_->IndexOf(Ref<IInterface>(static_cast<IInterface*>(item.get())));
  if (index < 0) return {};
  return TakeRowSnapshot(*control_, index, settings_);
}

QFont TPlaybackTreeView::CategoryFont(int row, TPlaylistFontCategory category, bool allowSelected,
                                      TColor& color) {
  const auto c = static_cast<std::size_t>(category);
  PlaybackRowPaint& paint = model_->At(row).cache.Paint();
  // An empty slot means the font was not worked out yet; font, colour and hidden mark are filled
  // together. A size of zero or less hides the text, but Qt needs a positive point size, so the
  // font gets 1 and the mark tells PaintCell to draw nothing.
  if (!paint.fonts[c]) {
    const RowSnapshot snap = Snapshot(row);
    const FontDescription look = rules_.CategoryFont(snap.facts, category);
    QFont font = ToQFont(look);
    if (look.size <= 0) font.setPointSize(1);
    paint.fontHidden[c] = look.size <= 0;
    paint.fontColors[c] = look.color;
    paint.fonts[c] = std::move(font);
  }
  color = paint.fontColors[c];
  // The selected colour is applied after the cache and never stored in it, so a change of focus or
  // selection needs a repaint but no dropped cache.
  if (allowSelected && hasFocus() && selectionModel()->isRowSelected(row, {})) color = selectedFontColor_;
  return *paint.fonts[c];
}

TColor TPlaybackTreeView::RowColor(int row) {
  PlaybackRowCache& cache = model_->At(row).cache;
  // A flag marks the colour as known, so every colour value can be cached; SyncWithControl clears
  // it because rows may swap between odd and even.
  if (!cache.colorValid) {
    cache.color = rules_.RowColor(Snapshot(row).facts, settings_.options.Contains(plgoFixedItemColors));
    cache.colorValid = true;
  }
  return cache.color;
}

int TPlaybackTreeView::RowHeight(int row) {
  if (row < 0 || row >= model_->Count()) return 0;
  PlaybackRowCache& cache = model_->At(row).cache;
  // Qt asks for the height once per visible column and on each layout, so a cached value is
  // returned without a lock. heightMeasures_ counts only the real measurements below.
  if (cache.height >= 0) return cache.height;
  ++heightMeasures_;
  const RowSnapshot snap = Snapshot(row);
  cache.playerIndex = snap.playerIndex;
  cache.hasComment = snap.hasComment;
  RowHeightInput in;
  in.extended = settings_.options.Contains(plgoExtended);
  in.titleHeight = FontHeight(rules_.CategoryFont(snap.facts, plfcTitle));
  in.artistHeight = FontHeight(rules_.CategoryFont(snap.facts, plfcArtist));
  in.progress = ShowsProgress(snap, settings_.progressBar);
  in.progressBarHeight = progressBarHeight_;
  // Without a configured size the icon follows the height of the text lines alone: the input here
  // leaves out progress bar and comment, so neither makes the icon grow. The qualified name is
  // needed because the member RowHeight hides the free function.
  if (!iconSizeConfigured_)
    iconSize_ =
        IconSizeFor(::kes::gui::RowHeight(RowHeightInput{in.extended, in.titleHeight, in.artistHeight}));
  in.commentExpanded =
      settings_.options.Contains(plgoCommentButtons) && snap.hasComment && model_->At(row).commentExpanded;
  if (in.commentExpanded) {
    TColor color = 0;
    const QFont comment = CategoryFont(row, plfcComment, false, color);
    // The comment is wrapped at the width of column 2 less 4 pixels, so a width of 200 measures at
    // 196; a very narrow column is held at 10. The tall rectangle leaves room for the wrapped
    // lines to run down.
    const int width = std::max(10, columnWidth(2) - 4);
    in.commentHeight = QFontMetrics(comment)
                           .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, Q(snap.comment))
                           .height();
  }
  cache.height = ::kes::gui::RowHeight(in);
  return cache.height;
}

int TPlaybackTreeView::FontHeight(const FontDescription& look) {
  // Skins give few distinct fonts: their heights are kept, not a font per row.
  const std::string key = look.name + '/' + std::to_string(look.size) + '/' + std::to_string(look.style);
  const auto it = fontHeights_.find(key);
  if (it != fontHeights_.end()) return it->second;
  QFont font = ToQFont(look);
  if (look.size <= 0) font.setPointSize(1);
  const int height = look.size <= 0 ? 0 : QFontMetrics(font).height();
  fontHeights_.emplace(key, height);
  return height;
}

QString TPlaybackTreeView::CellText(int row, int column) {
  const RowSnapshot snap = Snapshot(row);
  if (!snap.valid) return {};
  switch (column) {
    case 1: {
      // With both texts present the extended view gives state and time on two lines, while the
      // compact view gives only the time. With one of them empty the other stands alone. The same
      // cases are drawn by column 1 in PaintCell.
      const std::string state = StateText(snap, settings_.options);
      const std::string time = TimeText(snap, settings_, longTimeFormat_);
      if (time.empty()) return Q(state);
      if (state.empty() || !settings_.options.Contains(plgoExtended)) return Q(time);
      return Q(state + "\n" + time);
    }
    case 2:
      return Q(snap.artists.empty() ? snap.title : snap.title + " - " + snap.artists);
    case 3:
      return Q(DurationText(snap, settings_));
    case 4:
      return Q(snap.rampText);
    case 5:
      return Q(snap.endType);
    default:
      return {};
  }
}

const QImage* TPlaybackTreeView::ItemIcon(int row, const RowSnapshot& snap, int size) {
  PlaybackRowPaint& cache = model_->At(row).cache.Paint();
  // The size is stored before the picture is read, so a failed read is remembered as well and a
  // broken file is not opened again on each paint. A new attempt follows when the size changes or
  // the row's cache is dropped.
  if (cache.iconHeight != size) {
    cache.icon = QImage();
    cache.iconHeight = size;
    const std::string file = snap.item ? snap.item->GetIconFilename() : std::string();
    if (!file.empty() && size > 0) {
      QByteArray bytes;
      // Embedded picture data goes before the file, but is looked at only when the item names an
      // icon file. If decoding it leaves no bytes, the file is read instead.
      if (const Ref<IInlineData> inline_ = snap.item->GetIconData(); inline_ && inline_->HasData())
        bytes = QByteArray::fromBase64(QByteArray::fromStdString(inline_->GetBase64String()));
      if (!bytes.isEmpty()) {
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        cache.icon = ReadItemIcon(reader, size);
      } else {
        QImageReader reader(Q(file));
        cache.icon = ReadItemIcon(reader, size);
      }
    }
  }
  // The pointer leads into the row's cache and is good only until that cache is dropped, so
  // callers use it at once and do not keep it.
  if (!cache.icon.isNull()) return &cache.icon;
  if (!images_ || size <= 0) return nullptr;
  const char* name = BuiltinIconName(snap);
  if (!name) return nullptr;
  const QImage& image = images_->GetScaledImage(name, size);
  return image.isNull() ? nullptr : &image;
}

void TPlaybackTreeView::PaintCell(QPainter& painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
  const int row = index.row();
  const int column = index.column();
  const RowSnapshot snap = Snapshot(row);
  if (!snap.valid) return;
  const QPalette& palette = option.palette;
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const bool focused = hasFocus();
  QRect rect = option.rect;
  // Selection is painted as a highlight, in the inactive shade without focus. With hideSelection_
  // set, a selected row in an unfocused view looks like an ordinary one.
  if (!selected || (!focused && hideSelection_))
    painter.fillRect(rect, ToQColor(RowColor(row), palette));
  else
    painter.fillRect(rect,
                     palette.color(focused ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));

  PlaybackRowCache& cache = model_->At(row).cache;
  // Kept for later calls without a lock: PlayerChanged finds the row by its player and editorEvent
  // sees whether there is a comment to toggle.
  cache.playerIndex = snap.playerIndex;
  cache.hasComment = snap.hasComment;
  const TPlaylistGUIOptions o = settings_.options;
  if (column == treePosition() && o.Contains(plgoCommentButtons)) {
    if (snap.hasComment) {
      // The box is 12 pixels square and centred, 2 pixels low, in the first 28 pixels of the cell,
      // so it stays beside the title when the row is tall. A cell 20 high puts it 6 below the top,
      // one 40 high or more 10 below.
      const QRect box(rect.left() + 6, rect.top() + (std::min(rect.height(), 28) - 12) / 2 + 2, 12, 12);
      painter.setPen(ToQColor(0));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(box);
      painter.drawLine(box.left() + 3, box.center().y(), box.right() - 3, box.center().y());
      // The horizontal line is drawn in both states; the vertical one turns the minus into a plus
      // while the comment is closed.
      if (!model_->At(row).commentExpanded)
        painter.drawLine(box.center().x(), box.top() + 3, box.center().x(), box.bottom() - 3);
    }
    // Rows without a comment are indented too, so the content of the column stays aligned.
    rect.setLeft(rect.left() + kCommentButtonWidth);
  }

  TColor color = 0;
  const auto drawText = [&](const QRect& r, int flags, const std::string& text,
                            TPlaylistFontCategory category, bool allowSelected,
                            std::optional<TColor> forced = std::nullopt, bool bold = false) {
    if (text.empty()) return;
    // CategoryFont has to run before the hidden mark is read, since it is the call that fills both
    // for this category.
    QFont font = CategoryFont(row, category, allowSelected, color);
    if (cache.Paint().fontHidden[static_cast<std::size_t>(category)]) return;
    if (bold) font.setBold(true);
    painter.setFont(font);
    painter.setPen(ToQColor(forced ? *forced : color, palette));
    // Wrapped text is passed whole; a single line is shortened with an ellipsis to the width of
    // its rectangle.
    const QString elided =
        (flags & Qt::TextWordWrap) != 0
            ? Q(text)
            : QFontMetrics(font).elidedText(Q(text), Qt::ElideRight, std::max(0, r.width()));
    painter.drawText(r, flags, elided);
  };

  switch (column) {
    case 0: {
      if (!o.Contains(plgoIcons)) break;
      // A configured size is used as it is, even in a lower row. A derived one was taken from the
      // row measured last, so it is limited to the height of this cell.
      const int size = iconSizeConfigured_ ? iconSize_ : std::min(iconSize_, rect.height());
      if (const QImage* icon = ItemIcon(row, snap, size)) {
        const QPoint at(rect.left() + (rect.width() - icon->width()) / 2,
                        rect.top() + (rect.height() - icon->height()) / 2);
        painter.drawImage(at, *icon);
        // Stored relative to the corner of the whole cell, not of the indented content, so the
        // rectangle stays right when the row scrolls.
        cache.Paint().iconRect = QRect(at - option.rect.topLeft(), icon->size());
      }
      break;
    }
    case 1: {
      const QRect r = rect.adjusted(2, 2, -2, -2);
      const std::string state = StateText(snap, o);
      const std::string time = TimeText(snap, settings_, longTimeFormat_);
      std::optional<TColor> stateColor;
      if (o.Contains(plgoPlayerColors) && snap.hasPlayer) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The half pixel inset puts the one pixel outline on pixel centres, where antialiasing
        // keeps it sharp.
        const QRectF mark = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        // A filled mark takes the player's colour with a black edge. An open one keeps the row
        // colour and shows the player's colour in its edge and in the state text.
        if (FilledPlayerMark(snap.state)) {
          painter.setBrush(ToQColor(snap.playerColor, palette));
          painter.setPen(Qt::black);
        } else {
          painter.setBrush(ToQColor(RowColor(row), palette));
          painter.setPen(ToQColor(snap.playerColor, palette));
          stateColor = snap.playerColor;
        }
        painter.drawRoundedRect(mark, 4, 4);
        painter.setRenderHint(QPainter::Antialiasing, false);
      }
      // The selected font colour gives way where player colours are shown: for the state text
      // whenever the option is on, for the time only in rows that have a player.
      const bool stateSelected = !o.Contains(plgoPlayerColors);
      const bool timeSelected = !(snap.hasPlayer && o.Contains(plgoPlayerColors));
      if (time.empty()) {
        drawText(r, Qt::AlignCenter, state, plfcPlayerName, stateSelected, stateColor);
      } else if (o.Contains(plgoExtended) && !state.empty()) {
        TColor unused = 0;
        // The state line takes the height of its own font and the time is centred in what is left
        // below it.
        const int top = QFontMetrics(CategoryFont(row, plfcPlayerName, false, unused)).height();
        drawText(QRect(r.left(), r.top(), r.width(), top), Qt::AlignHCenter | Qt::AlignTop, state,
                 plfcPlayerName, stateSelected, stateColor);
        drawText(r.adjusted(0, top, 0, 0), Qt::AlignCenter, time, plfcBacktiming, timeSelected);
      } else {
        drawText(r, Qt::AlignCenter, time, plfcBacktiming, timeSelected);
      }
      break;
    }
    case 2: {
      const bool swap = o.Contains(plgoSwapArtistTitle);
      const std::string& first = swap ? snap.artists : snap.title;
      const std::string& second = swap ? snap.title : snap.artists;
      const TPlaylistFontCategory firstFont = swap ? plfcArtist : plfcTitle;
      const TPlaylistFontCategory secondFont = swap ? plfcTitle : plfcArtist;
      TColor unused = 0;
      // Both heights are taken even for an empty text, so the second line does not move up when
      // the first has nothing to show.
      const int firstH = QFontMetrics(CategoryFont(row, firstFont, false, unused)).height();
      const int secondH = QFontMetrics(CategoryFont(row, secondFont, false, unused)).height();
      int y = rect.top() + 2;
      if (o.Contains(plgoExtended)) {
        drawText(QRect(rect.left() + 2, y, rect.width() - 4, firstH), Qt::AlignLeft | Qt::AlignVCenter, first,
                 firstFont, true);
        y += firstH;
        drawText(QRect(rect.left() + 2, y, rect.width() - 4, secondH), Qt::AlignLeft | Qt::AlignVCenter,
                 second, secondFont, true);
        y += secondH;
      } else {
        const int h = std::max(firstH, secondH);
        if (second.empty()) {
          drawText(QRect(rect.left() + 2, y, rect.width() - 4, h), Qt::AlignLeft | Qt::AlignVCenter, first,
                   firstFont, true);
        } else {
          // The split is a share of the column width. For a cell from 0 to 299 and 50 percent it
          // is 150: the first text gets x 2 to 147, the second 152 to 298, with a gap of 4 pixels.
          // An empty second text lets the first use the whole width.
          const int split = rect.left() + rect.width() * titlePercentage_ / 100;
          drawText(QRect(rect.left() + 2, y, split - 2 - rect.left() - 2, h),
                   Qt::AlignLeft | Qt::AlignVCenter, first, firstFont, true);
          drawText(QRect(split + 2, y, rect.right() - split - 2, h), Qt::AlignLeft | Qt::AlignVCenter, second,
                   secondFont, true);
        }
        y += h;
      }
      if (o.Contains(plgoCommentButtons) && snap.hasComment && model_->At(row).commentExpanded) {
        drawText(QRect(rect.left() + 2, y + 2, rect.width() - 5, rect.bottom() - y),
                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, snap.comment, plfcComment, true);
      }
      if (ShowsProgress(snap, settings_.progressBar)) {
        const QRect bar(rect.left() + 3, option.rect.bottom() - progressBarHeight_, rect.width() - 6,
                        progressBarHeight_ - 2);
        DrawProgressBar(snap.item, instance_, snap.barSource, false, snap.hookMode, settings_.progressBar,
                        barColors_, bar, painter);
      }
      break;
    }
    case 3:
      drawText(rect.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, DurationText(snap, settings_),
               plfcDuration, true, std::nullopt, snap.isBreak);
      break;
    case 4:
      drawText(rect.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, snap.rampText, plfcRamp, true);
      break;
    case 5:
      drawText(rect, Qt::AlignCenter, snap.endType, plfcEnding, true);
      break;
    case 6: {
      if (!images_) break;
      // The order matters: a linked item shows the link even inside a chain, and only an unlinked
      // item that belongs to one is marked as its end.
      const char* name = snap.linked        ? "icon_linked"
                         : snap.inLinkChain ? "icon_endofchain"
                                            : "icon_notlinked";
      const QImage& image = images_->GetScaledImage(name, std::max(1, std::min(rect.height(), rect.width())));
      if (!image.isNull())
        painter.drawImage(QPoint(rect.left() + (rect.width() - image.width()) / 2,
                                 rect.top() + (rect.height() - image.height()) / 2),
                          image);
      break;
    }
    default:
      break;
  }
}

void TPlaybackTreeView::paintEvent(QPaintEvent* event) {
  // One read section for every row this pass paints; the painting itself runs outside it.
  paintRows_.clear();
  const int count = model_->Count();
  if (count > 0) {
    const QRect dirty = event->rect();
    int first = indexAt(QPoint(0, dirty.top())).row();
    int last = indexAt(QPoint(0, dirty.bottom())).row();
    // Outside the rows (a short list, or a point left of every column) the range is bounded:
    // cells beyond it read their row on demand.
    if (first < 0) first = 0;
    if (last < 0) last = count - 1;
    // Limits how many rows are read under one lock. With first 0 and last 9999 the range ends at
    // row 256, which makes 257 rows.
    last = std::min(last, first + 256);
    // References are copied from the model before the lock is taken, so the locked part deals with
    // the control alone.
    std::vector<Ref<IPlaylistItem>> items;
    for (int row = first; row <= last; ++row)
      items.push_back(model_->At(row).item);
    ReadGuard<IPlaybackControl> read(*control_);
    const std::int32_t total = control_->GetCount();
    for (int row = first; row <= last; ++row) {
      const Ref<IPlaylistItem>& item = items[static_cast<std::size_t>(row - first)];
      std::int32_t index = row;
      if (index >= total || control_->GetItem(index) != item)
        index = control_->IndexOf(Ref<IInterface>(static_cast<IInterface*>(item.get())));
      // An empty snapshot is stored for an item the control no longer has. PaintCell then leaves
      // the cell alone, and Snapshot does not take the lock to look for it again.
      paintRows_[row] = index >= 0 ? TakeRowSnapshot(*control_, index, settings_) : RowSnapshot{};
    }
  }
  // The flag is on only while Qt paints the cells; at other times Snapshot must read the control
  // afresh. Clearing the map afterwards releases the item references it holds.
  painting_ = true;
  QTreeView::paintEvent(event);
  painting_ = false;
  paintRows_.clear();
  // Painted after the rows so that it lies on top of them.
  if (!overlay_.empty()) {
    QPainter painter(viewport());
    PaintOverlay(painter);
  }
}

void TPlaybackTreeView::PaintOverlay(QPainter& painter) {
  QFont font = ToQFont(overlayFont_);
  if (overlayFont_.size <= 0) return;
  const QString text = Q(overlay_);
  const QFontMetrics metrics(font);
  const QRect area = viewport()->rect();
  const int width = metrics.horizontalAdvance(text);
  const int height = metrics.height();
  // The position is a set of letters: "NE" is top right, and "C", like any text without these
  // letters, centres on both axes. W goes before E and N before S. Padding has no effect on a
  // centred axis.
  const auto has = [&](char c) { return overlayPosition_.find(c) != std::string::npos; };
  const int x = has('W')   ? area.left() + overlayPadX_
                : has('E') ? area.right() - overlayPadX_ - width
                           : area.left() + (area.width() - width) / 2;
  const int y = has('N')   ? area.top() + overlayPadY_
                : has('S') ? area.bottom() - overlayPadY_ - height
                           : area.top() + (area.height() - height) / 2;
  if (overlayBackground_) {
    painter.fillRect(QRect(x, y, width, height), ToQColor(*overlayBackground_));
    painter.setFont(font);
    painter.setPen(ToQColor(overlayFont_.color));
    painter.drawText(QRect(x, y, width, height), Qt::AlignCenter, text);
    return;
  }
  // Without a background the text is drawn as a shape. A stroke lies half inside its path, so the
  // pen is twice the configured width and the fill then covers the inner half: width 2 gives a pen
  // of 4 and 2 visible pixels. addText takes the baseline, hence the ascent.
  QPainterPath path;
  path.addText(QPointF(x, y + metrics.ascent()), font, text);
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (overlayOutlineWidth_ > 0)
    painter.strokePath(path, QPen(ToQColor(overlayOutlineColor_), overlayOutlineWidth_ * 2, Qt::SolidLine,
                                  Qt::RoundCap, Qt::RoundJoin));
  painter.fillPath(path, ToQColor(overlayFont_.color));
}

void TPlaybackTreeView::RepaintCell(int row, int column) {
  if (row < 0 || isColumnHidden(column)) return;
  const QRect rect = visualRect(model_->index(row, column));
  // A row scrolled out of sight costs no repaint.
  if (rect.isValid() && rect.intersects(viewport()->rect())) viewport()->update(rect);
}

void TPlaybackTreeView::UpdateOverlay() {
  const TPlaylistGUIOptions o = settings_.options;
  std::string text;
  // With all of these options off the players are not read at all; the text stays empty and the
  // comparison at the end removes an overlay still showing.
  if (settings_.progressBar.Contains(pboEnabled) || o.Contains(plgoShowPosition) ||
      o.Contains(plgoRampOverlay) || o.Contains(plgoEOFWarningOverlay)) {
    struct Repaint {
      Ref<IPlaylistItem> item;
      bool duration = false, ramp = false, title = false;
    };
    std::vector<OverlayDeck> decks;
    std::vector<Repaint> repaints;
    {
      ReadGuard<IPlaybackControl> read(*control_);
      for (std::int32_t i = 0; i < control_->GetPlayerCount(); ++i) {
        const Ref<IPlayerControl> player = control_->GetPlayer(i);
        if (!player) continue;
        OverlayDeck deck;
        deck.state = player->GetState();
        const Ref<IPlaylistItem> item = player->GetItem();
        const Ref<IAudioSource> source = player->GetSource();
        const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source);
        // Position, end and warning are filled only for a playing or fading player with an item
        // and a cueable source. Other players still add a deck, which carries little more than
        // their state.
        const bool sounding = deck.state == psPlaying || deck.state == psFading;
        Repaint repaint{item};
        if (sounding && item) {
          deck.cueable = cueable != nullptr;
          if (cueable) {
            deck.position = cueable->GetPosition();
            deck.displayEnd = item->GetEffectiveDisplayEnd();
            deck.eofWarning = player->GetEOFWarning();
            if (o.Contains(plgoRampOverlay))
              deck.rampCountdown =
                  FormatRampCountdown(item, source, settings_.formatRampOverlay, o.Contains(plgoNearestRamp),
                                      o.Contains(plgoTruncateTime), false, settings_.rampSeparator);
            if (o.Contains(plgoShowPosition) && item->IsCueable()) {
              repaint.duration = true;
              // The ramp cell needs a refresh only if the item has a ramp position above zero; the
              // duration cell follows the play position in either case.
              repaint.ramp = item->GetCuePosition(ptRamp1) > 0;
            }
          }
        }
        // The title cell contains the progress bar, which is also kept moving while the player is
        // in PFL without playing.
        repaint.title = settings_.progressBar.Contains(pboEnabled) && item && (sounding || player->GetPFL());
        decks.push_back(std::move(deck));
        if (repaint.duration || repaint.ramp || repaint.title) repaints.push_back(std::move(repaint));
      }
    }
    text = ::kes::gui::OverlayText(decks, settings_);
    // Runs after the lock is released, because it calls into Qt. Only the cells that follow the
    // position are repainted, not whole rows.
    for (const Repaint& repaint : repaints) {
      const int row = model_->RowOf(repaint.item.get());
      if (row < 0) continue;
      if (repaint.duration) RepaintCell(row, 3);
      if (repaint.ramp) RepaintCell(row, 4);
      if (repaint.title) RepaintCell(row, 2);
    }
  }
  // The whole viewport is repainted only when the text differs, since a change can also move or
  // shrink the area it covers.
  if (text != overlay_) {
    overlay_ = text;
    viewport()->update();
  }
}

void TPlaybackTreeView::scrollContentsBy(int dx, int dy) {
  QTreeView::scrollContentsBy(dx, dy);
  // Qt scrolls by shifting pixels already on screen, which would carry the overlay along with the
  // rows.
  if (!overlay_.empty()) viewport()->update();
}

void TPlaybackTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  // Row interfaces are created only when an accessibility client is active, so ordinary use does
  // not pay for them.
  if (current.isValid() && hasFocus() && QAccessible::isActive()) {
    if (QAccessibleInterface* row = RowAccessible(current.row())) {
      QAccessibleEvent event(row, QAccessible::Focus);
      QAccessible::updateAccessibility(&event);
    }
  }
}

void TPlaybackTreeView::focusInEvent(QFocusEvent* event) {
  QTreeView::focusInEvent(event);
  viewport()->update();  // the selected-font colour follows the focus
}

void TPlaybackTreeView::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  // The highlight, and with hideSelection_ the background of selected rows, change when the focus
  // is lost.
  viewport()->update();
}

QAccessibleInterface* TPlaybackTreeView::RowAccessible(int row) {
  if (row < 0 || row >= model_->Count()) return nullptr;
  const IPlaylistItem* item = model_->At(row).item.get();
  const auto it = accessibleRows_.find(item);
  // One interface is kept per item, so a client gets the same object for the row each time,
  // wherever the row has moved.
  if (it != accessibleRows_.end()) return QAccessible::accessibleInterface(it->second);
  auto* iface = new TPlaybackTreeViewItemAccessible(this, item);
  // Registering hands the object to Qt's accessibility cache; the map keeps only its ID, and
  // ForgetRowAccessible ends its life through that ID.
  accessibleRows_[item] = QAccessible::registerAccessibleInterface(iface);
  return iface;
}

void TPlaybackTreeView::ForgetRowAccessible(const IPlaylistItem* item) {
  const auto it = accessibleRows_.find(item);
  if (it == accessibleRows_.end()) return;
  QAccessible::deleteAccessibleInterface(it->second);
  // The entry must go with the interface: a later item could be created at the same address and
  // would otherwise find the ID of a deleted one.
  accessibleRows_.erase(it);
}

}  // namespace kes::gui
