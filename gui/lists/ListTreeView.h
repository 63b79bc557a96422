#pragma once

#include <QAction>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>

#include "core/interfaces/IConfigObject.h"
#include "core/interfaces/IInstanceData.h"
#include "core/messaging/MessageQueue.h"
#include "core/model/IModel.h"
#include "gui/lists/ListModel.h"

namespace kes::gui {

/// The sorting and filtering proxy of list views: natural order of the cell texts
/// (CompareNatural) unless the view compares its items itself, and every row unless the view
/// hides some. GUI thread only.
class TNaturalSortProxy final : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  /// Negative, zero or positive as the item of `left` sorts before, with or after `right`.
  using CompareFn = std::function<int(int leftRow, int rightRow, int column)>;
  using FilterFn = std::function<bool(int row)>;
  /// Runs before (`begin`) and after a sort by `column`, so the view can take its sort keys once.
  using PrepareFn = std::function<void(int column, bool begin)>;
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void SetCompare(CompareFn fn) { compare_ = std::move(fn); }
  void SetPrepare(PrepareFn fn) { prepare_ = std::move(fn); }
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  void SetFilter(FilterFn fn) { filter_ = std::move(fn); }
  /// Re-evaluates the filter of every row.
  void Refilter() { invalidateFilter(); }

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  CompareFn compare_;
  FilterFn filter_;
  PrepareFn prepare_;
};

/// A view of an IBaseList: one row per item in a thin model, brought in line with the list on
/// its change message by a plan of row removals and insertions, keeping focus and selection on
/// the same objects; sorting by a header click goes through a proxy. Its GUI message queue
/// observes the list. GUI thread only; Qt parent ownership; holds the list strongly.
class TBaseListTreeView : public QTreeView {
  Q_OBJECT
 public:
  TBaseListTreeView(QWidget* parent, Ref<IInstanceData> instance);
  ~TBaseListTreeView() override;

  void SetList(const Ref<IBaseList>& list);
  const Ref<IBaseList>& List() const noexcept { return list_; }
  void SetListChangeMessage(std::string name) { listChangeMessage_ = std::move(name); }
  void SetReadOnly(bool value);
  bool ReadOnly() const noexcept { return readOnly_; }

  /// A new list of the list's kind with the selected items still in the list, in row order.
  /// Exception "GetSelection: List is nil" without a list.
  Ref<IBaseList> GetSelection();
  /// Deletes the selected items from the list (inside its update) and answers them.
  Ref<IBaseList> DeleteSelection();
  Ref<IInterface> GetFocusedItem() const;
  /// The list index of the focused item when one is focused and a row selected, else the count.
  virtual std::int32_t GetInsertIndex();
  /// The view sorts itself (a sort column is set).
  bool IsSorted() const;

  /// Brings the rows in line with the list now (the change handler calls it).
  void SyncWithList();
  TListModel& Model() noexcept { return *model_; }
  TNaturalSortProxy& Proxy() noexcept { return *proxy_; }
  QAction* DeleteAction() const noexcept { return deleteAction_; }
  /// The source row of the view's current index (-1: none).
  int FocusedRow() const;
  /// How many row syncs ran (tests check that unchanged states do not sync).
  int SyncCount() const noexcept { return syncs_; }
  /// Shows the popup menu's actions in their current state (the context menu fills it).
  void FillPopupMenu(QMenu& menu);
  /// Brings every action's visibility and enabling up to date.
  void UpdateActionStates();
  /// Re-evaluates IsItemVisible for every row.
  void RefreshVisibility() { proxy_->Refilter(); }

 protected:
  /// Runs for each message of the observed list on the GUI thread.
  virtual void HandleNotification(const Ref<IBaseMessage>& message);
  /// The text of a cell (the item's caption in subclasses; "" in the base).
  virtual QString CellText(const Ref<IInterface>& item, int column);
  virtual void DoSetList(const Ref<IBaseList>& list);
  /// The order of two rows' items in `column`: natural order of their cell texts in the base.
  virtual int CompareItems(const Ref<IInterface>& left, const Ref<IInterface>& right, int column);
  /// Whether `column` sorts by the natural order of its cell texts (then a sort reads every
  /// cell once instead of twice per comparison); true in the base.
  virtual bool SortsByText(int column);
  /// Whether `column` sorts in the list's own order (a position column); false in the base.
  virtual bool SortsByListOrder(int column);
  /// Whether the item's row is shown (every row in the base).
  virtual bool IsItemVisible(const Ref<IInterface>& item);
  /// Adds the view's actions to the popup menu, in order (Delete in the base).
  virtual void CreatePopupMenuItems(QMenu& menu);
  /// Updates the actions before the menu shows and whenever the selection changes.
  virtual void PopupMenuPopup();
  void contextMenuEvent(QContextMenuEvent* event) override;

  Ref<IInstanceData> instance_;

 private:
  void UpdateDeleteAction();

  std::unique_ptr<GuiMessageQueue> queue_;
  std::string listChangeMessage_ = "LIST_CHANGE";
  Ref<IBaseList> list_;
  QAction* deleteAction_ = nullptr;
  TListModel* model_ = nullptr;
  TNaturalSortProxy* proxy_ = nullptr;
  bool readOnly_ = false;
  std::int32_t lastUpdateState_ = -1;
  int syncs_ = 0;
  std::vector<std::string> sortKeys_;  // by source row, during a sort by text
  int sortKeyColumn_ = -1;
};

/// A view of an observable list that repaints the row of an item on the list's item message.
class TObservableListTreeView : public TBaseListTreeView {
  Q_OBJECT
 public:
  using TBaseListTreeView::TBaseListTreeView;
  void SetItemChangeMessage(std::string name) { itemChangeMessage_ = std::move(name); }

 protected:
  void HandleNotification(const Ref<IBaseMessage>& message) override;
  void DoSetList(const Ref<IBaseList>& list) override;
  virtual void ItemChanged(const Ref<IInterface>& item);

 private:
  Ref<IObservableList> observable_;
  std::string itemChangeMessage_ = "LIST_ITEMCHANGE";
};

/// A view of configuration objects: a check box per row is the object's Enabled flag (ticking
/// calls SetEnabled), the text its caption; the header is hidden unless subclasses add columns.
class TConfigObjectListTreeView : public TObservableListTreeView {
  Q_OBJECT
 public:
  TConfigObjectListTreeView(QWidget* parent, bool showStatus, Ref<IInstanceData> instance);
  bool ShowStatus() const noexcept { return showStatus_; }

 protected:
  QString CellText(const Ref<IInterface>& item, int column) override;
  /// Hides the header; subclasses add their columns here.
  virtual void ConfigureColumns();

 private:
  bool showStatus_;
};

}  // namespace kes::gui
