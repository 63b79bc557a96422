// The notification scripts' life: the list loads its enabled scripts only when the instance
// starts in the playout run mode and unloads them at shutdown, a new file name reloads a script,
// files that cannot be loaded leave the object active without a script, and events run in the
// script's own thread, or on the GUI thread with "Threading" off.

#include <algorithm>
#include <string>
#include <vector>

#include "tests/scripting/notification/NotificationTestSupport.h"
#include "tests/support/FakeGuiLoop.h"

namespace kes::test {
namespace {

std::string LifeScript(const std::string& name) {
  return "procedure OnLoad; begin SystemLog('> load " + name + "'); end;\n" +
         "procedure OnUnload; begin SystemLog('> unload " + name + "'); end;\n" +
         "procedure OnShutdown; begin SystemLog('> shutdown " + name + "'); end;\n" +
         "procedure OnStartup; begin SystemLog('> startup " + name + "'); end;\n" +
         "procedure OnExecuteCommand(iCommand: string); begin SystemLog('> " + name +
         " ' + iCommand); end;\n";
}

class NotificationScriptTest : public NotificationFixture {};

TEST_F(NotificationScriptTest, TheListLoadsItsEnabledScriptsOnlyWhenThePlayoutStartsAndUnloadsAtShutdown) {
  Section(0, "Filename", Script("a.kxs", LifeScript("a")));
  Section(1, "Filename", Script("b.kxs", LifeScript("b")));
  Section(1, "Enabled", "off");
  Section(2, "Filename", Script("c.kxs", LifeScript("c")));
  Ref<TNotificationScriptList> list = LoadList();
  ASSERT_EQ(list->GetCount(), 3) << "sections without a Type key take the category's only class";

  Startup(list, TRunMode::rmConfig);
  Startup(list, TRunMode::rmDatabase);
  Announce(list, MakeMessage("INSTANCE_STARTUP", 0));  // the main window's broadcast, without a mode
  EXPECT_FALSE(list->GetActive());
  EXPECT_TRUE(Said().empty());

  Startup(list, TRunMode::rmPlayout);
  EXPECT_TRUE(list->GetActive());
  EXPECT_EQ(Said(), (std::vector<std::string>{"load a", "load c"}))
      << "in list order, in the announcing thread";
  // The main window's broadcast reaches the loaded scripts: ONSTARTUP.
  Broadcast("INSTANCE_STARTUP");
  ASSERT_TRUE(SaidAtLeast(4));
  Broadcast("EXECUTE", {Variant(std::string("PLAY"))});
  ASSERT_TRUE(SaidAtLeast(6));
  const std::vector<std::string> said = Said();
  std::vector<std::string> events(said.begin() + 2, said.end());
  std::sort(events.begin(), events.end());  // two threads: their order is free
  EXPECT_EQ(events, (std::vector<std::string>{"a PLAY", "c PLAY", "startup a", "startup c"}));

  instance_->Logger().Clear();
  Shutdown(list);
  EXPECT_FALSE(list->GetActive());
  EXPECT_EQ(Said(), (std::vector<std::string>{"shutdown a", "unload a", "shutdown c", "unload c"}));

  // Unloading otherwise (the list made inactive by its owner) is no shutdown.
  instance_->Logger().Clear();
  list->SetActive(true);
  list->SetActive(false);
  EXPECT_EQ(Said(), (std::vector<std::string>{"load a", "load c", "unload a", "unload c"}));

  // Saved as the sections it came from, without a Type key.
  instance_->Config().EraseCategory(kNotificationScriptCategory);
  list->SaveConfig(kNotificationScriptCategory, kNotificationScriptSectionPattern);
  EXPECT_EQ(
      instance_->Config().ReadString(kNotificationScriptCategory, "NotificationScript2", "Filename", ""),
      (folder_.Path() / "c.kxs").string());
  EXPECT_EQ(instance_->Config().ReadString(kNotificationScriptCategory, "NotificationScript1", "Enabled", ""),
            "off");
  EXPECT_EQ(
      instance_->Config().ReadString(kNotificationScriptCategory, "NotificationScript0", "Type", "none"),
      "none");
}

TEST_F(NotificationScriptTest, ANewFileNameUnloadsTheScriptAndLoadsTheNewFile) {
  Ref<TNotificationScript> script = Loaded(Script("a.kxs", LifeScript("a")));
  script->SetFilename(Script("b.kxs", LifeScript("b")));
  EXPECT_EQ(Said(), (std::vector<std::string>{"load a", "unload a", "load b"}));
  script->SetFilename(script->GetFilename());
  EXPECT_EQ(Said().size(), 3u) << "the same name changes nothing";
  Broadcast("EXECUTE", {Variant(std::string("NEXT"))});
  ASSERT_TRUE(SaidAtLeast(4));
  EXPECT_EQ(Said().back(), "b NEXT");
  script->SetEnabled(false);
  EXPECT_EQ(Said().back(), "unload b");
  EXPECT_FALSE(script->Loaded());
}

TEST_F(NotificationScriptTest, AScriptThatCannotBeLoadedLeavesTheObjectActiveWithoutAScript) {
  const std::string broken = Script("broken.kxs", "procedure OnLoad; begin SystemLog('> never') end\n");
  const std::string empty = Script("empty.kxs", "");
  struct Case {
    std::string fileName;
    std::string logged;  // the start of the error entry
  };
  const std::vector<Case> cases = {
      {"", "Error loading notification script : File name is not specified"},
      {(folder_.Path() / "missing.kxs").string(),
       "Error loading notification script " + (folder_.Path() / "missing.kxs").string() + ": "},
      {broken, "Error loading notification script " + broken + ": [Error] (2:2)"},
  };
  for (const Case& c : cases) {
    instance_->Logger().Clear();
    Ref<TNotificationScript> script = Loaded(c.fileName);
    EXPECT_TRUE(script->GetActive()) << c.fileName;
    EXPECT_FALSE(script->Loaded()) << c.fileName;
    const std::vector<std::string> errors = LoggedAs(lcError);
    ASSERT_EQ(errors.size(), 1u) << c.fileName;
    EXPECT_EQ(errors[0].substr(0, c.logged.size()), c.logged);
    Broadcast("EXECUTE", {Variant(std::string("X"))});  // ignored without a script
  }
  // An empty file is a script without events: it loads.
  instance_->Logger().Clear();
  Ref<TNotificationScript> script = Loaded(empty);
  EXPECT_TRUE(script->Loaded());
  EXPECT_EQ(LoggedAs(lcInfo), (std::vector<std::string>{"Loaded notification script " + empty}));
}

TEST_F(NotificationScriptTest, ErrorsOfEventsAreLoggedWithoutURLPasswordsAndTheScriptGoesOn) {
  const std::string file =
      Script("fails.kxs",
             "var n: Integer;\n"
             "procedure OnExecuteCommand(iCommand: string);\n"
             "begin\n"
             "  n := n + 1;\n"
             "  if n = 1 then n := n div (n - 1);\n"
             "  SystemLog('> ' + iCommand);\n"
             "end;\n"
             "procedure OnLoad(iWrong: Integer); begin SystemLog('> never'); end;\n"
             "procedure OnPlayerStart(a, b: string); begin SystemLog('> never'); end;\n");
  Ref<TNotificationScript> script = Loaded(file);
  ASSERT_TRUE(script->Loaded());
  EXPECT_EQ(LoggedAs(lcWarning),
            (std::vector<std::string>{"Event procedure ONPLAYERSTART has the wrong parameters",
                                      "Event procedure ONLOAD has the wrong parameters"}));
  EXPECT_TRUE(LoggedAs(lcError).empty());
  instance_->Logger().Clear();
  Broadcast("EXECUTE", {Variant(std::string("RPC http://user:secret@host/rpc?x=1"))});
  ASSERT_TRUE(WaitUntil([&] { return !LoggedAs(lcError).empty(); }));
  const std::string error = LoggedAs(lcError).front();
  EXPECT_EQ(error, "Runtime error \"Runtime error: (5,17) divide by Zero\" in notification script " + file +
                       ", handling message: EXECUTE 0000000000000000 RPC http://user:***@host/rpc?x=1");
  Broadcast("EXECUTE", {Variant(std::string("AGAIN"))});
  ASSERT_TRUE(SaidAtLeast(1));
  EXPECT_EQ(Said(), (std::vector<std::string>{"AGAIN"}));
}

TEST_F(NotificationScriptTest, WithThreadingOffEventsRunOnTheGuiThread) {
  FakeGuiLoop loop;
  instance_->Config().WriteOnOff(kNotificationScriptCategory, kNotificationScriptsSection, "Threading",
                                 false);
  Ref<TNotificationScript> script = Loaded(Script("gui.kxs", LifeScript("gui")));
  ASSERT_EQ(Said(), (std::vector<std::string>{"load gui"}));
  Broadcast("EXECUTE", {Variant(std::string("ONE"))});
  Broadcast("EXECUTE", {Variant(std::string("TWO"))});
  EXPECT_FALSE(WaitUntil([&] { return Said().size() > 1; }, std::chrono::milliseconds(200)))
      << "nothing runs until the GUI loop delivers";
  loop.RunPending();
  EXPECT_EQ(Said(), (std::vector<std::string>{"load gui", "gui ONE", "gui TWO"}));
  script->SetActive(false);
  EXPECT_EQ(Said().back(), "unload gui");
}

}  // namespace
}  // namespace kes::test
