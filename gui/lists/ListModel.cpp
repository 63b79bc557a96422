/*
 * Presents a flat vector of item references to Qt as a table. Apply changes the rows step by step,
 * while data and setData pass each cell's item to the callbacks the view has set. Every change of
 * rows or columns sits between its begin and end call, which lets attached views and proxies keep
 * their indexes right.
 */
#include "gui/lists/ListModel.h"

namespace kes::gui {

TListModel::TListModel(QObject* parent) : QAbstractItemModel(parent) {}

void TListModel::SetColumns(QStringList headers) {
  // At least one column always remains, so the last column index used below is never negative.
  if (headers.isEmpty()) headers << QString();
  const int old = static_cast<int>(headers_.size()), now = static_cast<int>(headers.size());
  if (now > old) {
    beginInsertColumns({}, old, now - 1);
    headers_ = std::move(headers);
    endInsertColumns();
  } else if (now < old) {
    beginRemoveColumns({}, now, old - 1);
    headers_ = std::move(headers);
    endRemoveColumns();
  } else {
    headers_ = std::move(headers);
  }
  emit headerDataChanged(Qt::Horizontal, 0, now - 1);
}

int TListModel::RowOf(const IInterface* item) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].get() == item) return static_cast<int>(i);
  return -1;
}

std::vector<RowKey> TListModel::Keys() const {
  std::vector<RowKey> keys;
  keys.reserve(rows_.size());
  for (const auto& r : rows_)
    keys.push_back(r.get());
  return keys;
}

// Steps must run in plan order, because each row number counts on the steps before it. From A B C
// to A C D: remove 1 at row 1 leaves A C, then insert 1 at row 2 from target[2] gives A C D.
void TListModel::Apply(const ListSyncPlan& plan, const std::vector<Ref<IInterface>>& target) {
  for (const ListSyncStep& step : plan.steps) {
    if (step.count <= 0) continue;
    // Taken anew for each step, as erase and insert invalidate iterators into the vector.
    const auto at = rows_.begin() + step.row;
    if (step.kind == ListSyncStep::Kind::Remove) {
      beginRemoveRows({}, step.row, step.row + step.count - 1);
      rows_.erase(at, at + step.count);
      endRemoveRows();
    } else {
      beginInsertRows({}, step.row, step.row + step.count - 1);
      rows_.insert(at, target.begin() + step.first, target.begin() + step.first + step.count);
      endInsertRows();
    }
  }
}

void TListModel::ResetTo(const std::vector<Ref<IInterface>>& target) {
  // A reset makes views drop their selection and current row, which Apply preserves for rows that
  // stay.
  beginResetModel();
  rows_ = target;
  endResetModel();
}

void TListModel::ItemChanged(const IInterface* item) {
  const int row = RowOf(item);
  // An item that is not in the rows is ignored.
  if (row >= 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

QModelIndex TListModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
  return createIndex(row, column);
}

QModelIndex TListModel::parent(const QModelIndex&) const {
  return {};
}

int TListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant TListModel::data(const QModelIndex& index, int role) const {
  // Item does no range check of its own, so a row past the end must be stopped here.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Ref<IInterface>& item = Item(index.row());
  try {
    if ((role == Qt::DisplayRole || role == Qt::AccessibleTextRole) && text_)
      return text_(item, index.column());
    if (role == Qt::CheckStateRole && index.column() == 0 && check_) {
      // No value from the callback means the cell has no check box, unlike false, which shows an
      // empty one.
      if (auto checked = check_(item)) return *checked ? Qt::Checked : Qt::Unchecked;
    }
    if (role_ && role != Qt::DisplayRole && role != Qt::CheckStateRole)
      return role_(item, index.column(), role);
  } catch (...) {
    // A painting row never throws into Qt; an item that fails to answer shows nothing.
  }
  return {};
}

bool TListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || !setCheck_) return false;
  try {
    // Only Qt::Checked counts as checked; a partial state is passed on as false.
    setCheck_(Item(index.row()), value.toInt() == Qt::Checked);
  } catch (...) {
    return false;
  }
  // Announced only after the callback has succeeded, so the view then reads the new state back
  // through data.
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags TListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  // Follows the same condition as data: only column 0, and only with a check callback set.
  if (check_ && index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
    return headers_[section];
  return {};
}

}  // namespace kes::gui
