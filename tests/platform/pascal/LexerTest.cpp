#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pascal/Preprocessor.h"
#include "tests/platform/pascal/PascalTestSupport.h"

namespace kpascal {
namespace {

// Tokens as "text@row:col" (strings as their decoded value in brackets), then the message.
std::string Tokens(const std::string& text) {
  SourceSet sources;
  Arena arena;
  MessageList messages;
  Preprocessor pp(sources, arena, messages, {});
  pp.Start("main.kxs", text);
  std::string out;
  for (;;) {
    const Token t = pp.Next();
    if (t.kind == Tok::Eof || t.kind == Tok::Stop) break;
    if (!out.empty()) out += ' ';
    if (t.kind == Tok::String) {
      out += '[' + std::string(t.str) + ']';
    } else if (t.kind == Tok::Integer) {
      out += "int:" + std::to_string(t.integer);
    } else if (t.kind == Tok::Real) {
      out += "real:" + std::to_string(t.real);
    } else if (t.kind >= Tok::KwAnd) {
      out += std::string("kw:") + TokName(t.kind);
    } else {
      out += t.text;
    }
    out += '@' + std::to_string(t.pos.row) + ':' + std::to_string(t.pos.col);
  }
  for (const auto& m : messages.Items())
    out += " | " + FormatMessage(m, sources);
  return out;
}

struct LexCase {
  const char* source;
  const char* tokens;
};

TEST(PascalLexer, TokensCarryExactRowsAndColumns) {
  const LexCase cases[] = {
      {"BeGiN eNd", "kw:begin@1:1 kw:end@1:7"},
      {"x:=y+1;", "x@1:1 :=@1:2 y@1:4 +@1:5 int:1@1:6 ;@1:7"},
      {"a<>b<=c>=d..e", "a@1:1 <>@1:2 b@1:4 <=@1:5 c@1:7 >=@1:8 d@1:10 ..@1:11 e@1:13"},
      // comments of all three kinds, on several lines
      {"{ one }a(* two\n *)b// three\nc", "a@1:8 b@2:4 c@3:1"},
      // CR LF and lone CR end lines; a tab is one column
      {"a\r\n\tb\rc", "a@1:1 b@2:2 c@3:1"},
      // columns count characters: the strings hold two- and three-byte letters
      {"'äö' x '€' y", "[äö]@1:1 x@1:6 [€]@1:8 y@1:12"},
      // a byte order mark is not a column
      {"\xEF\xBB\xBFx", "x@1:1"},
      {"'it''s'", "[it's]@1:1"},
      {"''", "[]@1:1"},
      // character codes, decimal and hex, joined to adjacent strings
      {"'a'#13#10'b' #$41", "[a\r\nb]@1:1 [A]@1:14"},
      {"#$20AC", "[€]@1:1"},
      {"12 $ff $7FFFFFFFFFFFFFFF 18446744073709551615",
       "int:12@1:1 int:255@1:4 int:9223372036854775807@1:8 int:18446744073709551615@1:26"},
      {"1.5 2e3 3.25E-2 4e+1",
       "real:1.500000@1:1 real:2000.000000@1:5 real:0.032500@1:9 real:40.000000@1:17"},
      // a range of integers is not a real
      {"1..5", "int:1@1:1 ..@1:2 int:5@1:4"},
      {"a.b", "a@1:1 .@1:2 b@1:3"},
      {"_Under_1 x2", "_Under_1@1:1 x2@1:10"},
      // malformed tokens
      {"x 'open\ny", "x@1:1 | [Error] (1:3): Unterminated string"},
      {"x { never closed", "x@1:1 | [Error] (1:17): Unexpected end of file"},
      {"x (* never closed\n", "x@1:1 | [Error] (2:1): Unexpected end of file"},
      {"a ? b", "a@1:1 | [Error] (1:3): Syntax error"},
      {"$ x", " | [Error] (1:1): Syntax error"},
      {"#", " | [Error] (1:1): Syntax error"},
      {"#1114112", " | [Error] (1:1): Syntax error"},
      {"18446744073709551616", " | [Error] (1:1): Syntax error"},
      {"$10000000000000000", " | [Error] (1:1): Syntax error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tokens(c.source), c.tokens) << c.source;
}

TEST(PascalLexer, KeywordsIgnoreLetterCaseAndDirectivesAreNotKeywords) {
  EXPECT_EQ(KeywordKind("PROCEDURE"), Tok::KwProcedure);
  EXPECT_EQ(KeywordKind("downTo"), Tok::KwDownto);
  for (const char* word : {"forward", "external", "out", "break", "exit", "string", "object", "x"})
    EXPECT_EQ(KeywordKind(word), Tok::Identifier) << word;
  EXPECT_TRUE(SameName("SystemLog", "SYSTEMLOG"));
  EXPECT_FALSE(SameName("Log", "Logs"));
}

TEST(PascalLexer, AnyBytesEndInTokensOrOneMessage) {
  // Every byte value and invalid UTF-8 give tokens and at most one message (the reader stops).
  std::string all;
  for (int i = 0; i < 256; ++i)
    all += static_cast<char>(i);
  for (const std::string& text : {all, std::string("\xC3\x28 \xFF\xFE x"), std::string(1, '\0')}) {
    const std::string out = Tokens(text);
    std::size_t messages = 0;
    for (auto at = out.find(" | "); at != std::string::npos; at = out.find(" | ", at + 1))
      ++messages;
    EXPECT_LE(messages, 1u) << out;
  }
}

}  // namespace
}  // namespace kpascal
