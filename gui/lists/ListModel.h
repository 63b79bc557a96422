#pragma once

#include <QAbstractItemModel>
#include <functional>
#include <vector>

#include "core/object/Interface.h"
#include "gui/lists/ListSyncPlan.h"

namespace kes::gui {

/// A flat item model with one item reference per row, kept in step with a list by row
/// removals and insertions (never a reset). GUI thread only; holds its items strongly. Texts,
/// check states and their edits come from the view through the callbacks.
class TListModel final : public QAbstractItemModel {
  Q_OBJECT
 public:
  using TextFn = std::function<QString(const Ref<IInterface>& item, int column)>;
  using CheckFn = std::function<std::optional<bool>(const Ref<IInterface>& item)>;
  using SetCheckFn = std::function<void(const Ref<IInterface>& item, bool checked)>;
  /// Any other role of a cell (decorations, colours); an empty QVariant for none.
  using RoleFn = std::function<QVariant(const Ref<IInterface>& item, int column, int role)>;

  explicit TListModel(QObject* parent = nullptr);

  void SetColumns(QStringList headers);
  void SetText(TextFn fn) { text_ = std::move(fn); }
  void SetRoleData(RoleFn fn) { role_ = std::move(fn); }
  void SetCheck(CheckFn get, SetCheckFn set) {
    check_ = std::move(get);
    setCheck_ = std::move(set);
  }

  const Ref<IInterface>& Item(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  int RowOf(const IInterface* item) const;
  const std::vector<Ref<IInterface>>& Items() const noexcept { return rows_; }
  std::vector<RowKey> Keys() const;
  /// Applies the steps of a plan whose target is `target`.
  void Apply(const ListSyncPlan& plan, const std::vector<Ref<IInterface>>& target);
  /// A full reset to `target` (for comparison in the benchmark only).
  void ResetTo(const std::vector<Ref<IInterface>>& target);
  /// Repaints the row of `item`.
  void ItemChanged(const IInterface* item);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<Ref<IInterface>> rows_;
  QStringList headers_{QString()};
  TextFn text_;
  CheckFn check_;
  SetCheckFn setCheck_;
  RoleFn role_;
};

}  // namespace kes::gui
