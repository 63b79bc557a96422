#pragma once

#include <cstdint>
#include <vector>

/// The plan that brings a view's rows in line with its list with few row changes. Qt-free and
/// pure; any thread. Rows are compared by identity keys (the item's address).
namespace kes::gui {

using RowKey = const void*;

/// One row change, applied in order: remove `count` rows at `row`, or insert `count` rows at
/// `row` holding target[first .. first + count).
struct ListSyncStep {
  enum class Kind : std::uint8_t { Remove, Insert };
  Kind kind = Kind::Remove;
  int row = 0;
  int count = 0;
  int first = 0;  // Insert: index into the target
  friend bool operator==(const ListSyncStep&, const ListSyncStep&) = default;
};

/// The plan with where focus and selection end up (rows of the target order).
struct ListSyncPlan {
  std::vector<ListSyncStep> steps;
  /// The focused row after the steps; -1 for none.
  int focusRow = -1;
  /// The focused row is to be selected: it is a re-inserted focused item, or the neighbour that
  /// took the focus from a removed row.
  bool selectFocus = false;
  /// Inserted rows whose items were selected before (their selection went with the removed row).
  std::vector<int> reselect;
  int Removals() const;
  int Insertions() const;
};

/// Rows on the longest common subsequence of `current` and `target` stay; every other current row
/// goes, every other target item comes in. `focused` is the focused current row (-1: none) and
/// `selected` the keys of the selected rows. A removed focused row hands focus to its next
/// surviving sibling, else its previous one; an item that moved keeps focus and selection.
ListSyncPlan PlanListSync(const std::vector<RowKey>& current, const std::vector<RowKey>& target, int focused,
                          const std::vector<RowKey>& selected);

/// The keys of `current` that stay (the longest common subsequence with `target`): for lists
/// whose keys are unique it runs in O(n log n) through the longest increasing run of target
/// positions; otherwise through the general table.
std::vector<RowKey> CommonRows(const std::vector<RowKey>& current, const std::vector<RowKey>& target);

}  // namespace kes::gui
