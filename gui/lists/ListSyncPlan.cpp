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

namespace {
std::vector<RowKey> CommonMiddle(const std::vector<RowKey>& current, const std::vector<RowKey>& target) {
  std::unordered_map<RowKey, int> position;
  position.reserve(target.size());
  bool unique = true;
  for (std::size_t i = 0; i < target.size() && unique; ++i)
    unique = position.emplace(target[i], static_cast<int>(i)).second;
  if (!unique) {
    std::vector<RowKey> common;
    LongestCommonSubsequence(current, target, common);
    return common;
  }
  // Unique target keys: the common subsequence is the longest strictly increasing run of the
  // target positions of the current rows (patience sorting with back links). Repeated current
  // rows map to one position, and a strictly increasing run takes it at most once.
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
}  // namespace

std::vector<RowKey> CommonRows(const std::vector<RowKey>& current, const std::vector<RowKey>& target) {
  // The unchanged head and tail (most changes touch a few rows) stay as they are.
  std::size_t lo = 0, ha = current.size(), hb = target.size();
  while (lo < ha && lo < hb && current[lo] == target[lo])
    ++lo;
  while (ha > lo && hb > lo && current[ha - 1] == target[hb - 1]) {
    --ha;
    --hb;
  }
  std::vector<RowKey> common(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(lo));
  if (ha > lo && hb > lo) {
    const std::vector<RowKey> a(current.begin() + static_cast<std::ptrdiff_t>(lo),
                                current.begin() + static_cast<std::ptrdiff_t>(ha));
    const std::vector<RowKey> b(target.begin() + static_cast<std::ptrdiff_t>(lo),
                                target.begin() + static_cast<std::ptrdiff_t>(hb));
    const std::vector<RowKey> middle = CommonMiddle(a, b);
    common.insert(common.end(), middle.begin(), middle.end());
  }
  common.insert(common.end(), current.begin() + static_cast<std::ptrdiff_t>(ha), current.end());
  return common;
}

ListSyncPlan PlanListSync(const std::vector<RowKey>& current, const std::vector<RowKey>& target, int focused,
                          const std::vector<RowKey>& selected) {
  ListSyncPlan plan;
  const int n = static_cast<int>(current.size()), m = static_cast<int>(target.size());
  // Only the middle between the unchanged head and tail is planned; rows outside stay.
  int lo = 0, ha = n, hb = m;
  while (lo < ha && lo < hb && current[static_cast<std::size_t>(lo)] == target[static_cast<std::size_t>(lo)])
    ++lo;
  while (ha > lo && hb > lo &&
         current[static_cast<std::size_t>(ha - 1)] == target[static_cast<std::size_t>(hb - 1)]) {
    --ha;
    --hb;
  }
  const std::vector<RowKey> a(current.begin() + lo, current.begin() + ha);
  const std::vector<RowKey> b(target.begin() + lo, target.begin() + hb);
  const std::vector<RowKey> common = a.empty() || b.empty() ? std::vector<RowKey>() : CommonMiddle(a, b);
  const RowKey focusedKey =
      focused >= 0 && focused < n ? current[static_cast<std::size_t>(focused)] : nullptr;

  // keep[i] for the middle rows a[i]: on the common run.
  std::vector<char> keep(a.size(), 0);
  for (std::size_t i = 0, c = 0; i < a.size(); ++i)
    if (c < common.size() && a[i] == common[c]) {
      keep[i] = 1;
      ++c;
    }
  auto kept = [&](int global) {
    return global < lo || global >= ha || keep[static_cast<std::size_t>(global - lo)];
  };

  int focus = focusedKey ? focused : -1;  // index into `current` of the focused row
  bool displaced = false;
  int row = lo;  // position in the rows as they are after the removals so far
  for (int i = lo; i < ha;) {
    if (kept(i)) {
      ++row;
      ++i;
      continue;
    }
    int j = i;
    while (j < ha && !kept(j)) {
      if (focus == j) {
        // Focus moves to the next sibling, else the previous one (a kept row: earlier removals
        // are done); a next sibling that goes too passes it on.
        if (j + 1 < n) {
          focus = j + 1;
        } else {
          focus = -1;
          for (int p = i - 1; p >= 0; --p)
            if (kept(p)) {
              focus = p;
              break;
            }
        }
        displaced = true;
      }
      ++j;
    }
    plan.steps.push_back({ListSyncStep::Kind::Remove, row, j - i, 0});
    i = j;
  }
  // The focused row when it stays: its place in the target.
  if (focus >= 0 && kept(focus)) {
    if (focus < lo) {
      plan.focusRow = focus;
    } else if (focus >= ha) {
      plan.focusRow = focus - ha + hb;
    } else {
      int rank = 0;  // kept middle rows before it
      for (int p = lo; p < focus; ++p)
        if (keep[static_cast<std::size_t>(p - lo)]) ++rank;
      // The rank-th common row of the middle sits where the target walk meets it.
      for (int t = 0, c = 0; t < static_cast<int>(b.size()); ++t)
        if (c < static_cast<int>(common.size()) &&
            b[static_cast<std::size_t>(t)] == common[static_cast<std::size_t>(c)]) {
          if (c == rank) {
            plan.focusRow = lo + t;
            break;
          }
          ++c;
        }
    }
  }

  // Insertion: walk the middle of the target with a cursor over the kept rows.
  const std::unordered_set<RowKey> selectedSet(selected.begin(), selected.end());
  std::size_t cursor = 0;
  for (std::size_t t = 0; t < b.size();) {
    if (cursor < common.size() && b[t] == common[cursor]) {
      ++cursor;
      ++t;
      continue;
    }
    std::size_t u = t;
    while (u < b.size() && !(cursor < common.size() && b[u] == common[cursor])) {
      if (!selectedSet.empty() && selectedSet.count(b[u])) plan.reselect.push_back(lo + static_cast<int>(u));
      if (focusedKey && b[u] == focusedKey) {
        // The moved item takes the focus back.
        plan.focusRow = lo + static_cast<int>(u);
        displaced = false;
        plan.selectFocus = true;
      }
      ++u;
    }
    plan.steps.push_back({ListSyncStep::Kind::Insert, lo + static_cast<int>(t), static_cast<int>(u - t),
                          lo + static_cast<int>(t)});
    t = u;
  }
  if (displaced && plan.focusRow >= 0) plan.selectFocus = true;
  return plan;
}

}  // namespace kes::gui
