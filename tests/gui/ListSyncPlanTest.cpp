/*
 * Turns one row order into another through the planned removals and insertions, and checks the
 * outcome against hand-made tables and shuffled lists. Short strings stand for lists: Keys makes
 * row keys of the letters, PlanListSync returns the steps with the focus and reselection result,
 * and Apply plays the steps so that Letters can compare the rows reached with the target. Focus
 * and reselection are row numbers in that final list, so a test needs the applied rows before it
 * can read them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "core/tools/TextTools.h"
#include "gui/lists/ListSyncPlan.h"

namespace kes::gui {
namespace {

// Rows are letters; each letter's key is the address of its own static char.
const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Takes only the letters 'A' to 'Z', since the letter minus 'A' indexes the array. Equal letters
// give equal addresses, which is how a test makes duplicate keys.
std::vector<RowKey> Keys(const std::string& s) {
  std::vector<RowKey> keys;
  for (char c : s)
    keys.push_back(&kLetters[c - 'A']);
  return keys;
}
std::string Letters(const std::vector<RowKey>& keys) {
  std::string s;
  for (RowKey k : keys)
    s += static_cast<char>('A' + (static_cast<const char*>(k) - kLetters));
  return s;
}
// Each step's row counts in the list as the earlier steps left it, while first counts in the
// unchanged target. A removal at row 0 turns "ABCD" into "BCD"; inserting target row 3 of "BCDA"
// at row 3 then completes it.
std::vector<RowKey> Apply(std::vector<RowKey> rows, const ListSyncPlan& plan,
                          const std::vector<RowKey>& target) {
  for (const auto& s : plan.steps) {
    if (s.kind == ListSyncStep::Kind::Remove) {
      EXPECT_LE(s.row + s.count, static_cast<int>(rows.size()));
      rows.erase(rows.begin() + s.row, rows.begin() + s.row + s.count);
    } else {
      EXPECT_LE(s.row, static_cast<int>(rows.size()));
      rows.insert(rows.begin() + s.row, target.begin() + s.first, target.begin() + s.first + s.count);
    }
  }
  return rows;
}

TEST(ListSyncPlan, StepsReachTheTargetWithTheFewestChanges) {
  struct Case {
    std::string current, target;
    int removals, insertions;
  };
  // Both counts follow from the longest common subsequence: "ABCD" and "DCBA" share one letter, so
  // 3 go and 3 come; "ABCDEF" and "XABYEF" share "ABEF", so 2 and 2.
  const std::vector<Case> cases = {
      {"ABCD", "BCDA", 1, 1},  // a move costs one removal and one insertion
      {"ABCD", "DABC", 1, 1}, {"ABCD", "ABCD", 0, 0}, {"", "ABC", 0, 3},      {"ABC", "", 3, 0},
      {"ABCDE", "ACE", 2, 0}, {"ACE", "ABCDE", 0, 2}, {"ABCD", "DCBA", 3, 3}, {"ABCDEF", "XABYEF", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " -> " + c.target);
    const auto plan = PlanListSync(Keys(c.current), Keys(c.target), -1, {});
    EXPECT_EQ(Letters(Apply(Keys(c.current), plan, Keys(c.target))), c.target);
    EXPECT_EQ(plan.Removals(), c.removals);
    EXPECT_EQ(plan.Insertions(), c.insertions);
  }
}

TEST(ListSyncPlan, FocusFollowsTheRules) {
  struct Case {
    std::string current, target;
    int focused;
    std::string selected;
    char focusAfter;  // '-' for none
    bool selectFocus;
    std::string reselected;
  };
  const std::vector<Case> cases = {
      {"ABCD", "ACD", 1, "B", 'C', true, ""},    // deleted focused row: the next sibling, selected
      {"ABCD", "ABC", 3, "D", 'C', true, ""},    // no next sibling: the previous one
      {"ABCD", "AD", 1, "B", 'D', true, ""},     // the next sibling goes too: it passes focus on
      {"ABCD", "BCDA", 0, "A", 'A', true, "A"},  // a moved item keeps focus and selection
      {"ABCD", "ABCD", 2, "", 'C', false, ""},   // unchanged rows keep focus unselected
      {"A", "", 0, "A", '-', false, ""},        {"ABCD", "BCDA", 1, "AC", 'B', false, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " -> " + c.target + " focus " + std::to_string(c.focused));
    const auto plan = PlanListSync(Keys(c.current), Keys(c.target), c.focused, Keys(c.selected));
    const auto rows = Apply(Keys(c.current), plan, Keys(c.target));
    if (c.focusAfter == '-') {
      EXPECT_EQ(plan.focusRow, -1);
    } else {
      ASSERT_GE(plan.focusRow, 0);
      EXPECT_EQ(Letters({rows[static_cast<std::size_t>(plan.focusRow)]}), std::string(1, c.focusAfter));
    }
    EXPECT_EQ(plan.selectFocus, c.selectFocus);
    std::vector<RowKey> re;
    // In the last case A and C are selected, but only A is taken out and put back, so only A has
    // to be selected again.
    for (int r : plan.reselect)
      re.push_back(rows[static_cast<std::size_t>(r)]);
    EXPECT_EQ(Letters(re), c.reselected);
  }
}

TEST(ListSyncPlan, UniqueKeysAgreeWithTheGeneralTableOnRandomLists) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string a = "ABCDEFGHIJKL", b = a;
    std::shuffle(a.begin(), a.end(), rng);
    std::shuffle(b.begin(), b.end(), rng);
    // Both lists are prefixes of shuffled distinct letters, 0 to 11 long, so empty lists and
    // unequal sets come up but duplicates do not.
    a.resize(rng() % 12);
    b.resize(rng() % 12);
    const auto common = CommonRows(Keys(a), Keys(b));
    // The general table (duplicates force it) gives the length to match.
    std::vector<RowKey> general;
    LongestCommonSubsequence(Keys(a), Keys(b), general);
    // Lengths are compared, not rows, because two lists can have several longest common
    // subsequences.
    EXPECT_EQ(common.size(), general.size()) << a << " / " << b;
    const auto plan = PlanListSync(Keys(a), Keys(b), -1, {});
    EXPECT_EQ(Letters(Apply(Keys(a), plan, Keys(b))), b);
  }
}

TEST(ListSyncPlan, DuplicateKeysUseTheGeneralTable) {
  // The lists share three rows in order, such as "BAB", which leaves one removal and one
  // insertion.
  const auto plan = PlanListSync(Keys("ABAB"), Keys("BABA"), -1, {});
  EXPECT_EQ(Letters(Apply(Keys("ABAB"), plan, Keys("BABA"))), "BABA");
  EXPECT_EQ(plan.Removals(), 1);
  EXPECT_EQ(plan.Insertions(), 1);
}

}  // namespace
}  // namespace kes::gui
