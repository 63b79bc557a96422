/*
 * Runs pairs of strings through LongestCommonSubsequence as lists of characters and compares the
 * result, turned back into a string, with the expected text. A tie has one fixed answer: ABCD and
 * ACBD share both ABD and ACD, each three long, and ACD must come out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tools/TextTools.h"

namespace kes {
namespace {

struct LcsCase {
  std::string a, b, expected;
};

class LcsTest : public ::testing::TestWithParam<LcsCase> {};

TEST_P(LcsTest, CommonSubsequence) {
  const auto& c = GetParam();
  std::vector<char> a(c.a.begin(), c.a.end());
  std::vector<char> b(c.b.begin(), c.b.end());
  std::vector<char> result{'x'};  // emptied first
  LongestCommonSubsequence<char>(a, b, result);
  EXPECT_EQ(std::string(result.begin(), result.end()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LcsTest,
                         ::testing::Values(LcsCase{"ABCD", "ACBD",
                                                   "ACD"},  // on the tie the entry of the second list goes
                                           LcsCase{"", "ABC", ""}, LcsCase{"ABC", "", ""},
                                           LcsCase{"ABC", "ABC", "ABC"}, LcsCase{"ABC", "XYZ", ""},
                                           LcsCase{"XABCY", "ZABCW", "ABC"}, LcsCase{"AXB", "AYB", "AB"}));

}  // namespace
}  // namespace kes
