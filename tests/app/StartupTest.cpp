/*
 * Tests the start of the program inside the test process, from its parts to the whole: reading the
 * switches, settling the root folder, then RunProgram itself. RunProgram gets its surroundings
 * through hooks, so the fixture can hand it a test instance and collect its messages instead of
 * showing them. The window classes are fakes that count their runs and return at once. The tests
 * then compare the exit status, the messages, the counters and the folders on disk.
 */
#include "app/Startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/factory/Factory.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

namespace fs = std::filesystem;

TEST(StartupArgumentsTest, SwitchesAndTheirValues) {
  struct Case {
    std::vector<std::string> arguments;
    std::string rootFolder;
    std::string mode;
  };
  // An empty string means that the switch was not given; the default is chosen later. Unknown
  // arguments such as "-o" and its value are passed over without an error.
  const Case cases[] = {
      {{}, "", ""},
      {{"-rootfolder", "/a", "-mode", "config"}, "/a", "config"},
      {{"-rootfolder", "/a", "-rootfolder", "/b"}, "/b", ""},  // the later one wins
      {{"-mode", "db", "-mode"}, "", "db"},                    // a switch at the very end has no value
      {{"-mode"}, "", ""},
      {{"-MODE", "db", "-RootFolder", "/x"}, "", ""},     // compared with case
      {{"-rootfolder", "-mode", "tag"}, "-mode", "tag"},  // a value is tested as a switch too
      {{"-o", "desk.kxd", "-mode", "playout"}, "", "playout"},
  };
  for (const Case& c : cases) {
    const TStartupArguments settled = ReadStartupArguments(c.arguments);
    EXPECT_EQ(settled.rootFolder, c.rootFolder) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(settled.mode, c.mode) << ::testing::PrintToString(c.arguments);
  }
}

TEST(StartupRootFolderTest, CommandLineProgramFolderOrUserData) {
  test::TempFolder folder;
  const std::string program = folder.File("bin");
  fs::create_directories(program);
  // The program folder exists but has no config folder, so the root falls back to the user data
  // folder with the program name and version appended.
  EXPECT_EQ(SettleRootFolder("", program, "/home/u/.local/share/", "0.1"),
            "/home/u/.local/share/Kestrova/0.1/");
  // This folder alone makes the program folder the root, as the same call now shows.
  fs::create_directories(program + "/config");
  EXPECT_EQ(SettleRootFolder("", program, "/home/u/.local/share/", "0.1"), program + "/");
  // The command line wins although the program folder still has its config folder, and a missing
  // trailing slash is added.
  EXPECT_EQ(SettleRootFolder("/srv/radio", program, "/d/", "0.1"), "/srv/radio/");
  const fs::path cwd = fs::current_path();
  // A relative root is resolved against the current folder. "station/.." is folded away although
  // "station" was never created.
  fs::current_path(folder.Path());
  EXPECT_EQ(SettleRootFolder("station/../studio", program, "/d/", "0.1"), folder.File("studio") + "/");
  // The current folder belongs to the whole process and the temporary one goes away with the test.
  // The check above is an EXPECT, so this line is reached even if it fails.
  fs::current_path(cwd);
}

/// A main-window class that records its runs.
class FakeWindowClass final : public TInterfacedObject, public virtual IMainWindowClass {
 public:
  // Keeps a reference to the caller's counter, which has to outlive every call of Run.
  FakeWindowClass(std::string mode, int& runs) : mode_(std::move(mode)), runs_(runs) {}
  std::string GetClassID() override { return mode_; }
  std::string GetClassDescription() override { return mode_; }
  std::string GetClassCategory() override { return "Main window"; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>&) override { return nullptr; }
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>&, const TVariantArray&) override {
    return nullptr;
  }
  // Returns immediately where a real window would stay open, so RunProgram comes back to the test.
  void Run(const Ref<IInstanceData>& instance) override {
    EXPECT_TRUE(instance);
    ++runs_;
  }

 private:
  std::string mode_;
  int& runs_;
};

class RunProgramTest : public ::testing::Test {
 protected:
  // The factory needs the instance to be built, and the instance then has to be told about the
  // factory; hence this order.
  void SetUp() override {
    instance_ = test::MakeTestInstance();
    factory_ = std::make_unique<TFactory>(Ref<IInstanceData>(instance_.get()));
    instance_->SetFactory(factory_.get());
  }
  void TearDown() override {
    // The instance holds only a plain pointer to the factory, so it is cleared before the factory
    // is destroyed.
    instance_->SetFactory(nullptr);
    factory_.reset();
  }
  void Register(const std::string& mode, int& runs) {
    // The last argument is the same for all classes, so two classes of one mode differ only in the
    // order of registration.
    factory_->RegisterClass(IMainWindowClass::IID, Make<FakeWindowClass>(mode, runs), 0);
  }
  int Run(const std::vector<std::string>& arguments) {
    // Leaves only the messages of the latest run. `createdFor_` is not cleared and keeps its
    // folder if a run ends before an instance is made.
    messages_.clear();
    TStartupHooks hooks;
    hooks.createInstance = [&](const std::string& rootFolder) {
      createdFor_ = rootFolder;
      // Each run gets the same instance, so settings a test writes beforehand are seen by
      // RunProgram and last into the next run.
      return Ref<IInstanceData>(instance_.get());
    };
    hooks.showMessage = [&](const std::string& message) { messages_.push_back(message); };
    return RunProgram(arguments, hooks);
  }

  test::TempFolder folder_;
  Ref<test::TestInstance> instance_;
  std::unique_ptr<TFactory> factory_;
  std::vector<std::string> messages_;
  std::string createdFor_;
};

TEST_F(RunProgramTest, RunsTheLastClassOfTheModeAfterCreatingTheFolders) {
  int first = 0, last = 0, other = 0;
  Register("playout", first);
  Register("config", other);
  Register("playout", last);
  const std::string root = folder_.File("new/root");
  // Without -mode and without a layout category the mode is "playout". Two classes have that mode,
  // and only the later one may run.
  EXPECT_EQ(Run({"-rootfolder", root}), kExitOk);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(createdFor_, root + "/");
  EXPECT_TRUE(fs::is_directory(root + "/config"));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(other, 0);

  // With a layout category on disk and no -mode, the mode is "layout".
  int layout = 0;
  Register("layout", layout);
  // The key and its value do not matter; writing anything brings the category into being.
  instance_->Config().WriteString(ccLayout, "General", "Anything", "1");
  EXPECT_EQ(Run({"-rootfolder", root}), kExitOk);
  EXPECT_EQ(layout, 1);
}

TEST_F(RunProgramTest, FailuresAreReportedWithTheirStatus) {
  // No window class is registered in this test, so any mode would be missing.
  EXPECT_EQ(Run({"-rootfolder", folder_.File(""), "-mode", "nosuch"}), kExitNoMode);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("nosuch"), std::string::npos);
  EXPECT_NE(messages_[0].find("not available"), std::string::npos);

  std::ofstream(folder_.File("file")) << "x";
  // The parent is a regular file, so the folder cannot be created and no instance is asked for.
  EXPECT_EQ(Run({"-rootfolder", folder_.File("file/root")}), kExitFolderError);
  EXPECT_EQ(messages_,
            std::vector<std::string>{"Fatal: Unable to create root folder " + folder_.File("file/root/")});

  // Needs hooks of its own, because those of the fixture's Run hand out a working instance.
  TStartupHooks failing;
  std::vector<std::string> shown;
  failing.createInstance = [](const std::string&) -> Ref<IInstanceData> { throw EMessage("no config"); };
  failing.showMessage = [&](const std::string& message) { shown.push_back(message); };
  EXPECT_EQ(RunProgram({"-rootfolder", folder_.File("r")}, failing), kExitInstanceError);
  EXPECT_EQ(shown, std::vector<std::string>{"Error creating Kestrova instance: no config"});
}

TEST_F(RunProgramTest, FreezeTimeoutIsReadInSeconds) {
  int runs = 0;
  // Without a class for the default mode the runs below would not end with kExitOk.
  Register("playout", runs);
  struct Case {
    const char* seconds;
    int ms;
  };
  // The empty case must come first: it writes nothing and so reads the default of 60000 ms, while
  // later values stay in the configuration. "5" becomes 5000, and "-3" is raised to 0.
  for (const Case c : {Case{"", 60000}, Case{"5", 5000}, Case{"-3", 0}, Case{"0", 0}}) {
    if (*c.seconds) instance_->Config().WriteString(ccMain, "Options", "FreezeTimeout", c.seconds);
    EXPECT_EQ(Run({"-rootfolder", folder_.File("")}), kExitOk);
    EXPECT_EQ(ProgramFreezeTimeoutMs(), c.ms) << c.seconds;
  }
}

}  // namespace
}  // namespace kes
