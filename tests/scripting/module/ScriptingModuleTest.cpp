// The scripting module on the program's real instance (every module loaded, INI settings in a
// temporary root folder): RUNSCRIPT commands from the remote controller, their order and
// thread, their error texts, and shutdown while a script runs away.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/KestrovaInstance.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "core/interfaces/IScripting.h"
#include "core/messaging/SimpleThread.h"
#include "core/tools/FileTools.h"
#include "core/tools/ModelTools.h"
#include "tests/scripting/ThreadNamePlugin.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

namespace fs = std::filesystem;

/// A TKestrovaInstance on a temporary root folder, initialised with the program's modules; the
/// "RunScript" default folder is <temp>/scripts, and scripts may call ThreadName. Test thread.
class ScriptingModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.Path() / "root" / "config");
    fs::create_directories(scripts_);
    Start();
  }
  /// A new instance on the root folder, initialised (the settings on disk are read anew).
  void Start() {
    instance_ = Make<TKestrovaInstance>((folder_.Path() / "root").string() + "/");
    instance_->Initialize();
    instance_->GetConfig()->WriteString(ccDefaultDirectories, "DefaultDirectories", "RunScript",
                                        scripts_.string());
    instance_->GetFactory()->RegisterClass(IScriptPlugin::IID,
                                           test::TThreadNameScriptPlugin::ClassRef().GetFactoryClass(), 0);
  }
  void TearDown() override { Stop(); }
  void Stop() {
    if (!instance_) return;
    instance_->Finalize();
    instance_ = nullptr;
  }

  /// Writes a script into the scripts folder and answers its full name.
  std::string Script(const std::string& name, const std::string& text) {
    const fs::path file = scripts_ / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }
  void Command(const std::string& text) { instance_->GetRemoteController()->ExecuteCommand(text); }

  /// The system log's lines that scripts wrote ("kxs ...") and the module's error lines, in order.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    Ref<ILogEntryList> entries = Entries();
    for (std::int32_t i = 0; i < entries->GetCount(); ++i) {
      const std::string text = entries->GetItem(i)->GetMessage();
      if (text.starts_with("kxs ") || text.starts_with("Error running script")) lines.push_back(text);
    }
    return lines;
  }
  Ref<ILogEntryList> Entries() { return As<ILoggerEx>(instance_->GetLogger())->GetEntries(); }
  /// Waits until the last line is `last` (the module's thread runs the commands).
  std::vector<std::string> LinesUpTo(const std::string& last) {
    test::WaitUntil([&] {
      const std::vector<std::string> lines = Lines();
      return !lines.empty() && lines.back() == last;
    });
    return Lines();
  }

  test::TempFolder folder_{"kestrova-scripting-module"};
  fs::path scripts_ = folder_.Path() / "scripts";
  Ref<TKestrovaInstance> instance_;
};

TEST_F(ScriptingModuleTest, ACommandRunsAFileWhoseNameHoldsABlank) {
  const std::string file = Script("my show.kxs", "begin\n  SystemLog('kxs my show');\nend.\n");
  Command("RUNSCRIPT " + file);
  EXPECT_EQ(LinesUpTo("kxs my show"), std::vector<std::string>{"kxs my show"});
}

TEST_F(ScriptingModuleTest, CommandsOfOneTextRunOneAfterAnotherInTheModulesThread) {
  // b sleeps first: were the commands run side by side, c would log before it.
  Script("b.kxs", "begin\n  Sleep(200);\n  SystemLog('kxs b ' + ThreadName);\nend.\n");
  Script("c.kxs", "begin\n  SystemLog('kxs c ' + ThreadName);\nend.\n");
  Command("A;RUNSCRIPT b.kxs;RUNSCRIPT c.kxs");
  EXPECT_EQ(LinesUpTo("kxs c MessageThread TScriptingModule"),
            (std::vector<std::string>{"kxs b MessageThread TScriptingModule",
                                      "kxs c MessageThread TScriptingModule"}));
}

TEST_F(ScriptingModuleTest, OnlyTheWordInCapitalsAndOneWhitespaceStartARun) {
  struct Case {
    std::string command;  // as the remote controller hands it on (trimmed, split at ";")
    std::string logged;   // the line of the script that ran, "" when none may run
  };
  const std::pair<std::string, std::string> files[] = {{"x.kxs", "kxs x"},
                                                       {" lead.kxs", "kxs lead"},
                                                       {"tab.kxs", "kxs tab"},
                                                       {"two\nlines.kxs", "kxs two lines"}};
  for (const auto& [name, line] : files)
    Script(name, "begin\n  SystemLog('" + line + "');\nend.\n");
  fs::create_directories(scripts_ / "sub");
  Script("sub/y.kxs", "begin\n  SystemLog('kxs sub y');\nend.\n");
  const Case cases[] = {
      {"RUNSCRIPT x.kxs", "kxs x"},
      {"RUNSCRIPT  lead.kxs", "kxs lead"},  // the second blank belongs to the name
      {"RUNSCRIPT\ttab.kxs", "kxs tab"},
      {"RUNSCRIPT two\nlines.kxs", "kxs two lines"},  // the name is taken to the end of the text
      {"RUNSCRIPT sub\\y.kxs", "kxs sub y"},          // "\" separates folders
      {"runscript x.kxs", ""},
      {"RunScript x.kxs", ""},
      {"RUNSCRIPT", ""},
      {"RUNSCRIPTx.kxs", ""},
      {"XRUNSCRIPT x.kxs", ""},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    Command(c.command);
    if (!c.logged.empty()) expected.push_back(c.logged);
  }
  // The commands run in order: once the last one has logged, every earlier one has had its turn.
  Script("end.kxs", "begin\n  SystemLog('kxs end');\nend.\n");
  Command("RUNSCRIPT end.kxs");
  expected.push_back("kxs end");
  EXPECT_EQ(LinesUpTo("kxs end"), expected);
}

TEST_F(ScriptingModuleTest, FailuresAreLoggedWithTheFileAndTheRunsText) {
  Script("rt.kxs",
         "var\n  z: Integer;\n\n\n\n\n\n\n\nbegin\n  z := 0;\n    z := 1 div z;\n  SystemLog('kxs "
         "after');\nend.\n");
  Script("syntax.kxs", "begin\n  x := ;\nend.\n");
  Script("end.kxs", "begin\n  SystemLog('kxs end');\nend.\n");
  Command("RUNSCRIPT rt.kxs;RUNSCRIPT missing.kxs;RUNSCRIPT syntax.kxs;RUNSCRIPT rt.kxs;RUNSCRIPT end.kxs");
  const std::string openError = test::ErrorOf([&] { ReadTextFile(scripts_ / "missing.kxs"); });
  ASSERT_NE(openError, "(no error)");
  const std::string runtime = "Error running script rt.kxs: Runtime error: (12,5) divide by Zero";
  const std::vector<std::string> lines = LinesUpTo("kxs end");
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], runtime);
  EXPECT_EQ(lines[1], "Error running script missing.kxs: " + openError);
  EXPECT_TRUE(lines[2].starts_with("Error running script syntax.kxs: [Error]")) << lines[2];
  EXPECT_EQ(lines[3], runtime) << "a failed run leaves nothing behind for the next";
  Ref<ILogEntryList> entries = Entries();
  for (std::int32_t i = 0; i < entries->GetCount(); ++i) {
    Ref<ILogEntry> entry = entries->GetItem(i);
    if (entry->GetMessage().starts_with("Error running script")) {
      EXPECT_EQ(entry->GetCategory(), lcError);
    }
  }
}

TEST_F(ScriptingModuleTest, ShutdownEndsARunawayScriptWithinTwoSeconds) {
  Script("loop.kxs", "begin\n  SystemLog('kxs looping');\n  while True do;\nend.\n");
  // Leaves a file behind when it runs (the system log is gone by then).
  Script("later.kxs",
         "var s: TStringList;\nbegin\n  s := TStringList.Create;\n  s.Add('ran');\n"
         "  s.SaveToFile('later.txt');\n  s.Free;\nend.\n");
  Command("RUNSCRIPT loop.kxs;RUNSCRIPT later.kxs");
  ASSERT_EQ(LinesUpTo("kxs looping"), std::vector<std::string>{"kxs looping"});
  const auto moduleThread = [] {
    for (const auto& [tid, name] : ThreadRegistry::All())
      if (name == "MessageThread TScriptingModule") return true;
    return false;
  };
  ASSERT_TRUE(moduleThread());
  const auto start = std::chrono::steady_clock::now();
  instance_->Finalize();
  instance_ = nullptr;
  // The script ends, its module goes and with it the module's thread.
  const bool ended = test::WaitUntil([&] { return !moduleThread(); }, std::chrono::seconds(2));
  EXPECT_TRUE(ended) << "the script still runs";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The command queued behind the runaway script was not started once shutdown had begun.
  EXPECT_FALSE(fs::exists(scripts_ / "later.txt"));
}

TEST_F(ScriptingModuleTest, NotificationScriptsLoadWithTheOnAirProgramAndUnloadAtShutdown) {
  const std::string notify = Script("notify.kxs",
                                    "procedure OnLoad;\nbegin\n  SystemLog('kxs onload');\nend;\n"
                                    "procedure OnUnload;\nbegin\n  SystemLog('kxs onunload');\nend;\n");
  Stop();
  {
    Ref<TIniFileConfiguration> config =
        Make<TIniFileConfiguration>((folder_.Path() / "root" / "config").string());
    config->WriteString("scripting", "NotificationScript0", "Filename", notify);
    ASSERT_TRUE(config->Flush());
  }
  struct Case {
    TRunMode mode;
    bool announceShutdown;  // else the instance is finalised without the announcement
    std::vector<std::string> atStartup, atEnd;
  };
  const Case cases[] = {
      {TRunMode::rmPlayout, true, {"kxs onload"}, {"kxs onload", "kxs onunload"}},
      {TRunMode::rmPlayout, false, {"kxs onload"}, {"kxs onload", "kxs onunload"}},
      {TRunMode::rmDatabase, true, {}, {}},
      {TRunMode::rmConfig, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Start();
    Ref<IScriptingModule> module =
        As<IScriptingModule>(FindModule(Ref<IInstanceData>(instance_.get()), IScriptingModule::IID, true));
    Ref<INotificationScriptList> scripts = module->GetNotificationScripts();
    ASSERT_TRUE(scripts);
    ASSERT_EQ(scripts->GetCount(), 1);
    EXPECT_EQ(As<INotificationScript>(scripts->GetListItem(0))->GetFilename(), notify);
    instance_->Startup(c.mode);
    EXPECT_EQ(Lines(), c.atStartup);
    Ref<ILogEntryList> entries = Entries();
    if (c.announceShutdown) instance_->Shutdown();
    Stop();
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetMessage().starts_with("kxs "))
        lines.push_back(entries->GetItem(i)->GetMessage());
    EXPECT_EQ(lines, c.atEnd);
    EXPECT_FALSE(module->GetNotificationScripts()) << "the list goes with Finalize";
  }
}

}  // namespace
}  // namespace kes
