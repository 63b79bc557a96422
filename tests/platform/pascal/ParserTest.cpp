/*
 * Checks the Pascal parser through text alone: a script goes in, and either the dumped tree or the
 * formatted messages come out and are compared as whole strings. Tables of cases cover statements,
 * expressions, declarations and error messages, while separate tests cover node positions, error
 * recovery and the nesting limit. Tree and Messages build a new Compilation for every call, so no
 * case depends on another and rows can be added or moved freely. Since the comparison is exact, a
 * change to the dump's spacing or to a message's wording fails here just as a change in parsing
 * does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/pascal/PascalTestSupport.h"

namespace kpascal {
namespace {

using test::Messages;
using test::Tree;
using Lines = std::vector<std::string>;

// One row of a table that maps source text to its dumped tree. The test decides what the source
// is: a bare statement list where it goes through Statements, a whole program where it goes
// straight to Tree.
struct FormCase {
  const char* source;
  // Compared character for character. A script that does not parse yields "failed: " and its first
  // message instead, so a failing row shows the parser's complaint next to the expected tree.
  const char* tree;
};

// Statements inside a main block.
std::string Statements(const std::string& body) {
  // The line break after "begin" puts the body on its own row, so a column in a failure message
  // counts from the start of the body, while its row is one higher than in the body.
  const std::string t = Tree("begin\n" + body + "\nend.");
  const std::string prefix = "(program (begin";
  // A dump without this prefix, such as the "failed: ..." text, is returned uncut so that the
  // assertion prints the reason.
  if (t.rfind(prefix, 0) != 0) return t;
  // Strips the wrapper so that the tables list statements only. For "x := 1" the dump "(program
  // (begin (:= x 1)))" has 26 characters and the prefix 15: the cut starts at 16, past the space,
  // and takes 26 - 15 - 3 = 8 characters, which is "(:= x 1)".
  return t.substr(prefix.size() + (t.size() > prefix.size() + 2 ? 1 : 0), t.size() - prefix.size() - 3);
}

// The rows fix several choices that are easy to break. An else belongs to the nearest if, and the
// else of a case takes a whole statement list. A name used as a statement gives "(do Beep)", while
// empty parentheses keep a call node inside it. Stray semicolons leave no node in a list, but an
// empty case arm is dumped as "empty". Exit and Break are ordinary names when an assignment or an
// argument list follows, so a script may use them as such.
TEST(PascalParser, StatementForms) {
  const FormCase cases[] = {
      {"x := 1", "(:= x 1)"},
      {"a.b[i, j] := f(1)(2)", "(:= (index (. a b) i j) (call (call f 1) 2))"},
      {"Beep", "(do Beep)"},
      {"Beep()", "(do (call Beep))"},
      {"obj.Run", "(do (. obj Run))"},
      {"(p as TPlayer).Start(1, 'a')", "(do (call (. (as p TPlayer) Start) 1 'a'))"},
      {"if a then b", "(if a (do b))"},
      {"if a then if b then c else d", "(if a (if b (do c) else (do d)))"},
      {"if a then begin end else x := 2", "(if a (begin) else (:= x 2))"},
      {"case i of 1: a; 2, 3: b; 4..6, 8: c else d; e end",
       "(case i (1: (do a)) (2 3: (do b)) ((.. 4 6) 8: (do c)) (else (do d) (do e)))"},
      {"case s of 'a': x; 'b'..'c': y; end", "(case s ('a': (do x)) ((.. 'b' 'c'): (do y)))"},
      {"case i of 1: ; end", "(case i (1: empty))"},
      {"for i := 1 to n do x", "(for i 1 to n (do x))"},
      {"for i := n downto 1 do begin x; y end", "(for i n downto 1 (begin (do x) (do y)))"},
      {"while a < b do a := a + 1", "(while (< a b) (:= a (+ a 1)))"},
      {"repeat a; b; until c", "(repeat (do a) (do b) until c)"},
      {"with a, b.c do d", "(with a (. b c) (do d))"},
      {"try a except b; c end", "(try (do a) except (do b) (do c))"},
      {"try a; finally b end", "(try (do a) finally (do b))"},
      {"try except end", "(try except)"},
      {"goto L1; L1: x; 10: y; goto 10", "(goto L1) (label L1 (do x)) (label 10 (do y)) (goto 10)"},
      {"break; continue; exit", "break continue exit"},
      {"Exit := 1; Break(2)", "(:= Exit 1) (do (call Break 2))"},
      {";;x;;", "(do x)"},
      {"begin begin end end", "(begin (begin))"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
  // source tells which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(Statements(c.source), c.tree) << c.source;
}

// Fixes three binary levels: comparisons, "in", "is" and "as" apart, bind loosest, then + - or
// xor, then * / div mod and shl shr. Operators of one level group from the left, so a - b - c is
// (a - b) - c, and a sign or "not" binds tighter than them all. That is why (a = b) and (c <> d)
// needs its parentheses. Adjacent character codes form one string, as #13#10 does, while a lone #9
// is dumped with a # mark of its own.
TEST(PascalParser, ExpressionPrecedence) {
  const FormCase cases[] = {
      {"x := a + b * c", "(:= x (+ a (* b c)))"},
      {"x := a - b - c", "(:= x (- (- a b) c))"},
      {"x := a * b div c mod d and e shl f shr g / h",
       "(:= x (/ (shr (shl (and (mod (div (* a b) c) d) e) f) g) h))"},
      {"x := a or b xor c + d", "(:= x (+ (xor (or a b) c) d))"},
      {"x := a = b + c", "(:= x (= a (+ b c)))"},
      {"x := (a = b) and (c <> d)", "(:= x (and (= a b) (<> c d)))"},
      {"x := a < b; x := a > b; x := a <= b; x := a >= b",
       "(:= x (< a b)) (:= x (> a b)) (:= x (<= a b)) (:= x (>= a b))"},
      {"x := not a and b", "(:= x (and (not a) b))"},
      {"x := -a * -b", "(:= x (* (- a) (- b)))"},
      {"x := +1 - -2", "(:= x (- (+ 1) (- 2)))"},
      {"x := @Proc", "(:= x (@ Proc))"},
      {"x := a in [1, 2..3, c]", "(:= x (in a [1 (.. 2 3) c]))"},
      {"x := []", "(:= x [])"},
      {"x := o is TFoo", "(:= x (is o TFoo))"},
      {"x := o as TFoo", "(:= x (as o TFoo))"},
      {"x := nil", "(:= x nil)"},
      {"x := 'a' + #13#10 + #9", "(:= x (+ (+ 'a' '\r\n') #'\t'))"},
      {"x := 1.5e2 + $10", "(:= x (+ 150.0 16))"},
      {"F([1, 2], [])", "(do (call F [1 2] []))"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Statements(c.source), c.tree) << c.source;
}

// Declaration sections may repeat and come in mixed order, and the dump keeps the order of the
// source. An array with two index ranges becomes an array of arrays, so [0..1, 0..2] gives (array
// 0 1 (array 0 2 byte)). The word "out" is a parameter's name when a colon follows it directly,
// and a modifier when a name does. The string after "external" is split into the routine's name,
// the library and an optional calling convention.
TEST(PascalParser, DeclarationForms) {
  const FormCase cases[] = {
      {"program P; begin end.", "(program P (begin))"},
      {"uses System; begin end.", "(program (uses System) (begin))"},
      {"label 1, L; begin end.", "(program (label 1 L) (begin))"},
      {"const A = 1; B = 'x' + 'y'; C = A * 2; var x: integer; const D = -1; begin end.",
       "(program (const A 1) (const B (+ 'x' 'y')) (const C (* A 2)) (var (x) integer) (const D (- 1)) "
       "(begin))"},
      {"type TE = (eA, eB, eC); TS = set of TE; TR = 0..9; TC = 'a'..'z'; TL = Low..High; begin end.",
       "(program (type TE (enum eA eB eC)) (type TS (set-of TE)) (type TR (subrange 0 9)) "
       "(type TC (subrange 'a' 'z')) (type TL (subrange Low High)) (begin))"},
      {"type R = record a, b: integer; c: record d: string end; end; E = record end; begin end.",
       "(program (type R (record (a b: integer) (c: (record (d: string))))) (type E (record)) (begin))"},
      {"type A = array [1..10] of integer; D = array of string; M = array [0..1, 0..2] of byte;"
       " I = array [TE] of integer; begin end.",
       "(program (type A (array 1 10 integer)) (type D (array string)) (type M (array 0 1 (array 0 2 byte)))"
       " (type I (array [TE] integer)) (begin))"},
      {"type P = procedure; F = function(a: integer): string; M = procedure(Sender: TObject) of object;"
       " N = function: boolean of object; begin end.",
       "(program (type P (procedure ())) (type F (function ((a: integer)): string)) "
       "(type M (procedure ((Sender: TObject)) of-object)) (type N (function (): boolean of-object)) "
       "(begin))"},
      {"var a, b: integer; c: array of TRec; begin end.",
       "(program (var (a b) integer) (var (c) (array TRec)) (begin))"},
      {"procedure P(const a, b: integer; var c: string; out d: TRec; e: array of const; var f); begin end; "
       "begin end.",
       "(program (procedure P ((const a b: integer) (var c: string) (out d: TRec) (e: (array const)) (var "
       "f)) "
       "(begin)) (begin))"},
      {"procedure P(out: integer); begin end; begin end.",
       "(program (procedure P ((out: integer)) (begin)) (begin))"},
      {"function F: integer; const K = 2; type T = integer; var x: T; label 9; begin Result := K end; begin "
       "end.",
       "(program (function F (): integer (const K 2) (type T integer) (var (x) T) (label 9) "
       "(begin (:= Result K))) (begin))"},
      {"procedure P; forward; procedure P; begin end; begin end.",
       "(program (procedure P () forward) (procedure P () (begin)) (begin))"},
      {"function MB(h: integer): integer; external 'MessageBoxA@user32.dll stdcall';\n"
       "procedure Q; external 'q@libq.so cdecl' delayload;\nprocedure R; external 'r@lib';\nbegin end.",
       "(program (function MB ((h: integer)): integer (external 'MessageBoxA' 'user32.dll' stdcall)) "
       "(procedure Q () (external 'q' 'libq.so' cdecl delayload)) (procedure R () (external 'r' 'lib')) "
       "(begin))"},
      {"PROCEDURE p; BEGIN END; BEGIN p END.", "(program (procedure p () (begin)) (begin (do p)))"},
      // text after the final "end." is never read, not even when it holds a second main block
      {"begin end. begin end.", "(program (begin))"},
      {"begin x end. 'unterminated {$BAD} ? (*", "(program (begin (do x)))"},
      {"begin end.\n begin end.", "(program (begin))"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tree(c.source), c.tree) << c.source;
}

// A compound node carries the position of its first token, not of its operator: the sum b + 1 is
// at 3:10, where b stands, although the plus sign is at column 12.
TEST(PascalParser, NodesCarryTheirPositions) {
  // The second argument asks for positions. They follow a name directly, and a compound node's
  // closing parenthesis, so the last @1:1 belongs to the main block.
  EXPECT_EQ(Tree("begin\n  if a then\n    x := b + 1;\nend.", true),
            "(program (begin (if a@2:6 (:= x@3:5 (+ b@3:10 1@3:14)@3:10)@3:5)@2:3)@1:1)");
  // A var group is placed at its first name, 2:3, and not at the keyword on row 1.
  EXPECT_EQ(Tree("var\n  ab, c: T;\nbegin end.", true),
            "(program (var (ab@2:3 c@2:7) T@2:10)@2:3 (begin)@3:1)");
}

struct MessageCase {
  const char* source;
  // The full formatted text with row and column. No file name stands before the position because
  // the error is in the main script.
  const char* message;
};

// An error is placed at the token that does not fit, not at the end of what came before: the
// semicolon missing after "x := 1" on row 2 is reported at 3:3, where y stands. At the end of the
// text the place is just past the last character. After a finished statement, a name that could
// begin another one gives the semicolon message, while tokens such as "until" or "else" give
// "'END' expected".
TEST(PascalParser, EachMessageAtItsPlace) {
  const MessageCase cases[] = {
      {"", "[Error] (1:1): Unexpected end of file"},
      {"var x: integer;\n", "[Error] (2:1): Unexpected end of file"},
      {"procedure P; begin end;", "[Error] (1:24): Unexpected end of file"},
      {"begin\n  x := 1", "[Error] (2:9): Unexpected end of file"},
      {"var 1: integer; begin end.", "[Error] (1:5): Identifier expected"},
      {"begin x := ; end.", "[Error] (1:12): Syntax error"},
      {"begin 'a' end.", "[Error] (1:7): Syntax error"},
      {"begin -x end.", "[Error] (1:7): Syntax error"},
      {"begin x + 1 end.", "[Error] (1:9): 'END' expected"},
      {"begin\n  x := 1\n  y := 2;\nend.", "[Error] (3:3): Semicolon (';') expected"},
      {"var x: integer begin end.", "[Error] (1:16): Semicolon (';') expected"},
      {"x", "[Error] (1:1): 'BEGIN' expected"},
      {"procedure P; var x: integer; if x then;", "[Error] (1:30): 'BEGIN' expected"},
      {"procedure P; var x: integer; x := 1;", "[Error] (1:32): colon (':') expected"},
      {"begin end", "[Error] (1:10): Unexpected end of file"},
      {"begin end;", "[Error] (1:10): period ('.') expected"},
      {"var x integer; begin end.", "[Error] (1:7): colon (':') expected"},
      {"function F; begin end; begin end.", "[Error] (1:11): colon (':') expected"},
      {"procedure P(a); begin end; begin end.", "[Error] (1:14): colon (':') expected"},
      {"begin case x of 1 x; end; end.", "[Error] (1:19): colon (':') expected"},
      {"begin x := (1 + 2; end.", "[Error] (1:18): Closing parenthesis expected"},
      {"begin F(1, 2; end.", "[Error] (1:13): Closing parenthesis expected"},
      {"type T = (a, b; begin end.", "[Error] (1:15): Closing parenthesis expected"},
      {"begin if x y; end.", "[Error] (1:12): 'THEN' expected"},
      {"begin while x y; end.", "[Error] (1:15): 'DO' expected"},
      {"begin for i := 1 to 2 x; end.", "[Error] (1:23): 'DO' expected"},
      {"begin with a x; end.", "[Error] (1:14): 'DO' expected"},
      {"begin case x 1: ; end; end.", "[Error] (1:14): 'OF' expected"},
      {"type S = set T; begin end.", "[Error] (1:14): 'OF' expected"},
      {"type A = array [1..2] T; begin end.", "[Error] (1:23): 'OF' expected"},
      {"begin x := 1 until end.", "[Error] (1:14): 'END' expected"},
      {"begin if a then b; else c; end.", "[Error] (1:20): 'END' expected"},
      {"type R = record a: integer b: integer end; begin end.", "[Error] (1:28): 'END' expected"},
      {"begin for i := 1 downt 2 do ; end.", "[Error] (1:18): 'TO' expected"},
      {"begin for i = 1 to 2 do ; end.", "[Error] (1:13): Assignment expected"},
      {"begin x = 1; end.", "[Error] (1:9): Assignment expected"},
      {"begin repeat x; end.", "[Error] (1:17): 'UNTIL' expected"},
      {"begin try x; end; end.", "[Error] (1:14): 'EXCEPT' or 'FINALLY' expected"},
      {"begin x := a[1; end.", "[Error] (1:15): Closing square bracket (']') expected"},
      {"const A := 1; begin end.", "[Error] (1:9): Equal sign ('=') expected"},
      {"procedure P; external P; begin end.", "[Error] (1:23): String expected"},
      {"procedure P; external 'nolib'; begin end.", "[Error] (1:23): Syntax error"},
      {"procedure P; external 'f@lib fastcall'; begin end.", "[Error] (1:23): Syntax error"},
      {"uses Classes; begin end.", "[Error] (1:6): Unknown unit 'Classes'"},
      {"type P = procedure of thing; begin end.", "[Error] (1:23): Syntax error"},
  };
  // Comparing the whole list also fails a row that yields no message at all.
  for (const auto& c : cases)
    EXPECT_EQ(Messages(c.source), Lines{c.message}) << c.source;
}

TEST(PascalParser, CheckerModeReportsSeveralErrors) {
  // Holds four separate mistakes, one in the procedure and three in the main block: no semicolon
  // before row 4, no "then" on row 7, "=" for ":=" on row 8 and an open parenthesis on row 9.
  const std::string source =
      "procedure P;\nbegin\n  x := 1\n  y := 2;\nend;\n"
      "begin\n  if a b;\n  z = 3;\n  w := (1;\nend.";
  EXPECT_EQ(Messages(source), Lines{"[Error] (4:3): Semicolon (';') expected"})
      << "a host stops at the first";
  // The limit of 10 is well above the four mistakes, so the exact list also proves that recovery
  // adds no follow-on errors.
  EXPECT_EQ(Messages(source, {}, {}, 10),
            (Lines{"[Error] (4:3): Semicolon (';') expected", "[Error] (7:8): 'THEN' expected",
                   "[Error] (8:5): Assignment expected", "[Error] (9:10): Closing parenthesis expected"}));
  // With four mistakes present, a limit of 2 must cut the list short.
  EXPECT_EQ(Messages(source, {}, {}, 2).size(), 2u);
  // Every place an error can happen goes on to the next one.
  EXPECT_EQ(Messages("program ;\nuses ;\nvar 1;\nbegin end.", {}, {}, 10),
            (Lines{"[Error] (1:9): Identifier expected", "[Error] (2:6): Identifier expected",
                   "[Error] (3:5): Identifier expected"}));
  // Garbage everywhere still ends, with at most the errors asked for.
  EXPECT_LE(Messages(") ) ( ; begin ) ; ; end ] . := begin", {}, {}, 50).size(), 50u);
}

// Long chains such as " + 1" or ".a" count against the limit as well as brackets do, because they
// group from the left into a tree just as deep, and any recursive walk over it would go down as
// far. The last assertion fixes the exact place: "begin x := " fills 11 columns, so the first
// parenthesis is at column 12 and the n-th at 12 + n - 1. With a limit of 10 that would be column
// 21.
TEST(PascalParser, NestingPastTheLimitIsASyntaxErrorNotACrash) {
  // Taken from the parser, so that the sources below grow or shrink with the limit.
  const int n = Parser::kMaxDepth;
  // Repeats the opening text, adds the inner text, then repeats the closing text: two levels of
  // "(" and ")" around "1" give "((1))". An empty closing text makes a prefix chain such as "--1",
  // and with the inner text empty too, a suffix chain such as " + 1 + 1".
  auto nested = [](int levels, const std::string& open, const std::string& close, const std::string& inner) {
    std::string s;
    for (int i = 0; i < levels; ++i)
      s += open;
    s += inner;
    for (int i = 0; i < levels; ++i)
      s += close;
    return s;
  };
  // Well below the limit everything parses.
  EXPECT_EQ(Messages("begin x := " + nested(n / 2, "(", ")", "1") + " end."), Lines{});
  // The outermost "begin" and "end" are the main block itself, hence only the period is added.
  EXPECT_EQ(Messages(nested(n / 2, "begin ", " end", "") + "."), Lines{});
  // Past it: one "Syntax error" where the limit is crossed, for every kind of nesting.
  for (const std::string& source :
       {"begin x := " + nested(n + 5, "(", ")", "1") + " end.", nested(n + 5, "begin ", " end", "") + ".",
        "begin x := " + nested(n + 5, "-", "", "1") + " end.",
        "begin x := " + nested(n + 5, "[", "]", "") + " end.",
        "begin " + nested(n + 5, "if a then ", "", "x") + " end.",
        "type T = " + nested(n + 5, "set of ", "", "byte") + "; begin end.",
        "begin x := 1" + nested(n + 5, " + 1", "", "") + " end.",
        "begin x" + nested(n + 5, ".a", "", "") + " end.", "begin x := " + nested(200000, "(", "", "")}) {
    // The last source, with 200000 open parentheses and nothing after them, has to stop at the
    // limit too, with the same error and not one about the missing end.
    const Lines got = Messages(source);
    // ASSERT, because got[0] is read next and must exist. Only the first 40 characters are
    // printed, since these sources are very long.
    ASSERT_EQ(got.size(), 1u) << source.substr(0, 40);
    // Matches from the closing parenthesis of the position on, since the column differs between
    // the kinds of nesting.
    EXPECT_NE(got[0].find("): Syntax error"), std::string::npos) << got[0];
  }
  // The place is that of the token that went one level too deep.
  EXPECT_EQ(Messages("begin x := " + nested(n + 5, "(", ")", "1") + " end."),
            Lines{"[Error] (1:" + std::to_string(12 + n - 1) + "): Syntax error"});
}

}  // namespace
}  // namespace kpascal
