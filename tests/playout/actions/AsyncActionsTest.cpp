/*
 * Exercises action lists on a real instance whose asynchronous queue has its own thread, together
 * with the standard list files in the config folder. Work is handed over with ExecuteAsync or by
 * switching on air, runs on the instance's thread and is observed through the process-wide
 * journal. A gate can hold that thread while a test queues and edits lists, and a marker queued
 * last shows that earlier work has finished. Tests therefore wait for the journal before they
 * compare it, and the fixture finalises the instance before its members go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/instance/InstanceData.h"
#include "core/instance/StandardActionList.h"
#include "core/interfaces/IRemoteController.h"
#include "core/tools/FileTools.h"
#include "tests/playout/actions/ActionTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

// The folder comes from a macro set by the build. It holds OnAirActions.kxa, which the tests copy
// or read but do not change.
const std::filesystem::path kFixtures = KES_ACTION_FIXTURES;

/// A real instance (its asynchronous queue has its own thread) on a temporary root folder, with
/// settings in memory and a capturing system log. Made and finalised by the test thread.
class TActionsInstance final : public TInstanceData {
 public:
  explicit TActionsInstance(std::string root) : TInstanceData(std::move(root)) {}
  std::string GetProductName() override { return "Kestrova"; }
  Ref<ILogger> GetLogger() override { return log_; }
  test::CapturingLogger& Log() { return *log_; }

 protected:
  std::string ClassName() const override { return "TActionsInstance"; }
  Ref<IConfiguration> CreateConfig() override { return Make<test::MemoryConfiguration>(); }

 private:
  // Made after the TInstanceData constructor has finished. Virtual calls from that constructor do
  // not reach the overrides of this class, so GetLogger never hands out this member before it
  // exists.
  Ref<test::CapturingLogger> log_ = Make<test::CapturingLogger>();
};

/// Work that holds the asynchronous thread until the test opens it (5 s at most).
class TGate final : public TInterfacedObject, public virtual IRunnable {
 public:
  void Run() override {
    // Waiting on the condition releases the mutex, which lets WaitEntered and Open take it while
    // the thread is held here. If Open came first, the predicate is already true and Run returns
    // at once. The time limit keeps a test that fails before Open from blocking the thread for
    // good.
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, test::kPatience, [this] { return open_; });
  }
  bool WaitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kPatience, [this] { return entered_; });
  }
  void Open() {
    {
      // The flag changes under the mutex, so a waiter cannot test it, find it false and then miss
      // the notification before it sleeps.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

/// Work that notes `text` in the journal: what was queued before it has run when it appears.
class TMarker final : public TInterfacedObject, public virtual IRunnable {
 public:
  explicit TMarker(std::string text) : text_(std::move(text)) {}
  void Run() override { test::ActionJournal::Get().Add({text_, 0, 0, ""}); }

 private:
  std::string text_;
};

class AsyncActionsTest : public ::testing::Test {
 protected:
  // The config folder must exist before WriteConfigFile is used, since an output stream creates no
  // directories. The test classes go into the instance's own factory so that class names such as
  // "Journal" in the files can be resolved. The "Show" value is what the fixture title "on air:
  // %R{Show}" expands to.
  AsyncActionsTest() {
    std::filesystem::create_directories(folder_ / "config");
    test::RegisterActionTestClasses(*instance_->GetFactory());
    test::ActionJournal::Get().Clear();
    instance_->GetRuntimeData()->SetValue("Show", "Morning Drive");
  }
  ~AsyncActionsTest() override { instance_->Finalize(); }

  Ref<IAction> Journal(const std::string& title, const std::string& failure = "") {
    auto action = Make<test::TJournalAction>(data_);
    action->SetTitle(title);
    if (!failure.empty()) action->SetFailure(failure);
    return action;
  }
  Ref<IActionList> ListOf(const std::vector<Ref<IAction>>& actions) {
    Ref<IActionList> list = instance_->GetFactory()->CreateActionList();
    for (const Ref<IAction>& action : actions)
      list->Add(action);
    return list;
  }
  void WriteConfigFile(const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the next line can have the instance read it.
    std::ofstream(folder_ / "config" / name) << text;
  }
  /// Waits until everything queued so far has run.
  void Drain(const std::string& marker) {
    // Relies on one thread serving the queue in order. The marker must be a text the journal does
    // not hold yet, or the wait ends at once. A failed assertion leaves this helper only, and the
    // calling test goes on.
    instance_->ExecuteAsync(Make<TMarker>(marker));
    ASSERT_TRUE(test::ActionJournal::Get().WaitForText(marker));
  }

  // Declared before the instance so that it is destroyed after it: members go in reverse order,
  // and the instance works on this folder.
  test::TempFolder folder_{"kes-actions"};
  Ref<TActionsInstance> instance_ = Make<TActionsInstance>(folder_.File(""));
  Ref<IInstanceData> data_{instance_.get()};
};

TEST_F(AsyncActionsTest, ListsRunInQueueOrderOneAtATimeOnCopiesOnTheInstancesThread) {
  auto gate = Make<TGate>();
  // With the thread held in the gate, both lists can be queued and the first one edited before any
  // of their actions runs. Without it the edits would race with the run.
  instance_->ExecuteAsync(gate);
  ASSERT_TRUE(gate->WaitEntered());

  Ref<IActionList> first = ListOf({Journal("a1", "no such port"), Journal("a2")});
  Ref<IActionList> second = ListOf({Journal("b1")});
  first->ExecuteAsync(0, 0);
  second->ExecuteAsync(1, 0);
  EXPECT_TRUE(test::ActionJournal::Get().Entries().empty()) << "ExecuteAsync waited for its list";
  first->GetItem(0)->SetTitle("changed");
  first->Delete(1);
  gate->Open();

  // Three runs are expected: a1, a2 and b1. The first list keeps a2 although it was deleted from
  // the original, and a1 is noted even though it then fails.
  ASSERT_TRUE(test::ActionJournal::Get().WaitForCount(3));
  const auto entries = test::ActionJournal::Get().Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(test::ActionJournal::Get().Texts(), (std::vector<std::string>{"a1", "a2", "b1"}));
  // One thread runs every list, so no two lists overlap.
  for (const auto& entry : entries)
    EXPECT_EQ(entry.thread, "MessageThread TActionsInstance");
  EXPECT_EQ(entries[2].playlist, 1);
  ASSERT_EQ(instance_->Log().Count(lcError), 1u);
  EXPECT_EQ(instance_->Log().Entries().back().text,
            "Error executing action Note in the journal: no such port");
}

TEST_F(AsyncActionsTest, StandardListFilesAreNamedAfterTheirKind) {
  const std::pair<TStandardActionList, std::string> cases[] = {
      {salMenu, "MenuActions.kxa"},         {salStartup, "StartupActions.kxa"},
      {salShutdown, "ShutdownActions.kxa"}, {salPlaylistEmpty, "PlaylistEmptyActions.kxa"},
      {salOnAir, "OnAirActions.kxa"},       {salOffAir, "OffAirActions.kxa"},
  };
  for (const auto& [kind, name] : cases) {
    EXPECT_EQ(StandardActionListFile(*instance_, kind), folder_ / "config" / name);
    // The load comes before the save in each round, so the file of this kind does not exist yet.
    // The zero warnings checked after the loop show that a missing file is not reported.
    EXPECT_EQ(LoadStandardActionList(data_, kind)->GetCount(), 0)
        << name << ": a missing file is an empty list";
    SaveStandardActionList(data_, kind, ListOf({Journal(name)}));
    Ref<IActionList> read = LoadStandardActionList(data_, kind);
    ASSERT_EQ(read->GetCount(), 1) << name;
    EXPECT_EQ(read->GetItem(0)->GetTitle(), name);
  }
  EXPECT_EQ(instance_->Log().Count(lcWarning), 0u);

  // The file is well-formed XML but names a class the factory does not know. The result is an
  // empty list and one warning, not an exception to the caller.
  WriteConfigFile("StartupActions.kxa", "<ActionList><Action Class='Teleport'/></ActionList>");
  EXPECT_EQ(LoadStandardActionList(data_, salStartup)->GetCount(), 0);
  ASSERT_EQ(instance_->Log().Count(lcWarning), 1u);
  const std::string warning = instance_->Log().Entries().back().text;
  // Searching backwards from position 0 can match at the very start only, which makes this a test
  // for the prefix.
  EXPECT_EQ(warning.rfind("Error loading " + (folder_ / "config" / "StartupActions.kxa").string() + ": ", 0),
            0u)
      << warning;
  EXPECT_NE(warning.find("Teleport"), std::string::npos) << warning;
}

TEST_F(AsyncActionsTest, OnAirTwiceRunsTheOnAirListOnce) {
  std::filesystem::copy_file(kFixtures / "OnAirActions.kxa", folder_ / "config" / "OnAirActions.kxa");
  WriteConfigFile("OffAirActions.kxa",
                  "<ActionList><Action Class='Journal'><Title>off air</Title></Action></ActionList>");
  instance_->Initialize();
  Ref<IRemoteController> remotes = instance_->GetRemoteController();
  remotes->ExecuteCommand("ON AIR");
  remotes->ExecuteCommand("ON AIR");
  remotes->ExecuteCommand("OFF AIR");
  // The runs are queued in the order of the changes: a second on-air run would come before this.
  ASSERT_TRUE(test::ActionJournal::Get().WaitForCount(2));
  // The fixture holds three actions but leaves one note per run. The list run skips the emergency
  // action, and the playlist probe fails before it can note anything, because no engine was set.
  EXPECT_EQ(test::ActionJournal::Get().Texts(),
            (std::vector<std::string>{"on air: Morning Drive", "off air"}));
  for (const auto& entry : test::ActionJournal::Get().Entries()) {
    EXPECT_EQ(entry.thread, "MessageThread TActionsInstance");
    EXPECT_EQ(entry.playlist, 0);
    EXPECT_EQ(entry.timeOffset, 0);
  }

  // Emptied so that the next wait counts new runs only; the two notes from above would satisfy it
  // at once.
  test::ActionJournal::Get().Clear();
  // One text carries two commands. The instance is off air here, so the first toggle switches it
  // on and the second off again, and each change runs its list.
  remotes->ExecuteCommand("ON/OFF AIR;ON/OFF AIR");
  ASSERT_TRUE(test::ActionJournal::Get().WaitForCount(2));
  EXPECT_EQ(test::ActionJournal::Get().Texts(),
            (std::vector<std::string>{"on air: Morning Drive", "off air"}));
  EXPECT_FALSE(instance_->GetOnAir());
}

TEST_F(AsyncActionsTest, SwitchingOnAirDoesNotWaitForItsList) {
  std::filesystem::copy_file(kFixtures / "OnAirActions.kxa", folder_ / "config" / "OnAirActions.kxa");
  auto gate = Make<TGate>();
  instance_->ExecuteAsync(gate);
  ASSERT_TRUE(gate->WaitEntered());
  // The asynchronous thread is stuck in the gate, so this call could not return in time if it
  // waited for the list. The new state is visible at once while the journal is still empty.
  instance_->SetOnAir(true);
  EXPECT_TRUE(instance_->GetOnAir());
  EXPECT_TRUE(test::ActionJournal::Get().Entries().empty());
  gate->Open();
  Drain("done");
  EXPECT_EQ(test::ActionJournal::Get().Texts(), (std::vector<std::string>{"on air: Morning Drive", "done"}));
}

TEST_F(AsyncActionsTest, MissingOrBrokenOnAirFilesRunNothing) {
  instance_->SetOnAir(true);
  instance_->SetOnAir(false);
  Drain("missing");
  EXPECT_EQ(instance_->Log().Count(lcWarning) + instance_->Log().Count(lcError), 0u);

  // The first action is complete and the damage comes after it. The whole file is refused, so "x"
  // must not appear in the journal between the two markers.
  WriteConfigFile("OnAirActions.kxa", "<ActionList><Action Class='Journal'><Title>x</Title></Action><Broken");
  instance_->SetOnAir(true);
  Drain("broken");
  EXPECT_EQ(test::ActionJournal::Get().Texts(), (std::vector<std::string>{"missing", "broken"}));
  ASSERT_EQ(instance_->Log().Count(lcWarning), 1u);
  EXPECT_NE(instance_->Log().Entries().back().text.find("OnAirActions.kxa: XML Error"), std::string::npos)
      << instance_->Log().Entries().back().text;
}

TEST_F(AsyncActionsTest, KxaFixtureRoundTrips) {
  Ref<IActionList> list = instance_->GetFactory()->CreateActionList();
  list->LoadFromFile(kFixtures / "OnAirActions.kxa");
  ASSERT_EQ(list->GetCount(), 3);
  // The class ID in the file is the class name without its leading T and trailing Action:
  // TJournalAction is "Journal".
  EXPECT_EQ(list->GetItem(0)->GetObjectClassID(), "Journal");
  EXPECT_EQ(list->GetItem(0)->GetTitle(), "on air: %R{Show}");
  EXPECT_TRUE(list->GetItem(0)->GetUseVariables());
  EXPECT_EQ(list->GetItem(0)->GetTimeOffset(), 0);
  EXPECT_EQ(list->GetItem(1)->GetObjectClassID(), "EmergencyJournal");
  EXPECT_EQ(list->GetItem(2)->GetObjectClassID(), "PlaylistProbe");
  EXPECT_EQ(list->GetItem(2)->GetPlaylist(), 1);
  EXPECT_EQ(list->GetItem(2)->GetTimeOffset(), -90);
  list->SaveToFile(folder_ / "copy.kxa");
  // Compares the whole text, so order of elements, omitted defaults and layout must come out as in
  // the fixture. Changing how a list is written means changing the fixture too.
  EXPECT_EQ(ReadWholeFile(folder_ / "copy.kxa"), ReadWholeFile(kFixtures / "OnAirActions.kxa"));
}

}  // namespace
}  // namespace kes
