#include "gui/lists/ListSyncPlan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/tools/TextTools.h"

namespace kes::gui {

int ListSyncPlan::Removals() const {
  int n = 0;
  for (const auto& s : steps)
    if (s.kind == ListSyncStep::Kind::Remove) n += s.count;
  return n;
}

int ListSyncPlan::Insertions() const {
  int n = 0;
  for (const auto& s : steps)
    if (s.kind == ListSyncStep::Kind::Insert) n += s.count;
  return n;
}

std::vector<RowKey> CommonRows(const std::vector<RowKey>& current, const std::vector<RowKey>& target) {
  std::unordered_map<RowKey, int> position;
  position.reserve(target.size());
  bool unique = true;
  for (std::size_t i = 0; i < target.size() && unique; ++i)
    unique = position.emplace(target[i], static_cast<int>(i)).second;
  if (unique) {
    std::unordered_set<RowKey> seen;
    seen.reserve(current.size());
    for (RowKey k : current)
      if (!seen.insert(k).second) {
        unique = false;
        break;
      }
  }
  if (!unique) {
    std::vector<RowKey> common;
    LongestCommonSubsequence(current, target, common);
    return common;
  }
  // Unique keys: the common subsequence is the longest increasing run of the target positions
  // of the current rows (patience sorting with back links).
  std::vector<int> pos;  // target position per current row that is in the target
  std::vector<RowKey> keys;
  for (RowKey k : current) {
    auto it = position.find(k);
    if (it != position.end()) {
      pos.push_back(it->second);
      keys.push_back(k);
    }
  }
  std::vector<int> tails;  // index into pos of the smallest tail of each run length
  std::vector<int> back(pos.size(), -1);
  for (int i = 0; i < static_cast<int>(pos.size()); ++i) {
    auto it = std::lower_bound(tails.begin(), tails.end(), pos[static_cast<std::size_t>(i)],
                               [&](int t, int v) { return pos[static_cast<std::size_t>(t)] < v; });
    if (it != tails.begin()) back[static_cast<std::size_t>(i)] = *(it - 1);
    if (it == tails.end()) {
      tails.push_back(i);
    } else {
      *it = i;
    }
  }
  std::vector<RowKey> common(tails.size());
  for (int i = tails.empty() ? -1 : tails.back(), n = static_cast<int>(tails.size()) - 1; i >= 0;
       i = back[static_cast<std::size_t>(i)], --n)
    common[static_cast<std::size_t>(n)] = keys[static_cast<std::size_t>(i)];
  return common;
}

ListSyncPlan PlanListSync(const std::vector<RowKey>& current, const std::vector<RowKey>& target, int focused,
                          const std::vector<RowKey>& selected) {
  ListSyncPlan plan;
  const std::vector<RowKey> common = CommonRows(current, target);
  const RowKey focusedKey = focused >= 0 && focused < static_cast<int>(current.size())
                                ? current[static_cast<std::size_t>(focused)]
                                : nullptr;

  // Removal: walk the rows; those off the common run go. `row` is the position in the rows as
  // they are after the removals so far.
  std::vector<bool> keep(current.size(), false);
  for (std::size_t i = 0, c = 0; i < current.size(); ++i)
    if (c < common.size() && current[i] == common[c]) {
      keep[i] = true;
      ++c;
    }
  int focus = focusedKey ? focused : -1;  // index into `current` of the focused row
  bool displaced = false;
  int row = 0;
  for (std::size_t i = 0; i < current.size();) {
    if (keep[i]) {
      ++row;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < current.size() && !keep[j]) {
      if (focus == static_cast<int>(j)) {
        // Focus moves to the next sibling, else the previous one (a kept row: earlier removals
        // are done); a next sibling that goes too passes it on.
        if (j + 1 < current.size()) {
          focus = static_cast<int>(j + 1);
        } else {
          focus = -1;
          for (int p = static_cast<int>(i) - 1; p >= 0; --p)
            if (keep[static_cast<std::size_t>(p)]) {
              focus = p;
              break;
            }
        }
        displaced = true;
      }
      ++j;
    }
    plan.steps.push_back({ListSyncStep::Kind::Remove, row, static_cast<int>(j - i), 0});
    i = j;
  }
  // The focused row as a position among the kept rows.
  int focusKept = -1;
  if (focus >= 0 && keep[static_cast<std::size_t>(focus)]) {
    focusKept = 0;
    for (int p = 0; p < focus; ++p)
      if (keep[static_cast<std::size_t>(p)]) ++focusKept;
  }

  // Insertion: walk the target with a cursor over the kept rows.
  const std::unordered_set<RowKey> selectedSet(selected.begin(), selected.end());
  std::size_t cursor = 0;
  int keptSeen = 0;
  for (std::size_t t = 0; t < target.size();) {
    if (cursor < common.size() && target[t] == common[cursor]) {
      if (keptSeen == focusKept) plan.focusRow = static_cast<int>(t);
      ++cursor;
      ++keptSeen;
      ++t;
      continue;
    }
    std::size_t u = t;
    while (u < target.size() && !(cursor < common.size() && target[u] == common[cursor])) {
      if (selectedSet.count(target[u])) plan.reselect.push_back(static_cast<int>(u));
      if (focusedKey && target[u] == focusedKey) {
        plan.focusRow = static_cast<int>(u);
        focusKept = -2;  // the moved item takes the focus back; no kept row claims it later
        displaced = false;
        plan.selectFocus = true;
      }
      ++u;
    }
    plan.steps.push_back(
        {ListSyncStep::Kind::Insert, static_cast<int>(t), static_cast<int>(u - t), static_cast<int>(t)});
    t = u;
  }
  if (displaced && plan.focusRow >= 0) plan.selectFocus = true;
  return plan;
}

}  // namespace kes::gui
