/*
 * Shows a playlist as a sortable five-column tree and moves its items by menu, clipboard and drag.
 * Both constructors run Setup, which fixes columns, menu action and option bits before a list is
 * bound; DoSetList then keeps the list as a playlist for the row numbers. Painting and sorting
 * share GetItemTime, so one handler feeds the Time cells and their order. Pasting and dropping ask
 * the base class first and turn to plain files only when it has nothing to offer. Dropped files
 * and items both end in InsertItems.
 */
#include "gui/lists/TextPlaylistTreeView.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>

#include "core/i18n/Translation.h"
#include "core/tools/ContainerTools.h"
#include "core/tools/TextTools.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/TimeValue.h"
#include "gui/base/QtConvert.h"
#include "gui/tools/PlaylistDialogs.h"

namespace kes::gui {

namespace {

// One function shared by all views, created on first use, so it can be installed before a view
// exists. It starts empty, which ShowProperties checks before calling it.
TTextPlaylistTreeView::PropertiesFn& PropertiesDialog() {
  static TTextPlaylistTreeView::PropertiesFn fn;
  return fn;
}

// Three-way result from "<" alone: Compare(2, 5) gives -1, Compare(5, 2) gives 1, and values where
// neither is less give 0.
template <class T>
int Compare(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

TTextPlaylistTreeView::TTextPlaylistTreeView(QWidget* parent, Ref<IInstanceData> instance)
    : TPersistentListTreeView(parent, std::move(instance)) {
  Setup();
}

TTextPlaylistTreeView::TTextPlaylistTreeView(QWidget* parent, Ref<IInstanceData> instance,
                                             const Ref<IPlaylist>& list)
    : TPersistentListTreeView(parent, std::move(instance)) {
  Setup();
  // Setup has to come first so that columns and options are in place when the list arrives. During
  // construction, virtual calls do not reach overrides in classes derived from this one.
  SetList(Ref<IBaseList>(list.get()));
}

void TTextPlaylistTreeView::Setup() {
  SetListChangeMessage("PLAYLIST_CHANGE");
  SetItemChangeMessage("PLAYLIST_ITEMCHANGE");
  setToolTipDuration(-1);
  // The captions must stay in the order of the Column enum, whose values serve as section numbers
  // throughout.
  Model().SetColumns({QStringLiteral("#"), QString::fromStdString(Tr("Time")),
                      QString::fromStdString(Tr("Title")), QString::fromStdString(Tr("Artist")),
                      QString::fromStdString(Tr("Duration"))});
  Model().SetRoleData([](const Ref<IInterface>& item, int column, int role) -> QVariant {
    Ref<IPlaylistItem> entry = Query<IPlaylistItem>(item);
    if (!entry) return {};
    if (role == Qt::BackgroundRole && entry->GetColored()) return ToQColor(entry->GetColor());
    if (role == Qt::TextAlignmentRole && (column == colIndex || column == colDuration))
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole) return QString::fromStdString(entry->GetTitle());
    return {};
  });
  QHeaderView* h = header();
  // Without this the last column, Duration, would take the spare width that is meant for Title.
  h->setStretchLastSection(false);
  const int widths[] = {24, 64, 100, 100, 54};
  for (int c = 0; c < 5; ++c)
    h->resizeSection(c, widths[c]);
  h->setSectionResizeMode(colTitle, QHeaderView::Stretch);
  header()->setVisible(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);

  propertiesAction_ = new QAction(QString::fromStdString(Tr("Properties")), this);
  QFont bold = propertiesAction_->font();
  bold.setBold(true);  // the default item of the menu
  propertiesAction_->setFont(bold);
  connect(propertiesAction_, &QAction::triggered, this, [this] { ShowProperties(); });
  // Applies the default bits 1 + 2 + 4 = 7. kProperties (8) is not among them, so the properties
  // dialog stays unavailable until an owner sets that bit.
  SetOptions(options_);
}

void TTextPlaylistTreeView::SetOptions(std::uint8_t bits) {
  options_ = bits;
  // The glyph needs both the option and a sorted view, while clicking a header depends on the
  // option alone.
  header()->setSortIndicatorShown((bits & kSortGlyphs) != 0 && IsSorted());
  header()->setSectionsClickable((bits & kSortGlyphs) != 0);
  setAcceptDrops((bits & kAcceptDrops) != 0);
  setDragEnabled((bits & kDragRows) != 0);
  UpdateActionStates();
}

void TTextPlaylistTreeView::SetVisibleColumns(std::uint8_t bits) {
  // Bit c stands for column c: 23 (1 + 2 + 4 + 16) leaves out bit 3 and hides Artist. The repaint
  // afterwards matters because CellText adds the artists to the title while that column is hidden.
  for (int c = 0; c < 5; ++c)
    setColumnHidden(c, (bits & (1u << c)) == 0);
  viewport()->update();
}

void TTextPlaylistTreeView::SetPropertiesDialog(PropertiesFn fn) {
  PropertiesDialog() = std::move(fn);
}

// A list that is no IPlaylist leaves playlist_ null, and the "#" cells are then blank.
void TTextPlaylistTreeView::DoSetList(const Ref<IBaseList>& list) {
  TPersistentListTreeView::DoSetList(list);
  playlist_ = Query<IPlaylist>(list);
}

// Without a handler `time` is left as passed in, so callers must preset it to -1.
void TTextPlaylistTreeView::GetItemTime(const Ref<IPlaylistItem>& item, TDateTime& time) {
  if (onGetItemTime_) onGetItemTime_(item, time);
}

QString TTextPlaylistTreeView::CellText(const Ref<IInterface>& item, int column) {
  Ref<IPlaylistItem> entry = Query<IPlaylistItem>(item);
  if (!entry) return {};
  switch (column) {
    case colIndex:
      // Counts from one by position in the playlist, not by displayed row: the item at index 0
      // shows 1 however the view is sorted.
      return playlist_ ? QString::number(playlist_->IndexOf(item) + 1) : QString();
    case colTime: {
      TDateTime time{-1.0};
      GetItemTime(entry, time);
      // Values of -1 or less give an empty cell; 0 is a valid time and is shown.
      if (!(time > TDateTime{-1.0})) return {};
      return QString::fromStdString(FormatDateTime("tt", time));
    }
    case colTitle: {
      std::string title = entry->GetTitle();
      if (isColumnHidden(colArtist)) {
        const std::string artists = entry->GetArtistsString();
        if (!artists.empty()) title += " - " + artists;
      }
      return QString::fromStdString(title);
    }
    case colArtist:
      return QString::fromStdString(entry->GetArtistsString());
    case colDuration:
      return QString::fromStdString(TimeValueToShortStr(entry->GetEffectiveDisplayDuration()));
    default:
      return QStringLiteral("?");
  }
}

int TTextPlaylistTreeView::CompareItems(const Ref<IInterface>& left, const Ref<IInterface>& right,
                                        int column) {
  Ref<IPlaylistItem> a = Query<IPlaylistItem>(left), b = Query<IPlaylistItem>(right);
  // Items that are not playlist items count as equal to everything.
  if (!a || !b) return 0;
  switch (column) {
    case colTime: {
      // Items without a time keep -1 and so compare as less than those with a time of 0 or more.
      TDateTime ta{-1.0}, tb{-1.0};
      GetItemTime(a, ta);
      GetItemTime(b, tb);
      return Compare(ta, tb);
    }
    case colDuration:
      return Compare(a->GetDuration(), b->GetDuration());
    default:
      return TPersistentListTreeView::CompareItems(left, right, column);
  }
}

// Qt searches in the column of the current index, so the current index moves to Title first.
// NoUpdate keeps the selection unchanged by that move.
void TTextPlaylistTreeView::keyboardSearch(const QString& search) {
  const QModelIndex current = currentIndex();
  const QModelIndex title =
      current.isValid() ? current.sibling(current.row(), colTitle) : model()->index(0, colTitle);
  if (title.isValid() && title != current)
    selectionModel()->setCurrentIndex(title, QItemSelectionModel::NoUpdate);
  TPersistentListTreeView::keyboardSearch(search);
}

void TTextPlaylistTreeView::CreatePopupMenuItems(QMenu& menu) {
  TPersistentListTreeView::CreatePopupMenuItems(menu);
  menu.addSeparator();
  menu.addAction(propertiesAction_);
  menu.setDefaultAction(propertiesAction_);
}

void TTextPlaylistTreeView::PopupMenuPopup() {
  TPersistentListTreeView::PopupMenuPopup();
  if (!propertiesAction_) return;
  // A read-only view does not disable the action, because ShowProperties passes ReadOnly() on to
  // the dialog.
  propertiesAction_->setEnabled(List() && currentIndex().isValid() && (options_ & kProperties) != 0);
}

std::int32_t TTextPlaylistTreeView::GetInsertIndex() {
  if (!List()) return 0;
  const Ref<IInterface> focused = GetFocusedItem();
  const std::int32_t index = focused ? List()->IndexOf(focused) : -1;
  // With five items and the third focused the result is 2, so the insert lands before it. Without
  // focus, or when the focused item is not in the list, it is 5, the end.
  return index >= 0 ? index : List()->GetCount();
}

void TTextPlaylistTreeView::ShowProperties() {
  Ref<IPlaylistItem> item = Query<IPlaylistItem>(GetFocusedItem());
  if (!item || !PropertiesDialog()) return;
  PropertiesDialog()(item, ReadOnly());
}

void TTextPlaylistTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
  TPersistentListTreeView::mouseDoubleClickEvent(event);
  const QModelIndex current = currentIndex();
  // The current row can be unselected, for instance after the selection was cleared, so both are
  // checked. Unlike the menu action, a double click opens nothing in a read-only view.
  if ((options_ & kProperties) && !ReadOnly() && current.isValid() &&
      selectionModel()->isRowSelected(current.row(), current.parent()))
    ShowProperties();
}

ListClipData TTextPlaylistTreeView::SerialiseForClipboard(const Ref<IPersistentList>& list) {
  // The playlist form: its XML, the same as text, and its file items as a file list.
  return SerialiseList(list);
}

bool TTextPlaylistTreeView::CanPaste() {
  return TPersistentListTreeView::CanPaste() || ClipboardHasFiles();
}

Ref<IPersistentList> TTextPlaylistTreeView::PasteFromClipboard() {
  Ref<IPersistentList> pasted = TPersistentListTreeView::PasteFromClipboard();
  // Items in the list's own format win over files; an error raised while reading them leaves this
  // method before files are tried.
  if (pasted && pasted->GetCount() > 0) return pasted;
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (!mime) return pasted;
  const std::vector<std::string> files = MimeFiles(*mime);
  if (files.empty()) return pasted;
  return Ref<IPersistentList>(CreatePlaylistFromFiles(instance_, files).get());
}

void TTextPlaylistTreeView::InsertItems(std::int32_t index, const Ref<IPersistentList>& list, bool copy) {
  if (!copy) {
    TPersistentListTreeView::InsertItems(index, list, copy);
    return;
  }
  // With Ctrl the dropped items arrive as one container holding copies of them.
  Ref<IPlaylistItem> container = CreateContainerItem(instance_, As<IPlaylist>(list), true);
  // An index beyond the end is capped: 7 in a list of four items becomes 4.
  List()->Insert(std::min(index, List()->GetCount()), Ref<IInterface>(container.get()));
}

bool TTextPlaylistTreeView::AcceptsForeignDrag(const QDropEvent& event) {
  if (TPersistentListTreeView::AcceptsForeignDrag(event)) return true;
  // Files from other programs: only a list that names at least one local file.
  return List() && event.mimeData() && !MimeFiles(*event.mimeData()).empty();
}

bool TTextPlaylistTreeView::DropForeign(QDropEvent& event, std::int32_t index) {
  if (TPersistentListTreeView::DropForeign(event, index)) return true;
  if (!event.mimeData()) return false;
  const std::vector<std::string> files = MimeFiles(*event.mimeData());
  if (files.empty()) return false;
  // Passing false inserts the files as separate items even when Ctrl is held. The drop counts as
  // handled even if an error was shown or no item resulted.
  ShowingErrors([&] {
    Ref<IPlaylist> playlist = CreatePlaylistFromFiles(instance_, files);
    if (playlist->GetCount() > 0) InsertItems(index, Ref<IPersistentList>(playlist.get()), false);
  });
  return true;
}

}  // namespace kes::gui
