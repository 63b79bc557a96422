// The checker: every message at its exact place, scripts that must check clean, the checked
// tree's types, slots and folded constants, and the host's lazily resolved registrations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Host.h"

namespace kpascal {
namespace {

// A host as the studio registers one: a module's interface before the types it uses.
void AddStudioHost(HostRegistry& host) {
  // The core component comes first although it names TPlayerState, which only the types component
  // below declares, so adding a text must not look its types up yet. The ASSERT lines return from
  // this helper alone: after a failed one the calling test goes on with a half-filled host.
  host.BeginComponent("core");
  ASSERT_TRUE(host.AddRoutine("procedure SystemLog(iMessage: string);"));
  // The text mixes letter case, has blanks around the parameter and no closing semicolon. Its
  // result type IPlayerControl is registered only by the next call.
  ASSERT_TRUE(host.AddRoutine("Function GetPlayer( iIndex : integer) : IPlayerControl"));
  ASSERT_TRUE(host.AddInterface(
      "IPlayerControl", "IInterface", "{8C1D4A0E-0000-4000-8000-000000000001}",
      {"procedure Start", "procedure Stop", "function GetState: TPlayerState", "function GetTitle: string"}));
  ASSERT_TRUE(host.AddInterface("IStrings", "", "{8C1D4A0E-0000-4000-8000-000000000002}",
                                {"function Count: integer", "procedure Add(iText: string)"}));
  // The access words drive the property tests: Count can only be read and Sink only be written,
  // while Text allows both. The default mark on Strings lets a script write l[0] for l.Strings[0].
  ASSERT_TRUE(host.AddClass("TStringList", "",
                            {"constructor Create", "procedure Add(s: string)", "property Count: integer read",
                             "property Text: string read write", "property Sink: string write",
                             "property Strings[i: integer]: string read write; default"}));
  host.BeginComponent("types");
  // The order of the names gives their ordinals: psEmpty is 0, psLoaded 1 and psPlaying 2. A clean
  // script below relies on this range when it casts i mod 3 back to the type.
  ASSERT_TRUE(host.AddType("TPlayerState", "( psEmpty, psLoaded, psPlaying )"));
  ASSERT_TRUE(host.AddType("TSlotInfo", "record Title : string; Seconds : double; end"));
}

// Holds copies of what a test compares, because the Compilation that produced them is local to
// CheckText and ends with it.
struct Checked {
  // True only when both reading and checking succeed. Hints and warnings do not clear it, so a
  // test for a script without remarks must look at the messages too.
  bool ok = false;
  std::vector<std::string> messages;
};

// Runs one script through a new host and a new Compilation, so that no declaration or message
// passes from one case to the next. The default limit of one error suits the tests that compare
// only the first message; ErrorLimit passes 10 to see several.
Checked CheckText(const std::string& text, std::size_t maxErrors = 1) {
  HostRegistry host;
  AddStudioHost(host);
  Compilation c;
  CompileOptions options;
  // The same limit is set for reading here and passed to Check below, so both stages stop at the
  // same count.
  options.parse.maxErrors = maxErrors;
  Checked r;
  // The && keeps the order: Check runs only after a Parse that succeeded. When Parse fails, the
  // messages collected next are those of reading alone.
  r.ok = c.Parse("main.kxs", text, options) && c.Check(host, maxErrors);
  r.messages = c.FormattedMessages();
  return r;
}

// Ends each line with a line break, the last one included, so expected texts compared with the
// result must end with one as well. An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines)
    out += l + "\n";
  return out;
}

struct Case {
  const char* script;
  const char* message;  // the first message, exactly
};

// Each message of the checker at its row and column.
TEST(PascalChecker, MessagesAtTheirPlace) {
  // Positions are row and column, both counted from 1, and they name the faulty part rather than
  // the statement. In "  SystemLog(3);" the wrong type is reported at the argument, column 13, but
  // a wrong number of arguments at the routine name, column 3. A division by zero stands at the
  // divisor: in "const Bad = 7 mod (3 - 3);" that is column 20, the first operand inside the
  // parentheses, not the parenthesis at 19. When a script text is changed, its columns must be
  // counted again.
  const Case cases[] = {
      {"begin\n  Foo := 1;\nend.", "[Error] (2:3): Unknown identifier 'Foo'"},
      {"begin\n  SystemLog(Missing);\nend.", "[Error] (2:13): Unknown identifier 'Missing'"},
      {"var x: TNoSuch;\nbegin x := 1; end.", "[Error] (1:8): Unknown type 'TNoSuch'"},
      {"procedure P(a: TNope);\nbegin end;\nbegin P(1); end.", "[Error] (1:16): Unknown type 'TNope'"},
      {"var x: integer;\n  x: string;\nbegin x := 1; end.", "[Error] (2:3): Duplicate identifier 'x'"},
      {"procedure P;\nbegin end;\nprocedure P(a: integer);\nbegin end;\nbegin P; end.",
       "[Error] (3:11): Duplicate identifier 'P'"},
      {"procedure P(a: integer);\nvar a: string;\nbegin end;\nbegin P(1); end.",
       "[Error] (2:5): Duplicate identifier 'a'"},
      {"type T = record a: integer; a: string; end;\nvar r: T;\nbegin r.a := 1; end.",
       "[Error] (1:29): Duplicate identifier 'a'"},
      {"type TA = (one, two);\n  TB = (two, three);\nvar a: TA; b: TB;\nbegin a := one; b := three; end.",
       "[Error] (2:9): Duplicate identifier 'two'"},
      {"var s: string;\nbegin\n  s := 12;\nend.", "[Error] (3:8): Type mismatch"},
      {"var i: integer;\nbegin\n  i := 'x' + 'y';\nend.", "[Error] (3:8): Type mismatch"},
      {"var i: integer;\nbegin\n  i := 1.5;\nend.", "[Error] (3:8): Type mismatch"},
      {"var b: boolean;\nbegin\n  if 1 then b := true;\nend.", "[Error] (3:6): Type mismatch"},
      {"var i: integer;\nbegin\n  while i do i := 0;\nend.", "[Error] (3:9): Type mismatch"},
      {"var i: integer; s: string;\nbegin\n  i := s + 1;\nend.", "[Error] (3:8): Type mismatch"},
      {"begin\n  SystemLog(1, 2);\nend.", "[Error] (2:3): Invalid number of parameters"},
      {"begin\n  SystemLog;\nend.", "[Error] (2:3): Invalid number of parameters"},
      {"begin\n  SystemLog(IntToStr(1, 2));\nend.", "[Error] (2:13): Invalid number of parameters"},
      {"function F(a, b: integer): integer;\nbegin Result := a; end;\nbegin SystemLog(IntToStr(F(1))); end.",
       "[Error] (3:26): Invalid number of parameters"},
      {"begin\n  SystemLog(3);\nend.", "[Error] (2:13): Type mismatch"},
      {"begin\n  break;\nend.", "[Error] (2:3): Not in a loop"},
      {"procedure P;\nbegin\n  continue;\nend;\nbegin P; end.", "[Error] (3:3): Not in a loop"},
      {"label Done;\nbegin\n  goto Done;\nend.", "[Error] (3:3): Label 'Done' not set"},
      {"begin\n  goto Nowhere;\nend.", "[Error] (2:8): Unknown identifier 'Nowhere'"},
      {"procedure P; forward;\nbegin\nend.", "[Error] (1:11): Unsatisfied Forward P"},
      {"procedure P(a: integer); forward;\nprocedure P(a: string);\nbegin end;\nbegin P('x'); end.",
       "[Error] (2:11): Forward Parameter Mismatch"},
      {"function F: integer; forward;\nfunction F: string;\nbegin end;\nbegin SystemLog(F); end.",
       "[Error] (2:10): Forward Parameter Mismatch"},
      {"var l: TStringList;\nbegin\n  l.Count := 3;\nend.", "[Error] (3:5): Read-only property"},
      {"var l: TStringList;\nbegin\n  SystemLog(l.Sink);\nend.", "[Error] (3:15): Write-only property"},
      {"var p: IPlayerControl;\nbegin\n  p.Rewind;\nend.", "[Error] (3:5): Unknown identifier 'Rewind'"},
      {"var r: TSlotInfo;\nbegin\n  r.Artist := '';\nend.", "[Error] (3:5): Unknown identifier 'Artist'"},
      {"const Zero = 0;\n  Bad = 10 div Zero;\nbegin end.", "[Error] (2:16): Division by zero"},
      {"const Bad = 7 mod (3 - 3);\nbegin end.", "[Error] (1:20): Division by zero"},
      {"const Bad = 7 / 0;\nbegin end.", "[Error] (1:17): Division by zero"},
      {"var i: integer;\nconst C = i + 1;\nbegin end.", "[Error] (2:11): Constant expression expected"},
      {"const C = 1;\nbegin\n  C := 2;\nend.", "[Error] (3:3): Variable expected"},
      {"procedure P(const a: integer);\nbegin\n  a := 2;\nend;\nbegin P(1); end.",
       "[Error] (3:3): Variable expected"},
      {"procedure P(var a: integer);\nbegin end;\nbegin\n  P(3);\nend.", "[Error] (4:5): Variable expected"},
      {"procedure P(var a: integer);\nbegin end;\nvar s: string;\nbegin\n  P(s);\nend.",
       "[Error] (5:5): Type mismatch"},
      {"var i: integer;\nbegin\n  case i of\n    'a': i := 1;\n  end;\nend.", "[Error] (4:5): Type mismatch"},
      {"var i, j: integer;\nbegin\n  case i of\n    j: i := 1;\n  end;\nend.",
       "[Error] (4:5): Constant expression expected"},
      {"var s: string;\nbegin\n  for s := 'a' to 'b' do ;\nend.", "[Error] (3:7): Type mismatch"},
      {"type TS = set of integer;\nbegin end.", "[Error] (1:18): Type mismatch"},
      {"var s: set of byte;\nbegin\n  s := [1, 300];\nend.", "[Error] (3:12): Type mismatch"},
      {"var c: cardinal;\nbegin\n  c := $1110E0000;\nend.", "[Error] (3:8): Type mismatch"},
      {"procedure P(c: cardinal);\nbegin end;\nbegin\n  P(-$80000001);\nend.",
       "[Error] (4:5): Type mismatch"},
      {"type TDigit = 0..9;\nbegin end.", "[Error] (1:15): Syntax error"},
      {"type TR = record Next: TR; end;\nbegin end.", "[Error] (1:24): Type mismatch"},
      {"type TA = TB;\n  TB = TA;\nbegin end.", "[Error] (2:8): Type mismatch"},
      {"var p: IPlayerControl;\nbegin\n  if p is TSlotInfo then ;\nend.", "[Error] (3:11): Type mismatch"},
      {"var x: integer;\nbegin\n  x := TSlotInfo(3);\nend.", "[Error] (3:18): Type mismatch"},
      {"type TA = (a1, a2);\n  TB = (b1, b2);\nvar a: TA;\nbegin\n  a := b1;\nend.",
       "[Error] (5:8): Type mismatch"},
      {"type TR = record x: integer; end;\n  TD = array of integer;\nvar r: TR; d: TD;\nbegin\n  r := "
       "d;\nend.",
       "[Error] (5:8): Type mismatch"},
      {"type TD = array of integer;\n  TR = record x: integer; end;\nvar r: TR; d: TD;\nbegin\n  d := "
       "r;\nend.",
       "[Error] (5:8): Type mismatch"},
      {"var i: integer;\nbegin\n  i := Length(3);\nend.", "[Error] (3:15): Type mismatch"},
      {"var i: integer;\nbegin\n  Inc(i, 1, 2);\nend.", "[Error] (3:3): Invalid number of parameters"},
      {"var p: IPlayerControl;\nbegin\n  p := GetPlayer('one');\nend.", "[Error] (3:18): Type mismatch"},
  };
  for (const Case& c : cases) {
    const Checked r = CheckText(c.script);
    // EXPECT lets the loop go on after a wrong case, so one run shows all the cases that differ.
    // The script is printed because the table has no names.
    EXPECT_FALSE(r.ok) << c.script;
    // This must be an ASSERT, since front() on an empty vector is undefined behaviour. If it
    // fails, the whole test ends and the remaining cases are not run.
    ASSERT_FALSE(r.messages.empty()) << c.script;
    // Only the first message is compared, so a hint placed ahead of the expected error would fail
    // the case. The comparison is by content, as one side is a std::string.
    EXPECT_EQ(r.messages.front(), c.message) << c.script;
  }
}

// Hints and warnings leave the compile successful; they are kept in the message list.
TEST(PascalChecker, HintsAndWarningsKeepTheCompile) {
  // The unused names cover a global variable, a local one and a function. In the two warning cases
  // one operand is a host call whose value is not known, yet the constant on the other side
  // settles the result. The warning stands where the whole expression begins, at column 8,
  // whichever side holds the constant.
  const Case cases[] = {
      {"var Unused: integer;\nbegin\nend.", "[Hint] (1:5): Variable 'Unused' never used"},
      {"procedure P;\nvar k: string;\nbegin end;\nbegin P; end.", "[Hint] (2:5): Variable 'k' never used"},
      {"function Helper: integer;\nbegin Result := 1; end;\nbegin end.",
       "[Hint] (1:10): Function 'Helper' never used"},
      {"var b: boolean;\nbegin\n  b := (GetPlayer(0) <> nil) and False;\nend.",
       "[Warning] (3:8): Calculation always evaluates to False"},
      {"var b: boolean;\nbegin\n  b := True or (GetPlayer(0) <> nil);\nend.",
       "[Warning] (3:8): Calculation always evaluates to True"},
  };
  for (const Case& c : cases) {
    const Checked r = CheckText(c.script);
    // Success is what separates these from the error cases. The joined messages are printed only
    // on failure, to show which error stopped the script.
    EXPECT_TRUE(r.ok) << c.script << Joined(r.messages);
    ASSERT_FALSE(r.messages.empty()) << c.script;
    EXPECT_EQ(r.messages.front(), c.message) << c.script;
  }
}

// Scripts of the forms users write: they check without any message.
TEST(PascalChecker, CleanScripts) {
  // A script added here must use its variables and functions, because an unused one leaves a hint
  // and the list has to stay empty. The constants script can be traced: 2147483647 + 1 wraps to
  // -2147483648, so Big < 0 holds, and $FF shl 4 is 255 * 16 = 4080, so Ok folds to true.
  const char* const scripts[] = {
      // integer `/`, real `/`, loop variable assigned in the loop
      "var i, n: integer; r: double;\nbegin\n  n := 7 / 2; r := 1 / 3; r := 1.0 / 3;\n"
      "  for i := 1 to 10 do if i = 5 then i := 8;\n  SystemLog(IntToStr(i + n) + FloatToStr(r));\nend.",
      // string case with ranges of ordinals elsewhere
      "var s: string; i: integer;\nbegin\n  case s of\n    'start', 'go': i := 1;\n    'stop': i := 2;\n"
      "  else\n    i := 0;\n  end;\n  case i of 1..3, 5: s := 'x'; end;\n  SystemLog(s);\nend.",
      // routines called without parentheses; Result and the function name
      "function Twice(a: integer): integer;\nbegin\n  Twice := a * 2;\n  Result := Result + 0;\nend;\n"
      "function Answer: integer;\nbegin Answer := 42; end;\n"
      "procedure Report;\nbegin SystemLog(IntToStr(Twice(Answer))); end;\nbegin\n  Report;\nend.",
      // records copy, dynamic arrays share, static arrays, sets, enums
      "type TDeck = (dA, dB, dC);\n  TDecks = set of TDeck;\n  TRec = record Name: string; Ids: array of "
      "integer; end;\n"
      "  TGrid = array [0..3, 0..3] of byte;\n  TByDeck = array [TDeck] of string;\n"
      "var a, b: TRec; g: TGrid; d: TDecks; names: TByDeck; k: integer; dd: TDeck;\n"
      "begin\n  a.Name := 'x';\n  SetLength(a.Ids, 3);\n  a.Ids[0] := 1;\n  b := a;\n  g[1, 2] := 255;\n"
      "  d := [dA, dC] + [dB];\n  if dB in d then names[dB] := b.Name;\n  for dd := dA to dC do Include(d, "
      "dd);\n"
      "  k := Length(b.Ids) + High(g) + Ord(High(TDeck)) + g[1][2];\n  SystemLog(names[dA] + "
      "IntToStr(k));\nend.",
      // host interfaces, classes, properties and the default property; is, as and casts
      "var p: IPlayerControl; l: TStringList; st: TPlayerState; i: integer;\nbegin\n"
      "  p := GetPlayer(0);\n  if (p <> nil) and (p is IPlayerControl) then (p as IPlayerControl).Start;\n"
      "  st := p.GetState;\n  if st = psPlaying then p.Stop;\n  l := TStringList.Create;\n  "
      "l.Add(p.GetTitle);\n"
      "  l.Text := l.Text + 'x';\n  l[0] := l[1] + l.Strings[2];\n  i := Ord(st) + l.Count + "
      "Integer(psLoaded);\n"
      "  st := TPlayerState(i mod 3);\n  SystemLog(IntToStr(i));\nend.",
      // with scopes, try blocks, labels, procedural variables, open arrays and Format
      "type TNotify = procedure(iText: string);\n  TSum = function(const a: array of integer): integer;\n"
      "var r: TSlotInfo; n: TNotify; total: integer; f: TSum;\n"
      "function Sum(const a: array of integer): integer;\nvar i: integer;\nbegin\n  Result := 0;\n"
      "  for i := 0 to High(a) do Result := Result + a[i];\nend;\n"
      "procedure Show(iText: string);\nbegin SystemLog(iText); end;\n"
      "label Again;\nbegin\n  with r do begin Title := 'x'; Seconds := 1.5; end;\n  n := Show;\n  n := "
      "@Show;\n"
      "  f := @Sum;\n  total := Sum([1, 2, 3]) + f([4]);\n  Again:\n  try\n    n(Format('%d %s', [total, "
      "r.Title]));\n"
      "  except\n    SystemLog(ExceptionMessage);\n  end;\n  try total := 0; finally n('done'); end;\n  if "
      "total < 0 then goto Again;\nend.",
      // constants fold, including wrap-around as at run time and strings
      "const Big = 2147483647 + 1;\n  Name = 'on' + ' air';\n  Mask = $FF shl 4;\n  Half = 1.0 / 2;\n"
      "  Ok = (Big < 0) and (Mask = 4080);\nbegin\n  if Ok then SystemLog(Name + IntToStr(Big) + "
      "FloatToStr(Half));\nend.",
      // a forward declaration and the engine's built-ins on strings and chars
      "procedure Later(var s: string); forward;\nvar t: string; c: char;\n"
      "procedure Later(var s: string);\nbegin\n  Delete(s, 1, 1);\n  Insert('x', s, 1);\nend;\n"
      "begin\n  t := 'abc';\n  Later(t);\n  c := t[1];\n  t := t + c + #13#10 + Copy(t, 2, 1);\n"
      "  if Pos('b', UpperCase(t)) > 0 then SystemLog(Trim(t));\nend.",
  };
  for (const char* s : scripts) {
    const Checked r = CheckText(s);
    EXPECT_TRUE(r.ok) << s << "\n" << Joined(r.messages);
    // Needed besides the test of ok, which would also pass with hints or warnings in the list.
    EXPECT_TRUE(r.messages.empty()) << s << "\n" << Joined(r.messages);
  }
}

// The checked tree: folded constants, types of expressions, slots of variables.
TEST(PascalChecker, CheckedTreeCarriesTypesSlotsAndValues) {
  // The test keeps its own Compilation instead of calling CheckText, which hands back only
  // messages, because it reads the checked tree afterwards.
  HostRegistry host;
  AddStudioHost(host);
  Compilation c;
  // The script is laid out for its slots: two globals before the function and one after it, and in
  // the function a value parameter, a reference parameter and a local.
  ASSERT_TRUE(c.Parse("main.kxs",
                      "const Wrapped = 2147483647 + 1;\nvar g1: integer; g2: double;\n"
                      "function F(a: integer; var b: string): integer;\nvar k: integer;\nbegin\n"
                      "  k := a; Result := k; b := '';\nend;\n"
                      "var s: string;\nbegin\n  g1 := Wrapped;\n  g2 := 7 / 2;\n  g1 := F(g1, s);\nend."));
  ASSERT_TRUE(c.Check(host)) << Joined(c.FormattedMessages());
  const RProgram* p = c.Checked();
  ASSERT_NE(p, nullptr);
  // The slots belong to g1, g2 and s. The constant Wrapped takes none, and the variables of F are
  // counted in its own frame.
  EXPECT_EQ(p->globalSlots, 3u);
  // Only the script's own function is listed. The host's routines are not here, and the main block
  // is reached through p->main.
  ASSERT_EQ(p->routines.size(), 1u);
  const RRoutine* f = p->routines[0];
  // A reference parameter such as b takes one slot like any other, and Result has its own even
  // though the script does not declare it.
  EXPECT_EQ(f->frameSlots, 4u);  // a, b, Result, k
  ASSERT_NE(f->result, nullptr);
  // Result follows the two parameters, which fill slots 0 and 1, and comes before the local
  // variables.
  EXPECT_EQ(f->result->slot, 2u);
  // k := a: the local k is in slot 3 of the frame.
  const RStmt* first = f->body->body[0];
  // In an assignment node, a is the target and b the value. The checks below read both through
  // these fields.
  ASSERT_EQ(first->kind, SKind::Assign);
  EXPECT_EQ(first->a->symbol->slot, 3u);
  // Slot numbers count from 0 in the frame and again in the globals, so a number alone is
  // ambiguous: slot 2 is Result within F but s among the globals. This flag tells which storage is
  // meant.
  EXPECT_FALSE(first->a->symbol->global);

  const auto& main = p->main->body;
  ASSERT_EQ(main.size(), 3u);
  // g1 := Wrapped: folded to -2147483648, an Integer.
  ASSERT_TRUE(main[0]->b->isConst);
  // The exact sum 2147483648 is one past the largest 32-bit value, so it wraps by 2^32 to the
  // smallest one.
  EXPECT_EQ(main[0]->b->value.i, -2147483648LL);
  // The type shows that the sum stayed an Integer and was not widened to hold the larger value.
  EXPECT_EQ(main[0]->b->type->kind, TypeKind::Integer);
  // g2 := 7 / 2: integer division folded to 3, then converted to the real.
  ASSERT_EQ(main[1]->b->kind, RKind::Convert);
  // Both operands are integers, so the quotient is 3 and not 3.5, even though the target is a
  // double. The conversion node keeps its operand in left.
  EXPECT_EQ(main[1]->b->left->value.i, 3);
  EXPECT_EQ(main[1]->b->left->type->kind, TypeKind::Integer);
  // The conversion node has the target's type while its operand keeps Integer, so g2 receives 3.0.
  EXPECT_EQ(main[1]->b->type->kind, TypeKind::Double);
  // g1 := F(g1, s): the call knows its target; s is passed by reference as a global slot.
  ASSERT_EQ(main[2]->b->kind, RKind::Call);
  // This compares pointers: the call must refer to the very symbol of the routine in the list, not
  // to another with the same name.
  EXPECT_EQ(main[2]->b->symbol, f->symbol);
  ASSERT_EQ(main[2]->b->args.size(), 2u);
  EXPECT_TRUE(main[2]->b->args[1]->symbol->global);
  // The argument for the var parameter is still a variable with its own symbol, which is how its
  // storage can be found for writing. Slot 2 follows g1 and g2.
  EXPECT_EQ(main[2]->b->args[1]->symbol->slot, 2u);
}

// `and` and `or` keep both operands in the tree: the function on the right is called even
// when the left decides, and the statement position is kept for runtime errors.
TEST(PascalChecker, BooleanOperatorsKeepBothSides) {
  HostRegistry host;
  AddStudioHost(host);
  Compilation c;
  // Touch changes n, so leaving out the call would be visible to the script. It is written without
  // parentheses and must still become a call.
  ASSERT_TRUE(c.Parse("main.kxs",
                      "var n: integer;\nfunction Touch: boolean;\nbegin n := n + 1; Result := true; end;\n"
                      "begin\n  if False and Touch then SystemLog('never');\nend."));
  // The check succeeds although the condition is constant, since that gives only a warning.
  ASSERT_TRUE(c.Check(host)) << Joined(c.FormattedMessages());
  const RStmt* s = c.Checked()->main->body[0];
  ASSERT_EQ(s->kind, SKind::If);
  // The if stands in the fifth row of the text, after the variable, the two rows of the function
  // and the begin. Two blanks put it at column 3.
  EXPECT_EQ(s->pos.row, 5u);
  EXPECT_EQ(s->pos.col, 3u);
  // The condition is in a. It must remain a binary node: folding it to False would drop the call
  // on its right.
  ASSERT_EQ(s->a->kind, RKind::Binary);
  ASSERT_EQ(s->a->right->kind, RKind::Call);
  EXPECT_EQ(s->a->right->symbol->name, "Touch");
  // Exactly one message means that the use of Touch in this condition counts, so there is no hint
  // about an unused function.
  ASSERT_EQ(c.Messages().Items().size(), 1u);
  EXPECT_EQ(c.FormattedMessages()[0], "[Warning] (5:6): Calculation always evaluates to False");
}

// Several errors with a larger limit; a host compiles with the limit of one.
TEST(PascalChecker, ErrorLimit) {
  // Each fault sits in a statement of its own, so the checker has to carry on with the next
  // statement after an error. The unknown A must not lead to a second message about the
  // assignment.
  const char* script = "begin\n  A := 1;\n  SystemLog(2);\n  break;\nend.";
  // Comparing the joined text checks the number and the order of the messages as well as their
  // wording.
  EXPECT_EQ(
      Joined(CheckText(script, 10).messages),
      "[Error] (2:3): Unknown identifier 'A'\n[Error] (3:13): Type mismatch\n[Error] (4:3): Not in a loop\n");
  // With the default limit the same script stops after the first of its three errors.
  EXPECT_EQ(CheckText(script).messages.size(), 1u);
}

// A component may name types that a later component declares, in either order.
TEST(PascalHostRegistry, LazyRegistrationInBothOrders) {
  for (bool typesFirst : {false, true}) {
    HostRegistry host;
    // The component is wrapped in a lambda so that the same registrations can run before or after
    // the interfaces. It captures the host by reference, as a copy would leave the real one
    // without the type.
    const auto types = [&host] {
      host.BeginComponent("types");
      ASSERT_TRUE(host.AddType("TDMAXKey", "( dkNone, dkFader1, dkFader2 )"));
    };
    // Exactly one of the two calls runs in each round, this one or the one after the interfaces.
    if (typesFirst) types();
    host.BeginComponent("interfaces");
    // In the first round TDMAXKey is not known yet, and the text must still be accepted.
    ASSERT_TRUE(host.AddInterface("IDMAXControl", "", "{8C1D4A0E-0000-4000-8000-000000000003}",
                                  {"Function GetCommand( iKey : TDMAXKey; iValue : integer) : boolean"}));
    ASSERT_TRUE(host.AddRoutine("function DMAX: IDMAXControl"));
    if (!typesFirst) types();
    // ResolveAll returns the names of the declarations it could not resolve, so an empty list
    // means that the order made no difference.
    EXPECT_TRUE(host.ResolveAll().empty());
    Compilation c;
    // The script needs both components at once: DMAX and its method from one, the value dkFader2
    // from the other.
    ASSERT_TRUE(c.Parse("main.kxs", "begin\n  if DMAX.GetCommand(dkFader2, 1) then ;\nend."));
    EXPECT_TRUE(c.Check(host)) << typesFirst << Joined(c.FormattedMessages());
  }
}

// Two components declaring one name: the first wins, and a script sees its value.
TEST(PascalHostRegistry, EarlierComponentWins) {
  HostRegistry host;
  host.BeginComponent("one");
  Value first;
  first.i = 1;
  host.AddConstant("cMaxPlayers", "integer", first);
  host.BeginComponent("two");
  Value second;
  second.i = 2;
  // Name and type are the same as before, so only the value shows which registration a script
  // gets.
  host.AddConstant("cMaxPlayers", "integer", second);
  Compilation c;
  ASSERT_TRUE(c.Parse("main.kxs", "var i: integer;\nbegin\n  i := cMaxPlayers;\nend."));
  ASSERT_TRUE(c.Check(host));
  const RExpr* value = c.Checked()->main->body[0]->b;
  // A host constant is folded into the tree like one of the script, so the value can be read here
  // without running anything.
  ASSERT_TRUE(value->isConst);
  EXPECT_EQ(value->value.i, 1);
}

// The host adds overloads to the system unit; a call takes the first that fits.
TEST(PascalHostRegistry, SystemOverloads) {
  // No registrations of the studio host are added: IntToStr and Length are there without them.
  HostRegistry host;
  // The number 77 comes back as hostId of the symbol a call is bound to, which is how the test
  // recognises this overload below.
  ASSERT_TRUE(host.AddSystemOverload("function IntToStr(b: Boolean): string", 77));
  EXPECT_FALSE(host.AddSystemOverload("function Length(b: Boolean): integer"));  // an intrinsic
  Compilation c;
  // True fits the Boolean overload of the host. The 3 does not, so the second call must go on to
  // the built-in routine.
  ASSERT_TRUE(c.Parse("main.kxs", "var s: string;\nbegin\n  s := IntToStr(True) + IntToStr(3);\nend."));
  ASSERT_TRUE(c.Check(host)) << Joined(c.FormattedMessages());
  const RExpr* sum = c.Checked()->main->body[0]->b;
  ASSERT_EQ(sum->left->kind, RKind::Call);
  EXPECT_EQ(sum->left->symbol->hostId, 77u);
  EXPECT_NE(sum->right->symbol->hostId, 77u);
  // The built-in routine takes an Int64, which an integer literal fits.
  EXPECT_EQ(sum->right->symbol->sig->params[0].type->kind, TypeKind::Int64);
  // A second Compilation uses the same host, whose overload stays registered. The new object keeps
  // its messages apart from those of the first script.
  Compilation bad;
  ASSERT_TRUE(bad.Parse("main.kxs", "var s: string;\nbegin\n  s := IntToStr('x');\nend."));
  EXPECT_FALSE(bad.Check(host));
  // When no overload fits, the error stands at the routine name, column 8, and not at the argument
  // in column 17. With a single routine such as SystemLog it is the argument that is reported.
  EXPECT_EQ(bad.FormattedMessages().front(), "[Error] (3:8): Type mismatch");
}

// A declaration naming a type of a module that is not loaded keeps its place but cannot be
// used: a call is "Unknown identifier" there. The rest of its component works.
TEST(PascalHostRegistry, UnresolvableDeclarationIsUnknownAtItsUse) {
  HostRegistry host;
  host.BeginComponent("sas");
  ASSERT_TRUE(host.AddRoutine("function GetPlayerOptions: TSASPlayerOptions"));
  ASSERT_TRUE(host.AddRoutine("procedure SASLog(iText: string)"));
  // Only one of the two methods names an unknown type. This shows that the damage stays with that
  // method and leaves Reset usable.
  ASSERT_TRUE(host.AddInterface("ISASControl", "", "{8C1D4A0E-0000-4000-8000-000000000004}",
                                {"procedure SetCommunicationMode(iMode: TSASMode)", "procedure Reset"}));
  ASSERT_TRUE(host.AddRoutine("function SAS: ISASControl"));
  // The interface is not listed although one of its methods cannot be resolved, and neither is
  // SAS, which returns it. Only the routine whose own result type is missing appears.
  EXPECT_EQ(host.ResolveAll(), std::vector<std::string>{"GetPlayerOptions"});
  // Each script uses a working declaration in its second row and the unusable one in the third. An
  // error in row 3 thus also proves that row 2 was accepted.
  const Case cases[] = {
      {"begin\n  SASLog('x');\n  GetPlayerOptions;\nend.",
       "[Error] (3:3): Unknown identifier 'GetPlayerOptions'"},
      {"begin\n  SAS.Reset;\n  SAS.SetCommunicationMode(1);\nend.",
       "[Error] (3:7): Unknown identifier 'SetCommunicationMode'"},
  };
  for (const Case& k : cases) {
    // The host is shared, but each case needs a new Compilation so that front() is a message of
    // its own script.
    Compilation c;
    ASSERT_TRUE(c.Parse("main.kxs", k.script));
    EXPECT_FALSE(c.Check(host));
    ASSERT_FALSE(c.FormattedMessages().empty());
    EXPECT_EQ(c.FormattedMessages().front(), k.message);
  }
}

// Host type texts that refer to each other in a cycle fail without looping; a bad text is
// refused when it is added.
TEST(PascalHostRegistry, CyclesAndBadTexts) {
  HostRegistry host;
  host.BeginComponent("bad");
  // Resolving TA leads to TB, whose field a leads back to TA. Both texts are well formed, so
  // adding them succeeds and the cycle shows only in ResolveAll.
  ASSERT_TRUE(host.AddType("TA", "TB"));
  ASSERT_TRUE(host.AddType("TB", "record a: TA; end"));
  ASSERT_TRUE(host.AddType("TOk", "set of byte"));
  std::string error;
  // This text cannot be read as a routine, so it is refused at once with a reason in error, and it
  // does not turn up in the list below.
  EXPECT_FALSE(host.AddRoutine("procedure (", 0, &error));
  EXPECT_FALSE(error.empty());
  // Both members of the cycle are reported, in the order they were added, while TOk resolves. The
  // extra parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(host.ResolveAll(), (std::vector<std::string>{"TA", "TB"}));
}

}  // namespace
}  // namespace kpascal
