/*
 * Keeps the rows of a tree view matched to a list that can change outside the view. A change
 * message from the list reaches the view through its queue, and the view then snapshots the list,
 * plans the difference by object identity and applies that plan to the model. Sorting and
 * filtering sit in a proxy that calls back into the view with source row numbers, so positions
 * from the view must be mapped to source rows before items are looked up. Edits such as deleting
 * go to the list, not to the model, and the rows follow through the message. Subclasses supply
 * texts, visibility and actions through virtual methods, and exceptions from these are caught
 * before they can pass into Qt.
 */
#include "gui/lists/ListTreeView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <unordered_set>

#include "core/i18n/Translation.h"
#include "core/model/BaseList.h"
#include "core/object/Exceptions.h"
#include "core/tools/TextTools.h"

namespace kes::gui {

namespace {
/// Read section of an update object for the scope (no Qt call inside).
class ReadSection {
 public:
  explicit ReadSection(IUpdateObject& object) : object_(object) { object_.BeginRead(); }
  ~ReadSection() { object_.EndRead(); }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;

 private:
  IUpdateObject& object_;
};

// Items and update state are read in one read section, so the state belongs to exactly these
// items. SyncWithList relies on that when it remembers the state for later comparison.
std::vector<Ref<IInterface>> Snapshot(IBaseList& list, std::int32_t* updateState) {
  ReadSection read(list);
  std::vector<Ref<IInterface>> items;
  const std::int32_t count = list.GetCount();
  items.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i)
    items.push_back(list.GetListItem(i));
  if (updateState) *updateState = list.GetUpdateState();
  return items;
}
/// A new empty list of `list`'s kind. Lists whose class takes constructor arguments the factory
/// cannot give (a configuration-object list needs its category) answer a plain list instead.
Ref<IBaseList> EmptyListLike(IBaseList& list, const Ref<IInstanceData>& instance) {
  try {
    return list.CreateEmpty();
  } catch (const EAbstractError&) {
    return Ref<IBaseList>(Make<TBaseList>(instance).get());
  }
}
}  // namespace

// Qt passes source indexes here, so the compare function receives source rows and needs no
// mapping. The display texts are read only while no compare function is set.
bool TNaturalSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  if (compare_) return compare_(left.row(), right.row(), left.column()) < 0;
  const std::string a = sourceModel()->data(left, Qt::DisplayRole).toString().toStdString();
  const std::string b = sourceModel()->data(right, Qt::DisplayRole).toString().toStdString();
  return CompareNatural(a, b) < 0;
}

// The prepare function brackets the base sort because the keys it takes are indexed by source row
// and would no longer fit once rows are inserted or removed. Comparisons outside this call, such
// as when the proxy places a new row, find no keys.
void TNaturalSortProxy::sort(int column, Qt::SortOrder order) {
  if (prepare_) prepare_(column, true);
  QSortFilterProxyModel::sort(column, order);
  if (prepare_) prepare_(column, false);
}

bool TNaturalSortProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (sourceParent.isValid() || !filter_) return true;
  return filter_(sourceRow);
}

TBaseListTreeView::TBaseListTreeView(QWidget* parent, Ref<IInstanceData> instance)
    : QTreeView(parent), instance_(std::move(instance)) {
  model_ = new TListModel(this);
  model_->SetText([this](const Ref<IInterface>& item, int column) { return CellText(item, column); });
  proxy_ = new TNaturalSortProxy(this);
  proxy_->setSourceModel(model_);
  // Both calls start by dropping the old keys, so the closing call and a sort by column -1 leave
  // none behind. Only a column that sorts by text gets new ones.
  proxy_->SetPrepare([this](int column, bool begin) {
    sortKeys_.clear();
    sortKeyColumn_ = -1;
    if (!begin || column < 0) return;
    try {
      if (!SortsByText(column)) return;
      sortKeys_.reserve(static_cast<std::size_t>(model_->rowCount()));
      for (const auto& item : model_->Items())
        sortKeys_.push_back(CellText(item, column).toStdString());
      // Set last, so that a CellText that throws halfway leaves -1 here and a partly filled key
      // vector is never used.
      sortKeyColumn_ = column;
    } catch (...) {
      sortKeys_.clear();  // compared one by one then
    }
  });
  proxy_->SetCompare([this](int left, int right, int column) {
    try {
      // The larger row is checked against the key count: with 3 keys, rows 0 and 3 fail the test
      // and are compared through the items instead of reading past the end.
      if (column == sortKeyColumn_ && static_cast<std::size_t>(std::max(left, right)) < sortKeys_.size())
        return CompareNatural(sortKeys_[static_cast<std::size_t>(left)],
                              sortKeys_[static_cast<std::size_t>(right)]);
      // The model's rows stand in the list's order, so a position column compares rows.
      if (SortsByListOrder(column)) return left < right ? -1 : (right < left ? 1 : 0);
      return CompareItems(model_->Item(left), model_->Item(right), column);
    } catch (...) {
      return 0;  // an item that fails to answer keeps its place; nothing throws into Qt
    }
  });
  proxy_->SetFilter([this](int row) {
    try {
      return IsItemVisible(model_->Item(row));
    } catch (...) {
      // A row whose visibility cannot be determined is shown rather than hidden.
      return true;
    }
  });
  proxy_->setDynamicSortFilter(true);
  // Column -1 leaves the proxy in source order, which is the list's order, and IsSorted answers
  // false until a header is clicked.
  proxy_->sort(-1);
  setModel(proxy_);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAutoScroll(true);
  setAllColumnsShowFocus(true);
  header()->setVisible(true);
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(false);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int section) {
    // A new column sorts ascending; the same column again flips the direction.
    Qt::SortOrder order = Qt::AscendingOrder;
    // A third click finds descending order and so goes back to ascending. No click leads back to
    // the unsorted list order.
    if (proxy_->sortColumn() == section && proxy_->sortOrder() == Qt::AscendingOrder)
      order = Qt::DescendingOrder;
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(section, order);
    proxy_->sort(section, order);
  });

  deleteAction_ = new QAction(QString::fromStdString(Tr("Delete")), this);
  deleteAction_->setShortcut(QKeySequence::Delete);
  deleteAction_->setShortcutContext(Qt::WidgetShortcut);
  addAction(deleteAction_);
  connect(deleteAction_, &QAction::triggered, this, [this] {
    try {
      // The state is checked again at the time of the call. An exception must not leave the slot,
      // so it goes to the event loop, or is dropped when there is none.
      if (!readOnly_ && list_) DeleteSelection();
    } catch (...) {
      if (IGuiEventLoop* loop = GuiEventLoop()) loop->ReportUnhandled(std::current_exception());
    }
  });

  // Connected after setModel, because setting a model gives the view a new selection model and
  // connections to the earlier one would no longer report anything.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActionStates(); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateActionStates(); });
  UpdateDeleteAction();

  queue_ = std::make_unique<GuiMessageQueue>(instance_, "TBaseListTreeView");
  queue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleNotification(message); });
}

// The queue's handler captures this view, so the queue is destroyed first, while the list and
// model members still exist.
TBaseListTreeView::~TBaseListTreeView() {
  if (list_) queue_->Unobserve(list_);
  queue_.reset();
}

void TBaseListTreeView::SetReadOnly(bool value) {
  readOnly_ = value;
  UpdateActionStates();
}

void TBaseListTreeView::DoSetList(const Ref<IBaseList>&) {}

// The order matters. The list member is set before DoSetList because overrides update actions that
// read List(). Observing starts before the first sync, so a change made in between still sends its
// message. A null list leaves an empty view that observes nothing.
void TBaseListTreeView::SetList(const Ref<IBaseList>& list) {
  if (list_) queue_->Unobserve(list_);
  model_->ResetTo({});
  list_ = list;
  DoSetList(list);
  lastUpdateState_ = -1;
  if (list_) {
    queue_->Observe(list_);
    SyncWithList();
  }
}

void TBaseListTreeView::HandleNotification(const Ref<IBaseMessage>& message) {
  if (!list_ || message->GetMessageType() != listChangeMessage_) return;
  std::int32_t state = 0;
  {
    ReadSection read(*list_);
    state = list_->GetUpdateState();
  }
  // Several messages may wait for changes that one sync has already covered. If the first of three
  // syncs at state 7 and the state stays 7, the other two do nothing.
  if (state != lastUpdateState_) SyncWithList();
}

int TBaseListTreeView::FocusedRow() const {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return -1;
  return proxy_->mapToSource(current).row();
}

// Rows are matched by object address, so focus and selection follow the objects and not the row
// numbers. Both are read before the plan is applied, because their indexes refer to the old rows.
void TBaseListTreeView::SyncWithList() {
  if (!list_) return;
  std::int32_t state = 0;
  const std::vector<Ref<IInterface>> target = Snapshot(*list_, &state);
  lastUpdateState_ = state;
  ++syncs_;

  std::vector<RowKey> targetKeys;
  targetKeys.reserve(target.size());
  for (const auto& t : target)
    targetKeys.push_back(t.get());
  std::vector<RowKey> selected;
  QItemSelectionModel* selection = selectionModel();
  for (const QModelIndex& index : selection->selectedRows())
    selected.push_back(model_->Item(proxy_->mapToSource(index).row()).get());
  const ListSyncPlan plan = PlanListSync(model_->Keys(), targetKeys, FocusedRow(), selected);

  // Qt would move the current index off a removed row by itself, unselected; the plan decides
  // where focus goes, so the current index is cleared first and set from the plan after.
  {
    // With signals blocked, nothing connected hears of the cleared focus, so the action states are
    // refreshed at the end of the method.
    const QSignalBlocker block(selection);
    selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  model_->Apply(plan, target);
  // The plan speaks in source rows as they stand after Apply. Each is mapped through the proxy,
  // since sorting and filtering give it another position in the view.
  for (int row : plan.reselect)
    selection->select(proxy_->mapFromSource(model_->index(row, 0)),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  if (plan.focusRow >= 0) {
    const QModelIndex focus = proxy_->mapFromSource(model_->index(plan.focusRow, 0));
    // NoUpdate moves the focus without selecting the row, so a sync does not add to the selection
    // unless the plan asks for it.
    selection->setCurrentIndex(focus, plan.selectFocus
                                          ? QItemSelectionModel::Select | QItemSelectionModel::Rows
                                          : QItemSelectionModel::NoUpdate);
  }
  UpdateActionStates();
}

QString TBaseListTreeView::CellText(const Ref<IInterface>&, int) {
  return {};
}

// Also serves comparisons made while no sort keys are held, for example when the proxy places a
// newly inserted row under an active sort.
int TBaseListTreeView::CompareItems(const Ref<IInterface>& left, const Ref<IInterface>& right, int column) {
  return CompareNatural(CellText(left, column).toStdString(), CellText(right, column).toStdString());
}

bool TBaseListTreeView::SortsByText(int) {
  return true;
}

bool TBaseListTreeView::SortsByListOrder(int) {
  return false;
}

bool TBaseListTreeView::IsItemVisible(const Ref<IInterface>&) {
  return true;
}

void TBaseListTreeView::CreatePopupMenuItems(QMenu& menu) {
  menu.addAction(deleteAction_);
}

void TBaseListTreeView::PopupMenuPopup() {
  UpdateDeleteAction();
}

// Runs the most derived PopupMenuPopup. It is called from selection signals, so errors are
// reported here instead of passing into Qt.
void TBaseListTreeView::UpdateActionStates() {
  try {
    PopupMenuPopup();
  } catch (...) {
    if (IGuiEventLoop* loop = GuiEventLoop()) loop->ReportUnhandled(std::current_exception());
  }
}

void TBaseListTreeView::FillPopupMenu(QMenu& menu) {
  UpdateActionStates();
  CreatePopupMenuItems(menu);
}

Ref<IBaseList> TBaseListTreeView::GetSelection() {
  if (!list_) throw Exception("GetSelection: List is nil");
  std::vector<Ref<IInterface>> items;
  for (const QModelIndex& index : selectionModel()->selectedRows())
    items.push_back(model_->Item(proxy_->mapToSource(index).row()));
  ReadSection read(*list_);
  Ref<IBaseList> result = EmptyListLike(*list_, instance_);
  // The rows follow the list only when its message is handled, so a selected item may already have
  // left the list. Such items are skipped.
  for (const auto& item : items)
    if (list_->IndexOf(item) >= 0) result->Add(item);
  return result;
}

// The answer holds only what was really deleted: items already gone and items the list refuses to
// delete are left out. Callers compare its count with the selection to notice this.
Ref<IBaseList> TBaseListTreeView::DeleteSelection() {
  if (!list_) throw Exception("DeleteSelection: List is nil");
  std::vector<Ref<IInterface>> items;
  for (const QModelIndex& index : selectionModel()->selectedRows())
    items.push_back(model_->Item(proxy_->mapToSource(index).row()));
  Ref<IBaseList> result = EmptyListLike(*list_, instance_);
  list_->BeginUpdate();
  try {
    for (const auto& item : items) {
      // Looked up afresh for each item because every deletion shifts the rest. With items at 1 and
      // 3 selected, deleting the first moves the other to 2.
      const std::int32_t index = list_->IndexOf(item);
      if (index >= 0 && list_->Delete(index)) result->Add(item);
    }
  } catch (...) {
    list_->EndUpdate();
    throw;
  }
  list_->EndUpdate();
  return result;
}

Ref<IInterface> TBaseListTreeView::GetFocusedItem() const {
  const int row = FocusedRow();
  return row >= 0 ? model_->Item(row) : Ref<IInterface>();
}

std::int32_t TBaseListTreeView::GetInsertIndex() {
  if (!list_) return 0;
  const Ref<IInterface> focused = GetFocusedItem();
  // A focused item that has left the list has a negative index, which is raised to 0.
  if (focused && selectionModel()->hasSelection()) return std::max(list_->IndexOf(focused), 0);
  return list_->GetCount();
}

bool TBaseListTreeView::IsSorted() const {
  return proxy_->sortColumn() >= 0;
}

void TBaseListTreeView::UpdateDeleteAction() {
  deleteAction_->setVisible(!readOnly_);
  deleteAction_->setEnabled(!readOnly_ && selectionModel() && selectionModel()->hasSelection());
}

void TBaseListTreeView::contextMenuEvent(QContextMenuEvent* event) {
  // The menu lives only for this call, but the actions belong to the view, so they outlast it and
  // keep their shortcuts.
  QMenu menu(this);
  FillPopupMenu(menu);
  menu.exec(event->globalPos());
  UpdateActionStates();  // the shortcuts work from the states of the selection again
}

void TObservableListTreeView::DoSetList(const Ref<IBaseList>& list) {
  observable_ = Query<IObservableList>(list);
}

// An item message carries the object's ID as its first value. The item is looked up inside the
// read section, but ItemChanged runs after it has ended. An ID that is no longer found is ignored,
// and a message without data goes to the base handler.
void TObservableListTreeView::HandleNotification(const Ref<IBaseMessage>& message) {
  if (observable_ && message->GetMessageType() == itemChangeMessage_ && message->GetDataCount() > 0) {
    Ref<IObservable> item;
    {
      ReadSection read(*observable_);
      item = observable_->FindByID(static_cast<TObjectID>(message->GetData(0).AsInt64()));
    }
    if (item) ItemChanged(Ref<IInterface>(item.get()));
    return;
  }
  TBaseListTreeView::HandleNotification(message);
}

void TObservableListTreeView::ItemChanged(const Ref<IInterface>& item) {
  // Rows hold the list's item references; the observable face may be another address of the
  // same object, so the row is found through the list's own reference.
  for (const auto& row : Model().Items())
    if (Query<IObservable>(row).get() == Query<IObservable>(item).get()) {
      Model().ItemChanged(row.get());
      return;
    }
}

TConfigObjectListTreeView::TConfigObjectListTreeView(QWidget* parent, bool showStatus,
                                                     Ref<IInstanceData> instance)
    : TObservableListTreeView(parent, std::move(instance)), showStatus_(showStatus) {
  Model().SetCheck(
      [](const Ref<IInterface>& item) -> std::optional<bool> {
        if (Ref<IConfigObject> object = Query<IConfigObject>(item)) return object->GetEnabled();
        return std::nullopt;
      },
      [](const Ref<IInterface>& item, bool checked) {
        if (Ref<IConfigObject> object = Query<IConfigObject>(item)) object->SetEnabled(checked);
      });
  // Virtual calls from a constructor do not reach subclasses, so the call names this class. A
  // subclass with columns has to call its own version from its own constructor.
  TConfigObjectListTreeView::ConfigureColumns();
}

void TConfigObjectListTreeView::ConfigureColumns() {
  header()->setVisible(false);
}

QString TConfigObjectListTreeView::CellText(const Ref<IInterface>& item, int) {
  if (Ref<IConfigObject> object = Query<IConfigObject>(item))
    return QString::fromStdString(object->GetCaption());
  return {};
}

}  // namespace kes::gui
