#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/pascal/PascalTestSupport.h"

namespace kpascal {
namespace {

using test::Files;
using test::Messages;
using Lines = std::vector<std::string>;

TEST(PascalPreprocessor, MessagesInIncludesNameTheFileAndKeepItsPositions) {
  Files files;
  files.byName["one.kxs"] = "procedure A;\nbegin\nend;\n{$I two.kxs}\n";
  files.byName["two.kxs"] = "// second level\nprocedure B;\nbegin\n  x := 1\n  y := 2;\nend;\n";
  // The main file's rows after the include are its own again.
  EXPECT_EQ(Messages("{$I one.kxs}\nbegin\nend.", files),
            Lines{"[Error] two.kxs(5:3): Semicolon (';') expected"});
  files.byName["two.kxs"] = "procedure B; begin end;";
  EXPECT_EQ(Messages("{$INCLUDE one.kxs}\nbegin\n  if x y;\nend.", files),
            Lines{"[Error] (3:8): 'THEN' expected"});
  EXPECT_EQ(Messages("  {$I 'one.kxs'} begin end.", files), Lines{});
}

TEST(PascalPreprocessor, MissingIncludesAndCycles) {
  Files files;
  files.byName["a.kxs"] = "\n  {$I b.kxs}";
  files.byName["b.kxs"] = "{$I a.kxs}";
  files.byName["self.kxs"] = "{$I self.kxs}";
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"{$I nothere.kxs}begin end.", "[Error] (1:1): Unable to find file 'nothere.kxs' used from 'main.kxs'"},
      // a cycle is refused at the directive that would close it
      {"{$I a.kxs}", "[Error] b.kxs(1:1): Unable to find file 'a.kxs' used from 'b.kxs'"},
      {"{$I self.kxs}", "[Error] self.kxs(1:1): Unable to find file 'self.kxs' used from 'self.kxs'"},
      {"{$I main.kxs}", "[Error] (1:1): Unable to find file 'main.kxs' used from 'main.kxs'"},
      {"{$I}", "[Error] (1:1): Unable to find file '' used from 'main.kxs'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Messages(c.source, files), Lines{c.message}) << c.source;
  // The same file twice one after the other is no cycle.
  files.byName["p.kxs"] = "const X = 1;";
  EXPECT_EQ(Messages("{$I p.kxs}{$I p.kxs}begin end.", files), Lines{});
  // A host that throws answers "not found".
  files.throws = true;
  EXPECT_EQ(Messages("{$I p.kxs}", files),
            Lines{"[Error] (1:1): Unable to find file 'p.kxs' used from 'main.kxs'"});
}

TEST(PascalPreprocessor, IncludesNestTwentyDeep) {
  Files files;
  for (int i = 1; i <= 21; ++i)
    files.byName["f" + std::to_string(i) + ".kxs"] = "{$I f" + std::to_string(i + 1) + ".kxs}";
  files.byName["f21.kxs"] = "begin end.";
  EXPECT_EQ(Messages("{$I f2.kxs}", files), Lines{}) << "twenty includes open at once";
  EXPECT_EQ(
      Messages("{$I f1.kxs}", files),
      Lines{"[Error] f20.kxs(1:1): Too many nested include files while processing 'f21.kxs' from 'f20.kxs'"});
}

TEST(PascalPreprocessor, ConditionalsTable) {
  struct Case {
    const char* source;
    std::vector<std::string> defines;
    const char* tree;  // the program's statements, or the message
  } cases[] = {
      {"{$IFDEF A}begin a end.{$ENDIF}begin b end.", {"a"}, "(begin (do a))"},
      {"{$IFDEF A}begin a end.{$ENDIF}begin b end.", {}, "(begin (do b))"},
      {"{$IFNDEF A}begin a end.{$ENDIF}begin b end.", {}, "(begin (do a))"},
      {"{$IFDEF A}begin a end.{$ELSE}begin b end.{$ENDIF}", {}, "(begin (do b))"},
      {"{$ifdef a}begin a end.{$else}begin b end.{$endif}", {"A"}, "(begin (do a))"},
      {"{$DEFINE X}{$IFDEF X}begin x end.{$ENDIF}", {}, "(begin (do x))"},
      {"{$UNDEF A}{$IFDEF A}begin a end.{$ENDIF}begin b end.", {"A"}, "(begin (do b))"},
      // nested: an inner branch of a skipped region stays skipped, even its ELSE
      {"{$IFDEF A}{$IFDEF B}begin ab end.{$ELSE}begin a end.{$ENDIF}{$ENDIF}begin none end.",
       {},
       "(begin (do none))"},
      {"{$IFDEF A}{$IFDEF B}begin ab end.{$ELSE}begin a end.{$ENDIF}{$ENDIF}", {"A"}, "(begin (do a))"},
      {"{$IFDEF A}{$IFDEF B}begin ab end.{$ENDIF}{$ENDIF}", {"A", "B"}, "(begin (do ab))"},
      // skipped text may hold anything, unknown directives and includes too; a quote that
      // opens no string there does not swallow the rest of the line
      {"{$IFDEF A}'open ? {$FOO} {$I nothere}{$ENDIF}begin end.", {}, "(begin)"},
      {"{$IFDEF A}'{$ENDIF}'{$ENDIF}begin end.", {}, "(begin)"},
      {"{$ENDIF}", {}, "[Error] (1:1): No IFDEF for ENDIF/ELSE in 'main.kxs' at 1:1"},
      {"begin\n  {$ELSE}", {}, "[Error] (2:3): No IFDEF for ENDIF/ELSE in 'main.kxs' at 2:3"},
      {"{$IFDEF A}{$ELSE}{$ELSE}", {}, "[Error] (1:18): No IFDEF for ENDIF/ELSE in 'main.kxs' at 1:18"},
      // a region left open: the end of the file says so; the parser never saw a main block
      {"{$IFDEF A}\nbegin end.", {}, "[Error] (2:11): 'ENDIF' expected"},
      {"{$IFDEF}", {}, "[Error] (1:1): Identifier expected"},
      {"{$DEFINE}", {}, "[Error] (1:1): Identifier expected"},
      {"begin\n  {$R+}", {}, "[Error] (2:3): Unknown compiler directives in 'main.kxs' at 2:3"},
      {"{$WARNINGS OFF}", {}, "[Error] (1:1): Unknown compiler directives in 'main.kxs' at 1:1"},
      {"{$IFDEF A", {}, "[Error] (1:10): Unexpected end of file"},
  };
  for (const auto& c : cases) {
    Compilation comp;
    CompileOptions options;
    options.preprocess.defines = c.defines;
    const bool ok = comp.Parse("main.kxs", c.source, options);
    const std::string got = ok ? Dump(comp.Tree()->main) : comp.FormattedMessages().front();
    EXPECT_EQ(got, c.tree) << c.source;
  }
}

TEST(PascalPreprocessor, DefinesBelongToOneCompilation) {
  // A define made by a script does not leak into the next compilation.
  EXPECT_EQ(Messages("{$DEFINE X}begin end."), Lines{});
  EXPECT_EQ(Messages("{$IFDEF X}begin end.{$ENDIF}"), Lines{"[Error] (1:29): Unexpected end of file"});
  // Defines made in an include hold for the rest of the compilation.
  Files files;
  files.byName["d.kxs"] = "{$DEFINE FROMINC}";
  EXPECT_EQ(Messages("{$I d.kxs}{$IFNDEF FROMINC}x{$ENDIF}begin end.", files), Lines{});
}

TEST(PascalPreprocessor, SourcesOver64MiBAreRefused) {
  const std::string big(SourceSet::kMaxTotalBytes + 1, ' ');
  EXPECT_EQ(Messages(big), Lines{"[Error] (1:1): Source text larger than 64 MiB"});
  // The limit is on the total: includes count.
  Files files;
  files.byName["half.kxs"] = std::string(SourceSet::kMaxTotalBytes / 2 + 1, ' ');
  EXPECT_EQ(Messages("{$I half.kxs}{$I half.kxs}begin end.", files),
            Lines{"[Error] (1:14): Source text larger than 64 MiB"});
}

}  // namespace
}  // namespace kpascal
