#include <gtest/gtest.h>

#include "core/tools/MD5.h"
#include "core/tools/RegExpr.h"

namespace kes {
namespace {

TEST(RegExpr, DefaultModifiers) {
  struct Case {
    const char* pattern;
    const char* input;
    bool matches;
  };
  const Case cases[] = {
      {"abc", "ABC", false},      // case-sensitive
      {"(?i)abc", "ABC", true},   // unless the pattern says otherwise
      {"a.b", "a\nb", true},      // "." matches a line break
      {"^b$", "a\nb", false},     // "^" and "$" only at the ends of the whole input
      {"(?m)^b$", "a\nb", true},  //
      {"^\\w+$", "Grüße", true},  // word characters include letters outside ASCII
      {"^.{5}$", "Grüße", true},  // "." is one character, not one byte
      {"^[[:alpha:]]+$", "Ärger", true},
      {"\\d", "\xD9\xA3", true},  // an Arabic-Indic digit is a digit
      {"a b", "ab", false},       // blanks are literal...
      {"(?x)a b", "ab", true},    // ...except in extended syntax
  };
  for (const Case& c : cases) {
    TKestrovaRegExpr re;
    EXPECT_EQ(re.ExecExpressionOn(c.pattern, c.input), c.matches) << c.pattern << " on " << c.input;
  }
}

TEST(RegExpr, GreedyByDefaultAndSubMatches) {
  TKestrovaRegExpr re;
  re.SetInputString("Artist: Nina - Title: Feeling Good - 1965");
  ASSERT_TRUE(re.ExecExpression("Artist: (.*) - (x)?Title: (.*)"));
  EXPECT_EQ(re.Match(1), "Nina");
  EXPECT_EQ(re.Match(3), "Feeling Good - 1965");  // greedy to the end
  EXPECT_EQ(re.MatchPos(2), -1);
  EXPECT_EQ(re.Match(2), "");
  EXPECT_EQ(re.SubExprMatchCount(), 3);
  EXPECT_EQ(re.MatchPos(1), 9);  // 1-based
  EXPECT_EQ(re.MatchLen(1), 4);
  // A second expression tried against the same input.
  ASSERT_TRUE(re.ExecExpression("(\\d+)$"));
  EXPECT_EQ(re.Match(1), "1965");
  EXPECT_FALSE(re.ExecExpression("^Title"));
  EXPECT_EQ(re.SubExprMatchCount(), -1);
}

TEST(RegExpr, BadPatternNamesThePattern) {
  TKestrovaRegExpr re;
  try {
    re.ExecExpressionOn("(unclosed[", "text");
    FAIL() << "no error";
  } catch (const ERegExpr& e) {
    EXPECT_NE(e.Message().find("\"(unclosed[\""), std::string::npos) << e.Message();
  }
  // The object stays usable.
  EXPECT_TRUE(re.ExecExpressionOn("t(.)x", "text"));
  EXPECT_EQ(re.Match(1), "e");
}

TEST(RegExpr, ExecNextReplaceAndSplit) {
  TRegExpr re("\\d+");
  ASSERT_TRUE(re.Exec("a1b22c333"));
  std::vector<std::string> found{re.Match(0)};
  while (re.ExecNext())
    found.push_back(re.Match(0));
  EXPECT_EQ(found, (std::vector<std::string>{"1", "22", "333"}));

  TRegExpr empty("x*");
  EXPECT_EQ(empty.Replace("abc", "-"), "-a-b-c-");
  TRegExpr swap("(\\w+)=(\\w+)");
  EXPECT_EQ(swap.Replace("a=1, b=2", "$2:${1}\\$", true), "1:a$, 2:b$");

  Ref<IStrings> parts = RegExprSplit("\\s*;\\s*", "one ; two;;three");
  EXPECT_EQ(parts->GetCommaText(), "one,two,,three");
  Ref<IStrings> none = RegExprSplit(",", "");
  EXPECT_EQ(none->GetCount(), 1);
}

TEST(RegExpr, InputThatIsNotUtf8IsMatchedByteByByte) {
  TKestrovaRegExpr re;
  ASSERT_TRUE(re.ExecExpressionOn("^(.*)\\.mp3$", "Caf\xE9.mp3"));
  EXPECT_EQ(re.Match(1), "Caf\xE9");
  // The next valid input is matched as UTF-8 again.
  ASSERT_TRUE(re.ExecExpressionOn("^(.)", "\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(re.Match(1), "\xC3\xA9");
}

TEST(RegExpr, LongInputWithLazyAndGreedyGroups) {
  // Backtracking engines that recurse per character overflow the stack here.
  std::string input(2'000'000, 'a');
  input += "%X%";
  input.append(500'000, 'b');
  TKestrovaRegExpr re;
  ASSERT_TRUE(re.ExecExpressionOn("^(.*?)%(\\w)%(.*)$", input));
  EXPECT_EQ(re.MatchLen(1), 2'000'000);
  EXPECT_EQ(re.Match(2), "X");
  EXPECT_EQ(re.MatchLen(3), 500'000);
}

TEST(RegExpr, CompiledPatternsAreShared) {
  TRegExpr::ClearCache();
  TRegExpr a("cache[0-9]"), b("cache[0-9]");
  EXPECT_TRUE(a.Exec("cache1"));
  EXPECT_TRUE(b.Exec("cache2"));
  EXPECT_EQ(TRegExpr::CacheSize(), 1u);
  b.SetModifierI(true);
  EXPECT_TRUE(b.Exec("CACHE3"));
  EXPECT_EQ(TRegExpr::CacheSize(), 2u);
}

TEST(MD5, KnownDigests) {
  struct Case {
    std::string text;
    const char* hex;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
      {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},  // padding spills into a second block
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MD5DigestToHex(MD5OfString(c.text)), c.hex) << c.text;
}

}  // namespace
}  // namespace kes
