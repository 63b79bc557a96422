#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/tools/CmdLine.h"
#include "core/tools/FileTools.h"
#include "core/tools/Process.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

TEST(CmdLine, WindowsQuotingRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      // One backslash before the closing quote makes it literal: quoting runs to the end.
      {R"(-rootfolder "C:\My Radio\" -mode playout)", {"-rootfolder", R"(C:\My Radio" -mode playout)"}},
      {R"(-rootfolder "C:\My Radio\\" -mode playout)",
       {"-rootfolder", R"(C:\My Radio\)", "-mode", "playout"}},
      {R"(a\\\"b)", {R"(a\"b)"}},              // three backslashes and a quote
      {R"(a\b c\\d)", {R"(a\b)", R"(c\\d)"}},  // backslashes not before a quote stay
      {R"(x "" y)", {"x", "", "y"}},           // an empty argument
      {"a\t\tb   c\r\nd", {"a", "b", "c", "d"}},
      {R"("ab""cd")", {"abcd"}},  // two quotes inside quotes produce nothing
      {R"(pre"fix mid"post)", {"prefix midpost"}},
      {R"(\\\\")", {R"(\\)"}},  // four backslashes and a quote: two, quote opens
      {"   ", {}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;

  std::size_t position = 0;
  std::string arg = "untouched";
  EXPECT_TRUE(ParseNextCmdLineArg("  one two", position, nullptr));
  EXPECT_EQ(position, 5u);
  EXPECT_TRUE(ParseNextCmdLineArg("  one two", position, &arg));
  EXPECT_EQ(arg, "two");
  EXPECT_FALSE(ParseNextCmdLineArg("  one two", position, &arg));
}

TEST(CmdLine, ProcessArgumentsByIndex) {
  const char* argv[] = {"./kestrova", "-rootfolder", "/srv/My Radio/", "-mode", ""};
  SetCommandLineArguments(5, argv);
  EXPECT_EQ(CmdLineParamCount(), 4);
  EXPECT_EQ(CmdLineParamStr(2), "/srv/My Radio/");
  EXPECT_EQ(CmdLineParamStr(4), "");
  EXPECT_EQ(CmdLineParamStr(5), "");
  // Index 0 and below: the program file's full path, not the name it was started by.
  EXPECT_EQ(CmdLineParamStr(0), GetApplicationFile().string());
  EXPECT_EQ(CmdLineParamStr(-1), GetApplicationFile().string());
  EXPECT_TRUE(GetApplicationFile().is_absolute());
  SetCommandLineArguments(0, argv);
  EXPECT_EQ(CmdLineParamCount(), 0);
}

TEST(Process, ArgumentsArriveUnchangedWithoutAShell) {
  test::TempFolder dir;
  const auto script = dir / "record.sh";
  const auto out = dir / "args.txt";
  WriteFileAtomic(
      script, "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$out\"\n");
  ::chmod(script.c_str(), 0755);

  // Blanks, quotes, ";", "$(...)", "*" and "|" are plain text in the arguments.
  const std::string parameters = "\"" + out.string() + R"(" "two words" say\"hi\" "a;b" $(id) * "x|y" "")";
  const pid_t pid = SpawnCommand(script.string(), parameters);
  EXPECT_EQ(WaitForProgram(pid), 0);
  EXPECT_EQ(ReadWholeFile(out), "[two words]\n[say\"hi\"]\n[a;b]\n[$(id)]\n[*]\n[x|y]\n[]\n");
}

TEST(Process, FailuresAreClear) {
  try {
    SpawnProgram("/nonexistent/program", {});
    FAIL() << "no error";
  } catch (const EOSError& e) {
    EXPECT_NE(e.Message().find("/nonexistent/program"), std::string::npos);
  }
  EXPECT_EQ(WaitForProgram(SpawnProgram("sh", {"-c", "exit 3"})), 3);  // found through PATH
  EXPECT_NO_THROW(ShellExecute("/nonexistent/program", "x"));          // not checked, never raises
}

}  // namespace
}  // namespace kes
