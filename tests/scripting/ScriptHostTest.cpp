// The script host on a test instance: include files, the fixed error texts, the calling order
// of plug-ins registered in the factory, and the adapters of core values.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log/Logger.h"
#include "core/object/InstanceObject.h"
#include "scripting/CoreScriptPlugins.h"
#include "scripting/KestrovaScript.h"
#include "scripting/ScriptingModule.h"
#include "tests/scripting/ScriptTestSupport.h"

namespace kes::test {
namespace {

namespace fs = std::filesystem;

// What the test plug-ins were asked to do, in order: "<name> <call>".
std::vector<std::string> gCalls;
// The answers of AddMethod and AddFunction that the plug-ins got.
std::vector<bool> gAnswers;

// A free function, bound with bindFunction and without an object. Its signature, one 32-bit
// integer in and one out, is also what the headings in TRefusedPlugin fail to match.
std::int32_t Twice(std::int32_t n) {
  return 2 * n;
}

// A plug-in whose calls are recorded under its class name, with script functions of each
// adapter kind.
class TRecordingPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TRecordingPlugin, TInstanceObject)
 public:
  explicit TRecordingPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost&) override { gCalls.push_back(Name() + " imports"); }
  // Puts Name() before the script names, so that two plug-ins can share a host without a clash:
  // AEcho and ATwice beside BEcho and BTwice. Each call adds two answers to gAnswers.
  void RegisterFunctions(IScriptHost& host) override {
    gCalls.push_back(Name() + " functions");
    Ref<TRecordingPlugin> self(this);
    gAnswers.push_back(host.AddMethod("function " + Name() + "Echo(s: string): string;",
                                      bindNative<&TRecordingPlugin::Echo>(self)));
    gAnswers.push_back(
        host.AddFunction("function " + Name() + "Twice(n: Integer): Integer;", bindFunction<&Twice>()));
  }
  void FinalizePlugin() override { gCalls.push_back(Name() + " finalize"); }
  std::string Echo(const std::string& s) { return Name() + ":" + s; }
  // The one thing a subclass has to change to be told apart: it goes into the recorded calls, the
  // script function names and the text Echo answers.
  virtual std::string Name() const { return "A"; }
};
KES_DEFINE_CLASS(TRecordingPlugin)

class TSecondPlugin final : public TRecordingPlugin {
  KES_CLASS(TSecondPlugin, TRecordingPlugin)
 public:
  using TRecordingPlugin::TRecordingPlugin;
  std::string Name() const override { return "B"; }
};
KES_DEFINE_CLASS(TSecondPlugin)

class TFailingPlugin final : public TRecordingPlugin {
  KES_CLASS(TFailingPlugin, TRecordingPlugin)
 public:
  using TRecordingPlugin::TRecordingPlugin;
  // Throws without recording anything, so the expected calls of the failing test hold no entry for
  // F.
  void RegisterImports(IScriptHost&) override { throw std::runtime_error("imports failed"); }
  std::string Name() const override { return "F"; }
};
KES_DEFINE_CLASS(TFailingPlugin)

// Declarations the host must refuse: a heading that does not parse, and headings whose types
// do not match the C++ function bound to them.
class TRefusedPlugin final : public TRecordingPlugin {
  KES_CLASS(TRefusedPlugin, TRecordingPlugin)
 public:
  using TRecordingPlugin::TRecordingPlugin;
  // Does not call the inherited version, so none of its functions reach the script. After the
  // heading that does not parse come a wrong result type, Int64 for a 32-bit parameter, var for a
  // parameter taken by value, and two parameters where Echo has one.
  void RegisterFunctions(IScriptHost& host) override {
    Ref<TRecordingPlugin> self(this);
    gAnswers.push_back(host.AddFunction("function Broken(: Integer;", bindFunction<&Twice>()));
    gAnswers.push_back(host.AddFunction("function WrongResult(n: Integer): string;", bindFunction<&Twice>()));
    gAnswers.push_back(host.AddFunction("function WrongParam(n: Int64): Integer;", bindFunction<&Twice>()));
    gAnswers.push_back(
        host.AddFunction("function VarParam(var n: Integer): Integer;", bindFunction<&Twice>()));
    gAnswers.push_back(
        host.AddMethod("function TooMany(a, b: string): string;", bindNative<&TRecordingPlugin::Echo>(self)));
  }
  std::string Name() const override { return "R"; }
};
KES_DEFINE_CLASS(TRefusedPlugin)

class ScriptHostTest : public ScriptFixture {
 protected:
  // Both lists are globals of the process, and hosts of earlier tests have added to them, down to
  // the finalize entries written when a host is destroyed.
  void SetUp() override {
    gCalls.clear();
    gAnswers.clear();
  }
  template <class T>
  void Register() {
    // The order of these calls is the order in which a host calls the plug-ins.
    factory_.RegisterClass(IScriptPlugin::IID, T::ClassRef().GetFactoryClass(), 0);
  }
  // Compiles and runs the script `name`; answers the error text or "no error".
  std::string Run(const std::string& name) {
    // The host is made outside ScriptErrorOf, so an error while making it is not turned into a
    // text here. It is destroyed on return, which finalises its plug-ins.
    auto host = HostFor(name);
    return ScriptErrorOf([&] {
      host->CompileScript();
      host->ExecuteScript();
    });
  }
};

TEST_F(ScriptHostTest, IncludesResolveAgainstTheRootFolderAndTheMainScriptsFolder) {
  Write("root/lib/common.kxs", "procedure Common; begin SystemLog('common'); end;\n");
  Write("scripts/sub/b.kxs", "{$I c.kxs}\nprocedure B; begin SystemLog('b'); end;\n");
  // A nested include resolves against the main script's folder, not the including file's.
  Write("scripts/c.kxs", "procedure C; begin SystemLog('c'); end;\n");
  // A decoy with the same name: were the include resolved beside b.kxs, the log would read "c
  // beside b" in place of "c".
  Write("scripts/sub/c.kxs", "procedure C; begin SystemLog('c beside b'); end;\n");
  Write("scripts/main.kxs",
        "{$I $rootfolder\\lib\\common.kxs}\n{$I sub/b.kxs}\nbegin\n  Common; B; C;\n  "
        "SystemLog('main');\nend.\n");
  const fs::path before = fs::current_path();
  auto host = HostFor("scripts/main.kxs");
  // This folder does not last. Compiling sets the main script's own folder, as the final check
  // shows, and the includes are found although "/nowhere" was set.
  host->SetWorkingFolder("/nowhere");
  host->CompileScript();
  host->ExecuteScript();
  EXPECT_EQ(Logged(), (std::vector<std::string>{"common", "b", "c", "main"}));
  EXPECT_EQ(fs::current_path(), before) << "the process's current directory never changes";
  EXPECT_EQ(fs::path(host->WorkingFolder()), folder_.Path() / "scripts");
}

TEST_F(ScriptHostTest, IncludeNamesOfEveryForm) {
  Write("root/lib/common.kxs", "procedure Common; begin SystemLog('root'); end;\n");
  // A folder really named $ROOTFOLDER. The placeholder is recognised in lower case only, so the
  // upper-case form is an ordinary relative name and must find this file, which logs "relative".
  Write("scripts/$ROOTFOLDER/lib/common.kxs", "procedure Common; begin SystemLog('relative'); end;\n");
  Write("scripts/sub/d.kxs", "procedure Common; begin SystemLog('backslashes'); end;\n");
  const std::string absolute = (folder_.Path() / "root/lib/common.kxs").string();
  struct Case {
    std::string include, logged;
  } cases[] = {
      {"$rootfolder\\lib\\common.kxs", "root"},
      {"$rootfolder/lib/common.kxs", "root"},
      {"$ROOTFOLDER\\lib\\common.kxs", "relative"},
      {"sub\\d.kxs", "backslashes"},
      {"'" + absolute + "'", "root"},
      // A Windows name through the configured prefixes.
      {"C:\\Shared\\lib\\common.kxs", "root"},
  };
  // Maps the prefix C:\Shared to the root folder, so C:\Shared\lib\common.kxs is looked up as
  // lib/common.kxs below it.
  instance_->Config().WriteString("Kestrova", "PathMapping", "C:\\Shared",
                                  (folder_.Path() / "root").string());
  for (const Case& c : cases) {
    // The cases share one logger, so each must start with an empty log to be compared with its
    // single entry.
    instance_->Logger().Clear();
    Write("scripts/main.kxs", "{$I " + c.include + "}\nbegin Common; end.\n");
    EXPECT_EQ(Run("scripts/main.kxs"), "no error") << c.include;
    EXPECT_EQ(Logged(), std::vector<std::string>{c.logged}) << c.include;
  }
}

TEST_F(ScriptHostTest, ScriptAndIncludeTextsAreReadAsUtf8) {
  // A UTF-8 byte-order mark is dropped; a Windows-1252 include is converted.
  Write("scripts/bom.kxs",
        "\xEF\xBB\xBF{$I latin.kxs}\nbegin\n  SystemLog('caf\xC3\xA9');\n  Latin;\nend.\n");
  // The byte EF followed by "v" is not valid UTF-8, so the include is taken as Windows-1252. There
  // EF is an i with two dots and 80 the euro sign, which come out as C3 AF and E2 82 AC.
  Write("scripts/latin.kxs", "procedure Latin; begin SystemLog('na\xEFve \x80'); end;\n");
  EXPECT_EQ(Run("scripts/bom.kxs"), "no error");
  EXPECT_EQ(Logged(), (std::vector<std::string>{"caf\xC3\xA9", "na\xC3\xAFve \xE2\x82\xAC"}));
}

TEST_F(ScriptHostTest, MissingAndSelfIncludesFailTheCompileWithTheEnginesMessage) {
  Write("scripts/missing.kxs", "{$I nothere.kxs}\nbegin end.\n");
  // A file that includes itself would never end if it were followed; it is refused with the same
  // message as a missing one. So are a folder and, with no path mapping set in this test, a
  // Windows name.
  Write("scripts/self.kxs", "{$I self.kxs}\nbegin end.\n");
  Write("scripts/folder.kxs", "{$I sub}\nbegin end.\n");
  fs::create_directories(folder_.Path() / "scripts/sub");
  Write("scripts/legacy.kxs", "{$I C:\\Scripts\\lib.kxs}\nbegin end.\n");
  for (const char* name : {"missing", "self", "folder", "legacy"}) {
    const std::string error = Run(std::string("scripts/") + name + ".kxs");
    EXPECT_NE(error.find("Unable to find file"), std::string::npos) << name << ": " << error;
    EXPECT_EQ(error.substr(error.size() - 2), "\n\r") << name;
  }
}

TEST_F(ScriptHostTest, CompileErrorsAreEveryMessageEachFollowedByLineFeedAndCarriageReturn) {
  Write("scripts/three.kxs",
        "var\n  unused: Integer;\nprocedure Never; begin end;\nbegin\n  if True or (1 = 1) then ;\n"
        "  if False and (2 = 2) then ;\n  Undefined(1);\nend.\n");
  auto host = HostFor("scripts/three.kxs");
  const std::string error = ScriptErrorOf([&] { host->CompileScript(); });
  EXPECT_EQ(error,
            "[Warning] (5:6): Calculation always evaluates to True\n\r"
            "[Warning] (6:6): Calculation always evaluates to False\n\r"
            "[Error] (7:3): Unknown identifier 'Undefined'\n\r");
  // Written to the system log file, the text stays on the entry's one line.
  EXPECT_EQ(LogFileLineText(error).find_first_of("\r\n"), std::string::npos);
  // A failed compile leaves no program, and ExecuteScript then refuses with a text of its own
  // instead of running an earlier state.
  EXPECT_EQ(host->Program(), nullptr);
  EXPECT_EQ(ScriptErrorOf([&] { host->ExecuteScript(); }), "The script is not compiled");
}

TEST_F(ScriptHostTest, RuntimeErrorsNameRowColumnAndInclude) {
  const std::string body = "var i, j: Integer;\nbegin\n";
  // The statement at row 12, column 5.
  std::string padded = body;
  // The text so far has two lines and the loop adds rows 3 to 11, so the division lands on row 12;
  // its four blanks put it in column 5.
  for (int row = 3; row < 12; ++row)
    padded += "  j := 0;\n";
  padded += "    i := 7 div j;\nend.\n";
  Write("scripts/div.kxs", padded);
  Write("scripts/inc/fail.kxs",
        "procedure Fail;\nvar z: Integer;\nbegin\n  z := 0;\n  z := 1 mod z;\nend;\n");
  Write("scripts/included.kxs", "{$I inc/fail.kxs}\nbegin\n  Fail;\nend.\n");
  Write("scripts/raise.kxs", "begin\n  RaiseException(erCustomError, 'given up');\nend.\n");
  const std::string inc = (folder_.Path() / "scripts/inc/fail.kxs").string();
  EXPECT_EQ(Run("scripts/div.kxs"), "Runtime error: (12,5) divide by Zero");
  // Row 5, column 3 is the place of the `mod` statement in the include itself, not in the script
  // that includes it, which is why the include's path follows the text.
  EXPECT_EQ(Run("scripts/included.kxs"), "Runtime error: (5,3) divide by Zero in " + inc);
  EXPECT_EQ(Run("scripts/raise.kxs"), "Runtime error: (2,3) given up");
}

TEST_F(ScriptHostTest, ARoutineCalledByNameRaisesTheSameText) {
  Write("scripts/proc.kxs",
        "var calls: Integer;\nprocedure OnEvent(n: Integer);\nbegin\n  calls := calls + 1;\n  "
        "SystemLog(IntToStr(100 div n));\nend;\nbegin end.\n");
  auto host = HostFor("scripts/proc.kxs");
  host->CompileScript();
  host->ExecuteScript();
  // The name is found whatever its case: the script declares OnEvent. A name that is not there
  // gives a value that tests as false, as the last line checks.
  kpascal::ScriptProc proc = host->GetProcMethod("onevent");
  ASSERT_TRUE(proc);
  CallScriptProc(proc, 4);
  EXPECT_EQ(Logged(), std::vector<std::string>{"25"});
  EXPECT_EQ(ScriptErrorOf([&] { CallScriptProc(proc, 0); }), "Runtime error: (5,3) divide by Zero");
  EXPECT_FALSE(host->GetProcMethod("NotThere"));
}

TEST_F(ScriptHostTest, PluginsAreCalledInOrderCoreFirst) {
  Register<TRecordingPlugin>();
  Register<TSecondPlugin>();
  Write("scripts/order.kxs",
        "begin\n  SystemLog(AEcho('x') + ' ' + BEcho('y') + ' ' + IntToStr(BTwice(21)));\nend.\n");
  {
    // The host lives only in this inner block, so that its destruction, and with it the finalize
    // calls, can be checked after the closing brace.
    auto host = HostFor("scripts/order.kxs");
    // The two registered plug-ins and the core one, which the host adds itself and puts first.
    ASSERT_EQ(host->ScriptPlugins().size(), 3u);
    EXPECT_NE(dynamic_cast<TCoreScriptPlugin*>(host->ScriptPlugins()[0].get()), nullptr);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"A imports", "B imports"}));
    host->CompileScript();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"A imports", "B imports", "A functions", "B functions"}));
    host->ExecuteScript();
    EXPECT_EQ(Logged(), std::vector<std::string>{"A:x B:y 42"});
    // After the compile the registration window is closed.
    EXPECT_FALSE(host->AddFunction("function Late(n: Integer): Integer;", bindFunction<&Twice>()));
    // Drops the entries for imports and functions, leaving only what the host's destruction
    // records.
    gCalls.clear();
  }
  EXPECT_EQ(gCalls, (std::vector<std::string>{"A finalize", "B finalize"}));
  EXPECT_EQ(gAnswers, (std::vector<bool>{true, true, true, true}));
}

TEST_F(ScriptHostTest, AnUnregisteredPluginsFunctionIsAnUnknownIdentifier) {
  Write("scripts/missing.kxs", "begin\n  SystemLog(AEcho('x'));\nend.\n");
  // Column 13 is where AEcho begins, after two blanks and the ten characters of "SystemLog(".
  EXPECT_EQ(Run("scripts/missing.kxs"), "[Error] (2:13): Unknown identifier 'AEcho'\n\r");
}

TEST_F(ScriptHostTest, RefusedDeclarationsAnswerFalseAndAreUnknownAtUse) {
  Register<TRefusedPlugin>();
  for (const char* use : {"WrongResult(1)", "WrongParam(1)", "TooMany('a', 'b')"}) {
    // Each pass makes a new host whose plug-in adds its five answers again, so the list is emptied
    // first.
    gAnswers.clear();
    Write("scripts/refused.kxs", std::string("begin\n  SystemLog(") + use + ");\nend.\n");
    const std::string error = Run("scripts/refused.kxs");
    EXPECT_EQ(gAnswers, (std::vector<bool>{false, false, false, false, false}));
    EXPECT_NE(error.find("Unknown identifier"), std::string::npos) << use << ": " << error;
  }
}

TEST_F(ScriptHostTest, APluginFailingToRegisterLeavesCreateAndTheEarlierOnesAreFinalised) {
  Register<TRecordingPlugin>();
  Register<TFailingPlugin>();
  Register<TSecondPlugin>();
  // A baseline and not zero, as other instance objects may be alive at this point.
  const std::int64_t live = TInstanceObject::LiveCount();
  EXPECT_THROW(TKestrovaScript::Create(Ref<IInstanceData>(instance_.get())), std::runtime_error);
  // B is never reached, and F is not finalised because its own registration failed; only A, which
  // had completed its imports, is.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"A imports", "A finalize"}));
  EXPECT_EQ(TInstanceObject::LiveCount(), live) << "every plug-in made was released";
}

TEST_F(ScriptHostTest, StopRequestedFromAnotherThreadEndsTheScript) {
  Write("scripts/loop.kxs", "begin\n  SystemLog('started');\n  while True do ;\nend.\n");
  auto host = HostFor("scripts/loop.kxs");
  host->CompileScript();
  std::thread stopper([&] {
    // Waits for the script's first entry, so that the stop arrives while the script is running and
    // not before it has begun.
    while (instance_->Logger().Entries().empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    host->RequestStop();
  });
  const std::string error = ScriptErrorOf([&] { host->ExecuteScript(); });
  // The thread uses the host and the instance by reference, so it has to end before they go out of
  // scope.
  stopper.join();
  EXPECT_EQ(error, "Runtime error: (3,3) Script stopped");
}

TEST_F(ScriptHostTest, TheScriptingModuleRunsAFileInTheRunScriptFolder) {
  Write("run/once.kxs", "{$I lib.kxs}\nbegin\n  Hello;\nend.\n");
  Write("run/lib.kxs", "procedure Hello; begin SystemLog('hello'); end;\n");
  Write("run/fails.kxs", "var z: Integer;\nbegin\n  z := 0;\n  z := 1 div z;\nend.\n");
  // RunScript is given bare file names; this setting tells the module which folder they lie in.
  // The include lib.kxs is then found beside the script.
  instance_->Config().WriteString("defaultdirectories", "DefaultDirectories", "RunScript",
                                  (folder_.Path() / "run").string());
  Ref<TScriptingModule> module = Make<TScriptingModule>(Ref<IInstanceData>(instance_.get()));
  const fs::path before = fs::current_path();
  module->RunScript("once.kxs");
  EXPECT_EQ(Logged(), std::vector<std::string>{"hello"});
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_EQ(ScriptErrorOf([&] { module->RunScript("fails.kxs"); }), "Runtime error: (4,3) divide by Zero");
  // A missing main script is an EFOpenError, unlike a missing include, which is reported as a
  // compile error.
  EXPECT_THROW(module->RunScript("missing.kxs"), EFOpenError);
}

}  // namespace
}  // namespace kes::test
