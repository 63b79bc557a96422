// The run-script action in action lists, on a test instance whose module list holds the real
// scripting module: expanded file names, errors that reach the list runner, the script
// function RunScript inside a script, and the stop at the module's Finalize.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/interfaces/IActions.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/SimpleThread.h"
#include "core/module/ModuleList.h"
#include "core/tools/ModelTools.h"
#include "playout/actions/RunScriptAction.h"
#include "scripting/ScriptingModule.h"
#include "tests/playout/actions/ActionTestSupport.h"
#include "tests/scripting/ThreadNamePlugin.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

namespace fs = std::filesystem;

/// The action test base with the scripting module loaded, its "RunScript" default folder in a
/// temporary folder, and the ThreadName script function. Test thread.
class RunScriptActionTest : public ::testing::Test, protected test::ActionTestBase {
 protected:
  RunScriptActionTest() {
    factory_.RegisterClass(IAction::IID, TRunScriptAction::ClassRef().GetFactoryClass(), 0);
    factory_.RegisterClass(IScriptPlugin::IID, test::TThreadNameScriptPlugin::ClassRef().GetFactoryClass(),
                           0);
    modules_->Add(Ref<IModule>(module_.get()));
    instance_->SetModules(Ref<IModuleList>(modules_.get()));
    instance_->Config().WriteString(ccDefaultDirectories, "DefaultDirectories", "RunScript",
                                    folder_.Path().string());
  }
  ~RunScriptActionTest() override {
    instance_->SetModules(nullptr);
    modules_ = nullptr;
    module_ = nullptr;
  }

  void Script(const std::string& name, const std::string& text) {
    std::ofstream(folder_.Path() / name, std::ios::binary) << text;
  }
  /// A run-script action for `file`, made through the factory as a list would make it.
  Ref<IFileAction> RunScript(const std::string& file) {
    Ref<IFileAction> action =
        As<IFileAction>(CreateObjectByClassName(data_, factory_.GetClasses(IAction::IID), "RunScript"));
    action->SetValue(file);
    return action;
  }
  /// The texts of the system log's entries of `category`, in order.
  std::vector<std::string> Logged(TLogCategory category) {
    std::vector<std::string> texts;
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.category == category) texts.push_back(entry.text);
    return texts;
  }

  test::TempFolder folder_{"kestrova-run-script-action"};
  Ref<TScriptingModule> module_ = Make<TScriptingModule>(data_);
  Ref<TModuleList> modules_ = Make<TModuleList>();
};

TEST_F(RunScriptActionTest, ClassTextsAndTheScriptFileFilter) {
  const std::vector<Ref<IFactoryClass>> classes = factory_.GetClasses(IAction::IID);
  const auto cls = std::find_if(classes.begin(), classes.end(),
                                [](const Ref<IFactoryClass>& c) { return c->GetClassID() == "RunScript"; });
  ASSERT_NE(cls, classes.end());
  EXPECT_EQ((*cls)->GetClassDescription(), "Run script");
  EXPECT_EQ((*cls)->GetClassCategory(), "Miscellaneous");
  Ref<IFileAction> action = RunScript("a.kxs");
  EXPECT_EQ(action->GetCaption(), "Run script (a.kxs)");
  EXPECT_EQ(action->GetFileFilter(), GetScriptFileFilter());
}

TEST_F(RunScriptActionTest, TheFileNameIsExpandedForTheListsTimeOffset) {
  Script("news-20261221.kxs", "begin\n  SystemLog('21st');\nend.\n");
  Script("news-20261222.kxs", "begin\n  SystemLog('22nd');\nend.\n");
  ManualTime().SetNow(EncodeDateTime(2026, 12, 21, 23, 59, 30));
  Ref<IFileAction> action = RunScript("news-%Y%M%D.kxs");
  action->SetUseVariables(true);
  Ref<IActionList> list = ListOf({action});
  list->Execute(0, 0);
  list->Execute(0, 30);  // half a minute later it is the next day
  EXPECT_EQ(Logged(lcInfo), (std::vector<std::string>{"21st", "22nd"}));

  // Without the option the name is taken as it stands, and there is no such file.
  action->SetUseVariables(false);
  list->Execute(0, 30);
  const std::vector<std::string> errors = Logged(lcError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Error executing action Run script (news-%Y%M%D.kxs): ")) << errors[0];
  EXPECT_NE(errors[0].find("news-%Y%M%D.kxs", 50), std::string::npos) << "the open error names the file";
}

TEST_F(RunScriptActionTest, ACompileErrorReachesTheListRunnerAndTheNextActionRuns) {
  Script("broken.kxs", "begin\n  x := ;\nend.\n");
  Script("ok.kxs", "begin\n  SystemLog('ok');\nend.\n");
  ListOf({RunScript("broken.kxs"), RunScript("ok.kxs")})->Execute(0, 0);
  const std::vector<std::string> errors = Logged(lcError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Error executing action Run script (broken.kxs): [Error]")) << errors[0];
  EXPECT_EQ(Logged(lcInfo), std::vector<std::string>{"ok"});
}

TEST_F(RunScriptActionTest, TheScriptFunctionRunsAnotherFileInTheSameThreadAndRaisesItsError) {
  Script("outer.kxs",
         "begin\n"
         "  SystemLog('outer ' + ThreadName);\n"
         "  RunScript('inner.kxs');\n"
         "  SystemLog('outer again');\n"
         "  RunScript('failing.kxs');\n"
         "  SystemLog('never');\n"
         "end.\n");
  Script("inner.kxs", "begin\n  SystemLog('inner ' + ThreadName);\nend.\n");
  Script("failing.kxs", "var z: Integer;\nbegin\n  z := 0;\n  z := 1 div z;\nend.\n");
  Ref<IFileAction> action = RunScript("outer.kxs");
  std::string error = "(no error)";
  TSimpleThread worker(true, [&](TThreadContext&) {
    try {
      action->Execute(0, 0);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  worker.SetName("RunScript test worker");
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(Logged(lcInfo), (std::vector<std::string>{"outer RunScript test worker",
                                                      "inner RunScript test worker", "outer again"}));
  EXPECT_TRUE(error.starts_with("Runtime error: (5,3) ")) << error;
  EXPECT_NE(error.find("Runtime error: (4,3) divide by Zero"), std::string::npos) << error;
}

TEST_F(RunScriptActionTest, TheModulesFinalizeStopsAScriptThatAnActionRuns) {
  Script("loop.kxs", "begin\n  SystemLog('looping');\n  while True do;\nend.\n");
  Ref<IFileAction> action = RunScript("loop.kxs");
  std::string error = "(no error)";
  TSimpleThread worker(false, [&](TThreadContext&) {
    try {
      action->Execute(0, 0);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  ASSERT_TRUE(test::WaitUntil([&] { return !Logged(lcInfo).empty(); }));
  module_->Finalize();
  worker.WaitFor();
  EXPECT_EQ(error, "Runtime error: (3,3) Script stopped");
  // A run asked for after Finalize does not start.
  EXPECT_EQ(test::ErrorOf([&] { action->Execute(0, 0); }), "Runtime error: (0,0) Script stopped");
  EXPECT_EQ(Logged(lcInfo), std::vector<std::string>{"looping"});
}

}  // namespace
}  // namespace kes
